// What all 8-bit kernels come down to. Their arithmetic is exact, so the order of the sums is free, and two
// routines serve every shape and every form of weights but Winograd's.
#pragma once

#include "ops/cpu/common/border.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/conv/cached.h"
#include "ops/cpu/conv/geometry.h"

namespace sumbra::conv {

constexpr bool is_convolution_shift(int32_t shift) { return shift >= 1 && is_valid_shift(shift); }

// Weights are formed in 16 bits.
constexpr int16_t centred(uint8_t weight, int32_t zero_point) {
  return static_cast<int16_t>(weight - static_cast<uint16_t>(zero_point));
}

// The numbers of the output channels. The input's zero point is not among them: the bias holds its share.
struct ChannelNumbers {
  const int32_t* biases;  // or null
  const int32_t *multipliers, *shifts, *weight_zero_points;
  bool per_channel;  // else the first multiplier, shift and zero point serve all channels
  uint8_t out_zero_point;

  int index(int channel) const { return per_channel ? channel : 0; }
  int32_t bias(int channel) const { return biases != nullptr ? biases[channel] : 0; }
  int32_t weight_zero_point(int channel) const { return weight_zero_points[index(channel)]; }
  Requantiser requantiser(int channel) const {
    return {multipliers[index(channel)], shifts[index(channel)], out_zero_point};
  }

  ChannelNumbers from(int channel) const {
    const int first = index(channel);
    return {biases != nullptr ? biases + channel : nullptr,
            multipliers + first,
            shifts + first,
            weight_zero_points + first,
            per_channel,
            out_zero_point};
  }
};

// The weights as a model's tools leave them: one output channel after the other.
constexpr WeightPacking natural_packing(int64_t out_channels, int64_t steps) {
  return {.singles = out_channels, .steps = steps};
}

// One image, whose input has its border, or one group of it.
struct ByteJob {
  View<const uint8_t> in;
  View<uint8_t> out;
  ConvWindow window;
  const uint8_t* weights;
  ChannelNumbers numbers;

  // The weights of one output channel of a job that has one group.
  int64_t steps() const { return in.dims.c * window.taps(); }

  // For weights in their natural order.
  ByteJob group(int g, int groups) const {
    const int inputs = in.dims.c / groups, outputs = out.dims.c / groups;
    return {in.channels(g * inputs, inputs), out.channels(g * outputs, outputs), window,
            weights + int64_t{g} * outputs * inputs * window.taps(), numbers.from(g * outputs)};
  }
};

// Every output channel sums over all input channels. Needs a stride of 1 to 4.
void convolve_bytes(const ByteJob& job, const WeightPacking& packing);

// Every output channel sums over its own input channel. Needs a stride of 1 or 2, and at most this many taps.
inline constexpr int kMostDepthwiseTaps = 49;
void convolve_bytes_depthwise(const ByteJob& job);

// The copy of one image with `pads` around it, still without memory: it takes pitch.batch bytes. That is
// kHugeSize, which no allocation grants, when an extent is negative or does not fit its word.
View<uint8_t> bordered_bytes(const Dims& image, const Pads& pads, int32_t row_alignment);

}  // namespace sumbra::conv
