// Convolution by its definition, in double, which is also exact for the 8-bit operators' integers.
#pragma once

#include <vector>

#include "engine/layers/convolution.h"
#include "support/values.h"

namespace sumbra::test::reference {

// Reads the layer's group, stride, dilation and pads. `weights` has the dims {output channels, input
// channels of a group, kernel height, kernel width}; `bias` may be empty. What lies outside the input
// counts as `outside`.
Values convolve(const TolN_ConvolutionLayer& layer, const Values& input, const Values& weights,
                const std::vector<double>& bias = {}, double outside = 0);

// PReLU takes a slope for each channel, or one for all.
Values activate(const Values& values, Activation kind, const std::vector<double>& slopes = {});

}  // namespace sumbra::test::reference
