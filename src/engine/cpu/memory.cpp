#include "engine/cpu/memory.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "base/algorithm.h"
#include "engine/heap.h"
#include "engine/storage.h"

namespace sumbra {
namespace {

constexpr uint32_t kPlanningSpace = 0xdffffff8;
constexpr uint32_t kInitialSlotCapacity = 4;

// From the work base.
int64_t planned_offset(TolN_Net* net, TolN_CpuMem& memory, uint32_t slot) {
  const std::span<uint32_t> places = net->elements(memory.places);
  return int64_t{static_cast<int32_t>(memory.block_offset)} + places[places.size() == 1 ? 0 : slot - 1];
}

bool has_place(const TolN_Net* net, const TolN_Tensor& tensor) {
  return net->has(kMemoryBound) && tensor.slot != 0;
}

void TolN_CpuMem_Init(TolN_Net* net, void* object) {
  auto& memory = *static_cast<TolN_CpuMem*>(object);
  memory.class_word = class_word(ClassId::CpuMem);
  memory.planned_bytes = 0;
  memory.block_offset = 0;
  memory.planning_heap = TolN_Heap_Alloc(net, sizeof(TolN_List));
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
  if (memory.planning_list == 0) return;

  auto& slots = net->at<TolN_List>(memory.planning_list);
  TolN_Vector_Init(net, &memory.places, slots.count);
  for (uint32_t i = 0; i < memory.places.count; ++i) {
    const uint32_t slot = net->elements(slots)[i];
    net->elements(memory.places)[i] = net->at<PlannedSlot>(slot).place;
    TolN_Heap_Free(net, slot, sizeof(PlannedSlot));
  }
  memory.planned_bytes -= std::min(memory.planned_bytes, kBaseBias);
  TolN_List_Free(net, &slots);
  TolN_Heap_Free(net, std::exchange(memory.planning_list, 0), sizeof(TolN_List));
}

TolN_Status TolN_CpuMem_AllocAll(TolN_Net* net, uint32_t manager) {
  auto& memory = net->at<TolN_CpuMem>(manager);
  const uint32_t block = TolN_RegionHeap_Alloc(net, kWorkHeap, memory.planned_bytes);
  memory.block_offset = block - plan_bias(net);
  return block != 0 ? kOk : kFailure;
}

TolN_Status TolN_CpuMem_Alias(TolN_Net* net, uint32_t manager, uint32_t offset) {
  TolN_Tensor& tensor = net->tensor(offset);
  if (tensor.slot == 0) return kOk;
  const int64_t place = planned_offset(net, net->at<TolN_CpuMem>(manager), tensor.slot);
  tensor.data = reinterpret_cast<void*>(net->work_base + static_cast<uintptr_t>(place));
  if (place < 0) std::printf("Ptr Err: %p %p \n", reinterpret_cast<void*>(net->work_base), tensor.data);
  return kOk;
}

void TolN_CpuMem_Unalias(TolN_Net* net, uint32_t, uint32_t tensor) { net->tensor(tensor).data = nullptr; }

TolN_Status TolN_CpuMem_ReleaseAll(TolN_Net* net, uint32_t manager) {
  auto& memory = net->at<TolN_CpuMem>(manager);
  const uint32_t block = std::exchange(memory.block_offset, 0) + plan_bias(net);
  if (block != 0) TolN_RegionHeap_Free(net, kWorkHeap, block, memory.planned_bytes);
  return kOk;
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
  const auto rounded = saturate_cast<uint32_t>(round_up<int64_t>(size, kPlanGranule));
  const uint32_t place = TolN_RegionHeap_Alloc(net, memory.planning_heap, rounded);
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
    if (!has_place(net, tensor)) return bytes <= UINT32_MAX;
    const int64_t place = planned_offset(net, net->at<TolN_CpuMem>(net->mem_manager), tensor.slot);
    return place % std::gcd(element_bytes(tensor.type), 4) == 0 &&
           work_at<std::byte>(*net, place, bytes) != nullptr;
  });
}

}  // namespace sumbra
