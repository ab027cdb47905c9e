#include "engine/partial.h"

#include <algorithm>

#include "base/algorithm.h"
#include "engine/heap.h"
#include "engine/passes.h"
#include "engine/scratch.h"

namespace sumbra {
namespace {

using Words = std::span<const uint32_t>;

// A bounded sequence of layer offsets over the caller's storage; it serves as a stack and as a set.
class BoundedWords {
 public:
  BoundedWords(uint32_t* items, uint32_t capacity) : items_(items), capacity_(capacity) {}

  bool IsEmpty() const { return count_ == 0; }
  bool Contains(uint32_t value) const { return std::find(items_, items_ + count_, value) != items_ + count_; }
  uint32_t Top() const { return items_[count_ - 1]; }
  void Pop() { --count_; }
  TolN_Status Push(uint32_t value) {
    if (count_ == capacity_) return kNoSubnet;
    items_[count_++] = value;
    return kOk;
  }

 private:
  uint32_t* items_;
  uint32_t capacity_;
  uint32_t count_ = 0;
};
using TolN_IntStack = BoundedWords;
using TolN_IntSet = BoundedWords;

// The layers at one end of the subnet, as indexes into the net's list of that end.
struct Choice {
  Words layers, indexes;

  bool is_valid() const {
    return indexes.size() <= layers.size() &&
           all_of(indexes, [this](uint32_t i) { return i < layers.size(); });
  }
  bool contains(uint32_t layer) const {
    return any_of(indexes, [this, layer](uint32_t i) { return layers[i] == layer; });
  }
};

TolN_Status push_producers(TolN_Net* net, uint32_t layer, TolN_IntStack& stack) {
  const Words tensors = net->elements(net->layer(layer).inputs);
  if (tensors.empty()) return kNoSubnet;  // an input that was not chosen
  for (size_t i = tensors.size(); i-- > 0;) {
    const uint32_t producer = net->tensor(tensors[i]).producer;
    if (producer == 0) return kNoSubnet;
    TOLN_TRY(stack.Push(producer));
  }
  return kOk;
}

TolN_Status collect(TolN_Net* net, const Choice& inputs, const Choice& outputs, TolN_IntStack stack,
                    TolN_IntSet visited, TolN_IntSet& collected) {
  for (size_t i = outputs.indexes.size(); i-- > 0;) TOLN_TRY(stack.Push(outputs.layers[outputs.indexes[i]]));
  while (!stack.IsEmpty()) {
    const uint32_t layer = stack.Top();
    if (!visited.Contains(layer)) {
      if (!inputs.contains(layer)) TOLN_TRY(push_producers(net, layer, stack));
      TOLN_TRY(visited.Push(layer));
      continue;
    }
    stack.Pop();
    if (!collected.Contains(layer) && !inputs.contains(layer) && !outputs.contains(layer)) {
      TOLN_TRY(collected.Push(layer));
    }
  }
  return kOk;
}

// Grows a list, keeping its content, so that filling it later cannot fail halfway.
bool reserve(TolN_Net* net, TolN_List& list, uint32_t capacity) {
  if (list.capacity >= capacity) return true;
  TolN_List larger;
  TolN_List_Init(net, &larger, capacity);
  if (larger.capacity == 0) return false;
  for (const uint32_t layer : net->elements(list)) append(net, &larger, layer);
  TolN_List_Free(net, &list);
  list = larger;
  return true;
}

bool reserve_partial_lists(TolN_Net* net) {
  return reserve(net, net->partial_layers.inputs, net->layers.inputs.count) &&
         reserve(net, net->partial_layers.middle, net->layers.middle.count) &&
         reserve(net, net->partial_layers.outputs, net->layers.outputs.count);
}

}  // namespace

TolN_Status TolN_Net_ExtractSubnet(TolN_Net* net, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count, uint32_t* stack_storage,
                                   uint32_t* visited_storage, uint32_t* collected_storage) {
  if (!inputs || !outputs || !stack_storage || !visited_storage || !collected_storage)
    return kInvalidArgument;
  const Choice chosen_inputs{net->elements(net->layers.inputs), {inputs, input_count}};
  const Choice chosen_outputs{net->elements(net->layers.outputs), {outputs, output_count}};
  if (!chosen_inputs.is_valid() || !chosen_outputs.is_valid()) return kInvalidArgument;
  if (!net->takes_partial_run()) return kNotSupported;

  const uint32_t capacity = layer_count(net);
  TolN_IntSet collected(collected_storage, capacity);
  TOLN_TRY(collect(net, chosen_inputs, chosen_outputs, {stack_storage, capacity}, {visited_storage, capacity},
                   collected));
  if (!reserve_partial_lists(net)) return kNoSubnet;

  LayerLists& partial = net->partial_layers;
  partial.inputs.count = partial.middle.count = partial.outputs.count = 0;
  for (const uint32_t i : chosen_inputs.indexes) append(net, &partial.inputs, chosen_inputs.layers[i]);
  for (const uint32_t i : chosen_outputs.indexes) append(net, &partial.outputs, chosen_outputs.layers[i]);
  for (const uint32_t layer : net->elements(net->layers.middle)) {
    if (collected.Contains(layer)) append(net, &partial.middle, layer);
  }
  return kOk;
}

TolN_Status TolN_Net_SetPartial(TolN_Net* net, const uint32_t* inputs, uint32_t input_count,
                                const uint32_t* outputs, uint32_t output_count) {
  if (!net->takes_partial_run()) return kNotSupported;
  // The scratch lies in the work buffer, clear of the first bytes, where the GPU keeps its shared buffer.
  constexpr int64_t kScratchOffset = kBaseBias + 128;
  const int64_t stride = round_up<int64_t>(layer_count(net), 128 / sizeof(uint32_t));
  auto scratch = Scratch<uint32_t>::at(*net, Gate::Always, kScratchOffset, 3 * stride);
  if (!scratch) scratch = Scratch<uint32_t>::from_system(3 * stride);
  if (!scratch) return kFailure;
  uint32_t* const words = scratch.data();
  TOLN_TRY(TolN_Net_ExtractSubnet(net, inputs, input_count, outputs, output_count, words, words + stride,
                                  words + 2 * stride));
  net->set(kPartialRun);
  net->set(kNeedsPrepare);  // layers that the last run left out may hold stale shapes
  return kOk;
}

TolN_Status TolN_Net_InitPartialLists(TolN_Net* net) {
  if (!net->takes_partial_run()) return kNotSupported;
  net->partial_layers = {};
  return reserve_partial_lists(net) ? kOk : kFailure;
}

}  // namespace sumbra
