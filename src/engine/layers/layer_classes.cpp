/*
 * Builds the constant table that gives each op type its record size, constructor, destructor,
 * in-place answer and reshape function, indexed by the op's number. A layer is named by its offset
 * in the net, and offset 0 means no layer. For most rows the reshape slot is an instance of one
 * template, which gathers the layer's operands, checks them against the row's arity and then runs
 * a shape rule; the two end layers copy dims to or from the caller's buffer instead. Construction
 * goes through the base constructor first and stamps the layer's own class afterwards, while one
 * destructor serves all the rows.
 */
#include "engine/layers/layer_classes.h"

#include <new>
#include <type_traits>

#include "base/arithmetic.h"
#include "engine/heap.h"
#include "engine/layers/shape_rules.h"

namespace sumbra {
namespace {

using namespace shape_rule;

using ReshapeSlot = decltype(TolN_LayerClass::Reshape);
using InPlaceSlot = decltype(TolN_LayerClass::InPlace);

template <class Layer>
void construct(TolN_Net* net, void* object) {
  // Layer{} runs the member initialisers, so a new Eltwise layer, for example, starts with method
  // SUM and shift 22. The base constructor then sets up only the head.
  TolN_Layer& head = (new (object) Layer{})->head;
  mf_TolN_Layer_Construct(net, &head);
  // Has to follow the base constructor, which writes BaseLayer into the same word.
  head.class_word = class_word(layer_class_id(Layer::kOp));
}

bool in_place() { return true; }

// Adapts a shape rule to the plain function type of the Reshape slot. Rule and Takes are template
// arguments because a function pointer has no room to carry them. The rule's signature picks one
// of three ways to call it: with the operands alone, with a read-only layer, or with a layer it
// may change.
template <class Layer, auto Rule, Arity Takes>
TolN_Status apply_rule(TolN_Net* net, uint32_t offset) {
  if (offset == 0) return kOk;
  const ShapeOperands operands(net, net->layer(offset));
  // Runs before any rule, so a rule is reached only with operands that match the row's arity.
  if (!operands.match(Takes)) return kInvalidArgument;

  if constexpr (std::is_invocable_v<decltype(Rule), ShapeOperands>) {
    return Rule(operands);
  } else if constexpr (std::is_invocable_v<decltype(Rule), ShapeOperands, const Layer&>) {
    // A rule that takes a plain Layer& cannot bind to a const one, so it fails this test and falls
    // to the branch below.
    return Rule(operands, net->at<const Layer>(offset));
  } else {
    // The rule works on a copy, so one that fails leaves the stored record as it was. The alignas
    // matters for the records packed to 1 byte, such as TolN_DeConvolutionLayer: without it the
    // draft, and the head inside it, could land on any address.
    alignas(TolN_Layer) Layer draft = net->at<Layer>(offset);
    TOLN_TRY(Rule(operands, draft));
    // The whole record goes back, head included. A change that a rule made to the stored record by
    // another route, and not to the draft, would be lost here.
    net->at<Layer>(offset) = draft;
    return kOk;
  }
}

// Succeeds without looking at the operands, so rows that use it have no arity check either.
TolN_Status keep_shape(TolN_Net*, uint32_t) { return kOk; }

// The dims of the first of `tensors`; null when there is none.
Dims* first_dims(TolN_Net* net, TolN_Vector& tensors) {
  // The count is tested first, so element 0 of an empty vector is never read. An element that
  // holds offset 0 also counts as no tensor.
  return tensors.count > 0 && net->elements(tensors)[0] != 0 ? &net->tensor(tensors, 0)->dims : nullptr;
}

// The caller's dims flow into the net: they overwrite those of the first output tensor. A layer
// without that tensor is left alone and still reports success.
TolN_Status reshape_input(TolN_Net* net, uint32_t offset) {
  if (offset == 0) return kOk;
  auto& layer = net->at<TolN_InputLayer>(offset);
  if (Dims* dims = first_dims(net, layer.head.outputs)) *dims = layer.caller.dims;
  return kOk;
}

// The opposite direction to reshape_input: the dims worked out for the first input tensor are
// stored in the caller's buffer description.
TolN_Status reshape_output(TolN_Net* net, uint32_t offset) {
  if (offset == 0) return kOk;
  auto& layer = net->at<TolN_OutputLayer>(offset);
  if (const Dims* dims = first_dims(net, layer.head.inputs)) layer.caller.dims = *dims;
  return kOk;
}

// Used directly by the rows whose reshape function is not a shape rule; these skip the arity check
// in apply_rule. The destructor is the same for every Layer and sees only the head, so anything a
// record owned outside its head would not be released.
template <class Layer>
constexpr TolN_LayerClass class_of(ReshapeSlot slot, InPlaceSlot place = TolN_Layer_DefaultInPlace) {
  return {sizeof(Layer), construct<Layer>, mf_TolN_Layer_Destruct, Layer::kOp, place, slot};
}

// Unless told otherwise, a layer has one input and one output.
template <class Layer, auto Rule, Arity Takes = Arity{}>
constexpr TolN_LayerClass row(InPlaceSlot place = TolN_Layer_DefaultInPlace) {
  return class_of<Layer>(apply_rule<Layer, Rule, Takes>, place);
}

// Sets only the lower bound and leaves max_inputs at Arity's default. For optional inputs use the
// form with two arguments, as convolution does with inputs(1, 3).
constexpr Arity inputs(uint32_t count) { return {.min_inputs = count}; }
constexpr Arity inputs(uint32_t least, uint32_t most) { return {.min_inputs = least, .max_inputs = most}; }
constexpr Arity any_outputs(uint32_t input_count) {
  return {.min_inputs = input_count, .max_outputs = Arity::kMany};
}

constexpr Arity kAnyInputs = {.max_inputs = Arity::kMany};
constexpr Arity kAnyTensors = {.max_inputs = Arity::kMany, .max_outputs = Arity::kMany};
constexpr Arity kTwoOutputs = {.min_outputs = 2};
// In the planar arities only the upper bound on inputs is raised, so an image may still come as
// fewer tensors than it has planes. The chroma flags tell which chroma layouts the row accepts.
constexpr Arity kSemiPlanar = {.max_inputs = 2, .chroma = kChromaPairs};
constexpr Arity kPlanarUV = {.max_inputs = 3, .chroma = kChromaUThenV};
// Differs from kPlanarUV only in the chroma order. Swapping the two would leave the input counts
// valid and mix up U and V.
constexpr Arity kPlanarVU = {.max_inputs = 3, .chroma = kChromaVThenU};
// The flags combine with |, so a plain crop takes any of the three chroma layouts.
constexpr Arity kAnyPlanes = {.max_inputs = 3, .chroma = kChromaPairs | kChromaUThenV | kChromaVThenU};

// Fills the place of an op type that has no layer class of its own. Its op is 0, which is also
// Output's number, so op alone does not identify it. Both slots are null and must not be called.
constexpr TolN_LayerClass kBaseClass = {
    sizeof(TolN_Layer), mf_TolN_Layer_Construct, mf_TolN_Layer_Destruct, OpType{}, nullptr, nullptr};

}  // namespace

// The position of a row is its op type, so a new row goes at its op's number and not simply at the
// end. An in_place argument makes the slot answer true; the other rows keep
// TolN_Layer_DefaultInPlace.
constexpr TolN_LayerClass kLayerClasses[kOpTypeCount] = {
    class_of<TolN_OutputLayer>(reshape_output),
    class_of<TolN_InputLayer>(reshape_input),
    row<TolN_ConvolutionLayer, convolution, inputs(1, 3)>(),
    row<TolN_PoolingLayer, pooling, any_outputs(1)>(),
    row<TolN_ReLULayer, same_5d>(in_place),
    row<TolN_InnerProductLayer, inner_product>(),
    row<TolN_SoftmaxLayer, softmax>(),
    row<TolN_PermuteLayer, permute>(),
    row<TolN_FlattenLayer, flatten>(in_place),
    row<TolN_ConcatLayer, concat, kAnyInputs>(),
    row<TolN_ReshapeLayer, reshape>(in_place),
    row<TolN_SigmoidLayer, same_5d>(),
    class_of<PlainLayer<OpType::LayerOp12, 68>>(keep_shape),
    row<TolN_DequantizeLayer, same_5d>(),
    row<TolN_DropoutLayer, same_4d>(in_place),
    row<TolN_EltwiseLayer, eltwise, inputs(2, Arity::kMany)>(),
    row<TolN_PReLULayer, same_4d>(in_place),
    row<TolN_SliceLayer, slice, any_outputs(1)>(),
    row<TolN_ShuffleChannelLayer, same_4d>(),
    row<TolN_UpSampleLayer, up_sample>(),
    row<TolN_PriorBoxLayer, prior_box, inputs(2)>(),
    row<TolN_DeConvolutionLayer, deconvolution, inputs(1, 2)>(),
    kBaseClass,
    row<TolN_ResizeBilinearLayer, resize_bilinear, inputs(1, 2)>(),
    row<TolN_BatchNormLayer, same_4d>(in_place),
    row<TolN_ScaleLayer, same_5d>(in_place),
    row<TolN_PadLayer, pad>(),
    row<TolN_TransposeLayer, transpose>(),
    row<TolN_DepthToSpaceLayer, depth_to_space>(),
    row<TolN_SpaceToDepthLayer, space_to_depth>(),
    row<LayerOp30, stored_shape>(in_place),
    row<PlainLayer<OpType::LayerOp31, 64>, same_4d>(),
    row<LayerOp32, stored_shape>(),
    row<TolN_ResizeNearestNeighborLayer, resize_nearest>(),
    row<TolN_ReLU6Layer, same_5d>(in_place),
    row<TolN_InstanceNormLayer, same_4d>(),
    row<TolN_ReductionLayer, reduction>(),
    row<TolN_NormalizeLayer, same_4d>(),
    row<TolN_NV21ToRGBLayer, from_semi_planar, kSemiPlanar>(),
    row<PlainLayer<OpType::LayerOp39, 80>, same_5d>(),
    row<TolN_ShuffleChannelConcatLayer, shuffle_channel_concat, kAnyInputs>(),
    row<LayerOp41, same_4d>(),
    row<TolN_RGBToNV21Layer, converted<kYuv>>(),
    row<TolN_TanHLayer, same_4d>(),
    row<TolN_ClampLayer, same_4d, any_outputs(1)>(),
    row<TolN_UnpoolingLayer, unpooling, any_outputs(2)>(),
    row<LayerOp46, same_5d>(),
    row<TolN_GroupNormLayer, same_5d>(),
    row<TolN_TileLayer, tile>(),
    row<TolN_SoftplusLayer, same_4d>(),
    row<TolN_AxpyLayer, axpy, inputs(2, 3)>(),
    row<TolN_DetectionOutputLayer, detection_output, inputs(3)>(),
    row<TolN_HardSwishLayer, same_4d>(),
    row<TolN_GmanLayer, same_4d>(),
    row<TolN_BilateralSliceApplyLayer, bilateral_slice_apply, any_outputs(3)>(),
    row<TolN_MaxSumNormLayer, same_4d>(),
    row<TolN_UpSample3DLayer, up_sample_3d>(),
    row<TolN_Conv3DLayer, convolution_3d>(),
    row<TolN_ConstExpandLayer, const_expand, kAnyInputs>(),
    row<TolN_EqualSelectLayer, same_5d, inputs(2)>(),
    row<TolN_ChannelMaxMaskLayer, same_5d>(),
    row<TolN_StridedSliceLayer, strided_slice, any_outputs(1)>(),
    row<TolN_MathFunctionLayer, same_5d>(),
    row<TolN_NormalizeNNLayer, same_5d>(),
    class_of<TolN_PlaceholderLayer>(keep_shape),
    row<TolN_Pooling3DLayer, pooling_3d, any_outputs(1)>(),
    row<TolN_FixPointLayer, fix_point, kAnyTensors>(),
    row<TolN_UnfixPointLayer, fix_point, kAnyTensors>(),
    row<TolN_PaddingLayer, padding>(),
    row<TolN_CropLayer, cropped<kInputPlanes>, kAnyPlanes>(),
    row<PlainLayer<OpType::LayerOp70, 68>, same_5d>(),
    row<TolN_YV12ToRGBLayer, converted<kColor>, kPlanarVU>(),
    row<LayerOp72, same_5d>(),
    row<TolN_Crop_YV12ToRGB_ResizeLayer, resized<kColor>, kPlanarVU>(),
    row<TolN_Crop_ResizeLayer, resized<kInputPlanes>>(),
    row<TolN_RGBToYV12Layer, converted<kYuv>>(),
    row<TolN_I420ToRGBLayer, converted<kColor>, kPlanarUV>(),
    row<TolN_RGBToI420Layer, converted<kYuv>>(),
    row<TolN_YUV422PToRGBLayer, converted<kColor>, kPlanarUV>(),
    row<TolN_RGBToYUV422PLayer, converted<kYuv>>(),
    row<TolN_YUYVToRGBLayer, from_packed<kColor>>(),
    row<TolN_RGBToYUYVLayer, to_packed>(),
    row<TolN_LstmLayer, lstm>(),
    row<TolN_Crop_I420ToRGB_ResizeLayer, resized<kColor>, kPlanarUV>(),
    row<LayerOp84, resized<kInputPlanes>>(),
    row<TolN_Crop_Rotate_ResizeLayer, resized<kInputPlanes>>(),
    row<TolN_BatchToSpaceLayer, batch_to_space>(),
    row<TolN_SpaceToBatchLayer, space_to_batch>(),
    row<TolN_Crop_YV12ToRGB_Rotate_ResizeLayer, resized<kColor>, kPlanarVU>(),
    row<TolN_Crop_NV21ToRGB_ResizeLayer, resized<kColor>, kSemiPlanar>(),
    row<TolN_Crop_NV21ToRGB_Rotate_ResizeLayer, resized<kColor>, kSemiPlanar>(),
    row<TolN_Crop_YUV422PToRGB_ResizeLayer, resized<kColor>, kPlanarUV>(),
    row<TolN_Crop_YUV422PToRGB_Rotate_ResizeLayer, resized<kColor>, kPlanarUV>(),
    row<TolN_Crop_YUYVToRGB_ResizeLayer, resized<kColor>>(),
    row<TolN_Crop_YUYVToRGB_Rotate_ResizeLayer, resized<kColor>>(),
    row<PlainLayer<OpType::LayerOp95, 68>, converted<kGray>>(),
    row<PlainLayer<OpType::LayerOp96, 64>, converted<kGray>>(),
    row<PlainLayer<OpType::LayerOp97, 64>, from_packed<kGray>>(),
    row<TolN_Crop_RGBToGray_Rotate_ResizeLayer, resized<kGray>>(),
    row<TolN_Crop_YPlaneToGray_Rotate_ResizeLayer, resized<kGray>>(),
    row<TolN_Crop_YUYVToGray_Rotate_ResizeLayer, resized<kGray>>(),
    row<TolN_Crop_I420ToRGB_Rotate_ResizeLayer, resized<kColor>, kPlanarUV>(),
    row<TolN_MatMulLayer, mat_mul, inputs(1, 2)>(),
    row<LayerOp103, regions, inputs(2)>(),
    row<TolN_ArgMaxLayer, arg_extreme>(),
    row<TolN_InstanceNormMadLayer, same_5d, inputs(3)>(),
    row<PlainLayer<OpType::LayerOp106, 64>, same_5d>(),
    row<TolN_GridSampleLayer, grid_sample, inputs(1, 2)>(),
    row<TolN_ArgMinLayer, arg_extreme>(),
    row<TolN_EluLayer, same_5d>(in_place),
    row<PlainLayer<OpType::LayerOp110, 64>, same_5d, inputs(2)>(),
    row<TolN_GatherLayer, gather, inputs(2)>(),
    row<TolN_TopKLayer, top_k, kTwoOutputs>(),
    row<TolN_CostVolumeLayer, cost_volume, inputs(2)>(),
    row<LayerOp114, channel_pair, kTwoOutputs>(),
    row<TolN_LayerNormLayer, same_5d>(),
    row<TolN_HardSigmoidLayer, same_5d>(),
    row<PlainLayer<OpType::LayerOp117, 64>, from_semi_planar, kSemiPlanar>(),
    row<CropLayer<OpType::LayerOp118>, cropped<kColor>, kSemiPlanar>(),
    row<TolN_Crop_NV21ToI444_ResizeLayer, resized<kColor>, kSemiPlanar>(),
    row<PlainLayer<OpType::LayerOp120, 64>, from_packed<kColor>>(),
    row<TolN_Crop_UYVYToI444_ResizeLayer, resized<kColor>>(),
    row<PlainLayer<OpType::LayerOp122, 64>, from_packed<kGray>>(),
    row<RotatingCropLayer<OpType::LayerOp123, 116>, resized<kGray>>(),
    row<PlainLayer<OpType::LayerOp124, 68>, from_packed<kColor>>(),
    row<CropToRgbResizeLayer<OpType::LayerOp125>, resized<kColor>>(),
    row<RotatingCropLayer<OpType::LayerOp126>, resized<kColor>>(),
};

// Compares each row's op with its index while compiling. If the rows of ReLU (4) and InnerProduct
// (5) changed places, index 4 would hold op 5 and the build would stop. Rows missing at the end
// are caught too, since they are zero-filled and their op 0 does not equal their index.
static_assert(
    [] {
      for (uint32_t op = 0; op < kOpTypeCount; ++op) {
        const bool is_base = layer_class_id(OpType{op}) == ClassId::BaseLayer;
        // Rows of the base class hold op 0 wherever they stand, so 0 is expected there instead of
        // the index.
        if (to_underlying(kLayerClasses[op].op) != (is_base ? 0 : op)) return false;
      }
      return true;
    }(),
    "the rows are in the order of the op types");

// Serves both as the base class's own constructor and as the first stage of construct<Layer>. It
// writes the class word, env and the three vectors, and nothing beyond the head.
void mf_TolN_Layer_Construct(TolN_Net* net, void* object) {
  auto& layer = *static_cast<TolN_Layer*>(object);
  layer.class_word = class_word(ClassId::BaseLayer);
  layer.env = 0;
  for (TolN_Vector* vector : {&layer.outputs, &layer.inputs, &layer.constants})
    TolN_Vector_Init(net, vector, 0);
}

// A layer owns its constant tensors but not its inputs and outputs: for those only the lists of
// offsets are freed. The memory of the record itself is not released here. The cast relies on the
// head being the first member of each record.
void mf_TolN_Layer_Destruct(TolN_Net* net, void* object) {
  auto& layer = *static_cast<TolN_Layer*>(object);
  TolN_Vector_Free(net, &layer.outputs);
  TolN_Vector_Free(net, &layer.inputs);
  // Must come before the vector is freed, because the vector holds the only offsets this function
  // has for the constants.
  for (const uint32_t constant : net->elements(layer.constants)) TolN_Tensor_Free(net, constant);
  TolN_Vector_Free(net, &layer.constants);
}

// Returns the transpose's rank, or -1 for offset 0. The layer's class is not checked here, so the
// caller must pass the offset of a transpose layer.
int32_t mf_TolN_Transpose_Layer_GetDims(TolN_Net* net, uint32_t layer) {
  return layer != 0 ? transpose_rank(net->at<TolN_TransposeLayer>(layer)) : -1;
}

}  // namespace sumbra
