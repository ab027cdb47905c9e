// The depthwise 3 x 3 kernels. They keep three input rows at a time in the cache, with the zero border
// built in, so no pad needs a bordered copy of the input.
#include <array>

#include "ops/cpu/conv/cached_tile.h"

namespace sumbra {
namespace cached {
namespace {

using Rows = std::array<float*, 3>;

// Row `y` of the bordered plane. The border columns of `to` are zero already.
void stage_row(const Param& p, int channel, int64_t y, float* to) {
  y -= p.pads.top;
  const size_t bytes = p.input.dims.w * sizeof(float);
  if (y >= 0 && y < p.input.dims.h) {
    std::memmove(to + p.pads.left, p.input.row(0, channel, static_cast<int>(y)), bytes);
  } else {
    std::memset(to + p.pads.left, 0, bytes);
  }
}

// The outputs from column `x` on, as many as T holds.
template <int Stride, class T>
SUMBRA_INLINE T fused_sum(const Rows& rows, ptrdiff_t x, const float* weights, float bias) {
  T sum = simd::broadcast<T>(bias);
  unrolled<9>([&](int tap) {
    const float* const from = rows[tap / 3] + x * Stride + tap % 3;
    T input;
    if constexpr (Stride == 1) {
      std::memcpy(&input, from, sizeof input);
    } else {
      input = simd::shuffle_quads<0, 2, 5, 7>(simd::load<F32x4>(from), simd::load<F32x4>(from + 3));
    }
    sum = simd::fma(input, simd::broadcast<T>(weights[tap]), sum);
  });
  return sum;
}

// With stride 2, the columns after the last whole quad round differently; stored models depend on it.
float unfused_sum(const Rows& rows, ptrdiff_t x, const float* weights, float bias) {
  const auto column = [&](int kx) {
    const auto product = [&](int ky) { return rows[ky][2 * x + kx] * weights[3 * ky + kx]; };
    return product(0) + product(1) + product(2);
  };
  return bias + (column(2) + (column(0) + column(1)));
}

template <int Stride>
void compute_row(const Param& p, int channel, const Rows& rows, float* to) {
  using Body = std::conditional_t<Stride == 1, F32xN, F32x4>;
  std::array<float, 9> weights;
  std::copy_n(p.weights + ptrdiff_t{channel} * 9, 9, weights.begin());
  const float bias = p.bias != nullptr ? p.bias[channel] : 0.0f;
  const float slope = p.activation == Activation::PReLU ? slope_of(p.slopes, channel) : 0.0f;
  const auto finish = [slope, kind = p.activation]<class T>(T sum) {
    return activate(kind, sum, simd::broadcast<T>(slope));
  };
  const ptrdiff_t width = p.output.dims.w;
  ptrdiff_t x = 0;
  for (; x + simd::kLanes<Body> <= width; x += simd::kLanes<Body>) {
    simd::store(to + x, finish(fused_sum<Stride, Body>(rows, x, weights.data(), bias)));
  }
  for (; x < width; ++x) {
    to[x] = finish(Stride == 1 ? fused_sum<1, float>(rows, x, weights.data(), bias)
                               : unfused_sum(rows, x, weights.data(), bias));
  }
}

template <int Stride>
void depthwise(const Param& p) {
  const ptrdiff_t width = ptrdiff_t{p.pads.left} + p.input.dims.w + p.pads.right;
  std::fill_n(p.cache.data(), 3 * width, 0.0f);
  Rows rows = {p.cache.data(), p.cache.data() + width, p.cache.data() + 2 * width};
  for (int c = 0; c < p.output.dims.c; ++c) {
    int64_t staged = 0;
    for (int y = 0; y < p.output.dims.h; ++y) {
      for (; staged < int64_t{y} * Stride + 3; ++staged) {
        rows = {rows[1], rows[2], rows[0]};
        stage_row(p, c, staged, rows[2]);
      }
      compute_row<Stride>(p, c, rows, p.output.row(0, c, y));
    }
  }
}

}  // namespace
}  // namespace cached

void mf_TolN_ConvCached_DW_K3x3S1_Neon_FL(TolN_ConvCachedParamFL& p) { cached::depthwise<1>(p); }
void mf_TolN_ConvCached_DW_K3x3S2_Neon_FL(TolN_ConvCachedParamFL& p) { cached::depthwise<2>(p); }

}  // namespace sumbra
