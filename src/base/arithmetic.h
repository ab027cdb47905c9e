// Integer arithmetic that is defined for every argument. Sizes come from stored models and from the
// host, so nothing here may overflow into a small, plausible value.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace sumbra {

// For x >= 0 and divisor > 0.
template <std::integral T>
constexpr T divide_up(T x, std::type_identity_t<T> divisor) {
  return x / divisor + (x % divisor != 0);
}

// For x >= 0 and multiple > 0, in a type that holds the result.
template <std::integral T>
constexpr T round_up(T x, std::type_identity_t<T> multiple) {
  return divide_up(x, multiple) * multiple;
}

template <std::integral To, std::integral From>
constexpr To saturate_cast(From x) {
  using Limits = std::numeric_limits<To>;
  if (std::cmp_less(x, Limits::min())) return Limits::min();
  if (std::cmp_greater(x, Limits::max())) return Limits::max();
  return static_cast<To>(x);
}

// Truncates towards zero; NaN gives 0. This is what AArch64's conversion instructions do.
template <std::integral To, std::floating_point From>
constexpr To saturate_cast(From x) {
  using Limits = std::numeric_limits<To>;
  if (__builtin_isnan(x)) return 0;
  if (x <= static_cast<From>(Limits::min())) return Limits::min();
  if (x >= static_cast<From>(Limits::max())) return Limits::max();
  return static_cast<To>(x);
}

// Larger than any buffer, yet small enough that a few such sizes can be added up in 64 bits.
inline constexpr int64_t kHugeSize = int64_t{1} << 56;

// The product of counts, or kHugeSize when it is larger than that or a count is negative.
constexpr int64_t size_product(std::integral auto... counts) {
  if ((std::cmp_less(counts, 0) || ...)) return kHugeSize;
  if (((counts == 0) || ...)) return 0;
  int64_t product = 1;
  const bool overflowed = (__builtin_mul_overflow(product, counts, &product) || ...);
  return overflowed || product > kHugeSize ? kHugeSize : product;
}

// Whether [offset, offset + size) lies inside [0, limit).
constexpr bool lies_within(int64_t offset, int64_t size, int64_t limit) {
  return offset >= 0 && size >= 0 && offset <= limit && size <= limit - offset;
}

// Two's-complement arithmetic, for results that are defined to wrap.
constexpr int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrapping_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// An enumerator's number, for messages and stored words.
template <class Enum>
requires std::is_enum_v<Enum>
constexpr std::underlying_type_t<Enum> to_underlying(Enum e) {
  return static_cast<std::underlying_type_t<Enum>>(e);
}

}  // namespace sumbra
