/*
 * Packs the weights of a 3-D convolution into the order of one of its weight layouts. For
 * Winograd, each kernel is first expanded from 27 taps to 64 points; the result is then scattered
 * to the offsets that WeightOrder answers. Zero points are subtracted during the expansion, and
 * otherwise stay in the bytes and are recorded with the constant.
 */
#include "model/deconv3d.h"

#include <stdexcept>

#include "engine/layers/shape.h"

namespace sumbra::model {
namespace {

using conv3d::WeightLayout;

// Each 3 x 3 x 3 kernel, less `zero`, becomes 64 points, times `scale`.
template <class To, class From>
std::vector<To> to_winograd(const std::vector<From>& weights, double zero, double scale) {
  constexpr double kMatrix[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
  constexpr size_t kTaps = 27;
  std::vector<To> points;
  for (size_t start = 0; start + kTaps <= weights.size(); start += kTaps) {
    for (int p = 0; p < conv3d::kPoints; ++p) {
      double sum = 0;
      for (size_t t = 0; t < kTaps; ++t) {
        // The base-4 digits of p and the base-3 digits of t are depth, row and column. Point 27
        // uses matrix rows 1, 2, 3, and tap 14 uses columns 1, 1, 2.
        sum += kMatrix[p / 16][t / 9] * kMatrix[p / 4 % 4][t / 3 % 3] * kMatrix[p % 4][t % 3] *
               (weights[start + t] - zero);
      }
      // The cast drops fractions. Three halvings leave eighths at most, so a scale of 8 makes
      // 8-bit weights whole, and they stay within 255 * 27 = 6885.
      points.push_back(static_cast<To>(sum * scale));
    }
  }
  return points;
}

template <class T>
Constant arrange(const TolN_Conv3DLayer& layer, WeightLayout layout, const std::vector<T>& weights) {
  const int taps =
      layout == WeightLayout::Winograd ? conv3d::kPoints : layer.kernel.d * layer.kernel.h * layer.kernel.w;
  if (layer.group != 1 && layout != WeightLayout::Blocked)
    throw std::invalid_argument("this layout has one group");
  const int outputs = layer.out_channels / layer.group;
  // Inputs of one group: 864 weights for 8 output channels of 27 taps give 864 / 216 = 4.
  const int inputs = static_cast<int>(weights.size()) / (layer.out_channels * taps);
  const conv3d::WeightOrder order(layout, kDataType<T>, layer.group, outputs, inputs, taps);
  // Places that the order leaves without a weight stay 0.
  std::vector<T> packed(order.size);
  auto next = weights.begin();
  for (int output = 0; output < layer.out_channels; ++output) {
    for (int input = 0; input < inputs; ++input) {
      const int64_t start = order.output(output / outputs, output % outputs) + order.input(input);
      for (int tap = 0; tap < taps; ++tap) packed.at(start + tap * order.tap_pitch) = *next++;
    }
  }
  // The dims hold just the packed length, not the kernel's shape.
  return {packed, {static_cast<int32_t>(packed.size())}, static_cast<Layout>(layout)};
}

}  // namespace

Constant pack_conv3d(const TolN_Conv3DLayer& layer, WeightLayout layout, const std::vector<float>& weights) {
  return arrange(layer, layout,
                 layout == WeightLayout::Winograd ? to_winograd<float>(weights, 0, 1) : weights);
}

Constant pack_conv3d(const TolN_Conv3DLayer& layer, WeightLayout layout, const std::vector<uint8_t>& weights,
                     uint8_t zero_point) {
  if (layout != WeightLayout::Winograd) return arrange(layer, layout, weights).quantised(1, zero_point);
  return arrange(layer, layout, to_winograd<int16_t>(weights, zero_point, kWinograd3DScale));
}

}  // namespace sumbra::model
