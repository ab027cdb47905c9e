// A native vector seen as groups of four lanes, its quads. Shuffles that stay inside a quad are one cheap
// instruction on every processor, so these operations leave the crossing of quads to loads and stores.
#pragma once

#include "base/simd/vector.h"

namespace sumbra::simd {

inline constexpr int kQuads = kWidth / 4;

// In each quad, lanes A to D of the eight that `a` and then `b` have there.
template <int A, int B, int C, int D>
SUMBRA_INLINE F32xN shuffle_quads(F32xN a, F32xN b) {
#if defined(SUMBRA_SIMD_AVX2)
  constexpr int kA = A + (A & 4), kB = B + (B & 4), kC = C + (C & 4), kD = D + (D & 4);
  return __builtin_shufflevector(a, b, kA, kB, kC, kD, kA + 4, kB + 4, kC + 4, kD + 4);
#else
  return __builtin_shufflevector(a, b, A, B, C, D);
#endif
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
