/*
 * Picks an operator environment for each layer of a net that has none yet, and sets the alignments
 * of the tensors involved. The choice follows from the layer's operator type, the element type of
 * its outputs and whether the tensors are five-dimensional, by way of two tables. A convolution
 * gets a second look and moves to the cached operator if its shape and settings allow. A layer for
 * which no class is found ends the pass with a failure.
 */
#include "engine/cpu/generate.h"

#include <cstdio>

#include "base/arithmetic.h"
#include "engine/classes.h"
#include "engine/layers/convolution.h"
#include "engine/passes.h"

namespace sumbra {
namespace {

// Lets the table rows below say what their third column means.
constexpr bool kFloatOnly = true;

// One row of a choice table. A float_only row turns down U8 and U16 outputs; the test names just
// these two, so other element types pass.
struct EnvChoice {
  OpType op;
  ClassId env;
  bool float_only = false;
};

// For layers without NCDHW tensors. Each operator type has one row, so the order of rows does not
// matter. Convolution names the general operator here, as the cached one is chosen later. A new
// operator needs a row here, or its layers fail to get an environment.
constexpr EnvChoice kPlanarEnvs[] = {
    {OpType::Output, ClassId::Output},
    {OpType::Input, ClassId::Input},
    {OpType::Convolution, ClassId::Conv},
    {OpType::Pooling, ClassId::Pooling},
    {OpType::ReLU, ClassId::ReLU},
    {OpType::InnerProduct, ClassId::InnerProduct},
    {OpType::Softmax, ClassId::Softmax},
    {OpType::Permute, ClassId::Permute},
    {OpType::Flatten, ClassId::Flatten},
    {OpType::Concat, ClassId::Concat},
    {OpType::Reshape, ClassId::Reshape},
    {OpType::Sigmoid, ClassId::Sigmoid},
    {OpType::Dequantize, ClassId::Dequantize, kFloatOnly},
    {OpType::Dropout, ClassId::PassThrough},
    {OpType::Eltwise, ClassId::Eltwise},
    {OpType::PReLU, ClassId::PReLU},
    {OpType::Slice, ClassId::Slice},
    {OpType::ShuffleChannel, ClassId::ChannelShuffle},
    {OpType::UpSample, ClassId::UpSample},
    {OpType::PriorBox, ClassId::PriorBox, kFloatOnly},
    {OpType::DeConvolution, ClassId::DeConv},
    {OpType::ResizeBilinear, ClassId::ResizeBilinear},
    {OpType::Scale, ClassId::Scale},
    {OpType::Transpose, ClassId::Transpose, kFloatOnly},
    {OpType::DepthToSpace, ClassId::DepthToSpace, kFloatOnly},
    {OpType::ResizeNearestNeighbor, ClassId::ResizeNearestNeighbor},
    {OpType::ReLU6, ClassId::ReLU6, kFloatOnly},
    {OpType::InstanceNorm, ClassId::InstanceNorm},
    {OpType::Reduction, ClassId::Reduction},
    {OpType::Normalize, ClassId::Normalize, kFloatOnly},
    {OpType::NV21ToRGB, ClassId::NV21ToRGB},
    {OpType::ShuffleChannelConcat, ClassId::ShuffleChannelConcat},
    {OpType::RGBToNV21, ClassId::RGBToNV21},
    {OpType::TanH, ClassId::TanH},
    {OpType::Clamp, ClassId::Clamp, kFloatOnly},
    {OpType::Unpooling, ClassId::Unpooling, kFloatOnly},
    {OpType::Tile, ClassId::Tile, kFloatOnly},
    {OpType::Axpy, ClassId::Axpy},
    {OpType::DetectionOutput, ClassId::DetectionOutput, kFloatOnly},
    {OpType::HardSwish, ClassId::HardSwish},
    {OpType::MaxSumNorm, ClassId::MaxSumNorm, kFloatOnly},
    {OpType::EqualSelect, ClassId::EqualSelect, kFloatOnly},
    {OpType::ChannelMaxMask, ClassId::ChannelMaxMask},
    {OpType::NormalizeNN, ClassId::NormalizeNN, kFloatOnly},
    {OpType::LayerOp64, ClassId::Placeholder},
    {OpType::FixPoint, ClassId::FixPoint},
    {OpType::UnfixPoint, ClassId::UnfixPoint},
    {OpType::Crop, ClassId::Crop},
    {OpType::YV12ToRGB, ClassId::YV12ToRGB},
    {OpType::Crop_YV12ToRGB_Resize, ClassId::Crop_YV12ToRGB_Resize},
    {OpType::Crop_Resize, ClassId::Crop_Resize},
    {OpType::RGBToYV12, ClassId::RGBToYV12},
    {OpType::I420ToRGB, ClassId::I420ToRGB},
    {OpType::RGBToI420, ClassId::RGBToI420},
    {OpType::YUV422PToRGB, ClassId::YUV422PToRGB},
    {OpType::RGBToYUV422P, ClassId::RGBToYUV422P},
    {OpType::YUYVToRGB, ClassId::YUYVToRGB},
    {OpType::RGBToYUYV, ClassId::RGBToYUYV},
    {OpType::Crop_I420ToRGB_Resize, ClassId::Crop_I420ToRGB_Resize},
    {OpType::Crop_Rotate_Resize, ClassId::Crop_Rotate_Resize},
    {OpType::Crop_YV12ToRGB_Rotate_Resize, ClassId::Crop_YV12ToRGB_Rotate_Resize},
    {OpType::Crop_NV21ToRGB_Resize, ClassId::Crop_NV21ToRGB_Resize},
    {OpType::Crop_NV21ToRGB_Rotate_Resize, ClassId::Crop_NV21ToRGB_Rotate_Resize},
    {OpType::Crop_YUV422PToRGB_Resize, ClassId::Crop_YUV422PToRGB_Resize},
    {OpType::Crop_YUV422PToRGB_Rotate_Resize, ClassId::Crop_YUV422PToRGB_Rotate_Resize},
    {OpType::Crop_YUYVToRGB_Resize, ClassId::Crop_YUYVToRGB_Resize},
    {OpType::Crop_YUYVToRGB_Rotate_Resize, ClassId::Crop_YUYVToRGB_Rotate_Resize},
    {OpType::Crop_RGBToGray_Rotate_Resize, ClassId::Crop_RGBToGray_Rotate_Resize},
    {OpType::Crop_YPlaneToGray_Rotate_Resize, ClassId::Crop_YPlaneToGray_Rotate_Resize},
    {OpType::Crop_YUYVToGray_Rotate_Resize, ClassId::Crop_YUYVToGray_Rotate_Resize},
    {OpType::Crop_I420ToRGB_Rotate_Resize, ClassId::Crop_I420ToRGB_Rotate_Resize},
    {OpType::MatMul, ClassId::MatMul, kFloatOnly},
    {OpType::ArgMax, ClassId::ArgMax},
    {OpType::HardSigmoid, ClassId::HardSigmoid, kFloatOnly},
    {OpType::Crop_NV21ToI444_Resize, ClassId::Crop_NV21ToI444_Resize},
    {OpType::Crop_UYVYToI444_Resize, ClassId::Crop_UYVYToI444_Resize},
};

// For layers whose output or first input is NCDHW. Output has no row because choose_env settles it
// before any table is searched. U16 never gets this far, since choose_for_output turns it down
// first.
constexpr EnvChoice kFiveDimensionalEnvs[] = {
    {OpType::Input, ClassId::Input, kFloatOnly}, {OpType::Reshape, ClassId::Reshape3D},
    {OpType::Eltwise, ClassId::Eltwise3D},       {OpType::Transpose, ClassId::Permute3D},
    {OpType::Conv3D, ClassId::Conv3D},           {OpType::Pooling3D, ClassId::Pooling3D},
};

bool is_quantised(DataType type) { return type == DataType::U8 || type == DataType::U16; }
bool is_float_or_bytes(DataType type) { return type == DataType::F32 || type == DataType::U8; }
bool is_five_dimensional(const TolN_Tensor* tensor) {
  return tensor != nullptr && tensor->layout == Layout::NCDHW;
}

// The first row for the operator decides. If that row is float_only and the type is quantised, the
// answer is None and no further row is tried.
ClassId choose(std::span<const EnvChoice> choices, OpType op, DataType type) {
  for (const EnvChoice& choice : choices) {
    if (choice.op == op) return choice.float_only && is_quantised(type) ? ClassId::None : choice.env;
  }
  return ClassId::None;
}

// Tells whether the cached operator can take this convolution: 3x3 windows with stride 1 or 2,
// depthwise or in a single group, and 1x1 windows with stride 1 in a single group. Dilation,
// splitting and border modes other than Constant rule it out.
bool suits_cached_convolution(const TolN_ConvolutionLayer& conv, const TolN_Tensor& input,
                              const TolN_Tensor& output) {
  constexpr Size2 kOne{1, 1}, kTwo{2, 2}, kThree{3, 3};
  const bool window_3x3 = conv.kernel == kThree && (conv.stride == kOne || conv.stride == kTwo);
  const bool pointwise = conv.kernel == kOne && conv.stride == kOne;
  // Depthwise means as many groups as channels on both sides: 32 groups from 32 to 32 channels
  // qualify, while 32 groups from 32 to 64 do not and fail the single-group test as well. One
  // channel to one channel with group 1 also counts as depthwise, so a 1x1 window is turned down
  // there.
  const bool depthwise = conv.group == input.dims.c && conv.group == output.dims.c;
  const bool has_kernel = depthwise ? window_3x3 : conv.group == 1 && (window_3x3 || pointwise);
  if (!has_kernel || conv.dilation != kOne || conv.split_count != 1 ||
      conv.border_mode != BorderMode::Constant) {
    return false;
  }
  // Bytes are taken unless quantised per channel. Floats need a zero border and an activation up
  // to PReLU in the order of the enum, so a value inserted before PReLU would be let through.
  // Other types, U16 among them, stay with the general operator.
  if (output.type == DataType::U8) return conv.per_channel == 0;
  return output.type == DataType::F32 && conv.border_value == 0.0f && conv.activation <= Activation::PReLU;
}

// Also gives `output` its alignments.
ClassId choose_for_output(TolN_Net* net, uint32_t layer, TolN_Tensor& output) {
  const OpType op = layer_class(net, layer).op;
  const TolN_Tensor* input = net->tensor(net->layer(layer).inputs, 0);
  // Either side is enough, so a Reshape from NCDHW to a planar layout is still looked up in the
  // five-dimensional table. Only the first input is considered.
  if (is_five_dimensional(&output) || is_five_dimensional(input)) {
    if (!is_float_or_bytes(output.type)) return ClassId::None;
    // The layout is the output's own, so a planar output of such a layer gets planar alignments.
    output.align = preset_alignments(output.type, output.layout);
    return choose(kFiveDimensionalEnvs, op, output.type);
  }
  // These two write forms of their own, which the alignments describe.
  if (op != OpType::LayerOp64 && op != OpType::FixPoint)
    output.align = preset_alignments(output.type, output.layout);
  return choose(kPlanarEnvs, op, output.type);
}

// The operator type must be tested first: only then may the layer's record be read as a
// TolN_ConvolutionLayer. The counts come before the tensors for the same reason, as element 0 of
// both lists has to exist.
bool takes_cached_convolution(TolN_Net* net, uint32_t layer) {
  TolN_Layer& head = net->layer(layer);
  return layer_class(net, layer).op == OpType::Convolution && head.inputs.count == 1 &&
         head.outputs.count == 1 &&
         suits_cached_convolution(net->at<TolN_ConvolutionLayer>(layer), *net->tensor(head.inputs, 0),
                                  *net->tensor(head.outputs, 0));
}

ClassId choose_env(TolN_Net* net, uint32_t layer) {
  TolN_Layer& head = net->layer(layer);
  const OpType op = layer_class(net, layer).op;
  if (op == OpType::Output) {
    // An Output layer has its input aligned instead of an output, and only if that is quantised
    // and planar. Float and NCDHW inputs keep the alignments they have.
    TolN_Tensor* input = net->tensor(head.inputs, 0);
    if (input != nullptr && is_quantised(input->type) && !is_five_dimensional(input)) {
      input->align = preset_alignments(input->type, input->layout);
    }
    return ClassId::Output;
  }
  // With no output to give a type, the layer is looked up as if it wrote floats, so float_only
  // rows apply to it.
  ClassId chosen = head.outputs.count == 0 ? choose(kPlanarEnvs, op, DataType::F32) : ClassId::None;
  // The loop visits all outputs even after a class is found, because choose_for_output also sets
  // their alignments. The last output that yields a class decides; one that yields None does not
  // cancel an earlier choice.
  for (const uint32_t output : net->elements(head.outputs)) {
    if (const ClassId id = choose_for_output(net, layer, net->tensor(output)); id != ClassId::None)
      chosen = id;
  }
  return chosen;
}

}  // namespace

Dims preset_alignments(DataType type, Layout layout) {
  // The layout is tested before the type because NCDHW aligns depth for all types: by 8 for U8 and
  // by 4 for the rest, U16 included. Planar tensors align width if quantised, by 8 for U8 and 4
  // for U16, and otherwise channels by 4.
  if (layout == Layout::NCDHW) return {.d = type == DataType::U8 ? 8 : 4};
  if (type == DataType::U8) return {.w = 8};
  if (type == DataType::U16) return {.w = 4};
  return {.c = 4};
}

// A convolution that the cached operator can serve is given a Conv environment first, as every one is, and
// then upgraded. The first stays in the heap, unreferenced, as stored models have it.
TolN_Status TolN_NeonPrep_GenerateOpEnv(TolN_PrepInstance*, TolN_Net* net, uint32_t layer) {
  // A layer that already has an environment is refused, so generating twice for the same layer
  // fails.
  if (layer == 0 || net->layer(layer).env != 0) return kInvalidArgument;
  // If no operator was chosen, the word names no class, TolN_Object_New returns 0 and the layer
  // ends in kFailure.
  net->layer(layer).env = TolN_Object_New(net, class_word(choose_env(net, layer)));
  if (net->layer(layer).env != 0 && takes_cached_convolution(net, layer)) {
    // If the heap has no room for the second environment, the layer keeps the general one and
    // still succeeds.
    if (const uint32_t cached = TolN_Object_New(net, class_word(ClassId::ConvCached)))
      net->layer(layer).env = cached;
  }
  return net->layer(layer).env != 0 ? kOk : kFailure;
}

TolN_Status TolN_Net_GenerateOpEnv(TolN_Net* net) {
  // A backend without this entry cannot choose operators itself, so its nets must bring their
  // environments along.
  const auto generate = net->prep->ops->GenerateOpEnv;
  if (generate == nullptr) return kNotSupported;
  return for_each_layer(net, net->layers, [=](uint32_t layer) {
    const TolN_Status status = generate(net->prep, net, layer);
    // The message names the operator type that failed; the status is then passed on to end the
    // walk.
    if (status != kOk) {
      std::printf("Generate OpEnv for Op Type : %d failed!\n", to_underlying(layer_class(net, layer).op));
    }
    return status;
  });
}

}  // namespace sumbra
