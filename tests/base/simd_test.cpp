#include <gtest/gtest.h>

#include <vector>

#include "base/simd/float.h"

namespace sumbra::simd {
namespace {

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// On AArch64 the vector side is the real instructions. Elsewhere the checksum, which those instructions
// give too, is what holds the portable form to them.
TEST(Reciprocal, PortableFormGivesTheBitsOfTheInstructions) {
  uint64_t checksum = 0;
  for (uint64_t pattern = 0; pattern <= UINT32_MAX; pattern += 0x4000) {  // every exponent and table entry
    const float x = std::bit_cast<float>(static_cast<uint32_t>(pattern));
    const float estimate = reciprocal_estimate(splat<F32x4>(x))[0];
    ASSERT_EQ(bits(estimate), bits(portable::reciprocal_estimate(x))) << pattern;
    if (std::isnan(x)) continue;
    const float step = reciprocal_step(splat<F32x4>(x), splat<F32x4>(estimate))[0];
    ASSERT_EQ(bits(step), bits(portable::reciprocal_step(x, estimate))) << pattern;
    checksum = (checksum * 31 + bits(estimate)) * 31 + bits(step);
  }
  EXPECT_EQ(checksum, 12332778408135388032u);
  EXPECT_EQ(reciprocal_of_count(splat<F32x4>(4.0f))[0], 0.2499990463f);
}

TEST(Reciprocal, RefinementRoundsItsProduct) {
  // The product is 1 + 2^-11 + 2^-24, and its last term is lost before the subtraction.
  volatile float source = 1.0f + 0x1p-12f;
  const float x = source;
  EXPECT_EQ(refine_reciprocal(splat<F32x4>(x), splat<F32x4>(x))[0], x * (1.0f - 0x1p-11f));
}

TEST(Exp, IsCloseToTheLibrarysOverItsRange) {
  for (float x = -87.0f; x < 88.0f; x += 0.37f) {
    EXPECT_NEAR(exp(splat<F32x4>(x))[0] / std::exp(double{x}), 1.0, 3e-7) << x;
  }
  EXPECT_EQ(exp(splat<F32x4>(-INFINITY))[0], 0.0f);
  EXPECT_TRUE(std::isnan(exp(splat<F32x4>(NAN))[0]));
}

TEST(Fma, FusesOnlyWhenAsked) {
  volatile float source = 1.0f + 0x1p-12f;
  const F32xN a = splat<F32xN>(source), c = splat<F32xN>(-(1.0f + 0x1p-11f));
  EXPECT_EQ(fma(a, a, c)[0], 0x1p-24f);
  EXPECT_EQ((a * a + c)[0], 0.0f);
}

TEST(PartialAccess, StaysInsideShortBuffers) {
  for (int count = 1; count <= kWidth; ++count) {
    std::vector<float> from(count, 2.0f), to(count);
    const F32xN v = load_first<F32xN>(from.data(), count);
    for (int i = 0; i < kWidth; ++i) EXPECT_EQ(v[i], i < count ? 2.0f : 0.0f);
    store_first(to.data(), v, count);
    EXPECT_EQ(to, from);
  }
}

}  // namespace
}  // namespace sumbra::simd
