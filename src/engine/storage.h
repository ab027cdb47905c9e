// Where tensor data lies in host memory, and the bounds of the two buffers that hold it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/arithmetic.h"
#include "engine/records.h"

namespace sumbra {

inline constexpr uintptr_t kWorkAlignment = 16;

// In elements. A slice is one H x W image; a channel's plane is D slices.
struct Pitches {
  int64_t row = 0, slice = 0, plane = 0, batch = 0;
  friend constexpr bool operator==(const Pitches&, const Pitches&) = default;
};

constexpr int64_t volume(const Dims& dims) { return size_product(dims.n, dims.c, dims.h, dims.w, dims.d); }
constexpr int64_t image_size(const Dims& dims) { return size_product(dims.c, dims.h, dims.w); }

// Four-byte elements pad their planes and narrower ones their rows; five-dimensional tensors always pad
// rows. Needs a tensor that is_well_formed.
constexpr Pitches pitches_of(const TolN_Tensor& tensor) {
  const Dims& dims = tensor.dims;
  const bool five_d = tensor.layout == Layout::NCDHW;
  const bool pads_planes = !five_d && element_bytes(tensor.type) >= 4;
  Pitches p;
  p.row = round_up<int64_t>(dims.w, five_d ? tensor.align.d : pads_planes ? 1 : tensor.align.w);
  p.slice = round_up<int64_t>(size_product(dims.h, p.row), pads_planes ? tensor.align.c : 1);
  p.plane = size_product(dims.d, p.slice);
  p.batch = size_product(dims.c, p.plane);
  return p;
}

// The integer forms in which a part of the net that runs elsewhere takes and gives a tensor: the first
// alignment pads every row; failing that, the third adds empty planes after each image's channels.
constexpr Pitches padded_pitches_of(const TolN_Tensor& tensor) {
  const Dims &dims = tensor.dims, &align = tensor.align;
  Pitches p;
  p.row = round_up<int64_t>(dims.w, align.n);
  p.slice = p.plane = size_product(dims.h, p.row);
  p.batch = size_product(round_up<int64_t>(dims.c, align.n == 1 ? align.h : 1), p.plane);
  return p;
}

constexpr bool is_well_formed(const TolN_Tensor& tensor) {
  for (int axis = 0; axis < Dims::kRank; ++axis) {
    if (tensor.dims[axis] < 0 || tensor.align[axis] < 1) return false;
  }
  return true;
}

// What the elements span as pitches_of lays them out: all that a caller's buffer of the same form holds.
constexpr int64_t planar_bytes(const TolN_Tensor& tensor) {
  if (!is_well_formed(tensor)) return kHugeSize;
  return size_product(tensor.dims.n, pitches_of(tensor).batch, element_bytes(tensor.type));
}

constexpr int64_t padded_bytes(const TolN_Tensor& tensor) {
  if (!is_well_formed(tensor)) return kHugeSize;
  return size_product(tensor.dims.n, padded_pitches_of(tensor).batch, element_bytes(tensor.type));
}

// The room that a tensor is planned, which every alignment enters: it holds the padded forms too.
constexpr int64_t storage_bytes(const TolN_Tensor& tensor) {
  return std::max(planar_bytes(tensor), padded_bytes(tensor));
}

// The bytes of the work buffer that are certain to exist.
inline int64_t work_capacity(const TolN_Net& net) {
  return int64_t{net.work_size} - (net.has(kWorkRealigned) ? int64_t{kWorkAlignment - 1} : 0);
}

// `count` elements at an offset from the work base or the parameter base; null unless they are aligned
// and lie inside that buffer.
template <class T>
T* work_at(const TolN_Net& net, int64_t offset, int64_t count) {
  const bool inside = lies_within(offset - kBaseBias, size_product(count, sizeof(T)), work_capacity(net));
  const uintptr_t address = net.work_base + static_cast<uintptr_t>(offset);
  return inside && address % alignof(T) == 0 ? reinterpret_cast<T*>(address) : nullptr;
}

template <class T>
const T* parameter_at(const TolN_Net& net, int64_t offset, int64_t count) {
  const bool inside = lies_within(offset - kBaseBias, size_product(count, sizeof(T)), net.param_size);
  const uintptr_t address = net.param_base + static_cast<uintptr_t>(offset);
  return inside && address % alignof(T) == 0 ? reinterpret_cast<const T*>(address) : nullptr;
}

// A record named by a word that creation does not check, such as an environment's; null unless it lies
// inside the description. Only to be read: it may overlap other records.
template <class T>
const T* record_at(TolN_Net* net, uint32_t offset) {
  const bool usable =
      offset != 0 && offset % alignof(T) == 0 && lies_within(offset, sizeof(T), net->heap_size);
  return usable ? &net->at<T>(offset) : nullptr;
}

}  // namespace sumbra
