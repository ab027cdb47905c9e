#include "model/cached_convolution.h"

#include <array>
#include <stdexcept>

#include "ops/cpu/conv/cached.h"

namespace sumbra::model {
namespace {

// `weight(channel, step)` is asked for the real ones only; filler is 0.
void append_packed(std::vector<float>& packed, const WeightPacking& packing, int channels, auto weight) {
  for (int64_t group = 0; group < packing.groups; ++group) {
    for (int64_t step = 0; step < packing.group_steps; ++step) {
      for (int64_t channel = group * kChannelGroup; channel < (group + 1) * kChannelGroup; ++channel) {
        packed.push_back(channel < channels && step < packing.steps ? weight(channel, step) : 0.0f);
      }
    }
  }
  for (int64_t channel = channels - packing.singles; channel < channels; ++channel) {
    for (int64_t step = 0; step < packing.steps; ++step) packed.push_back(weight(channel, step));
  }
}

// Element `i` of G times a column of three.
float winograd_weight(int i, float a, float b, float c) {
  return std::array{a, (a + b + c) / 2, (a - b + c) / 2, c}[i];
}

// One position of G g G^T, for the nine taps g.
float winograd_weight(int position, const float* taps) {
  const auto column = [&](int kx) {
    return winograd_weight(position / 4, taps[kx], taps[3 + kx], taps[6 + kx]);
  };
  return winograd_weight(position % 4, column(0), column(1), column(2));
}

}  // namespace

Constant pack_cached_weights(const std::vector<float>& natural, const Dims& dims, Layout layout) {
  const int size = layout == Layout::Cached1x1 ? 1 : 3;
  if (dims.h != size || dims.w != size || std::ssize(natural) != volume(dims)) {
    throw std::invalid_argument("the weights do not have the layout's shape");
  }
  const auto as_stored = [&](int64_t channel, int64_t step) {
    return natural[channel * dims.c * size * size + step];
  };
  std::vector<float> packed;
  switch (layout) {
    case Layout::Cached1x1:
      append_packed(packed, pointwise_packing(dims.c, dims.n), dims.n, as_stored);
      break;
    case Layout::Cached3x3S1:
    case Layout::Cached3x3S2: append_packed(packed, direct_packing(dims.c, dims.n), dims.n, as_stored); break;
    case Layout::CachedWinograd:
      for (int position = 0; position < kWinogradPositions; ++position) {
        append_packed(packed, winograd_packing(dims.c, dims.n), dims.n, [&](int64_t channel, int64_t input) {
          return winograd_weight(position, &natural[(channel * dims.c + input) * 9]);
        });
      }
      break;
    default: throw std::invalid_argument("not a layout of the cached convolution");
  }
  return {packed, dims, layout};
}

void plan_cached_convolution(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_ConvolutionLayer, ConvCachedEnv>();
  if (op.input_count() == 0) return;
  if (const int64_t bytes = cached_border_bytes(op); bytes > 0)
    op.env().workspace = request.take(bytes + kScratchSlack);
}

}  // namespace sumbra::model
