// A tile is one vector of columns, in a few rows of a few output channels.
#include "base/simd/float.h"
#include "base/simd/quads.h"
#include "ops/cpu/conv/float_tiles.h"

namespace sumbra {
namespace {

using simd::F32xN;
using simd::kWidth;

constexpr int kMostRows = 4;

// From here on, channel tiles are faster at stride 2 because they need not pick every other column.
constexpr int kManyChannels = 16, kManyWeights = 64;

// Besides its sums a tile holds the operands of its shorter side, and one of its longer side at a time.
constexpr int rows_of_tile(int channels) {
  return channels * kMostRows + std::min(channels, kMostRows) < simd::kRegisters ? kMostRows : kMostRows / 2;
}

template <int Stride, int Channels>
struct RowTile {
  static constexpr int kRows = rows_of_tile(Channels);

  SUMBRA_INLINE explicit RowTile(const float (&bias)[Channels]) {
#pragma GCC unroll 24
    for (int i = 0; i < Channels * kRows; ++i) sums[i] = simd::splat<F32xN>(bias[i / kRows]);
  }

  // `weights` has `count` values for each channel.
  SUMBRA_INLINE void accumulate(const float* in, ptrdiff_t row_step, const ptrdiff_t* taps, ptrdiff_t count,
                                const float* weights) {
    // The operands of the tile's shorter side are held while those of the longer side pass by.
    constexpr bool kHoldsWeights = Channels <= kRows;
    constexpr int kHeld = std::min(Channels, kRows), kPassing = std::max(Channels, kRows);
    for (ptrdiff_t k = 0; k < count; ++k) {
      const auto weight = [&](int c) { return simd::splat<F32xN>(weights[c * count + k]); };
      const auto input = [&](int r) {
        const float* const from = in + r * row_step + taps[k];
        return Stride == 1 ? simd::load<F32xN>(from) : simd::load_alternate(from);
      };
      F32xN held[kHeld];
#pragma GCC unroll 4
      for (int h = 0; h < kHeld; ++h) held[h] = kHoldsWeights ? weight(h) : input(h);
#pragma GCC unroll 8
      for (int p = 0; p < kPassing; ++p) {
        const F32xN passing = kHoldsWeights ? input(p) : weight(p);
#pragma GCC unroll 4
        for (int h = 0; h < kHeld; ++h) {
          F32xN& sum = sums[kHoldsWeights ? h * kRows + p : p * kRows + h];
          sum = simd::fma(passing, held[h], sum);
        }
      }
    }
  }

  template <Activation Kind>
  SUMBRA_INLINE void store(const float (&slopes)[Channels], float* out, const Pitches& pitch) const {
#pragma GCC unroll 24
    for (int i = 0; i < Channels * kRows; ++i) {
      const F32xN result = activate<Kind>(sums[i], simd::splat<F32xN>(slopes[i / kRows]));
      simd::store(out + i / kRows * pitch.plane + i % kRows * pitch.row,
                  Stride == 1 ? result : simd::sort_alternate(result));
    }
  }

  F32xN sums[Channels * kRows];
};

// Inlined among its siblings, a tile that needs every register gets one of its sums spilled.
template <int Stride, int Channels>
[[gnu::noinline]] void convolve_channels(const FloatConvJob& job, const ptrdiff_t* taps, int first) {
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

template <int Stride, int Channels>
void convolve_by(const FloatConvJob& job) {
  ptrdiff_t taps[kTapTableSize];
  job.list_taps(job.in.dims.c, taps);
  for_each_run(job.out.dims.c, Channels,
               [&](int first) { convolve_channels<Stride, Channels>(job, taps, first); });
}

template <int Stride>
void convolve(const FloatConvJob& job) {
  const int channels = job.out.dims.c;
  if constexpr (Stride == 2) {  // an input costs two loads and a shuffle, so let more channels share it
    constexpr int kMany = simd::kRegisters / 4;
    if (channels % 6 == 0) return convolve_by<Stride, 6>(job);
    if (channels % kMany == 0) return convolve_by<Stride, kMany>(job);
  }
  if (channels < 3) return convolve_by<Stride, 1>(job);
  channels % 3 == 0 ? convolve_by<Stride, 3>(job) : convolve_by<Stride, 4>(job);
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
  if (job.window.stride.w != 2) return job.window.stride.w == 1;
  return has_spare_element(job) && (out.c < kManyChannels || job.weights_per_output() < kManyWeights);
}

void convolve_in_row_tiles(const FloatConvJob& job) {
  job.window.stride.w == 1 ? convolve<1>(with_best_rows(job)) : convolve<2>(job);
}

}  // namespace sumbra
