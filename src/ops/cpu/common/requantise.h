// From an integer accumulator back to a byte: a 64-bit product with a multiplier, a right shift that
// rounds halves towards plus infinity, the output's zero point, and a clamp to 0..255.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "base/arithmetic.h"
#include "base/simd/widening.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

constexpr bool is_valid_shift(int64_t shift) { return shift >= 0 && shift <= 63; }

// (x + 2^(shift - 1)) >> shift, without the overflow; a shift of 0 has no rounding term.
constexpr int64_t rounding_shift(int64_t x, int shift) {
  return shift == 0 ? x : (x >> shift) + (x >> (shift - 1) & 1);
}

struct Requantiser {
  int32_t multiplier = 1;
  int shift = 0;  // is_valid_shift
  int32_t zero_point = 0;

  // `accumulator` is a 32-bit value, or a small distance outside that range.
  constexpr uint8_t operator()(int64_t accumulator) const {
    return saturate_cast<uint8_t>(zero_point + rounding_shift(accumulator * multiplier, shift));
  }
};

// The same bytes from vectors, for a zero point that is a byte itself. Doubling both the multiplier and the
// divisor changes nothing, so they are scaled until the upper half of the product holds the result and its
// rounding bit. What a large ratio still lacks then is made up by doubling the sums.
class RunRequantiser {
 public:
  RunRequantiser() = default;
  explicit RunRequantiser(const Requantiser& scalar) : zero_point_(static_cast<uint8_t>(scalar.zero_point)) {
    const int32_t m = scalar.multiplier;
    const int headroom = std::countl_zero(static_cast<uint32_t>(m < 0 ? ~m : m)) - 1;
    const int excess = scalar.shift + headroom - 33;
    multiplier_ = m << headroom;
    shift_after_ = std::clamp(excess, 0, 31);
    shift_before_ = std::clamp(-excess, 0, kSaturatingShift);
  }

  // The bytes of `a`, then those of `b`.
  SUMBRA_INLINE simd::U8x16 operator()(simd::Sums a, simd::Sums b) const {
    if (shift_before_ != 0) [[unlikely]] {
      a = enlarged(a);
      b = enlarged(b);
    }
    return simd::halve_to_bytes(scaled(a), scaled(b), zero_point_);
  }

 private:
  static constexpr int kSaturatingShift = 20;  // takes every sum but 0 far outside a byte's range

  SUMBRA_INLINE simd::Sums enlarged(simd::Sums sums) const {
    const int32_t limit = 1 << (30 - shift_before_);
    for (auto& part : sums.part) {
      part = (simd::U32xN)simd::clamp((simd::I32xN)part, -limit, limit) << shift_before_;
    }
    return sums;
  }

  SUMBRA_INLINE simd::Sums scaled(simd::Sums sums) const {
    for (auto& part : sums.part) {
      part = (simd::U32xN)(simd::multiply_high((simd::I32xN)part, multiplier_) >> shift_after_);
    }
    return sums;
  }

  int32_t multiplier_;
  int shift_before_, shift_after_;
  uint8_t zero_point_;
};

inline void requantise_row(const Requantiser& scalar, const int32_t* sums, uint8_t* out, ptrdiff_t count) {
  ptrdiff_t i = 0;
  if (std::in_range<uint8_t>(scalar.zero_point)) {
    const RunRequantiser runs(scalar);
    for (; i + 2 * simd::kRun <= count; i += 2 * simd::kRun) {
      simd::store(out + i, runs(simd::Sums::from(sums + i), simd::Sums::from(sums + i + simd::kRun)));
    }
  }
  for (; i < count; ++i) out[i] = scalar(sums[i]);
}

// Multipliers that operators derive from their tensors' scales have this many fraction bits.
inline constexpr int kScaleFractionBits = 22;

inline int32_t fixed_point_multiplier(float ratio) {
  return saturate_cast<int32_t>(ratio * (1 << kScaleFractionBits));
}

// An 8-bit function of one byte is a table.
using ByteTable = std::array<uint8_t, 256>;

ByteTable tabulate(auto f) {
  ByteTable table;
  for (int q = 0; q < 256; ++q) table[q] = f(q);
  return table;
}

inline void look_up(const ByteTable& table, const View<const uint8_t>& in, const View<uint8_t>& out) {
  map_elements(in, out, [&table](uint8_t q, int) { return table[q]; });
}

}  // namespace sumbra
