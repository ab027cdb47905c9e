// The GPU operators that pool, reduce, normalise, multiply matrices and select, and the LSTM.
#include <gtest/gtest.h>

#include <set>

#include "backends/opencl/ops/matrices.h"
#include "backends/opencl/ops/norms.h"
#include "backends/opencl/ops/pooling.h"
#include "engine/layers/layers.h"
#include "engine/options.h"
#include "support/opencl/gpu_case.h"

namespace sumbra::test {
namespace {

using enum ClassId;

constexpr GpuTensor kIn = {{2, 3, 7, 5}};                                              // pitches 8 64
constexpr GpuTensor kDeep = {{2, 4, 4, 8, 2}, DataType::F32, Layout::NCDHW};           // 8 32
constexpr GpuTensor kWider = {.align = Dims{12, 8}};                                   // 12 96
constexpr GpuTensor kP0 = {{1, 3, 1, 2}}, kP1 = {{1, 3, 1, 3}}, kP2 = {{1, 3, 1, 5}};  // 2 6, 3 9, 5 15

// As buffers, of 96 and 144 bytes when sized by their room, and of 24 and 48 when by their dims.
const Temporary kFirst = {.layout = Layout::Vector, .room = {2, 3, 4}, .dims = {1, 3, 1, 2}};
const Temporary kSecond = {.layout = Layout::Vector, .room = {3, 3, 4}, .dims = {1, 3, 1, 4}};

GpuCase on(GpuTensor input, ClassId op, Stored layer, Stored env, const char* launches,
           std::vector<GpuTensor> constants = {}) {
  return {launches, op, layer, env, {input}, constants, {kWider}, /*storages=*/2, nullptr, launches};
}

GpuCase refused(const char* name, GpuCase c, TolN_Status created, TolN_Status forwarded = kOk) {
  c.name = name;
  c.launches = "";
  c.created = created;
  c.forwarded = forwarded;
  return c;
}

// For words that the builder's shape rules would not let through.
template <class Layer, auto Member, int Value>
GpuCase with_stored(GpuCase c) {
  c.spoil = [](model::Model& model) {
    auto& word = model.layer<Layer>().*Member;
    word = static_cast<std::remove_reference_t<decltype(word)>>(Value);
  };
  return c;
}

// clang-format off
TEST(GpuPooling, Planes) {
  using enum PoolingMethod;
  const PoolingOclEnv plain = {.window = {21, 22, 23, 24}, .pads_w = {25, 26}, .pads_h = {27, 28}};
  PoolingOclEnv padded = plain, rows = plain;
  padded.padded = {{.room = {16, 12}, .dims = {9, 3, 10, 6}}, 1, 1};
  rows.whole_rows = 1;
  const auto window = [](PoolingMethod method, Size2 kernel) {
    return TolN_PoolingLayer{.pad_mode = PoolingPadMode::Explicit, .border_value = 0.5f, .kernel = kernel,
                             .stride = {2, 1}, .method = method};
  };
  const auto global = [](PoolingMethod method) { return TolN_PoolingLayer{.global = 1, .method = method}; };
  check({
      on(kIn, Pooling_OCL, window(Max, {3, 2}), padded,
         "padding_replicate(in0, s1, 0.5f, [5 7 8 64 16 192 25 27]) over 6x10x1x3x2\n"
         "pooling_max_k3x2_s2x1(s1, out0, [5 7 16 192 12 96 21 22 23 24 25 26 27 28 0 0]) over 4x3x1x3x2"),
      on(kIn, Pooling_OCL, window(Average, {3, 2}), padded,
         "padding_constant(in0, s1, 0.5f, [5 7 8 64 16 192 25 27]) over 6x10x1x3x2\n"
         "pooling_ave_k3x2_s2x1(s1, out0, [5 7 16 192 12 96 21 22 23 24 25 26 27 28 0 0]) over 4x3x1x3x2"),
      on(kIn, Pooling_OCL, window(Max, {1, 1}), plain,
         "pooling_k1x1_s2x1(in0, out0, [5 7 8 64 12 96 21 22 23 24 25 26 27 28 0 0]) over 5x4x1x3x2"),
      on(kIn, Pooling_OCL, window(Max, {1, 5}), rows,
         "global_pooling_max_axis_w(in0, out0, [5 7 8 64 12 96 21 22 23 24 25 26 27 28 0 0]) over 1x4x1x3x2"),
      on(kIn, Pooling_OCL, global(Average), padded,
         "global_pooling_ave(in0, out0, 0.0285714f, [5 7 1 3 8 64 12 96]) over 8x6x1x1x1 by 8x1x1"),
      on({{1, 2, 64, 32}}, Pooling_OCL, global(Max), plain,
         "global_pooling_max(in0, out0, 0.000488281f, [32 64 1 2 32 2048 12 96]) over 256x2x1x1x1 by 256x1x1"),
      refused("method 2", on(kIn, Pooling_OCL, window(PoolingMethod{2}, {1, 1}), padded, ""), kInvalidArgument),
  });
}

TEST(GpuPooling, Volumes) {
  using enum PoolingMethod;
  const Pooling3DOclEnv plain = {.window = {21, 22, 23, 24, 25, 26}, .pads_w = {27, 28}, .pads_h = {29, 30},
                                 .pads_d = {31, 32}};
  Pooling3DOclEnv padded = plain;
  padded.padded = {{.room = {16, 12}, .dims = {9, 4, 10, 6, 3}}, 1, 1};
  const auto window = [](PoolingMethod method, Size3 kernel) {
    return TolN_Pooling3DLayer{.pad_mode = PoolingPadMode::Explicit, .border_value = 0.5f, .kernel = kernel,
                               .stride = {1, 2, 3}, .method = method};
  };
  check({
      on(kDeep, Pooling3D_OCL, window(Max, {2, 3, 4}), padded,
         "padding3d_replicate(in0, s1, 0.5f, [8 4 2 8 32 3 16 192 27 28 29 30 31 32 0 0]) over 6x10x3x4x2\n"
         "pooling3d_max_k2x3x4_s1x2x3(s1, 8, 4, 2, 16, 192, out0, 1, 12, 96, "
         "21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32) over 2x1x1x4x2"),
      on(kDeep, Pooling3D_OCL, window(Average, {1, 1, 1}), plain,
         "pooling3d_k1x1x1_s1x2x3(in0, 8, 4, 2, 8, 32, out0, 2, 12, 96, "
         "21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32) over 3x2x2x4x2"),
      on(kDeep, Pooling3D_OCL, TolN_Pooling3DLayer{.stride = {1, 1, 1}, .global = 1, .method = Average}, padded,
         "global_pooling_ave(in0, out0, 0.015625f, [8 4 2 4 8 32 12 96]) over 8x8x1x1x1 by 8x1x1"),
      refused("method 2", on(kDeep, Pooling3D_OCL, window(PoolingMethod{2}, {1, 1, 1}), plain, ""), kInvalidArgument),
  });
}

TEST(GpuPooling, Reductions) {
  using enum ReductionMethod;
  const auto reduce = [](uint32_t extent, ReductionMethod method, const char* launches = "") {
    TolN_ReductionLayer layer = {.method = method, .reduces = {0, 1, 0, 0, 0}};
    if (extent == 0) layer.reduces = {0, 0, 0, 1, 1};
    return on(kDeep, Reduction_OCL, layer, ReductionOclEnv{.extent = ReducedExtent{extent}, .scale = 2.5f}, launches);
  };
  check({
      reduce(1, Mean, "reduce_mean_axis_c(in0, out0, 0.25f, [8 4 2 4 8 32 12 96]) over 8x4x2x1x2"),
      reduce(1, Sum, "reduce_mean_axis_c(in0, out0, 1f, [8 4 2 4 8 32 12 96]) over 8x4x2x1x2"),
      reduce(1, Max, "reduce_max_axis_c(in0, out0, 2.5f, [8 4 2 4 8 32 12 96]) over 8x4x2x1x2"),
      reduce(1, Min, "reduce_min_axis_c(in0, out0, 2.5f, [8 4 2 4 8 32 12 96]) over 8x4x2x1x2"),
      reduce(0, Mean, "global_pooling_ave(in0, out0, 0.015625f, [8 4 2 4 8 32 12 96]) over 8x8x1x1x1 by 8x1x1"),
      reduce(0, Max, "global_pooling_max(in0, out0, 2.5f, [8 4 2 4 8 32 12 96]) over 8x8x1x1x1 by 8x1x1"),
      refused("minimum of a volume", reduce(0, Min), kInvalidArgument),
      refused("method 2", reduce(1, ReductionMethod{2}), kInvalidArgument),
      refused("extent 2", reduce(2, Mean), kInvalidArgument),
  });
}

const InstanceNormOclEnv kNormEnv = {.first = kFirst, .second = kSecond, .record_word = 71, .argument_word = 72,
                                     .option_offsets = {128, 256}};

TEST(GpuNorms, WithStatistics) {
  const auto layer_env = [](int32_t group) {
    return LayerNormOclEnv{.first = kFirst, .second = kSecond, .record_word = 71, .argument_word = 72, .group = group};
  };
  const TolN_InstanceNormLayer instance = {.epsilon = 0.5f};
  const GpuTensor six = {{2, 6, 7, 5}};
  const GpuCase mad = {
      .name = "InstanceNormMad", .op = InstanceNormMad_OCL, .layer = TolN_InstanceNormMadLayer{.epsilon = 0.5f},
      .env = InstanceNormMadOclEnv{.first = kFirst, .second = kSecond, .argument_words = {73, 74}},
      .inputs = {{{1, 3, 7, 5}}, {{1, 3, 1, 1}}, {{1, 3, 5, 1}}}, .constants = {kP0, kP1, kP2}, .outputs = {kWider},
      .launches = "instance_norm_step0(in0, own0:24, own1:48, 0.5f, [5 7 8 64 6 9 1 0]) over 8x3x1x1x1 by 8x1x1\n"
                  "mad_in(in0, in1, in2, out0, own0:24, own1:48, p0, p1, p2, 73, 74, "
                  "[8 64 4 16 4 32 1 3 12 96 6 9 6 9 15 1]) over 5x7x1x3x1"};
  GpuCase batched_mad = mad;
  batched_mad.inputs[0] = kIn;
  check({
      on(kIn, InstanceNorm_OCL, instance, kNormEnv,
         "instance_norm_step0(in0, own0:96, own1:144, 0.5f, [5 7 8 64 6 9 1 0]) over 8x6x1x1x1 by 8x1x1\n"
         "instance_norm_step1(in0, out0, own0:96, own1:144, p0, p1, p2, 72, "
         "[8 64 1 3 12 96 6 9 6 9 15 1 71 0 0 0]) over 5x7x1x3x2", {kP0, kP1, kP2}),
      on(six, GroupNorm_OCL, TolN_GroupNormLayer{.epsilon = 0.5f, .group = 2}, kNormEnv,
         "instance_norm_step0(in0, own0:96, own1:144, 0.5f, [5 7 8 64 6 9 3 0]) over 32x4x1x1x1 by 32x1x1\n"
         "instance_norm_step1(in0, out0, own0:96, own1:144, p0, p0, null, 72, "
         "[8 64 1 6 12 96 6 9 6 6 0 3 71 0 0 0]) over 5x7x1x6x2", {kP0}),
      on(six, LayerNorm_OCL, TolN_LayerNormLayer{.epsilon = 0.5f, .over_planes = 1}, layer_env(3),
         "instance_norm_step0(in0, own0:96, own1:144, 0.5f, [5 7 8 64 6 9 2 0]) over 16x6x1x1x1 by 16x1x1\n"
         "instance_norm_step1(in0, out0, own0:96, own1:144, p0, p0, p0, 72, "
         "[8 64 1 6 12 96 6 9 6 6 6 2 71 0 0 0]) over 5x7x1x6x2", {kP0}),
      on(kIn, LayerNorm_OCL, TolN_LayerNormLayer{.epsilon = 0.5f}, layer_env(0),
         "layer_norm_w_step0(in0, own0:96, own1:144, 0.5f, [5 7 8 64 6 9 0 0]) over 7x6x1x1x1\n"
         "layer_norm_w_step1(in0, out0, own0:96, own1:144, p0, p1, p2, 72, "
         "[8 64 1 3 12 96 6 9 6 9 15 0 71 0 0 0]) over 5x7x1x3x2", {kP0, kP1, kP2}),
      mad,
      refused("a batch", batched_mad, kOk, kInvalidArgument),
      refused("mode 1", with_stored<TolN_InstanceNormMadLayer, &TolN_InstanceNormMadLayer::mode, 1>(mad), kInvalidArgument),
      refused("no groups", on(six, GroupNorm_OCL, TolN_GroupNormLayer{.group = 0}, kNormEnv, "", {kP0}), kOk, kInvalidArgument),
      refused("no scale", on(kIn, InstanceNorm_OCL, instance, kNormEnv, ""), kInvalidArgument),
  });
}

TEST(GpuNorms, AcrossChannels) {
  check({
      on(kIn, MaxSumNorm_OCL, TolN_MaxSumNormLayer{.epsilon = 0.5f, .threshold = 0.25f},
         MaxSumNormOclEnv{.selected = {.room = {16, 12}, .dims = {1, 4}}, .selected_storage = 1},
         "max_select_norm_step0(in0, s1, 0.25f, 0.5f, [3 8 64 4 16 192 0 0]) over 5x7x1x3x2\n"
         "max_select_norm_step1(s1, out0, 0.5f, [4 16 192 3 12 96 0 0]) over 5x7x1x3x2"),
      on(kIn, NormalizeNN_OCL, TolN_NormalizeNNLayer{.epsilon = 0.5f}, {},
         "normalizenn_axis_c(in0, out0, [1 3 8 64 12 96 0 0], [2f 0.5f]) over 5x7x1x3x2"),
      {.name = "BatchNorm", .op = BatchNorm_OCL, .layer = TolN_BatchNormLayer{}, .inputs = {kIn}},
  });
}

TEST(GpuMatrices, Products) {
  using enum MatMulOperands;
  const auto inner = [](GpuTensor input, uint32_t extent, const char* launches, std::vector<GpuTensor> constants) {
    return on(input, InnerProduct_OCL, TolN_InnerProductLayer{.out_size = {1, 10, 1, 1}},
              InnerProductOclEnv{.extent = SummedExtent{extent}, .record_word = 71, .argument_word = 72}, launches, constants);
  };
  const auto product = [](MatMulOperands operands, const char* launches, std::vector<GpuTensor> constants, uint32_t variant = 0) {
    return on({{2, 1, 5, 5}}, MatMul_OCL, TolN_MatMulLayer{.operands = operands, .constant_extent = 3},
              MatMulOclEnv{.variant = variant, .record_word = 71, .argument_word = 72}, launches, constants);
  };
  GpuCase of_inputs = product(Inputs, "matmul_axis_w(in0, out0, in1, null, 72, [5 8 64 1 1 12 96 4 32 0 0 71 0 0 0 0]) over 2x5x1x1x2", {});
  of_inputs.inputs.push_back({{2, 1, 5, 2}});
  check({
      inner(kIn, 0, "inner_product_axis_chw(in0, out0, p0, p1, p2, 72, [5 7 3 8 64 10 12 96 2 6 3 9 5 15 71 0]) "
                    "over 32x10x2x1x1 by 32x1x1", {kP0, kP1, kP2}),
      inner({{1, 200, 1, 1}}, 0, "inner_product_axis_chw(in0, out0, p0, p0, p0, 72, [1 1 200 4 16 10 12 96 2 6 2 6 2 6 71 0]) "
                                 "over 64x10x1x1x1 by 64x1x1", {kP0}),
      inner(kIn, 1, "inner_product_axis_c(in0, out0, p0, p1, null, 72, [5 7 3 8 64 10 12 96 2 6 3 9 0 0 71 0]) over 1x1x1x10x2", {kP0, kP1}),
      inner(kIn, 2, "inner_product_axis_w(in0, out0, p0, p0, p0, 72, [5 7 3 8 64 10 12 96 2 6 2 6 2 6 71 0]) over 1x1x1x10x2", {kP0}),
      refused("extent 3", inner(kIn, 3, "", {kP0}), kNoBackend),
      refused("no weights", inner(kIn, 0, "", {}), kInvalidArgument),

      of_inputs,
      product(Inputs, "matmul_axis_w(in0, out0, in0, p0, 72, [5 8 64 1 1 12 96 8 64 2 6 71 0 0 0 0]) over 5x5x1x1x2", {kP0}),
      product(ConstantFirst, "matmul_axis_w(p0, out0, in0, p1, 72, [2 1 1 1 1 12 96 8 64 3 9 71 0 0 0 0]) over 5x3x1x1x2", {kP0, kP1}),
      product(ConstantSecond, "matmul_axis_w(in0, out0, p0, p1, 72, [5 8 64 1 1 12 96 1 1 3 9 71 0 0 0 0]) over 3x5x1x1x2", {kP0, kP1}),
      refused("no constant", product(ConstantSecond, "", {}), kInvalidArgument),
      refused("variant 1", product(Inputs, "", {}, 1), kNoBackend),
      refused("operands 3", with_stored<TolN_MatMulLayer, &TolN_MatMulLayer::operands, 3>(of_inputs), kInvalidArgument),

      {.name = "CostVolume", .op = CostVolume_OCL, .layer = TolN_CostVolumeLayer{.kernel_argument = 4, .out_channels = 9},
       .inputs = {kIn, {{2, 3, 3, 5}}}, .outputs = {kWider},
       .launches = "cost_volume(in0, in1, out0, [8 64 8 32 12 96 3 9 9 4 0 0 0 0 0 0]) over 5x7x1x9x2"},
  });
}

TEST(GpuMatrices, Softmax) {
  const auto along = [](int32_t axis, GpuTensor input, const char* launches, SoftmaxVariant variant = {}) {
    GpuCase c = on(input, Softmax_OCL, TolN_SoftmaxLayer{.axis = axis}, SoftmaxOclEnv{.variant = variant}, launches);
    if (input.dims.w > 12) c.outputs = {};
    return c;
  };
  check({
      along(kAxisC, kIn, "softmax_axis_c(in0, out0, [5 7 1 3 8 64 5 7 1 3 12 96 0 0 0 0]) over 5x7x1x3x2"),
      along(kAxisH, kIn, "softmax_axis_h(in0, out0, [5 7 1 3 8 64 5 7 1 3 12 96 0 0 0 0]) over 5x7x1x3x2"),
      along(kAxisW, {{1, 3, 2, 92}}, "softmax_axis_w(in0, out0, [92 2 1 3 92 368 92 2 1 3 92 368 0 0 0 0]) over 92x2x1x3x1"),
      along(kAxisW, {{1, 3, 2, 93}},
            "softmax_axis_w_reduce(in0, out0, [93 2 1 3 96 384 93 2 1 3 96 384 0 0 0 0]) over 16x2x1x3x1 by 16x1x1"),
      along(kAxisW, {{1, 3, 2, 253}},
            "softmax_axis_w_reduce(in0, out0, [253 2 1 3 256 1024 253 2 1 3 256 1024 0 0 0 0]) over 64x2x1x3x1 by 64x1x1"),
      along(kAxisW, kIn, "softmax_axis_w_reduce(in0, out0, [5 7 1 3 8 64 5 7 1 3 12 96 0 0 0 0]) over 16x7x1x3x2 by 16x1x1",
            SoftmaxVariant::GroupPerRow),
      refused("axis 4", with_stored<TolN_SoftmaxLayer, &TolN_SoftmaxLayer::axis, 4>(along(kAxisC, kIn, "")), kInvalidArgument),
  });
}

TEST(GpuMatrices, Selections) {
  const GpuTensor indexes = {.type = DataType::S32};
  const auto as_indexes = [&](GpuCase c) { c.outputs = {indexes}; return c; };
  const GpuTensor tall = {{2, 3, 18, 5, 2}, DataType::F32, Layout::NCDHW};
  const GpuCase top = {
      .name = "TopK", .op = TopK_OCL, .layer = TolN_TopKLayer{.axis = kAxisH, .k = 2}, .env = TopKOclEnv{.scratch = kFirst},
      .inputs = {kIn}, .outputs = {kWider, indexes},
      .launches = "topk(in0, out0, out1, own0:96, [8 64 1 3 12 96 8 32 2 6 7 0 0 0 0 0], 0) over 4x5x1x3x2 by 4x1x1\n"
                  "topk(in0, out0, out1, own0:96, [8 64 1 3 12 96 8 32 2 6 7 0 0 0 0 0], 1) over 4x5x1x3x2 by 4x1x1"};
  check({
      on(kIn, ArgMax_OCL, TolN_ArgMaxLayer{.axis = ArgAxis::Channel}, {},
         "argmax_axis_c(in0, out0, [5 7 1 3 8 64 5 7 1 1 12 96 1 0 0 0]) over 5x7x1x1x2"),
      as_indexes(on(kIn, ArgMin_OCL, TolN_ArgMinLayer{.axis = ArgAxis::Channel}, {},
         "argmin_axis_c(in0, out0, [5 7 1 3 8 64 5 7 1 1 8 64 0 0 0 0]) over 5x7x1x1x2")),
      on(tall, ArgMax_OCL, TolN_ArgMaxLayer{.axis = ArgAxis::Volume}, {},
         "argmax_axis_dhw(in0, out0, [5 18 2 3 8 160 3 1 1 3 12 96 1 0 0 0]) over 8x3x2x1x1 by 8x1x1"),
      on(kIn, ArgMin_OCL, TolN_ArgMinLayer{.axis = ArgAxis::Volume}, {},
         "argmin_axis_dhw(in0, out0, [5 7 1 3 8 64 3 1 1 3 12 96 1 0 0 0]) over 1x3x2x1x1 by 1x1x1"),
      refused("along W", on(kIn, ArgMax_OCL, TolN_ArgMaxLayer{.axis = ArgAxis::Width}, {}, ""), kInvalidArgument),
      top,
      refused("axis 5", with_stored<TolN_TopKLayer, &TolN_TopKLayer::axis, 5>(top), kInvalidArgument),
  });
}

TEST(GpuMatrices, Lstm) {
  const LstmOclEnv env = {.projection = {.room = {20, 4}}, .gates = {.room = {16, 5}, .dims = {2, 1, 4, 16}},
                          .cells = {.room = {8, 3}, .dims = {1, 1, 2, 6}}, .projection_storage = 1};
  check({
      {.name = "two time steps", .op = Lstm_OCL, .layer = TolN_LstmLayer{.out_width = 16}, .env = env,
       .inputs = {{{3, 1, 2, 5}}}, .constants = {kP0, kP1, kP2}, .storages = 2,
       .launches = "lstm_step0(in0, s1, p0, p2, [5 8|16 32|64 16 2 20 80 2 6 5 15 0 0 0 0 0]) over 16x4x2x3x1\n"
                   "lstm_step1(0, out0, own0:512, p1, s1, [16 2 16 64 16 16 80 3 9 20 80 0 0 0 0 0]) over 16x4x3x1x1\n"
                   "lstm_step2(0, own0:512, out0, own1:64, [16 16 80 2 16 64 8 24]) over 16x3x1x1x1\n"
                   "lstm_step1(1, out0, own0:512, p1, s1, [16 2 16 64 16 16 80 3 9 20 80 0 0 0 0 0]) over 16x4x3x1x1\n"
                   "lstm_step2(1, own0:512, out0, own1:64, [16 16 80 2 16 64 8 24]) over 16x3x1x1x1"},
  });
}
// clang-format on

TEST(GpuPooling, AGroupIsNoWiderThanTheDeviceAllows) {
  const FakeGpu gpu;
  gpu->kernel_group_size = 48;
  const GpuNet net(build(on({{1, 2, 32, 32}}, Pooling_OCL, TolN_PoolingLayer{.global = 1}, {}, "")));
  ASSERT_EQ(net.forward(), kOk);
  EXPECT_EQ(gpu->launches.at(0).global, (std::array<size_t, 3>{32, 2, 1}));
  EXPECT_EQ(gpu->launches.at(0).local, (std::array<size_t, 3>{32, 1, 1}));
}

struct StatisticsOption {
  StatisticsOption() {
    head.size = sizeof *this;
    head.needs = kNeedsDeviceBuffer;
    head.device_buffer = offsetof(StatisticsOption, buffer);
  }
  TolN_Status give_to(TolN_Net* net) { return Quil_Net_SetRunOption(net, &head, sizeof *this); }

  TolN_RunOption head = {};
  OclData* buffer = nullptr;
  std::byte statistics[512] = {};
};

model::Model instance_norm() {
  return build(on(kIn, InstanceNorm_OCL, TolN_InstanceNormLayer{}, kNormEnv, "", {kP0}));
}

TEST(GpuNorms, ARunOptionCanSupplyTheStatistics) {
  const FakeGpu gpu;
  StatisticsOption option;
  GpuNet net(instance_norm());
  ASSERT_EQ(net.forward(), kOk);
  ASSERT_EQ(option.give_to(net), kOk);

  // Nothing is rebound here, so only the new option can have caused the kernels to be prepared again.
  gpu->launches.clear();
  ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
  ASSERT_EQ(gpu->launches.size(), 1u);
  EXPECT_TRUE(gpu->launches[0].program.starts_with("instance_norm_step1"));
  auto& env = net.model.env<InstanceNormOclEnv>();
  for (const uint32_t i : {0, 1}) {
    const cl::Mem view = OclGetMem(env.owned()[i]->data);
    EXPECT_EQ(view->bytes, option.buffer->GetMem()->bytes + env.option_offsets[i]);
    EXPECT_EQ(gpu->launches[0].arguments.at(2 + i).memory, view->id);
  }

  gpu->launches.clear();
  option.head.mode = kComputesStatistics;
  ASSERT_EQ(net.forward(), kOk);
  EXPECT_EQ(gpu->launches.size(), 2u);
}

// Only a buffer, or a sheet on a device that makes images of buffers, can be a view of the option's buffer. A
// standalone object in its place would hold statistics that nobody wrote. (InstanceNormMad takes its views
// the same way, but no layer that is given the option has its three inputs.)
TEST(GpuNorms, StatisticsThatARunOptionSuppliesLieInItsBuffer) {
  constexpr Layout kLayouts[] = {Layout::Vector,
                                 Layout::NCHW,
                                 Layout::NHWC,
                                 Layout::NCDHW,
                                 Layout::NDHWC,
                                 Layout::ConvWeights,
                                 Layout::InnerProductWeights,
                                 kGpuWeights15,
                                 kGpuWeights20};
  for (const char* vendor : {"ARM", "AMD", "Vivante", "Intel", "NVIDIA", "Imagination", "QUALCOMM"}) {
    for (const Layout layout : kLayouts) {
      SCOPED_TRACE(std::string(vendor) + ", layout " + std::to_string(to_underlying(layout)));
      const FakeGpu gpu(vendor);
      StatisticsOption option;
      InstanceNormOclEnv stored = kNormEnv;
      stored.first.layout = stored.second.layout = layout;
      GpuNet net(build(on(kIn, InstanceNorm_OCL, TolN_InstanceNormLayer{}, stored, "", {kP0})));
      std::set<int> measured;
      const auto note_measured = [&] {
        for (const FakeLaunch& launch : gpu->launches) {
          if (!launch.program.starts_with("instance_norm_step0")) continue;
          for (const uint32_t i : {1, 2}) measured.insert(launch.arguments.at(i).memory);
        }
      };
      ASSERT_EQ(net.forward(), kOk);
      note_measured();
      const LayoutGroup group = group_of(layout);
      const bool viewable =
          OclIsBufferMode() || group == LayoutGroup::Line ||
          (group == LayoutGroup::Sheet && OclRuntime::instance().vendor() == Vendor::Qualcomm);
      EXPECT_EQ(option.give_to(net), viewable ? kOk : kInvalidArgument);

      gpu->launches.clear();
      ASSERT_EQ(Quil_Net_Forward(net, nullptr), kOk);
      note_measured();
      auto& env = net.model.env<InstanceNormOclEnv>();
      int checked = 0;
      for (const FakeLaunch& launch : gpu->launches) {
        if (!launch.program.starts_with("instance_norm_step1")) continue;
        ++checked;
        for (const uint32_t i : {0, 1}) {
          const cl::Mem statistics = OclGetMem(env.owned()[i]->data);
          ASSERT_EQ(launch.arguments.at(2 + i).memory, statistics->id);
          const std::byte* const buffer = option.buffer->GetMem()->bytes;
          EXPECT_TRUE(measured.contains(statistics->id) ||
                      statistics->bytes == buffer + env.option_offsets[i]);
        }
      }
      EXPECT_GT(checked, 0);
    }
  }
}

TEST(GpuNorms, ALayerThatWasGivenNoStatisticsMeasuresThemBeforeKeepingThem) {
  const FakeGpu gpu;
  StatisticsOption option;
  const GpuTensor in = {{1, 3, 7, 5}};
  GpuNet net(build({.name = "InstanceNormMad",
                    .op = InstanceNormMad_OCL,
                    .layer = TolN_InstanceNormMadLayer{},
                    .env = InstanceNormMadOclEnv{.first = kFirst, .second = kSecond, .has_statistics = 1},
                    .inputs = {in, in, in},
                    .constants = {kP0},
                    .outputs = {in},
                    .launches = ""}));
  ASSERT_EQ(option.give_to(net), kOk);  // which reaches only InstanceNorm layers
  for (const size_t launches : {2, 1}) {
    gpu->launches.clear();
    ASSERT_EQ(net.forward(), kOk);
    EXPECT_EQ(gpu->launches.size(), launches);
  }
}

TEST(GpuNorms, ARunOptionThatIsRefusedLeavesTheStatisticsInPlace) {
  const FakeGpu gpu;
  StatisticsOption without_buffer, too_small;
  without_buffer.head.needs = 0;
  too_small.head.size = kNormEnv.option_offsets[1];
  GpuNet net(instance_norm());
  const auto& env = net.model.env<InstanceNormOclEnv>();
  const OclData *first = env.first.data, *second = env.second.data;

  EXPECT_EQ(Quil_Net_SetRunOption(net, nullptr, 0), kNotSupported);
  EXPECT_EQ(without_buffer.give_to(net), kInvalidArgument);
  EXPECT_EQ(too_small.give_to(net), kFailure);
  EXPECT_EQ(static_cast<OclData*>(env.first.data), first);
  EXPECT_EQ(static_cast<OclData*>(env.second.data), second);
}

}  // namespace
}  // namespace sumbra::test
