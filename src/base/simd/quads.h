// A native vector seen as groups of four lanes, its quads. Shuffles that stay inside a quad are one cheap
// instruction on every processor, so these operations leave the crossing of quads to loads and stores.
#pragma once

#include "base/simd/vector.h"

namespace sumbra::simd {

inline constexpr int kQuads = kWidth / 4;

// The vector whose quad q is `quad_at(q)`.
SUMBRA_INLINE F32xN join_quads(auto quad_at) {
#if defined(SUMBRA_SIMD_AVX2)
  return _mm256_insertf128_ps(_mm256_castps128_ps256(quad_at(0)), quad_at(1), 1);
#else
  return quad_at(0);
#endif
}

SUMBRA_INLINE F32x4 quad_of(F32xN v, [[maybe_unused]] int q) {
#if defined(SUMBRA_SIMD_AVX2)
  return q == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1);
#else
  return v;
#endif
}

// In every quad, the lanes A to D of the eight that `a` and then `b` have there.
template <int A, int B, int C, int D, Vector V>
SUMBRA_INLINE V shuffle_quads(V a, V b) {
  if constexpr (kLanes<V> == 4) {
    return __builtin_shufflevector(a, b, A, B, C, D);
  } else {
    constexpr int kA = A + (A & 4), kB = B + (B & 4), kC = C + (C & 4), kD = D + (D & 4);
    return __builtin_shufflevector(a, b, kA, kB, kC, kD, kA + 4, kB + 4, kC + 4, kD + 4);
  }
}

// from[i] in every lane, for one of `Count` neighbours that are all going to be asked for. NEON multiplies
// by a lane of a register, so four of them cost it one load; x86 broadcasts straight from memory.
template <int Count>
SUMBRA_INLINE F32xN splat_one_of(const float* from, int i) {
#if defined(SUMBRA_SIMD_NEON)
  if constexpr (Count == 4) return splat<F32xN>(load<F32x4>(from)[i]);
#endif
  return splat<F32xN>(from[i]);
}

// Transposes the 4 x 4 matrix that the four vectors hold in each quad.
SUMBRA_INLINE void transpose_quads(F32xN (&rows)[4]) {
  const F32xN low01 = shuffle_quads<0, 4, 1, 5>(rows[0], rows[1]);
  const F32xN high01 = shuffle_quads<2, 6, 3, 7>(rows[0], rows[1]);
  const F32xN low23 = shuffle_quads<0, 4, 1, 5>(rows[2], rows[3]);
  const F32xN high23 = shuffle_quads<2, 6, 3, 7>(rows[2], rows[3]);
  rows[0] = shuffle_quads<0, 1, 4, 5>(low01, low23);
  rows[1] = shuffle_quads<2, 3, 6, 7>(low01, low23);
  rows[2] = shuffle_quads<0, 1, 4, 5>(high01, high23);
  rows[3] = shuffle_quads<2, 3, 6, 7>(high01, high23);
}

// Quad q is the four floats at place(q).
SUMBRA_INLINE F32xN load_quads(auto place) {
#if defined(SUMBRA_SIMD_AVX2)
  return _mm256_loadu2_m128(place(1), place(0));
#else
  return load<F32xN>(place(0));
#endif
}

SUMBRA_INLINE void store_quads(auto place, F32xN v) {
#if defined(SUMBRA_SIMD_AVX2)
  _mm256_storeu2_m128(place(1), place(0), v);
#else
  store(place(0), v);
#endif
}

// Every other one of the 2 * kWidth floats at `from`, in an order of the processor's choosing. Work on them
// lane by lane, and sort the result once with sort_alternate.
SUMBRA_INLINE F32xN load_alternate(const float* from) {
  return shuffle_quads<0, 2, 4, 6>(load<F32xN>(from), load<F32xN>(from + kWidth));
}

SUMBRA_INLINE F32xN sort_alternate(F32xN v) {
#if defined(SUMBRA_SIMD_AVX2)
  return (F32xN)_mm256_permute4x64_pd((__m256d)v, 0b11'01'10'00);
#else
  return v;
#endif
}

}  // namespace sumbra::simd
