/*
 * Plans the CPU's work memory, binds tensors to it and checks the outcome. During planning,
 * offsets come from a heap with no memory behind it, and FinishPlan reduces them to a list of
 * places and one total size. At binding, AllocAll takes a single block of that size from the work
 * heap and Alias turns a tensor's slot into a pointer inside it. The checks work out anew from the
 * net where each block lies and when it is in use, and refuse a net in which two live blocks share
 * bytes.
 */
#include "engine/cpu/memory.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

#include "base/algorithm.h"
#include "engine/heap.h"
#include "engine/passes.h"
#include "engine/storage.h"

namespace sumbra {
namespace {

constexpr uint32_t kPlanningSpace = 0xdffffff8;
constexpr uint32_t kInitialSlotCapacity = 4;

// From the work base.
int64_t planned_offset(TolN_Net* net, TolN_CpuMem& memory, uint32_t slot) {
  const std::span<uint32_t> places = net->elements(memory.places);
  // The cast matters because AllocAll's subtraction can wrap: a stored 0xfffffff8 means -8, so a
  // place of 72 lands at 64. Slots count from 1, hence the - 1, and a list with a single place
  // serves all slots.
  return int64_t{static_cast<int32_t>(memory.block_offset)} + places[places.size() == 1 ? 0 : slot - 1];
}

// Slot 0 means that the plan holds nothing for the tensor. Before memory is bound, block_offset
// says nothing yet, so no tensor has a place.
bool has_place(const TolN_Net* net, const TolN_Tensor& tensor) {
  return net->has(kMemoryBound) && tensor.slot != 0;
}

void TolN_CpuMem_Init(TolN_Net* net, void* object) {
  auto& memory = *static_cast<TolN_CpuMem*>(object);
  memory.class_word = class_word(ClassId::CpuMem);
  memory.planned_bytes = 0;
  memory.block_offset = 0;
  memory.planning_heap = TolN_Heap_Alloc(net, sizeof(TolN_List));
  // This heap deals in offsets only. Nothing is read or written at the places it returns.
  if (memory.planning_heap != 0) TolN_RegionHeap_Init(net, memory.planning_heap, kBaseBias, kPlanningSpace);
  memory.planning_list = TolN_Heap_Alloc(net, sizeof(TolN_List));
  if (memory.planning_list != 0) {
    TolN_List_Init(net, &net->at<TolN_List>(memory.planning_list), kInitialSlotCapacity);
  }
}

void TolN_CpuMem_Release(TolN_Net* net, void* object) {
  TolN_Vector_Free(net, &static_cast<TolN_CpuMem*>(object)->places);
}

void TolN_CpuMem_FinishPlan(TolN_Net* net, uint32_t manager) {
  auto& memory = net->at<TolN_CpuMem>(manager);
  TolN_RegionHeap_Destroy(net, memory.planning_heap);
  TolN_Heap_Free(net, std::exchange(memory.planning_heap, 0), sizeof(TolN_List));
  // A zero planning list means that there is no plan to convert, for instance because it was
  // converted before.
  if (memory.planning_list == 0) return;

  auto& slots = net->at<TolN_List>(memory.planning_list);
  TolN_Vector_Init(net, &memory.places, slots.count);
  for (uint32_t i = 0; i < memory.places.count; ++i) {
    const uint32_t slot = net->elements(slots)[i];
    // Entry i of the planning list becomes entry i of the places, which tensors know as slot i +
    // 1. Keeping the order keeps their slot numbers valid.
    net->elements(memory.places)[i] = net->at<PlannedSlot>(slot).place;
    TolN_Heap_Free(net, slot, sizeof(PlannedSlot));
  }
  // Until now this was the highest end of a planned block, bias included; without the bias it is
  // the size to allocate. The min keeps an empty plan at 0 instead of wrapping round.
  memory.planned_bytes -= std::min(memory.planned_bytes, kBaseBias);
  TolN_List_Free(net, &slots);
  TolN_Heap_Free(net, std::exchange(memory.planning_list, 0), sizeof(TolN_List));
}

TolN_Status TolN_CpuMem_AllocAll(TolN_Net* net, uint32_t manager) {
  auto& memory = net->at<TolN_CpuMem>(manager);
  const uint32_t block = TolN_RegionHeap_Alloc(net, kWorkHeap, memory.planned_bytes);
  // Places in the plan include a bias that is taken off here once, for all tensors. The result may
  // wrap below zero, which planned_offset undoes by reading it as signed.
  memory.block_offset = block - plan_bias(net);
  return block != 0 ? kOk : kFailure;
}

TolN_Status TolN_CpuMem_Alias(TolN_Net* net, uint32_t manager, uint32_t offset) {
  TolN_Tensor& tensor = net->tensor(offset);
  // A tensor outside the plan keeps the data pointer it has.
  if (tensor.slot == 0) return kOk;
  const int64_t place = planned_offset(net, net->at<TolN_CpuMem>(manager), tensor.slot);
  tensor.data = reinterpret_cast<void*>(net->work_base + static_cast<uintptr_t>(place));
  if (place < 0) std::printf("Ptr Err: %p %p \n", reinterpret_cast<void*>(net->work_base), tensor.data);
  return kOk;
}

void TolN_CpuMem_Unalias(TolN_Net* net, uint32_t, uint32_t tensor) { net->tensor(tensor).data = nullptr; }

TolN_Status TolN_CpuMem_ReleaseAll(TolN_Net* net, uint32_t manager) {
  auto& memory = net->at<TolN_CpuMem>(manager);
  // Adding the bias back gives the heap's own offset. After a failed AllocAll the sum is 0, so
  // nothing is freed.
  const uint32_t block = std::exchange(memory.block_offset, 0) + plan_bias(net);
  if (block != 0) TolN_RegionHeap_Free(net, kWorkHeap, block, memory.planned_bytes);
  return kOk;
}

// A stretch of the work buffer, from the work base, and the positions in the run order from which to which
// it is in use.
struct LiveBlock {
  // Half open: `end` is the first byte past the block.
  int64_t begin, end;
  // Both positions are included.
  uint32_t first, last;
  uint32_t tensor;       // 0 for a workspace
  uint32_t first_layer;  // the layer at `first`
};

// Whether two blocks are alive together only at a layer that writes the second where it reads the first: in
// place, as the plan intends.
bool hands_over(TolN_Net* net, const LiveBlock& dying, const LiveBlock& born) {
  // For example, one tensor is last used at layer 5 and another first used there, both beginning
  // at the same byte. If layer 5 reads the one and writes the other, sharing is intended. A
  // workspace never qualifies, nor do blocks that begin at different bytes.
  if (dying.tensor == 0 || born.tensor == 0 || dying.last != born.first || dying.begin != born.begin)
    return false;
  TolN_Layer& layer = net->layer(born.first_layer);
  return contains(net->elements(layer.inputs), dying.tensor) &&
         contains(net->elements(layer.outputs), born.tensor);
}

bool clash(TolN_Net* net, const LiveBlock& a, const LiveBlock& b) {
  // Bytes [0, 64) and [64, 128) do not overlap, but uses at layers 1 to 3 and 3 to 5 do meet, at
  // layer 3. The handover is tried both ways because the two blocks come in no set order.
  return a.begin < b.end && b.begin < a.end && a.first <= b.last && b.first <= a.last &&
         !hands_over(net, a, b) && !hands_over(net, b, a);
}

bool lie_apart(TolN_Net* net, std::span<const LiveBlock> some, std::span<const LiveBlock> others) {
  return !any_of(some, [&](const LiveBlock& a) {
    return any_of(others, [&](const LiveBlock& b) { return clash(net, a, b); });
  });
}

bool lie_apart(TolN_Net* net, std::span<const LiveBlock> blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Comparing each block with those before it covers every pair once: block 2 against 0 and 1.
    if (!lie_apart(net, blocks.first(i), blocks.subspan(i, 1))) return false;
  }
  return true;
}

// The check takes the tensors a batch at a time, so that it needs no memory but its stack and the update
// pass of a frame asks the system for none.
constexpr size_t kBatchSize = 128;
using Batch = std::array<LiveBlock, kBatchSize>;

// The blocks of the tensors with places among entries [start, start + kBatchSize) of the net's list. A tensor
// lives from the first layer that names it to the last; one that no layer names, as the cache, throughout.
std::span<const LiveBlock> tensor_blocks(TolN_Net* net, size_t start, Batch& blocks) {
  const std::span<uint32_t> all = net->elements(net->tensors);
  size_t count = 0;
  for (const uint32_t offset : all.subspan(start, std::min(kBatchSize, all.size() - start))) {
    const TolN_Tensor& tensor = net->tensor(offset);
    if (!has_place(net, tensor)) continue;
    const int64_t place = planned_offset(net, net->at<TolN_CpuMem>(net->mem_manager), tensor.slot);
    // The first and last positions start out reversed, so that the first layer found to use the
    // tensor sets both.
    blocks[count++] = {place, place + storage_bytes(tensor), UINT32_MAX, 0, offset, 0};
  }
  const std::span<LiveBlock> tensors(blocks.data(), count);
  uint32_t position = 0, first_layer = 0;
  for_each_layer(net, net->layers, [&](uint32_t offset) {
    if (position == 0) first_layer = offset;
    TolN_Layer& layer = net->layer(offset);
    for (TolN_Vector* operands : {&layer.inputs, &layer.outputs}) {
      for (const uint32_t operand : net->elements(*operands)) {
        for (LiveBlock& block : tensors) {
          // Operands from other batches match nothing here; they get their turn when their own
          // batch is built.
          if (block.tensor != operand) continue;
          if (position < block.first) {
            block.first = position;
            block.first_layer = offset;
          }
          // A tensor written by layer 1 and read by layers 2 and 4 ends up with first 1 and last
          // 4, and counts as live at layer 3 too.
          block.last = std::max(block.last, position);
        }
      }
    }
    ++position;
  });
  for (LiveBlock& block : tensors) {
    // Still at its starting value, so no layer named the tensor. It is then taken to be in use for
    // the whole run, and nothing may share its bytes.
    if (block.first != UINT32_MAX) continue;
    block.first = 0;
    block.first_layer = first_layer;
    block.last = UINT32_MAX;
  }
  return tensors;
}

// Calls `visit(blocks)` with the workspaces of each layer in turn, which live while it runs, and stops at the
// first failure. One that does not fit the work buffer is its operator's to refuse.
template <class Visit>
TolN_Status for_each_layers_workspaces(TolN_Net* net, Visit visit) {
  uint32_t position = 0;
  return for_each_layer(net, net->layers, [&](uint32_t layer) {
    // The position advances before any early return, so layers without workspaces count too and
    // the numbers match those in tensor_blocks.
    const uint32_t at = position++;
    const TolN_OpEnvClass* env = env_class(net, layer);
    if (env == nullptr || env->Workspaces == nullptr) return kOk;
    WorkspaceNeeds needs;
    env->Workspaces(net, net->layer(layer).env, layer, needs);
    // Requests past the capacity were dropped, so the list is incomplete and the layer cannot be
    // checked.
    if (needs.overflowed()) return kFailure;
    std::array<LiveBlock, WorkspaceNeeds::kCapacity> blocks;
    size_t count = 0;
    for (const WorkspaceNeed& need : needs.all()) {
      const int64_t place = *need.place;
      // Place 0 means that the environment was given no block. Blocks that Forward leaves alone or
      // that hold no bytes cannot clash either.
      if (!need.touched || place == 0 || need.bytes <= 0 ||
          work_at<std::byte>(*net, place, need.bytes) == nullptr)
        continue;
      blocks[count++] = {place, place + need.bytes, at, at, 0, layer};
    }
    return visit(std::span<const LiveBlock>(blocks.data(), count));
  });
}

}  // namespace

constinit const TolN_MemMgr kCpuMemClass = {
    .size = sizeof(TolN_CpuMem),
    .Init = TolN_CpuMem_Init,
    .Release = TolN_CpuMem_Release,
    .FinishPlan = TolN_CpuMem_FinishPlan,
    .AllocAll = TolN_CpuMem_AllocAll,
    .Alias = TolN_CpuMem_Alias,
    .Unalias = TolN_CpuMem_Unalias,
    .ReleaseAll = TolN_CpuMem_ReleaseAll,
};

TolN_Status create_cpu_mem_manager(TolN_PrepInstance*, TolN_Net* net, uint32_t* out) {
  const uint32_t manager = TolN_Object_New(net, class_word(ClassId::CpuMem));
  if (manager == 0) return kFailure;
  *out = manager;
  return kOk;
}

uint32_t TolN_CpuMem_PlanAlloc(TolN_Net* net, uint32_t manager, uint32_t size) {
  auto& memory = net->at<TolN_CpuMem>(manager);
  // The sum is done in 64 bits and then capped, so a size near UINT32_MAX stays huge and cannot
  // wrap to a small one that would fit.
  const auto rounded = saturate_cast<uint32_t>(round_up<int64_t>(size, kPlanGranule));
  const uint32_t place = TolN_RegionHeap_Alloc(net, memory.planning_heap, rounded);
  // planned_bytes keeps the highest end reached so far. Freeing a block does not lower it, as the
  // one block taken later must hold the plan at its fullest. A failed allocation, place 0, leaves
  // it unchanged.
  if (place != 0) memory.planned_bytes = std::max(memory.planned_bytes, place + rounded);
  return place;
}

void TolN_CpuMem_PlanFree(TolN_Net* net, uint32_t manager, uint32_t place, uint32_t size) {
  TolN_RegionHeap_Free(net, net->at<TolN_CpuMem>(manager).planning_heap, place, size);
}

void* planned_data(TolN_Net* net, const TolN_Tensor& tensor) {
  if (!has_place(net, tensor)) return nullptr;
  const int64_t place = planned_offset(net, net->at<TolN_CpuMem>(net->mem_manager), tensor.slot);
  return reinterpret_cast<void*>(net->work_base + static_cast<uintptr_t>(place));
}

bool tensors_fit_their_places(TolN_Net* net) {
  return all_of(net->elements(net->tensors), [net](uint32_t offset) {
    const TolN_Tensor& tensor = net->tensor(offset);
    const int64_t bytes = storage_bytes(tensor);
    // Without a place there is nothing to compare with, so only the size is held to 32 bits.
    if (!has_place(net, tensor)) return bytes <= UINT32_MAX;
    const int64_t place = planned_offset(net, net->at<TolN_CpuMem>(net->mem_manager), tensor.slot);
    // The place must be a multiple of the element size, but of 4 at most: elements of 1, 2, 4 and
    // 8 bytes ask for 1, 2, 4 and 4.
    return place % std::gcd(element_bytes(tensor.type), 4) == 0 &&
           work_at<std::byte>(*net, place, bytes) != nullptr;
  });
}

TolN_Status live_blocks_lie_apart(TolN_Net* net) {
  if (!net->has(kMemoryBound)) return kOk;
  const auto refused_unless = [](bool apart) { return apart ? kOk : kInvalidArgument; };
  // Workspaces live for one layer only, so those of different layers cannot clash and each layer
  // is checked by itself.
  TOLN_TRY(for_each_layers_workspaces(net, [&](std::span<const LiveBlock> workspaces) {
    return refused_unless(lie_apart(net, workspaces));
  }));
  // Two batches are needed because the spans point into them: `theirs` is refilled while `ours` is
  // still being compared.
  Batch ours, theirs;
  for (size_t start = 0; start < net->tensors.count; start += kBatchSize) {
    const std::span<const LiveBlock> tensors = tensor_blocks(net, start, ours);
    TOLN_TRY(refused_unless(lie_apart(net, tensors)));
    TOLN_TRY(for_each_layers_workspaces(net, [&](std::span<const LiveBlock> workspaces) {
      return refused_unless(lie_apart(net, tensors, workspaces));
    }));
    // Only later batches are visited, since earlier ones have already met this one. With 300
    // tensors the batches start at 0, 128 and 256; the first meets the other two, the second meets
    // the third.
    for (size_t later = start + kBatchSize; later < net->tensors.count; later += kBatchSize) {
      TOLN_TRY(refused_unless(lie_apart(net, tensors, tensor_blocks(net, later, theirs))));
    }
  }
  return kOk;
}

}  // namespace sumbra
