// Records and buffers in the memory of a kelcore manager. Releasing accepts null and clears the pointer, so
// one teardown serves a whole object and a half-built one.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "kelcore.h"

namespace sumbra {

inline constexpr KMemMgr* kProcessHeap = nullptr;

// A value-initialised T, or null.
template <class T>
T* allocate(KMemMgr* manager) {
  static_assert(alignof(T) <= 8 && std::is_trivially_destructible_v<T>);
  void* block = KMemAlloc(manager, sizeof(T));
  return block ? new (block) T() : nullptr;
}

template <class T>
void release(KMemMgr* manager, T*& block) {
  if (block) KMemFree(manager, std::exchange(block, nullptr));
}

// Bytes that begin on a cache line, which the manager does not promise of its blocks.
class AlignedBuffer {
 public:
  static constexpr size_t kAlignment = 64;

  bool create_zeroed(KMemMgr* manager, size_t size);
  bool create_copy(KMemMgr* manager, const void* source, size_t size);
  void destroy(KMemMgr* manager) { release(manager, block_); }

  template <class T = void>
  T* data() const {
    return static_cast<T*>(data_);
  }

 private:
  bool create(KMemMgr* manager, size_t size);

  void* block_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace sumbra
