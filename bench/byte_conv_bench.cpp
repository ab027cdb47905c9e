// 8-bit convolutions against the same layers in float. The bar on x86-64 is an x_float of 1.5.
#include <string>

#include "bench/yardsticks.h"
#include "engine/layers/convolution.h"
#include "model/cached_convolution.h"
#include "ops/cpu/conv/cached.h"

namespace sumbra::bench {
namespace {

constexpr int kChannels = 32, kSide = 56;

struct Case {
  const char* name;
  int kernel, groups;
  ClassId env;
  Layout layout = Layout::ConvWeights;
};

// The last row gives no layout, so layer_of hands that cached layer its weights in the plain
// ConvWeights order, while the other cached rows have theirs packed first.
constexpr Case kCases[] = {{"direct/k3", 3, 1, ClassId::Conv},
                           {"direct/k1", 1, 1, ClassId::Conv},
                           {"direct/depthwise", 3, kChannels, ClassId::Conv},
                           {"cached/k3", 3, 1, ClassId::ConvCached, Layout::Cached3x3S1},
                           {"cached/winograd", 3, 1, ClassId::ConvCached, Layout::CachedWinograd},
                           {"cached/k1", 1, 1, ClassId::ConvCached, Layout::Cached1x1},
                           {"cached/depthwise", 3, kChannels, ClassId::ConvCached}};

// The byte net passes one zero point and the float net none. The pack is expanded only in the call
// of pack_cached_weights, so one template serves both forms of that call.
template <class T, class Bias>
model::Model layer_of(const Case& c, auto... zero_point) {
  // Half the kernel, rounded down, keeps the output at 56 by 56: 1 for a kernel of 3, 0 for a
  // kernel of 1.
  const int pad = c.kernel / 2;
  const TolN_ConvolutionLayer layer{.group = c.groups,
                                    .out_channels = kChannels,
                                    .kernel = {c.kernel, c.kernel},
                                    .pads = {pad, pad, pad, pad},
                                    .has_bias = 1,
                                    .multiplier = 1 << 30,
                                    .shift = 38};
  // The second dimension is the inputs that one output channel sees. Depthwise gives 32 / 32 = 1,
  // so 32 * 1 * 3 * 3 = 288 weights against 9216 for direct/k3.
  const Dims dims{kChannels, kChannels / c.groups, c.kernel, c.kernel};
  const std::vector<T> natural(volume(dims), 1);
  const model::Constant weights = c.layout == Layout::ConvWeights
                                      ? model::Constant(natural, dims, c.layout)
                                      : model::pack_cached_weights(natural, dims, c.layout, zero_point...);
  model::Builder builder({.cache_bytes = kPointwiseCacheBytes});
  const model::Tensor input =
      builder.input({.dims = {1, kChannels, kSide, kSide}, .type = model::kDataType<T>});
  builder.output(
      builder.add(layer, {input}, {.constants = {weights, std::vector<Bias>(kChannels, 1)}, .env = c.env}));
  return builder.build();
}

void run_byte_conv(benchmark::State& state, const Case& c) {
  // Both nets come from the same case and differ only in their element and bias types, so the
  // ratio compares nothing else.
  BoundNet bytes(layer_of<uint8_t, int32_t>(c, uint8_t{0})), floats(layer_of<float, float>(c));
  // The float net is timed while the arguments are evaluated, so it has finished before the first
  // byte run starts. A ratio below 1 means that bytes are faster.
  measure(
      state, [&] { bytes.forward_middle(); }, "x_float", best_seconds([&] { floats.forward_middle(); }));
}

// Registration has to happen before main runs the benchmarks, so it hangs on the initializer of a
// constant whose value is not used.
const bool kRegistered = [] {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("conv8/") + c.name).c_str(), run_byte_conv, c)->MinTime(0.1);
  }
  return true;
}();

}  // namespace
}  // namespace sumbra::bench
