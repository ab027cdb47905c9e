// One image's float convolution as the routines that compute it see it.
#pragma once

#include <algorithm>
#include <span>

#include "ops/cpu/common/activation.h"
#include "ops/cpu/conv/geometry.h"

namespace sumbra {

struct FloatConvJob {
  View<const float> in;
  View<float> out;
  ConvWindow window;
  const float* weights = nullptr;  // [output channel][input channel][kernel row][kernel column]
  const float* bias = nullptr;     // may be null
  Activation activation = Activation::None;
  std::span<const float> slopes = {};

  ptrdiff_t weights_per_output() const { return in.dims.c * window.taps(); }
  float bias_of(int channel) const { return bias != nullptr ? bias[channel] : 0.0f; }
  float slope(int channel) const {
    return activation == Activation::PReLU ? slope_of(slopes, channel) : 0.0f;
  }

  // Sets the padding of each output plane to its bias, activated like the plane's outputs.
  void fill_padding() const {
    if (out.area() == out.pitch.plane) return;
    for (int c = 0; c < out.dims.c; ++c) {
      std::fill(out.plane(0, c) + out.area(), out.plane(0, c + 1),
                activate(activation, bias_of(c), slope(c)));
    }
  }

  // One of `groups` equal parts of the channels, which is a convolution of its own.
  FloatConvJob group(int index, int groups) const {
    const int inputs = in.dims.c / groups, outputs = out.dims.c / groups, first = index * outputs;
    return {in.channels(index * inputs, inputs),
            out.channels(first, outputs),
            window,
            weights + ptrdiff_t{first} * inputs * window.taps(),
            bias != nullptr ? bias + first : nullptr,
            activation,
            slopes.size() > 1 ? slopes.subspan(first) : slopes};
  }

  // For the first `channels` input channels, in the order of the weights: where each tap lies, from the
  // window's first.
  template <class Offset>
  void list_taps(int channels, Offset* offsets) const {
    const ptrdiff_t plane = in.pitch.plane, row = window.dilation.h * in.pitch.row,
                    column = window.dilation.w;
    const Size2 kernel = window.kernel;
    for (int c = 0; c < channels; ++c) {
      for (int y = 0; y < kernel.h; ++y) {
        for (int x = 0; x < kernel.w; ++x) *offsets++ = static_cast<Offset>(c * plane + y * row + x * column);
      }
    }
  }
};

}  // namespace sumbra
