/*
 * Carries out the memory plan of a net on the GPU. AllocAll creates one object for each storage,
 * Alias then copies a storage's pointer into a tensor, Unalias takes it out, and ReleaseAll
 * destroys the objects. Storages own the objects and tensors only borrow them. adopt_plan has to
 * run before allocation, as it drops the storages' pointers without releasing what they point to.
 */
#include "backends/opencl/memory/manager.h"

#include <algorithm>

#include "backends/opencl/memory/tensor.h"
#include "engine/gpu_records.h"
#include "engine/heap.h"
#include "engine/storage.h"

namespace sumbra {
namespace {

// The first bytes of the work buffer, where the pointer to the net's shared buffer is kept.
constexpr FreeBlock kSharedWord = {kBaseBias, sizeof(OclData*)};

// Empty without a memory manager, so loops over it do nothing.
std::span<uint32_t> storages(TolN_Net* net) {
  if (net->mem_manager == 0) return {};
  return net->elements(net->at<TolN_OclMem>(net->mem_manager).storages);
}

TolN_OclStorage* storage_at(TolN_Net* net, uint32_t index) {
  return index < storages(net).size() ? &net->at<TolN_OclStorage>(storages(net)[index]) : nullptr;
}

// Slots count from 1, so 0 must be excluded by the caller. Slot 3 reads the word 8 bytes into the
// list; that word is the offset of a record whose first word is the storage's index.
TolN_OclStorage* storage_of_slot(TolN_Net* net, uint32_t slot) {
  const int64_t list = net->at<TolN_OclMem>(net->mem_manager).slots.offset;
  const auto* entry =
      record_at<uint32_t>(net, saturate_cast<uint32_t>(list + size_product(slot - 1, sizeof slot)));
  const auto* index = entry != nullptr ? record_at<uint32_t>(net, *entry) : nullptr;
  return index != nullptr ? storage_at(net, *index) : nullptr;
}

TolN_Status TolN_OclMem_AllocAll(TolN_Net* net, uint32_t) {
  for (const uint32_t offset : storages(net)) {
    auto& storage = net->at<TolN_OclStorage>(offset);
    storage.data = OclCreateTensorData(storage.layout, storage.type, {storage.w, storage.h, storage.planes});
    // Objects made so far stay in their storages, where ReleaseAll finds them.
    if (storage.data == nullptr) return kFailure;
  }
  // Only the block at the very start serves. Another one is given back, and allocation still
  // succeeds; the flag tells ReleaseAll whether there is a block to free.
  const uint32_t block = TolN_RegionHeap_Alloc(net, kWorkHeap, kSharedWord.size);
  net->set(kHoldsSharedWord, block == kSharedWord.base);
  if (block != 0 && block != kSharedWord.base) TolN_RegionHeap_Free(net, kWorkHeap, block, kSharedWord.size);
  return kOk;
}

TolN_Status TolN_OclMem_Alias(TolN_Net* net, uint32_t, uint32_t offset) {
  TolN_Tensor& tensor = net->tensor(offset);
  if (tensor.slot == 0) return kOk;
  // A tensor whose slot leads to no storage keeps the pointer it has.
  if (const TolN_OclStorage* storage = storage_of_slot(net, tensor.slot)) tensor.data = storage->data;
  return kOk;
}

void TolN_OclMem_Unalias(TolN_Net* net, uint32_t, uint32_t tensor) { net->tensor(tensor).data = nullptr; }

TolN_Status TolN_OclMem_ReleaseAll(TolN_Net* net, uint32_t) {
  for (const uint32_t offset : storages(net)) {
    OclReleaseData(static_cast<OclData*>(std::exchange(net->at<TolN_OclStorage>(offset).data, nullptr)));
  }
  if (net->has(kHoldsSharedWord)) TolN_RegionHeap_Free(net, kWorkHeap, kSharedWord.base, kSharedWord.size);
  net->clear(kHoldsSharedWord);
  return kOk;
}

}  // namespace

constinit const TolN_MemMgr kOclMemClass = {
    .size = sizeof(TolN_OclMem),
    .AllocAll = TolN_OclMem_AllocAll,
    .Alias = TolN_OclMem_Alias,
    .Unalias = TolN_OclMem_Unalias,
    .ReleaseAll = TolN_OclMem_ReleaseAll,
};

bool adopt_plan(TolN_Net* net) {
  net->clear(kHoldsSharedWord);
  if (net->mem_manager == 0) return true;
  // Pointers from a stored plan mean nothing in this process, so they are overwritten, not
  // released.
  for (const uint32_t offset : storages(net)) net->at<TolN_OclStorage>(offset).data = nullptr;
  const auto tensors = net->elements(net->tensors);
  return std::all_of(tensors.begin(), tensors.end(), [net](uint32_t offset) {
    const uint32_t slot = net->tensor(offset).slot;
    return slot == 0 || storage_of_slot(net, slot) != nullptr;
  });
}

OclData* TolN_OclMem_TensorData(TolN_Net* net, uint32_t storage_index) {
  const TolN_OclStorage* storage = storage_at(net, storage_index);
  return storage != nullptr ? static_cast<OclData*>(storage->data) : nullptr;
}

}  // namespace sumbra
