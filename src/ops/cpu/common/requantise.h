// From an integer accumulator back to a byte: a 64-bit product with a multiplier, a right shift that
// rounds halves towards plus infinity, the output's zero point, and a clamp to 0..255.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/arithmetic.h"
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
