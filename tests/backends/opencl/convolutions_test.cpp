// The GPU's direct, transposed and Winograd convolutions.
#include "backends/opencl/ops/convolutions.h"

#include <gtest/gtest.h>

#include "backends/opencl/ops/winograd.h"
#include "engine/classes.h"
#include "support/opencl/gpu_case.h"

namespace sumbra::test {
namespace {

using enum ClassId;

// The numbers behind the tensors are the row and plane pitches that the launches show. Width 5
// grows to 8 and height 9 to 12, the next multiples of 4, and 8 x 12 = 96.
constexpr GpuTensor kIn = {{2, 4, 9, 5}};                                              // pitches 8 96
constexpr GpuTensor kVolume = {.dims = {1, 3, 6, 5, 7}, .layout = Layout::NCDHW};      // 8 64
// Constants are not padded: 2 and 2 x 3 = 6, 3 and 9, 5 and 10. The numbers differ from one
// constant to the next, so a launch that takes a pitch from the wrong one shows it.
constexpr GpuTensor kP0 = {{1, 3, 1, 2}}, kP1 = {{1, 3, 1, 3}}, kP2 = {{1, 2, 1, 5}};  // 2 6, 3 9, 5 10

// The model's channels differ from the input's here, to show which of the two a kernel is given.
const OptionalTemporary kPadded = {.record = {.dims = {.c = 8, .d = 2}}, .storage = 0, .used = 1};
// The two words pass through unchanged and are easy to find in a launch: 13 is an argument of its
// own, and 11 ends the list of numbers. Without this environment both places show 0.
const ConvolutionOclEnv kPaddingEnv = {.padded = kPadded, .record_word = 11, .argument_word = 13};

// A 2 x 3 window that covers the padded input of each of three channels.
GpuCase whole_input(GroupKernel choice, const char* launches) {
  // The 2 columns of the input and the one padded on the left make the 3 that the window covers,
  // so the output is a single value for each channel. The choice of kernel decides between two
  // programs for the same layer.
  return {
      .name = "a window as large as the input",
      .op = Convolution_OCL,
      .layer = TolN_ConvolutionLayer{.group = 3, .out_channels = 3, .kernel = {2, 3}, .pads = {.left = 1}},
      .env = ConvolutionOclEnv{.group_kernel = choice},
      .inputs = {{{1, 3, 2, 2}}},
      .constants = {{.dims = {3, 1, 2, 3}, .layout = Layout::ConvWeights}, kP1, kP2},
      .launches = launches};
}

// clang-format off
TEST(GpuConvolutions, Direct) {
  // Pads run top, left, bottom, right. Four more columns and two more rows under a 3 x 3 window
  // give 5 + 4 - 2 = 7 by 9 + 2 - 2 = 9. The depthwise program's name lists them as left, right,
  // top, bottom: p1x3x0x2.
  const TolN_ConvolutionLayer grouped = {.group = 2, .out_channels = 6, .kernel = {3, 3}, .pads = {0, 1, 2, 3}};
  // In the padded case 5 x 9 grows by 3 + 5 columns and 1 + 2 rows to 13 x 12. Dilation stretches
  // the window to 4 x 5, so the strides leave (13 - 4) / 2 + 1 = 5 columns and 12 - 5 + 1 = 8
  // rows. Constants that are absent are filled in differently: with one, the grouped program is
  // given p0 three times; with two, the depthwise one is given null and a pitch of 0.
  check({
      {.name = "padded", .op = Convolution_OCL,
       .layer = TolN_ConvolutionLayer{.border_value = 0.5f, .border_mode = BorderMode::Symmetric, .out_channels = 6,
                                      .kernel = {3, 2}, .stride = {1, 2}, .dilation = {2, 3}, .pads = {1, 3, 2, 5}},
       .env = kPaddingEnv, .inputs = {kIn}, .constants = {kP0, kP1, kP2}, .storages = 1,
       .launches = "padding_symmetric(in0, s0, 0.5f, [5 9 8 96 16 192 3 1]) over 13x12x2x8x2\n"
                   "conv_k3x2_s1x2_d2x3(s0, out0, p0, p1, p2, 13, [13 12 8 16 192 5 8 6 8 64 2 6 9 10 1 11]) over 5x8x1x6x2"},
      {.name = "grouped, with one constant", .op = Convolution_OCL, .layer = grouped, .inputs = {kIn}, .constants = {kP0},
       .launches = "group_conv_k3x3_s1x1_d1x1(in0, out0, p0, p0, p0, 0, [5 9 4 8 96 7 9 6 8 96 2 6 6 6 2 0]) over 7x9x1x6x2"},
      {.name = "depthwise, with two", .op = Convolution_OCL, .layer = grouped,
       .env = ConvolutionOclEnv{.group_kernel = GroupKernel{2}}, .inputs = {kIn}, .constants = {kP0, kP1},
       .launches = "depthwise_conv_k3x3_s1x1_d1x1_p1x3x0x2(in0, out0, p0, p1, null, 0, "
                   "[5 9 4 8 96 7 9 6 8 96 2 6 9 0 2 0]) over 7x9x1x6x2"},
      whole_input(GroupKernel::Grouped,
                  "depthwise_full_conv(in0, out0, p0, p1, p2, 0, [2 2 3 4 16 1 1 3 4 16 4|16 16|64 9 10 3 0]) over 1x1x1x3x1"),
      whole_input(GroupKernel::Depthwise, "depthwise_conv_k2x3_s1x1_d1x1_p1x0x0x0(in0, out0, p0, p1, p2, 0, "
                                          "[2 2 3 4 16 1 1 3 4 16 6|8 6|16 9 10 3 0]) over 1x1x1x3x1"),
      {.name = "volumes", .op = Conv3D_OCL,
       .layer = TolN_Conv3DLayer{.border_value = 0.5f, .border_mode = Conv3DBorderMode{1}, .group = 3, .out_channels = 6,
                                 .kernel = {2, 3, 4}, .stride = {3, 2, 1}, .dilation = {4, 1, 2}, .pads = {3, 1, 5, 4, 2, 6}},
       .env = kPaddingEnv, .inputs = {kVolume}, .constants = {kP0, kP1, kP2}, .storages = 1,
       .launches = "padding3d_reflect(in0, s0, 0.5f, [5 6 7 8 64 18 8 128 1 2 3 4 5 6 0 0]) over 8x13x18x8x1\n"
                   "conv3d_k2x3x4_s3x2x1_d4x1x2(s0, out0, p0, p1, p2, 13, [8 13 18 8 8 128 2 6 5 6 4 32 0 0 0 0], "
                   "[2 6 3 9 5 10 3 11]) over 2x6x5x6x1"},
      {.name = "an unknown border", .op = Convolution_OCL, .layer = TolN_ConvolutionLayer{.border_mode = BorderMode{4}},
       .env = kPaddingEnv, .inputs = {kIn}, .constants = {kP0}, .storages = 1, .created = kNoBackend},
      {.name = "no weights", .op = Convolution_OCL, .layer = grouped, .inputs = {kIn}, .created = kInvalidArgument},
  });
}

// The grouped choice lays each 2 x 3 filter out as a plane of 4 x 4, with zeros around the values.
// The launch text shows only the pitches of that, so the bytes are checked here.
TEST(GpuConvolutions, WholeInputFiltersBecomePlanes) {
  for (const char* vendor : {kBufferVendor, kImageVendor}) {
    const FakeGpu gpu(vendor);
    GpuNet net(build(whole_input(GroupKernel::Grouped, "")));
    ASSERT_EQ(net.created, kOk);
    const TolN_Tensor& weights = *net->tensor(net.model.layer().constants, 0);
    const auto* values = reinterpret_cast<const float*>(data_of(weights)->GetMem()->bytes);
    for (int i = 0; i < 3 * 4 * 4; ++i) {
      const int filter = i / 16, y = i / 4 % 4, x = i % 4;
      // The stored weights count up from zero, 6 to a filter. Element 22 is filter 1, row 1,
      // column 2, and holds 6 + 3 + 2 = 11; element 23 lies in the fourth column and holds 0. The
      // pitches are asked of the tensor because they depend on the vendor.
      EXPECT_EQ(values[filter * OclGetSlicePitch(weights) + y * OclGetRowPitch(weights) + x],
                y < 2 && x < 3 ? filter * 6 + y * 3 + x : 0) << vendor << ", element " << i;
    }
  }
}

TEST(GpuConvolutions, Transposed) {
  // Builds a layer that doubles both sides. With pads of 1 before and side - 3 after, the side
  // cancels out: 4 x 2 + side - (side - 2) = 10 columns from 5, and 18 rows from 9 in the same
  // way. The crops come from the environment, apart from the layer's pads, so a case can make the
  // two disagree.
  const auto doubling = [](int32_t side, int32_t group, Pads crops, bool output_step, const char* launches) {
    const TolN_DeConvolutionLayer layer = {.group = group, .out_channels = 6, .kernel = {side, side}, .stride = {2, 2},
                                           .pads = {1, 1, side - 3, side - 3}};
    // With the output step in use, the deconvolution writes to a temporary and a second launch
    // brings that to the output's size. Otherwise it writes to the output directly.
    const DeConvolutionOclEnv env = {.uncropped = {.record = kPadded.record, .used = output_step}, .crops = crops};
    return GpuCase{.name = launches, .op = DeConvolution_OCL, .layer = layer, .env = env, .inputs = {kIn},
                   .constants = {kP0}, .storages = 1, .launches = launches};
  };
  // These decide whether a program with the crop built in is chosen: side 3 with the corner gets
  // p1x1, and side 4 with the frame gets p1x1x1x1. Side 4 with the corner, or with two groups,
  // falls back to the general program.
  const Pads corner = {1, 1, 0, 0}, frame = {1, 1, 1, 1};
  // The temporary is as large as the output plus the crops. In the first case 15 x 11 with crops
  // of 3 and 2 makes 18 x 13, and padding_remove cuts it back. Crops of 1 make 11 x 19 out of 10 x
  // 18. Crops of -2 make a temporary of 8 x 16, smaller than the output, so the second launch is
  // padding_constant, which adds the missing columns and rows.
  check({
      {.name = "padded and cropped", .op = DeConvolution_OCL,
       .layer = TolN_DeConvolutionLayer{.border_value = 0.5f, .out_channels = 6, .kernel = {3, 2}, .stride = {1, 2},
                                        .dilation = {2, 3}, .pads = {3, 1, 0, 0}, .adjustment = {1, 4, 0, 0}},
       .env = DeConvolutionOclEnv{.padded = kPadded, .input_pads = {1, 3, 2, 5},
                                  .uncropped = {.record = {.dims = {.c = 7, .d = 3}}, .storage = 1, .used = 1},
                                  .record_word = 11, .argument_word = 13, .crops = {0, 0, 2, 3}},
       .inputs = {kIn}, .constants = {kP0, kP1, kP2}, .storages = 2,
       .launches = "padding_constant(in0, s0, 0.5f, [5 9 8 96 16 192 3 1]) over 13x12x2x8x2\n"
                   "deconv_k3x2_s1x2_d2x3(s0, s1, p0, p1, p2, 13, [13 12 8 16 192 18 13 7 20 320 2 6 9 10 1 11]) over 18x13x3x7x2\n"
                   "padding_remove(s1, out0, 0.5f, [18 13 20 320 16 192 3 2]) over 15x11x1x6x2"},
      doubling(3, 1, corner, false,
               "deconv_k3x3_s2x2_d1x1_p1x1(in0, out0, p0, p0, p0, 0, [5 9 4 8 96 10 18 6 12 240 2 6 6 6 1 0]) over 10x18x1x6x2"),
      doubling(4, 1, frame, false,
               "deconv_k4x4_s2x2_d1x1_p1x1x1x1(in0, out0, p0, p0, p0, 0, [5 9 4 8 96 10 18 6 12 240 2 6 6 6 1 0]) over 10x18x1x6x2"),
      doubling(4, 1, corner, false,
               "deconv_k4x4_s2x2_d1x1(in0, out0, p0, p0, p0, 0, [5 9 4 8 96 10 18 6 12 240 2 6 6 6 1 0]) over 10x18x1x6x2"),
      doubling(4, 2, frame, false,
               "group_deconv_k4x4_s2x2_d1x1(in0, out0, p0, p0, p0, 0, [5 9 4 8 96 10 18 6 12 240 2 6 6 6 2 0]) over 10x18x1x6x2"),
      doubling(3, 1, corner, true,
               "deconv_k3x3_s2x2_d1x1(in0, s0, p0, p0, p0, 0, [5 9 4 8 96 11 19 8 12 240 2 6 6 6 1 0]) over 11x19x2x8x2\n"
               "padding_remove(s0, out0, 0, [11 19 12 240 12 240 1 1]) over 10x18x1x6x2"),
      doubling(3, 1, {0, 0, -2, -2}, true,
               "deconv_k3x3_s2x2_d1x1(in0, s0, p0, p0, p0, 0, [5 9 4 8 96 8 16 8 8 128 2 6 6 6 1 0]) over 8x16x2x8x2\n"
               "padding_constant(s0, out0, 0, [8 16 8 128 12 240 1 1]) over 10x18x1x6x2"),
  });
}

TEST(GpuConvolutions, WeightsFromAnInput) {
  // The recorded sides are room and not the weights' own shape: the 1 x 1 weights of the pointwise
  // case still get a row pitch of 6 on the buffer side, as the 3 x 2 ones do.
  const Temporary sheet = {.layout = Layout::ConvWeights, .dims = {.c = 5, .h = 3, .w = 6}};
  const ConvRuntimeWeightOclEnv env = {.weights = sheet};
  // Weights that come as an input are rearranged into the layer's own buffer before the
  // convolution reads them, and the constants move up one place: p0 stands where a direct
  // convolution has p1. Zero groups are found only by the forward, while a missing weights input
  // already stops the creation.
  check({
      {.name = "padded and depthwise", .op = ConvRuntimeWeight_OCL,
       .layer = TolN_ConvolutionLayer{.border_value = 0.5f, .border_mode = BorderMode::Replicate, .group = 2,
                                      .out_channels = 6, .kernel = {3, 2}, .pads = {1, 3, 2, 5}},
       .env = ConvRuntimeWeightOclEnv{.padded = kPadded, .weights = sheet, .group_kernel = GroupKernel::Depthwise,
                                      .record_word = 11, .argument_word = 13},
       .inputs = {kIn, {{6, 2, 3, 2}}}, .constants = {kP0, kP1}, .storages = 1,
       .launches = "padding_replicate(in0, s0, 0.5f, [5 9 8 96 16 192 3 1]) over 13x12x2x8x2\n"
                   "nchw_to_oihw(in1, own0:576|1024, [2 3 2 6 4 16 6|8 18|32]) over 2x6x1x1x1\n"
                   "depthwise_conv_k3x2_s1x1_d1x1_p3x5x1x2(s0, out0, own0:576|1024, p0, p1, 13, "
                   "[13 12 8 16 192 12 10 6 12 144 6|8 18|32 6 9 2 11]) over 12x10x1x6x2"},
      {.name = "pointwise", .op = ConvRuntimeWeight_OCL, .layer = TolN_ConvolutionLayer{.out_channels = 10}, .env = env,
       .inputs = {kIn, {{10, 4, 1, 1}}}, .constants = {kP0},
       .launches = "nchw_to_oihw(in1, own0:768|1024, [1 1 4 10 4 16 6 24|32]) over 3x4x1x1x1\n"
                   "conv_k1x1_s1x1_d1x1(in0, out0, own0:768|1024, p0, p0, 0, "
                   "[5 9 4 8 96 5 9 10 8 96 6 24|32 6 6 1 0]) over 5x9x1x10x2"},
      {.name = "no groups", .op = ConvRuntimeWeight_OCL, .layer = TolN_ConvolutionLayer{.group = 0}, .env = env,
       .inputs = {kIn, kIn}, .constants = {kP0}, .forwarded = kInvalidArgument},
      {.name = "no weights", .op = ConvRuntimeWeight_OCL, .layer = TolN_ConvolutionLayer{}, .env = env, .inputs = {kIn},
       .constants = {kP0}, .created = kInvalidArgument},
  });
}

// The rooms come back as the pitches of the tiles: 20 and 20 x 2 = 40 for the input's, 24 and 24 x
// 3 = 72 for the products'. Storage 0 is left to the padded input, so the tiles stay in s1 and s2
// even where nothing is padded.
const WinogradOclEnv kWinogradEnv = {.input_tiles = {.room = {20, 2}}, .product_tiles = {.room = {24, 3}},
                                     .input_tiles_storage = 1, .product_tiles_storage = 2, .record_word = 11, .argument_word = 13};
const TolN_Conv3DLayer kWinogradVolumes = {.border_value = 0.5f, .out_channels = 10, .kernel = {2, 3, 3}, .stride = {1, 1, 1},
                                           .dilation = {1, 1, 1}, .pads = {1, 2, 3, 0, 1, 4}};

WinogradOclEnv padded_for_winograd() {
  WinogradOclEnv padding = kWinogradEnv;
  padding.padded = kPadded;
  // Seven channels, where the input of the padded case has 5 and kPadded has 8, so the launches
  // show that the count is taken from this record.
  padding.padded.record.dims.c = 7;
  return padding;
}

TEST(GpuConvolutions, Winograd) {
  const WinogradOclEnv plain = kWinogradEnv, padding = padded_for_winograd();
  const TolN_Conv3DLayer volumes = kWinogradVolumes;
  // A tile reads 6 x 6 values, overlapping its neighbours by 2, and makes 4 x 4 outputs, hence the
  // 36 in step 2. The padded case has 7 x 5 outputs, which take 2 x 2 tiles; these cover 8 x 8
  // outputs and need 8 + 2 = 10 padded columns and rows. The unpadded 10 x 6 input gives 8 x 4
  // outputs, exactly two tiles, so no padding is launched. In the last case step 0 still appears,
  // because the weights are transformed before the forward refuses the second volume.
  check({
      {.name = "padded to whole tiles", .op = Winograd_OCL,
       .layer = TolN_ConvolutionLayer{.border_value = 0.5f, .border_mode = BorderMode::Reflect, .out_channels = 10,
                                      .kernel = {3, 3}, .pads = {1, 2, 1, 0}},
       .env = padding, .inputs = {{{2, 5, 5, 7}}}, .constants = {kP0, kP1, kP2}, .storages = 3,
       .launches = "winograd_4x4_3x3_step0(p0, own0:13824|27648, [5 2 6 8|16 96|192 0 0 0]) over 5x10x1x1x1\n"
                   "padding_reflect(in0, s0, 0.5f, [7 5 8 64 12 144 2 1]) over 10x10x1x7x2\n"
                   "winograd_4x4_3x3_step1(s0, s1, [7 12 144 20 40 0 0 0]) over 7x5x1x7x2\n"
                   "winograd_4x4_3x3_step2(s1, s2, own0:13824|27648, [20 40 24 72 8|16 96|192 2 0]) over 4x3x1x36x2\n"
                   "winograd_4x4_3x3_step3(s2, out0, p1, p2, 13, [24 72 10 8 64 9 10 11]) over 7x5x1x10x2"},
      {.name = "unpadded", .op = Winograd_OCL, .layer = TolN_ConvolutionLayer{.out_channels = 4, .kernel = {3, 3}},
       .env = plain, .inputs = {{{1, 16, 6, 10}}}, .constants = {kP0}, .storages = 3,
       .launches = "winograd_4x4_3x3_step0(p0, own0:9216, [16 2 6 16 64 0 0 0]) over 16x4x1x1x1\n"
                   "winograd_4x4_3x3_step1(in0, s1, [16 12 96 20 40 0 0 0]) over 8x4x1x16x1\n"
                   "winograd_4x4_3x3_step2(s1, s2, own0:9216, [20 40 24 72 16 64 4 0]) over 2x1x1x36x1\n"
                   "winograd_4x4_3x3_step3(s2, out0, p0, p0, 13, [24 72 4 8 32 6 6 11]) over 8x4x1x4x1"},
      {.name = "volumes", .op = Winograd3D_OCL, .layer = volumes, .env = padding, .inputs = {kVolume},
       .constants = {kP0, kP1, kP2}, .storages = 3,
       .launches = "winograd3d_4x4_3x3_step0(p0, own0:13824|27648, [4 7 2 6 8|16 96|192 0 0]) over 8x10x1x1x1\n"
                   "padding3d_constant(in0, s0, 0.5f, [5 6 7 8 64 14 12 144 2 1 1 0 3 4 0 0]) over 10x10x14x7x1\n"
                   "winograd3d_4x4_3x3_step1(s0, s1, [14 8 12 144 20 40 0 0]) over 6x5x14x7x1\n"
                   "winograd3d_4x4_3x3_step2(s1, s2, own0:13824|27648, [20 40 13 10 24 72 8|16 96|192], 1) over 4x39x1x36x1\n"
                   "winograd3d_4x4_3x3_step3(s2, out0, p1, p2, 11, 13, [24 72 13 10 8 64 9 10]) over 6x5x13x10x1"},
      {.name = "two volumes", .op = Winograd3D_OCL, .layer = volumes, .env = plain,
       .inputs = {{.dims = {2, 3, 6, 5, 7}, .layout = Layout::NCDHW}}, .constants = {kP0}, .storages = 3,
       .launches = "winograd3d_4x4_3x3_step0(p0, own0:13824|27648, [4 7 2 6 8|16 96|192 0 0]) over 8x10x1x1x1",
       .forwarded = kInvalidArgument},
  });
}
// clang-format on

// Only a net changed after its shapes were checked can tell the two batches apart.
TEST(GpuConvolutions, Winograd3DPadsTheOutputsVolumes) {
  const FakeGpu gpu;
  GpuNet net(build({.name = "",
                    .op = Winograd3D_OCL,
                    .layer = kWinogradVolumes,
                    .env = padded_for_winograd(),
                    .inputs = {kVolume},
                    .constants = {kP0},
                    .storages = 3}));
  // A whole forward comes first, so that the shapes are checked and the weights transformed while
  // the input still has one volume.
  ASSERT_EQ(net.forward(), kOk);
  const uint32_t layer = net.model.layer_offset(), env = net->layer(layer).env;
  // The input now claims two volumes and the output still has one. A forward of the whole net
  // would refuse this, as the case of two volumes shows, so the layer's Prepare and Forward are
  // called directly.
  net->tensor(net->layer(layer).inputs, 0)->dims.n = 2;
  gpu->launches.clear();
  ASSERT_EQ(env_class(net, layer)->Prepare(net, env, layer), kOk);
  ASSERT_EQ(env_class(net, layer)->Forward(net, env, layer), kOk);
  // The padding has to be the first launch since the clearing, which also shows that the weights
  // are not transformed again.
  ASSERT_TRUE(gpu->launches.at(0).program.starts_with("padding3d"));
  // Taken from the output's batch of 1, the last size is 14 x 7 = 98; the input's batch of 2 would
  // make it 196.
  EXPECT_EQ(gpu->launches.at(0).global, (std::array<size_t, 3>{10, 10, 14 * 7}));  // padded D x C, once
}

}  // namespace
}  // namespace sumbra::test
