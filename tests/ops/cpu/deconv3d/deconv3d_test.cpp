/*
 * Runs deconvolution, 3-D convolution, pooling, eltwise, reshape and permute layers through a
 * TestNet and compares the results with slow loops written straight from each operator's
 * definition. A test builds a LayerCase from random operands, gets the first output back from
 * run(), and lets generate() work out the expected value at each output position. In the
 * convolutions one formula serves floats and bytes: the u8 flag multiplies the zero points by 0 or
 * 1, and finished() requantises byte sums. Byte results must match exactly, while float results
 * may be given a tolerance. Further tests expect a status code for bad parameters or pin the
 * stored weight order.
 */
#include "model/deconv3d.h"

#include "ops/cpu/deconv3d/deconv.h"
#include "ops/cpu/deconv3d/winograd3d.h"
#include "support/convolution.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using conv3d::WeightLayout;
using testing::ElementsAre;
using Border = Conv3DBorderMode;

// The three zero points differ from one another, so swapping two of them changes the result. The
// multiplier and shift scale by 3000 / 2^22: a sum of 100000 becomes about 72, added to the output
// zero of 125.
constexpr int kInputZero = 120, kWeightZero = 131, kOutputZero = 125, kMultiplier = 3000, kShift = 22;
constexpr Size3 kOnes = {1, 1, 1}, kTwos = {2, 2, 2}, kThrees = {3, 3, 3};

Format planar(bool u8, int zero) { return u8 ? bytes(1, zero) : Format{}; }
Format deep(bool u8 = false, int zero = 0) {
  Format format = planar(u8, zero);
  format.layout = Layout::NCDHW;
  return format;
}

Values random(bool u8, const Dims& dims) { return u8 ? random_bytes(dims) : random_values(dims); }
// Byte layers take their bias as 32-bit integers in the units of the raw sum, before requantising,
// hence whole numbers up to 9999 in size. bias_constant() then picks the matching element type.
Values random_bias(bool u8, int count) {
  return u8 ? random_integers({count}, -9999, 9999) : random_values({count});
}
Constant bias_constant(bool u8, const Values& v) {
  return u8 ? Constant(v.as<int32_t>()) : Constant(v.as<float>());
}
// Byte sums are whole numbers, which a double holds exactly up to 2^53, so the cast to int64_t
// loses nothing. Float sums pass through unchanged.
double finished(bool u8, double sum) {
  return u8 ? requantised(int64_t(sum), kMultiplier, kShift, kOutputZero) : sum;
}

// The status is checked with EXPECT_EQ because the ASSERT macros need a function that returns
// void. After a failed forward the caller still gets whatever the output holds, so look at the
// status failure first.
Values run(const LayerCase& layer) {
  TestNet net(layer.build());
  EXPECT_EQ(net.forward_middle(layer.input_values()), kOk);
  return net.outputs().at(0);
}

// ---- Deconvolution ----

Values deconvolve(const TolN_DeConvolutionLayer& l, bool u8, const Values& in, const Values& w,
                  const Values& bias, const Dims& out) {
  // Works backwards from each output pixel to the input pixels that reach it, rather than
  // spreading each input over the output, so every output value is one independent sum.
  return generate(out, [&](int n, int o, int y, int x) {
    // Any non-zero has_bias counts as true; the first shape in the table below uses 5 to hold the
    // layer to that.
    double sum = l.has_bias != 0 ? bias.data[o] : 0;
    for (int i = 0; i < w.dims.c; ++i)
      for (int u = 0; u < l.kernel.h; ++u)
        for (int v = 0; v < l.kernel.w; ++v) {
          // This is the output position in padded coordinates less the tap's offset; an input
          // pixel lies there only at multiples of the stride. With stride 2, pad 1 and a kernel of
          // 3, output row 0 gives 1, 0 and -1 for u = 0, 1, 2, so only u = 1 contributes, from
          // input row 0.
          const int row = y + l.pads.top - u * l.dilation.h, column = x + l.pads.left - v * l.dilation.w;
          // The sign test is needed beside the remainder test: -2 % 2 is 0 in C++, so a negative
          // position could otherwise pass as an input row.
          if (row < 0 || column < 0 || row % l.stride.h != 0 || column % l.stride.w != 0) continue;
          if (row / l.stride.h >= in.dims.h || column / l.stride.w >= in.dims.w) continue;
          // Finds the group of output o, then the first input channel of that group. With 22
          // inputs, 10 outputs and 2 groups, output 7 is in group 7 / 5 = 1 and reads input
          // channels 11 to 21.
          const double value =
              in.at(n, o / (out.c / l.group) * w.dims.c + i, row / l.stride.h, column / l.stride.w);
          sum += (value - u8 * kInputZero) * (w.at(o, i, u, v) - u8 * kWeightZero);
        }
    return finished(u8, sum);
  });
}

// Crosses nine windows with three shapes in floats and bytes. The expected values are generated
// over the extents the layer itself reported, so this compares values; the next test spells the
// output extents out.
TEST(DeConv, EveryPathAgreesWithTheDefinition) {
  const struct {
    Size2 kernel, stride, dilation = {1, 1};
  } windows[] = {{{2, 2}, {2, 2}}, {{3, 3}, {2, 2}}, {{3, 3}, {1, 1}},
                 {{4, 4}, {4, 4}}, {{4, 4}, {2, 2}}, {{4, 4}, {1, 1}},
                 {{8, 8}, {8, 8}}, {{5, 2}, {3, 1}}, {{3, 3}, {2, 2}, {2, 3}}};
  // The shapes cover two groups with unequal pads and an output adjustment, one input channel
  // feeding 67 outputs, and one channel per group. The last has has_bias 0 but is still handed a
  // bias constant, so a kernel that added it anyway would fail.
  const struct {
    Dims in;
    int outputs, group, has_bias;
    Pads pads;
    OutputAdjustment adjustment;
  } shapes[] = {{{2, 22, 3, 19}, 10, 2, 5, {1, 1, 1, 2}, {1, 0, 0, 2}},
                {{1, 1, 1, 2}, 67, 1, 1, {}, {1, 2, 0, 0}},
                {{1, 3, 2, 35}, 3, 3, 0, {}, {}}};
  for (const bool u8 : {false, true})
    for (const auto& window : windows)
      for (const auto& s : shapes) {
        // Subtracting the array from the element's address gives the row index in windows, which
        // identifies the failing combination.
        SCOPED_TRACE(testing::Message() << u8 << " window " << &window - windows << " " << s.in);
        const TolN_DeConvolutionLayer layer{.group = s.group,
                                            .out_channels = s.outputs,
                                            .kernel = window.kernel,
                                            .stride = window.stride,
                                            .dilation = window.dilation,
                                            .pads = s.pads,
                                            .has_bias = s.has_bias,
                                            .multiplier = kMultiplier,
                                            .shift = kShift,
                                            .adjustment = s.adjustment};
        const Values in = random(u8, s.in), bias = random_bias(u8, s.outputs);
        // Weights are ordered output first, then input within the group, then kernel row and
        // column. deconvolve() indexes them the same way.
        const Values w = random(u8, {s.outputs, s.in.c / s.group, window.kernel.h, window.kernel.w});
        const Constant weights = u8 ? Constant(w.as<uint8_t>()).quantised(1, kWeightZero) : w.as<float>();
        const Values out =
            run({layer,
                 {{in, planar(u8, kInputZero)}},
                 {.constants = {weights, bias_constant(u8, bias)}, .outputs = {planar(u8, kOutputZero)}}});
        EXPECT_THAT(out, Near(deconvolve(layer, u8, in, w, bias, out.dims), u8 ? 0 : 1e-5));
      }
}

// Here the weights arrive as a second input in input-first order, {4, 3, 3, 3}, while deconvolve()
// needs output-first {6, 2, 3, 3}. The layer's own transpose routine converts them for the
// reference, so an error in that routine could affect both sides.
TEST(DeConv, WeightsGivenAsAnInputServeEveryForward) {
  const TolN_DeConvolutionLayer layer{.group = 2,
                                      .out_channels = 6,
                                      .kernel = {3, 3},
                                      .stride = {2, 2},
                                      .has_bias = 1,
                                      .activation = Activation::PReLU};
  const Values in = random_values({1, 4, 3, 5}), given = random_values({4, 3, 3, 3});
  const Values bias = random_values({6}), slopes = random_values({6});
  std::vector<float> w(given.data.size());
  deconv::mf_TolN_DeConv_TransposeWeight_C_FL(given.as<float>().data(), w.data(), 2, 3, 2, 3, 3);
  // With stride 2 and a kernel of 3 the output is (3 - 1) * 2 + 3 = 7 rows by (5 - 1) * 2 + 3 = 11
  // columns.
  const Values sums = deconvolve(layer, false, in, {{6, 2, 3, 3}, {w.begin(), w.end()}}, bias, {1, 6, 7, 11});
  TestNet net(LayerCase(layer, {in, given}, {.constants = {bias.as<float>(), slopes.as<float>()}}).build());
  ASSERT_EQ(net.forward_middle({in, given}), kOk);
  // The second forward gets no new operands and must still give the right answer. A layer that
  // reordered the weight input in place would reorder it twice and fail here.
  ASSERT_EQ(net.forward_middle(), kOk);
  EXPECT_THAT(net.outputs()[0], Near(reference::activate(sums, Activation::PReLU, slopes.data), 1e-5));
}

TEST(DeConv, RefusesBeforeItWrites) {
  const Values in({1, 2, 3, 3});
  // Starts from a layer that fits its operands, 2 outputs * 2 inputs * 9 taps = 36 weights, and
  // lets each case spoil one thing. The change is a plain function pointer, so the lambdas passed
  // in cannot capture.
  const auto refusal = [&](void (*change)(TolN_DeConvolutionLayer&), bool u8 = false) {
    TolN_DeConvolutionLayer layer{.out_channels = 2, .kernel = {3, 3}};
    change(layer);
    const Constant weights = u8 ? Constant(std::vector<uint8_t>(36)) : std::vector<float>(36);
    return refusal_of({layer, {{in, planar(u8, 0)}}, {.constants = {weights}}});
  };
  EXPECT_THAT(refusal([](auto& l) { l.group = 0; }), Is(kInvalidArgument));
  EXPECT_THAT(refusal([](auto& l) { l.group = 3; }), Is(kInvalidArgument, "InCh/group: 2"));
  EXPECT_THAT(refusal([](auto& l) { l.stride.h = -1; }), Is(kInvalidArgument));
  // Each of the two values is allowed alone; padding and adjusting the same side is what gets
  // refused.
  EXPECT_THAT(refusal([](auto& l) { l.pads.top = 1, l.adjustment.top = 1; }),
              Is(kInvalidArgument, "Pad error"));
  EXPECT_THAT(refusal([](auto& l) { l.adjustment.left = -1; }), Is(kInvalidArgument));
  EXPECT_THAT(refusal([](auto& l) { l.has_bias = 1; }), Is(kInvalidArgument));
  // Three outputs would need 3 * 2 * 9 = 54 weights, but only 36 are given.
  EXPECT_THAT(refusal([](auto& l) { l.out_channels = 3; }), Is(kInvalidArgument));
  EXPECT_THAT(refusal([](auto& l) { l.activation = Activation{4}; }), Is(kInvalidArgument, "relu(4)"));
  // A 64-bit value cannot be shifted by 64 in C++. This case uses byte weights because the shift
  // belongs to requantising.
  EXPECT_THAT(refusal([](auto& l) { l.shift = 64; }, true), Is(kInvalidArgument));
  // A batch of 0 succeeds although the activation is one refused above, so the empty case must
  // return before the activation is examined.
  EXPECT_THAT(refusal_of({TolN_DeConvolutionLayer{.activation = Activation{4}},
                          {Values({0, 1, 3, 3})},
                          {.constants = {std::vector<float>(1)}}}),
              Is(kOk));
  // The second input stands in for the weights and has 1 * 2 * 3 * 3 = 18 elements where the layer
  // expects 2.
  EXPECT_THAT(refusal_of({TolN_DeConvolutionLayer{}, {in, in}}), Is(kInvalidArgument, "size:18 vs 2"));
}

TEST(DeConv, TheByteReferencePathChecksItsSlicesOnceTheyArePlanned) {
  for (const uint32_t revision : {282, 283}) {
    TestNet net(LayerCase(TolN_DeConvolutionLayer{}, {{Values({1, 1, 2, 2}), bytes()}},
                          {.constants = {std::vector<uint8_t>(1)}}, {.revision = revision})
                    .build());
    // The size is cut by one byte after build(), once planning has filled it in; changed earlier
    // it would be overwritten. Revision 283 must notice and fail, while 282 must still run.
    net->at<DeConvEnv>(net.model().layer(0).env).accumulator_bytes -= 1;
    EXPECT_EQ(net.forward_middle(), revision == 283 ? kFailure : kOk);
  }
}

// ---- 3-D convolution ----

// -1 for the constant.
int source_of(int at, int extent, Border mode) {
  // Maps a tap position to an index on one axis. For extent 5, position -1 becomes 0 under
  // Replicate, 1 under Reflect and 0 under Symmetric; position 5 becomes 4, 3 and 4.
  if (at >= 0 && at < extent) return at;
  if (mode == Border::Constant) return -1;
  if (mode == Border::Replicate) return std::clamp(at, 0, extent - 1);
  // Folds once only, so the padding must be smaller than the extent: position -3 with extent 3
  // would give 3, one past the end. The refusal test expects a Reflect pad of 3 on that extent to
  // be rejected.
  if (mode == Border::Reflect) return at < 0 ? -at : 2 * extent - 2 - at;
  return at < 0 ? -1 - at : 2 * extent - 1 - at;
}

TEST(Conv3D, EveryLayoutAgreesWithTheDefinition) {
  constexpr Pads3 kPads = {1, 2, 1, 0, 1, 2};
  const struct {
    WeightLayout layout;
    int inputs, outputs, group, width;
    Size3 kernel, stride, dilation;
    Pads3 pads;
    Border border = Border::Constant;
  } cases[] = {
      {WeightLayout::Plain, 5, 6, 1, 19, kThrees, kOnes, kOnes, kPads, Border::Reflect},
      {WeightLayout::Blocked, 12, 10, 2, 17, kThrees, kOnes, kOnes, kPads},
      {WeightLayout::Blocked, 1, 66, 1, 5, kThrees, kTwos, kOnes, {}},
      {WeightLayout::Blocked, 6, 5, 1, 37, {2, 1, 3}, {1, 2, 2}, {2, 1, 3}, kPads, Border::Symmetric},
      {WeightLayout::Blocked, 6, 6, 6, 9, kThrees, kOnes, kOnes, kPads, Border::Replicate},
      {WeightLayout::Winograd, 5, 6, 1, 18, kThrees, kOnes, kOnes, kPads},
      {WeightLayout::Winograd, 2, 3, 1, 8, kThrees, kOnes, kOnes, kPads, Border::Symmetric},
      {WeightLayout::Columns, 5, 7, 1, 9, {1, 2, 3}, {2, 1, 1}, {1, 2, 1}, kPads},
      {WeightLayout::Columns, 3, 5, 1, 4, kOnes, kOnes, kOnes, {}}};
  for (const bool u8 : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << u8 << " case " << &c - cases);
      // The width also decides whether the case has a bias: widths 8 and 9 run without one.
      // Changing a width in the table can therefore switch the bias on or off.
      const bool scaled = u8 && c.layout == WeightLayout::Winograd, has_bias = c.width != 9 && c.width != 8;
      const TolN_Conv3DLayer layer{.border_value = u8 ? border_value_of_byte(3) : 3,
                                   .border_mode = c.border,
                                   .group = c.group,
                                   .out_channels = c.outputs,
                                   .kernel = c.kernel,
                                   .stride = c.stride,
                                   .dilation = c.dilation,
                                   .pads = c.pads,
                                   .has_bias = has_bias,
                                   .multiplier = kMultiplier,
                                   .shift = uint8_t(kShift + 3 * scaled),
                                   .activation = Activation::PReLU};
      // Extents are written height, width, depth, but at() and the generate() callbacks take their
      // indices as depth, height, width. Here the width is c.width, and height and depth are both
      // 4.
      const Values in = random(u8, {2, c.inputs, 4, c.width, 4}), slopes = random_values({c.outputs});
      const Values w = random(u8, {c.outputs, c.inputs / c.group, c.kernel.h, c.kernel.w, c.kernel.d});
      const Values bias = random_bias(u8, c.outputs);
      Values stored_bias = bias;
      // Byte Winograd works on scaled sums, so the stored bias is multiplied by the same scale,
      // and the three extra shift bits above divide by 8 to take it out again. The plain bias is
      // kept for the reference, which knows nothing of the scale.
      for (double& b : stored_bias.data) b *= scaled ? model::kWinograd3DScale : 1;
      const Constant weights = u8 ? model::pack_conv3d(layer, c.layout, w.as<uint8_t>(), kWeightZero)
                                  : model::pack_conv3d(layer, c.layout, w.as<float>());
      const Values out = run({layer,
                              {{in, deep(u8, kInputZero)}},
                              {.constants = {weights, bias_constant(u8, stored_bias), slopes.as<float>()},
                               .outputs = {deep(u8, kOutputZero)}}});
      const auto expected = [&](int n, int o, int z, int y, int x) {
        double sum = has_bias ? bias.data[o] : 0;
        // generate() serves only as a loop over the weight taps; its result is dropped and the
        // total builds up in sum. The dims again go height, width, depth while a, b and k step
        // through depth, height and width.
        generate({1, w.dims.c, w.dims.h, w.dims.w, w.dims.d}, [&](int, int i, int a, int b, int k) {
          const int d = source_of(z * c.stride.d + a * c.dilation.d - c.pads.front, in.dims.d, c.border);
          const int h = source_of(y * c.stride.h + b * c.dilation.h - c.pads.top, in.dims.h, c.border);
          const int v = source_of(x * c.stride.w + k * c.dilation.w - c.pads.left, in.dims.w, c.border);
          // One axis outside the input is enough to make the whole tap the constant border, 3.
          // Indices are negative only in Constant mode.
          const double value =
              std::min({d, h, v}) < 0 ? 3 : in.at(n, o / (c.outputs / c.group) * w.dims.c + i, d, h, v);
          // The input zero is subtracted only for byte Winograd, where a border tap counts as 3 -
          // 120 = -117. The other byte layouts multiply the raw input byte, while the weight zero
          // comes off in every byte case.
          return sum += (value - scaled * kInputZero) * (w.at(o, i, a, b, k) - u8 * kWeightZero);
        });
        // The slope applies to float sums that are not positive. Byte runs carry the same PReLU
        // setting and slopes, yet their expected value is the requantised sum alone.
        return u8 || sum > 0 ? finished(u8, sum) : sum * slopes.data[o];
      };
      EXPECT_THAT(out, Near(generate(out.dims, expected), u8 ? 0 : 5e-5));
    }
}

// The packers share WeightOrder with the kernels, so only this ties both to the stored format.
TEST(Conv3D, WeightsLieWhereStoredModelsHaveThem) {
  // Gives the offset of the third tap of a group's last output and last input channel, so that
  // each pitch adds its share and a wrong one shows up in the total.
  const auto place = [](WeightLayout layout, DataType type, int groups, int channels, int taps, int group) {
    const conv3d::WeightOrder order(layout, type, groups, channels, channels, taps);
    return order.output(group, channels - 1) + order.input(channels - 1) + 2 * order.tap_pitch;
  };
  EXPECT_EQ(place(WeightLayout::Plain, DataType::F32, 1, 6, 27, 0), (5 * 6 + 5) * 27 + 2);
  // Outputs lie in blocks of four. Six channels take two blocks per group, so output 5 of group 1
  // is lane 1 of block 2 + 1 = 3.
  EXPECT_EQ(place(WeightLayout::Blocked, DataType::F32, 2, 6, 27, 1), ((3 * 6 + 5) * 27 + 2) * 4 + 1);
  // Bytes block the inputs by four as well: six inputs fill two blocks, and input 5 is lane 1 of
  // the second, hence (3 * 2 + 1) * 4 + 1.
  EXPECT_EQ(place(WeightLayout::Blocked, DataType::U8, 2, 6, 27, 1),
            (((3 * 2 + 1) * 4 + 1) * 27 + 2) * 4 + 1);
  // With one channel per group the groups themselves are packed four to a block, so group 5 is
  // lane 1 of block 1.
  EXPECT_EQ(place(WeightLayout::Blocked, DataType::U8, 6, 1, 27, 5), (27 + 2) * 4 + 1);
  // In the Winograd order the tap varies slowest: tap 2 skips two full sets of two output blocks
  // before output block and input are added.
  EXPECT_EQ(place(WeightLayout::Winograd, DataType::F32, 1, 6, 64, 0), ((2 * 2 + 1) * 6 + 5) * 4 + 1);
  EXPECT_EQ(place(WeightLayout::Columns, DataType::U8, 1, 6, 27, 0), ((6 + 5) * 27 + 2) * 4 + 1);
}

// Each row of four a, b, c, d shrinks to a + b + c and b - c - d: 1 + 2 + 4 = 7 and 2 - 4 - 8 =
// -10, then 3 and -1 for the row of ones.
TEST(Conv3D, WinogradsRowTransformAndGather) {
  const float rows[8] = {1, 2, 4, 8, 1, 1, 1, 1};
  float out[4];
  conv3d::mf_TolN_Conv3D_WinoRowOut_FL(rows, out);
  EXPECT_THAT(out, ElementsAre(7, -10, 3, -1));
  const uint8_t volume[4] = {1, 2, 3, 4};
  // Left uninitialised, so the zeros expected at 2 and 16 must be written by the gather. They are
  // fill, since bytes 1 to 4 less the zero point 5 cannot give 0; byte 2 gives -3 and byte 3 gives
  // -2.
  int16_t block[256];
  conv3d::mf_TolN_Conv3D_WinoGather_U8(volume, 2, 1, 2, 2, 2, block, 5);
  EXPECT_THAT((std::array{block[1], block[2], block[16], block[64]}), ElementsAre(-3, 0, 0, -2));
}

TEST(Conv3D, RefusesBeforeItWrites) {
  const auto make = [](uint32_t layout, void (*change)(TolN_Conv3DLayer&)) {
    TolN_Conv3DLayer layer{
        .out_channels = 2, .kernel = kThrees, .stride = kOnes, .dilation = kOnes, .pads = {1}};
    change(layer);
    return LayerCase(layer, {{Values({1, 2, 3, 3, 3}), deep()}},
                     {.constants = {{std::vector<float>(512), {512}, Layout{layout}}}})
        .build();
  };
  EXPECT_THAT(refusal_of(make(21, [](auto&) {})), Is(kNotLoaded, "mf_TolN_Conv3D_FL_forward"));
  EXPECT_THAT(refusal_of(make(20, [](auto& l) { l.stride = kTwos; })),
              Is(kInvalidArgument, "Don't have match"));
  // Group 0 has to be caught before any channel count is divided by it.
  EXPECT_THAT(refusal_of(make(32, [](auto& l) { l.group = 0; })), Is(kInvalidArgument, "[GRP ERROR]"));
  EXPECT_THAT(refusal_of(make(32, [](auto& l) { l.has_bias = 1; })), Is(kInvalidArgument, "[PTR ERROR]"));
  // Each model breaks one requirement of its weight layout or its operands. For example, 10
  // outputs need at least 10 * 2 * 27 = 540 weights, more than the 512 supplied, and PReLU is
  // requested without a slope constant.
  for (const Model& model :
       {make(44, [](auto& l) { l.group = 2; }), make(44, [](auto& l) { l.stride = kTwos; }),
        make(45, [](auto& l) { l.border_mode = Border::Reflect; }),
        make(32, [](auto& l) { l.border_mode = Border::Reflect, l.pads.top = 3; }),
        make(32, [](auto& l) { l.pads.bottom = -1; }), make(32, [](auto& l) { l.out_channels = 10; }),
        make(32, [](auto& l) { l.kernel.w = 4, l.stride = kTwos; }),
        make(32, [](auto& l) { l.activation = Activation::PReLU; })}) {
    EXPECT_THAT(refusal_of(model), Is(kInvalidArgument));
  }
  TestNet net(make(32, [](auto&) {}));
  // The post-decrement does two jobs: the comparison sees the planned 384 bytes, and the plan is
  // left one byte short for the forward below, which must then refuse.
  EXPECT_EQ(net->at<Conv3DEnv>(net.model().layer(0).env).workspace_bytes--, 2u * 3 * 4 * 4 * 4);
  EXPECT_EQ(net.forward_middle(), kInvalidArgument);
}

// ---- The other 3-D operators ----

TEST(Pooling3D, AgreesWithTheDefinition) {
  constexpr int kFill = 77;
  for (const bool u8 : {false, true})
    for (const PoolingMethod method : {PoolingMethod::Max, PoolingMethod::Average})
      for (const PoolingPadMode mode :
           {PoolingPadMode::Ceil, PoolingPadMode::ByPadType, PoolingPadMode::Explicit})
        for (const int stride : {1, 2, 3}) {
          SCOPED_TRACE(testing::Message() << u8 << int(method) << int(mode) << stride);
          const Values in = random(u8, {2, 2, 4, 20, 4});
          const Values out = run({TolN_Pooling3DLayer{.pad_mode = mode,
                                                      .border_value = border_value_of_byte(kFill),
                                                      .kernel = kThrees,
                                                      .stride = {2, 1, stride},
                                                      .pad_front = 1,
                                                      .pads = {1, 1, 1, 1},
                                                      .pad_back = 1,
                                                      .method = method},
                                  {{in, deep(u8)}}});
          // The tap number encodes three offsets: tap 14 is 1 in depth, 1 in height and 2 in
          // width. Each axis starts one before the input because of the pad of 1.
          const auto expected = [&](int n, int c, int z, int y, int x) -> double {
            // The maximum starts at -2, so random inputs must stay above that or a wrong maximum
            // would be expected.
            double most = -2, sum = 0, count = 0;
            for (int tap = 0; tap < 27; ++tap) {
              const int d = 2 * z - 1 + tap / 9, h = y - 1 + tap / 3 % 3, w = stride * x - 1 + tap % 3;
              const bool real = std::min({d, h, w}) >= 0 && d < 4 && h < 4 && w < 20;
              if (real) most = std::max(most, in.at(n, c, d, h, w));
              // Index 4, or 20 in width, is the single padded layer behind the input and may count
              // towards the average. Anything further lies beyond the padding and never counts,
              // and ByPadType leaves out padded taps altogether.
              if (!real && (mode == PoolingPadMode::ByPadType || d > 4 || h > 4 || w > 20)) continue;
              sum += real ? in.at(n, c, d, h, w) : u8 * kFill;
              ++count;
            }
            if (method == PoolingMethod::Max) return most;
            // Multiplies by a float reciprocal, adds a half and truncates, as sum / count might
            // round differently and bytes are compared with no tolerance. A sum of 10 over 4 taps
            // gives 2.5 + 0.5 = 3.
            return u8 ? int(float(sum) * (1 / float(count)) + 0.5f) : sum / count;
          };
          EXPECT_THAT(out, Near(generate(out.dims, expected), u8 ? 0 : 1e-6));
        }
  const Operand in(Values({1, 1, 2, 2, 2}), deep());
  EXPECT_THAT(refusal_of({TolN_Pooling3DLayer{.kernel = kOnes, .pad_back = -1}, {in}}), Is(kInvalidArgument));
  EXPECT_THAT(refusal_of({TolN_Pooling3DLayer{.kernel = kOnes}, {in}, {.outputs = {deep(true)}}}),
              Is(kNotSupported));
}

TEST(Eltwise3D, SumsFloatsInPairsAndBytesExactly) {
  const Dims dims{2, 2, 2, 261, 2};
  for (const bool u8 : {false, true})
    for (const int count : {2, 5}) {
      std::vector<Operand> in;
      // Every operand gets its own zero point, 100 + k, so applying one operand's zero to another
      // shows up in the sum.
      for (int k = 0; k < count; ++k) in.emplace_back(random(u8, dims), deep(u8, 100 + k));
      in[1].format.align = Dims{};
      const TolN_EltwiseLayer layer{.multipliers = {1 << 21, -(1 << 22), 12345, 1 << 20, 1 << 19},
                                    .activation = Activation::ReLU};
      const auto expected = [&](int n, int c, int z, int y, int x) -> double {
        const auto at = [&](int k) { return float(in[k].values.at(n, c, z, y, x)); };
        // Float addition is not associative and the comparison is exact, so the additions must be
        // grouped as the layer does them: operands 0 and 2, then 1 and 3, then the fifth.
        if (!u8)
          return std::max(0.0f, count == 2 ? at(0) + at(1) : (at(0) + at(2)) + (at(1) + at(3)) + at(4));
        int64_t sum = 0;
        // Each operand's multiplier is applied inside the 64-bit sum, which is why requantised()
        // then gets a multiplier of 1. A negative multiplier subtracts its operand.
        for (int k = 0; k < count; ++k) sum += (int64_t(at(k)) - 100 - k) * layer.multipliers[k];
        return requantised(sum, 1, layer.shift, kOutputZero);
      };
      EXPECT_THAT(run({layer, in, {.outputs = {deep(u8, kOutputZero)}}}), Exactly(generate(dims, expected)));
    }
  const Operand f(Values({1, 1, 2, 2, 2}), deep()), b(f.values, deep(true));
  EXPECT_THAT(refusal_of({TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_MAX}, {f, f}}),
              Is(kNotSupported, "[2]"));
  EXPECT_THAT(refusal_of({TolN_EltwiseLayer{.activation = Activation::ReLU6}, {f, f}}),
              Is(kInvalidArgument, "relu(2)"));
  EXPECT_THAT(refusal_of({TolN_EltwiseLayer{}, {f, b}}), Is(kInvalidArgument));
  EXPECT_THAT(refusal_of({TolN_EltwiseLayer{}, std::vector(11, b)}), Is(kInvalidArgument));
}

TEST(Moves3D, ReshapeKeepsTheSequenceAndPermuteReordersTheAxes) {
  for (const bool u8 : {false, true}) {
    // Both hold 45 values per channel, but flat cuts them into rows of 3 instead of 5, so only the
    // order in memory is kept, not the row positions.
    const Values in = random(u8, {2, 2, 3, 5, 3}), flat({2, 2, 15, 3}, in.data);
    const TolN_ReshapeLayer flatten{.target = {2, 2, 15, 3}};
    const TolN_ReshapeLayer deepen{.target = {2, 2, 3, 5}, .layout = Layout::NCDHW, .target_depth = 3};
    EXPECT_EQ(run({flatten, {{in, deep(u8)}}, {.outputs = {{.layout = Layout::NCHW}}}}), flat);
    EXPECT_EQ(run({deepen, {{flat, planar(u8, 0)}}, {.outputs = {deep(u8)}}}), in);
    EXPECT_THAT(refusal_of({deepen, {{in, deep(u8)}}}), Is(kNotSupported, "layout"));
    // Four elements cannot fill the target of 2 * 2 * 3 * 5 * 3 = 180.
    EXPECT_THAT(refusal_of({deepen, {{Values({1, 1, 2, 2}), planar(u8, 0)}}, {.outputs = {deep(u8)}}}),
                Is(kInvalidArgument));

    // Each entry of order names the input axis that the output axis takes, counting batch,
    // channel, depth, height, width. Output depth, height and width come from input height, width
    // and depth, hence in.at(c, n, x, z, y).
    EXPECT_EQ(
        run({TolN_TransposeLayer{.order = {1, 0, 3, 4, 2}}, {{in, deep(u8)}}}),
        generate({2, 2, 5, 3, 3}, [&](int n, int c, int z, int y, int x) { return in.at(c, n, x, z, y); }));
    // Axis 2 appears twice and axis 3 is missing, so this is no permutation.
    EXPECT_THAT(refusal_of({TolN_TransposeLayer{.order = {0, 1, 2, 2, 4}}, {{in, deep(u8)}}}),
                Is(kInvalidArgument));
  }
}

}  // namespace
}  // namespace sumbra::test
