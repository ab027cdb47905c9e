// Memory that an operator needs for the length of one call. Newer model tools plan it into the work
// buffer and name the place in the operator's environment; for older models it comes from the system.
// Each operator has a gate: the model revision from which its workspace is planned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage.h"

namespace sumbra {

// What a block may lose to alignment; a planned workspace holds this much more for each block.
inline constexpr int64_t kScratchSlack = 16;

void* mf_TolN_FastMalloc_Align16Byte(size_t size);
void mf_TolN_FastFree_Align16Byte(void* block);

// Takes from the workspace of *remaining bytes at *position; from the system when both are 0.
void* mf_TolN_FastMalloc(size_t size, int32_t* remaining, uintptr_t* position);
void mf_TolN_FastFree(void* block, uintptr_t position);

enum class Gate : uint32_t { Always = 0, Revision45 = 45, Revision60 = 60, Revision283 = 283 };

inline bool has_planned_workspace(const TolN_Net& net, Gate gate) {
  return net.version.revision >= to_underlying(gate);
}

// The first offset from the work base, at or after `offset`, whose address is aligned as scratch is.
inline int64_t aligned_work_offset(const TolN_Net& net, int64_t offset) {
  return offset + static_cast<int64_t>(-(net.work_base + offset) % kWorkAlignment);
}

// An uninitialised block that frees itself. False when the memory could not be had.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(void* block, uintptr_t position) : data_(static_cast<T*>(block)), position_(position) {}
  Scratch(Scratch&& other) noexcept { *this = std::move(other); }
  Scratch& operator=(Scratch&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(position_, other.position_);
    return *this;
  }
  ~Scratch() { mf_TolN_FastFree(data_, position_); }

  static Scratch from_system(int64_t count) {
    return {mf_TolN_FastMalloc_Align16Byte(static_cast<size_t>(size_product(count, sizeof(T)))), 0};
  }

  // For an environment that names only where its workspace starts: the block lies exactly there.
  static Scratch at(const TolN_Net& net, Gate gate, int64_t offset, int64_t count) {
    if (!has_planned_workspace(net, gate)) return from_system(count);
    T* const block = work_at<T>(net, offset, count);
    return {block, reinterpret_cast<uintptr_t>(block)};
  }

  // The same, on the next 16-byte boundary.
  static Scratch aligned_at(const TolN_Net& net, Gate gate, uint32_t offset, int64_t count) {
    return at(net, gate, offset != 0 ? aligned_work_offset(net, offset) : 0, count);
  }

  explicit operator bool() const { return data_ != nullptr; }
  T* data() const { return data_; }

 private:
  T* data_ = nullptr;
  uintptr_t position_ = 0;
};

// For an environment that names its workspace's place and size: hands out one block after another.
class Workspace {
 public:
  Workspace(const TolN_Net& net, Gate gate, uint32_t offset, uint32_t bytes);

  template <class T>
  Scratch<T> take(int64_t count) {
    void* const block =
        mf_TolN_FastMalloc(static_cast<size_t>(size_product(count, sizeof(T))), &remaining_, &position_);
    return {block, position_};
  }

 private:
  int32_t remaining_ = 0;
  uintptr_t position_ = 0;
};

}  // namespace sumbra
