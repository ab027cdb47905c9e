// A tile is one vector of columns, in a few rows of a few output channels.
#include "base/simd/float.h"
#include "base/simd/quads.h"
#include "ops/cpu/conv/float_tiles.h"

namespace sumbra {
namespace {

using simd::F32xN;
using simd::kWidth;

constexpr int kMostRows = 4;

// Besides its sums a tile needs a register for each channel's weight and one for the input.
constexpr int rows_of_tile(int channels) {
  return channels * (kMostRows + 1) < simd::kRegisters ? kMostRows : kMostRows / 2;
}

template <int Stride, int Channels>
struct RowTile {
  static constexpr int kRows = rows_of_tile(Channels);

  SUMBRA_INLINE explicit RowTile(const float (&bias)[Channels]) {
#pragma GCC unroll 16
    for (int i = 0; i < Channels * kRows; ++i) sums[i] = simd::splat<F32xN>(bias[i / kRows]);
  }

  // `weights` has `count` values for each channel.
  SUMBRA_INLINE void accumulate(const float* in, ptrdiff_t row_step, const ptrdiff_t* taps, ptrdiff_t count,
                                const float* weights) {
    for (ptrdiff_t k = 0; k < count; ++k) {
      F32xN weight[Channels];
#pragma GCC unroll 4
      for (int c = 0; c < Channels; ++c) weight[c] = simd::splat<F32xN>(weights[c * count + k]);
#pragma GCC unroll 4
      for (int r = 0; r < kRows; ++r) {
        const float* const from = in + r * row_step + taps[k];
        const F32xN x = Stride == 1 ? simd::load<F32xN>(from) : simd::load_alternate(from);
#pragma GCC unroll 4
        for (int c = 0; c < Channels; ++c) sums[c * kRows + r] = simd::fma(x, weight[c], sums[c * kRows + r]);
      }
    }
  }

  template <Activation Kind>
  SUMBRA_INLINE void store(const float (&slopes)[Channels], float* out, const Pitches& pitch) const {
#pragma GCC unroll 16
    for (int i = 0; i < Channels * kRows; ++i) {
      const F32xN result = activate<Kind>(sums[i], simd::splat<F32xN>(slopes[i / kRows]));
      simd::store(out + i / kRows * pitch.plane + i % kRows * pitch.row,
                  Stride == 1 ? result : simd::sort_alternate(result));
    }
  }

  F32xN sums[Channels * kRows];
};

template <int Stride, int Channels>
void convolve_channels(const FloatConvJob& job, const ptrdiff_t* taps, int first) {
  using Tile = RowTile<Stride, Channels>;
  const View<const float> in = job.in;
  const View<float> out = job.out;
  const Activation activation = job.activation;
  const ptrdiff_t count = job.weights_per_output();
  const float* const weights = job.weights + first * count;
  float bias[Channels], slopes[Channels];
  for (int c = 0; c < Channels; ++c) {
    bias[c] = job.bias_of(first + c);
    slopes[c] = job.slope(first + c);
  }
  for_each_run(out.dims.h, Tile::kRows, [&](int y) {
    for_each_run(out.dims.w, kWidth, [&](int x) {
      Tile tile(bias);
      tile.accumulate(in.row(0, 0, y * Stride) + x * Stride, Stride * in.pitch.row, taps, count, weights);
      float* const to = out.row(0, first, y) + x;
      switch (activation) {
        case Activation::ReLU: return tile.template store<Activation::ReLU>(slopes, to, out.pitch);
        case Activation::ReLU6: return tile.template store<Activation::ReLU6>(slopes, to, out.pitch);
        case Activation::PReLU: return tile.template store<Activation::PReLU>(slopes, to, out.pitch);
        default: return tile.template store<Activation::None>(slopes, to, out.pitch);
      }
    });
  });
}

template <int Stride>
void convolve(const FloatConvJob& job) {
  ptrdiff_t taps[kTapTableSize];
  job.list_taps(job.in.dims.c, taps);
  const int channels = job.out.dims.c;
  if (channels < 3) {
    for_each_run(channels, 1, [&](int first) { convolve_channels<Stride, 1>(job, taps, first); });
  } else if (channels % 3 == 0) {
    for_each_run(channels, 3, [&](int first) { convolve_channels<Stride, 3>(job, taps, first); });
  } else {
    for_each_run(channels, 4, [&](int first) { convolve_channels<Stride, 4>(job, taps, first); });
  }
}

// A 1 x 1 window at stride 1 does not care where rows end, so its planes can be cut into whole vectors.
FloatConvJob with_best_rows(FloatConvJob job) {
  const ptrdiff_t area = job.out.area();
  if (job.window != ConvWindow{} || area % kWidth != 0) return job;
  job.in.dims.h = job.out.dims.h = static_cast<int32_t>(area / kWidth);
  job.in.dims.w = job.out.dims.w = kWidth;
  job.in.pitch.row = job.out.pitch.row = kWidth;
  return job;
}

// load_alternate reads one float past the last that it keeps.
bool has_spare_element(const FloatConvJob& job) {
  const int64_t last_row = (job.out.dims.h - 1) * int64_t{2} + job.window.vertical().span() - 1;
  const int64_t columns = (job.out.dims.w - 1) * int64_t{2} + job.window.horizontal().span();
  return last_row * job.in.pitch.row + columns < job.in.pitch.plane;
}

}  // namespace

bool suits_row_tiles(const FloatConvJob& job) {
  const Dims out = with_best_rows(job).out.dims;
  if (out.w < kWidth || out.h < kMostRows || job.weights_per_output() > kTapTableSize) return false;
  return job.window.stride.w == 1 || (job.window.stride.w == 2 && has_spare_element(job));
}

void convolve_in_row_tiles(const FloatConvJob& job) {
  job.window.stride.w == 1 ? convolve<1>(with_best_rows(job)) : convolve<2>(job);
}

}  // namespace sumbra
