/*
 * Creates, queries, drives and destroys nets for the engine's clients. Both ways of creating one
 * go through load, which checks the two images and turns the description itself into the net, and
 * then hand over to the table found for the model's backend; Quil_Net_Create takes up the caller's
 * work buffer in between. Later calls go through dispatch, which picks the matching entry from
 * net->ops and makes up an answer when there is no net, table or entry.
 */
#include "engine/quil.h"

#include <cstring>
#include <type_traits>

#include "engine/backend.h"
#include "engine/heap.h"
#include "engine/storage.h"
#include "engine/validate.h"

namespace sumbra {
namespace {

// Images that are only being asked about may lie at any address.
template <class T>
T read_at(const void* image, size_t offset) {
  // A copy works at any alignment, where reading through a cast pointer would be undefined for a
  // misaligned image.
  T value;
  std::memcpy(&value, static_cast<const std::byte*>(image) + offset, sizeof value);
  return value;
}

WeightsHeader identity_of(const void* description) {
  // In the header model_id directly follows the 16 bytes of version, the same layout as
  // WeightsHeader, so one read fetches both.
  return read_at<WeightsHeader>(description, offsetof(TolN_Net, version));
}

bool has_engine_format(const ModelVersion& version) {
  // flag_word and revision may differ: engine 1.2 takes any 1.2 model and refuses a 1.3 one.
  return version.major == kEngineVersion.major && version.minor == kEngineVersion.minor;
}

// What both ways of creating a net check first: lengths before anything that lies in the images. Nothing is
// written unless all is well.
TolN_Status load(TolN_Net** out, void* description, uint32_t description_size, const void* weights,
                 uint32_t weights_size) {
  if (out == nullptr) return kInvalidArgument;
  *out = nullptr;
  if (description == nullptr || weights == nullptr) return kInvalidArgument;
  // The order matters: the description must hold the 200 bytes of a revision 0 header before
  // GetInfo may read the two sizes from it. Images longer than the model states are accepted.
  if (description_size < header_bytes(0) || weights_size < sizeof(WeightsHeader) ||
      description_size < Quil_Model_GetInfo(description, ModelInfo::DescriptionSize) ||
      weights_size < Quil_Model_GetInfo(description, ModelInfo::WeightsSize)) {
    return kFailure;
  }

  const WeightsHeader ours = identity_of(description), theirs = read_at<WeightsHeader>(weights, 0);
  if (!has_engine_format(ours.version) || !has_engine_format(theirs.version) ||
      ours.model_id != theirs.model_id) {
    return kModelMismatch;
  }
  if (reinterpret_cast<uintptr_t>(description) % alignof(TolN_Net) != 0) return kInvalidArgument;

  auto* net = static_cast<TolN_Net*>(description);
  TOLN_TRY(validate(net));
  clear_run_time_fields(net);
  net->free_count = 1;
  // Whatever the image recorded, the heap starts with one free block from used_end on, less the 8
  // bytes of one FreeBlock: with used_end 1000 and heap_size 1200 its size is 192.
  free_block(net, 0) = {net->used_end, net->heap_size - net->used_end - uint32_t{sizeof(FreeBlock)}};
  // Weights at 0x1000 give a base of 0xFF8, so that offset 8 names their first byte and 0 stays
  // free for none.
  net->param_base = reinterpret_cast<uintptr_t>(weights) - kBaseBias;
  return kOk;
}

TolN_Status adopt_work_buffer(TolN_Net* net, void* work, uint32_t work_size) {
  uintptr_t address = reinterpret_cast<uintptr_t>(work);
  if (net->backend == BackendType::Cpu) {
    // The CPU accepts a null work buffer. A given one must hold the model's work_size, which also
    // keeps the subtraction below from wrapping.
    if (work != nullptr && work_size < net->work_size) return kModelMismatch;
    const uintptr_t aligned = round_up(address, kWorkAlignment);
    // The flag is written either way. With 8 bytes to spare a shift of 4 leaves it clear; with
    // none to spare the same shift sets it.
    net->set(kWorkRealigned, work != nullptr && aligned - address > work_size - net->work_size);
    address = aligned;
  } else if (net->backend == BackendType::OpenCl) {
    // The size is judged even for a null buffer, which passes only if the model needs no work
    // memory. All the bytes given are zeroed, not just those the model needs.
    if (work_size < net->work_size) return kModelMismatch;
    if (work == nullptr && net->work_size != 0) return kInvalidArgument;
    if (work != nullptr) std::memset(work, 0, work_size);
  }
  net->work_base = address - kBaseBias;
  return kOk;
}

// Calls an entry of the net's table. Without a net a status is kInvalidArgument; without an entry, as in a
// net whose creation failed early, it is kNotSupported. Anything else is then zero.
template <auto Entry, class... Arguments>
auto dispatch(TolN_Net* net, Arguments... arguments) {
  using Result = decltype((net->ops->*Entry)(net, arguments...));
  if (net != nullptr && net->ops != nullptr && net->ops->*Entry != nullptr) {
    return (net->ops->*Entry)(net, arguments...);
  }
  // Chosen at compile time, since one template serves entries that answer a status, a number or
  // nothing; Result() is valid for void too.
  if constexpr (std::is_same_v<Result, TolN_Status>) {
    return net == nullptr ? kInvalidArgument : kNotSupported;
  } else {
    return Result();
  }
}

}  // namespace

Quil_Version* Quil_GetVersion(Quil_Version* out) {
  if (out != nullptr) *out = kEngineVersion;
  return out;
}

uint32_t Quil_Model_GetHeaderSize() { return offsetof(TolN_Net, forward_option); }

// A null description, an unknown code and a backend without a table all answer 0, which looks the
// same as a stored 0.
uint32_t Quil_Model_GetInfo(const void* description, ModelInfo code) {
  if (description == nullptr) return 0;
  switch (code) {
    case ModelInfo::DescriptionSize: return read_at<uint32_t>(description, offsetof(TolN_Net, heap_size));
    case ModelInfo::WeightsSize: return read_at<uint32_t>(description, offsetof(TolN_Net, param_size));
    case ModelInfo::WorkSize: return read_at<uint32_t>(description, offsetof(TolN_Net, work_size));
    case ModelInfo::Backend: return read_at<uint32_t>(description, offsetof(TolN_Net, backend));
    case ModelInfo::BackendWorkSize:
    case ModelInfo::Capability1:
    case ModelInfo::Capability2:
    case ModelInfo::Capability4: {
      const TolN_NetOps* ops =
          TolN_NetOps_Find(read_at<BackendType>(description, offsetof(TolN_Net, backend)));
      return ops != nullptr ? ops->GetInfo(description, code) : 0;
    }
  }
  return 0;
}

// Stricter than load in that flag_word and revision must match as well, but the engine's own
// version plays no part. No sizes are given, so the caller must provide 40 readable bytes of
// description and 24 of weights.
TolN_Status Quil_Model_Check(const void* description, const void* weights, ModelVersion* out) {
  if (description == nullptr || weights == nullptr) return kInvalidArgument;
  const WeightsHeader ours = identity_of(description), theirs = read_at<WeightsHeader>(weights, 0);
  if (ours.version != theirs.version || ours.model_id != theirs.model_id) return kModelMismatch;
  if (out != nullptr) *out = ours.version;
  return kOk;
}

TolN_Status Quil_Net_Create(TolN_Net** out, void* description, uint32_t description_size, const void* weights,
                            uint32_t weights_size, void* work, uint32_t work_size, uint32_t flags) {
  TOLN_TRY(load(out, description, description_size, weights, weights_size));
  auto* net = static_cast<TolN_Net*>(description);
  // Up to here a failure leaves *out null; afterwards it names the net, even when no backend is
  // found.
  TOLN_TRY(adopt_work_buffer(net, work, work_size));
  *out = net;
  const TolN_NetOps* ops = TolN_NetOps_Find(net->backend);
  if (ops == nullptr) return kNoBackend;
  return ops->Create(out, net, description_size, weights, weights_size, work, net->work_size, flags);
}

TolN_Status Quil_Net_CreateOwnBuffer(TolN_Net** out, void* description, uint32_t description_size,
                                     const void* weights, uint32_t weights_size, uint32_t flags) {
  TOLN_TRY(load(out, description, description_size, weights, weights_size));
  // Set before the backend is looked up, so kNoBackend also leaves a net to destroy. No work
  // buffer is taken up here, and work_base is not set.
  auto* net = *out = static_cast<TolN_Net*>(description);
  const TolN_NetOps* ops = TolN_NetOps_Find(net->backend);
  if (ops == nullptr) return kNoBackend;
  return ops->CreateOwnBuffer(out, net, description_size, weights, weights_size, flags);
}

TolN_Status Quil_Net_Destroy(TolN_Net* net) {
  if (net == nullptr) return kInvalidArgument;
  // No table means no backend took the net up, so the call succeeds, where dispatch would answer
  // kNotSupported.
  return net->ops != nullptr ? net->ops->Destroy(net) : kOk;
}

TolN_Status Quil_Net_Forward(TolN_Net* net, const TolN_ForwardOption* option) {
  return dispatch<&TolN_NetOps::Forward>(net, option);
}
void Quil_Net_SetInputData(TolN_Net* net, uint32_t index, void* buffer) {
  dispatch<&TolN_NetOps::SetInputData>(net, index, buffer);
}
void Quil_Net_SetInputShape(TolN_Net* net, uint32_t index, const int32_t* dims) {
  // A null array stops here, as in the other array setters, so the backend's entry never gets one
  // this way.
  if (dims != nullptr) dispatch<&TolN_NetOps::SetInputShape>(net, index, dims);
}
void Quil_Net_SetInputAlign(TolN_Net* net, uint32_t index, const int32_t* align) {
  if (align != nullptr) dispatch<&TolN_NetOps::SetInputAlign>(net, index, align);
}
void Quil_Net_SetInputDataType(TolN_Net* net, uint32_t index, DataType type) {
  dispatch<&TolN_NetOps::SetInputDataType>(net, index, type);
}
void Quil_Net_SetInputLayout(TolN_Net* net, uint32_t index, Layout layout) {
  dispatch<&TolN_NetOps::SetInputLayout>(net, index, layout);
}
void Quil_Net_SetOutputData(TolN_Net* net, uint32_t index, void* buffer) {
  dispatch<&TolN_NetOps::SetOutputData>(net, index, buffer);
}
void Quil_Net_SetOutputShape(TolN_Net* net, uint32_t index, const int32_t* dims) {
  if (dims != nullptr) dispatch<&TolN_NetOps::SetOutputShape>(net, index, dims);
}
void Quil_Net_SetOutputAlign(TolN_Net* net, uint32_t index, const int32_t* align) {
  if (align != nullptr) dispatch<&TolN_NetOps::SetOutputAlign>(net, index, align);
}
void Quil_Net_SetOutputDataType(TolN_Net* net, uint32_t index, DataType type) {
  dispatch<&TolN_NetOps::SetOutputDataType>(net, index, type);
}
void Quil_Net_SetOutputLayout(TolN_Net* net, uint32_t index, Layout layout) {
  dispatch<&TolN_NetOps::SetOutputLayout>(net, index, layout);
}
TolN_Status Quil_Net_GetInputTensor(TolN_Net* net, uint32_t index, TolN_Tensor** out) {
  return dispatch<&TolN_NetOps::GetInputTensor>(net, index, out);
}
float Quil_Net_GetInputScale(TolN_Net* net, uint32_t index) {
  return dispatch<&TolN_NetOps::GetInputScale>(net, index);
}
int32_t Quil_Net_GetInputZeroPoint(TolN_Net* net, uint32_t index) {
  return dispatch<&TolN_NetOps::GetInputZeroPoint>(net, index);
}
TolN_Status Quil_Net_GetOutputTensor(TolN_Net* net, uint32_t index, TolN_Tensor** out) {
  return dispatch<&TolN_NetOps::GetOutputTensor>(net, index, out);
}
float Quil_Net_GetOutputScale(TolN_Net* net, uint32_t index) {
  return dispatch<&TolN_NetOps::GetOutputScale>(net, index);
}
int32_t Quil_Net_GetOutputZeroPoint(TolN_Net* net, uint32_t index) {
  return dispatch<&TolN_NetOps::GetOutputZeroPoint>(net, index);
}
// Unlike in the setters, a null dims is passed on, since it asks for the rank.
int32_t Quil_Net_GetInputShape(TolN_Net* net, uint32_t index, int32_t* dims, int32_t capacity) {
  return dispatch<&TolN_NetOps::GetInputShape>(net, index, dims, capacity);
}
int32_t Quil_Net_GetOutputShape(TolN_Net* net, uint32_t index, int32_t* dims, int32_t capacity) {
  return dispatch<&TolN_NetOps::GetOutputShape>(net, index, dims, capacity);
}
void Quil_Net_SetParam(TolN_Net* net, uint32_t id, const void* value, DataType type) {
  if (value != nullptr) dispatch<&TolN_NetOps::SetParam>(net, id, value, type);
}
TolN_Status Quil_Net_SetRunOption(TolN_Net* net, TolN_RunOption* option, uint32_t size) {
  return dispatch<&TolN_NetOps::SetRunOption>(net, option, size);
}
TolN_Status Quil_Net_ExportRunOption(TolN_Net* net, TolN_RunOption* record, uint32_t size) {
  return dispatch<&TolN_NetOps::ExportRunOption>(net, record, size);
}
TolN_Status Quil_Net_UploadRunOption(TolN_Net* net) { return dispatch<&TolN_NetOps::UploadRunOption>(net); }
TolN_Status Quil_Net_SetRunOptionFlag(TolN_Net* net, uint32_t flag) {
  return dispatch<&TolN_NetOps::SetRunOptionFlag>(net, flag);
}
TolN_Status Quil_Net_SetPartial(TolN_Net* net, const uint32_t* inputs, uint32_t input_count,
                                const uint32_t* outputs, uint32_t output_count) {
  // The lists are passed on as they came; judging them is left to the backend's entry.
  return dispatch<&TolN_NetOps::SetPartial>(net, inputs, input_count, outputs, output_count);
}
TolN_Status Quil_Net_Reserved19(TolN_Net* net, uint32_t value) {
  return dispatch<&TolN_NetOps::Reserved19>(net, value);
}

}  // namespace sumbra
