// The Conv operator on float data.
#include "ops/cpu/conv/conv.h"

#include <cmath>

#include "engine/io.h"
#include "ops/cpu/conv/float_fallbacks.h"
#include "support/convolution.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using Layer = TolN_ConvolutionLayer;

struct Shape {
  int h, w, stride = 1, dilation = 1;
};

Layer layer_of(Shape shape, int outputs, Pads pads = {}, int group = 1,
               Activation activation = Activation::None) {
  return {.group = group,
          .out_channels = outputs,
          .kernel = {shape.h, shape.w},
          .stride = {shape.stride, shape.stride},
          .dilation = {shape.dilation, shape.dilation},
          .pads = pads,
          .has_bias = 1,
          .activation = activation};
}

// A layer with random operands.
struct Problem {
  // The group is raised to 1 for the division, so that a test can describe a layer with group 0.
  // The initialisers read layer, which must therefore stay the first member.
  Problem(const Layer& record, const Dims& dims)
      : layer(record),
        in(random_values(dims)),
        weights(random_values(
            {layer.out_channels, dims.c / std::max(layer.group, 1), layer.kernel.h, layer.kernel.w})),
        bias(random_values({layer.out_channels})),
        slopes(random_values({layer.out_channels})) {}

  LayerCase net(uint32_t revision = 300, int plane_alignment = 4) const {
    const Format format{.align = Dims{.c = plane_alignment}};
    LayerOptions options{.outputs = {format}, .env = ClassId::Conv};
    options.constants.emplace_back(weights.as<float>(), weights.dims, Layout::ConvWeights);
    // Any word but 0 stores the bias, while expected() adds it only for 1. The constants are found
    // by position, so the order weights, bias, slopes must stay.
    if (layer.has_bias != 0) options.constants.emplace_back(bias.as<float>());
    if (layer.activation == Activation::PReLU) options.constants.emplace_back(slopes.as<float>());
    return {layer, {{in, format}}, options, {.revision = revision}};
  }

  Values expected() const {
    const Values sums =
        reference::convolve(layer, in, weights, layer.has_bias == 1 ? bias.data : std::vector<double>());
    return reference::activate(sums, layer.activation, slopes.data);
  }

  // The bits that every build must give: from the bias on, one step for each weight in stored order.
  Values in_order(const Dims& out, bool fused) const {
    const Dims& k = weights.dims;
    const Values sums = generate(out, [&](int n, int o, int y, int x) {
      float sum = layer.has_bias == 1 ? bias.data[o] : 0;
      for (int i = 0, count = k.c * k.h * k.w; i < count; ++i) {
        // Finds the input channel of weight i: first the group of output o, then the channel
        // within it. With 6 inputs, 6 outputs and 2 groups, output 4 is in group 1 and starts at
        // channel 3.
        const int c = o / (k.n / layer.group) * k.c + i / (k.h * k.w);
        // For a 3x3 kernel, i = 14 is tap row 14 / 3 % 3 = 1 and tap column 14 % 3 = 2 of the
        // second channel. Subtracting the pads gives a place in the unpadded input.
        const int row = y * layer.stride.h + i / k.w % k.h * layer.dilation.h - layer.pads.top;
        const int column = x * layer.stride.w + i % k.w * layer.dilation.w - layer.pads.left;
        // A tap on the border adds nothing, which amounts to a border of zeros.
        if (row < 0 || row >= in.dims.h || column < 0 || column >= in.dims.w) continue;
        const float value = in.at(n, c, row, column), weight = weights.data[o * count + i];
        // A fused step rounds once and a separate product and addition round twice, so the two
        // forms usually differ in their last bits.
        sum = fused ? std::fma(value, weight, sum) : sum + value * weight;
      }
      return sum;
    });
    // The activated values are rounded to float, the precision of the output, before the exact
    // comparison.
    const std::vector<float> rounded = reference::activate(sums, layer.activation, slopes.data).as<float>();
    return {out, std::vector<double>(rounded.begin(), rounded.end())};
  }

  Layer layer;
  Values in, weights, bias, slopes;
};

// The code that is expected to run: a vector kernel, which fuses its steps, or the reference loop,
// which does not.
enum Path { kKernel, kReference };

void expect_path(Path path, const Problem& problem, uint32_t revision = 300, int plane_alignment = 4) {
  const Layer& layer = problem.layer;
  SCOPED_TRACE(testing::Message() << problem.in.dims << " by " << problem.weights.dims << ", stride "
                                  << layer.stride.w << ", dilation " << layer.dilation.w);
  const Values out = run_layer(problem.net(revision, plane_alignment));
  EXPECT_THAT(out, Near(problem.expected(), 1e-4));
  // The closeness check above would pass on either path. This one also shows which path ran,
  // because only the expected one gives these bits.
  EXPECT_THAT(out, Exactly(problem.in_order(out.dims, path == kKernel)));
}

// The smallest input that gives an output of this size.
Dims input_for(Shape shape, int batch, int channels, Size2 out, Pads pads = {}) {
  return {batch, channels,
          (out.h - 1) * shape.stride + (shape.h - 1) * shape.dilation + 1 - pads.top - pads.bottom,
          (out.w - 1) * shape.stride + (shape.w - 1) * shape.dilation + 1 - pads.left - pads.right};
}

TEST(Conv, EveryGeneralKernelAddsInStoredOrder) {
  constexpr Shape kShapes[] = {{1, 1},       {1, 1, 2},    {1, 3},        {1, 5},    {1, 7},
                               {2, 2},       {2, 2, 2},    {3, 1},        {3, 3},    {3, 3, 1, 2},
                               {3, 3, 1, 4}, {3, 3, 1, 8}, {3, 3, 1, 16}, {3, 3, 2}, {4, 4, 2},
                               {4, 4, 4},    {5, 1},       {5, 5},        {5, 5, 2}, {5, 5, 3},
                               {7, 1},       {7, 7},       {7, 7, 2},     {7, 7, 3}, {9, 9}};
  constexpr Pads kPads{1, 0, 2, 1};
  for (const Shape& shape : kShapes) {
    // Uneven pads put border taps on some sides only, and 11 columns leave a remainder after
    // vectors of 4 or 8. The second layer adds groups, a batch of 2 and slopes.
    expect_path(kKernel, {layer_of(shape, 5, kPads), input_for(shape, 1, 2, {5, 11}, kPads)});
    expect_path(kKernel, {layer_of(shape, 6, {}, 2, Activation::PReLU), input_for(shape, 2, 6, {2, 3})});
  }
}

TEST(Conv, EveryDepthwiseKernelAddsInStoredOrder) {
  constexpr Shape kShapes[] = {{2, 2}, {3, 3},    {3, 3, 1, 2}, {3, 3, 1, 4}, {3, 3, 2},
                               {5, 5}, {5, 5, 2}, {7, 6},       {7, 7},       {7, 7, 2}};
  constexpr Pads kPads{1, 1, 1, 1};
  for (const Shape& shape : kShapes) {
    expect_path(kKernel,
                {layer_of(shape, 3, kPads, 3, Activation::PReLU), input_for(shape, 2, 3, {5, 9}, kPads)});
    // With one channel and one group, each output reads a single plane, so the layer is depthwise
    // and general at once.
    expect_path(kKernel, {layer_of(shape, 1), input_for(shape, 1, 1, {1, 3})});
  }
}

// Planes without padding, so that a load past the last tap leaves the tensor.
TEST(Conv, TilesCoverEverySizeAndStayInsideTheTensors) {
  const struct {
    int inputs, outputs;
    Size2 out;
  } kCases[] = {{2, 1, {4, 8}},  {1, 3, {8, 16}},  {3, 8, {7, 13}},  {2, 12, {6, 8}},
                {3, 7, {1, 1}},  {17, 24, {2, 2}}, {5, 28, {7, 7}},  {2, 41, {1, 7}},
                {2, 9, {67, 3}}, {30, 4, {4, 9}},  {150, 17, {2, 3}}};
  int turn = 0;
  for (const Shape& shape : {Shape{1, 1}, Shape{1, 1, 2}, Shape{3, 3}, Shape{3, 3, 2}, Shape{5, 5, 2}}) {
    for (const auto& [inputs, outputs, out] : kCases) {
      // Activations repeat every 4 turns and the missing bias every 5, so each activation is met
      // both with and without a bias.
      Layer layer = layer_of(shape, outputs, {}, 1, static_cast<Activation>(++turn % 4));
      layer.has_bias = turn % 5 != 0;
      Dims dims = input_for(shape, 1, inputs, out);
      expect_path(kKernel, {layer, dims}, 300, 1);
      // At stride 2 one more column gives no further output: with a 1x1 kernel, 15 and 16 columns
      // both give 8. The last column is then never read, and the rows start at other distances.
      ++dims.w;
      if (shape.stride == 2 && inputs < 5) expect_path(kKernel, {layer, dims}, 300, 1);
    }
  }
}

TEST(Conv, OtherShapesRunTheReferenceAtEveryRevision) {
  // Equal strides would find a 3x3 kernel, so the one changed stride is what leads to the
  // reference.
  Layer uneven = layer_of({3, 3}, 4, {1, 0, 0, 2}, 2, Activation::ReLU6);
  uneven.stride.w = 2;
  for (const uint32_t revision : {44u, 45u, 282u, 283u}) {
    expect_path(kReference, {uneven, {2, 6, 6, 7}}, revision, 1);
    expect_path(kReference, {layer_of({3, 3, 1, 3}, 2, {3, 3, 3, 3}), {1, 3, 5, 5}}, revision);
    expect_path(kReference, {layer_of({1, 1}, 3, {}, 3, Activation::PReLU), {1, 3, 3, 5}}, revision);
    expect_path(kReference, {layer_of({8, 8}, 2, {.top = 1}), {1, 2, 8, 8}}, revision);
    // A counter-check: a shape that has a kernel must use it at the same revisions.
    expect_path(kKernel, {layer_of({3, 3}, 4, {1, 1, 1, 1}), {2, 3, 5, 5}}, revision, 16);
  }
}

TEST(Conv, KernelsAsLargeAsTheInputAreDotProducts) {
  for (const int group : {1, 2, 4}) {
    // The kernel covers the whole input, so each output is one dot product over its group. Only
    // closeness is asked here, so the order of the additions stays free.
    const Problem problem(layer_of({9, 11}, 4, {}, group, Activation::PReLU), {2, 4, 9, 11});
    EXPECT_THAT(run_layer(problem.net()), Near(problem.expected(), 1e-5));
  }
}

// Each plane is first set to its bias, padding included, and then activated as a whole.
TEST(Conv, PlanePaddingHoldsTheActivatedBias) {
  constexpr int kPlanePitch = 16;  // floats, more than any output plane below
  const struct {
    Shape shape;
    int channels, group;
    Size2 out;
  } cases[] = {{{3, 3}, 3, 1, {3, 3}},
               {{1, 1, 2}, 3, 1, {3, 3}},
               {{7, 7, 2}, 3, 3, {3, 3}},
               {{9, 11}, 3, 3, {1, 1}}};  // a general and a depthwise kernel, and the full-size path
  for (const auto& [shape, channels, group, out] : cases) {
    for (const Activation kind : {Activation::ReLU, Activation::ReLU6, Activation::PReLU}) {
      Problem problem(layer_of(shape, channels, {}, group, kind), input_for(shape, 1, channels, out));
      // The values pass through every branch: ReLU gives 0, 7.5 and 3, ReLU6 gives 0, 6 and 3, and
      // PReLU gives -2.5 * 0.5 = -1.25 and leaves the positive ones as they are.
      problem.bias = Values({channels}, {-2.5, 7.5, 3});
      problem.slopes = Values({channels}, {0.5, 2, -1});
      SCOPED_TRACE(testing::Message() << problem.weights.dims << ", activation " << to_underlying(kind));
      TestNet net(problem.net(300, kPlanePitch).build());
      ASSERT_EQ(net.forward_middle({problem.in}), kOk);
      // Reads the output tensor in place, with its padding. The pointer leads into the net, which
      // must outlive it.
      const auto* const planes =
          static_cast<const float*>(OutputEnd::tensor(net.get(), OutputEnd::find(net.get(), 0))->data);
      const int area = out.h * out.w;
      const Values padding = generate({1, channels, 1, kPlanePitch - area}, [&](int, int c, int, int x) {
        // Plane c starts at c * 16 and its results fill the first area floats. A 3x3 output leaves
        // 7 floats of padding to look at.
        return planes[c * kPlanePitch + area + x];
      });
      const Values bias = generate(padding.dims, [&](int, int c, int, int) { return problem.bias.data[c]; });
      EXPECT_THAT(padding, Exactly(reference::activate(bias, kind, problem.slopes.data)));
    }
  }
}

TEST(Conv, OneSlopeServesAllGroups) {
  Problem problem(layer_of({3, 3}, 6, {}, 2, Activation::PReLU), {1, 4, 5, 5});
  // A single slope must not be advanced with the channels, neither within a group nor from one
  // group to the next.
  problem.slopes = random_values({1});
  expect_path(kKernel, problem);
}

TEST(Conv, WeightsMayBeASecondInput) {
  for (const Shape& shape : {Shape{3, 3}, Shape{2, 2}, Shape{3, 2}}) {  // repacked, in place, by reference
    for (const uint32_t revision : {44u, 300u}) {
      const Problem problem(layer_of(shape, 3, {1, 1, 1, 1}, 1, Activation::PReLU), {2, 2, 4, 5});
      LayerCase net = problem.net(revision);
      // The 3 * 2 kernel planes become 6 channels-by-one planes in the same order, so the data is
      // only given another shape.
      net.inputs.emplace_back(Values({6, 1, shape.h, shape.w}, problem.weights.data));
      // Drops the stored weights. Bias and slopes move up to the front of the constants.
      net.layer_options.constants.erase(net.layer_options.constants.begin());
      EXPECT_THAT(run_layer(net), Near(problem.expected(), 1e-5));
    }
  }
}

TEST(Conv, RefusesBeforeItWrites) {
  const auto with_layer = [](const Layer& layer) { return refusal_of(Problem(layer, {1, 4, 4, 4}).net()); };
  EXPECT_THAT(with_layer(layer_of({3, 3}, 5, {}, 2)), Is(kInvalidArgument, "Group convolution error."));
  EXPECT_THAT(with_layer(layer_of({3, 3}, 4, {}, 0)), Is(kInvalidArgument, "Group convolution error."));
  EXPECT_THAT(with_layer(layer_of({5, 5, 2}, 4)), Is(kInvalidArgument, "mf_TolN_Conv_FLOAT_OpEnv_KnlSlide"));
  EXPECT_THAT(with_layer(layer_of({3, 2, 1, -1}, 4)), Is(kInvalidArgument));
  EXPECT_THAT(with_layer(layer_of({3, 3}, 4, {.top = -1})), Is(kInvalidArgument));
  EXPECT_THAT(with_layer(layer_of({3, 2}, 4, {.top = -1})),
              Is(kInvalidArgument, "mf_TolN_Conv_C_FL in Conv."));
  EXPECT_THAT(with_layer(layer_of({3, 2}, 4, {-1, 1, 0, 0})), Is(kInvalidArgument, "Right): -1 1 0 0"));
  EXPECT_THAT(with_layer(layer_of({3, 3}, 4, {}, 1, Activation{5})), Is(kInvalidArgument, "in convolution."));

  const Problem sound(layer_of({3, 3}, 4, {}, 1, Activation::PReLU), {1, 4, 4, 4});
  // Applies one change to a fresh copy of a layer that is valid, so a refusal can only come from
  // that change.
  const auto changed = [&](auto change) {
    LayerCase net = sound.net();
    change(net);
    return refusal_of(net);
  };
  for (const size_t index : {0, 1, 2}) {
    // The index runs over weights, bias and slopes. Three floats are too few for each, since the
    // layer has 4 outputs, and for the slopes they are not the single shared one either.
    const auto shorten = [=](LayerCase& net) { net.layer_options.constants[index] = std::vector<float>(3); };
    EXPECT_THAT(changed(shorten), Is(kInvalidArgument));
  }
  EXPECT_THAT(changed([](LayerCase& net) { net.layer_options.constants.pop_back(); }), Is(kInvalidArgument));
  EXPECT_THAT(changed([](LayerCase& net) { net.layer_options.outputs = {bytes()}; }),
              Is(kNotSupported, "Unsupported Data Type."));
  EXPECT_THAT(changed([](LayerCase& net) {
                // These are 8 * 2 * 9 = 144 weights, just as many as the layer needs, so it is the
                // shape that is refused and not the length.
                net.inputs.emplace_back(Values({8, 2, 3, 3}));
              }),
              Is(kNotSupported, "Unsupported Convolution."));
  EXPECT_THAT(changed([](LayerCase& net) {
                // One plane short of the 4 * 4 = 16 that the layer reads.
                net.inputs.emplace_back(Values({15, 1, 3, 3}));
              }),
              Is(kInvalidArgument));
  EXPECT_THAT(changed([&](LayerCase& net) { net.inputs.resize(3, sound.in); }),
              Is(kInvalidArgument, "The number of input is wrong."));
}

TEST(Conv, WorkspaceHasItsStoredSizeAndMustLieInTheWorkBuffer) {
  // The first shape has a vector kernel and the second has none, yet both must store the same
  // workspace size.
  for (const Shape& shape : {Shape{5, 5, 2}, Shape{5, 5, 4}}) {
    Model model = Problem(layer_of(shape, 1, {2, 2, 2, 2}), {1, 16, 28, 28}).net().build();
    auto& env = model.net().at<ConvEnv>(model.layer(0).env);
    EXPECT_EQ(env.workspace_bytes, 65652u);
    // Moves the start but not the size, so the end of the scratch passes the end of the work
    // buffer.
    env.workspace += 1024;
    EXPECT_THAT(refusal_of(model), Is(kFailure, "Fast Malloc!"));
  }
}

TEST(Conv, NeverFollowsATapTableThatItsOutputOverwrites) {
  Model model = Problem(layer_of(Shape{5, 5, 4}, 1, {}), {1, 2, 13, 13}).net().build();
  TolN_Net& net = model.net();
  // Slots count from 1, so the place of a tensor is entry slot - 1.
  const auto places = net.elements(net.at<TolN_CpuMem>(net.mem_manager).places);
  // Puts the scratch where the output lies. Writing the first results would then change the table
  // that later taps are read through, so the layer must be refused before it runs.
  model.env<ConvEnv>().workspace = places[net.tensor(model.layer().outputs, 0)->slot - 1];
  EXPECT_THAT(refusal_of(model), Is(kInvalidArgument)) << "the update pass keeps them apart";
}

TEST(Conv, ReferenceRoutinesServeCallersOfTheirOwn) {
  const float in[] = {1, 2, 3, 4}, one = 1, weights[] = {1, 10, 100, 1000}, bias = 0.5f;
  float out[16];
  const FloatConvJob job{dense_view(in, {1, 1, 2, 2}), dense_view(out, {1, 1, 4, 4}), {}, &one};
  // With a single weight of 1 and no bias, the output is the padded input itself, so the 2x2 plane
  // appears with its edges repeated.
  EXPECT_EQ(mf_TolN_Conv_C_FL(job, {{1, 1, 1, 1}, BorderFill::Replicate}, nullptr, nullptr), kOk);
  EXPECT_THAT(out, testing::ElementsAre(1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4));
  // BorderFill{2} must be refused by the routine itself, as no operator checks the arguments on
  // this route.
  EXPECT_EQ(mf_TolN_Conv_C_FL(job, {{1, 1, 1, 1}, BorderFill{2}}, nullptr, nullptr), kInvalidArgument);

  // The kernel must be as large as the 2x2 input, so 2 by 1 is refused.
  EXPECT_EQ(mf_TolN_FullConv_C_FL(job.in, out, {2, 1}, weights, &bias), kInvalidArgument);
  EXPECT_EQ(mf_TolN_FullConv_C_FL(job.in, out, {2, 2}, weights, &bias), kOk);
  // Each weight marks one digit: 1 * 1 + 2 * 10 + 3 * 100 + 4 * 1000 is 4321, and the bias adds
  // 0.5. A swapped pair of inputs would show as swapped digits.
  EXPECT_EQ(out[0], 4321.5f);
}

}  // namespace
}  // namespace sumbra::test
