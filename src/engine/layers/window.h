// How a convolution's or a pooling's window moves along one axis. Everything here is defined for any
// words, which is why the results are wider than the extents they may become.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/arithmetic.h"
#include "engine/layers/pooling.h"

namespace sumbra {

struct WindowAxis {
  int32_t kernel = 1;
  int32_t stride = 1;
  int32_t dilation = 1;
  PadPair pads = {};

  // From the first tap to the last.
  constexpr int64_t span() const { return dilation * (int64_t{kernel} - 1) + 1; }

  // How far the window can move before it leaves the padded input.
  constexpr int64_t travel(int32_t input) const { return int64_t{input} + pads.before + pads.after - span(); }
};

// The pads that give one window for each started stride; the larger half comes after.
constexpr std::optional<PadPair> same_pads(int32_t input, const WindowAxis& axis) {
  const int64_t rest = axis.stride != 0 ? int64_t{input} % axis.stride : input;
  const int64_t total = std::max<int64_t>(axis.span() - (rest != 0 ? rest : axis.stride), 0);
  if (!std::in_range<int32_t>(total)) return std::nullopt;
  return PadPair{static_cast<int32_t>(total / 2), static_cast<int32_t>(total - total / 2)};
}

// Nothing for a mode above Custom, or pads beyond 32 bits. A negative mode keeps the stored pads, as
// Explicit does.
constexpr std::optional<PadPair> pads_for(PadMode mode, int32_t input, const WindowAxis& axis) {
  switch (mode) {
    case PadMode::Same: return same_pads(input, axis);
    case PadMode::Valid: return PadPair{};
    default: return mode <= PadMode::Custom ? std::optional(axis.pads) : std::nullopt;
  }
}

// The windows that fit in the padded input. The division truncates, so a window that is too large by
// less than a stride still counts as one; so does any window with a stride of 0.
constexpr int64_t window_count(int32_t input, const WindowAxis& axis) {
  return axis.stride != 0 ? axis.travel(input) / axis.stride + 1 : 1;
}

// The windows that it takes to cover the padded input.
constexpr int64_t covering_window_count(int32_t input, const WindowAxis& axis) {
  return axis.stride != 0 ? (axis.travel(input) + axis.stride - 1) / axis.stride + 1 : 1;
}

constexpr bool takes_pad_type(PoolingPadMode mode) {
  return mode != PoolingPadMode::Ceil &&
         (mode < PoolingPadMode::Explicit || mode > PoolingPadMode::Explicit4);
}

// `padded` tells whether the layer has a pad on any side of any axis.
constexpr int64_t pooling_window_count(PoolingPadMode mode, bool round_up, bool padded, int32_t input,
                                       const WindowAxis& axis) {
  if (mode != PoolingPadMode::Ceil) {
    return round_up && !takes_pad_type(mode) ? covering_window_count(input, axis) : window_count(input, axis);
  }
  const int64_t count = covering_window_count(input, axis);
  const bool last_starts_in_padding = (count - 1) * axis.stride >= int64_t{input} + axis.pads.before;
  return padded && axis.stride != 0 && last_starts_in_padding ? count - 1 : count;
}

// The pad after the input that `windows` windows reach into; negative when they stop short of its end.
constexpr int32_t pad_reached(int32_t input, int32_t windows, const WindowAxis& axis) {
  return saturate_cast<int32_t>(axis.stride * (int64_t{windows} - 1) + axis.span() - input -
                                axis.pads.before);
}

struct PoolingPads {
  Pads border;  // places the windows
  Pads count;   // the part of the padding that an average counts
};

// The stored top and left pads, with the bottom and right ones that the last window needs.
constexpr Pads pads_reached(const TolN_PoolingLayer& layer, const Dims& in, const Dims& out) {
  const Pads& pads = layer.pads;
  return {pads.top, pads.left, pad_reached(in.h, out.h, {layer.kernel.h, layer.stride.h, 1, {pads.top}}),
          pad_reached(in.w, out.w, {layer.kernel.w, layer.stride.w, 1, {pads.left}})};
}

constexpr PoolingPads mf_TolN_Pooling_GetPads(const TolN_PoolingLayer& layer, const Dims& in,
                                              const Dims& out) {
  const bool counts_padding = layer.pad_mode == PoolingPadMode::Ceil ||
                              (layer.pad_mode != PoolingPadMode::ByPadType && layer.exclude_padding == 0);
  return counts_padding ? PoolingPads{pads_reached(layer, in, out), layer.pads} : PoolingPads{layer.pads, {}};
}

}  // namespace sumbra
