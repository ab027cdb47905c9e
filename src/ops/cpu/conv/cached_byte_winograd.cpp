// Winograd's F(2 x 2, 3 x 3) in integers. The stored weights are four times the transformed ones, which makes
// them whole, so the results are exactly four times a direct convolution's sums.
//
// A lane is a tile of 2 x 2 outputs, a run is eight tiles side by side, and a strip is two runs.
#include <algorithm>
#include <array>

#include "ops/cpu/conv/cached_byte_kernels.h"

namespace sumbra {
namespace {

using simd::I16x8;
using simd::RunPair;
using simd::Sums;

constexpr int kRunColumns = 2 * simd::kRun, kStripRuns = 2;

// The first output of a run. Behind the last row there is nothing to store.
struct Place {
  int64_t y = 0, x = 0;
};
using Strip = std::array<Place, kStripRuns>;

// What the cache holds for each pair of input channels: 1,024 bytes, of the 1,536 that admission asks for.
using StagedPair = RunPair[kWinogradPositions][kStripRuns];
using Products = Sums[kWinogradPositions][kChannelGroup][kStripRuns];
using Transformed = std::array<I16x8, kWinogradPositions>;

SUMBRA_INLINE std::array<I16x8, 4> transform_four(I16x8 a, I16x8 b, I16x8 c, I16x8 d) {
  return {a - c, b + c, c - b, b - d};
}

// From four rows of kRunColumns + 2 bytes.
SUMBRA_INLINE Transformed transform_rows(const uint8_t* from, ptrdiff_t pitch) {
  std::array<I16x8, 4> rows[4];
  for (int y = 0; y < 4; ++y) {
    const auto near = (simd::Vec<uint16_t, 8>)simd::load<simd::U8x16>(from + y * pitch);
    const auto far = (simd::Vec<uint16_t, 8>)simd::load<simd::U8x16>(from + y * pitch + 2);
    rows[y] =
        transform_four((I16x8)(near & 0xff), (I16x8)(near >> 8), (I16x8)(far & 0xff), (I16x8)(far >> 8));
  }
  Transformed all;
  for (int x = 0; x < 4; ++x) {
    const auto column = transform_four(rows[0][x], rows[1][x], rows[2][x], rows[3][x]);
    for (int y = 0; y < 4; ++y) all[4 * y + x] = column[y];
  }
  return all;
}

// Bytes outside the channel's plane reach only outputs that are not stored, so any will do that can be read.
Transformed transform_input(const View<const uint8_t>& in, int channel, Place place) {
  constexpr int kColumns = kRunColumns + 2;
  const int64_t first = channel * in.pitch.plane + place.y * in.pitch.row + place.x;
  if (first + 3 * in.pitch.row + kColumns <= in.dims.c * in.pitch.plane) {
    return transform_rows(in.data + first, in.pitch.row);
  }
  uint8_t copy[4 * kColumns] = {};
  for (int64_t y = 0; channel < in.dims.c && y < std::min<int64_t>(4, in.dims.h - place.y); ++y) {
    std::copy_n(in.data + first + y * in.pitch.row, std::min<int64_t>(kColumns, in.dims.w - place.x),
                copy + y * kColumns);
  }
  return transform_rows(copy, kColumns);
}

void stage(const View<const uint8_t>& in, const Strip& strip, std::span<StagedPair> staged) {
  for (int channel = 0; StagedPair & pair : staged) {
    for (int r = 0; r < kStripRuns; ++r) {
      const Transformed first = transform_input(in, channel, strip[r]);
      const Transformed second = transform_input(in, channel + 1, strip[r]);
      for (int i = 0; i < kWinogradPositions; ++i) pair[i][r] = simd::pair_of(first[i], second[i]);
    }
    channel += 2;
  }
}

// `weights` are one group's at position 0, and those of the next position lie `pitch` further on.
void multiply(std::span<const StagedPair> staged, const int16_t* weights, int64_t pitch, Products& products) {
  for (int i = 0; i < kWinogradPositions; ++i) {
    Sums sums[kChannelGroup][kStripRuns] = {};
    for (const int16_t* next = weights + i * pitch; const StagedPair& pair : staged) {
      const I16x8 factors = simd::load<I16x8>(next);
      next += 2 * kChannelGroup;
#pragma GCC unroll 2
      for (int r = 0; r < kStripRuns; ++r) {
        sums[0][r] = simd::multiply_add<0, 4>(sums[0][r], pair[i][r], factors);
        sums[1][r] = simd::multiply_add<1, 5>(sums[1][r], pair[i][r], factors);
        sums[2][r] = simd::multiply_add<2, 6>(sums[2][r], pair[i][r], factors);
        sums[3][r] = simd::multiply_add<3, 7>(sums[3][r], pair[i][r], factors);
      }
    }
#pragma GCC unroll 8
    for (int k = 0; k < kChannelGroup * kStripRuns; ++k) {
      products[i][k / kStripRuns][k % kStripRuns] = sums[k / kStripRuns][k % kStripRuns];
    }
  }
}

// (x + 2) >> 2, without the overflow.
SUMBRA_INLINE Sums quarter(Sums sums) {
  for (auto& part : sums.part) part = (simd::U32xN)((((simd::I32xN)part >> 1) + 1) >> 1);
  return sums;
}

// Row `row` of the tiles of one run of one channel.
SUMBRA_INLINE simd::U8x16 transform_output(const Products& products, int lane, int run, int row,
                                           const Sums& bias, const RunRequantiser& requantiser) {
  Sums s[4];
  for (int x = 0; x < 4; ++x) {
    const auto m = [&](int y) { return products[4 * y + x][lane][run]; };
    s[x] = row == 0 ? m(0) + m(1) + m(2) : m(1) - m(2) - m(3);
  }
  const simd::U8x16 bytes =
      requantiser(quarter(s[0] + s[1] + s[2]) + bias, quarter(s[1] - s[2] - s[3]) + bias);
  return __builtin_shufflevector(bytes, bytes, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
}

void store_group(const TolN_ConvCachedParamU8& p, const Strip& strip, int first, const Products& products) {
  const View<uint8_t> out = p.output;
  const RunRequantiser requantiser(p.requantiser);
  for (int lane = 0; lane < std::min(kChannelGroup, out.dims.c - first); ++lane) {
    const Sums bias = Sums::all(p.bias != nullptr ? p.bias[first + lane] : 0);
    for (int r = 0; r < kStripRuns; ++r) {
      const auto [y, x] = strip[r];
      for (int row = 0; row < 2 && y + row < out.dims.h; ++row) {
        uint8_t* const to = out.row(0, first + lane, static_cast<int>(y + row)) + x;
        const simd::U8x16 bytes = transform_output(products, lane, r, row, bias, requantiser);
        const auto columns = static_cast<int>(out.dims.w - x);
        columns >= kRunColumns ? simd::store(to, bytes) : simd::store_first(to, bytes, columns);
      }
    }
  }
}

}  // namespace

void mf_TolN_ConvCached_Wino_K3x3S1_Neon_U8(TolN_ConvCachedParamU8& p) {
  mf_TolN_ConvCached_MakeBorder_U8(p);
  const Dims& out = p.output.dims;
  const WeightPacking packing = winograd_packing(p.input.dims.c, out.c);
  const auto* const weights = reinterpret_cast<const int16_t*>(p.weights);
  const std::span staged(reinterpret_cast<StagedPair*>(p.cache.data()),
                         static_cast<size_t>(divide_up(p.input.dims.c, 2)));
  for (Place next; next.y < out.h;) {
    Strip strip;
    for (Place& place : strip) {
      place = next;
      next = next.x + kRunColumns < out.w ? Place{next.y, next.x + kRunColumns} : Place{next.y + 2, 0};
    }
    stage(p.input, strip, staged);
    for (int group = 0; group < packing.groups; ++group) {
      Products products;
      multiply(staged, weights + packing.group_start(group), packing.count(), products);
      store_group(p, strip, group * kChannelGroup, products);
    }
  }
}

}  // namespace sumbra
