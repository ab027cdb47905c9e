#include "engine/scratch.h"

#include <cstdlib>

namespace sumbra {
namespace {

constexpr uintptr_t kAlignment = 16;

// No model's work buffer could hold more, so a larger request comes from a broken shape.
constexpr size_t kLargestBlock = UINT32_MAX;

}  // namespace

// The address that malloc gave is kept just before the block.
void* mf_TolN_FastMalloc_Align16Byte(size_t size) {
  void* const allocation = size <= kLargestBlock ? std::malloc(size + sizeof(void*) + kAlignment) : nullptr;
  if (allocation == nullptr) return nullptr;
  auto* block =
      reinterpret_cast<void**>(round_up(reinterpret_cast<uintptr_t>(allocation) + sizeof(void*), kAlignment));
  block[-1] = allocation;
  return block;
}

void mf_TolN_FastFree_Align16Byte(void* block) {
  if (block != nullptr) std::free(static_cast<void**>(block)[-1]);
}

void* mf_TolN_FastMalloc(size_t size, int32_t* remaining, uintptr_t* position) {
  if (*position == 0 && *remaining == 0) return mf_TolN_FastMalloc_Align16Byte(size);
  if (*position == 0 || std::cmp_greater(size, *remaining - kScratchSlack)) return nullptr;
  const uintptr_t block = round_up(*position, kAlignment);
  *remaining -= static_cast<int32_t>(size + kScratchSlack);
  *position += size + kScratchSlack;
  return reinterpret_cast<void*>(block);
}

void mf_TolN_FastFree(void* block, uintptr_t position) {
  if (position == 0) mf_TolN_FastFree_Align16Byte(block);
}

Workspace::Workspace(const TolN_Net& net, Gate gate, uint32_t offset, uint32_t bytes) {
  if (!has_planned_workspace(net, gate)) return;
  position_ = reinterpret_cast<uintptr_t>(work_at<std::byte>(net, offset, bytes));
  remaining_ = position_ != 0 ? saturate_cast<int32_t>(bytes) : -1;  // -1: every request fails
}

}  // namespace sumbra
