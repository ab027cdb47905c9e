// The CPU's memory manager. The places of the activation tensors are planned when a model is built, so
// that tensors which are never alive together share bytes. A live net takes one block of the work buffer
// and points each tensor at its place in it.
#pragma once

#include "engine/backend.h"
#include "engine/classes.h"

namespace sumbra {

struct TolN_CpuMem {
  uint32_t class_word;
  uint32_t planned_bytes;
  uint32_t block_offset;   // run time: added to a planned offset, gives an offset from the work base
  uint32_t planning_heap;  // a region heap, until the plan is finished
  uint32_t planning_list;  // a TolN_List of PlannedSlots, until the plan is finished
  TolN_Vector places;      // the planned offset of each slot; they count from kBaseBias
};
static_assert(sizeof(TolN_CpuMem) == 28);

struct PlannedSlot {
  uint32_t reserved0;
  uint32_t place;
  uint32_t reserved1;
};

inline constexpr uint32_t kPlanGranule = 16;

// The planned offset of the block's first byte. Older models leave that many bytes unused instead.
inline uint32_t plan_bias(const TolN_Net* net) {
  constexpr uint32_t kFirstBiasedRevision = 37;
  return net->version.revision >= kFirstBiasedRevision ? kBaseBias : 0;
}

extern const TolN_MemMgr kCpuMemClass;

TolN_Status create_cpu_mem_manager(TolN_PrepInstance* instance, TolN_Net* net, uint32_t* out);

// For building models.
uint32_t TolN_CpuMem_PlanAlloc(TolN_Net* net, uint32_t manager, uint32_t size);
void TolN_CpuMem_PlanFree(TolN_Net* net, uint32_t manager, uint32_t place, uint32_t size);

// Where the plan puts a tensor; null when it has no place.
void* planned_data(TolN_Net* net, const TolN_Tensor& tensor);

// Whether every activation tensor, at its present shape, stays inside the work buffer. Operators rely on it.
bool tensors_fit_their_places(TolN_Net* net);

// kInvalidArgument when two tensors, or a tensor and a workspace, that are alive at once share bytes, as
// enlarged inputs can make them; liveness follows the order in which the layers run.
TolN_Status live_blocks_lie_apart(TolN_Net* net);

}  // namespace sumbra
