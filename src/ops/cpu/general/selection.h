// Elements of a tensor, picked and ordered by a step for each axis. An operator that only moves elements
// describes its two sides as selections of one shape and copies one to the other, whatever their type.
#pragma once

#include <array>
#include <cstddef>

#include "engine/layers/fields.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

// For each of N, C, H and W of a result, the axis that it is taken from.
using AxisOrder = std::array<int32_t, 4>;

bool is_permutation(const AxisOrder& order);

// Four-dimensional: a depth is not looked at.
struct Selection {
  std::byte* data = nullptr;
  int element = 0;  // bytes
  Dims dims;
  std::array<int64_t, 4> steps = {};  // in elements, by axis

  static Selection of(const TolN_Tensor& tensor);

  // Without padding, in the order N, C, H, W or in the order N, H, W, C.
  static Selection packed(void* data, DataType type, const Dims& dims);
  static Selection channel_last(void* data, DataType type, const Dims& dims);

  // `count` positions of an axis, `every` apart.
  Selection along(int axis, int first, int count, int every = 1) const;
  Selection image(int n) const { return along(kAxisN, n, 1); }
  Selection permuted(const AxisOrder& order) const;

  // Whether the elements of an image follow each other without a gap.
  bool has_dense_images() const;
};

// Needs equal dims and element sizes, and elements of 1, 2 or 4 bytes where a row's are not neighbours.
// Padding can be added or removed in place.
void copy(const Selection& from, const Selection& to);

}  // namespace sumbra
