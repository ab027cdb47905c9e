// Full-range BT.601 colour arithmetic with 16 fraction bits. Stored models depend on its roundings.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/layers/image.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

inline constexpr int kColorShift = 16;
inline constexpr int32_t kColorOne = 1 << kColorShift, kColorHalf = kColorOne / 2;

// What the chroma adds to the luma. Whole multiples of kColorOne are taken out of the weights, which
// leaves products of 16-bit numbers.
constexpr int16_t centred(uint8_t chroma) { return static_cast<int16_t>(chroma - kNeutralChroma); }
constexpr int16_t rounded(int32_t fixed) { return static_cast<int16_t>((fixed + kColorHalf) >> kColorShift); }
constexpr int16_t red_term(int16_t v) { return v + rounded((91881 - kColorOne) * v); }
constexpr int16_t green_term(int16_t u, int16_t v) {
  return rounded(-22544 * u + (kColorOne - 46793) * v) - v;
}
constexpr int16_t blue_term(int16_t u) { return 2 * u + rounded((116130 - 2 * kColorOne) * u); }

// For a value that fits 16 bits.
constexpr int16_t clamp_to_byte(int value) {
  return std::min<int16_t>(std::max<int16_t>(static_cast<int16_t>(value), 0), 255);
}
constexpr uint8_t to_byte(int value) { return static_cast<uint8_t>(clamp_to_byte(value)); }

constexpr int32_t weighted_luma(uint8_t r, uint8_t g, uint8_t b) { return 19595 * r + 38470 * g + 7471 * b; }

constexpr bool is_valid(ChannelOrder order) {
  return order == ChannelOrder::RGB || order == ChannelOrder::BGR;
}

// A view of at least three channels, with the first three as R, G, B.
template <class T>
View<T> in_rgb_order(View<T> view, ChannelOrder order) {
  if (order == ChannelOrder::BGR) {
    view.data = view.plane(0, 2);
    view.pitch.plane = -view.pitch.plane;
  }
  return view;
}

}  // namespace sumbra
