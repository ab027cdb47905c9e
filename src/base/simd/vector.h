// The vector layer's types and memory access. A vector is the compiler's generic one, so +, -, *, /,
// shifts, comparisons, `mask ? a : b` and v[i] work lane by lane on every processor; the other headers of
// this folder add what needs a particular instruction. Every operation gives the same bits everywhere.
//
// Use four lanes where a result depends on them (sums across lanes, a vector body with a different
// scalar tail) and the native width for everything else.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__aarch64__)
#include <arm_neon.h>
#define SUMBRA_SIMD_NEON 1
#elif defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define SUMBRA_SIMD_AVX2 1
#endif

#define SUMBRA_INLINE [[gnu::always_inline]] inline

namespace sumbra::simd {

#if defined(SUMBRA_SIMD_AVX2)
inline constexpr int kWidth = 8;       // 32-bit lanes of a native vector
inline constexpr int kRegisters = 16;  // native vectors the processor holds; kernels size their tiles by it
#else
inline constexpr int kWidth = 4;
inline constexpr int kRegisters = 32;
#endif

namespace detail {
template <class T, int Lanes>
struct VectorOf {
  typedef T type __attribute__((vector_size(sizeof(T) * Lanes)));
};
}  // namespace detail

template <class T, int Lanes>
using Vec = typename detail::VectorOf<T, Lanes>::type;

using F32x4 = Vec<float, 4>;
using I32x4 = Vec<int32_t, 4>;
using U32x4 = Vec<uint32_t, 4>;
using F32xN = Vec<float, kWidth>;
using I32xN = Vec<int32_t, kWidth>;
using U32xN = Vec<uint32_t, kWidth>;

template <class V>
concept Vector = !std::is_class_v<V> && !std::is_pointer_v<V> && !std::is_array_v<V> && requires(V v) {
  v[0];
};

template <Vector V>
using Lane = std::remove_cvref_t<decltype(std::declval<V>()[0])>;

template <Vector V>
inline constexpr int kLanes = sizeof(V) / sizeof(Lane<V>);

template <Vector V>
SUMBRA_INLINE V splat(Lane<V> x) {
  return x - V{};  // a subtraction keeps the sign of -0.0, and compiles to a plain broadcast
}

// `x` as a T, which is a vector or x's own type: lets one expression serve a loop and its tail.
template <class T, class X>
SUMBRA_INLINE T broadcast(X x) {
  if constexpr (Vector<T>) {
    return splat<T>(x);
  } else {
    return x;
  }
}

// Loads and stores need no more than the lanes' own alignment.
template <Vector V>
SUMBRA_INLINE V load(const Lane<V>* from) {
  V v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

template <Vector V>
SUMBRA_INLINE void store(Lane<V>* to, V v) {
  std::memcpy(to, &v, sizeof v);
}

// Touch only the first `count` lanes in memory; the other lanes load as 0.
template <Vector V>
SUMBRA_INLINE V load_first(const Lane<V>* from, int count) {
#if defined(SUMBRA_SIMD_AVX2)
  if constexpr (sizeof(V) == 32 && sizeof(Lane<V>) == 4) {
    const I32xN mask = I32xN{0, 1, 2, 3, 4, 5, 6, 7} < count;
    return (V)_mm256_maskload_ps(reinterpret_cast<const float*>(from), (__m256i)mask);
  }
#endif
  V v{};
  for (int i = 0; i < kLanes<V>; ++i) {
    if (i < count) v[i] = from[i];
  }
  return v;
}

template <Vector V>
SUMBRA_INLINE void store_first(Lane<V>* to, V v, int count) {
  for (int i = 0; i < kLanes<V>; ++i) {
    if (i < count) to[i] = v[i];
  }
}

// Lane by lane as static_cast does: floats must lie inside the range of an integer `To`.
template <class To, Vector V>
SUMBRA_INLINE Vec<To, kLanes<V>> convert(V v) {
  return __builtin_convertvector(v, Vec<To, kLanes<V>>);
}

// For vectors and scalars alike. As with std::min and std::max, `a` wins a tie and against NaN.
template <class T>
SUMBRA_INLINE T min(T a, T b) {
  return b < a ? b : a;
}

template <class T>
SUMBRA_INLINE T max(T a, T b) {
  return a < b ? b : a;
}

template <class T, class Bound>
SUMBRA_INLINE T clamp(T x, Bound low, Bound high) {
  return min(max(x, broadcast<T>(low)), broadcast<T>(high));
}

// to[i] = f(from[i]...) for i below `count`, where `f` takes native vectors and scalars alike.
// `to` may be one of the sources.
template <class F, std::same_as<float>... Source>
SUMBRA_INLINE void transform(float* to, ptrdiff_t count, F f, const Source*... from) {
  ptrdiff_t i = 0;
  for (; i + kWidth <= count; i += kWidth) store(to + i, f(load<F32xN>(from + i)...));
  for (; i < count; ++i) to[i] = f(from[i]...);
}

}  // namespace sumbra::simd
