#include "model/deconv3d.h"

#include <stdexcept>

#include "engine/layers/shape.h"
#include "ops/cpu/deconv3d/deconv.h"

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
        sum += kMatrix[p / 16][t / 9] * kMatrix[p / 4 % 4][t / 3 % 3] * kMatrix[p % 4][t % 3] *
               (weights[start + t] - zero);
      }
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
  const int inputs = static_cast<int>(weights.size()) / (layer.out_channels * taps);
  const conv3d::WeightOrder order(layout, kDataType<T>, layer.group, outputs, inputs, taps);
  std::vector<T> packed(order.size);
  auto next = weights.begin();
  for (int output = 0; output < layer.out_channels; ++output) {
    for (int input = 0; input < inputs; ++input) {
      const int64_t start = order.output(output / outputs, output % outputs) + order.input(input);
      for (int tap = 0; tap < taps; ++tap) packed.at(start + tap * order.tap_pitch) = *next++;
    }
  }
  return {packed, {static_cast<int32_t>(packed.size())}, static_cast<Layout>(layout)};
}

bool has_shapes(const Operands& op) {
  return op.input_count() > 0 && op.output_count() > 0 && is_well_formed(op.input()) &&
         is_well_formed(op.output());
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

// Only the 8-bit reference path asks for anything.
void plan_deconv(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_DeConvolutionLayer, DeConvEnv>();
  if (!has_shapes(op) || op.input().type != DataType::U8 ||
      deconv::fixed_kernel<uint8_t>(op.layer()) != nullptr ||
      !has_planned_workspace(op.net(), deconv::ReferenceSlices::kGate)) {
    return;
  }
  const auto reserve = [&request](int64_t bytes, uint32_t& offset, uint32_t& size) {
    if (bytes == kHugeSize) return;
    offset = request.take(bytes + kScratchSlack);
    size = saturate_cast<uint32_t>(bytes + kScratchSlack);
  };
  const deconv::ReferenceSlices slices = deconv::reference_slices(op);
  reserve(slices.tap_table_bytes, op.env().tap_table, op.env().tap_table_bytes);
  reserve(slices.accumulator_bytes, op.env().accumulators, op.env().accumulator_bytes);
}

void plan_conv3d(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_Conv3DLayer, Conv3DEnv>();
  if (!has_shapes(op) || op.constant_count() == 0) return;
  const int64_t need = conv3d::workspace_need(op, static_cast<WeightLayout>(op.constant_tensor(0)->layout));
  if (need < kHugeSize) request.reserve(op.env(), Gate::Always, need);
}

void plan_reshape3d(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_ReshapeLayer, Reshape3DEnv>();
  if (!has_shapes(op)) return;
  const int64_t bytes = size_product(volume(op.input().dims), element_bytes(op.input().type));
  if (bytes > 0) op.env().workspace = request.take(bytes);
}

}  // namespace sumbra::model
