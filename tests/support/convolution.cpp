#include "support/convolution.h"

#include <algorithm>

namespace sumbra::test::reference {

Values convolve(const TolN_ConvolutionLayer& layer, const Values& input, const Values& weights,
                const std::vector<double>& bias, double outside) {
  const Dims &in = input.dims, &kernel = weights.dims;
  const Pads& pads = layer.pads;
  const Size2 stride = layer.stride, dilation = layer.dilation;
  const int height = (in.h + pads.top + pads.bottom - dilation.h * (kernel.h - 1) - 1) / stride.h + 1;
  const int width = (in.w + pads.left + pads.right - dilation.w * (kernel.w - 1) - 1) / stride.w + 1;
  return generate({in.n, kernel.n, height, width}, [&](int n, int o, int y, int x) {
    const int first_channel = o / (kernel.n / layer.group) * kernel.c;
    double sum = bias.empty() ? 0 : bias.at(o);
    for (int c = 0; c < kernel.c; ++c)
      for (int ky = 0; ky < kernel.h; ++ky)
        for (int kx = 0; kx < kernel.w; ++kx) {
          const int row = y * stride.h + ky * dilation.h - pads.top;
          const int column = x * stride.w + kx * dilation.w - pads.left;
          const bool inside = row >= 0 && row < in.h && column >= 0 && column < in.w;
          sum += weights.at(o, c, ky, kx) * (inside ? input.at(n, first_channel + c, row, column) : outside);
        }
    return sum;
  });
}

Values activate(const Values& values, Activation kind, const std::vector<double>& slopes) {
  return generate(values.dims, [&](int n, int c, int z, int y, int x) {
    const double value = values.at(n, c, z, y, x);
    switch (kind) {
      case Activation::ReLU: return std::max(value, 0.0);
      case Activation::ReLU6: return std::clamp(value, 0.0, 6.0);
      case Activation::PReLU: return value > 0 ? value : value * slopes.at(slopes.size() == 1 ? 0 : c);
      default: return value;
    }
  });
}

}  // namespace sumbra::test::reference
