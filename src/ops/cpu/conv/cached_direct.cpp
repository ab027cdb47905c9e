// The direct 3 x 3 kernels. A tile's columns are quads of neighbouring outputs, from as many output rows
// as it takes to fill it. What each tap sees of them is staged in the cache as one row of the panel, once
// for all output channels; after that the stride no longer matters.
#include "ops/cpu/conv/cached_tile.h"

namespace sumbra {
namespace cached {
namespace {

constexpr int kTaps = 9;

// What the three taps of a kernel row see of a quad of outputs.
struct RowTaps {
  F32x4 left, middle, right;
};

// Reads no further than the last output's right tap.
template <int Stride>
SUMBRA_INLINE RowTaps load_taps(const float* row) {
  const auto at = [row](int x) { return simd::load<F32x4>(row + x); };
  if constexpr (Stride == 1) return {at(0), at(1), at(2)};
  const F32x4 low = at(0), high = at(4), even = simd::shuffle_quads<0, 2, 4, 6>(low, high);
  return {even, simd::shuffle_quads<1, 3, 5, 7>(low, high), simd::shuffle_quads<1, 2, 5, 7>(even, at(5))};
}

// Fills four columns of the panel, whose rows are Pitch apart. `load(row)` answers RowTaps.
template <int Pitch>
SUMBRA_INLINE void stage_quad(const View<const float>& input, ptrdiff_t corner, float* panel, auto load) {
  for (int c = 0; c < input.dims.c; ++c) {
    unrolled<3>([&](int ky) {
      const RowTaps taps = load(input.row(0, c, ky) + corner);
      float* const to = panel + (ptrdiff_t{c} * kTaps + 3 * ky) * Pitch;
      simd::store(to, taps.left);
      simd::store(to + Pitch, taps.middle);
      simd::store(to + 2 * Pitch, taps.right);
    });
  }
}

// `places` tells where in an output plane each quad of the staged panel belongs.
template <int Vectors>
[[gnu::noinline]] void direct_tile(const Param p, const WeightPacking packing, const ptrdiff_t* places) {
  const auto store = [&](int channel, int v, F32xN result) {
    unrolled<simd::kQuads>([&](int q) {
      simd::store(p.output.plane(0, channel) + places[v * simd::kQuads + q], simd::quad_of(result, q));
    });
  };
  multiply_panel<Vectors>(p, packing, p.cache.data(), Vectors * simd::kWidth, load_whole, store);
}

// Output rows of less than a quad, one at a time.
void direct_short_rows(const Param& p, const WeightPacking& packing, int stride) {
  const int width = p.output.dims.w;
  std::fill_n(p.cache.data(), packing.steps * simd::kWidth, 0.0f);
  for (int y = 0; y < p.output.dims.h; ++y) {
    stage_quad<simd::kWidth>(p.input, y * stride * p.input.pitch.row, p.cache.data(), [=](const float* row) {
      RowTaps taps{};
      for (int x = 0; x < width; ++x) {
        taps.left[x] = row[x * stride];
        taps.middle[x] = row[x * stride + 1];
        taps.right[x] = row[x * stride + 2];
      }
      return taps;
    });
    multiply_panel<1>(p, packing, p.cache.data(), simd::kWidth, load_whole,
                      [&](int channel, int, F32xN result) {
                        simd::store_first(p.output.row(0, channel, y), result, width);
                      });
  }
}

template <int Stride>
void direct(const Param p) {
  const WeightPacking packing = direct_packing(p.input.dims.c, p.output.dims.c);
  if (p.output.dims.w < 4) return direct_short_rows(p, packing, Stride);

  // The smallest cache that is admitted holds a panel of eight columns.
  const int64_t widest = std::ssize(p.cache) / std::max<int64_t>(packing.steps * simd::kWidth, 1);
  BlockWalk walk(p.output.dims, 1);
  for_each_tile(divide_up(walk.count(), simd::kQuads), widest, [&]<int Vectors>(TileWidth<Vectors>, int64_t) {
    ptrdiff_t places[Vectors * simd::kQuads];
    for (int q = 0; q < Vectors * simd::kQuads; ++q, walk.advance()) {
      const int x = std::min(walk.x(), p.output.dims.w - 4);  // a row's last quad overlaps the one before
      places[q] = walk.y() * p.output.pitch.row + x;
      stage_quad<Vectors * simd::kWidth>(p.input, (walk.y() * p.input.pitch.row + x) * Stride,
                                         p.cache.data() + 4 * q,
                                         [](const float* row) { return load_taps<Stride>(row); });
    }
    direct_tile<Vectors>(p, packing, places);
  });
}

}  // namespace
}  // namespace cached

void mf_TolN_ConvCached_K3x3S1_Neon_FL(TolN_ConvCachedParamFL& p) {
  mf_TolN_ConvCached_MakeBorder_FL(p);
  cached::direct<1>(p);
}

void mf_TolN_ConvCached_K3x3S2_Neon_FL(TolN_ConvCachedParamFL& p) {
  mf_TolN_ConvCached_MakeBorder_FL(p);
  cached::direct<2>(p);
}

}  // namespace sumbra
