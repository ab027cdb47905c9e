// ReLU, ReLU6, PReLU, Sigmoid and Scale, which also stands for the fused activations.
#include <algorithm>
#include <cmath>

#include "support/test_net.h"

namespace sumbra::test {
namespace {

// Shorter than a vector, odd with a tail, and a whole number of vectors.
constexpr Dims kShapes[] = {{1, 5, 1, 1}, {2, 3, 5, 7}, {1, 1, 1, 10}, {1, 2, 4, 8}};

// Reference for one value after activation. The slope matters only for PReLU at x <= 0, and
// Activation::None falls through to the last line and returns x unchanged.
double activated(Activation kind, double x, double slope) {
  if (kind == Activation::ReLU) return std::max(x, 0.0);
  if (kind == Activation::ReLU6) return std::clamp(x, 0.0, 6.0);
  return kind == Activation::PReLU && x <= 0 ? x * slope : x;
}

TEST(Activations, FloatsMatchTheirDefinitions) {
  for (const Dims& dims : kShapes) {
    SCOPED_TRACE(dims);
    // The range -8 to 8 reaches past both limits of ReLU6, so clamping at 0 and at 6 are each
    // exercised.
    const Values in = random_values(dims, -8, 8), slopes = random_values({dims.c});
    // With shared_slope every channel uses slopes.data[0], matching the run below that passes a
    // single slope for the whole image.
    const auto expected = [&](Activation kind, bool shared_slope = false) {
      return generate(dims, [&](int n, int c, int y, int x) {
        return activated(kind, in.at(n, c, y, x), slopes.data[shared_slope ? 0 : c]);
      });
    };
    // Gives the output a different channel alignment from the input, so a kernel that stepped both
    // with one pitch would write to the wrong place.
    const Format wider{.align = Dims{.c = 16}};
    EXPECT_THAT(run_layer({TolN_ReLULayer{}, {in}, {.outputs = {wider}}}),
                Exactly(expected(Activation::ReLU)));
    // Input and output share storage here, so each value must be read before it is overwritten.
    EXPECT_THAT(run_layer({TolN_ReLU6Layer{}, {in}, {.in_place = true}}),
                Exactly(expected(Activation::ReLU6)));
    EXPECT_THAT(run_layer({TolN_PReLULayer{}, {in}, {.constants = {slopes.as<float>()}}}),
                Near(expected(Activation::PReLU), 1e-7));
    EXPECT_THAT(run_layer({TolN_PReLULayer{}, {in}, {.constants = {std::vector{slopes.as<float>()[0]}}}}),
                Near(expected(Activation::PReLU, true), 1e-7));
  }
}

TEST(Activations, BytesAreRescaledWithoutWrapping) {
  const Dims dims{2, 3, 4, 19};
  const Values in = random_bytes(dims);
  // One multiplier per channel for negative inputs. With shift 29 they mean 0.25, -0.5 and nearly
  // 0: for q = -100 the first two give 90 - 25 = 65 and 90 + 50 = 140.
  const std::vector<int32_t> negative = {1 << 27, -(1 << 28), 12345};
  for (const float ratio : {1.0f, 0.37f, 300.0f}) {  // the last passes 32 bits
    const Values relu = generate(dims, [&](int n, int c, int y, int x) {
      // The zero point comes off and negatives are cut before scaling; the output zero 7 is added
      // last. At ratio 1, byte 110 becomes 17; at ratio 300, byte 101 already reaches 307, more
      // than a byte can hold.
      return requantised(std::max(in.at(n, c, y, x) - 100, 0.0), ratio * 0x1p22f, 22, 7);
    });
    EXPECT_THAT(run_layer({TolN_ReLULayer{}, {{in, bytes(ratio, 100)}}, {.outputs = {bytes(1, 7)}}}),
                Exactly(relu));
  }
  for (const int shift : {0, 29}) {
    // The positive multiplier is 1 at shift 0 and 2^29 at shift 29, a factor of exactly 1 both
    // times. At shift 0 the negative multipliers act undivided, so -100 * 2^27 goes far past 32
    // bits.
    const TolN_PReLULayer layer{.positive_multiplier = shift == 0 ? 1 : 1 << 29, .shift = shift};
    const Values prelu = generate(dims, [&](int n, int c, int y, int x) {
      const int64_t q = in.at(n, c, y, x) - 100;
      return requantised(q, q < 0 ? negative[c] : layer.positive_multiplier, shift, 90);
    });
    EXPECT_THAT(
        run_layer({layer, {{in, bytes(1, 100)}}, {.constants = {negative}, .outputs = {bytes(1, 90)}}}),
        Exactly(prelu));
  }
}

TEST(Sigmoid, FloatsAndBytes) {
  for (const Dims& dims : kShapes) {
    SCOPED_TRACE(dims);
    Values in = random_values(dims, -12, 12);
    // Extreme values are planted at both ends of the data. e^200 is beyond the float range, so the
    // kernel has to limit its argument or otherwise cope, while the reference computes in double.
    in.data.front() = -200;
    in.data.back() = 200;
    const Values expected =
        generate(dims, [&](int n, int c, int y, int x) { return 1 / (1 + std::exp(-in.at(n, c, y, x))); });
    EXPECT_THAT(run_layer({TolN_SigmoidLayer{}, {in}}), Near(expected, 2e-5));
  }
  // A block of four takes the refined estimate of 1 / 2; the tail divides.
  const float estimate = 2 * 0.2499990463f;
  // All five inputs are 0, so the true value is 0.5. The estimate is about 0.0000019 lower, well
  // inside the 2e-5 allowed above, and is compared exactly here to pin which elements take which
  // route.
  EXPECT_THAT(run_layer({TolN_SigmoidLayer{}, {Values({1, 1, 1, 5})}}).data,
              testing::ElementsAre(estimate, estimate, estimate, estimate, 0.5));

  TolN_SigmoidLayer layer;
  // A reversed table makes every byte value map to a different one, so the expected output is
  // simply 255 - q and no sigmoid arithmetic enters the byte test.
  for (int q = 0; q < 256; ++q) layer.table[q] = 255 - q;
  const Values in = random_bytes({2, 2, 3, 5});
  EXPECT_THAT(
      run_layer({layer, {{in, bytes()}}, {.outputs = {{.align = Dims{.w = 16}}}}}),
      Exactly(generate(in.dims, [&](int n, int c, int y, int x) { return 255 - in.at(n, c, y, x); })));
}

TEST(Scale, FloatsPerChannelAndPerElementWithEveryActivation) {
  for (const Dims& dims : kShapes) {
    for (const Layout form : {Layout::Vector, Layout::NCHW}) {
      for (const Activation kind :
           {Activation::None, Activation::ReLU, Activation::ReLU6, Activation::PReLU}) {
        SCOPED_TRACE(dims);
        // The Vector form holds one factor per channel, while the NCHW form has a factor for every
        // element, including a separate set for each batch entry.
        const Dims shape = form == Layout::NCHW ? dims : Dims{1, dims.c};
        const Values in = random_values(dims, -9, 9), slopes = random_values({dims.c});
        const Values scale = random_values(shape), bias = random_values(shape);
        const Values expected = generate(dims, [&](int n, int c, int y, int x) {
          const auto of = [&](const Values& v) {
            return form == Layout::NCHW ? v.at(n, c, y, x) : v.data[c];
          };
          // The activation comes after the bias is added; applied to the product alone it would
          // give other results.
          return activated(kind, of(scale) * in.at(n, c, y, x) + of(bias), slopes.data[c]);
        });
        // Only the scale carries a shape and layout. Slopes are passed for every activation,
        // although only PReLU uses them, so their position after the bias stays fixed.
        const std::vector<Constant> constants = {
            {scale.as<float>(), shape, form}, bias.as<float>(), slopes.as<float>()};
        EXPECT_THAT(run_layer({TolN_ScaleLayer{.activation = kind}, {in}, {.constants = constants}}),
                    Near(expected, 2e-7));
      }
    }
  }
}

TEST(Scale, BytesWithBothKindsOfFactor) {
  const Values in = random_bytes({2, 2, 3, 11});
  const std::vector<int32_t> bias = {-20, 200}, factors = {90 << 24, -(50 << 24)};
  // The bias acts as an offset on the output, added after the shift. The factors mean 90 / 64 and
  // -50 / 64, so an input of 64 gives 90 - 20 = 70 in channel 0 and -50 + 200 = 150 in channel 1.
  const Values expected = generate(in.dims, [&](int n, int c, int y, int x) {
    return requantised(in.at(n, c, y, x), factors[c], 30, bias[c]);
  });
  const TolN_ScaleLayer layer{.multiplier = 1 << 24, .shift = 30};
  // The same factors are given in two forms: directly as 32-bit integers, or as bytes with zero
  // point 100, where 190 and 50 become 90 and -50 and the layer multiplier 2^24 supplies the rest.
  // Both must give identical output.
  for (const Constant& scale :
       {Constant(factors), Constant(std::vector<uint8_t>{190, 50}).quantised(1, 100)}) {
    EXPECT_THAT(run_layer({layer, {{in, bytes()}}, {.constants = {scale, bias}}}), Exactly(expected));
  }
}

TEST(Activations, RefuseBeforeWriting) {
  const Values in({1, 3, 2, 2});
  const Operand integers{in, {.type = DataType::S32}}, quantised{in, bytes()};
  // The input has three channels, so three entries fit it, while two match neither one per channel
  // nor a single shared slope.
  const std::vector<float> two(2), three(3);
  const std::vector<int32_t> words(3);
  // Each row is valid but for one point: an operand type or rank the layer does not take, a
  // missing or wrongly sized constant, or a parameter out of range. Rows with a message also tie
  // the refusal to a particular check, as several share kInvalidArgument.
  const struct {
    LayerCase layer;
    TolN_Status status;
    const char* message = "";
  } cases[] = {
      {{TolN_ReLULayer{}, {integers}}, kNotSupported},
      {{TolN_ReLULayer{}, {in}, {.outputs = {bytes()}}}, kNotSupported},
      {{TolN_ReLULayer{}, {Values({1, 1, 2, 2, 2})}}, kNotSupported},
      {{TolN_ReLU6Layer{}, {quantised}, {.env = ClassId::ReLU6}},
       kNotSupported,
       "Error: Unsupported Data Type."},
      {{TolN_PReLULayer{}, {in}}, kInvalidArgument, "Error: mf_TolN_Relu_Neon_FL(PReLU)"},
      {{TolN_PReLULayer{}, {in}, {.constants = {two}}}, kInvalidArgument, "iSlopeNum: 2, iInpImgChnl: 3"},
      {{TolN_PReLULayer{.shift = 64}, {quantised}, {.constants = {words}}}, kInvalidArgument},
      {{TolN_SigmoidLayer{}, {integers}}, kNotSupported, "Error: Unsupported Data type in Sigmoid."},
      {{TolN_ScaleLayer{}, {in}, {.constants = {three}}}, kInvalidArgument},
      {{TolN_ScaleLayer{}, {in}, {.constants = {three, two}}}, kInvalidArgument},
      {{TolN_ScaleLayer{}, {in}, {.constants = {{three, {3}, Layout::NHWC}, three}}},
       kInvalidArgument,
       "Unsupport dataLayout"},
      {{TolN_ScaleLayer{.activation = Activation{4}}, {in}, {.constants = {three, three}}},
       kInvalidArgument,
       "Unsupported relu(4)"},
      {{TolN_ScaleLayer{.activation = Activation::PReLU}, {in}, {.constants = {three, three}}},
       kInvalidArgument,
       "in scale."},
      {{TolN_ScaleLayer{}, {quantised}, {.constants = {three, words}}}, kNotSupported},
  };
  // The row index is printed with a failure, since the rows have no names of their own.
  for (const auto& c : cases)
    EXPECT_THAT(refusal_of(c.layer), Is(c.status, c.message)) << "case " << &c - cases;
}

}  // namespace
}  // namespace sumbra::test
