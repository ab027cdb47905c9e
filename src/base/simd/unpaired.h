// The widening multiply-add for factors that do not come in pairs.
#pragma once

#include "base/simd/vector.h"

namespace sumbra::simd {

using I16x4 = Vec<int16_t, 4>;
using I16xN = Vec<int16_t, kWidth>;

// sum + a * b in four or kWidth lanes of 32 bits. The addition wraps.
template <Vector Sum, Vector Shorts>
SUMBRA_INLINE Sum widening_multiply_add(Sum sum, Shorts a, int16_t b) {
#if defined(SUMBRA_SIMD_NEON)
  return vmlal_n_s16(sum, a, b);
#elif defined(SUMBRA_SIMD_AVX2)
  // The instruction adds the products of two neighbours, of which the upper one is 0 here.
  if constexpr (kLanes<Sum> == 8) {
    const __m256i product = _mm256_madd_epi16(_mm256_cvtepu16_epi32((__m128i)a), _mm256_set1_epi16(b));
    return (Sum)_mm256_add_epi32((__m256i)sum, product);
  } else {
    const __m128i wide = _mm_cvtepu16_epi32(_mm_cvtsi64_si128((int64_t)a));
    return (Sum)_mm_add_epi32((__m128i)sum, _mm_madd_epi16(wide, _mm_set1_epi16(b)));
  }
#else
  return (Sum)((U32x4)sum + (U32x4)(convert<int32_t>(a) * b));
#endif
}

}  // namespace sumbra::simd
