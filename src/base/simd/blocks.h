// Walking an array in blocks of falling size, and moving values between the lanes of a block.
#pragma once

#include "base/simd/vector.h"

namespace sumbra::simd {

// Covers [0, count) with as many blocks of the first size as fit, then of the next, and so on. Calls
// `visit.operator()<Size>(start)`.
template <int... Sizes>
SUMBRA_INLINE void in_blocks(ptrdiff_t count, auto&& visit) {
  ptrdiff_t start = 0;
  const auto cover = [&]<int Size>() __attribute__((always_inline)) {
    for (; start + Size <= count; start += Size) visit.template operator()<Size>(start);
  };
  (cover.template operator()<Sizes>(), ...);
}

// A vector of floats, or for one lane a float, so that one expression serves every block size.
template <int Lanes>
using Floats = std::conditional_t<Lanes == 1, float, Vec<float, Lanes>>;

template <int Lanes>
SUMBRA_INLINE Floats<Lanes> load_floats(const float* from) {
  Floats<Lanes> v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

template <class T>
SUMBRA_INLINE void store_floats(float* to, T v) {
  std::memcpy(to, &v, sizeof v);
}

// Lane i is from[Step * i + Phase]. May read all of the first Step * Lanes elements.
template <int Lanes, int Step, int Phase>
SUMBRA_INLINE Floats<Lanes> load_every(const float* from) {
  if constexpr (Lanes == 1 || Step == 1) {
    return load_floats<Lanes>(from + Phase);
  } else {
    return [from]<int... I>(std::integer_sequence<int, I...>) {
      if constexpr (Step == 2) {
        return __builtin_shufflevector(load_floats<Lanes>(from), load_floats<Lanes>(from + Lanes),
                                       (2 * I + Phase)...);
      } else {
        return Floats<Lanes>{from[Step * I + Phase]...};
      }
    }
    (std::make_integer_sequence<int, Lanes>());
  }
}

// a0 + a1, a2 + a3, b0 + b1, b2 + b3.
SUMBRA_INLINE F32x4 add_pairs(F32x4 a, F32x4 b) {
#if defined(SUMBRA_SIMD_NEON)
  return vpaddq_f32(a, b);
#else
  return __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
#endif
}

SUMBRA_INLINE float add_lanes_in_order(F32x4 v) { return v[0] + v[1] + v[2] + v[3]; }

}  // namespace sumbra::simd
