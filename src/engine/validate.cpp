/*
 * Decides whether a net description is fit for use, and resets the fields that belong to a live
 * net. validate tests the sizes in the header, then gives a Validator a map with one entry per
 * granule of the used part. Records are claimed in that map as they are reached, so a second claim
 * on a granule fails, and later checks ask the map what an offset names. Order matters: a list is
 * claimed before its words are read, and tensors and layers before references to them.
 */
#include "engine/validate.h"

#include <algorithm>
#include <optional>

#include "base/algorithm.h"
#include "engine/classes.h"
#include "engine/cpu/memory.h"
#include "engine/gpu_records.h"
#include "engine/heap.h"
#include "engine/layers/io.h"
#include "engine/passes.h"
#include "engine/scratch.h"

namespace sumbra {
namespace {

// Whether the host runs the net, rather than handing it to another processor.
bool runs_on_host(const TolN_Net* net) {
  return net->backend == BackendType::Cpu || net->backend == BackendType::OpenCl;
}

// What a granule of the description belongs to. Records must not overlap, or writing one would change
// another after it was checked.
enum class Use : uint8_t { Free, Taken, Activation, Constant, Layer };

// Borrows the net and the map, so both must outlive it. Claims stay in the map, so one instance
// serves for one run.
class Validator {
 public:
  Validator(TolN_Net* net, Use* uses) : net_(net), uses_(uses), on_cpu_(net->backend == BackendType::Cpu) {
    std::fill_n(uses_, net->used_end / kObjectGranule, Use::Free);
    std::fill_n(uses_, header_bytes(net->header_revision) / kObjectGranule, Use::Taken);
  }

  // The links of this chain depend on their order: operands, producers and partial lists look up
  // the marks that the tensor and layer lists have left in the map.
  bool host_net() {
    const LayerLists& layers = net_->layers;
    return list(net_->param_heap, sizeof(FreeBlock)) && list(net_->work_heap, sizeof(FreeBlock)) &&
           list(net_->param_ids) && list(net_->param_places) &&
           each(net_->tensors, [&](uint32_t t) { return claim(t, sizeof(TolN_Tensor), Use::Activation); }) &&
           each(layers.inputs, [&](uint32_t l) { return layer(l, OpType::Input); }) &&
           each(layers.middle, [&](uint32_t l) { return layer(l, std::nullopt); }) &&
           each(layers.outputs, [&](uint32_t l) { return layer(l, OpType::Output); }) &&
           for_each_layer(net_, layers, [&](uint32_t l) { return operands(l) ? kOk : kInvalidArgument; }) ==
               kOk &&
           producers() && partial_lists() && manager() &&
           (!on_cpu_ || net_->cache_tensor == 0 || is(net_->cache_tensor, Use::Activation));
  }

  // The host reads only the layers at the two ends, and each output's tensor.
  bool remote_net() {
    return each(net_->layers.inputs, [&](uint32_t l) { return claim(l, sizeof(TolN_InputLayer)); }) &&
           each(net_->layers.outputs,
                [&](uint32_t l) {
                  if (!claim(l, sizeof(TolN_OutputLayer))) return false;
                  // Outputs may share a tensor: the first to name it claims it, and the next finds
                  // it marked already.
                  return each(net_->layer(l).inputs, [&](uint32_t t) {
                    return is(t, Use::Activation) || claim(t, sizeof(TolN_Tensor), Use::Activation);
                  });
                }) &&
           (net_->backend != BackendType::Vpu || !net_->has(kConfigurable) || tunables());
  }

 private:
  // A VPU net's parameters are set in its description, by the host.
  bool tunables() {
    return list(net_->param_ids) && list(net_->param_places) &&
           each(net_->layers.middle, [&](uint32_t l) { return object(l, ClassKind::Layer) != nullptr; });
  }

  bool inside(uint32_t offset, int64_t bytes) const {
    return offset % kObjectGranule == 0 && lies_within(offset, bytes, net_->used_end);
  }

  // Takes every granule that the record touches, or none. A record of two and a half granules at
  // granule 10 takes 10, 11 and 12. `bytes` must be above 0, since front() needs a granule; empty
  // lists and vectors never get here.
  bool claim(uint32_t offset, int64_t bytes, Use use = Use::Taken) {
    if (!inside(offset, bytes)) return false;
    // The test above keeps this span within the map: the offset and used_end are both whole
    // granules, so rounding the size up cannot pass the end.
    const std::span granules(uses_ + offset / kObjectGranule, divide_up<size_t>(bytes, kObjectGranule));
    if (any_of(granules, [](Use u) { return u != Use::Free; })) return false;
    std::fill(granules.begin(), granules.end(), Use::Taken);
    // The kind goes on the first granule alone, so an offset into the middle of a tensor or layer
    // is not taken for one.
    granules.front() = use;
    return true;
  }

  bool is(uint32_t offset, Use use) const {
    return inside(offset, 1) && uses_[offset / kObjectGranule] == use;
  }

  // Claims the whole capacity, so that words appended within it later cannot reach another record.
  // With a capacity of 0 the offset is not looked at.
  bool list(const TolN_List& list, int64_t element_size = sizeof(uint32_t)) {
    return list.count <= list.capacity &&
           (list.capacity == 0 || claim(list.offset, list.capacity * element_size));
  }
  bool vector(const TolN_Vector& vector) {
    return vector.count <= 1 || claim(vector.value, size_product(vector.count, sizeof(uint32_t)));
  }
  // Claims the words before reading them. The claim stays, so the same array cannot pass through
  // here twice.
  template <class Check>
  bool each(const TolN_List& words, Check check) {
    return list(words) && all_of(net_->elements(words), check);
  }
  template <class Check>
  bool each(TolN_Vector& words, Check check) {
    return vector(words) && all_of(net_->elements(words), check);
  }

  // The class word must be read before the record's size is known, so its own four bytes are
  // tested first. Null for an unknown class, another kind or a failed claim.
  const TolN_Class* object(uint32_t offset, ClassKind kind, Use use = Use::Taken) {
    const TolN_Class* row =
        inside(offset, sizeof(uint32_t)) ? find_class(net_->at<uint32_t>(offset)) : nullptr;
    return row != nullptr && row->kind == kind && claim(offset, row->object_size(), use) ? row : nullptr;
  }

  bool constant(uint32_t offset) {
    if (!claim(offset, sizeof(TolN_Tensor), Use::Constant)) return false;
    const TolN_Tensor& tensor = net_->tensor(offset);
    const int64_t bytes = size_product(volume(tensor.dims), element_bytes(tensor.type));
    return lies_within(int64_t{tensor.slot} - kBaseBias, bytes, net_->param_size);
  }

  // `end` is the op type that the layer's list demands, if it is not the middle one.
  bool layer(uint32_t offset, std::optional<OpType> end) {
    const TolN_Class* row = object(offset, ClassKind::Layer, Use::Layer);
    if (row == nullptr || row->id == ClassId::BaseLayer) return false;
    const OpType op = row->layer->op;
    // With `end` set the op must equal it; without it both end types are refused, so an Output
    // layer in the middle list fails.
    if (end ? op != *end : op == OpType::Input || op == OpType::Output) return false;
    TolN_Layer& head = net_->layer(offset);
    if (head.env != 0) {
      const TolN_Class* env = object(head.env, on_cpu_ ? ClassKind::CpuEnv : ClassKind::GpuEnv);
      if (env == nullptr || !env->env->Serves(op)) return false;
    }
    return each(head.constants, [&](uint32_t t) { return constant(t); });
  }

  bool operands(uint32_t layer) {
    const auto activation = [&](uint32_t t) { return is(t, Use::Activation); };
    const auto readable = [&](uint32_t t) { return activation(t) || (!on_cpu_ && is(t, Use::Constant)); };
    return each(net_->layer(layer).inputs, readable) && each(net_->layer(layer).outputs, activation);
  }

  // Looks at activations only. The producer of a constant is not tested; clear_run_time_fields
  // sets it to 0.
  bool producers() {
    return all_of(net_->elements(net_->tensors), [&](uint32_t tensor) {
      const uint32_t producer = net_->tensor(tensor).producer;
      return producer == 0 || is(producer, Use::Layer);
    });
  }

  bool partial_lists() {
    if (net_->header_revision < 2) return !net_->has(kPartialRun);
    const LayerLists& lists = net_->partial_layers;
    const auto is_layer = [&](uint32_t l) { return is(l, Use::Layer); };
    // The full lists have claimed these layers already, so they are looked up here, and only the
    // arrays that name them are claimed.
    return each(lists.inputs, is_layer) && each(lists.middle, is_layer) && each(lists.outputs, is_layer);
  }

  bool storages(const TolN_List& stored) {
    return each(TolN_List{stored.count, stored.count, stored.offset},
                [&](uint32_t s) { return claim(s, sizeof(TolN_OclStorage)); });
  }

  bool manager() {
    if (net_->mem_manager == 0) return true;
    if (!object(net_->mem_manager, on_cpu_ ? ClassKind::CpuMem : ClassKind::GpuMem)) return false;
    if (!on_cpu_) return storages(net_->at<TolN_OclMem>(net_->mem_manager).storages);
    const TolN_Vector& places = net_->at<TolN_CpuMem>(net_->mem_manager).places;
    return vector(places) && all_of(net_->elements(net_->tensors), [&](uint32_t tensor) {
             return places.count == 1 || net_->tensor(tensor).slot <= places.count;
           });
  }

  TolN_Net* net_;
  Use* uses_;
  bool on_cpu_;
};

}  // namespace

TolN_Status validate(TolN_Net* net) {
  // The free list starts at used_end, outside the part that the map covers, so its bounds are
  // tested here.
  const int64_t free_list_bytes = size_product(net->free_count, sizeof(FreeBlock));
  if (net->heap_size % kObjectGranule != 0 || net->used_end % kObjectGranule != 0 || net->free_count == 0 ||
      net->used_end < header_bytes(net->header_revision) ||
      !lies_within(net->used_end, free_list_bytes, net->heap_size)) {
    return kInvalidArgument;
  }
  const auto uses = Scratch<Use>::from_system(net->used_end / kObjectGranule);
  if (!uses) return kFailure;
  Validator validator(net, uses.data());
  return (runs_on_host(net) ? validator.host_net() : validator.remote_net()) ? kOk : kInvalidArgument;
}

void clear_run_time_fields(TolN_Net* net) {
  net->ops = nullptr;
  net->prep = nullptr;
  net->work_base = 0;
  net->forward_option = nullptr;
  // An older header has no such field, and the write would land in whatever follows it.
  if (net->header_revision >= 1) net->run_option = nullptr;
  net->flags &= ~(kOwnsWorkBuffer | kMemoryBound | kWorkRealigned | kOperatorsBound);
  // For other processors remote_net does not check the tensor list, so the walks below would
  // follow offsets that nothing has tested.
  if (!runs_on_host(net)) return;

  net->set(kNeedsPrepare);
  TolN_Net_ClearIoPointers(net);
  for (const uint32_t tensor : net->elements(net->tensors)) net->tensor(tensor).data = nullptr;
  for_each_layer(net, net->layers, [net](uint32_t layer) {
    for (const uint32_t offset : net->elements(net->layer(layer).constants)) {
      net->tensor(offset).data = nullptr;
      net->tensor(offset).producer = 0;
    }
  });
}

}  // namespace sumbra
