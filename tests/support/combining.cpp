#include "support/combining.h"

#include <algorithm>
#include <cmath>

namespace sumbra::test::reference {

Values inner_product(const Values& input, const std::vector<double>& weights,
                     const std::vector<double>& bias) {
  const size_t length = input.data.size() / input.dims.n;
  return generate({input.dims.n, static_cast<int>(weights.size() / length)}, [&](int n, int o, int, int) {
    double sum = bias.empty() ? 0 : bias[o];
    for (size_t k = 0; k < length; ++k) sum += input.data[n * length + k] * weights[o * length + k];
    return sum;
  });
}

Values pool(const TolN_PoolingLayer& layer, const Values& input, double outside) {
  const Dims& in = input.dims;
  const Pads& pads = layer.pads;
  const auto windows = [&](int padded, int kernel, int stride) {
    return (padded - kernel + (layer.round_up != 0 ? stride - 1 : 0)) / stride + 1;
  };
  const Dims out = {in.n, in.c, windows(pads.top + in.h + pads.bottom, layer.kernel.h, layer.stride.h),
                    windows(pads.left + in.w + pads.right, layer.kernel.w, layer.stride.w)};
  return generate(out, [&](int n, int c, int oy, int ox) {
    double largest = -HUGE_VAL, sum = 0, count = 0;
    for (int ky = 0; ky < layer.kernel.h; ++ky) {
      for (int kx = 0; kx < layer.kernel.w; ++kx) {
        const int y = oy * layer.stride.h - pads.top + ky, x = ox * layer.stride.w - pads.left + kx;
        const bool inside = y >= 0 && y < in.h && x >= 0 && x < in.w;
        if (inside) largest = std::max(largest, input.at(n, c, y, x));
        if (inside || (layer.exclude_padding == 0 && y < in.h + pads.bottom && x < in.w + pads.right)) {
          sum += inside ? input.at(n, c, y, x) : outside;
          ++count;
        }
      }
    }
    return layer.method == PoolingMethod::Max ? largest : sum / std::max(count, 1.0);
  });
}

Values softmax(const Values& input, int axis, const std::function<double(double)>& weight) {
  const auto weigh = [&](double distance) { return weight ? weight(distance) : std::exp(-distance); };
  return generate(input.dims, [&](int n, int c, int y, int x) {
    std::vector<double> line;
    for (Dims at = {n, c, y, x}; std::ssize(line) < input.dims[axis];) {
      at[axis] = static_cast<int>(line.size());
      line.push_back(input.at(at.n, at.c, at.h, at.w));
    }
    const double largest = *std::max_element(line.begin(), line.end());
    double sum = 0;
    for (const double value : line) sum += weigh(largest - value);
    return weigh(largest - input.at(n, c, y, x)) / sum;
  });
}

}  // namespace sumbra::test::reference
