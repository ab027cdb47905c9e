// The 8-bit branches of Conv and ConvCached, which must give exactly the bytes of the definition.
#include <cmath>
#include <cstring>

#include "model/cached_convolution.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/conv/byte_kernels.h"
#include "ops/cpu/conv/conv.h"
#include "support/convolution.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

// The three values differ, so a padded layer whose kernel takes the input zero point for the
// border byte, or either for the output zero point, does not give the expected bytes.
constexpr int kInZeroPoint = 77, kOutZeroPoint = 120, kBorderByte = 201;
constexpr Pads kOnes = {1, 1, 1, 1};

std::vector<int32_t> random_words(int count, int64_t low, int64_t high) {
  return random_integers({count}, low, high).as<int32_t>();
}

// A layer with random constants, scaled so that its results spread over a byte's range.
struct Case {
  Case(const ConvWindow& window, const Dims& in, int outputs, int groups = 1, Pads pads = {},
       bool per_channel = false)
      : layer{.border_value = border_value_of_byte(kBorderByte),
              .group = groups,
              .out_channels = outputs,
              .kernel = window.kernel,
              .stride = window.stride,
              .dilation = window.dilation,
              .pads = pads,
              .has_bias = 1,
              .activation = Activation::ReLU,
              .per_channel = per_channel},
        input(random_bytes(in)),
        weights(random_bytes({outputs, in.c / groups, window.kernel.h, window.kernel.w})),
        bias(random_words(outputs, -9000, 9000)) {
    const int count = per_channel ? outputs : 1;
    // A sum of n independent products spreads about as the square root of n, so half of log2(n)
    // goes into the shift. With 4 input channels and a 3x3 kernel n is 36, log2 gives 5.17, and 38
    // + 2.58 is cut to 40. Without this term the results of large layers would mostly clamp to 0
    // or 255.
    const auto shift = static_cast<int>(38 + std::log2(1.0 * weights.dims.c * window.taps()) / 2);
    multipliers = random_words(count, 1 << 30, INT32_MAX);
    shifts = random_words(count, shift, shift + 1);
    zero_points = random_words(count, 124, 131);
  }

  // With the least cache that the kernel admits.
  Case& cached(Layout form) {
    // Only the last form, the depthwise one, depends on the width, padding included. A 3x3
    // stride-1 layer with 35 input channels gets 1024 + 54 * 35 = 2914 bytes. The size follows
    // from the input, pads and outputs as they stand now, so set these first. Because it is not 0,
    // build() then chooses ConvCached.
    const int in = input.dims.c, width = input.dims.w + layer.pads.left + layer.pads.right;
    layout = form;
    model.cache_bytes = 1024 + (form == Layout::Cached1x1     ? 512 * 1024
                                : form == Layout::Cached3x3S1 ? 54 * in
                                : form == Layout::Cached3x3S2 ? 156 * in
                                : form == Layout::CachedWinograd
                                    ? 768 * round_up(in, 4) + 1536 * round_up(layer.out_channels, 4) + 256
                                    : 7 * round_up(width, 8));
    return *this;
  }

  LayerCase build() const {
    TolN_ConvolutionLayer record = layer;
    // A layer-wide multiplier and shift travel in the record itself. Per-channel ones follow the
    // bias as constants, and the record then holds 0.
    record.multiplier = layer.per_channel == 1 ? 0 : multipliers[0];
    record.shift = layer.per_channel == 1 ? 0 : shifts[0];
    Format in = bytes(1, kInZeroPoint), out = bytes(1, kOutZeroPoint);
    in.align = {.w = in_alignment};
    out.align = {.w = out_alignment};
    LayerOptions options{.outputs = {out},
                         .env = model.cache_bytes != 0 ? ClassId::ConvCached : ClassId::Conv};
    const auto natural = weights.as<uint8_t>();
    // Natural weights carry their zero point in the format of the constant, while the packer takes
    // it as an argument. The bias is stored even when has_bias is 0, so the per-channel tables
    // keep their places in the list.
    options.constants = {layout == Layout::ConvWeights
                             ? Constant(natural, weights.dims, layout).quantised(1, zero_points[0])
                             : model::pack_cached_weights(natural, weights.dims, layout, zero_points[0]),
                         bias};
    if (layer.per_channel == 1)
      options.constants.insert(options.constants.end(), {multipliers, shifts, zero_points});
    return {record, {{input, in}}, options, model};
  }

  // Sums of the input as the layer's border mode extends it.
  Values sums(int border) const {
    // Gives the input row or column that position i reads, or -1 for the border value. With size
    // 5, position -2 reads 2 under Reflect but 1 under Symmetric, which repeats the edge; position
    // 5 reads 3 and 4.
    const auto source = [mode = layer.border_mode](int i, int size) {
      const int edge = std::clamp(i, 0, size - 1), repeat = mode == BorderMode::Symmetric;
      if (i == edge || mode == BorderMode::Replicate) return edge;
      return mode == BorderMode::Constant ? -1 : 2 * edge - i + (i < 0 ? -repeat : repeat);
    };
    const Dims& in = input.dims;
    const Pads pads = layer.pads;
    // Negative pads shrink this plane and crop the input: with a top pad of -1, row 0 reads input
    // row 1. The input bytes stay raw, so the input zero point enters these sums only where the
    // caller passes it as the border.
    const Values extended =
        generate({in.n, in.c, in.h + pads.top + pads.bottom, in.w + pads.left + pads.right},
                 [&](int n, int c, int y, int x) {
                   const int row = source(y - pads.top, in.h), column = source(x - pads.left, in.w);
                   return row < 0 || column < 0 ? border : input.at(n, c, row, column);
                 });
    // The remainder picks the only zero point of a layer, or the output's own one when the tables
    // are per channel. Shifts and multipliers are chosen in the same way below.
    const Values centred = generate(weights.dims, [this](int o, int c, int y, int x) {
      return weights.at(o, c, y, x) - zero_points[o % zero_points.size()];
    });
    // The planes are extended already, so pads left in the record would be applied a second time.
    TolN_ConvolutionLayer plain = layer;
    plain.pads = {};
    // Any has_bias word other than 0 adds the bias here, also the 2 that turned() sets.
    return reference::convolve(plain, extended, centred,
                               {bias.begin(), layer.has_bias != 0 ? bias.end() : bias.begin()});
  }

  // The caller names the border because the paths differ: the byte kernels of Conv pad with the
  // input zero point, the generic path and the cached kernels with the byte stored in the layer.
  void expect_exact(int border) const {
    SCOPED_TRACE(testing::Message() << input.dims << " by " << weights.dims << ", stride " << layer.stride.w
                                    << ", dilation " << layer.dilation.w << ", layout "
                                    << to_underlying(layout));
    const Values all = sums(border);
    const Values expected = generate(all.dims, [&](int n, int o, int y, int x) {
      // The reference sums are doubles, which hold integers of this size exactly. Where wraps is
      // set, the cast to int32_t keeps only the low 32 bits, as additions in 32-bit lanes would.
      const auto sum = static_cast<int64_t>(all.at(n, o, y, x));
      const size_t k = o % shifts.size();
      return requantised(wraps ? static_cast<int32_t>(sum) : sum, multipliers[k], shifts[k], kOutZeroPoint);
    });
    TestNet net(build().build());
    ASSERT_EQ(net.forward_middle({input}), kOk);
    EXPECT_THAT(net.outputs()[0], Exactly(expected));
  }

  // Varies what must not matter, or only a little.
  Case& turned(int turn) {
    // The cycles have lengths 2, 3, 5 and 7, so a combination returns only after 210 turns. Turn
    // 14 gives input alignment 8, output alignment 16, has_bias 2 and revision 44.
    in_alignment = turn % 2 == 0 ? 8 : 1;
    out_alignment = std::array{8, 1, 16}[turn % 3];
    layer.has_bias = std::array{1, 1, 0, 1, 2}[turn % 5];
    model.revision = turn % 7 == 0 ? 44 : 300;
    return *this;
  }

  TolN_ConvolutionLayer layer;
  Values input, weights;
  std::vector<int32_t> bias, multipliers, shifts, zero_points;
  Layout layout = Layout::ConvWeights;
  ModelOptions model;
  int in_alignment = 8, out_alignment = 8;
  bool wraps = true;
};

constexpr ConvWindow square(int size, int stride = 1) { return fixed_window(size, size, stride, 1); }

TEST(ByteConv, RowsRequantiseAsSingleSumsDo) {
  const auto any_size = [](int count) {
    std::vector<int32_t> words = random_words(count, INT32_MIN, INT32_MAX);
    // Shifting by 0 to 31 bits gives words of every magnitude, where plain random words would
    // nearly all be large.
    for (int i = 0; i < count; ++i) words[i] >>= i % 32;
    words.insert(words.begin(), {INT32_MIN, INT32_MAX, 1 << 30, 1, 5, -5, -7, 0});
    return words;
  };
  // With the 8 fixed words a row has 83 sums, an odd number, so a remainder is left after the
  // whole vectors.
  const std::vector<int32_t> sums = any_size(75);
  for (const int32_t multiplier : any_size(32)) {
    for (int shift = 0; shift < 64; ++shift) {
      // Passes 255, for example 296 at shift 8, so that clamping is tested too.
      const int zero_point = shift * 37 % 300;
      std::vector<uint8_t> row(sums.size());
      requantise_row({multiplier, shift, zero_point}, sums.data(), row.data(), std::ssize(row));
      for (size_t i = 0; i < row.size(); ++i) {
        ASSERT_EQ(row[i], requantised(sums[i], multiplier, shift, zero_point))
            << sums[i] << " * " << multiplier << " >> " << shift;
      }
    }
  }
}

TEST(ByteConv, EveryKernelGivesTheDefinitionWithTheZeroPointForBorder) {
  int kernels = 0, turn = 0;
  for (int shape = 0; shape < 9 * 9 * 4 * 5 * 2; ++shape) {
    // The shape number is read as mixed digits: height, width, stride, dilation exponent, and
    // depthwise from 1620 on. Shape 101 is height 3, width 3, stride 2 and dilation 1.
    const ConvWindow window =
        fixed_window(1 + shape % 9, 1 + shape / 9 % 9, 1 + shape / 81 % 4, 1 << shape / 324 % 5);
    const bool depthwise = shape >= 1620;
    ConvGeometry geometry({.group = depthwise ? 2 : 1}, {1, 2}, {1, 2});
    geometry.window = window;
    if (conv::find_byte_kernel(geometry) == nullptr) continue;
    ++kernels;
    // The first entry leaves just the span of the window, so an unpadded layer has a single output
    // position. The last one gives 35 columns at stride 1.
    for (const Size2 more : {Size2{0, 0}, {2, 7}, {5, 19}, {1, 34}}) {
      ++turn;
      const Dims in{1 + turn % 2, depthwise ? 3 : 6, static_cast<int>(window.vertical().span()) + more.h,
                    static_cast<int>(window.horizontal().span()) + more.w};
      // The per-channel choice and the has_bias cycle both run modulo 5. Adding kernels moves one
      // against the other; with turn alone, per-channel layers would only ever meet has_bias 1.
      // The output counts are even, so that 2 groups divide them.
      Case(window, in, depthwise ? 3 : 2 + 2 * (turn % 7), depthwise ? 3 : 1 + turn / 2 % 2,
           turn % 3 == 0 ? Pads{2, 1, 0, 3} : Pads{}, turn % 5 < 2)
          .turned(turn + kernels)
          .expect_exact(kInZeroPoint);
    }
  }
  // The loop skips shapes without a kernel, so a lookup that stopped finding one would go
  // unnoticed without this count.
  EXPECT_EQ(kernels, 33);
}

TEST(ByteConv, LayersLargerThanABlock) {
  Case(square(3), {1, 67, 13, 11}, 37, 1, kOnes, true).expect_exact(kInZeroPoint);
  Case(square(3), {1, 2, 41, 37}, 2, 2).turned(1).expect_exact(kInZeroPoint);
  Case(square(3), {1, 35, 5, 4}, 39).cached(Layout::Cached3x3S1).expect_exact(kBorderByte);
  // Even 30001 products of at most 255 * 131 add up to about 1.0e9, which still fits 32 bits.
  Case(square(1), {1, 30001, 1, 3}, 5).cached(Layout::Cached1x1).expect_exact(kBorderByte);
  Case(square(3), {1, 2, 9, 1500}, 2, 2, kOnes).cached(Layout::ConvWeights).expect_exact(kBorderByte);
}

TEST(ByteConv, FullSizePath) {
  for (int turn = 0; turn < 4; ++turn) {
    const int width = 8 + 3 * turn;
    Case(fixed_window(9, width, 1, 1), {2, 5, 9, width}, 5, 5, {}, turn < 2).turned(turn).expect_exact(0);
  }
}

TEST(ByteConv, GenericPathInEveryBorderMode) {
  int turn = 0;
  for (const ConvWindow& window : {square(4, 2), square(5, 3), ConvWindow{{2, 3}, {1, 5}, {3, 2}}}) {
    for (int mode = 0; mode < 4; ++mode) {
      // The pads 6 and 10 are one less than the 7 rows and 11 columns, the farthest that Reflect
      // can mirror: column 20 reads 2 * 10 - 20 = 0. The second set crops on two sides.
      for (const Pads pads : {Pads{6, 2, 3, 10}, Pads{-1, 3, 2, -2}}) {
        ++turn;
        Case c(window, {2, 6, 7, 11}, 6, std::array{1, 3, 6}[turn % 3], pads, turn % 5 < 2);
        c.layer.border_mode = BorderMode{mode};
        c.layer.split_count = 6 / c.layer.group;
        c.turned(turn).expect_exact(kBorderByte);
      }
    }
  }
}

TEST(ByteConv, OnlyTheGenericPathsSumsDoNotWrap) {
  for (const ConvWindow& window : {square(3), square(4, 2)}) {
    Case c(window, {1, 3, 6, 9}, 2);
    // Biases this close to the ends of the range push many sums past 32 bits.
    c.bias = {INT32_MAX - 100, INT32_MIN + 100};
    // A sum near 2^31 times a multiplier between 2^30 and 2^31, shifted by 56, is 32 to 64. The
    // byte therefore does not clamp, and a wrapped sum, whose sign is reversed, shows.
    c.shifts = {56};
    c.wraps = window == square(3);
    c.expect_exact(0);
  }
}

TEST(ByteConv, EveryCachedKernelGivesTheDefinitionWithTheLayersByteForBorder) {
  constexpr Dims kInputs[] = {{1, 3, 3, 3}, {2, 5, 4, 10}, {1, 2, 7, 18}, {1, 8, 6, 41}, {1, 7, 13, 5}};
  int turn = 0;
  for (const auto& [layout, window] : {std::pair{Layout::Cached1x1, square(1)},
                                       {Layout::Cached3x3S1, square(3)},
                                       {Layout::Cached3x3S2, square(3, 2)},
                                       {Layout::CachedWinograd, square(3)},
                                       {Layout::ConvWeights, square(3)},
                                       {Layout::ConvWeights, square(3, 2)}}) {
    const bool depthwise = layout == Layout::ConvWeights;
    for (const Dims& in : kInputs) {
      for (const Pads& pads : {Pads{}, kOnes, Pads{0, 2, 3, 1}}) {
        ++turn;
        // Pads and output alignment both repeat every 3 turns, so turn / 3 is added to let each
        // padding meet each alignment.
        Case(window, in, depthwise ? in.c : 1 + turn % 11, depthwise ? in.c : 1, pads)
            .cached(layout)
            .turned(turn + turn / 3)
            .expect_exact(kBorderByte);
      }
    }
  }
}

// The packers and the kernels could agree with each other and still misread stored models.
TEST(ByteConv, WinogradWeightsAreFourTimesTheTransform) {
  // Less the zero point 10, the taps are 1 to 8 and -10. The factor 4 removes the two halvings of
  // the transform and keeps the words whole: the first is 4 * 1 and the last 4 * -10.
  const Constant packed = model::pack_cached_weights(std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18, 0},
                                                     {1, 1, 3, 3}, Layout::CachedWinograd, 10);
  ASSERT_EQ(packed.bytes.size(), 16 * 16 * sizeof(int16_t));
  std::vector<int16_t> first_lanes(16);
  for (size_t i = 0; i < 16; ++i) std::memcpy(&first_lanes[i], &packed.bytes[32 * i], sizeof(int16_t));
  EXPECT_THAT(first_lanes,
              testing::ElementsAre(4, 12, 4, 12, 24, 26, -4, -2, 8, -4, -14, -26, 28, 10, -22, -40));
}

TEST(ByteConv, RefusesWhatItCannotCompute) {
  // The paths are single bits, so one fault can name several paths and the loop tests membership
  // with a mask.
  enum Path { kKernel = 1, kGeneric = 2, kCached = 4, kConv = kKernel | kGeneric, kAll = kConv | kCached };
  const struct {
    const char* what;
    int paths;
    void (*spoil)(Case&);
    TolN_Status status = kInvalidArgument;
  } faults[] = {
      {"kernel too large", kAll,
       [](Case& c) {
         c.input = random_bytes({1, 4, 2, 9}), c.layer.pads = {};
       }},
      {"no group", kAll, [](Case& c) { c.layer.group = 0; }},
      {"uneven groups", kConv, [](Case& c) { c.layer.group = 3; }},
      {"no split", kGeneric, [](Case& c) { c.layer.split_count = 0; }},
      {"uneven split", kGeneric, [](Case& c) { c.layer.split_count = 4; }},
      {"another kernel in the weights", kGeneric,
       [](Case& c) {
         c.weights = random_bytes({6, 4, 7, 7});
       }},
      {"negative pad", kKernel | kCached, [](Case& c) { c.layer.pads.left = -1; }},
      {"unknown border", kGeneric, [](Case& c) { c.layer.border_mode = BorderMode{4}; }},
      {"wide mirror", kGeneric,
       [](Case& c) { c.layer.border_mode = BorderMode::Symmetric, c.layer.pads.top = 6; }},
      {"shift 0", kAll, [](Case& c) { c.shifts.back() = 0; }},
      {"shift 64", kAll, [](Case& c) { c.shifts.back() = 64; }},
      {"short weights", kAll,
       [](Case& c) {
         c.weights = random_bytes({5, 4, c.layer.kernel.h, c.layer.kernel.w});
       }},
      {"short bias", kAll, [](Case& c) { c.bias.pop_back(); }},
      {"short multipliers", kConv, [](Case& c) { c.multipliers.pop_back(); }},
      {"short shifts", kConv, [](Case& c) { c.shifts.pop_back(); }},
      {"short zero points", kConv, [](Case& c) { c.zero_points.pop_back(); }},
      {"per channel", kCached, [](Case& c) { c.layer.per_channel = 1; }, kNotSupported},
      {"small cache", kCached, [](Case& c) { --c.model.cache_bytes; }, kNotSupported},
  };
  for (const Path path : {kKernel, kGeneric, kCached}) {
    // The 3x3 stride-2 window has a kernel and the 4x4 one does not, which selects the path. Only
    // the Conv cases have per-channel tables, so spoiling the last shift there shows that the
    // whole table is checked.
    Case sound(square(path == kGeneric ? 4 : 3, 2), {1, 4, 6, 9}, 6, 1, kOnes, path != kCached);
    if (path == kCached) sound.cached(Layout::Cached3x3S2);
    const char* const step = path == kCached ? "" : "[ERROR] mf_TolN_Conv_Quant_OpEnv_KnlSlide";
    for (const auto& fault : faults) {
      if ((fault.paths & path) == 0) continue;
      Case c = sound;
      fault.spoil(c);
      EXPECT_THAT(refusal_of(c.build()), Is(fault.status, step)) << fault.what << " on path " << path;
    }

    Model stray = sound.build().build();
    auto& net = *reinterpret_cast<TolN_Net*>(stray.description.data());
    // Only 32 bytes remain behind the workspace. This ends in kFailure, unlike the faulty layers
    // above.
    net.at<ConvEnv>(stray.layer(0).env).workspace = net.work_size - 32;
    EXPECT_THAT(refusal_of(stray), Is(kFailure, step)) << "scratch behind the work buffer on path " << path;
  }
}

}  // namespace
}  // namespace sumbra::test
