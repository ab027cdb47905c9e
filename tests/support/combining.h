// Inner product, pooling and softmax by their definitions, in double.
#pragma once

#include <functional>
#include <vector>

#include "engine/layers/pooling.h"
#include "support/values.h"

namespace sumbra::test::reference {

// `weights` holds a row as long as one image for each output; `bias` may be empty. The result's dims are
// {N, outputs, 1, 1}.
Values inner_product(const Values& input, const std::vector<double>& weights,
                     const std::vector<double>& bias = {});

// Reads the layer's method, kernel, stride, pads, round_up and exclude_padding, as pad mode Explicit does.
// To an average, padding that it counts is `outside`.
Values pool(const TolN_PoolingLayer& layer, const Values& input, double outside = 0);

// Each `weight(maximum - x)` divided by their sum along the axis. The default weight is e^-d.
Values softmax(const Values& input, int axis = kAxisC, const std::function<double(double)>& weight = {});

}  // namespace sumbra::test::reference
