// The GPU operators that move, pad, resize and join, and the special ones.
#include <gtest/gtest.h>

#include "backends/opencl/ops/joins.h"
#include "backends/opencl/ops/moves.h"
#include "backends/opencl/ops/special.h"
#include "support/opencl/gpu_case.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using enum ClassId;

constexpr GpuTensor kIn = {{2, 3, 7, 5}};                        // pitches 8 64
// Rounds width to 12 and height to 8, against 4 and 4 by default, so a 5x7 output gets 12 96 where
// the input has 8 64.
constexpr GpuTensor kWider = {.align = Dims{12, 8}};             // 12 96
constexpr GpuTensor kP0 = {{1, 3, 1, 2}}, kP1 = {{1, 3, 1, 3}};  // 2 6, 3 9

// The expected launch text doubles as the case name, which keeps the table short but leaves cases
// without a launch unnamed. No output is described, so its pitches follow the default rounding to
// 4: a 10x7 result gets 12 and 12 * 8 = 96.
GpuCase on(GpuTensor input, ClassId op, Stored layer, const char* launches, Stored env = {}) {
  return {.name = launches, .op = op, .layer = layer, .env = env, .inputs = {input}, .launches = launches};
}

// Separates a refusal when the net is created from one in forward. A case that passes creation
// must give kOk for created and its error for forwarded.
GpuCase refused(const char* name, ClassId op, Stored layer, std::vector<GpuTensor> inputs,
                TolN_Status created, TolN_Status forwarded = kOk, Stored env = {}) {
  return {.name = name,
          .op = op,
          .layer = layer,
          .env = env,
          .inputs = inputs,
          .created = created,
          .forwarded = forwarded};
}

// clang-format off
TEST(GpuMoves, ReshapesAndPermutations) {
  // The order takes the output's channels from H, its height from W and its width from C, so {2,
  // 3, 7, 5} becomes {2, 7, 5, 3}. The grid 11, 13 shows up in the records as 13 11.
  const TolN_TransposeLayer transpose = {.order = {0, 2, 3, 1, 0}, .plane_grid = {11, 13}};
  const auto transposed = [&](uint32_t variant, const char* launches) {
    return on(kIn, Transpose_OCL, transpose, launches, TransposeOclEnv{.variant = TransposeVariant{variant}});
  };
  // Doubles channels and width, 3 to 6 and 5 to 10. The variant selects the kernel and leaves the
  // record as it is, so the three texts differ in the name alone.
  const auto tiled = [](uint32_t variant, const char* launches) {
    return on(kIn, Tile_OCL, TolN_TileLayer{.multiples = {1, 2, 1, 2}}, launches,
              TileOclEnv{.variant = TileVariant{variant}});
  };
  // Reshape and tile records begin with width, height, depth, channels, batch and pitches of the
  // input. Flatten gathers 3 * 7 * 5 = 105 elements into channels. The transpose variants differ
  // in their last words: 0 and 5 use the grid, 1 the input's 5 7, 2 its depth and channels, and 9
  // the full order. ShuffleChannel records 6 channels / divisor 3 = 2, then the group. Dropout
  // launches nothing.
  check({
      on(kIn, Reshape_OCL, TolN_ReshapeLayer{.target = {2, 1, 15, 7}},
         "reshape_chw(in0, out0, [5 7 1 3 2 8 64 7 15 1 1 2 8 128 0 0]) over 7x15x1x1x2"),
      on(kIn, Reshape_OCL, TolN_ReshapeLayer{.target = {2, 1, 15, 7}, .layout = Layout::NHWC},
         "reshape_hwc(in0, out0, [5 7 1 3 2 8 64 7 15 1 1 2 8 128 0 0]) over 7x15x1x1x2"),
      on(kIn, Flatten_OCL, TolN_FlattenLayer{},
         "reshape_chw(in0, out0, [5 7 1 3 2 8 64 1 1 1 105 2 4 16 0 0]) over 1x1x1x105x2"),
      on(kIn, Permute_OCL, TolN_PermuteLayer{.axis_count = 17},
         "permute(in0, out0, [1 3 8 64 1 7 4 32 0 2 3 1 0 17 0 0]) over 3x5x1x7x2"),
      transposed(0, "transpose_axis_c(in0, out0, [8 64 4 32 13 11 0 0]) over 3x5x1x7x2"),
      transposed(1, "transpose_axis_hw(in0, out0, [8 64 4 32 5 7 0 0]) over 3x5x1x7x2"),
      transposed(2, "transpose_axis_c(in0, out0, [8 64 4 32 1 3 0 0]) over 3x5x1x7x2"),
      transposed(5, "permute(in0, out0, [8 64 4 32 13 11 0 0]) over 3x5x1x7x2"),
      transposed(9, "permute(in0, out0, [1 3 8 64 1 7 4 32 0 2 3 1 0 4 0 0]) over 3x5x1x7x2"),
      tiled(0, "tile_axis_hw(in0, out0, [5 7 1 3 2 8 64 1 6 12 96 0 0 0 0 0]) over 10x7x1x6x2"),
      tiled(1, "tile_axis_c(in0, out0, [5 7 1 3 2 8 64 1 6 12 96 0 0 0 0 0]) over 10x7x1x6x2"),
      tiled(7, "tile_common(in0, out0, [5 7 1 3 2 8 64 1 6 12 96 0 0 0 0 0]) over 10x7x1x6x2"),
      {.name = "ShuffleChannel", .op = ShuffleChannel_OCL,
       .layer = TolN_ShuffleChannelLayer{.group = 5, .kernel_argument = 9, .kernel_divisor = 3},
       .inputs = {{{1, 6, 7, 5}}}, .outputs = {kWider},
       .launches = "shuffle_channel(in0, out0, [8 64 12 96 2 5 9 0]) over 5x7x1x6x1"},
      on(kIn, ShuffleChannel_OCL, TolN_ShuffleChannelLayer{},
         "shuffle_channel(in0, out0, [8 64 8 64 0 1 0 0]) over 5x7x1x3x2"),
      on(kIn, Dropout_OCL, TolN_DropoutLayer{}, ""),
      refused("Unpooling", Unpooling_OCL, TolN_UnpoolingLayer{}, {kIn}, kNoBackend),
  });
}

TEST(GpuMoves, Blocks) {
  // Block 2 has its own kernel, while block 3 uses the common one. Depth to space turns 36
  // channels into 36 / 4 = 9 or 36 / 9 = 4. The batch forms reuse these kernels by treating
  // batches as channels: 4 batches of 3 are recorded as 12 channels, and the launch covers one
  // batch. Their last words are kernel_argument and 0 in place of mode and block, and block 3 is
  // refused for them.
  check({
      on({{1, 36, 3, 2}}, DepthToSpace_OCL, TolN_DepthToSpaceLayer{.block = 2, .mode = BlockOrder::CRD},
         "depth2space(in0, out0, [36 4 16 9 4 32 1 2]) over 4x6x1x9x1"),
      on({{1, 36, 3, 2}}, DepthToSpace_OCL, TolN_DepthToSpaceLayer{.block = 3},
         "depth2space_common(in0, out0, [36 4 16 4 8 96 0 3]) over 6x9x1x4x1"),
      on({{1, 2, 6, 12}}, SpaceToDepth_OCL, TolN_SpaceToDepthLayer{.block = 2},
         "space2depth(in0, out0, [2 12 96 8 8 32 0 2]) over 6x3x1x8x1"),
      on({{1, 2, 6, 12}}, SpaceToDepth_OCL, TolN_SpaceToDepthLayer{.block = 3},
         "space2depth_common(in0, out0, [2 12 96 18 4 16 0 3]) over 4x2x1x18x1"),
      on({{4, 3, 3, 2}}, BatchToSpace_OCL, TolN_BatchToSpaceLayer{.block = 2, .kernel_argument = 7},
         "depth2space(in0, out0, [12 4 16 3 4 32 7 0]) over 4x6x1x3x1"),
      on({{1, 3, 6, 4}}, SpaceToBatch_OCL, TolN_SpaceToBatchLayer{.block = 2, .kernel_argument = 7},
         "space2depth(in0, out0, [3 4 32 12 4 16 7 0]) over 2x3x1x12x1"),
      refused("batch block 3", BatchToSpace_OCL, TolN_BatchToSpaceLayer{.block = 3}, {{{9, 1, 2, 2}}}, kInvalidArgument),
      refused("batch block 1", SpaceToBatch_OCL, TolN_SpaceToBatchLayer{}, {kIn}, kInvalidArgument),
  });
}

TEST(GpuMoves, Selections) {
  // A crop lists left, top, height and width; the left edge -3 is recorded as 0. Slice records
  // hold five starts, then five steps, in the order N, C, H, W, D. Gather replaces the 7 along its
  // axis with the 4 indices. With channels last the 5 counts as channels, so the extents change
  // from 5x4x1x3 to 4x3x1x5. ConstExpand makes 3 + 2 = 5 channels.
  check({
      on(kIn, Crop_OCL, TolN_CropLayer{.crop = {-3, 2, 4, 3}},
         "strided_slice(in0, out0, [1 3 8 64 1 3 4 16], [0 0 2 0 0 1 1 1 1 1 0 0 0 0 0 0]) over 3x4x1x3x2"),
      on(kIn, StridedSlice_OCL,
         TolN_StridedSliceLayer{.axes = {2, 3, -1, -1, -1}, .begins = {0, 0, -6, 1}, .ends = {0, 0, 7, 5},
                                .steps = {1, 1, 2, 1, 1}},
         "strided_slice(in0, out0, [1 3 8 64 1 3 4 16], [0 0 2 1 0 1 1 2 1 1 0 0 0 0 0 0]) over 4x3x1x3x2"),
      {.name = "Gather", .op = Gather_OCL, .layer = TolN_GatherLayer{.axis = kAxisH},
       .inputs = {kIn, {{1, 1, 4, 1}, DataType::S32}},
       .launches = "gather(in0, out0, in1, [1 3 8 64 1 3 8 32 4 16 0 2 0 4 0 0]) over 5x4x1x3x2"},
      {.name = "Gather by floats, channels last", .op = Gather_OCL,
       .layer = TolN_GatherLayer{.axis = kAxisH, .layout = Layout::NHWC}, .inputs = {kIn, {{1, 1, 4, 1}}},
       .launches = "gather(in0, out0, in1, [1 3 8 64 1 5 4 16 4 16 1 2 1 4 0 0]) over 4x3x1x5x2"},
      on(kIn, ConstExpand_OCL, TolN_ConstExpandLayer{.value = 0.5f, .added_channels = 2, .axis = kAxisC},
         "constexpand_axis_c(in0, out0, 0.5f, [1 3 8 64 1 5 8 64]) over 5x7x1x5x2"),
      refused("ConstExpand along H", ConstExpand_OCL, TolN_ConstExpandLayer{.axis = kAxisH}, {kIn}, kInvalidArgument),
  });
}

TEST(GpuMoves, ACropMayOverhangAnImageButNotABuffer) {
  // The crop starts at column 3 and is 3 wide, so it ends at 6 in a row of 5. The same net is run
  // under both vendors, and the status of forward is the one thing compared.
  for (const auto& [vendor, status] : {std::pair{kBufferVendor, kInvalidArgument}, {kImageVendor, kOk}}) {
    // Declared before the net, so the fake device exists when the net is built and outlives it.
    const FakeGpu gpu(vendor);
    TestNet net(build(on(kIn, Crop_OCL, TolN_CropLayer{.crop = {3, 0, 4, 3}}, "")));
    EXPECT_EQ(net.forward({Values(kIn.dims)}), status);
  }
}

TEST(GpuImages, PadsAndUpSampling) {
  // Takes a plain int so that a case can ask for a mode with no kernel, such as 7. The four
  // paddings differ, which shows any mix-up of sides.
  const auto padding = [](int mode) {
    return TolN_PaddingLayer{.border_mode = BorderMode{mode}, .border_value = 1.5f, .h = {1, 2}, .w = {3, 4}};
  };
  // Padding adds both sides: width 5 + 3 + 4 = 12 and height 7 + 1 + 2 = 10. Padding in depth
  // selects the 3D kernel, with 1 + 5 + 6 = 12 planes and a record that holds both sides of each
  // axis instead of just left 3 and top 1. The UpSample3D kernel name gives its factors as depth,
  // height, width, but the record lists them as width, height, depth.
  check({
      on(kIn, Padding_OCL, padding(0), "padding_constant(in0, out0, 1.5f, [5 7 8 64 12 144 3 1]) over 12x10x1x3x2"),
      on(kIn, Padding_OCL, padding(2), "padding_symmetric(in0, out0, 1.5f, [5 7 8 64 12 144 3 1]) over 12x10x1x3x2"),
      refused("an unknown border", Padding_OCL, padding(7), {kIn}, kNoBackend),
      on(kIn, Pad_OCL, TolN_PadLayer{.border_mode = BorderMode::Reflect, .h = {1, 2}, .w = {3, 4}, .border_value = 2},
         "padding_reflect(in0, out0, 2f, [5 7 8 64 12 144 3 1]) over 12x10x1x3x2"),
      on(kIn, Pad_OCL, TolN_PadLayer{.border_mode = BorderMode::Replicate, .h = {1, 2}, .w = {3, 4},
                                     .border_value = 2, .d = {5, 6}},
         "padding3d_replicate(in0, out0, 2f, [5 7 1 8 64 12 12 144 3 4 1 2 5 6 0 0]) over 12x10x12x3x2"),
      on(kIn, UpSample_OCL, TolN_UpSampleLayer{.scale = 0.5f, .factor = 3},
         "upsample_3x3(in0, out0, 0.5f, [8 64 15 21 16 384 3 3]) over 15x21x1x3x2"),
      on(kIn, UpSample3D_OCL, TolN_UpSample3DLayer{.factor_d = 3, .factor_w = 2, .factor_h = 4},
         "upsample3d_3x4x2(in0, out0, [5 7 1 3 8 64 10 28 3 3 12 336 2 4 3 0]) over 10x28x3x3x2"),
  });
}

TEST(GpuImages, ResizesAndColours) {
  const GpuTensor wide = {{1, 2, 6, 10}};  // 12 96
  const GpuTensor frame = {{1, 2, 6, 10}, DataType::U8, Layout::NV21};
  const GpuTensor rgb = {{1, 3, 6, 10}, DataType::U8, Layout::NCHW};
  // Supplies the layout and alignment of the RGBToNV21 output below, whose 10x6 plane gets a row
  // pitch of 16 and 16 * 8 = 128.
  const GpuTensor nv12 = {.layout = Layout::NV12, .align = Dims{16, 8}};
  // The bracketed floats are input steps per output pixel, width first, while out_size puts height
  // first. Half-pixel sampling gives 10 / 5 = 2 and 6 / 3 = 2. Aligned corners give (10 - 1) / (5
  // - 1) = 2.25; an output height of 1 would divide by zero, so that axis uses 6 / 1 = 6. Colour
  // conversions launch over the pixels with one channel. A separate chroma input fails at
  // creation, a batch of 2 in forward.
  check({
      on(wide, ResizeBilinear_OCL, TolN_ResizeBilinearLayer{.half_pixel = 1, .out_size = {3, 5}},
         "resize_bilinear(in0, out0, [10 6 12 96 8 32 1 0], [2f 2f]) over 5x3x1x2x1"),
      on(wide, ResizeBilinear_OCL, TolN_ResizeBilinearLayer{.align_corners = 1, .out_size = {1, 5}},
         "resize_bilinear(in0, out0, [10 6 12 96 8 32 0 0], [2.25f 6f]) over 5x1x1x2x1"),
      on(wide, ResizeNearestNeighbor_OCL,
         TolN_ResizeNearestNeighborLayer{.mode = NearestMode::AlignCorners, .kernel_argument = 9, .out_size = {1, 5}},
         "resize_nearest(in0, out0, [12 96 8 32 9 1 0 0], [2.25f 6f]) over 5x1x1x2x1"),
      {.name = "NV21ToRGB", .op = NV21ToRGB_OCL, .layer = TolN_NV21ToRGBLayer{.order = ChannelOrder::BGR},
       .inputs = {frame}, .outputs = {{.layout = Layout::NCHW, .align = Dims{16, 8}}},
       .launches = "nv21_to_rgb(in0, out0, [6 12 96 6 16 128 0 1]) over 10x6x1x1x1"},
      {.name = "RGBToNV21", .op = RGBToNV21_OCL, .layer = TolN_RGBToNV21Layer{}, .inputs = {rgb},
       .outputs = {{.type = DataType::U8, .layout = nv12.layout, .align = nv12.align}},
       .launches = "rgb_to_nv21(in0, out0, [6 12 96 6 16 128 1 0]) over 10x6x1x1x1"},
      refused("separate chroma", NV21ToRGB_OCL, TolN_NV21ToRGBLayer{}, {wide, wide}, kInvalidArgument),
      refused("a batch", RGBToNV21_OCL, TolN_RGBToNV21Layer{}, {{{2, 3, 6, 10}}}, kOk, kInvalidArgument),
  });
}

TEST(GpuSpecial, PriorsGridsAndGman) {
  // The first map has the 3x2 prior positions and the second stands for a 12x16 image. Lists of
  // lengths 4, 5 and 6 can be told apart in the record.
  const std::vector<GpuTensor> maps = {{{1, 1, 2, 3}}, {{1, 1, 16, 12}}}, lists = {{{4}}, {{5}}, {{6}}};
  const TolN_GridSampleLayer grid = {.mode = 11, .padding_mode = 12, .align_corners = 13};
  // With step_h alone set, both steps come from the sizes: 12 / 3 = 4 and 16 / 2 = 8. With both
  // set, the layer's steps are used, and image_size {30, 40} is recorded as 40 30. The output has
  // 3 * 2 positions * 2 priors * 4 coordinates = 48 rows. A 6x9 grid sets the sampled height and
  // width. For bilateral, 8 grid channels / (3 image channels + 1 offset) = 2 output channels, and
  // the floats are 1/4 and 1/2.
  check({
      {.name = "priors from the sizes", .op = PriorBox_OCL,
       .layer = TolN_PriorBoxLayer{.step_h = 1, .variances = {1, 2, 4, 8}, .priors_per_position = 2, .clip = 7},
       .inputs = maps, .constants = lists,
       .launches = "priorbox(p0, p1, p2, out0, [4 5 6 1 48 2 4 192 3 2 12 16 1 7 2 0], [4f 8f "
                   "0.5f 1f 2f 4f 8f 0]) over 3x2x1x1x1"},
      {.name = "priors from the layer", .op = PriorBox_OCL,
       .layer = TolN_PriorBoxLayer{.image_size = {30, 40}, .step_h = 1, .step_w = 2, .priors_per_position = 2},
       .inputs = maps, .constants = lists,
       .launches = "priorbox(p0, p1, p2, out0, [4 5 6 1 48 2 4 192 3 2 40 30 1 0 2 0], "
                   "[2f 1f 0.5f 0 0 0 0 0]) over 3x2x1x1x1"},
      {.name = "a grid as an input", .op = GridSample_OCL, .layer = grid, .inputs = {kIn, {{2, 6, 9, 2}}},
       .launches = "grid_sample_4d(in0, out0, in1, [5 7 1 3 8 64 6 1 3 12 96 4 48 13 11 12]) over 9x6x1x3x2"},
      {.name = "a constant grid of volumes", .op = GridSample_OCL, .layer = grid,
       .env = GridSampleOclEnv{.variant = GridVariant::Volumes}, .inputs = {kIn}, .constants = {{{1, 2, 4, 3, 5}}},
       .launches = "grid_sample_5d(in0, out0, p0, [5 7 1 3 8 64 5 2 3 4 32 60 120 13 11 12]) over 4x5x2x3x2"},
      refused("no grid", GridSample_OCL, grid, {kIn}, kInvalidArgument),
      refused("no such grid kernel", GridSample_OCL, grid, {kIn, kIn}, kNoBackend, kOk,
              GridSampleOclEnv{.variant = GridVariant{2}}),
      {.name = "bilateral", .op = BilateralSliceApply_OCL,
       .layer = TolN_BilateralSliceApplyLayer{.has_offset = 1, .out_batch = 1, .grid_size = {21, 22, 23}, .grid_channels = 8},
       .inputs = {{{1, 8, 5, 9}}, {{1, 1, 2, 5}}, {{1, 3, 2, 4}}}, .outputs = {{.align = Dims{16, 8}}},
       .launches = "bilateral_slice_apply(in2, in1, in0, out0, [4 16 3 8 32 12 96 16 128 21 22 23 4 8 0 0], "
                   "[0.25f 0.5f]) over 4x2x1x2x1"},
      {.name = "gman", .op = Gman_OCL, .layer = TolN_GmanLayer{.length = 14}, .inputs = {kIn},
       .constants = {kP0, kP1}, .outputs = {kWider},
       .launches = "gman(in0, out0, p0, p1, [8 64 12 96 6 9 4 0]) over 5x7x1x3x2"},
  });
}

TEST(GpuJoins, Concat) {
  const ConcatOclEnv env = {.record_word = 11, .argument_word = 13};
  const GpuTensor a = {{1, 4, 3, 2}}, b = {.dims = {1, 6, 3, 2}, .align = Dims{8, 4}}, c = {{1, 2, 3, 2}};
  // The first launch joins two parts; a later one still binds in0 but covers just the next part,
  // with the last word set to 1. The second record starts with offsets for width, height, depth,
  // channels and batch: in2 begins at channel 4 + 6 = 10. An appended constant takes p0 and moves
  // the slopes to p1; after 2 + 4 rows it lands on row 6. In the misfit case kP0 has one row
  // against three, which is found in forward.
  check({
      {.name = "channels", .op = Concat_OCL, .layer = TolN_ConcatLayer{}, .env = env, .inputs = {a, b, c},
       .outputs = {kWider},
       .launches = "concat_common(in0, in1, out0, null, 13, [2 3 1 4 1 4 16 1 6 8 32 1 12 12 96 11], "
                   "[0 0 0 4 0 1 10 0]) over 2x3x1x10x1\n"
                   "concat_common(in0, in2, out0, null, 13, [2 3 1 4 1 4 16 1 2 4 16 1 12 12 96 11], "
                   "[0 0 0 10 0 1 2 1]) over 2x3x1x2x1"},
      {.name = "rows, then a constant", .op = Concat_OCL, .layer = TolN_ConcatLayer{.axis = kAxisH, .appends_constant = 1},
       .inputs = {{{1, 3, 2, 2}}, {{1, 3, 4, 2}}}, .constants = {kP0, kP1},
       .launches = "concat_common(in0, in1, out0, p1, 0, [2 2 1 3 1 4 16 1 3 4 16 1 3 4 32 0], "
                   "[0 2 0 0 0 1 3 0]) over 2x6x1x3x1\n"
                   "concat_common(in0, p0, out0, p1, 0, [2 2 1 3 1 4 16 1 3 2 6 1 3 4 32 0], "
                   "[0 6 0 0 0 1 3 1]) over 2x1x1x3x1"},
      {.name = "batches, with slopes", .op = Concat_OCL, .layer = TolN_ConcatLayer{.axis = kAxisN},
       .inputs = {a, {{2, 4, 3, 2}}}, .constants = {kP0},
       .launches = "concat_common(in0, in1, out0, p0, 0, [2 3 1 4 1 4 16 1 4 4 16 1 4 4 16 0], "
                   "[0 0 0 0 1 1 4 0]) over 2x3x1x4x3"},
      {.name = "parts that do not fill the output", .op = Concat_OCL, .layer = TolN_ConcatLayer{.appends_constant = 1},
       .inputs = {a, c}, .constants = {kP0}, .forwarded = kInvalidArgument},
      refused("columns", Concat_OCL, TolN_ConcatLayer{.axis = kAxisW}, {a, a}, kInvalidArgument),
      refused("too many parts", Concat_OCL, TolN_ConcatLayer{}, std::vector(18, a), kInvalidArgument),
      refused("a constant that is not there", Concat_OCL, TolN_ConcatLayer{}, {a, a}, kInvalidArgument, kOk,
              ConcatOclEnv{.appends_constant = 1}),
  });
}

TEST(GpuJoins, SliceAndInterleaving) {
  const GpuTensor a = {{1, 2, 3, 5}}, b = {.dims = {1, 3, 3, 5}, .align = Dims{16, 4}}, c = {{1, 4, 3, 5}};
  // Cuts at 5 and 9 split 12 rows into 5, 4 and 3. The first launch fills two outputs over 9 rows,
  // the second covers the last 3 from offset 9. Two column slices without points are 6 / 2 = 3
  // wide. A single slice or a single interleaved input launches nothing. Three interleaved inputs
  // go through s0, which holds 2 + 3 = 5 channels before the last 4 make 9.
  check({
      {.name = "rows", .op = Slice_OCL,
       .layer = TolN_SliceLayer{.axis = kAxisH, .points = {5, 9}, .sizes = {5, 4}, .count = 3},
       .inputs = {{{2, 3, 12, 2}}}, .outputs = {{}, {}, {}},
       .launches = "slice_common(in0, out0, out1, [2 5 1 3 2 4 32 1 3 4 48 1 3 4 16 0], [0 5 0 0 0 1 3 0]) over 2x9x1x3x2\n"
                   "slice_common(in0, out0, out2, [2 5 1 3 2 4 32 1 3 4 48 1 3 4 16 0], [0 9 0 0 0 1 3 1]) over 2x3x1x3x2"},
      {.name = "columns", .op = Slice_OCL, .layer = TolN_SliceLayer{.axis = kAxisW, .count = 2},
       .inputs = {{{1, 3, 2, 6}}}, .outputs = {{}, {}},
       .launches = "slice_axis_w(in0, out0, out1, [3 2 1 3 1 4 16 1 3 8 32 1 3 4 16 0], [3 0 0 0 0 1 3 0]) over 6x2x1x3x1"},
      on(a, Slice_OCL, TolN_SliceLayer{.count = 1}, ""),
      refused("depth", Slice_OCL, TolN_SliceLayer{.axis = kAxisD, .count = 1}, {a}, kInvalidArgument),
      {.name = "too many slices", .op = Slice_OCL, .layer = TolN_SliceLayer{}, .inputs = {a},
       .outputs = std::vector<GpuTensor>(20), .created = kInvalidArgument},
      {.name = "three interleaved", .op = ShuffleChannelConcat_OCL, .layer = TolN_ShuffleChannelConcatLayer{},
       .env = ShuffleChannelConcatOclEnv{.partial_storages = {0}, .record_word = 11, .argument_word = 13},
       .inputs = {a, b, c}, .constants = {kP0}, .outputs = {kWider}, .storages = 1,
       .launches = "shuffle_channel_concat(in0, in1, s0, p0, 13, [8 32 16 64 8 32 6 11]) over 5x3x1x5x1\n"
                   "shuffle_channel_concat(s0, in2, out0, p0, 13, [8 32 8 32 12 96 6 11]) over 5x3x1x9x1"},
      on(a, ShuffleChannelConcat_OCL, TolN_ShuffleChannelConcatLayer{}, ""),
      refused("nine interleaved", ShuffleChannelConcat_OCL, TolN_ShuffleChannelConcatLayer{}, std::vector(9, a),
              kInvalidArgument),
  });
}
// clang-format on

}  // namespace
}  // namespace sumbra::test
