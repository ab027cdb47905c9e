// A tensor as kernels see it: a pointer, extents and pitches, and nothing of the net. Pitch arithmetic is
// done here and nowhere else, so every tensor is addressed by its own pitches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "engine/storage.h"

namespace sumbra {

template <class T>
struct View {
  T* data = nullptr;
  Dims dims;
  Pitches pitch;

  T* plane(int n, int c) const { return data + n * pitch.batch + c * pitch.plane; }
  T* row(int n, int c, int y) const { return plane(n, c) + y * pitch.row; }
  T* row(int n, int c, int z, int y) const { return row(n, c, y) + z * pitch.slice; }

  // Planar float rows are not padded, so a plane's first area() elements are its real ones.
  ptrdiff_t area() const { return ptrdiff_t{dims.h} * dims.w; }

  // One image of the batch.
  View image(int n) const { return {plane(n, 0), {1, dims.c, dims.h, dims.w, dims.d}, pitch}; }
  View channels(int first, int count) const {
    return {plane(0, first), {dims.n, count, dims.h, dims.w, dims.d}, pitch};
  }

  operator View<const T>() const requires(!std::is_const_v<T>) { return {data, dims, pitch}; }
};

// T has the size of the tensor's elements.
template <class T>
View<T> view_of(const TolN_Tensor& tensor) {
  return {static_cast<T*>(tensor.data), tensor.dims, pitches_of(tensor)};
}

// A buffer without padding.
template <class T>
View<T> dense_view(T* data, const Dims& dims) {
  return {data, dims, pitches_of({.align = {}, .dims = dims})};
}

inline constexpr uint8_t kNeutralChroma = 128;  // the chroma of gray

// The chroma samples in a row of a 4:2:0 image `width` pixels wide, where the row has no width of its own
// (it lies in the luma's tensor, or holds pairs in a tensor as wide as the luma) but room for `room`
// samples: one for each pair of pixels, and one for an odd last pixel wherever it fits.
constexpr int64_t chroma_samples(int64_t width, int64_t room) { return std::min(divide_up(width, 2), room); }

// Calls `visit(n, c)`.
void for_each_plane(const Dims& dims, auto visit) {
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) visit(n, c);
  }
}

// Calls `visit(n, c, y)`.
void for_each_row(const Dims& dims, auto visit) {
  for_each_plane(dims, [&](int n, int c) {
    for (int y = 0; y < dims.h; ++y) visit(n, c, y);
  });
}

// out = f(in, channel) for every element of two views of one shape.
template <class In, class Out>
void map_elements(const View<In>& in, const View<Out>& out, auto f) {
  for_each_row(out.dims, [&](int n, int c, int y) {
    const In* const from = in.row(n, c, y);
    Out* const to = out.row(n, c, y);
    for (int x = 0, width = out.dims.w; x < width; ++x) to[x] = f(from[x], c);
  });
}

}  // namespace sumbra
