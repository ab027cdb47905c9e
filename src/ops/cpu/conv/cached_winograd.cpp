// The 3 x 3 stride-1 kernel by Winograd's F(2 x 2, 3 x 3): a block of 2 x 2 outputs costs 16 products for
// each pair of channels instead of 36. A lane is one such block, and blocks are loaded and stored in
// pairs, whose output rows are quads. The order of the transforms' additions is part of the result.
#include <array>

#include "ops/cpu/conv/cached_tile.h"

namespace sumbra {
namespace cached {
namespace {

constexpr int kPairs = simd::kWidth / 2;  // in a vector

// Transformed inputs and products lie in the cache as [channel][position][block].
constexpr ptrdiff_t kChannelPitch = ptrdiff_t{kWinogradPositions} * kTileColumns;
static_assert(kChannelPitch * sizeof(float) <= 1536, "what the operator asks of the cache for a channel");

// Two neighbouring blocks: 4 x 6 inputs that give 2 x 4 outputs, or fewer at the plane's edges.
struct Pair {
  ptrdiff_t from, to;  // in an input plane and in an output plane
  int rows, columns;   // of outputs
};

// The blocks of one vector.
struct Blocks {
  std::array<Pair, kPairs> pairs;
  bool whole;  // no pair is cut by an edge
};

Blocks next_blocks(const Param& p, BlockWalk& walk) {
  Blocks blocks{.pairs = {}, .whole = true};
  const Dims& out = p.output.dims;
  for (Pair& pair : blocks.pairs) {
    // A row's last pair may overlap the one before it, as long as the blocks stay on their grid.
    const int x = out.w % 2 == 0 ? std::max(std::min(walk.x(), out.w - 4), 0) : walk.x(), y = walk.y();
    pair = {y * p.input.pitch.row + x, y * p.output.pitch.row + x, std::min(out.h - y, 2),
            std::min(out.w - x, 4)};
    blocks.whole = blocks.whole && pair.rows == 2 && pair.columns == 4;
    walk.advance();
  }
  return blocks;
}

using Four = std::array<F32xN, 4>;

SUMBRA_INLINE Four spread(F32xN d0, F32xN d1, F32xN d2, F32xN d3) {
  return {d0 - d2, d1 + d2, d2 - d1, d1 - d3};
}

SUMBRA_INLINE std::array<F32xN, 2> gather(F32xN m0, F32xN m1, F32xN m2, F32xN m3) {
  return {m0 + (m1 + m2), m1 - (m2 + m3)};
}

// One channel of a vector of blocks. `row_of(pair, y)` answers six inputs.
SUMBRA_INLINE void transform_input(auto row_of, float* to) {
  Four rows[4];
  unrolled<4>([&](int y) {
    const auto load = [&](int pair, int x) {
      return simd::join_quads([&](int q) { return simd::load<F32x4>(row_of(2 * q + pair, y) + x); });
    };
    const F32xN left0 = load(0, 0), left1 = load(1, 0), right0 = load(0, 2), right1 = load(1, 2);
    rows[y] = spread(
        simd::shuffle_quads<0, 2, 4, 6>(left0, left1), simd::shuffle_quads<1, 3, 5, 7>(left0, left1),
        simd::shuffle_quads<0, 2, 4, 6>(right0, right1), simd::shuffle_quads<1, 3, 5, 7>(right0, right1));
  });
  unrolled<4>([&](int x) {
    const Four column = spread(rows[0][x], rows[1][x], rows[2][x], rows[3][x]);
    unrolled<4>([&](int y) { simd::store(to + (4 * y + x) * kTileColumns, column[y]); });
  });
}

void mf_TolN_ConvCached_WinoInput_FL(const View<const float> input, const Blocks blocks, float* transformed) {
  for (int c = 0; c < input.dims.c; ++c) {
    const auto row_of = [&](int pair, int y) { return input.row(0, c, y) + blocks.pairs[pair].from; };
    float* const to = transformed + c * kChannelPitch;
    if (blocks.whole) {
      transform_input(row_of, to);
      continue;
    }
    // The inputs that are missing reach only outputs that are not stored.
    float windows[kPairs][4][6] = {};
    for (int i = 0; i < kPairs; ++i) {
      const Pair& pair = blocks.pairs[i];
      for (int y = 0; y < pair.rows + 2; ++y) std::copy_n(row_of(i, y), pair.columns + 2, windows[i][y]);
    }
    transform_input([&](int pair, int y) { return windows[pair][y]; }, to);
  }
}

// One channel of a vector of blocks. Calls `store(pair, y, four outputs)`.
SUMBRA_INLINE void transform_output(const Param& p, int channel, const float* products, auto store) {
  std::array<F32xN, 2> columns[4];
  unrolled<4>([&](int x) {
    const auto at = [&](int y) { return simd::load<F32xN>(products + (4 * y + x) * kTileColumns); };
    columns[x] = gather(at(0), at(1), at(2), at(3));
  });
  const float bias = p.bias != nullptr ? p.bias[channel] : 0.0f;
  Tile<1, 4> outputs;  // a block's four, row by row
  F32xN* const results = outputs.sums[0];
  unrolled<2>([&](int y) {
    const auto row = gather(columns[0][y], columns[1][y], columns[2][y], columns[3][y]);
    unrolled<2>([&](int x) { results[2 * y + x] = bias + row[x]; });
  });
  outputs.activate(p, channel);
  unrolled<2>([&](int y) {
    const F32xN left = results[2 * y], right = results[2 * y + 1];
    unrolled<simd::kQuads>([&](int q) {
      store(2 * q, y, simd::quad_of(simd::shuffle_quads<0, 4, 1, 5>(left, right), q));
      store(2 * q + 1, y, simd::quad_of(simd::shuffle_quads<2, 6, 3, 7>(left, right), q));
    });
  });
}

// The channel group that starts at `first`.
SUMBRA_INLINE void mf_TolN_ConvCached_WinoOutput_FL(const Param& p, int first, const Blocks& blocks,
                                                    const float* products) {
  for (int c = first; c < std::min(first + kChannelGroup, p.output.dims.c); ++c) {
    const float* const from = products + (c - first) * kChannelPitch;
    const auto row_of = [&](int pair, int y) { return p.output.row(0, c, y) + blocks.pairs[pair].to; };
    if (blocks.whole) {
      transform_output(p, c, from, [&](int pair, int y, F32x4 row) { simd::store(row_of(pair, y), row); });
    } else {
      transform_output(p, c, from, [&](int pair, int y, F32x4 row) {
        if (y < blocks.pairs[pair].rows) simd::store_first(row_of(pair, y), row, blocks.pairs[pair].columns);
      });
    }
  }
}

// The products of one channel group at every position. Filler input channels are left out.
template <int Vectors>
[[gnu::noinline]] void winograd_tile(const float* weights, const WeightPacking packing,
                                     const float* transformed, float* products) {
  for (ptrdiff_t position = 0; position < kWinogradPositions; ++position) {
    Tile<kChannelGroup, Vectors> tile;
    tile.accumulate(weights + position * packing.group_start(packing.groups), packing.steps,
                    transformed + position * kTileColumns, kChannelPitch, load_whole);
    unrolled<kChannelGroup>([&](int i) {
      float* const to = products + i * kChannelPitch + position * kTileColumns;
      unrolled<Vectors>([&](int v) { simd::store(to + v * simd::kWidth, tile.sums[i][v]); });
    });
  }
}

void winograd_chunk(const Param p, BlockWalk& walk, int vectors, decltype(&winograd_tile<1>) multiply) {
  const WeightPacking packing = winograd_packing(p.input.dims.c, p.output.dims.c);
  float* const transformed = p.cache.data();
  float* const products = transformed + p.input.dims.c * kChannelPitch;
  Blocks blocks[kTileVectors];
  for (ptrdiff_t v = 0; v < vectors; ++v) {
    blocks[v] = next_blocks(p, walk);
    mf_TolN_ConvCached_WinoInput_FL(p.input, blocks[v], transformed + v * simd::kWidth);
  }
  for (int group = 0; group < packing.groups; ++group) {
    multiply(p.weights + packing.group_start(group), packing, transformed, products);
    for (ptrdiff_t v = 0; v < vectors; ++v) {
      mf_TolN_ConvCached_WinoOutput_FL(p, group * kChannelGroup, blocks[v], products + v * simd::kWidth);
    }
  }
}

void winograd(const Param& p) {
  BlockWalk walk(p.output.dims, 2);
  for_each_tile(divide_up(walk.count(), kPairs), kTileVectors,
                [&](auto vectors, int64_t) { winograd_chunk(p, walk, vectors, winograd_tile<vectors>); });
}

}  // namespace
}  // namespace cached

void mf_TolN_ConvCached_Wino_K3x3S1_Neon_FL(TolN_ConvCachedParamFL& p) {
  mf_TolN_ConvCached_MakeBorder_FL(p);
  cached::winograd(p);
}

}  // namespace sumbra
