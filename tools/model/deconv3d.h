// The weight packers of the 3-D convolution.
#pragma once

#include "model/builder.h"
#include "ops/cpu/deconv3d/conv3d.h"

namespace sumbra::model {

// `weights` are in the order output channel, input channel of its group, depth, row, column.
Constant pack_conv3d(const TolN_Conv3DLayer& layer, conv3d::WeightLayout layout,
                     const std::vector<float>& weights);

// Winograd weights are stored times kWinograd3DScale, which keeps them whole. The operator does not divide by
// it, so the layer's bias must be that much larger and its multiplier that much smaller.
inline constexpr int kWinograd3DScale = 8;
Constant pack_conv3d(const TolN_Conv3DLayer& layer, conv3d::WeightLayout layout,
                     const std::vector<uint8_t>& weights, uint8_t zero_point);

}  // namespace sumbra::model
