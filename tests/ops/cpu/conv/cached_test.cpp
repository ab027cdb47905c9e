/*
 * Runs the ConvCached operator on float layers, one for each weight layout, and compares the
 * results with a plain reference convolution. A case draws random operands, works out the smallest
 * cache its kernel accepts, and builds a one-layer model with weights packed for that layout. The
 * tests then change single members of the case, or words of the built model, and run it or look at
 * its refusal. Members must be changed before the build, since the model is made from their values
 * at that moment. Further tests pin down the exact rounding order and the stored order of the
 * packed weights.
 */
#include "ops/cpu/conv/cached.h"

#include <cmath>
#include <cstring>

#include "model/cached_convolution.h"
#include "support/convolution.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

constexpr Layout kPointwise = Layout::Cached1x1, kStride1 = Layout::Cached3x3S1,
                 kStride2 = Layout::Cached3x3S2, kWinograd = Layout::CachedWinograd,
                 kDepthwise = Layout::ConvWeights;

// A layer with random constants and the least cache that its kernel admits.
struct Case {
  Case(Layout form, const Dims& in, int out_channels, Pads pads = {},
       Activation activation = Activation::None, int depthwise_stride = 1)
      : layout(form), input(random_values(in)) {
    // The stride-2 layout fixes its own stride, so depthwise_stride has no effect there.
    const int size = form == kPointwise ? 1 : 3, stride = form == kStride2 ? 2 : depthwise_stride;
    layer = {.group = form == kDepthwise ? in.c : 1,
             .out_channels = out_channels,
             .kernel = {size, size},
             .stride = {stride, stride},
             .pads = pads,
             .has_bias = 1,
             .activation = activation};
    weights = random_values({out_channels, in.c / layer.group, size, size}, -4, 4);
    bias = random_values({out_channels}).data;
    slopes = random_values({out_channels}).data;
    // Only the depthwise size depends on the width: 5 columns with 3 and 2 of padding round up
    // from 10 to 12 and give 1024 + 28 * 12 = 1360 bytes. The size is not computed again when a
    // test changes the input later.
    cache_bytes = 1024 + (form == kPointwise  ? 512 * 1024
                          : form == kStride1  ? 288 * in.c
                          : form == kStride2  ? 672 * in.c
                          : form == kWinograd ? 1536 * (round_up(in.c, 4) + round_up(out_channels, 4))
                                              : 28 * round_up(in.w + pads.left + pads.right, 4));
  }

  LayerCase build() const {
    const std::vector<float> natural = weights.as<float>();
    LayerOptions options{.outputs = {{.align = output_align}}, .env = ClassId::ConvCached};
    // Depthwise weights stay in natural order; the other layouts need the packer.
    options.constants.push_back(layout == kDepthwise
                                    ? Constant(natural, weights.dims, layout)
                                    : model::pack_cached_weights(natural, weights.dims, layout));
    // The constants are found by position: weights, bias, slopes. An emptied bias therefore leaves
    // no gap, and has_bias must be set to 0 with it, or the slopes would stand where the bias is
    // expected.
    if (!bias.empty()) options.constants.push_back(std::vector<float>(bias.begin(), bias.end()));
    if (layer.activation == Activation::PReLU && !slopes.empty()) {
      options.constants.push_back(std::vector<float>(slopes.begin(), slopes.end()));
    }
    return {layer, {input}, options, {.cache_bytes = cache_bytes}};
  }

  // Adds whatever bias holds and does not look at has_bias, so a test clears the vector when it
  // expects no bias.
  Values expected() const {
    return reference::activate(reference::convolve(layer, input, weights, bias), layer.activation, slopes);
  }

  Layout layout;
  TolN_ConvolutionLayer layer;
  Values input, weights;
  std::vector<double> bias, slopes;
  uint32_t cache_bytes;
  Dims output_align = {.c = 4};
};

// Weight layouts and strides.
constexpr std::pair<Layout, int> kEveryKernel[] = {{kPointwise, 1}, {kStride1, 1},   {kStride2, 2},
                                                   {kWinograd, 1},  {kDepthwise, 1}, {kDepthwise, 2}};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << "layout " << to_underlying(c.layout) << ", " << c.input.dims << " to "
             << c.layer.out_channels;
}

// Every remainder of channels, of columns and of rows, and planes too small for a vector.
TEST(ConvCached, EveryKernelAgreesWithTheDefinition) {
  constexpr Dims kInputs[] = {{1, 3, 3, 3},  {2, 5, 4, 5},  {1, 2, 5, 6},  {1, 4, 6, 8},  {2, 7, 7, 9},
                              {1, 3, 9, 15}, {1, 8, 8, 30}, {1, 2, 3, 57}, {1, 35, 7, 7}, {1, 2, 19, 4}};
  constexpr Pads kPads[] = {{}, {1, 1, 1, 1}, {0, 2, 3, 1}};
  int turn = 0;
  for (const auto& [layout, stride] : kEveryKernel) {
    for (const Dims& in : kInputs) {
      for (const Pads& pads : kPads) {
        ++turn;
        Case c(layout, in, layout == kDepthwise ? in.c : 1 + turn % 11, pads, Activation{turn % 4}, stride);
        // Cycles of 4, 5 and 7 turns mix the activations with a missing bias and with a single
        // slope shared by all channels.
        if (turn % 5 == 0) c.bias.clear(), c.layer.has_bias = 0;
        if (turn % 7 == 0) c.slopes.resize(1), c.output_align = {};
        SCOPED_TRACE(c);
        const Values result = run_layer(c.build());
        EXPECT_THAT(result, Near(c.expected(), 5e-5));
        c.cache_bytes *= 4;  // allows wider tiles
        // The tolerance above covers the rounding of the reference alone. Between two cache sizes
        // every bit must agree, so the tile width may not change the order of additions.
        EXPECT_THAT(run_layer(c.build()), Exactly(result));
      }
    }
  }
}

// A has-bias word other than 0 and 1 keeps the bias's place among the constants. Only the depthwise stride-1
// kernel then adds it; the others, like the ordinary convolution of the same layer, do not.
TEST(ConvCached, OnlyAHasBiasWordOfOneAddsTheBiasOutsideDepthwiseStride1) {
  for (const auto& [layout, stride] : kEveryKernel) {
    Case c(layout, {1, 4, 6, 7}, 4, {1, 1, 1, 1}, Activation::PReLU, stride);
    c.layer.has_bias = 2;
    SCOPED_TRACE(c);
    const Values result = run_layer(c.build());
    // Cleared only after the run, so that the model still holds the bias constant and just the
    // expected values lose it.
    if (layout != kDepthwise || stride != 1) c.bias.clear();
    EXPECT_THAT(result, Near(c.expected(), 5e-5));
  }
}

TEST(ConvCached, PointwiseTakesMoreChannelsThanAPanelInTheCacheCould) {
  // The 5500 channels of 25 floats take 550000 bytes, more than the whole cache of 525312. The
  // tolerance is wider because each output adds 5500 rounded terms.
  const Case c(kPointwise, {1, 5500, 5, 5}, 4);
  EXPECT_THAT(run_layer(c.build()), Near(c.expected(), 2e-3));
}

TEST(ConvCached, SumsAreFusedAndInOrderFromTheBias) {
  // Winograd is left out, since it adds transformed values and has no such order of taps.
  for (const Case& c :
       {Case(kPointwise, {1, 5, 3, 9}, 6), Case(kStride1, {1, 3, 5, 13}, 7), Case(kStride2, {1, 3, 5, 13}, 5),
        Case(kDepthwise, {1, 2, 4, 13}, 2), Case(kDepthwise, {1, 2, 5, 15}, 2, {}, Activation::None, 2)}) {
    SCOPED_TRACE(c);
    const Values result = run_layer(c.build());
    const int stride = c.layer.stride.w, size = c.layer.kernel.w;
    const Values expected = generate(result.dims, [&](int, int o, int y, int x) {
      // Both lambdas return float, so the operands have the kernel's precision and std::fma rounds
      // once to float, not to double.
      const auto weight = [&](int i, int ky, int kx) -> float { return c.weights.at(o, i, ky, kx); };
      const auto input = [&](int i, int ky, int kx) -> float {
        return c.input.at(0, c.layout == kDepthwise ? o : i, y * stride + ky, x * stride + kx);
      };
      float sum = c.bias[o];
      // The last case has (15 - 3) / 2 + 1 = 7 output columns: one whole quad and columns 4 to 6.
      // A wider input with a second quad would need another bound here.
      if (c.layout == kDepthwise && stride == 2 &&
          x >= 4) {  // after the last whole quad: unfused, by columns
        float columns[3] = {};
        for (int tap = 0; tap < 9; ++tap)
          columns[tap % 3] += weight(0, tap / 3, tap % 3) * input(0, tap / 3, tap % 3);
        // The grouping matters, since float addition is not associative and the comparison is
        // exact.
        return sum + (columns[2] + (columns[0] + columns[1]));
      }
      for (int i = 0; i < c.weights.dims.c; ++i)
        for (int ky = 0; ky < size; ++ky)
          for (int kx = 0; kx < size; ++kx) sum = std::fma(weight(i, ky, kx), input(i, ky, kx), sum);
      return sum;
    });
    EXPECT_THAT(result, Exactly(expected));
  }
}

TEST(ConvCached, WeightsAreStoredInTheirLayouts) {
  // Weight number i of the natural order has the value i + 1.
  const auto packed = [](Layout layout, const Dims& dims) {
    std::vector<float> values(volume(dims));
    for (size_t i = 0; i < values.size(); ++i) values[i] = i + 1;
    const Constant constant = model::pack_cached_weights(values, dims, layout);
    values.resize(constant.bytes.size() / sizeof(float));
    std::memcpy(values.data(), constant.bytes.data(), constant.bytes.size());
    return values;
  };
  // The first four outputs are interleaved, so input 0 gives 1, 4, 7, 10. A quad of zeros follows
  // their three inputs, and the fifth output is stored alone without filling.
  EXPECT_THAT(packed(kPointwise, {5, 3, 1, 1}),
              testing::ElementsAreArray({1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12, 0, 0, 0, 0, 13, 14, 15}));

  // A quad of outputs takes 4 * 2 * 9 = 72 floats. Stride 1 stores the two outputs left over
  // singly, 18 floats each, which makes 108. Stride 2 fills the second quad with zeros, which
  // makes 144.
  const std::vector<float> six = packed(kStride1, {6, 2, 3, 3}), seven = packed(kStride2, {7, 2, 3, 3});
  ASSERT_EQ(six.size(), 108u);
  ASSERT_EQ(seven.size(), 144u);
  // Input 1 starts after 9 taps of 4 outputs, at 36, and each tap then has one lane for each
  // output.
  EXPECT_EQ(six[36 + 4 * 5 + 2], 2 * 18 + 9 + 5 + 1);   // output 2, input 1, tap 5
  EXPECT_EQ(six[72 + 18 + 9 + 4], 5 * 18 + 9 + 4 + 1);  // output 5, input 1, tap 4
  EXPECT_EQ(seven[72 + 2], 6 * 18 + 1);
  EXPECT_EQ(seven[72 + 3], 0);

  const std::vector<float> tiles = packed(kWinograd, {5, 3, 3, 3});
  ASSERT_EQ(tiles.size(), 16u * 4 * 8);
  // Each of the 16 transform places holds 4 inputs by 8 outputs, both rounded up. Output 4 opens
  // the second quad at 16, and input 2 lies 4 * 2 further on. Its first tap has the value 127.
  constexpr int kBlock = 32, kPlace = 16 + 4 * 2, kFirstTap = 4 * 27 + 2 * 9 + 1;  // output 4, input 2
  EXPECT_EQ(tiles[3 * kBlock + kPlace], kFirstTap + 2);
  EXPECT_EQ(tiles[12 * kBlock + kPlace], kFirstTap + 6);
  // Place 2 is half of first tap minus second plus third: (127 - 128 + 129) / 2 = 64.
  EXPECT_EQ(tiles[2 * kBlock + kPlace], (kFirstTap + 1) / 2.0);
  // Output 5 and input 3 do not exist, so their lanes hold zeros.
  EXPECT_EQ(tiles[kPlace + 1], 0);
  EXPECT_EQ(tiles[kPlace + 4], 0);
}

TEST(ConvCached, RefusesWhatNoKernelAdmits) {
  const auto refused = Is(kNotSupported, "[ERROR] Unsupported Cached-optimizing Convolution.");
  for (const Layout layout : {kPointwise, kStride1, kStride2, kWinograd, kDepthwise}) {
    Case c(layout, {1, 3, 6, 6}, 3);
    // One byte below the size with which the same layouts run above, so the limit is tested from
    // both sides.
    --c.cache_bytes;
    EXPECT_THAT(refusal_of(c.build()), refused) << c;
  }
  using Layer = TolN_ConvolutionLayer;
  const Case c(kStride1, {1, 3, 6, 6}, 4);
  for (void (*spoil)(Model&) : std::initializer_list<void (*)(Model&)>{
           [](Model& m) { m.net().clear(kConfigurable); },
           [](Model& m) { m.net().cache_tensor = 0; },
           [](Model& m) { m.net().tensor(m.net().cache_tensor).use_count = 0; },
           [](Model& m) { m.net().tensor(m.layer().constants, 0)->layout = kStride2; },
           [](Model& m) {
             m.layer<Layer>().dilation = {1, 2};
           },
           [](Model& m) { m.layer<Layer>().split_count = 2; },
           [](Model& m) { m.layer<Layer>().group = 3; },
           [](Model& m) { m.layer<Layer>().border_mode = BorderMode::Reflect; },
           [](Model& m) { m.layer<Layer>().border_value = 0.5f; },
           [](Model& m) { m.layer<Layer>().activation = Activation{4}; },
       }) {
    // Built anew for each change, so that no refusal can come from an earlier one.
    Model model = c.build().build();
    spoil(model);
    EXPECT_THAT(refusal_of(model), refused);
  }

  LayerCase two_inputs = c.build(), other_type = c.build(), words = c.build();
  two_inputs.inputs.push_back(c.input);
  other_type.layer_options.outputs[0].type = DataType::U8;
  words.inputs[0].format.type = DataType::S32;
  EXPECT_THAT(refusal_of(two_inputs), Is(kNotSupported));
  EXPECT_THAT(refusal_of(other_type), Is(kNotSupported));
  EXPECT_THAT(refusal_of(words), Is(kNotSupported, "[Error] Unsupported Data Type."));
}

TEST(ConvCached, RefusesWhatWouldLeaveItsBuffers) {
  for (void (*spoil)(Case&) : std::initializer_list<void (*)(Case&)>{
           [](Case& c) { c.layer.group = 0; },
           [](Case& c) { c.layer.pads.left = -1; },
           [](Case& c) {
             // Two rows are fewer than the three of the kernel, but integer division cuts (2 - 3)
             // / 2 to 0, and adding 1 gives a row.
             c.input = random_values({1, 3, 2, 6});
           },  // the shape rule still counts one row
           [](Case& c) {
             c.weights = random_values({5, 2, 3, 3});
           },
           [](Case& c) { c.bias.pop_back(); },
           [](Case& c) { c.slopes.pop_back(); },
           [](Case& c) { c.slopes.clear(); },
       }) {
    Case c(kStride2, {1, 3, 6, 6}, 5, {}, Activation::PReLU);
    spoil(c);
    EXPECT_THAT(refusal_of(c.build()), Is(kInvalidArgument));
  }

  // Weights that are long enough in their natural form, and end with the model.
  Case c(kWinograd, {1, 4, 6, 6}, 4, {1, 1, 1, 1});
  c.bias.clear(), c.layer.has_bias = 0;
  LayerCase unpacked = c.build();
  // Natural weights are 4 * 4 * 9 = 144 floats, while the packed form needs 16 * 4 * 4 = 256. With
  // the bias gone nothing follows them, so trusting the layout word would read past the end.
  unpacked.layer_options.constants = {Constant(c.weights.as<float>(), c.weights.dims, kWinograd)};
  EXPECT_THAT(refusal_of(unpacked), Is(kInvalidArgument));

  Model model = c.build().build();
  // Leaves 64 bytes of scratch. The layer itself is sound, so the status must be kFailure and not
  // the kNotSupported of a layer that was not admitted.
  model.env<ConvCachedEnv>().workspace = model.net().work_size - 64;
  const auto overrun = refusal_of(model);
  EXPECT_THAT(overrun, Is(kFailure));
  EXPECT_THAT(overrun.messages, testing::Not(testing::HasSubstr("Cached_Opt")));  // it was admitted
}

}  // namespace
}  // namespace sumbra::test
