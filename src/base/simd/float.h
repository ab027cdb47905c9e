// Floating-point operations of the vector layer: the fused multiply-add, ARM's reciprocal estimate and
// the exponential. Operators round every product, so `a * b + c` is never fused.
#pragma once

#include <bit>
#include <cmath>

#include "base/simd/vector.h"

namespace sumbra::simd {

// a * b + c, rounded once.
SUMBRA_INLINE float fma(float a, float b, float c) { return std::fma(a, b, c); }

template <Vector V>
SUMBRA_INLINE V fma(V a, V b, V c) {
#if defined(SUMBRA_SIMD_NEON)
  return vfmaq_f32(c, a, b);
#elif defined(SUMBRA_SIMD_AVX2)
  if constexpr (kLanes<V> == 8) {
    return _mm256_fmadd_ps(a, b, c);
  } else {
    return _mm_fmadd_ps(a, b, c);
  }
#else
  for (int i = 0; i < kLanes<V>; ++i) c[i] = std::fma(a[i], b[i], c[i]);
  return c;
#endif
}

// FRECPE and FRECPS in plain arithmetic. Results of stored models depend on these bits.
namespace portable {

inline float reciprocal_estimate(float x) {
  constexpr uint32_t kSign = 0x80000000, kFraction = 0x007fffff, kInfinity = 0x7f800000;
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const uint32_t sign = bits & kSign, magnitude = bits & ~kSign;
  if (magnitude > kInfinity) return std::bit_cast<float>(bits | 0x00400000);
  if (magnitude == kInfinity) return std::bit_cast<float>(sign);
  if (magnitude < 0x00200000) return std::bit_cast<float>(sign | kInfinity);  // below 2^-128

  int exponent = static_cast<int>(magnitude >> 23);
  uint32_t fraction = magnitude & kFraction;
  if (exponent == 0) {
    const bool leading_one = fraction >> 22;
    exponent = leading_one ? 0 : -1;
    fraction = (fraction << (leading_one ? 1 : 2)) & kFraction;
  }
  // Nine significant bits in, nine out, rounded to nearest.
  const uint32_t estimate = ((1u << 19) / (2 * (256 | fraction >> 15) + 1) + 1) / 2;
  const int result_exponent = 253 - exponent;
  if (result_exponent <= 0) return std::bit_cast<float>(sign | estimate << (14 + result_exponent));
  return std::bit_cast<float>(sign | static_cast<uint32_t>(result_exponent) << 23 | (estimate & 255) << 15);
}

inline float reciprocal_step(float x, float estimate) {
  const bool infinity_times_zero = (std::isinf(x) && estimate == 0) || (x == 0 && std::isinf(estimate));
  return infinity_times_zero ? 2.0f : std::fma(-x, estimate, 2.0f);
}

}  // namespace portable

SUMBRA_INLINE F32x4 reciprocal_estimate(F32x4 x) {
#if defined(SUMBRA_SIMD_NEON)
  return vrecpeq_f32(x);
#else
  for (int i = 0; i < 4; ++i) x[i] = portable::reciprocal_estimate(x[i]);
  return x;
#endif
}

// 2 - x * estimate, rounded once.
SUMBRA_INLINE F32x4 reciprocal_step(F32x4 x, F32x4 estimate) {
#if defined(SUMBRA_SIMD_NEON)
  return vrecpsq_f32(x, estimate);
#else
  for (int i = 0; i < 4; ++i) x[i] = portable::reciprocal_step(x[i], estimate[i]);
  return x;
#endif
}

// The processor's estimate after the processor's step: 16 good bits, so 1 / 4 is 0.2499990463.
SUMBRA_INLINE F32x4 reciprocal_of_count(F32x4 count) {
  const F32x4 estimate = reciprocal_estimate(count);
  return estimate * reciprocal_step(count, estimate);
}

// The Newton-Raphson step of all other operators. Unlike the processor's, it rounds its product.
SUMBRA_INLINE F32x4 refine_reciprocal(F32x4 x, F32x4 estimate) { return estimate * (2.0f - x * estimate); }

SUMBRA_INLINE F32x4 reciprocal(F32x4 x) { return refine_reciprocal(x, reciprocal_estimate(x)); }

// e^x by the Cephes single-precision polynomial, unfused.
SUMBRA_INLINE F32x4 exp(F32x4 x) {
  constexpr float kLimit = 88.3762626647949f;
  x = clamp(x, -kLimit, kLimit);

  const F32x4 octaves = x <= kLimit ? x * 1.44269504088896341f + 0.5f : F32x4{};  // NaN has no integer
  I32x4 n = convert<int32_t>(octaves);
  n += convert<float>(n) > octaves;  // true is -1: truncation becomes floor
  x -= convert<float>(n) * 0.693359375f;
  x -= convert<float>(n) * -2.12194440e-4f;

  F32x4 y = splat<F32x4>(1.9875691500e-4f);
  for (const float c : {1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 0.5f}) {
    y = y * x + c;
  }
  y = y * (x * x) + x + 1.0f;
  return y * std::bit_cast<F32x4>((n + 127) << 23);
}

}  // namespace sumbra::simd
