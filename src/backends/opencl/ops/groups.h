// Kernels that reduce a long extent do it inside one work-group, whose width follows that extent.
#pragma once

#include <algorithm>
#include <bit>

#include "backends/opencl/memory/tensor.h"

namespace sumbra {

inline constexpr int32_t kWidestGroup = 256;

// The largest power of two that leaves each work item something to do.
constexpr int32_t group_width_for(int64_t items, int32_t widest = kWidestGroup) {
  return static_cast<int32_t>(std::bit_floor(static_cast<uint32_t>(std::clamp<int64_t>(items, 1, widest))));
}

// In so many of a tensor's planes.
constexpr int64_t texel_count(const Dims& dims, int32_t planes = 1) {
  return size_product(divide_up<int64_t>(dims.w, kTexel), dims.h, planes);
}

}  // namespace sumbra
