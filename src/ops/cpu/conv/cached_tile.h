// The inner loop that the 1 x 1, direct and Winograd kernels share. To each of them a convolution is a
// matrix product: packed weights times a panel, which has a row for each step of the sum and a column for
// each output. Vectors run along the columns and every sum takes its steps in order, so the result
// depends neither on the vectors' width nor on the size of a tile.
#pragma once

#include <algorithm>

#include "base/simd/float.h"
#include "base/simd/quads.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/conv/cached.h"
#include "ops/cpu/conv/cached_kernels.h"

namespace sumbra::cached {

using Param = TolN_ConvCachedParamFL;
using simd::F32x4;
using simd::F32xN;

// The sums of a channel group, a row of the panel and the weights fill the registers.
inline constexpr int kTileVectors = (simd::kRegisters - 1) / (kChannelGroup + 1);
inline constexpr int kTileColumns = kTileVectors * simd::kWidth;

// Calls `visit(i)` for each i below Count without a loop, so that arrays it indexes can be registers.
template <int Count>
SUMBRA_INLINE void unrolled(auto visit) {
#pragma GCC unroll 24
  for (int i = 0; i < Count; ++i) visit(i);
}

// Sums of `Channels` output channels by `Vectors` vectors of columns, meant to live in registers.
template <int Channels, int Vectors>
struct Tile {
  F32xN sums[Channels][Vectors] = {};

  // A group's filler channel repeats the last real one.
  static int channel_of(const Param& p, int first, int i) { return std::min(first + i, p.output.dims.c - 1); }

  SUMBRA_INLINE void start_at_bias(const Param& p, int first) {
    if (p.bias == nullptr) return;
    unrolled<Channels>([&](int i) {
      unrolled<Vectors>([&](int v) { sums[i][v] = simd::splat<F32xN>(p.bias[channel_of(p, first, i)]); });
    });
  }

  SUMBRA_INLINE void accumulate(const float* weights, int64_t steps, const float* panel, ptrdiff_t pitch,
                                auto load) {
    for (int64_t step = 0; step < steps; ++step) {
      F32xN row[Vectors];
      unrolled<Vectors>([&](int v) { row[v] = load(panel + step * pitch + v * simd::kWidth); });
      unrolled<Channels>([&](int i) {
        const F32xN weight = simd::splat_one_of<Channels>(weights + step * Channels, i);
        unrolled<Vectors>([&](int v) { sums[i][v] = simd::fma(row[v], weight, sums[i][v]); });
      });
    }
  }

  SUMBRA_INLINE void activate(const Param& p, int first) {
    if (p.activation == Activation::PReLU) {
      unrolled<Channels>([&](int i) {
        const auto slope = simd::splat<F32xN>(slope_of(p.slopes, channel_of(p, first, i)));
        unrolled<Vectors>(
            [&](int v) { sums[i][v] = sumbra::activate<Activation::PReLU>(sums[i][v], slope); });
      });
    } else if (p.activation > Activation::None) {
      unrolled<Channels>([&](int i) {
        unrolled<Vectors>([&](int v) { sums[i][v] = simd::clamp(sums[i][v], 0.0f, p.clamp_maximum); });
      });
    }
  }
};

inline constexpr auto load_whole = [](const float* from) { return simd::load<F32xN>(from); };

// Every output channel over one panel. Calls `store(channel, v, result)` for each vector of columns.
template <int Vectors>
SUMBRA_INLINE void multiply_panel(const Param& p, const WeightPacking& packing, const float* panel,
                                  ptrdiff_t pitch, auto load, auto store) {
  const auto compute = [&]<int Channels>(Tile<Channels, Vectors> tile, int first, const float* weights) {
    tile.start_at_bias(p, first);
    tile.accumulate(weights, packing.steps, panel, pitch, load);
    tile.activate(p, first);
    unrolled<Channels>([&](int i) {
      if (first + i < p.output.dims.c)
        unrolled<Vectors>([&](int v) { store(first + i, v, tile.sums[i][v]); });
    });
  };
  int first = 0;
  for (int group = 0; group < packing.groups; ++group, first += kChannelGroup) {
    compute(Tile<kChannelGroup, Vectors>{}, first, p.weights + packing.group_start(group));
  }
  for (int single = 0; single < packing.singles; ++single) {
    compute(Tile<1, Vectors>{}, first + single, p.weights + packing.single_start(single));
  }
}

template <int Vectors>
using TileWidth = std::integral_constant<int, Vectors>;

// Covers `count` vectors with tiles of at most `widest`: calls `visit(TileWidth, first vector)`. A tile of
// one vector has too few sums to hide the multiply-add's latency, so it is avoided where two pairs will do.
SUMBRA_INLINE void for_each_tile(int64_t count, int64_t widest, auto visit) {
  for (int64_t first = 0; first < count;) {
    const int64_t left = count - first;
    if (std::min(left, widest) >= kTileVectors && !(left == 4 && kTileVectors == 3)) {
      visit(TileWidth<kTileVectors>{}, first);
      first += kTileVectors;
    } else if (std::min(left, widest) >= 2) {
      visit(TileWidth<2>{}, first);
      first += 2;
    } else {
      visit(TileWidth<1>{}, first);
      first += 1;
    }
  }
}

// Walks over a plane in blocks of four columns by `rows` rows, and stays on the last one.
class BlockWalk {
 public:
  BlockWalk(const Dims& plane, int rows) : height_(plane.h), width_(plane.w), rows_(rows) {}

  int64_t count() const { return int64_t{divide_up(height_, rows_)} * divide_up(width_, 4); }
  int y() const { return y_; }
  int x() const { return x_; }

  void advance() {
    if (width_ - x_ > 4) {
      x_ += 4;
    } else if (height_ - y_ > rows_) {
      x_ = 0;
      y_ += rows_;
    }
  }

 private:
  int height_, width_, rows_;
  int y_ = 0, x_ = 0;
};

}  // namespace sumbra::cached
