// The shape of a convolution, whatever its data type: its window, its groups, and whether they suit the
// tensors that it is given.
#pragma once

#include "base/status.h"
#include "engine/layers/convolution.h"
#include "engine/layers/window.h"

namespace sumbra {

struct ConvWindow {
  Size2 kernel = {1, 1}, stride = {1, 1}, dilation = {1, 1};
  friend constexpr bool operator==(const ConvWindow&, const ConvWindow&) = default;

  constexpr int64_t taps() const { return size_product(kernel.h, kernel.w); }

  constexpr WindowAxis vertical(const Pads& pads = {}) const {
    return {kernel.h, stride.h, dilation.h, {pads.top, pads.bottom}};
  }
  constexpr WindowAxis horizontal(const Pads& pads = {}) const {
    return {kernel.w, stride.w, dilation.w, {pads.left, pads.right}};
  }

  // Whether its places in the padded `input` are exactly the elements of a plane of `output`.
  bool yields(const Dims& input, const Pads& pads, const Dims& output) const;
};

// The windows of the fixed-shape kernels step alike in both directions.
constexpr ConvWindow fixed_window(int height, int width, int stride, int dilation) {
  return {{height, width}, {stride, stride}, {dilation, dilation}};
}

struct ConvGeometry {
  ConvGeometry(const TolN_ConvolutionLayer& layer, const Dims& input, const Dims& output)
      : window{layer.kernel, layer.stride, layer.dilation},
        pads(layer.pads),
        groups(layer.group),
        in(input),
        out(output) {}

  bool is_depthwise() const { return groups == in.c && groups == out.c; }

  // A large kernel that covers the whole input, so that each output plane is one dot product.
  bool is_full_size() const;

  // Refuses, under the name `who`, groups that do not divide the channels and a window that does not give
  // the output's size. What passes reads nothing outside the padded input.
  TolN_Status check(const char* who) const;

  // These need groups that passed the check.
  int group_inputs() const { return in.c / groups; }
  int group_outputs() const { return out.c / groups; }
  int64_t weights_per_output() const { return size_product(group_inputs(), window.taps()); }
  int64_t weight_count() const { return size_product(out.c, weights_per_output()); }

  ConvWindow window;
  Pads pads;
  int32_t groups;
  Dims in, out;
};

}  // namespace sumbra
