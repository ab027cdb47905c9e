// InnerProduct, Softmax, Eltwise, Pooling and Concat.
#include "support/combining.h"

#include <algorithm>
#include <cmath>

#include "ops/cpu/general/combining.h"
#include "support/convolution.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using testing::Each;
using testing::ElementsAre;

// The float tests of InnerProduct, Eltwise and Concat loop over these kinds. PReLU alone reads
// slopes, one for each output channel, yet the tests hand slopes over for the other kinds too, so
// a surplus constant must do no harm.
constexpr Activation kActivations[] = {Activation::None, Activation::ReLU, Activation::ReLU6,
                                       Activation::PReLU};
// Planes aligned to 16 can lie further apart in the output than in the input, so a kernel that
// took the input's pitch for its output would put values in the wrong place.
const Format kWidePlanes = {.align = Dims{.c = 16}};

// Rows padded to 32 play the same part for byte tensors, here between one row and the next.
Format wide_bytes(float scale, int32_t zero_point) {
  return {.type = DataType::U8, .align = Dims{.w = 32}, .scale = scale, .zero_point = zero_point};
}

// Works on its own copy, so the caller's tensor stays as it was and can still be fed to the layer.
// The function sees the value alone, without its position.
Values transformed(Values values, const std::function<double(double)>& f) {
  for (double& value : values.data) value = f(value);
  return values;
}

// ---- InnerProduct ----

TolN_InnerProductLayer inner_product_to(const Dims& out, Activation kind = Activation::None) {
  // The first extent is 1 whatever `out.n` says, because the batch is taken from the input: the
  // case with seven vectors is built from the same layer as one with a single vector would be.
  return {.has_bias = 1, .out_size = {1, out.c, out.h, out.w}, .activation = kind};
}

// T is the type in which the weights are stored and must be named by the caller, float or uint8_t
// here. `weights.dims` has one row (n) for each output element and one column (c) for each input
// element.
template <class T>
Constant matrix(const Values& weights) {
  return {weights.as<T>(), weights.dims, Layout::InnerProductWeights};
}

TEST(InnerProduct, FloatsOfEveryPaddingAndActivation) {
  // Input and output shapes, both with the batch first. The extents after it are flattened, so {2,
  // 3, 3, 3} to {2, 3, 2, 3} is a matrix of 18 rows by 27 columns.
  const struct {
    Dims in, out;
  } cases[] = {
      {{1, 30, 4, 4}, {1, 50}},     {{1, 50}, {1, 7}},        {{1, 3}, {1, 1}},
      {{2, 3, 3, 3}, {2, 3, 2, 3}}, {{7, 3, 1, 3}, {7, 6}},   {{3, 2, 2, 2}, {3, 2, 2, 2}},
      {{2, 1100}, {2, 2, 1, 1}},    {{2, 5}, {2, 350, 1, 3}},  // too long for the stack
  };
  for (const auto& [in, out] : cases) {
    for (const Activation kind : kActivations) {
      SCOPED_TRACE(in);
      const Values x = random_values(in),
                   weights = random_values({out.c * out.h * out.w, in.c * in.h * in.w});
      // There is a bias for each output element but a slope only for each output channel: an
      // output of {2, 3, 2, 3} takes 18 biases and 3 slopes.
      const Values bias = random_values({weights.dims.n}), slopes = random_values({out.c});
      // The reference's flat result is given the output's shape again, because the activation has
      // to know which channel a value belongs to in order to pick its slope.
      const Values sums(out, reference::inner_product(x, weights.data, bias.data).data);
      const LayerOptions options = {
          .constants = {matrix<float>(weights), bias.as<float>(), slopes.as<float>()}};
      // ReLU runs under revision 119 and the other kinds under 300, so each pair of shapes is
      // computed under both revisions.
      const ModelOptions whole = {.revision = kind == Activation::ReLU ? 119u : 300u};
      EXPECT_THAT(run_layer({inner_product_to(out, kind), {x}, options, whole}),
                  Near(reference::activate(sums, kind, slopes.data), 2e-5));
    }
  }
}

// One output, in the order of operations that stored models were made with.
enum class Order { Fused, Unfused, Batched, BatchedCorner };

float ordered_sum(Order order, const double* x, const double* w, int length, float bias) {
  // The comparison relies on the order of the enumerators: Batched and BatchedCorner work in steps
  // of 4, the first two in steps of 8. For 45 inputs the body is 44 with a tail of 1, or 40 with a
  // tail of 5.
  const int body = length - length % (order >= Order::Batched ? 4 : 8);
  float lane[4] = {};
  for (int k = 0; k < body; ++k) {
    // Values are held as doubles, so they are narrowed before any arithmetic; otherwise the sum
    // would not round as a float kernel does. Fused rounds once for each step, the other orders
    // round the product and then the sum.
    const float a = x[k], b = w[k];
    lane[k % 4] = order == Order::Fused ? std::fma(a, b, lane[k % 4]) : lane[k % 4] + a * b;
  }
  // The order of the next statements is the thing under test. The batched orders add the lanes to
  // the bias first and the tail afterwards; Fused and Unfused add the tail first and the lanes
  // last. Regrouping any of them changes the last bits, and the callers compare exactly.
  float sum = bias;
  if (order == Order::Batched) sum += (lane[0] + lane[2]) + (lane[1] + lane[3]);
  if (order == Order::BatchedCorner) sum = sum + lane[0] + lane[1] + lane[2] + lane[3];
  // The tail is added one product at a time, without fma, even for Fused.
  for (int k = body; k < length; ++k) sum += static_cast<float>(x[k]) * static_cast<float>(w[k]);
  if (order == Order::Fused) sum += (lane[0] + lane[1]) + (lane[2] + lane[3]);
  if (order == Order::Unfused) sum += lane[3] + (lane[2] + (lane[0] + lane[1]));
  return sum;
}

TEST(InnerProduct, EachPathKeepsItsOrderOfAccumulation) {
  // 45 leaves a tail after steps of 4 as well as of 8, and 31 outputs leave three over after 28,
  // so the leftover paths in both directions are run.
  constexpr int kInputs = 45, kOutputs = 31;
  const Values weights = random_values({kOutputs, kInputs}), bias = random_values({kOutputs});
  // `vector` counts runs of 45 values in the flat input, whatever its shape: one image of {6, 5,
  // 3, 3} is such a run, and so is one row of {13, 1, 3, 45}. Unbiased sums start from 0.
  const auto sum = [&](Order order, const Values& x, int vector, int o, bool biased = true) {
    return ordered_sum(order, &x.data[vector * kInputs], &weights.data[o * kInputs], kInputs,
                       biased ? bias.data[o] : 0);
  };
  const LayerOptions options = {.constants = {matrix<float>(weights), bias.as<float>()}};

  const Values one = random_values({1, kInputs});
  // The options hold the bias constant in both rounds, so with `has_bias` at 0 the layer must
  // ignore a bias that is there.
  for (const int biased : {0, 1}) {
    EXPECT_THAT(
        run_layer(
            {TolN_InnerProductLayer{.has_bias = biased, .out_size = {1, kOutputs, 1, 1}}, {one}, options}),
        Exactly(generate({1, kOutputs}, [&](int, int o, int, int) {
          // For a single vector, outputs 0 to 27 use fused steps and the last three, 28 to 30, do
          // not.
          return sum(o < 28 ? Order::Fused : Order::Unfused, one, 0, o, biased);
        })));
  }
  const Values batch = random_values({6, 5, 3, 3});
  EXPECT_THAT(run_layer({inner_product_to({1, kOutputs}), {batch}, options}),
              Exactly(generate({6, kOutputs}, [&](int n, int o, int, int) {
                // Only where the last two vectors meet the last three outputs, 6 of the 186
                // results, are the lanes added one after another. The rest of the batch adds them
                // in pairs.
                return sum(n >= 4 && o >= 28 ? Order::BatchedCorner : Order::Batched, batch, n, o);
              })));
  const Values rows = random_values({13, 1, 3, kInputs});
  // With `row_length` set, each row of the input is a vector of its own: 13 images of 3 rows give
  // 39 products, and the output keeps the height of 3. Row y of image n is vector 3n + y.
  EXPECT_THAT(run_layer({TolN_InnerProductLayer{.out_count = kOutputs, .has_bias = 1, .row_length = kInputs},
                         {rows},
                         options}),
              Exactly(generate({13, 1, 3, kOutputs}, [&](int n, int, int y, int o) {
                return sum(Order::Unfused, rows, 3 * n + y, o);
              })));
}

TEST(InnerProduct, Bytes) {
  const std::pair<Dims, Dims> cases[] = {
      {{2, 3, 2, 7}, {2, 7}}, {{2, 1, 1, 37}, {2, 2, 1, 8}}, {{2, 9}, {2, 1500, 1, 3}}};
  for (const auto& [in, out] : cases) {
    const Values x = random_bytes(in), weights = random_bytes({out.c * out.h * out.w, in.c * in.h * in.w});
    // The biases are whole numbers added to the sum of products before it is scaled down, so they
    // are in the units of that sum and not of the output.
    const Values bias = random_integers({weights.dims.n}, -9000, 9000);
    // The zero points, 120 for the input and 131 for the weights, are taken off first, so the
    // reference adds whole numbers in doubles and has no rounding of its own.
    const Values sums =
        reference::inner_product(transformed(x, [](double q) { return q - 120; }),
                                 transformed(weights, [](double q) { return q - 131; }).data, bias.data);
    TolN_InnerProductLayer layer = inner_product_to(out);
    // 1500000000 / 2^39 is about 0.0027: a sum of 10000 moves the output some 27 steps away from
    // its zero point of 99.
    layer.multiplier = 1500000000;
    layer.shift = 39;
    const LayerOptions options = {
        .constants = {matrix<uint8_t>(weights).quantised(1, 131), bias.as<int32_t>()},
        .outputs = {bytes(1, 99)}};
    EXPECT_THAT(run_layer({layer, {{x, bytes(1, 120)}}, options}),
                Exactly(transformed({out, sums.data},
                                    [&](double sum) { return requantised(sum, layer.multiplier, 39, 99); })));
  }
}

TEST(InnerProduct, WorkspaceHasTheStoredSizeAndIsChecked) {
  // Builds a model with zero weights and biases; only its sizes matter here, since the values are
  // never compared.
  const auto model_of = [](const Dims& in, int outputs) {
    const Values weights({outputs, in.c * in.h * in.w}), bias({outputs});
    return LayerCase(inner_product_to({1, outputs}), {Values(in)},
                     {.constants = {matrix<float>(weights), bias.as<float>()}})
        .build();
  };
  // The case has 480 inputs and 50 outputs. As floats they take 1920 + 200 bytes, and the stored
  // size is 32 more than that.
  EXPECT_EQ(model_of({1, 30, 4, 4}, 50).env<InnerProductEnv>().workspace_bytes, 2152u);
  // One model is long in its inputs and the other in its outputs, because the two needs are
  // checked apart and fail with different statuses. 2000 floats take 8000 bytes, yet 8015 are
  // refused: the data alone is not all that has to fit.
  Model long_input = model_of({1, 2000}, 1), long_output = model_of({1, 1}, 2000);
  long_input.env<InnerProductEnv>().workspace_bytes = long_output.env<InnerProductEnv>().workspace_bytes =
      8015;
  EXPECT_THAT(refusal_of(long_input), Is(kFailure, "Failed to malloc in FC."));
  EXPECT_THAT(refusal_of(long_output), Is(kInvalidArgument, "malloc fail in FC: 8000 ."));
}

// ---- Softmax ----

TEST(Softmax, FloatsAndBytesAlongEveryAxis) {
  TolN_SoftmaxLayer layer;
  // Stands in for the exponential in the byte kernel. It falls from 4095 at 0 to 1506 at 30 and 1
  // at 255, so no entry rounds to zero.
  for (int d = 0; d < 256; ++d) layer.table[d] = std::lround(4095 * std::exp(-d / 30.0));
  for (const Dims& dims : {Dims{1, 7}, Dims{2, 3, 5, 6}, Dims{1, 2, 2, 37}}) {
    for (const int axis : {kAxisC, kAxisH, kAxisW}) {
      SCOPED_TRACE(testing::Message() << dims << " along " << axis);
      layer.axis = axis;
      Values in = random_values(dims, 90, 100);  // overflows unless the maximum is taken off
      // Beside its neighbours this value's share is about e^-290, which is zero as a float. Where
      // it is alone on its axis, as along the height of {1, 7}, it is itself the maximum and its
      // share must be 1.
      in.data[1] = -200;
      const Values expected = reference::softmax(in, axis);
      EXPECT_THAT(run_layer({layer, {in}, {.outputs = {kWidePlanes}}}), Near(expected, 3e-7));
      // The second run writes over its own input and uses revision 59, and has to meet the same
      // expectation as the first.
      EXPECT_THAT(run_layer({layer, {in}, {.in_place = true}, {.revision = 59}}), Near(expected, 3e-7));

      const Values q = random_bytes(dims);
      const Values shares = reference::softmax(q, axis, [&](double d) { return layer.table[d]; });
      for (const float scale : {1 / 256.0f, 1 / 1000.0f}) {  // the second passes 32 bits
        const Values got = run_layer({layer, {{q, bytes()}}, {.outputs = {wide_bytes(scale, 3)}}});
        for (size_t i = 0; i < got.data.size(); ++i) {
          // A share of 0.5 becomes 128 + 3 = 131 at the first scale and 503, cut to 255, at the
          // second. Shares are not negative, so no lower limit is needed. The tolerance is half a
          // step of rounding and a little slack.
          ASSERT_NEAR(got.data[i], std::min(shares.data[i] / scale + 3, 255.0), 0.51);
        }
      }
    }
  }
  // With no table filled in, the weights along the axis add up to nothing that could be divided
  // by. The expected result is a share of zero throughout, that is the zero point 9.
  EXPECT_THAT(
      run_layer({TolN_SoftmaxLayer{}, {{random_bytes({1, 4}), bytes()}}, {.outputs = {bytes(1, 9)}}}).data,
      Each(9));
}

// ---- Eltwise ----

// The element of `v` that goes with an output element, when `v` has fewer channels or 1 x 1 planes.
double stretched(const Values& v, int channels, int n, int c, int y, int x) {
  // Channels repeat in runs and not in turn: with 6 output channels and 2 in `v`, outputs 0 to 2
  // read channel 0 and 3 to 5 read channel 1. `channels` must be a multiple of `v.dims.c`. The
  // remainder makes a 1 x 1 plane serve every position; the batch is not stretched.
  return v.at(n, c / (channels / v.dims.c), y % v.dims.h, x % v.dims.w);
}

TEST(Eltwise, FloatsWithEveryBroadcast) {
  constexpr Dims kFull = {2, 6, 5, 9}, kPoints = {2, 6};
  // The small operand comes first in some cases and last in others, and the last case stretches
  // channels instead of planes. Twenty inputs must work; the refusals further down show that 21 do
  // not.
  const struct {
    TolN_EltwiseMethod method;
    std::vector<Dims> inputs;
  } cases[] = {
      {TOLN_ELTWISEMETHOD_SUM, {kFull, kFull}},
      {TOLN_ELTWISEMETHOD_SUM, std::vector(20, kFull)},
      {TOLN_ELTWISEMETHOD_SUM, {kPoints, kFull, kPoints}},
      {TOLN_ELTWISEMETHOD_SUM, {kPoints, kPoints}},
      {TOLN_ELTWISEMETHOD_MAX, {kFull, kFull, kFull}},
      {TOLN_ELTWISEMETHOD_PROD, {kFull, kFull, kFull}},
      {TOLN_ELTWISEMETHOD_MUL, {kFull, kPoints}},
      {TOLN_ELTWISEMETHOD_PROD, {{2, 2, 5, 9}, kFull}},
  };
  const Values slopes = random_values({6});
  for (const auto& [method, shapes] : cases) {
    for (const Activation kind : kActivations) {
      SCOPED_TRACE(testing::Message() << "method " << method << " of " << shapes.size());
      std::vector<Operand> inputs;
      for (const Dims& dims : shapes) inputs.emplace_back(random_values(dims, -4, 4));
      // Gives the second input another alignment than the first, so that the kernel has to step
      // through each input with its own pitch.
      if (kind == Activation::ReLU6) inputs[1].format.align = Dims{};
      // Two equal shapes are also the output's shape, which keeps the pair of 1 x 1 inputs at 1 x
      // 1. In the other cases the output is the full shape, wherever it stands in the list.
      const Dims out = shapes[0] == shapes[1] ? shapes[0] : kFull;
      const Values expected = generate(out, [&, how = method](int n, int c, int y, int x) {
        // A float, folded from the first input to the last, so each step rounds as the kernel's
        // does. That is what allows a tolerance of 0 below; only PReLU, with one more product,
        // gets 1e-7.
        float result = stretched(inputs[0].values, 6, n, c, y, x);
        for (size_t j = 1; j < inputs.size(); ++j) {
          const float v = stretched(inputs[j].values, 6, n, c, y, x);
          result = how == TOLN_ELTWISEMETHOD_SUM   ? result + v
                   : how == TOLN_ELTWISEMETHOD_MAX ? std::max(result, v)
                                                   : result * v;
        }
        return result;
      });
      // Working in place is possible only if the first input is as large as the output, so the
      // cases that begin with a 1 x 1 operand are left out.
      const LayerOptions options = {.constants = {slopes.as<float>()},
                                    .in_place = kind == Activation::ReLU && shapes[0] == out};
      EXPECT_THAT(
          run_layer({TolN_EltwiseLayer{.method = method, .activation = kind}, inputs, options}),
          Near(reference::activate(expected, kind, slopes.data), kind == Activation::PReLU ? 1e-7 : 0));
    }
  }
}

// The shape rule asks for two inputs, so only a direct call reaches this form.
TEST(Eltwise, OneInputMeetsAConstantForEachChannel) {
  const Values in = random_values({2, 3, 2, 5});
  const std::vector<float> constant = {0.5f, -2, 4};
  // The model is built and run with two inputs first, which satisfies the shape rule and settles
  // the output's shape.
  TestNet net(LayerCase(TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_PROD}, {in, Values(in.dims, 1)},
                        {.constants = {constant}})
                  .build());
  ASSERT_EQ(net.forward_middle({in, Values(in.dims, 1)}), kOk);
  TolN_Layer& head = net.model().layer();
  // Swaps in a list that holds the first input alone and keeps the old one in `both`.
  const TolN_Vector both = std::exchange(head.inputs, {net->elements(head.inputs)[0], 1});
  EXPECT_THAT(net.forward_middle({in}), kOk);
  EXPECT_THAT(net.outputs()[0], Exactly(generate(in.dims, [&](int n, int c, int y, int x) {
                // The constants are powers of two apart from sign, so the products are exact in
                // float and can be compared exactly.
                return in.at(n, c, y, x) * constant[c];
              })));
  // The full list goes back before `net` is destroyed.
  head.inputs = both;
}

TEST(Eltwise, BytesInBothArithmetics) {
  constexpr Dims kFull = {2, 2, 2, 70}, kPoints = {2, 2};
  // The shift grows with the number of factors to bring the product back into a byte's range. With
  // eight factors the product times the multiplier can pass 64 bits, and the result must still end
  // at the right limit.
  const struct {
    TolN_EltwiseMethod method;
    std::vector<Dims> inputs;
    int shift;
  } cases[] = {
      {TOLN_ELTWISEMETHOD_SUM, {kFull, kFull}, 31},
      {TOLN_ELTWISEMETHOD_SUM, {kFull, kFull, kFull}, 31},
      {TOLN_ELTWISEMETHOD_PROD, {kFull, kFull}, 37},
      {TOLN_ELTWISEMETHOD_MUL, {kPoints, kFull}, 37},
      {TOLN_ELTWISEMETHOD_PROD, {kFull, kPoints, kFull}, 43},
      {TOLN_ELTWISEMETHOD_PROD, std::vector(8, kFull), 43},
  };
  for (const auto& [method, shapes, shift] : cases) {
    SCOPED_TRACE(testing::Message() << "method " << method << " of " << shapes.size());
    const TolN_EltwiseLayer layer = {
        .method = method, .multipliers = {1500000001, -900000000, 700000000}, .shift = shift};
    std::vector<Operand> inputs;
    // The zero points are 100, 110, 120 and so on, so mixing up two inputs shows in the result.
    for (const Dims& dims : shapes)
      inputs.emplace_back(random_bytes(dims), bytes(1, 100 + 10 * inputs.size()));
    const Values expected = generate(kFull, [&](int n, int c, int y, int x) {
      const bool is_sum = layer.method == TOLN_ELTWISEMETHOD_SUM;
      // Sums have a multiplier for each input, products just the first one, which is why it is the
      // starting value. For a sum of two with q of 100 and 50 the terms are 69.85 and -20.95,
      // together 48.9, and the output is 49 + 128 = 177.
      double value = is_sum ? 0 : layer.multipliers[0];
      for (size_t j = 0; j < inputs.size(); ++j) {
        const double q = stretched(inputs[j].values, 2, n, c, y, x) - inputs[j].format.zero_point;
        value = is_sum ? value + q * layer.multipliers[j] : value * q;
      }
      // Adding a half and rounding down sends halves upwards for negative values too: -2.5 becomes
      // -2.
      return std::clamp(std::floor(std::ldexp(value, -layer.shift) + 0.5) + 128, 0.0, 255.0);
    });
    for (const uint32_t revision : {44, 282, 283}) {  // floats round as integers do, except very near a half
      EXPECT_THAT(run_layer({layer, inputs, {.outputs = {wide_bytes(1, 128)}}, {.revision = revision}}),
                  Exactly(expected));
    }
  }
}

// ---- Pooling ----

TolN_PoolingLayer pooling(PoolingMethod method, Size2 kernel, int stride, Pads pads = {}) {
  return {.pad_mode = PoolingPadMode::Explicit,
          .kernel = kernel,
          .stride = {stride, stride},
          .pads = pads,
          .method = method};
}

void expect_pools_like_reference(TolN_PoolingLayer layer, const Dims& dims, const ModelOptions& whole = {}) {
  // The byte reference below is given the same 77, so padding has a value that is neither zero nor
  // a zero point left at its default.
  layer.border_value = border_value_of_byte(77);
  const bool is_max = layer.method == PoolingMethod::Max;
  TolN_PoolingLayer plain = layer;
  // For a 3 x 3 kernel moving by 1 the layer divides by nine whatever its flag says, so the flag
  // is cleared for the reference alone. A corner window with four input values is still divided by
  // 9 and not by 4.
  if (layer.kernel == Size2{3, 3} && layer.stride.h == 1 && dims.h != 3)
    plain.exclude_padding = 0;  // a fixed divisor

  // Two thirds of the range are negative, so some windows hold nothing above zero, and a maximum
  // that started from 0 would be found out.
  const Values in = random_values(dims, -2, 1), q = random_bytes(dims);
  EXPECT_THAT(run_layer({layer, {in}, {.outputs = {kWidePlanes}}, whole}),
              Near(reference::pool(plain, in), is_max ? 0 : 2e-5));
  const Values got = run_layer({layer, {{q, bytes()}}, {.outputs = {{.align = Dims{}}}}, whole});
  const Values expected = reference::pool(plain, q, 77);
  // Must stop the test on a mismatch, since the loop indexes both tensors by the same position.
  ASSERT_EQ(got.dims, expected.dims);
  for (size_t i = 0; i < got.data.size(); ++i) ASSERT_NEAR(got.data[i], expected.data[i], 0.505) << i;
}

TEST(Pooling, EveryKernelWithEveryBorder) {
  const std::pair<Size2, int> windows[] = {{{2, 2}, 2}, {{3, 3}, 1}, {{3, 3}, 2}, {{5, 5}, 1},
                                           {{5, 4}, 4}, {{4, 4}, 4}, {{2, 3}, 2}};
  for (const auto& [kernel, stride] : windows) {
    for (const PoolingMethod method : {PoolingMethod::Max, PoolingMethod::Average}) {
      SCOPED_TRACE(testing::Message() << kernel.h << " x " << kernel.w << " by " << stride << ", method "
                                      << to_underlying(method));
      // Exactly 3 rows of 13 windows fit: 2 x 2 by 2 gives an input of 6 x 26. The width leaves
      // room for whole vectors and a remainder.
      const Dims dims = {2, 2, kernel.h + 2 * stride, kernel.w + 12 * stride};
      TolN_PoolingLayer layer = pooling(method, kernel, stride);
      expect_pools_like_reference(layer, dims);
      for (const int excluded : {0, 1}) {
        layer.exclude_padding = excluded;
        layer.round_up = 1;
        layer.pads = {};  // the last windows pass the input
        // With 2 x 2 by 2 the input is now 7 x 29. Rounding up gives a fourth row of windows
        // starting at row 6, half of it outside.
        expect_pools_like_reference(layer, {2, 2, dims.h + 1, dims.w + 3});
        layer.pads = {1, 1, 0, 0};  // and here the border
        expect_pools_like_reference(layer, dims);
        layer.pads = {1, 1, 1, 1};
        expect_pools_like_reference(layer, {2, 2, dims.h + 2, dims.w + 2}, {.revision = 282});
      }
    }
  }
  // The kernel covers the whole plane, so there is one result for each channel.
  for (const Dims& dims : {Dims{2, 3, 3, 3}, Dims{2, 3, 4, 4}, Dims{1, 2, 5, 7}}) {
    SCOPED_TRACE(dims);
    expect_pools_like_reference(pooling(PoolingMethod::Max, {dims.h, dims.w}, 1), dims);
    expect_pools_like_reference(pooling(PoolingMethod::Average, {dims.h, dims.w}, 1), dims);
  }
}

TEST(Pooling, AveragesKeepTheirFactorsAndRounding) {
  const auto average = [](Size2 kernel, int stride, const Operand& in) {
    return run_layer({pooling(PoolingMethod::Average, kernel, stride), {in}}).data;
  };
  // The factors are slightly below 1/4 and 1/9, and the last column uses different ones: exactly
  // 0.25, and 0.11111 instead of 0.111111. Ten columns under a 2 x 2 kernel make four results with
  // the first factor and one with the second.
  const float quarter = 0.2499990463f, ninth = 0.111111f;
  EXPECT_THAT(average({2, 2}, 2, Values({1, 1, 2, 10}, 0.25)),
              ElementsAre(quarter, quarter, quarter, quarter, 0.25));
  EXPECT_THAT(average({3, 3}, 1, Values({1, 1, 3, 7}, 1)),
              ElementsAre(9 * ninth, 9 * ninth, 9 * ninth, 9 * ninth, 9 * 0.11111f));

  // Blocks add the rows' sums; the last column adds in order, and loses both small values.
  const Values uneven = generate({1, 1, 2, 10}, [](int, int, int y, int x) {
    // Each window holds 2^24 and 0 above 1 and 1. By rows that is 2^24 + 2, which a float can
    // hold. In order, 2^24 + 1 rounds back to 2^24 twice, and a quarter of it is 2^22.
    return y == 1 ? 1 : x % 2 ? 0 : 0x1p24;
  });
  const float paired = (0x1p24f + 2) * quarter;
  EXPECT_THAT(average({2, 2}, 2, uneven), ElementsAre(paired, paired, paired, paired, 0x1p22));

  // A mean of exactly 1.5: the 4 x 4 kernel's estimated reciprocal falls just short.
  const Operand halves = {generate({1, 1, 4, 8}, [](int, int, int, int x) { return 1 + x % 2; }), bytes()};
  EXPECT_THAT(average({2, 2}, 2, halves), Each(2));
  EXPECT_THAT(average({4, 2}, 2, halves), Each(2));
  EXPECT_THAT(average({4, 4}, 4, halves), Each(1));
}

TEST(Pooling, MaskNamesTheFirstMaximum) {
  // Three columns under a 2 x 2 kernel by 2 make a second window that holds the last column only.
  // The mask counts positions row by row within a plane and starts again for each image: the first
  // 5 is at 1, not at 3, and the second image's 4 is at 4.
  const Values in({2, 1, 2, 3}, {1, 5, -2, 5, 0, -2, 0, 1, 2, 3, 4, 5});
  const TolN_PoolingLayer layer = {.kernel = {2, 2}, .stride = {2, 2}};
  const auto outputs = run_layer_outputs({layer, {in}, {.outputs = {{}, kWidePlanes}}});
  EXPECT_THAT(outputs[0].data, ElementsAre(5, -2, 4, 5));
  EXPECT_THAT(outputs[1].data, ElementsAre(1, 2, 4, 5));
}

// ---- Concat ----

TEST(Concat, FloatsAndBytesAlongEveryAxis) {
  for (const Dims& base : {Dims{2, 2, 3, 5}, Dims{1, 3, 2, 2}}) {
    for (const int axis : {kAxisC, kAxisH, kAxisW}) {
      SCOPED_TRACE(testing::Message() << base << " along " << axis);
      Dims whole = base;
      // 9 is the total of the three extents cut out below, 2 + 1 + 6.
      whole[axis] = 9;
      const auto parts_of = [&](const Values& joined, const std::array<Format, 3>& formats) {
        std::vector<Operand> parts;
        for (const auto& [first, extent] : {std::pair{0, 2}, {2, 1}, {3, 6}}) {
          Dims dims = base, start = {0, 0, 0, 0};
          dims[axis] = extent;
          start[axis] = first;
          const auto element = [&](int n, int c, int y, int x) {
            return joined.at(n, start.c + c, start.h + y, start.w + x);
          };
          // The format is chosen by the number of parts made so far, so part j gets `formats[j]`.
          parts.emplace_back(generate(dims, element), formats[parts.size()]);
        }
        return parts;
      };
      // The slopes follow the joined tensor: nine of them when channels are joined, for the
      // activation acts on the output.
      const Values floats = random_values(whole, -8, 8), slopes = random_values({whole.c});
      for (const Activation kind : kActivations) {
        EXPECT_THAT(run_layer({TolN_ConcatLayer{.axis = axis, .activation = kind},
                               parts_of(floats, {{{}, kWidePlanes, {}}}),
                               {.constants = {slopes.as<float>()}}}),
                    Near(reference::activate(floats, kind, slopes.data), 1e-7));
      }

      const Values q = random_bytes(whole);
      // The factors are 1, about 0.56 and about 1.86. In the last part, whose zero point is 100, a
      // byte of 110 gives 18.6, so 19 + 20 = 39.
      const TolN_ConcatLayer layer = {
          .axis = axis, .multipliers = {1 << 30, 600000000, 2000000000}, .shift = 30};
      const Values expected = generate(whole, [&](int n, int c, int y, int x) {
        // Finds the part from the position along the axis: 0 and 1 belong to part 0, 2 to part 1,
        // and 3 to 8 to part 2. The zero points are 50 times that number.
        const int j = std::clamp(Dims{n, c, y, x}[axis] - 1, 0, 2);
        return requantised(q.at(n, c, y, x) - 50 * j, layer.multipliers[j], 30, 20);
      });
      EXPECT_THAT(run_layer({layer,
                             parts_of(q, {bytes(1, 0), wide_bytes(1, 50), bytes(1, 100)}),
                             {.outputs = {bytes(1, 20)}}}),
                  Exactly(expected));
    }
  }
}

TEST(Combining, RefuseBeforeWriting) {
  const Values in({1, 2, 4, 4}), points({1, 2}), narrow({1, 2, 4, 3});
  const Operand integers{in, {.type = DataType::S32}}, q{in, bytes()};
  // The input {1, 2, 4, 4} flattens to 32 values, so `few` is one column short.
  const Constant weights = matrix<float>(Values({2, 32})), few = matrix<float>(Values({2, 31}));
  const std::vector<float> one(1), two(2);
  const auto to_two = inner_product_to({1, 2});
  const auto kMax = PoolingMethod::Max, kAverage = PoolingMethod::Average;
  const LayerOptions masked = {.outputs = {{}, {}}};
  // Each row is a layer with one thing wrong, its expected status and, where given, the message. A
  // new check in an operator belongs here with the smallest case that trips it.
  const struct {
    LayerCase layer;
    TolN_Status status;
    const char* message = "";
  } cases[] = {
      {{to_two, {integers}, {.constants = {weights, two}}}, kNotSupported},
      {{to_two, {in}}, kInvalidArgument},
      {{to_two, {in}, {.constants = {weights, one}}}, kInvalidArgument},
      {{to_two, {Values({2, 2, 4, 4})}, {.constants = {few, two}}},
       kInvalidArgument,
       "Need: 2x2x4x4  Real: 2x31x1x1"},
      {{inner_product_to({1, 2}, Activation::PReLU), {in}, {.constants = {weights, two}}},
       kInvalidArgument,
       "in innerproduct."},
      {{TolN_InnerProductLayer{.shift = 64}, {q}, {.constants = {std::vector<uint8_t>(32)}}},
       kInvalidArgument},

      {{TolN_SoftmaxLayer{}, {integers}}, kNotSupported, "Unsupported data element type."},
      {{TolN_SoftmaxLayer{.axis = 4}, {in}}, kNotSupported, "Unsupported Softmax Type."},
      {{TolN_SoftmaxLayer{.axis = 0}, {q}}, kNotSupported, "Unsupported softmax."},

      {{TolN_EltwiseLayer{}, {integers, integers}}, kNotSupported, "Unsupported Data Type."},
      {{TolN_EltwiseLayer{}, {in, narrow}}, kInvalidArgument, "mf_TolN_EltwiseCommon_Neon_FL. 2"},
      {{TolN_EltwiseLayer{}, {in, Values({1, 1})}}, kInvalidArgument},
      {{TolN_EltwiseLayer{}, std::vector<Operand>(21, in)}, kInvalidArgument},
      {{TolN_EltwiseLayer{}, std::vector<Operand>(11, q)}, kInvalidArgument},
      {{TolN_EltwiseLayer{}, {q, {points, bytes()}}}, kInvalidArgument},
      {{TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_PROD}, {in, Values({1, 1})}}, kInvalidArgument},
      {{TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_MAX}, {in, points}}, kInvalidArgument},
      {{TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_MAX}, {q, q}}, kNotSupported, "Unsupport Eltwise"},
      {{TolN_EltwiseLayer{.method = TolN_EltwiseMethod{4}}, {in, in}}, kNotSupported, "The type of eltwise."},
      {{TolN_EltwiseLayer{.shift = -1}, {q, q}}, kInvalidArgument},
      {{TolN_EltwiseLayer{.activation = Activation::PReLU}, {in, in}}, kInvalidArgument, "in eltwise."},

      {{pooling(kMax, {2, 2}, 2), {integers}}, kNotSupported},
      {{pooling(kMax, {0, 2}, 2), {in}}, kInvalidArgument},
      {{pooling(PoolingMethod{2}, {2, 2}, 2), {in}}, kInvalidArgument, "The type of pooling"},
      {{pooling(kMax, {2, 2}, 2, {1, 1, 0, 0}), {in}}, kInvalidArgument, "mf_TolN_Neon_MakeBorder_Run_FL."},
      {{pooling(kAverage, {4, 4}, 1, {1, 1, 1, 1}), {in}}, kInvalidArgument, "Global AvePooling Error"},
      {{pooling(kMax, {4, 4}, 1, {1, 1, 1, 1}), {q}}, kInvalidArgument, "Global Pooling Max Error"},
      {{pooling(kAverage, {2, 2}, 2), {in}, masked}, kNotSupported, "for unpooling"},
      {{pooling(kMax, {2, 2}, 2), {q}, masked}, kNotSupported},

      {{TolN_ConcatLayer{}, {integers, integers}}, kNotSupported},
      {{TolN_ConcatLayer{.axis = 0}, {in, in}}, kNotSupported, "axis of concat (0)"},
      {{TolN_ConcatLayer{}, {in, narrow}}, kInvalidArgument, "mf_TolN_Concat_Neon_FL for Channel."},
      {{TolN_ConcatLayer{.axis = kAxisW}, {in, points}}, kInvalidArgument},
      {{TolN_ConcatLayer{}, {q, {narrow, bytes()}}}, kInvalidArgument},
      {{TolN_ConcatLayer{}, std::vector<Operand>(11, q)}, kInvalidArgument},
      {{TolN_ConcatLayer{.appends_constant = 1}, {in, in}, {.constants = {two}}}, kNotSupported},
      {{TolN_ConcatLayer{.activation = Activation::PReLU}, {in, in}, {.constants = {two}}},
       kInvalidArgument,
       "in concat."},
  };
  for (const auto& c : cases)
    EXPECT_THAT(refusal_of(c.layer), Is(c.status, c.message)) << "case " << &c - cases;

  // The border makes this pooling need a workspace; one byte less than planned must already be
  // refused.
  Model cramped = LayerCase(pooling(kMax, {3, 3}, 1, {1, 1, 1, 1}), {in}).build();
  --cramped.env<PoolingEnv>().workspace_bytes;
  EXPECT_THAT(refusal_of(cramped), Is(kFailure, "Fast Malloc Error!"));
}

}  // namespace
}  // namespace sumbra::test
