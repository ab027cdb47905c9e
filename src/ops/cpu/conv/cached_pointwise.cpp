// The 1 x 1 kernel. The input's planes are the rows of its panel as they lie.
#include "ops/cpu/conv/cached_tile.h"

namespace sumbra {
namespace cached {
namespace {

// Up to this many planes stay in the first-level cache while every channel group reads them. More might
// compete for the same sets, so their columns are copied side by side first.
constexpr int kPlanesReadInPlace = 32;

template <int Vectors>
[[gnu::noinline]] void pointwise_tile(const Param p, const WeightPacking packing, ptrdiff_t column) {
  constexpr int kColumns = Vectors * simd::kWidth;
  const float* panel = p.input.data + column;
  ptrdiff_t pitch = p.input.pitch.plane;
  if (packing.steps > kPlanesReadInPlace && holds(p.cache, packing.steps * kColumns)) {
    for (ptrdiff_t c = 0; c < packing.steps; ++c) {
      std::memmove(&p.cache[c * kColumns], panel + c * pitch, kColumns * sizeof(float));
    }
    panel = p.cache.data();
    pitch = kColumns;
  }
  multiply_panel<Vectors>(p, packing, panel, pitch, load_whole, [&](int channel, int v, F32xN result) {
    simd::store(p.output.plane(0, channel) + column + v * simd::kWidth, result);
  });
}

void pointwise_short_planes(const Param& p, const WeightPacking& packing) {
  const auto area = static_cast<int>(p.output.area());
  multiply_panel<1>(
      p, packing, p.input.data, p.input.pitch.plane,
      [area](const float* from) { return simd::load_first<F32xN>(from, area); },
      [&](int channel, int, F32xN result) { simd::store_first(p.output.plane(0, channel), result, area); });
}

void pointwise(const Param& p) {
  const WeightPacking packing = pointwise_packing(p.input.dims.c, p.output.dims.c);
  const ptrdiff_t area = p.output.area();
  if (area < simd::kWidth) return pointwise_short_planes(p, packing);
  // The last tile moves back until it ends with the plane, and computes some columns again.
  for_each_tile(divide_up(area, simd::kWidth), area / simd::kWidth, [&](auto vectors, int64_t first) {
    pointwise_tile<vectors>(p, packing,
                            std::min<ptrdiff_t>(first * simd::kWidth, area - vectors * simd::kWidth));
  });
}

}  // namespace
}  // namespace cached

void mf_TolN_ConvCached_K1x1S1_Neon_FL(TolN_ConvCachedParamFL& p) {
  mf_TolN_ConvCached_MakeBorder_FL(p);
  cached::pointwise(p);
}

}  // namespace sumbra
