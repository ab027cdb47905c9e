/*
 * Keeps free blocks sorted by base and serves both heaps with the same templates: take cuts from
 * the first block that fits, merge joins a freed block to its neighbours, and insert books it when
 * it touches none. ObjectFreeList and RegionFreeList supply the indexing, growing and shrinking
 * that those templates need. A region heap's list, like the arrays of vectors and lists, is itself
 * allocated from the object heap, so TolN_Heap_Init has to run first, and freeing region memory
 * may use up object heap space. Blocks carry no size of their own, so a caller must free with the
 * size it asked for.
 */
#include "engine/heap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/algorithm.h"
#include "base/arithmetic.h"

namespace sumbra {
namespace {

constexpr uint32_t kEntryBytes = sizeof(FreeBlock);

// Sizes too large to round are too large for any block.
uint32_t in_granules(uint64_t size, uint32_t granule) {
  // Rounding in 64 bits keeps a size near the 32-bit limit from wrapping to a small one; 13 with a
  // granule of 8 becomes 16. Freeing rounds the same way, so both sides agree on where a block
  // ends.
  return saturate_cast<uint32_t>(round_up(size, granule));
}

uint32_t allocate_array(TolN_Net* net, uint64_t count, uint32_t element_bytes) {
  return TolN_Heap_Alloc(net, saturate_cast<uint32_t>(count * element_bytes));
}

// Moves a list to an array of `capacity` elements.
bool reallocate(TolN_Net* net, TolN_List* list, uint64_t capacity, uint32_t element_bytes) {
  // The new array is taken while the old one is still held, because the elements are copied
  // across; on failure the list is untouched. The capacity must not be below the count, and 0 just
  // gives the old array back.
  const uint32_t array = capacity > 0 ? allocate_array(net, capacity, element_bytes) : 0;
  if (array == 0 && capacity > 0) return false;
  std::memcpy(&net->at<char>(array), &net->at<char>(list->offset), size_t{list->count} * element_bytes);
  TolN_Heap_Free(net, list->offset, list->capacity * element_bytes);
  list->capacity = static_cast<uint32_t>(capacity);
  list->offset = array;
  return true;
}

// Grows by half plus one, and only when the list is full: capacities run 0, 1, 2, 4, 7, 11.
bool make_room(TolN_Net* net, TolN_List* list, uint32_t element_bytes) {
  const uint64_t grown = uint64_t{list->capacity} + list->capacity / 2 + 1;
  return list->count < list->capacity || reallocate(net, list, grown, element_bytes);
}

// The two kinds of free list. They differ in where their entries live and how they grow.
struct ObjectFreeList {
  TolN_Net* net;

  uint32_t size() const { return net->free_count; }
  FreeBlock& operator[](uint32_t i) const { return free_block(net, i); }
  // The tail entry has to stay, since grow and shrink take and return the list's own bytes through
  // it.
  bool may_use_up(uint32_t i) const { return i + 1 < size(); }
  bool grow() const {
    FreeBlock& tail = (*this)[size() - 1];
    // The new entry is carved from the end of the tail block, which must not become empty.
    if (tail.size <= kEntryBytes) return false;
    tail.size -= kEntryBytes;
    ++net->free_count;
    return true;
  }
  void shrink() const {
    // The count drops first, so that size() - 1 names the entry that is now last, whose block
    // borders the released bytes.
    --net->free_count;
    (*this)[size() - 1].size += kEntryBytes;
  }
};

// The array lives in the object heap and grow may move it, so a reference to an entry must not be
// kept across grow.
struct RegionFreeList {
  TolN_Net* net;
  TolN_List& list;

  RegionFreeList(TolN_Net* owner, uint32_t heap) : net(owner), list(owner->at<TolN_List>(heap)) {}
  uint32_t size() const { return list.count; }
  FreeBlock& operator[](uint32_t i) const { return net->elements<FreeBlock>(list)[i]; }
  bool may_use_up(uint32_t) const { return true; }
  bool grow() const { return make_room(net, &list, kEntryBytes) && ++list.count; }
  void shrink() const { --list.count; }
};

void erase(const auto& blocks, uint32_t index) {
  for (uint32_t i = index + 1; i < blocks.size(); ++i) blocks[i - 1] = blocks[i];
  blocks.shrink();
}

// Cuts from the front: {100, 40} asked for 16 answers 100 and leaves {116, 24}. An exact fit
// removes the entry, except for the object heap's tail, which only serves requests smaller than
// itself.
uint32_t take(const auto& blocks, uint32_t size) {
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    const FreeBlock block = blocks[i];
    if (block.size > size) {
      blocks[i] = {block.base + size, block.size - size};
      return block.base;
    }
    if (block.size == size && blocks.may_use_up(i)) {
      erase(blocks, i);
      return block.base;
    }
  }
  return 0;
}

// Joins `freed` to the free blocks it touches. If it touches none, answers the index it belongs at.
std::optional<uint32_t> merge(const auto& blocks, FreeBlock freed) {
  const uint32_t end = freed.base + freed.size;
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    FreeBlock& block = blocks[i];
    if (block.base + block.size == freed.base) {
      block.size += freed.size;
      // The freed block may close a gap. With {100, 20} and {140, 10} free, freeing {120, 20}
      // first gives {100, 40}, which ends at 140, so the next entry is absorbed and {100, 50}
      // remains.
      if (i + 1 < blocks.size() && blocks[i + 1].base == end) {
        block.size += blocks[i + 1].size;
        erase(blocks, i + 1);
      }
      return std::nullopt;
    }
    // The block below needs no check here, as it would have matched in the previous round.
    if (block.base == end) {
      block = {freed.base, freed.size + block.size};
      return std::nullopt;
    }
    if (block.base >= freed.base) return i;
  }
  return blocks.size();
}

// A block that cannot be booked is lost to the heap, which stays consistent.
void insert(const auto& blocks, uint32_t index, FreeBlock freed) {
  if (!blocks.grow()) return;
  // Runs from the end so that no entry is overwritten before it is copied. Growing comes first, so
  // the object heap's tail has already given up its bytes when it moves one place on.
  for (uint32_t i = blocks.size() - 1; i > index; --i) blocks[i] = blocks[i - 1];
  blocks[index] = freed;
}

void report(const auto& blocks) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    std::printf("\tBase = %d Size = %d\n", blocks[i].base, blocks[i].size);
    total += blocks[i].size;
  }
  std::printf("\tTotal free count = %d Bytes\n", total);
}

}  // namespace

TolN_Net* TolN_Heap_Init(void* buffer, uint32_t size) {
  constexpr uint32_t kHeapWords = offsetof(TolN_Net, ops);
  if (buffer == nullptr || size <= kHeapWords + kEntryBytes) return nullptr;
  auto* net = static_cast<TolN_Net*>(buffer);
  // The free list is addressed backward from heap_size, so this is rounded down to keep the
  // entries aligned: 1003 becomes 1000.
  net->heap_size = size - size % kObjectGranule;
  net->free_count = 1;
  free_block(net, 0) = {kHeapWords, net->heap_size - kHeapWords - kEntryBytes};
  return net;
}

uint32_t TolN_Heap_Alloc(TolN_Net* net, uint32_t size) {
  return take(ObjectFreeList{net}, in_granules(size, kObjectGranule));
}

void TolN_Heap_Free(TolN_Net* net, uint32_t offset, uint32_t size) {
  if (offset == 0 || size == 0) return;
  const ObjectFreeList blocks{net};
  const FreeBlock freed{offset, in_granules(size, kObjectGranule)};
  // The cap puts the freed block before the tail, which must remain the last entry.
  if (const auto index = merge(blocks, freed)) insert(blocks, std::min(*index, blocks.size() - 1), freed);
}

void TolN_Heap_Report(TolN_Net* net) {
  std::printf("\tMemory Size = %d Free Count = %d\n", net->heap_size, net->free_count);
  report(ObjectFreeList{net});
}

// The base must not be 0, or the first block handed out would look like a failure. If the array
// cannot be allocated, the descriptor is left empty and later allocations answer 0.
uint32_t TolN_RegionHeap_Init(TolN_Net* net, uint32_t heap, uint32_t base, uint32_t size) {
  constexpr uint32_t kCapacity = 2;
  const uint32_t array = allocate_array(net, kCapacity, kEntryBytes);
  net->at<TolN_List>(heap) = array != 0 ? TolN_List{kCapacity, 1, array} : TolN_List{};
  if (array != 0) net->at<FreeBlock>(array) = {base, size};
  return array;
}

uint32_t TolN_RegionHeap_Alloc(TolN_Net* net, uint32_t heap, uint32_t size) {
  return take(RegionFreeList(net, heap), in_granules(size, kRegionGranule));
}

void TolN_RegionHeap_Free(TolN_Net* net, uint32_t heap, uint32_t base, uint32_t size) {
  const RegionFreeList blocks(net, heap);
  const FreeBlock freed{base, in_granules(size, kRegionGranule)};
  if (const auto index = merge(blocks, freed)) insert(blocks, *index, freed);
}

// Gives back only the bookkeeping array; the memory the region describes is not touched.
void TolN_RegionHeap_Destroy(TolN_Net* net, uint32_t heap) {
  if (heap == 0) return;
  TolN_List& list = net->at<TolN_List>(heap);
  TolN_Heap_Free(net, list.offset, list.capacity * kEntryBytes);
  list = {};
}

void TolN_RegionHeap_Report(TolN_Net* net, uint32_t heap) {
  const RegionFreeList blocks(net, heap);
  std::printf("\tFree Count = %d\n", blocks.size());
  report(blocks);
}

void TolN_Net_ReportHeaps(TolN_Net* net) {
  std::puts("Report Object Heap:");
  TolN_Heap_Report(net);
  std::puts("Report Parameter Heap:");
  TolN_RegionHeap_Report(net, kParamHeap);
}

void TolN_Vector_Init(TolN_Net* net, TolN_Vector* vector, uint32_t count) {
  // A vector of one element gets no array, so value is an array's offset only when the count is
  // above 1.
  const uint32_t array = count > 1 ? allocate_array(net, count, sizeof(uint32_t)) : 0;
  *vector = {array, count > 1 && array == 0 ? 0 : count};
  std::fill_n(net->elements(*vector).data(), vector->count, 0);
}

void TolN_Vector_Free(TolN_Net* net, TolN_Vector* vector) {
  if (vector->count <= 1) return;
  TolN_Heap_Free(net, vector->value, vector->count * sizeof(uint32_t));
  *vector = {};
}

void TolN_List_Init(TolN_Net* net, TolN_List* list, uint32_t capacity) {
  list->count = 0;
  list->offset = 0;
  if (capacity == 0) return;
  list->offset = allocate_array(net, capacity, sizeof(uint32_t));
  // After a failed allocation the capacity is 0, so the first insertion tries again.
  list->capacity = list->offset != 0 ? capacity : 0;
}

void TolN_List_Free(TolN_Net* net, TolN_List* list) {
  TolN_Heap_Free(net, list->offset, list->capacity * sizeof(uint32_t));
  *list = {};
}

void TolN_List_Insert(TolN_Net* net, TolN_List* list, uint32_t index, uint32_t value) {
  if (index > list->count || !make_room(net, list, sizeof(uint32_t))) return;
  if (value == 0 || list->offset == 0) return;
  // The count is raised first so that the span covers the new slot. Inserting 6 at index 1 of 5, 7
  // moves the 7 up, then gives 5, 6, 7.
  ++list->count;
  const std::span<uint32_t> words = net->elements(*list);
  std::copy_backward(words.begin() + index, words.end() - 1, words.end());
  words[index] = value;
}

void TolN_List_RemoveAt(TolN_Net* net, TolN_List* list, uint32_t index) {
  if (index >= list->count) return;
  const std::span<uint32_t> words = net->elements(*list);
  std::copy(words.begin() + index + 1, words.end(), words.begin() + index);
  --list->count;
}

void TolN_List_Shrink(TolN_Net* net, TolN_List* list) {
  // This needs room for the smaller array beside the old one; without it the list keeps its
  // capacity. An empty list gives up its array altogether.
  if (list->count < list->capacity) reallocate(net, list, list->count, sizeof(uint32_t));
}

bool TolN_List_Contains(TolN_Net* net, const TolN_List* list, uint32_t value) {
  return contains(net->elements(*list), value);
}

uint32_t TolN_Tensor_Create(TolN_Net* net) {
  const uint32_t tensor = TolN_Heap_Alloc(net, sizeof(TolN_Tensor));
  // Allocated bytes still hold whatever was there before, so the record is reset to its defaults.
  if (tensor != 0) net->tensor(tensor) = {};
  return tensor;
}

void TolN_Tensor_Free(TolN_Net* net, uint32_t tensor) { TolN_Heap_Free(net, tensor, sizeof(TolN_Tensor)); }

}  // namespace sumbra
