// The layers that the built-in models give to the Conv operator, each with its border fill and activation.
#include <string>

#include "bench/yardsticks.h"
#include "engine/layers/convolution.h"
#include "model/builder.h"

namespace sumbra::bench {
namespace {

// The side is the height and width of the input. The first attribute row takes 16 channels of 28
// by 28 to 28 channels of (28 + 4 - 5) / 2 + 1 = 14, which is the input of the row after it.
struct Case {
  int kernel, stride, inputs, outputs, side;
  Activation activation;
};

constexpr Activation kNone = Activation::None, kReLU = Activation::ReLU, kPReLU = Activation::PReLU;

constexpr Case kAttribute[] = {{5, 2, 16, 28, 28, kReLU},
                               {5, 2, 28, 32, 14, kReLU},
                               {1, 2, 16, 28, 28, kReLU},
                               {1, 2, 28, 32, 14, kReLU},
                               {1, 2, 32, 30, 7, kReLU}};
constexpr Case kInitial[] = {{3, 2, 1, 8, 64, kReLU},   {3, 2, 8, 8, 32, kReLU},  {3, 1, 8, 8, 16, kNone},
                             {3, 2, 16, 16, 16, kReLU}, {3, 1, 16, 16, 8, kNone}, {3, 2, 16, 16, 8, kReLU},
                             {3, 1, 16, 16, 4, kNone},  {3, 2, 32, 32, 4, kReLU}, {3, 1, 32, 32, 2, kNone}};
constexpr Case kRefinement[] = {
    {3, 2, 1, 3, 128, kPReLU},  {3, 2, 3, 3, 64, kPReLU},   {3, 1, 3, 3, 32, kNone},
    {1, 1, 6, 6, 32, kPReLU},   {3, 2, 6, 6, 32, kPReLU},   {3, 1, 6, 6, 16, kNone},
    {1, 1, 12, 12, 16, kPReLU}, {3, 2, 12, 12, 16, kPReLU}, {3, 1, 12, 12, 8, kNone},
    {1, 1, 24, 24, 8, kPReLU},  {3, 2, 24, 24, 8, kPReLU},  {3, 1, 24, 24, 4, kNone},
    {1, 1, 48, 48, 4, kPReLU},  {3, 2, 48, 48, 4, kPReLU},  {3, 1, 48, 48, 2, kNone},
    {1, 1, 96, 96, 2, kPReLU}};

void run_conv(benchmark::State& state, const Case& c) {
  // With stride 1 this keeps the side as it is, and with stride 2 it halves an even side.
  const int pad = c.kernel / 2;
  const TolN_ConvolutionLayer layer{.out_channels = c.outputs,
                                    .kernel = {c.kernel, c.kernel},
                                    .stride = {c.stride, c.stride},
                                    .pads = {pad, pad, pad, pad},
                                    .has_bias = 1,
                                    .activation = c.activation};
  const Dims kernel{c.outputs, c.inputs, c.kernel, c.kernel};
  // The leading size_t makes the whole product run in that type. The weights are all alike because
  // only the time matters, and their count also serves for the arithmetic floor below.
  const std::vector<float> weights(size_t{1} * kernel.n * kernel.c * kernel.h * kernel.w, 0.01f);
  // One value for each output channel. The row is passed twice, as the second and third constants,
  // whatever the activation of the case.
  const std::vector<float> per_channel(c.outputs, -0.25f);

  model::Builder builder;
  const model::Tensor out =
      builder.add(layer, {builder.input({.dims = {1, c.inputs, c.side, c.side}})},
                  {.constants = {{weights, kernel, Layout::ConvWeights}, per_channel, per_channel},
                   .env = ClassId::Conv});
  builder.output(out);
  // Each weight is used once at each place of the output plane, so the output size counts and not
  // the input's. For the first attribute case that is 28 * 16 * 5 * 5 = 11200 weights times 14 *
  // 14 places, or 2195200. The leading 1.0 makes it a product of doubles.
  const double multiply_adds = 1.0 * weights.size() * builder.dims(out).h * builder.dims(out).w;
  BoundNet net(builder.build());
  measure_against_floor(
      state, [&] { net.forward_middle(); }, multiply_adds);
}

// The result is always true, which lets the calls be chained with && in one initializer. A false
// would stop the later groups from being registered.
bool add_cases(const std::string& model, std::span<const Case> cases) {
  using std::to_string;
  for (const Case& c : cases) {
    // The first attribute case becomes conv/attribute/k5s2/16to28/side28. A filter on the command
    // line can therefore pick a model, a kernel or a single layer.
    const std::string name = "conv/" + model + "/k" + to_string(c.kernel) + "s" + to_string(c.stride) + "/" +
                             to_string(c.inputs) + "to" + to_string(c.outputs) + "/side" + to_string(c.side);
    benchmark::RegisterBenchmark(name.c_str(), run_conv, c)->MinTime(0.05);
  }
  return true;
}

const bool kRegistered = add_cases("attribute", kAttribute) && add_cases("initial", kInitial) &&
                         add_cases("refinement", kRefinement);

}  // namespace
}  // namespace sumbra::bench
