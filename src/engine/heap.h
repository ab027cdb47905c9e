// The two allocators whose books are kept inside a description, and the containers built on them. The
// object heap hands out the description's own bytes. A region heap hands out offsets into memory
// elsewhere (the weights, the work buffer). Both are first fit over a sorted list of free blocks, and
// both answer 0 when nothing fits.
#pragma once

#include <cstdint>

#include "engine/records.h"

namespace sumbra {

inline constexpr uint32_t kObjectGranule = 8;
inline constexpr uint32_t kRegionGranule = 4;

// Entry `index` of the object heap's free list, which grows downward from the end of the description.
// The last entry, the tail block, ends where the list begins.
inline FreeBlock& free_block(TolN_Net* net, uint32_t index) {
  return net->at<FreeBlock>(net->heap_size - (index + 1) * sizeof(FreeBlock));
}

TolN_Net* TolN_Heap_Init(void* buffer, uint32_t size);
uint32_t TolN_Heap_Alloc(TolN_Net* net, uint32_t size);
void TolN_Heap_Free(TolN_Net* net, uint32_t offset, uint32_t size);
void TolN_Heap_Report(TolN_Net* net);

// `heap` is the offset of the region heap's descriptor, a TolN_List of FreeBlocks.
uint32_t TolN_RegionHeap_Init(TolN_Net* net, uint32_t heap, uint32_t base, uint32_t size);
uint32_t TolN_RegionHeap_Alloc(TolN_Net* net, uint32_t heap, uint32_t size);
void TolN_RegionHeap_Free(TolN_Net* net, uint32_t heap, uint32_t base, uint32_t size);
void TolN_RegionHeap_Destroy(TolN_Net* net, uint32_t heap);
void TolN_RegionHeap_Report(TolN_Net* net, uint32_t heap);

inline constexpr uint32_t kParamHeap = offsetof(TolN_Net, param_heap);
inline constexpr uint32_t kWorkHeap = offsetof(TolN_Net, work_heap);

void TolN_Net_ReportHeaps(TolN_Net* net);

// A container whose array cannot be allocated stays as it was, or empty.
void TolN_Vector_Init(TolN_Net* net, TolN_Vector* vector, uint32_t count);
void TolN_Vector_Free(TolN_Net* net, TolN_Vector* vector);

void TolN_List_Init(TolN_Net* net, TolN_List* list, uint32_t capacity);
void TolN_List_Free(TolN_Net* net, TolN_List* list);
void TolN_List_Insert(TolN_Net* net, TolN_List* list, uint32_t index, uint32_t value);  // 0 is never stored
void TolN_List_RemoveAt(TolN_Net* net, TolN_List* list, uint32_t index);
void TolN_List_Shrink(TolN_Net* net, TolN_List* list);
bool TolN_List_Contains(TolN_Net* net, const TolN_List* list, uint32_t value);

inline void append(TolN_Net* net, TolN_List* list, uint32_t value) {
  TolN_List_Insert(net, list, list->count, value);
}

uint32_t TolN_Tensor_Create(TolN_Net* net);
void TolN_Tensor_Free(TolN_Net* net, uint32_t tensor);

}  // namespace sumbra
