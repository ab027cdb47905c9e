// The further activations, the normalisations, reductions, products and a detector's last two layers.
#include <algorithm>
#include <cmath>

#include "support/convolution.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using testing::ElementsAre;

// Shorter than a vector, odd with a tail, and a whole number of vectors.
constexpr Dims kShapes[] = {{1, 3, 1, 2}, {2, 3, 5, 11}, {2, 4, 2, 8}};

// Aligns rows as well as planes. A 2 x 2 plane then has a pitch of 16 instead of 4, the pair of
// numbers that the refusal of HardSigmoid reports further down.
const Format kWider{.align = Dims{.c = 16, .w = 16}};
const LayerOptions kToWider{.outputs = {kWider}};

Format wide_bytes(float scale, int32_t zero_point) {
  return {.type = DataType::U8, .align = kWider.align, .scale = scale, .zero_point = zero_point};
}

// Hands the function the channel as well as the value, so limits, gains and slopes kept per
// channel can be looked up. The input is not changed.
Values mapped(const Values& in, const std::function<double(double x, int c)>& f) {
  return generate(in.dims, [&](int n, int c, int y, int x) { return f(in.at(n, c, y, x), c); });
}

// `generate` is used here with a single extent, so the lambda's first argument, normally the
// image, is the channel. The helper below does the same for a plane, row by row.
std::vector<double> channels_at(const Values& in, int n, int y, int x) {
  return generate({in.dims.c}, [&](int c, int, int, int) { return in.at(n, c, y, x); }).data;
}

std::vector<double> plane_of(const Values& in, int n, int c) {
  return generate({1, 1, in.dims.h, in.dims.w}, [&](int, int, int y, int x) { return in.at(n, c, y, x); })
      .data;
}

// Adds in doubles, so the rounding of the reference is far below the tolerances of the float
// results compared with it.
double sum(const std::vector<double>& values, const std::function<double(double)>& f = std::identity{}) {
  double total = 0;
  for (const double x : values) total += f(x);
  return total;
}

// `values` must not be empty, since the iterator is dereferenced without a check.
double largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// The mean is the caller's and need not be the true one: the byte form of InstanceNorm passes a
// mean rounded down. The divisor is the number of values, not one less.
double variance(const std::vector<double>& values, double mean) {
  return sum(values, [=](double x) { return (x - mean) * (x - mean); }) / values.size();
}

TEST(FurtherActivations, FloatsMatchTheirDefinitions) {
  for (const Dims& dims : kShapes) {
    SCOPED_TRACE(dims);
    Values in = random_values(dims, -5, 5);
    // Placed at both ends, the large value meets the vector loop as well as the tail. The quotient
    // form of tanh would need e^400 here, while the expected result is simply 1.
    in.data.front() = in.data.back() = 200;  // e^2x is no float
    in.data[1] = -200;
    // Channel 0 has its limits crossed, 1 above and 2 below. The upper limit is applied first and
    // the lower one last, so the result is 2 for any input; the other order would give 1. Shapes
    // with three channels leave the fourth entry unused.
    const std::vector<float> upper = {1, 2, 3, 4}, lower = {2, -2, -3, -4};
    EXPECT_THAT(run_layer({TolN_ClampLayer{}, {in}, {.constants = {upper, lower}, .outputs = {kWider}}}),
                Exactly(mapped(in, [&](double x, int c) {
                  return std::max<double>(std::min<double>(x, upper[c]), lower[c]);
                })));
    // Without the second constant the layer is held to the upper limit of the channel as its
    // output, whatever the input.
    EXPECT_THAT(run_layer({TolN_ClampLayer{}, {in}, {.constants = {upper}}}),
                Exactly(mapped(in, [&](double, int c) { return upper[c]; })));
    EXPECT_THAT(run_layer({TolN_HardSigmoidLayer{.alpha = 0.2f, .beta = 0.5f}, {in}}),
                Near(mapped(in, [](double x, int) { return std::clamp(0.5 + 0.2 * x, 0.0, 1.0); }), 2e-7));
    // Zero up to -3, the input itself from 3 on, so the planted 200 must come out as 200 and -200
    // as 0.
    EXPECT_THAT(run_layer({TolN_HardSwishLayer{}, {in}, kToWider}),
                Near(mapped(in, [](double x, int) { return x * std::clamp(x + 3, 0.0, 6.0) / 6; }), 3e-7));
    EXPECT_THAT(run_layer({TolN_TanHLayer{}, {in}}),
                Near(mapped(in, [](double x, int) { return std::tanh(x); }), 2e-5));
  }
}

TEST(FurtherActivations, BytesDoNotWrap) {
  const Operand in{random_bytes({2, 3, 5, 11}), bytes(0.1f, 128)};
  // The multipliers stand for 1 and 1/64 after the shift by 30. A byte of 144 is 16 above its zero
  // point, the gate is 16/64 + 0.5 = 0.75, and the output is 20 + 12 = 32. Results stay between 16
  // and 147, so the expectation needs no limits.
  const TolN_HardSwishLayer swish{.multiplier2 = 1 << 30, .multiplier1 = 1 << 24, .shift = 30};
  EXPECT_THAT(run_layer({swish, {in}, {.outputs = {wide_bytes(1, 20)}}}),
              Exactly(mapped(in.values, [](double q, int) {
                return 20 + std::floor(0.5 + (q - 128) * std::clamp((q - 128) / 64 + 0.5, 0.0, 1.0));
              })));
  TolN_TanHLayer tanh;
  // A reversed table cannot be mistaken for a plain copy. The output must be the table's entry as
  // it stands, with no zero point added.
  for (int q = 0; q < 256; ++q) tanh.table[q] = 255 - q;
  EXPECT_THAT(run_layer({tanh, {in}, kToWider}),
              Exactly(mapped(in.values, [](double q, int) { return 255 - q; })));
  // The float parameter matters: both products are rounded before the subtraction, and 0.1f * (q -
  // 128) could differ in the last bit.
  EXPECT_THAT(run_layer({TolN_DequantizeLayer{}, {in}, {.outputs = {{.type = DataType::F32}}}}),
              Exactly(mapped(in.values, [](float q, int) { return 0.1f * q - 0.1f * 128; })));
}

TEST(InstanceNorm, FloatsAndBytes) {
  for (const Dims& dims : kShapes) {
    SCOPED_TRACE(dims);
    const Values in = random_values(dims, -3, 5), q = random_bytes(dims);
    const Values gamma = random_values({dims.c}), beta = random_values({dims.c}),
                 slopes = random_values({dims.c});
    // Mean and variance belong to one plane of one image. The 0.25 is the layer's epsilon and is
    // added under the root.
    const Values plain = generate(dims, [&](int n, int c, int y, int x) {
      const double mean = sum(plane_of(in, n, c)) / (dims.h * dims.w);
      return (in.at(n, c, y, x) - mean) / std::sqrt(0.25 + variance(plane_of(in, n, c), mean));
    });
    const Values affine = mapped(plain, [&](double x, int c) { return gamma.data[c] * x + beta.data[c]; });
    TolN_InstanceNormLayer layer{.epsilon = 0.25f};
    EXPECT_THAT(run_layer({layer, {in}, kToWider}), Near(plain, 2e-6));

    const Values quantised = generate(dims, [&](int n, int c, int y, int x) {
      // The mean of bytes is rounded down. Bytes 10 and 13 have a mean of 11, not 11.5, and a
      // variance about it of (1 + 4) / 2 = 2.5.
      const double mean = std::floor(sum(plane_of(q, n, c)) / (dims.h * dims.w));
      // In units of the input the epsilon is 0.25 / 0.5² = 1, and 64 is the reciprocal of the
      // output's scale. With the variance of 2.5 the factor is about 34.2, so 13 becomes 68 + 128
      // = 196 and 10 becomes 128 - 34 = 94.
      const double factor = 64 / std::sqrt(1 + variance(plane_of(q, n, c), mean));
      return requantised(q.at(n, c, y, x) - mean, factor * 65536, 16, 128);
    });
    EXPECT_THAT(run_layer({layer, {{q, bytes(0.5f)}}, {.outputs = {wide_bytes(1.0f / 64, 128)}}}),
                Exactly(quantised));

    // The layer is changed only after the two plain runs above, which expect neither gain nor
    // activation.
    layer.affine = AffineMode::ScaleAndBias;
    layer.activation = Activation::PReLU;
    EXPECT_THAT(
        run_layer({layer, {in}, {.constants = {gamma.as<float>(), beta.as<float>(), slopes.as<float>()}}}),
        Near(reference::activate(affine, Activation::PReLU, slopes.data), 2e-6));
  }
  // No spread at all, and a product of more than 32 bits.
  EXPECT_THAT(run_layer({TolN_InstanceNormLayer{},
                         {{Values({1, 2, 1, 2}, {7, 7, 0, 200}), bytes()}},
                         {.outputs = {bytes(2e-5f, 128)}}})
                  .data,
              ElementsAre(128, 128, 0, 255));
}

TEST(Normalisations, AcrossChannels) {
  for (const Dims& dims : kShapes) {
    SCOPED_TRACE(dims);
    // Values from 1 up keep the largest and the sums positive.
    const Values in = random_integers(dims, 1, 9);
    const Values shares = generate(dims, [&](int n, int c, int y, int x) {
      const auto all = channels_at(in, n, y, x);
      // Values are divided by the largest plus epsilon, and those not above 0.45 drop to zero
      // before the sum is taken. Channels of 8, 4 and 2 become 0.97, 0.485 and 0; the sum with
      // epsilon is 1.70, and the shares are 0.57, 0.28 and 0.
      const auto kept = [&](double v) {
        return v / (0.25 + largest(all)) > 0.45 ? v / (0.25 + largest(all)) : 0;
      };
      return kept(all[c]) / (0.25 + sum(all, kept));
    });
    EXPECT_THAT(run_layer({TolN_MaxSumNormLayer{.epsilon = 0.25f, .threshold = 0.45f}, {in}, kToWider}),
                Near(shares, 3e-5));
    const Values units = generate(dims, [&](int n, int c, int y, int x) {
      return in.at(n, c, y, x) /
             std::sqrt(0.5 + sum(channels_at(in, n, y, x), [](double v) { return v * v; }));
    });
    // The two revisions have to agree within the same tolerance.
    for (const uint32_t revision : {282, 283}) {
      EXPECT_THAT(run_layer({TolN_NormalizeNNLayer{.epsilon = 0.5f}, {in}, kToWider, {.revision = revision}}),
                  Near(units, 2e-7));
    }
  }
}

TEST(Normalize, BytesRoundDifferentlyInBlocksOfEight) {
  const Values in = random_bytes({2, 3, 3, 11});
  const TolN_NormalizeLayer layer{.mean = {0, 103.9f, 116.8f}, .scale = {1, 0.017f, -0.3f}};
  // The same numbers go in once as floats and once as bytes. Only the byte form has the block of
  // eight.
  for (const bool from_bytes : {false, true}) {
    const Values expected = generate(in.dims, [&](int n, int c, int y, int x) {
      // Floats, because the two forms below are equal on paper and differ in rounding alone.
      const float q = in.at(n, c, y, x), mean = layer.mean[c], scale = layer.scale[c];
      // Of 11 columns the first eight form a block, which subtracts the ready product of mean and
      // scale. The last three columns, and floats throughout, subtract the mean first.
      return from_bytes && x < 8 ? scale * q - mean * scale : scale * (q - mean);
    });
    EXPECT_THAT(
        run_layer({layer, {{in, from_bytes ? bytes() : kWider}}, {.outputs = {{.type = DataType::F32}}}}),
        Exactly(expected));
  }
}

TEST(Maxima, TheFirstIsFoundAndAllAreMarked) {
  // `max_element` returns the first of equal maxima, which is the rule the layer must keep among
  // the many ties.
  const auto first = [](const std::vector<double>& v) {
    return std::max_element(v.begin(), v.end()) - v.begin();
  };
  for (const Dims& dims : kShapes) {
    SCOPED_TRACE(dims);
    const Values in = random_integers(dims, 0, 5);  // many ties
    const Values channel = generate({dims.n, 1, dims.h, dims.w}, [&](int n, int, int y, int x) {
      return first(channels_at(in, n, y, x));
    });
    const Values column = generate({dims.n, dims.c, dims.h}, [&](int n, int c, int y, int) {
      return first(generate({dims.w}, [&](int x, int, int, int) { return in.at(n, c, y, x); }).data);
    });
    for (const DataType type : {DataType::F32, DataType::S32}) {
      const LayerOptions options{.outputs = {{.type = type, .align = kWider.align}}};
      // Capturing has to start before both runs and end after them, and gtest allows one capture
      // at a time, so each pass of the loop must close its own.
      testing::internal::CaptureStdout();
      const Values across = run_layer({TolN_ArgMaxLayer{.axis = ArgAxis::Channel}, {in}, options});
      const Values along = run_layer({TolN_ArgMaxLayer{.axis = ArgAxis::Width}, {in}, options});
      // The integer form prints a line for each run, so the order of the two runs above, channels
      // and then width, is part of the expectation. The float form prints nothing.
      EXPECT_EQ(testing::internal::GetCapturedStdout(),
                type == DataType::S32 ? "argmax: out:4 in:1  axis: 1 \nargmax: out:4 in:1  axis: 3 \n" : "");
      EXPECT_THAT(across, Exactly(channel));
      EXPECT_THAT(along, Exactly(column));
    }
    // Floats are marked with 1 and bytes with 255. Unlike the position found above, the mark goes
    // to each of the tied maxima.
    for (const int mark : {1, 255}) {
      EXPECT_THAT(run_layer({TolN_ChannelMaxMaskLayer{}, {{in, mark == 1 ? Format{} : bytes()}}, kToWider}),
                  Exactly(generate(dims, [&](int n, int c, int y, int x) {
                    return in.at(n, c, y, x) == largest(channels_at(in, n, y, x)) ? mark : 0;
                  })));
    }
  }
}

// One flag for each axis, batch first: flags 2 and 3 are height and width, flag 1 is the channels.
constexpr std::array<int32_t, 5> kOverPlanes = {0, 0, 1, 1, 0}, kOverChannels = {0, 1, 0, 0, 0};

TEST(Reduction, OverPlanesAndChannels) {
  using enum ReductionMethod;
  for (const Dims& dims : kShapes) {
    SCOPED_TRACE(dims);
    const Values in = random_values(dims), q = random_bytes(dims);
    for (const ReductionMethod method : {Mean, Sum, Max}) {
      // Receives the values that fall into one result. Mean divides by their number and Sum by 1.
      const auto reduce = [&](const std::vector<double>& v) {
        return method == Max ? largest(v) : sum(v) / (method == Mean ? v.size() : 1);
      };
      EXPECT_THAT(
          run_layer({TolN_ReductionLayer{.method = method, .reduces = kOverChannels}, {in}, kToWider}),
          Near(generate({dims.n, 1, dims.h, dims.w},
                        [&](int n, int, int y, int x) { return reduce(channels_at(in, n, y, x)); }),
               3e-7));
      // The maximum over planes is not offered; the table of refusals at the end expects an error
      // for it.
      if (method == Max) continue;
      EXPECT_THAT(
          run_layer({TolN_ReductionLayer{.method = method, .reduces = kOverPlanes}, {in}}),
          Near(generate({dims.n, dims.c}, [&](int n, int c, int, int) { return reduce(plane_of(in, n, c)); }),
               2e-6));
    }
    // The mean of bytes is rounded to nearest with halves upwards: 10 and 13 give 12, where
    // InstanceNorm would take 11.
    EXPECT_THAT(run_layer({TolN_ReductionLayer{.reduces = kOverPlanes}, {{q, bytes()}}}),
                Exactly(generate({dims.n, dims.c}, [&](int n, int c, int, int) {
                  return std::round(sum(plane_of(q, n, c)) / (dims.h * dims.w));
                })));
  }
}

TEST(AxpyAndEqualSelect, CombineTensorsOfDifferentPitches) {
  const Dims dims{2, 3, 5, 11};
  // The first input has four columns, but only the first value of each plane is used as the
  // factor.
  const Values a = random_bytes({2, 3, 1, 4}), xs = random_bytes(dims), ys = random_bytes(dims);
  // The multipliers stand for 1/128 and -1/2 after the shift, and -1/2 is -64/128, which is the 64
  // in the byte expectation below.
  const TolN_AxpyLayer layer{
      .multiplier1 = 1 << 23, .multiplier2 = -(1 << 29), .shift = 30, .activation = Activation::PReLU};
  for (const bool with_y : {false, true}) {
    // The floats are shifted by 128 beforehand, as the zero point does for the bytes. Products
    // stay below 2^15 and a slope of 0.5 is exact, so both forms can be compared exactly.
    std::vector<Operand> floats = {a, {mapped(xs, [](double x, int) { return x - 128; }), kWider}, ys};
    std::vector<Operand> quantised = {{a, bytes(1, 10)}, {xs, wide_bytes(1, 128)}, {ys, bytes(1, 30)}};
    // The third input is optional, and without it the layer gives the product alone.
    if (!with_y) floats.pop_back(), quantised.pop_back();
    const Values sums = generate(dims, [&](int n, int c, int y, int x) {
      return a.at(n, c, 0, 0) * (xs.at(n, c, y, x) - 128) + with_y * ys.at(n, c, y, x);
    });
    EXPECT_THAT(run_layer({layer, floats, {.constants = {std::vector{0.5f}, std::vector{9.0f}}}}),
                Exactly(reference::activate(sums, Activation::PReLU, {0.5})));
    // No slopes are passed and none appear in the expectation, although the layer names PReLU: the
    // byte form does not activate. With a = 12, x = 148 and y = 40 the sum is 40 - 640 = -600,
    // that over 128 is -4.7, and the output is 99 - 5 = 94.
    EXPECT_THAT(run_layer({layer, quantised, {.outputs = {bytes(1, 99)}}}),
                Exactly(generate(dims, [&](int n, int c, int y, int x) {
                  const double product = (a.at(n, c, 0, 0) - 10) * (xs.at(n, c, y, x) - 128);
                  return requantised(product - 64 * with_y * (ys.at(n, c, y, x) - 30), 1 << 23, 30, 99);
                })));
  }
  // Values of 1 and 2 keep a match apart from the 0 written for a difference. NaN is not equal to
  // itself, so the first element must be 0 although both inputs hold the same.
  Values first = random_integers(dims, 1, 2), second = random_integers(dims, 1, 2);
  first.data[0] = second.data[0] = NAN;
  EXPECT_THAT(run_layer({TolN_EqualSelectLayer{}, {first, {second, kWider}}}),
              Exactly(generate(dims, [&](int n, int c, int y, int x) {
                return first.at(n, c, y, x) == second.at(n, c, y, x) ? first.at(n, c, y, x) : 0;
              })));
}

Values product(const Values& a, const Values& b) {
  // An extent of 1 in the batch or the channels is repeated to match the other side, through the
  // remainders below. The width of `a` must equal the height of `b`.
  const Dims dims{std::max(a.dims.n, b.dims.n), std::max(a.dims.c, b.dims.c), a.dims.h, b.dims.w};
  return generate(dims, [&](int n, int c, int y, int x) {
    double total = 0;
    for (int k = 0; k < a.dims.w; ++k)
      total += a.at(n % a.dims.n, c % a.dims.c, y, k) * b.at(n % b.dims.n, c % b.dims.c, k, x);
    return total;
  });
}

Constant matrix(const Values& values) { return {values.as<float>(), values.dims, Layout::NCHW}; }

TEST(MatMul, MultipliesInputsAndConstants) {
  using enum MatMulOperands;
  const Values a = random_values({2, 3, 6, 11}), b = random_values({2, 3, 11, 9}),
               slopes = random_values({3});
  EXPECT_THAT(run_layer({TolN_MatMulLayer{.activation = Activation::PReLU},
                         {a, {b, kWider}},
                         {.constants = {slopes.as<float>()}}}),
              Near(reference::activate(product(a, b), Activation::PReLU, slopes.data), 1e-6));
  // The constant is shared by all planes, or differs by channel, or by image. `constant_extent` is
  // its outer extent, the 6 rows here and the 9 columns when the constant stands second.
  for (const Dims& dims : {Dims{1, 1, 6, 11}, Dims{1, 3, 6, 11}, Dims{2, 1, 6, 11}}) {
    const Values left = random_values(dims);
    EXPECT_THAT(run_layer({TolN_MatMulLayer{.operands = ConstantFirst, .constant_extent = 6},
                           {b},
                           {.constants = {matrix(left)}}}),
                Near(product(left, b), 1e-6));
  }
  const Values right = random_values({1, 1, 11, 9}), planes = random_values({2, 1, 6, 11}),
               vectors = random_values({5, 11});
  const TolN_MatMulLayer layer{.operands = ConstantSecond, .constant_extent = 9};
  EXPECT_THAT(run_layer({layer, {planes}, {.constants = {matrix(right)}}}),
              Near(product(planes, right), 1e-6));
  // Vectors that lie along the channels count as rows of a matrix: {5, 11} is multiplied like five
  // matrices of 1 x 11.
  EXPECT_THAT(run_layer({layer, {vectors}, {.constants = {matrix(right)}}}),
              Near(product({{5, 1, 1, 11}, vectors.data}, right), 1e-6));
}

TEST(MatMul, EachFormAddsItsLanesInItsOwnOrder) {
  const TolN_MatMulLayer layer{.operands = MatMulOperands::ConstantSecond, .constant_extent = 1};
  // The true sum is 2. Added in order, 2^24 + 1 stays 2^24, the third term brings it to 0 and the
  // last makes 1. Added by alternate lanes, the large values cancel and 1 + 1 is left.
  const LayerOptions options{.constants = {matrix({{1, 1, 4, 1}, {0x1p24, 1, -0x1p24, 1}})}};
  EXPECT_THAT(run_layer({layer, {Values({1, 4, 1, 1}, 1)}, options}).data, ElementsAre(1));
  EXPECT_THAT(run_layer({layer, {Values({1, 1, 1, 4}, 1)}, options}).data, ElementsAre(2));
}

TolN_PriorBoxLayer three_priors() {
  // The three priors are a square of 40, a square of 80, the root of 40 * 160, and for the ratio 4
  // a box of 80 by 40 / 2 = 20. A ratio this close to 1 adds none, since it would repeat the first
  // square.
  return {.variances = {0.125f, 0.25f, 0.5f, 1},
          .variance_count = 4,
          .min_sizes = {40},
          .min_size_count = 1,
          .max_sizes = {160},
          .max_size_count = 1,
          .aspect_ratios = {1.0000001f, 4},
          .aspect_ratio_count = 2,
          .priors_per_position = 3};
}

TEST(PriorBox, SurroundsEveryPosition) {
  for (const bool stored_words : {false, true}) {
    TolN_PriorBoxLayer layer = three_priors();
    // One condition governs the whole chain of commas, and the last assignment sets both `clip`
    // and `variance_count` to 1.
    if (stored_words)
      layer.image_size = {50, 60}, layer.step_h = 16, layer.step_w = 8, layer.clip = layer.variance_count = 1;
    // Width comes first in these pairs. The image is 120 x 100 from the second input unless the
    // layer stores 60 x 50, and the steps are stored too or follow from the 3 x 2 positions: 120 /
    // 3 = 40 and 100 / 2 = 50.
    const double extent[] = {stored_words ? 60.0 : 120, stored_words ? 50.0 : 100};
    const double step[] = {stored_words ? 8.0 : 40, stored_words ? 16.0 : 50},
                 halves[3][2] = {{20, 20}, {40, 40}, {40, 10}};
    // 2 rows of 3 positions with 3 priors of 4 corners are 72 values; the second plane holds the
    // variances.
    const Values expected = generate({1, 2, 72}, [&](int, int plane, int i, int) -> double {
      if (plane == 1) return layer.variances[stored_words ? 0 : i % 4];
      // Element 14 is an x (even) of column 1 and a right edge (14 % 4 = 2) of prior 0, so it is
      // (40 * 1.5 + 20) / 120 = 0.667. With the stored sizes it is (8 * 1.5 + 20) / 60 = 0.533.
      const int axis = i % 2, position = axis == 0 ? i / 12 % 3 : i / 36;
      const double corner =
          (step[axis] * (position + 0.5) + (i % 4 < 2 ? -1 : 1) * halves[i / 4 % 3][axis]) / extent[axis];
      return stored_words ? std::clamp(corner, 0.0, 1.0) : corner;
    });
    EXPECT_THAT(run_layer({layer, {Values({1, 1, 2, 3}), Values({1, 1, 100, 120})}, kToWider}),
                Near(expected, 1e-7));
  }
}

// A box is left, top, right, bottom. The offsets default to zero, which leaves the box where it
// is.
struct Anchor {
  std::array<double, 4> box;
  std::array<double, 3> scores;
  std::array<double, 4> offsets = {};
};

// With variances of 0.5.
std::vector<Operand> detector_inputs(const std::vector<Anchor>& anchors) {
  // The layer takes flat lists: four offsets and three scores for each anchor along the channels,
  // then a tensor of two planes with the boxes first and the variances second.
  const int count = static_cast<int>(anchors.size());
  return {
      generate({1, 4 * count}, [&](int, int c, int, int) { return anchors[c / 4].offsets[c % 4]; }),
      {generate({1, 3 * count}, [&](int, int c, int, int) { return anchors[c / 3].scores[c % 3]; }), kWider},
      generate({1, 2, 4 * count},
               [&](int, int c, int y, int) { return c == 0 ? anchors[y / 4].box[y % 4] : 0.5; })};
}

// The limit of four candidates holds for each class before overlaps are removed, while the six
// rows are shared by the classes.
constexpr TolN_DetectionOutputLayer kDetector{.class_count = 3,
                                              .overlap_threshold = 0.5f,
                                              .candidate_limit = 4,
                                              .out_rows = 6,
                                              .confidence_threshold = 0.25f};

TEST(DetectionOutput, DecodesSuppressesAndRanks) {
  // The 4 x 3 box covers 12 of the 16 units of the best and goes; the 4 x 2 box covers 8, exactly
  // half, and stays. The fourth box has its centre moved from (10, 11) to (11, 9) and its width
  // doubled, as e^(0.5 * 2 ln 2) = 2, which makes it 9, 7, 13, 11.
  const auto inputs = detector_inputs({
      {{0, 0, 4, 3}, {1, 0.8, 0.5}},   // class 1: covered by the next
      {{0, 0, 4, 4}, {1, 0.9, 0.25}},  // class 2: at the threshold, which is not enough
      {{0, 0, 4, 2}, {1, 0.7, 0}},     // overlaps the best by exactly the threshold, and stays
      {{9, 9, 11, 13}, {1, 0.6, 0}, {1, -1, 2 * std::log(2), 0}},
      {{20, 20, 21, 21}, {1, 0.55, 0}},  // beyond the limit of candidates
  });
  Values rows({1, 1, 6, 7},
              {0, 1, 0.9, 0, 0, 4, 4, 0, 1, 0.7, 0, 0, 4, 2, 0, 1, 0.6, 9, 7, 13, 11, 0, 2, 0.5, 0, 0, 4, 3});
  // Four rows of seven are found, and the two rows left over must be zeros.
  rows.data.resize(42);
  for (const uint32_t revision : {44, 45}) {
    EXPECT_THAT(run_layer({kDetector, inputs, {}, {.revision = revision}}), Near(rows, 2e-7));
  }
  // With room for two rows the best two stay, 0.9 and 0.7.
  TolN_DetectionOutputLayer two_rows = kDetector;
  two_rows.out_rows = 2;
  rows.data.resize(14);
  EXPECT_THAT(run_layer({two_rows, inputs}), Near({{1, 1, 2, 7}, rows.data}, 2e-7));
}

TEST(DetectionOutput, EqualScoresFallAsThePartitionSortLeavesThem) {
  std::vector<Anchor> anchors;
  // Boxes one wide and two apart do not overlap, so the order depends on the equal scores alone.
  for (const double x : {0, 2, 4, 6, 8}) anchors.push_back({{x, 0, x + 1, 1}, {0, 0.5, 0}});
  // Five sort to 6 8 4 0 2, and the first four of those to 4 0 6 8.
  const Values rows = run_layer({kDetector, detector_inputs(anchors)});
  EXPECT_THAT(generate({4}, [&](int y, int, int, int) { return rows.at(0, 0, y, 3); }).data,
              ElementsAre(4, 0, 6, 8));
}

TEST(ComputingOperators, NeedTheirPlannedWorkspaces) {
  const Values in({1, 2, 3, 3});
  // `words` is the number of workspace offsets that the operator's env holds.
  const struct {
    LayerCase layer;
    int words;
  } cases[] = {{{TolN_InstanceNormLayer{}, {in}, {}, {.revision = 30}}, 2},  // whose plan does not start at 0
               {{TolN_MaxSumNormLayer{}, {in}}, 2},
               {{TolN_NormalizeNNLayer{}, {in}}, 1},
               {{TolN_ChannelMaxMaskLayer{}, {in}}, 1},
               {{TolN_MatMulLayer{}, {in, in}}, 1},
               {{kDetector, detector_inputs({{{0, 0, 1, 1}, {1, 1, 1}}})}, 2}};
  for (const auto& c : cases) {
    // Starts at 1 because the offsets follow the first word of the env. Each is spoilt by itself
    // in a newly built model, once as 0 for absent and once as a place beyond the end of the
    // workspace.
    for (int word = 1; word <= c.words; ++word) {
      for (const bool absent : {true, false}) {
        Model model = c.layer.build();
        (&model.env<uint32_t>())[word] = absent ? 0 : model.net().work_size + 4;
        EXPECT_THAT(refusal_of(model, c.layer.input_values()), Is(kFailure)) << "case " << &c - cases;
      }
    }
  }
}

// `type_identity_t` keeps the value out of the deduction, so Word comes from the member alone and
// a plain 1 can be given for a float. The layer is a copy, and shared constants such as
// `kDetector` stay as they are.
template <class Layer, class Word>
Layer with(Layer layer, Word Layer::*member, std::type_identity_t<Word> value) {
  layer.*member = value;
  return layer;
}

TEST(ComputingOperators, RefuseBeforeWriting) {
  using Prior = TolN_PriorBoxLayer;
  using Detector = TolN_DetectionOutputLayer;
  const Values in({1, 3, 2, 2}), scalars({1, 3}), larger({1, 3, 2, 3});
  const Operand quantised{in, bytes()}, words{in, {.type = DataType::S32}};
  const std::vector<float> two(2), three(3);
  // Two anchors give 8 offsets, 6 scores and 2 x 8 box values. The detector cases below each break
  // one of these counts or one limit of the layer.
  const auto anchors = detector_inputs({{}, {}});
  // Expects a constant with two rows, and as many columns as the input has rows, which is 2. The
  // last two cases of the table break its channels and its width.
  const TolN_MatMulLayer by_constant{.operands = MatMulOperands::ConstantFirst, .constant_extent = 2};
  const struct {
    LayerCase layer;
    TolN_Status status;
    const char* message = "";
  } cases[] = {
      {{TolN_ClampLayer{}, {in}}, kInvalidArgument, "pfMax"},
      {{TolN_ClampLayer{}, {in}, {.constants = {three, two}}}, kInvalidArgument},
      {{TolN_ClampLayer{}, {in}, {.constants = {matrix(scalars)}}}, kInvalidArgument, "layerout of max_coee"},
      {{TolN_HardSigmoidLayer{}, {in}, kToWider}, kInvalidArgument, "iInPitch: 4, iOutPitch: 16"},
      {{TolN_HardSigmoidLayer{}, {Values({1, 1, 2, 2, 2})}}, kNotSupported},
      {{TolN_HardSwishLayer{.shift = 32}, {quantised}}, kInvalidArgument},
      {{TolN_HardSwishLayer{}, {words}}, kNotSupported, "in HardSwish."},
      {{TolN_TanHLayer{}, {words}}, kInvalidArgument, "(68) in TanH"},
      {{TolN_DequantizeLayer{}, {in}}, kInvalidArgument},
      {{TolN_InstanceNormLayer{}, {words}}, kInvalidArgument, "The data type is wrong."},
      {{TolN_InstanceNormLayer{.affine = AffineMode::ScaleAndBias}, {in}, {.constants = {two}}},
       kInvalidArgument},
      {{TolN_InstanceNormLayer{.activation = Activation{4}}, {in}}, kInvalidArgument, "in instancenorm."},
      {{TolN_MaxSumNormLayer{}, {quantised}, {.env = ClassId::MaxSumNorm}}, kNotSupported, "Type(U8)"},
      {{TolN_NormalizeNNLayer{.p = 1}, {in}}, kNotSupported, "Unsupported param"},
      {{TolN_NormalizeLayer{}, {Values({1, 5})}}, kNotSupported},
      {{TolN_NormalizeLayer{}, {quantised}, {.env = ClassId::Normalize}}, kNotSupported},
      {{with(three_priors(), &Prior::priors_per_position, 2), {in, in}}, kInvalidArgument},
      {{with(three_priors(), &Prior::aspect_ratio_count, 31), {in, in}}, kInvalidArgument},
      {{with(three_priors(), &Prior::max_size_count, 2), {in, in}}, kInvalidArgument},
      {{three_priors(), {in, Values({1, 1, 0, 2})}}, kInvalidArgument},
      {{three_priors(), {words, in}}, kNotSupported, "in priorbox."},
      {{with(kDetector, &Detector::overlap_threshold, 1), anchors}, kInvalidArgument, "fNmsThreshold:1.0"},
      {{with(kDetector, &Detector::out_rows, -1), anchors}, kInvalidArgument},
      {{with(kDetector, &Detector::candidate_limit, -1), anchors}, kInvalidArgument},
      {{with(kDetector, &Detector::class_count, 4), anchors}, kInvalidArgument},
      {{kDetector, {Values({1, 7}), anchors[1], anchors[2]}}, kInvalidArgument},
      {{kDetector, {anchors[0], anchors[1], Values({1, 1, 8})}}, kInvalidArgument},
      {{TolN_ArgMaxLayer{.axis = ArgAxis::Volume}, {in}}, kNotSupported},
      {{TolN_ChannelMaxMaskLayer{}, {words}}, kNotSupported},
      {{TolN_ReductionLayer{.method = ReductionMethod::Max, .reduces = kOverPlanes}, {in}},
       kInvalidArgument,
       "Type (5)"},
      {{TolN_ReductionLayer{.reduces = {0, 0, 1}}, {in}}, kInvalidArgument, "Unsupportedattribute"},
      {{TolN_ReductionLayer{.reduces = kOverChannels}, {quantised}}, kInvalidArgument},
      {{TolN_ReductionLayer{.reduces = kOverPlanes}, {words}}, kNotSupported},
      {{TolN_AxpyLayer{}, {in, in}}, kNotSupported, "H&W of the first input"},
      {{TolN_AxpyLayer{}, {scalars, larger, in}}, kInvalidArgument},
      {{TolN_AxpyLayer{}, {scalars, in, quantised}}, kInvalidArgument, "wrong in Axpy(FL)"},
      {{TolN_EqualSelectLayer{}, {larger, in}}, kInvalidArgument, "iInW: 2, iOutW: 3"},
      {{TolN_EqualSelectLayer{}, {in, quantised}}, kInvalidArgument},
      {{TolN_MatMulLayer{}, {in, quantised}}, kInvalidArgument},
      {{TolN_MatMulLayer{}, {in}}, kInvalidArgument},
      {{by_constant, {in}}, kInvalidArgument},
      {{by_constant, {in}, {.constants = {matrix(Values({1, 2, 2, 2}))}}}, kInvalidArgument},
      {{by_constant, {in}, {.constants = {matrix(Values({1, 1, 2, 1}))}}}, kInvalidArgument},
  };
  for (const auto& c : cases)
    EXPECT_THAT(refusal_of(c.layer), Is(c.status, c.message)) << "case " << &c - cases;
}

}  // namespace
}  // namespace sumbra::test
