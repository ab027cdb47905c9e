// Loops that several operators share: over a plane, where a float's last bits depend on whether it lies in
// a whole block of four, and over the channels of a position.
#pragma once

#include <algorithm>
#include <numeric>

#include "base/simd/blocks.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

// to[i] = block(from[i]...) for whole blocks of four, and tail(from[i]...) for the rest.
template <std::same_as<float>... Source>
SUMBRA_INLINE void transform_blocks(float* to, ptrdiff_t count, auto block, auto tail,
                                    const Source*... from) {
  ptrdiff_t i = 0;
  for (; i + 4 <= count; i += 4) simd::store(to + i, block(simd::load<simd::F32x4>(from + i)...));
  for (; i < count; ++i) to[i] = tail(from[i]...);
}

// The sum of f(from[i]): whole steps of `Step` values in four lanes, then the lanes, then the rest.
template <int Step = 4>
float sum_in_lanes(const float* from, ptrdiff_t count, auto f) {
  simd::F32x4 lanes = {};
  ptrdiff_t i = 0;
  for (; i < count / Step * Step; i += 4) lanes += f(simd::load<simd::F32x4>(from + i));
  float sum = simd::add_lanes_in_order(lanes);
  for (; i < count; ++i) sum += f(from[i]);
  return sum;
}

inline int64_t plane_sum(const View<const uint8_t>& view, int n, int c) {
  int64_t sum = 0;
  for (int y = 0; y < view.dims.h; ++y)
    sum = std::accumulate(view.row(n, c, y), view.row(n, c, y) + view.dims.w, sum);
  return sum;
}

// For each position of one image, in channel order: to = f(to, x), from `start` on.
void fold_channels(const View<const float>& image, float* to, float start, auto f) {
  std::fill_n(to, image.area(), start);
  for (int c = 0; c < image.dims.c; ++c) simd::transform(to, image.area(), f, to, image.plane(0, c));
}

inline void channel_sum(const View<const float>& image, float* to) {
  fold_channels(image, to, 0.0f, [](auto sum, auto x) { return sum + x; });
}

inline void channel_max(const View<const float>& image, float* to) {
  fold_channels(image, to, std::numeric_limits<float>::lowest(),
                [](auto most, auto x) { return simd::max(most, x); });
}

}  // namespace sumbra
