#include "engine/tunables.h"

#include <algorithm>
#include <cstring>

#include "base/algorithm.h"
#include "base/arithmetic.h"
#include "engine/backend.h"
#include "engine/classes.h"
#include "engine/heap.h"
#include "engine/passes.h"

namespace sumbra {
namespace {

// Only a layer's own parameters may change: the words that link records were checked once, at creation.
bool is_layer_parameter(TolN_Net* net, uint32_t place, uint32_t bytes) {
  return any_of(net->elements(net->layers.middle), [=](uint32_t layer) {
    constexpr int64_t kHead = sizeof(TolN_Layer);
    // Leaves the class word as it is stored: a VPU reads it, and does not know our registry's indexes.
    const int64_t size = find_class(net->layer(layer).class_word)->object_size();
    return lies_within(int64_t{place} - layer - kHead, bytes, size - kHead);
  });
}

// Values may stand at any byte of a packed record.
template <class T>
void store_param(TolN_Net* net, uint32_t place, const void* value) {
  if (!is_layer_parameter(net, place, sizeof(T))) return;
  T before, after;
  std::memcpy(&before, &net->at<char>(place), sizeof(T));
  std::memcpy(&after, value, sizeof(T));
  std::memcpy(&net->at<char>(place), &after, sizeof(T));
  if (before != after) net->set(kNeedsPrepare);
}

// A list refuses the value 0, but here it is an id like any other, or the place of a parameter that has none.
// Leaving it out would pair every later id with another's place.
void append_any(TolN_Net* net, TolN_List* list, uint32_t value) {
  const uint32_t index = list->count;
  append(net, list, UINT32_MAX);
  if (list->count > index) net->elements(*list)[index] = value;
}

}  // namespace

uint32_t TolN_Net_FindParam(TolN_Net* net, uint32_t id) {
  if (!net->has(kConfigurable)) return 0;
  const std::span<uint32_t> ids = net->elements(net->param_ids), places = net->elements(net->param_places);
  const auto index = static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
  return index < std::min(ids.size(), places.size()) && ids[index] == id ? places[index] : 0;
}

void TolN_Net_SetParam(TolN_Net* net, uint32_t id, const void* value, DataType type) {
  const uint32_t place = TolN_Net_FindParam(net, id);
  switch (type) {
    case DataType::F32: return store_param<float>(net, place, value);
    case DataType::U8: return store_param<uint8_t>(net, place, value);
    case DataType::S32: return store_param<int32_t>(net, place, value);
    case DataType::U16: return store_param<uint16_t>(net, place, value);
    default: return;
  }
}

TolN_Status TolN_Net_AddParamId(TolN_Net* net, uint32_t id) {
  if (!net->has(kConfigurable)) return kOk;
  if (TolN_List_Contains(net, &net->param_ids, id)) return kInvalidArgument;
  append_any(net, &net->param_ids, id);
  return kOk;
}

void TolN_Net_AddParamPlace(TolN_Net* net, uint32_t place) {
  if (net->has(kConfigurable)) append_any(net, &net->param_places, place);
}

TolN_Status TolN_Net_ApplyRunOption(TolN_Net* net) {
  if (const auto allocate = net->prep->ops->AllocRunOption) TOLN_TRY(allocate(net->prep, net));
  return for_each_layer(net, net->layers, [net](uint32_t layer) {
    if (layer_class(net, layer).op != OpType::InstanceNorm) return kOk;
    const TolN_OpEnvClass* env = env_class(net, layer);
    return env != nullptr && env->ExtraPass != nullptr ? env->ExtraPass(net, net->layer(layer).env, layer)
                                                       : kOk;
  });
}

TolN_Status TolN_Net_UploadRunOption(TolN_Net* net) {
  const auto upload = net->prep->ops->UploadRunOption;
  return upload != nullptr ? upload(net->prep, net) : kOk;
}

TolN_Status TolN_Net_SetRunOptionFlag(TolN_Net* net, uint32_t flag) {
  if (!net->takes_run_option() || net->run_option == nullptr) return kNotSupported;
  uint32_t& mode = net->run_option->mode;
  mode = flag != 0 ? mode & ~kComputesStatistics : mode | kComputesStatistics;
  return kOk;
}

}  // namespace sumbra
