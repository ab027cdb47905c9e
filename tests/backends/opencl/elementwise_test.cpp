/*
 * Runs GPU operators that work element by element on tiny tensors and compares the kernel
 * launches, written as text, with the expected ones. The helpers build a case from an operator,
 * its layer, its environment record and its tensors, and check takes a list of such cases. A
 * launch text gives the kernel, its arguments and a bracketed record of integers, then the extents
 * after "over" as width, height, depth, channels and batch. Pitches and marker numbers such as 11
 * and 13 differ on purpose, so a swapped word changes the text.
 */
#include "backends/opencl/ops/elementwise.h"

#include <gtest/gtest.h>

#include "engine/layers/layers.h"
#include "support/opencl/gpu_case.h"

namespace sumbra::test {
namespace {

// No two of these share a pitch, so that a record shows where each came from.
constexpr GpuTensor kIn = {{2, 3, 7, 5}};                                              // pitches 8 64
// Width is rounded up to a multiple of 12 and height to one of 8, so 5x7 gives a row pitch of 12
// and a plane pitch of 12 * 8 = 96.
constexpr GpuTensor kOut = {.align = Dims{12, 8}};                                     // 12 96
// Constants are packed: the first pitch counts the elements of one channel, the second those of
// one batch. For kP0 these are 1 * 2 = 2 and 3 * 2 = 6.
constexpr GpuTensor kP0 = {{1, 3, 1, 2}}, kP1 = {{1, 3, 1, 3}}, kP2 = {{1, 3, 1, 5}};  // 2 6, 3 9, 5 15

// Pairs kIn with the differently aligned kOut, so input pitches 8 64 and output pitches 12 96
// can't be confused. The initializer is positional and must follow the member order of GpuCase.
GpuCase on_one_input(const char* name, ClassId op, Stored layer, const char* launches, Stored env = {},
                     std::vector<GpuTensor> constants = {}) {
  return {name, op, layer, env, {kIn}, constants, {kOut}, 0, nullptr, launches};
}

// Expects kInvalidArgument and an empty launch text. The environment comes last here because few
// refusals need one.
GpuCase refused(const char* name, ClassId op, Stored layer, std::vector<GpuTensor> inputs,
                std::vector<GpuTensor> constants = {}, Stored env = {}) {
  return {name, op, layer, env, inputs, constants, {}, 0, nullptr, "", kInvalidArgument};
}

// clang-format off
TEST(GpuElementwise, Activations) {
  // Records start with the input and output pitches. The math function adds its function number,
  // padded with zeros to eight words; the reciprocal becomes function 5 with exponent -1, and the
  // layer's scalar 2 is dropped. EqualSelect with two inputs passes in1 twice, so its pitches 16
  // 128 appear twice as well.
  check({
      on_one_input("Sigmoid", ClassId::Sigmoid_OCL, TolN_SigmoidLayer{},
                   "sigmoid(in0, out0, [8 64 12 96]) over 5x7x1x3x2"),
      on_one_input("TanH", ClassId::TanH_OCL, TolN_TanHLayer{},
                   "tanh(in0, out0, [8 64 12 96]) over 5x7x1x3x2"),
      on_one_input("HardSwish", ClassId::HardSwish_OCL, TolN_HardSwishLayer{},
                   "hardswish(in0, out0, [8 64 12 96]) over 5x7x1x3x2"),
      on_one_input("Softplus", ClassId::Softplus_OCL, TolN_SoftplusLayer{},
                   "softplus(in0, out0, [8 64 12 96]) over 5x7x1x3x2"),
      on_one_input("ChannelMaxMask", ClassId::MaxSelect_OCL, TolN_ChannelMaxMaskLayer{},
                   "max_select(in0, out0, [8 64 12 96]) over 5x7x1x3x2"),
      on_one_input("Elu", ClassId::Elu_OCL, TolN_EluLayer{.alpha = 0.5f},
                   "elu(in0, out0, 0.5f, [8 64 12 96]) over 5x7x1x3x2"),
      on_one_input("a math function", ClassId::MathFunction_OCL,
                   TolN_MathFunctionLayer{.function = MathFunction{3}, .scalar = 2},
                   "math_function(in0, out0, 2f, [8 64 12 96 3 0 0 0]) over 5x7x1x3x2"),
      on_one_input("the reciprocal is a power", ClassId::MathFunction_OCL,
                   TolN_MathFunctionLayer{.function = MathFunction::Reciprocal, .scalar = 2},
                   "math_function(in0, out0, -1f, [8 64 12 96 5 0 0 0]) over 5x7x1x3x2"),
      on_one_input("ReLU", ClassId::ReLU_OCL, TolN_ReLULayer{},
                   "relu(in0, out0, p0, 11, [8 64 1 3 12 96 2 6]) over 5x7x1x3x2",
                   ReLUOclEnv{.argument_word = 11}, {kP0}),
      on_one_input("ReLU6", ClassId::ReLU6_OCL, TolN_ReLU6Layer{},
                   "relu(in0, out0, p0, 0, [8 64 1 3 12 96 2 6]) over 5x7x1x3x2", {}, {kP0}),
      on_one_input("PReLU with slopes in an image", ClassId::PReLU_OCL, TolN_PReLULayer{},
                   "relu(in0, out0, p0, 0, [8 64 1 3 12 96 2|4 6|16]) over 5x7x1x3x2", {},
                   {{.dims = {1, 3, 1, 2}, .layout = Layout::ConvWeights}}),
      on_one_input("Clamp", ClassId::Clamp_OCL, TolN_ClampLayer{},
                   "clamp(in0, out0, p0, p1, [8 64 1 3 12 96 6 9]) over 5x7x1x3x2", {}, {kP0, kP1}),
      {.name = "EqualSelect", .op = ClassId::EqualSelect_OCL, .layer = TolN_EqualSelectLayer{},
       .inputs = {kIn, {.dims = kIn.dims, .align = Dims{16, 8}}}, .outputs = {kOut},
       .launches = "equal_select(in0, in1, in1, out0, [8 64 16 128 16 128 12 96]) over 5x7x1x3x2"},
      {.name = "the output's type chooses the precision", .op = ClassId::Sigmoid_OCL,
       .layer = TolN_SigmoidLayer{}, .inputs = {{{2, 3, 7, 5, 4}}}, .outputs = {{.type = DataType::F16}},
       .launches = "sigmoid_half(in0, out0, [8 64 8 64]) over 5x7x4x3x2"},

      refused("a rectifier without a constant", ClassId::ReLU_OCL, TolN_ReLULayer{}, {kIn}),
      refused("EqualSelect of one input", ClassId::EqualSelect_OCL, TolN_EqualSelectLayer{}, {kIn}),
      refused("another operator's layer", ClassId::Sigmoid_OCL, TolN_TanHLayer{}, {kIn}),
  });
}

TEST(GpuElementwise, Scales) {
  const ScaleOclEnv scale = {.record_word = 11, .argument_word = 13};
  const AffineOclEnv affine = {.record_word = 11, .argument_word = 13};
  // Three operators share this text, so both environment types carry the same markers:
  // argument_word 13 is a kernel argument, while record_word 11 follows the pitches of the three
  // constants.
  const char* const of_three =
      "scale(in0, out0, p0, p1, p2, 13, [8 64 1 3 12 96 2 6 3 9 5 15 11 0 0 0]) over 5x7x1x3x2";
  // A lone constant fills the first two places and leaves the third null with pitches 0 0. By
  // element, the constants are recorded with the output's pitches 12 96 instead of their packed 2
  // 6 and 3 9, and the word after record_word turns to 1.
  check({
      on_one_input("Scale", ClassId::Scale_OCL, TolN_ScaleLayer{}, of_three, scale, {kP0, kP1, kP2}),
      on_one_input("Normalize", ClassId::Normalize_OCL, TolN_NormalizeLayer{}, of_three, affine, {kP0, kP1, kP2}),
      on_one_input("UnfixPoint", ClassId::UnfixPoint_OCL, TolN_UnfixPointLayer{}, of_three, affine, {kP0, kP1, kP2}),
      on_one_input("one constant", ClassId::Scale_OCL, TolN_ScaleLayer{},
                   "scale(in0, out0, p0, p0, null, 13, [8 64 1 3 12 96 2 6 2 6 0 0 11 0 0 0]) over 5x7x1x3x2",
                   scale, {kP0}),
      on_one_input("by element", ClassId::Scale_OCL, TolN_ScaleLayer{},
                   "scale(in0, out0, p0, p1, null, 0, [8 64 1 3 12 96 12 96 12 96 0 0 0 1 0 0]) over 5x7x1x3x2",
                   ScaleOclEnv{.per_element = 1}, {kP0, kP1}),
      refused("Normalize with two constants", ClassId::Normalize_OCL, TolN_NormalizeLayer{}, {kIn}, {kP0, kP1}),
  });
}

// Two inputs make one launch, hence one mode. The order of a and b matters, since the cases test
// when the operator swaps them.
GpuCase eltwise(const char* name, Broadcast mode, Dims a, Dims b, const char* launches) {
  return {.name = name, .op = ClassId::Eltwise_OCL, .layer = TolN_EltwiseLayer{},
          .env = EltwiseOclEnv{.modes = {mode}}, .inputs = {{a}, {b}}, .outputs = {kOut}, .launches = launches};
}

TEST(GpuElementwise, Eltwise) {
  // Both inputs and the output are recorded as depth, channels and two pitches; the last two words
  // are the swap flag and the method. Three inputs need two launches, the first writing to storage
  // s1 and the second reading it. With equal channels, differing depth is folded: 3 * 4 = 12
  // channels beat 3, so in1 goes first and the flag is 1. With channels 1 and 3 and depths 1 and
  // 4, nothing is folded or swapped.
  check({
      {.name = "three inputs go through a partial result", .op = ClassId::Eltwise_OCL,
       .layer = TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_MAX},
       .env = EltwiseOclEnv{.partials = {{.dims = {2, 3}}}, .partial_storages = {1},
                            .modes = {Broadcast::Matrix, Broadcast::Scalar}, .record_word = 11, .argument_word = 13},
       .inputs = {kIn, kIn, {}}, .constants = {kP0}, .outputs = {kOut}, .storages = 2,
       .launches =
           "eltwise_matrix_matrix(in0, in1, s1, p0, 13, [1 3 8 64 1 3 8 64 1 3 12 96 6 11 0 2]) over 5x7x1x3x2\n"
           "eltwise_matrix_scalar(s1, in2, out0, p0, 13, [1 3 12 96 1 1 4 16 1 3 12 96 6 11 0 2]) over 5x7x1x3x2"},
      eltwise("more channels go first", Broadcast::Matrix, {1, 8, 7, 5}, {1, 16, 7, 5},
              "eltwise_matrix_matrix(in1, in0, out0, null, 0, [1 16 8 64 1 8 8 64 1 16 12 96 0 0 1 1]) over 5x7x1x16x1"),
      eltwise("depth is folded into channels", Broadcast::Matrix, {1, 3, 7, 5, 1}, {1, 3, 7, 5, 4},
              "eltwise_matrix_matrix(in1, in0, out0, null, 0, [1 12 8 64 1 3 8 64 1 12 12 96 0 0 1 1]) over 5x7x1x12x1"),
      eltwise("other differences keep the order", Broadcast::Matrix, {1, 1, 7, 5, 1}, {1, 3, 7, 5, 4},
              "eltwise_matrix_matrix(in0, in1, out0, null, 0, [1 1 8 64 4 3 8 64 4 3 12 96 0 0 0 1]) over 5x7x4x3x1"),
      eltwise("the vector goes second", Broadcast::Vector, {2, 3}, kIn.dims,
              "eltwise_matrix_vector(in1, in0, out0, null, 0, [1 3 8 64 1 3 4 16 1 3 12 96 0 0 1 1]) over 5x7x1x3x2"),

      refused("an unknown mode", ClassId::Eltwise_OCL, TolN_EltwiseLayer{}, {kIn, kIn}, {},
              EltwiseOclEnv{.modes = {Broadcast{3}}}),
      refused("more inputs than slots", ClassId::Eltwise_OCL, TolN_EltwiseLayer{}, std::vector(9, kIn)),
  });
}
// clang-format on

}  // namespace
}  // namespace sumbra::test
