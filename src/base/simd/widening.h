// Exact integer arithmetic on runs of eight values: bytes widen to 16 bits, products to 32, and sums wrap.
// Products come two at a time, because x86 has no other widening multiply-add and ARM does not mind.
#pragma once

#include "base/simd/vector.h"

namespace sumbra::simd {

// Multiplies runs of eight bytes or shorts by 16-bit factors, gathers the products in 32-bit lanes
// and scales the totals back to bytes. A run comes from load_run, pair_of joins two of them, and
// multiply_add folds each pair into a Sums that passes by value from step to step. The layout of
// RunPair differs by processor: pair_of and multiply_add agree on it, and other code should treat
// it as opaque. The path ends in halve_to_bytes, which takes sixteen totals at once.
inline constexpr int kRun = 8;

using U8x8 = Vec<uint8_t, kRun>;
using U8x16 = Vec<uint8_t, 2 * kRun>;
using I16x8 = Vec<int16_t, kRun>;

// Lane i is from[Step * i]. Reads nothing behind the last of them.
template <int Step>
SUMBRA_INLINE U8x8 load_run(const uint8_t* from) {
  if constexpr (Step == 1) {
    return load<U8x8>(from);
  } else {
    static_assert(Step <= 4);
    using Half = std::conditional_t<Step == 2, U8x8, U8x16>;
    // The second load ends on the last wanted byte, so the two overlap. Step 3 spans 22 bytes: the
    // overlap is 32 - 22 = 10, the second load starts at 16 - 10 = 6, and lane 4 has index 12 + 10
    // = 22, its byte 6, which is from[12].
    constexpr int kOverlap = 2 * kLanes<Half> - (7 * Step + 1);
    return __builtin_shufflevector(load<Half>(from), load<Half>(from + kLanes<Half> - kOverlap), 0, Step,
                                   2 * Step, 3 * Step, 4 * Step + kOverlap, 5 * Step + kOverlap,
                                   6 * Step + kOverlap, 7 * Step + kOverlap);
  }
}

// Eight 32-bit sums.
struct Sums {
  static constexpr int kParts = kRun / kWidth;
  // Unsigned, because the sums are meant to wrap. One part on AVX2, two elsewhere.
  U32xN part[kParts];

  SUMBRA_INLINE static Sums all(int32_t value) {
    Sums sums;
    for (U32xN& part : sums.part) part = splat<U32xN>(static_cast<uint32_t>(value));
    return sums;
  }
  SUMBRA_INLINE static Sums from(const int32_t* values) {
    Sums sums;
    for (int i = 0; i < kParts; ++i) sums.part[i] = (U32xN)load<I32xN>(values + i * kWidth);
    return sums;
  }
  SUMBRA_INLINE friend Sums operator+(Sums a, const Sums& b) {
    for (int i = 0; i < kParts; ++i) a.part[i] += b.part[i];
    return a;
  }
  SUMBRA_INLINE friend Sums operator-(Sums a, const Sums& b) {
    for (int i = 0; i < kParts; ++i) a.part[i] -= b.part[i];
    return a;
  }
};

#if defined(SUMBRA_SIMD_AVX2)

// Two runs of 16-bit values, in the order that suits the processor.
struct RunPair {
  __m256i interleaved;
};

SUMBRA_INLINE I16x8 widen(U8x8 v) { return (I16x8)_mm_cvtepu8_epi16(_mm_cvtsi64_si128((int64_t)v)); }

SUMBRA_INLINE RunPair pair_of(I16x8 a, I16x8 b) {
  // Gives a0 b0 a1 b1 up to a7 b7, so that madd adds both products of value i into lane i.
  return {_mm256_set_m128i(_mm_unpackhi_epi16((__m128i)a, (__m128i)b),
                           _mm_unpacklo_epi16((__m128i)a, (__m128i)b))};
}

SUMBRA_INLINE RunPair pair_of(U8x8 a, U8x8 b) {
  return {
      _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(_mm_cvtsi64_si128((int64_t)a), _mm_cvtsi64_si128((int64_t)b)))};
}

#else

struct RunPair {
  I16x8 first, second;
};

SUMBRA_INLINE I16x8 widen(U8x8 v) {
#if defined(SUMBRA_SIMD_NEON)
  return (I16x8)vmovl_u8((uint8x8_t)v);
#else
  return convert<int16_t>(v);
#endif
}

SUMBRA_INLINE RunPair pair_of(I16x8 a, I16x8 b) { return {a, b}; }
SUMBRA_INLINE RunPair pair_of(U8x8 a, U8x8 b) { return {widen(a), widen(b)}; }

#endif

// sums + first run * factors[First] + second run * factors[Second].
template <int First, int Second>
SUMBRA_INLINE Sums multiply_add(Sums sums, const RunPair& runs, I16x8 factors) {
#if defined(SUMBRA_SIMD_AVX2)
  // Byte indices that repeat two factors in every 32-bit lane. First = 2 and Second = 3 give
  // 0x07060504, the bytes of factors[2] and then of factors[3].
  constexpr int kPick = 0x01000100 + 0x0202 * First + 0x02020000 * Second;
  const __m256i both =
      _mm256_shuffle_epi8(_mm256_broadcastsi128_si256((__m128i)factors), _mm256_set1_epi32(kPick));
  sums.part[0] += (U32xN)_mm256_madd_epi16(runs.interleaved, both);
#elif defined(SUMBRA_SIMD_NEON)
  const int32x4_t low = vmlal_laneq_s16((int32x4_t)sums.part[0], vget_low_s16(runs.first), factors, First);
  const int32x4_t high = vmlal_high_laneq_s16((int32x4_t)sums.part[1], runs.first, factors, First);
  sums.part[0] = (U32xN)vmlal_laneq_s16(low, vget_low_s16(runs.second), factors, Second);
  sums.part[1] = (U32xN)vmlal_high_laneq_s16(high, runs.second, factors, Second);
#else
  for (int i = 0; i < kRun; ++i) {
    // A product fits an int, even -32768 * -32768 = 2^30. The casts come before the additions so
    // that those wrap.
    sums.part[i / kWidth][i % kWidth] += static_cast<uint32_t>(runs.first[i] * factors[First]) +
                                         static_cast<uint32_t>(runs.second[i] * factors[Second]);
  }
#endif
  return sums;
}

// The same with the two factors that lie at `factors`.
SUMBRA_INLINE Sums multiply_add(Sums sums, const RunPair& runs, const int16_t* factors) {
  int32_t both;
  // Copied as one value, the pair needs no 4-byte alignment.
  std::memcpy(&both, factors, sizeof both);
#if defined(SUMBRA_SIMD_AVX2)
  sums.part[0] += (U32xN)_mm256_madd_epi16(runs.interleaved, _mm256_set1_epi32(both));
  return sums;
#else
  return multiply_add<0, 1>(sums, runs, (I16x8)splat<I32x4>(both));
#endif
}

// The upper halves of the 64-bit products.
SUMBRA_INLINE I32xN multiply_high(I32xN v, int32_t factor) {
#if defined(SUMBRA_SIMD_AVX2)
  const __m256i all = _mm256_set1_epi32(factor);
  const __m256i even = _mm256_mul_epi32((__m256i)v, all);
  // The multiplication reads only even lanes, so the odd ones are first moved down. Their upper
  // halves already lie in odd lanes, while those of `even` must be moved for the blend.
  const __m256i odd = _mm256_mul_epi32(_mm256_shuffle_epi32((__m256i)v, 0xf5), all);
  return (I32xN)_mm256_blend_epi32(_mm256_shuffle_epi32(even, 0xf5), odd, 0xaa);
#elif defined(SUMBRA_SIMD_NEON)
  return vuzp2q_s32((int32x4_t)vmull_n_s32(vget_low_s32(v), factor), (int32x4_t)vmull_high_n_s32(v, factor));
#else
  // The shift rounds towards minus infinity: -1 * 1 gives -1, not 0.
  for (int i = 0; i < kWidth; ++i) v[i] = static_cast<int32_t>(int64_t{v[i]} * factor >> 32);
  return v;
#endif
}

// (x + 1) / 2, rounded down, plus `offset`, clamped to a byte: for the signed values of `a`, then of `b`.
SUMBRA_INLINE U8x16 halve_to_bytes(const Sums& a, const Sums& b, uint8_t offset) {
#if defined(SUMBRA_SIMD_AVX2)
  // Saturating to 16 bits loses nothing, as such large values end at 0 or 255 anyway. Packing
  // works within 128-bit halves, which leaves the fours of a and b alternating until the last
  // shuffle.
  const __m256i words = _mm256_packs_epi32((__m256i)a.part[0], (__m256i)b.part[0]);
  // This rounded product is (x + 1) >> 1: 5 gives 3 and -5 gives -2, so offset 128 makes them 131
  // and 126.
  const __m256i halves = _mm256_mulhrs_epi16(words, _mm256_set1_epi16(1 << 14));
  const __m256i moved = _mm256_add_epi16(halves, _mm256_set1_epi16(offset));
  const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(moved), _mm256_extracti128_si256(moved, 1));
  return (U8x16)_mm_shuffle_epi32(bytes, 0xd8);
#elif defined(SUMBRA_SIMD_NEON)
  const auto words = [offset](const Sums& sums) {
    const int16x4_t low = vqrshrn_n_s32((int32x4_t)sums.part[0], 1);
    // Narrowing can give 32767, so a plain addition of the offset could wrap to a negative word
    // and end as 0.
    return vqaddq_s16(vqrshrn_high_n_s32(low, (int32x4_t)sums.part[1], 1), vdupq_n_s16(offset));
  };
  return vqmovun_high_s16(vqmovun_s16(words(a)), words(b));
#else
  U8x16 bytes{};
  for (int i = 0; i < 2 * kRun; ++i) {
    // In 64 bits x + 1 cannot overflow.
    const int64_t x = static_cast<int32_t>((i < kRun ? a : b).part[i % kRun / kWidth][i % kWidth]);
    bytes[i] = static_cast<uint8_t>(clamp(((x + 1) >> 1) + offset, int64_t{0}, int64_t{255}));
  }
  return bytes;
#endif
}

}  // namespace sumbra::simd
