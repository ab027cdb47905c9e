// One deconvolution and one 3-D convolution. The bar for floats is a quarter of the peak multiply-add rate.
#include "bench/yardsticks.h"
#include "model/deconv3d.h"

namespace sumbra::bench {
namespace {

constexpr int kChannels = 32;

// Builds the net once and times the same work twice: first for x_floor, then with best_seconds for
// the absolute rate. The two ratios run in opposite directions: a faster layer lowers x_floor and
// raises the share of the peak, which is to be read against the 0.25 in its name.
void report(benchmark::State& state, model::Builder& builder, double multiply_adds) {
  BoundNet net(builder.build());
  const auto work = [&net] { net.forward_middle(); };
  measure_against_floor(state, work, multiply_adds);
  const double rate = multiply_adds / best_seconds(work);
  state.counters["multiply_adds_per_s"] = rate;
  state.counters["of_peak_bar_0.25"] = rate / peak_fma_rate();
}

void deconv_k4s2(benchmark::State& state) {
  const TolN_DeConvolutionLayer layer{
      .out_channels = kChannels, .kernel = {4, 4}, .stride = {2, 2}, .pads = {1, 1, 1, 1}};
  const std::vector<float> weights(size_t{kChannels} * kChannels * 4 * 4, 0.01f);
  model::Builder builder;
  builder.output(
      builder.add(layer, {builder.input({.dims = {1, kChannels, 32, 32}})}, {.constants = {weights}}));
  // A deconvolution spreads each input value over the kernel, so the weights are counted once for
  // each of the 32 * 32 input places and not for the larger output: 1024 * 16384 = 16777216.
  report(state, builder, 32.0 * 32 * static_cast<double>(weights.size()));
}
BENCHMARK(deconv_k4s2)->MinTime(0.05);

void conv3d_k3s1(benchmark::State& state, conv3d::WeightLayout layout) {
  const TolN_Conv3DLayer layer{.out_channels = kChannels,
                               .kernel = {3, 3, 3},
                               .stride = {1, 1, 1},
                               .dilation = {1, 1, 1},
                               .pads = {1, 1, 1, 1, 1, 1}};
  // 27 is the 3 * 3 * 3 places of the kernel.
  const std::vector<float> weights(size_t{kChannels} * kChannels * 27, 0.01f);
  model::Builder builder;
  const model::Tensor in = builder.input({.dims = {1, kChannels, 16, 32, 4}, .layout = Layout::NCDHW});
  builder.output(builder.add(layer, {in}, {.constants = {model::pack_conv3d(layer, layout, weights)}}));
  // Padding of 1 at stride 1 keeps the volume, so there are 16 * 32 * 4 = 2048 output places for
  // 27648 weights each.
  report(state, builder, 16.0 * 32 * 4 * static_cast<double>(weights.size()));
}
BENCHMARK_CAPTURE(conv3d_k3s1, blocked, conv3d::WeightLayout::Blocked)->MinTime(0.05);
// The count stays that of the direct method, so the rate reported here is an equivalent one and
// not the multiplications that Winograd really does.
BENCHMARK_CAPTURE(conv3d_k3s1, winograd, conv3d::WeightLayout::Winograd)->MinTime(0.05);

}  // namespace
}  // namespace sumbra::bench
