/*
 * Binds, prepares and runs four convolution operators on the GPU. Binding picks kernels by a name
 * built from the window's shape, preparing sizes the temporaries and sets arguments and work
 * sizes, and running enqueues the kernels in the order in which each needs the other's result. The
 * steps share the layer's environment: its `used` words decide which optional kernels exist, and
 * the records of its temporaries carry sizes and memory from one step to the next. An input with a
 * border is first copied into a padded temporary, which the main kernel then reads instead.
 */
#include "backends/opencl/ops/convolutions.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace sumbra {
namespace {

// Two names share 2 because they serve different operators. In DeConvolution 2 is one past the
// array of two and reaches the detached slot; in ConvRuntimeWeight it is the third slot of the
// array.
enum Slot : size_t { kMain = 0, kPadding = 1, kOutputStep = 2, kWeightOrder = 2 };

// Sizes the padded input, when there is one, and prepares the kernel that fills it.
TolN_Status pad_input(const auto& op, auto pads) {
  OptionalTemporary& padded = op.env().padded;
  if (padded.used == 0) return kOk;
  // The size must be set before planned() turns the record into an operand, which copies the
  // extents and pitches. A width of 5 with pads of 1 and 1 becomes 7, and its row takes 8
  // elements. planned() also stores the memory object in the record, where source_of finds it
  // later, so callers pad before they set the main kernel.
  size_around(padded.record, op.input(), pads);
  return set_padding(op, kPadding, op.planned(padded.record, padded.storage), op.layer().border_value, pads);
}

struct Parameters {
  OclOperand weights, bias, third;
};

Parameters constants_of(const OclOpBase& op) { return {op.constant(0), op.constant(1), op.constant(2)}; }

// All convolutions on planes take the same arguments.
TolN_Status set_convolution(const auto& op, const OclOperand& to, const Parameters& parameters) {
  const auto& [weights, bias, third] = parameters;
  const OclOperand from = source_of(op, op.env().padded);
  // With two words for each pair of pitches, these fields take all 16 words. One more would be
  // dropped without an error, so a new value needs a larger record and a kernel that expects it.
  const auto shape =
      record<16>({from.w, from.h, from.c, from.pitches, to.w, to.h, to.c, to.pitches, weights.pitches,
                  bias.pitches.plane, third.pitches.plane, op.layer().group, op.env().record_word});
  // The batch comes from the real output, since `to` may be a temporary whose own count is still
  // the model's.
  return op.set(kMain, {from, to, weights, bias, third, op.env().argument_word, shape},
                {to.w, to.h, to.d, to.c, op.output().n});
}

// Height goes before width in each pair: a 3 high, 5 wide window with stride 1 and dilation 1
// gives "conv_k3x5_s1x1_d1x1".
TolN_Status make_for_window(const OclOpBase& op, const char* family, const auto& layer,
                            const char* suffix = "") {
  return op.make(kMain, "%s_k%dx%d_s%dx%d_d%dx%d%s", family, layer.kernel.h, layer.kernel.w, layer.stride.h,
                 layer.stride.w, layer.dilation.h, layer.dilation.w, suffix);
}

// Fewer than two groups take the plain kernel whatever the choice says. The depthwise name also
// spells the pads, as left, right, top, bottom, so each set of pads is another kernel.
TolN_Status make_convolution(const OclOpBase& op, const TolN_ConvolutionLayer& layer, GroupKernel choice) {
  if (layer.group < 2) return make_for_window(op, "conv", layer);
  if (choice == GroupKernel::Grouped) return make_for_window(op, "group_conv", layer);
  return op.make(kMain, "depthwise_conv_k%dx%d_s%dx%d_d%dx%d_p%dx%dx%dx%d", layer.kernel.h, layer.kernel.w,
                 layer.stride.h, layer.stride.w, layer.dilation.h, layer.dilation.w, layer.pads.left,
                 layer.pads.right, layer.pads.top, layer.pads.bottom);
}

// ---- Convolution ----

using ConvolutionOp = OclOp<TolN_ConvolutionLayer, ConvolutionOclEnv>;

// True when every channel is its own group and the window covers the padded input exactly, such as
// an input 5 wide with pads of 1 and 1 under a kernel 7 wide. The sums are taken in 64 bits so
// that large pads cannot wrap into a match.
bool is_whole_input_depthwise(const ConvolutionOp& op) {
  const TolN_ConvolutionLayer& layer = op.layer();
  const Dims in = op.input();
  return op.env().group_kernel != GroupKernel::Depthwise && layer.group == in.c &&
         layer.group == op.output().c &&
         int64_t{in.w} + layer.pads.left + layer.pads.right == layer.kernel.w &&
         int64_t{in.h} + layer.pads.top + layer.pads.bottom == layer.kernel.h;
}

// Turns each filter from one row of H x W values into a plane. On failure the weights stay as they were.
TolN_Status lay_filters_out_as_planes(TolN_Tensor& weights) {
  const Dims& dims = weights.dims;
  const int64_t bytes = element_bytes(weights.type), taps = size_product(dims.h, dims.w);
  // Both shapes describe the same packed bytes on the host. For 3 x 3 filters, filter k starts at
  // element 9k either way: it is read as one row of 9 and written as 3 rows of 3.
  const CopyShape rows = {bytes, taps, 1, 1, dims.n}, planes = {bytes, dims.w, dims.h, 1, dims.n};
  const CopyPitches stored = device_pitches(weights, 1);
  // Checked before the allocation, whose size comes from the same extents.
  if (!fits(rows, data_of(weights), stored)) return kFailure;

  const std::unique_ptr<std::byte[]> host(new (std::nothrow) std::byte[bytes * taps * dims.n]);
  if (!OclReadTensor(rows, data_of(weights), stored, host.get(), {taps, taps, taps})) return kFailure;

  std::unique_ptr<OclData> object(
      OclCreateImage3D({weights.type, {dims.w, dims.h, dims.n}, {kTexel, kTexel, kTexel}}));
  // A copy of the record lets device_pitches see the new object while `weights` still refers to
  // the old one.
  TolN_Tensor laid_out = weights;
  laid_out.data = object.get();
  if (!OclWriteTensor(planes, host.get(), {dims.w, taps, taps}, object.get(), device_pitches(laid_out, 1)))
    return kFailure;
  // The old object goes only after the write has succeeded. Until then the new one belongs to
  // `object`, which frees it on an early return.
  OclReleaseData(data_of(weights));
  weights.data = object.release();
  return kOk;
}

TolN_Status mf_TolN_Convolution_OCL_BindMem(const ConvolutionOp& op) {
  if (op.env().padded.used != 0) TOLN_TRY(make_padding(op, kPadding, op.layer().border_mode));
  if (!is_whole_input_depthwise(op)) return make_convolution(op, op.layer(), op.env().group_kernel);
  // Needed before the kernel can run, as depthwise_full_conv gets the weights as planes. Prepare
  // then picks up the new object and its pitches through constant().
  TOLN_TRY(lay_filters_out_as_planes(*op.constant_tensor(0)));
  return op.make(kMain, "depthwise_full_conv");
}

TolN_Status mf_TolN_Convolution_OCL_Prepare(const ConvolutionOp& op) {
  TOLN_TRY(pad_input(op, op.layer().pads));
  return set_convolution(op, op.output(), constants_of(op));
}

// The padding comes first because the main kernel reads what it writes.
TolN_Status mf_TolN_Convolution_OCL_Forward(const OclOpBase& op) { return op.run({kPadding, kMain}); }

// ---- Conv3D ----

using Conv3DOp = OclOp<TolN_Conv3DLayer, ConvolutionOclEnv>;

TolN_Status mf_TolN_Conv3D_OCL_BindMem(const Conv3DOp& op) {
  const TolN_Conv3DLayer& layer = op.layer();
  if (op.env().padded.used != 0) TOLN_TRY(make_padding3d(op, kPadding, gpu_border_mode(layer)));
  return op.make(kMain, "conv3d_k%dx%dx%d_s%dx%dx%d_d%dx%dx%d", layer.kernel.d, layer.kernel.h,
                 layer.kernel.w, layer.stride.d, layer.stride.h, layer.stride.w, layer.dilation.d,
                 layer.dilation.h, layer.dilation.w);
}

TolN_Status mf_TolN_Conv3D_OCL_Prepare(const Conv3DOp& op) {
  TOLN_TRY(pad_input(op, op.layer().pads));
  const OclOperand from = source_of(op, op.env().padded), out = op.output();
  const auto [weights, bias, third] = constants_of(op);
  // The volume needs two records: the extents and pitches of both ends here, and those of the
  // constants with the group count and the model's word in the next.
  const auto shape =
      record<16>({from.w, from.h, from.d, from.c, from.pitches, out.w, out.h, out.d, out.c, out.pitches});
  const auto constants =
      record<8>({weights.pitches, bias.pitches, third.pitches, op.layer().group, op.env().record_word});
  return op.set(kMain, {from, out, weights, bias, third, op.env().argument_word, shape, constants}, out);
}

constexpr auto mf_TolN_Conv3D_OCL_Forward = mf_TolN_Convolution_OCL_Forward;

// ---- DeConvolution ----

using DeConvolutionOp = OclOp<TolN_DeConvolutionLayer, DeConvolutionOclEnv>;

// Two common upsamplings have kernels that crop by themselves; this is how their names end.
const char* own_crop_suffix(const DeConvolutionOp& op) {
  const Size2 kernel = op.layer().kernel, stride = op.layer().stride, dilation = op.layer().dilation;
  const Pads& crops = op.env().crops;
  if (op.env().uncropped.used != 0 || stride != Size2{2, 2} || dilation != Size2{1, 1}) return "";
  // Only the top and left crops are compared here, while the 4 x 4 case needs all four to be 1.
  // With that one an input 4 wide gives (4 - 1) * 2 + 4 = 10, and cropping 1 from each side leaves
  // 8, twice the input.
  if (kernel == Size2{3, 3} && crops.top == 1 && crops.left == 1) return "_p1x1";
  return kernel == Size2{4, 4} && crops == Pads{1, 1, 1, 1} ? "_p1x1x1x1" : "";
}

TolN_Status mf_TolN_DeConvolution_OCL_BindMem(const DeConvolutionOp& op) {
  const DeConvolutionOclEnv& env = op.env();
  if (env.padded.used != 0) TOLN_TRY(make_padding(op, kPadding, BorderMode::Constant));
  TOLN_TRY(op.layer().group >= 2 ? make_for_window(op, "group_deconv", op.layer())
                                 : make_for_window(op, "deconv", op.layer(), own_crop_suffix(op)));
  if (env.uncropped.used == 0) return kOk;
  // One positive crop is enough to choose cutting. Otherwise the output is at least as large as
  // the result on every side, and the last step fills the rest with the border value.
  const bool cuts = std::max({env.crops.top, env.crops.left, env.crops.bottom, env.crops.right}) > 0;
  return cuts ? op.make(kOutputStep, "padding_remove") : make_padding(op, kOutputStep, BorderMode::Constant);
}

// Takes 64-bit values so that the difference of two 32-bit ones cannot overflow. The sign is
// dropped because the kernel chosen at binding already says whether to cut or to pad.
int32_t distance(int64_t a, int64_t b) { return static_cast<int32_t>(std::abs(a - b)); }

TolN_Status mf_TolN_DeConvolution_OCL_Prepare(const DeConvolutionOp& op) {
  const TolN_DeConvolutionLayer& layer = op.layer();
  DeConvolutionOclEnv& env = op.env();
  const OclOperand out = op.output();
  TOLN_TRY(pad_input(op, env.input_pads));
  if (env.uncropped.used == 0) return set_convolution(op, out, constants_of(op));

  // Works back from the output: 8 wide with crops of 1 and 1 makes the temporary 10 wide, and 9
  // wide with crops of 0 and -1 makes it 8.
  size_around(env.uncropped.record, out, env.crops);
  const OclOperand whole = op.planned(env.uncropped.record, env.uncropped.storage);
  TOLN_TRY(set_convolution(op, whole, constants_of(op)));
  const auto shape = record<8>({whole.w, whole.h, whole.pitches, out.pitches,
                                distance(layer.pads.left, layer.adjustment.left),
                                distance(layer.pads.top, layer.adjustment.top)});
  return op.set(kOutputStep, {whole, out, layer.border_value, shape}, out);
}

TolN_Status mf_TolN_DeConvolution_OCL_Forward(const OclOpBase& op) {
  return op.run({kPadding, kMain, kOutputStep});
}

// ---- ConvRuntimeWeight ----

using RuntimeWeightOp = OclOp<TolN_ConvolutionLayer, ConvRuntimeWeightOclEnv>;

bool is_pointwise(const RuntimeWeightOp& op) { return op.layer().kernel == Size2{1, 1}; }

TolN_Status mf_TolN_ConvRuntimeWeight_OCL_BindMem(const RuntimeWeightOp& op) {
  constexpr Triple kPointwiseAlign = {1, kTexel, kTexel}, kSheetAlign = {0, 0, 0};
  ConvRuntimeWeightOclEnv& env = op.env();
  if (env.padded.used != 0) TOLN_TRY(make_padding(op, kPadding, op.layer().border_mode));
  TOLN_TRY(op.make(kWeightOrder, "nchw_to_oihw"));
  TOLN_TRY(make_convolution(op, op.layer(), env.group_kernel));
  const Dims& dims = env.weights.dims;
  // The object is made last, so a kernel that cannot be created leaves no new object behind.
  return env.weights.own(OclCreateImage2D(
      {env.weights.type, {dims.w, dims.h, dims.c}, is_pointwise(op) ? kPointwiseAlign : kSheetAlign}));
}

TolN_Status mf_TolN_ConvRuntimeWeight_OCL_Prepare(const RuntimeWeightOp& op) {
  TOLN_TRY(pad_input(op, op.layer().pads));
  const OclOperand given = op.input(1), out = op.output();
  // This object was created with alignments of its own, so its pitches are asked of the object and
  // not taken from the record's room.
  const OclOperand weights = OclOperand::with_object_pitches(op.env().weights.tensor());
  const int32_t channels = quotient_or_zero(op.input().c, op.layer().group);
  const auto shape = record<8>({given.w, given.h, channels, out.c, given.pitches, weights.pitches});
  // A pointwise kernel's weights are handled four output channels at a time: 10 outputs take 3
  // work items, the last partly filled. Otherwise there is one item for each pair of input and
  // output channel.
  const WorkExtents extents = is_pointwise(op) ? WorkExtents(divide_up(out.c, kTexel), channels, 1, 1, 1)
                                               : WorkExtents(channels, out.c, 1, 1, 1);
  TOLN_TRY(op.set(kWeightOrder, {given, weights, shape}, extents));
  // The weights came as an input, so the constants move up by one: index 0 is the bias and 1 the
  // third.
  return set_convolution(op, out, {weights, op.constant(0), op.constant(1)});
}

TolN_Status mf_TolN_ConvRuntimeWeight_OCL_Forward(const OclOpBase& op) {
  // Not in the order of the slots: the weights must be rearranged before the main kernel reads
  // them, though their slot comes after it.
  return op.run({kPadding, kWeightOrder, kMain});
}

}  // namespace

constinit const OclOperatorClass kConvolutionOclClass =
    ocl_class<mf_TolN_Convolution_OCL_BindMem, mf_TolN_Convolution_OCL_Prepare,
              mf_TolN_Convolution_OCL_Forward>({.constants = 1});
constinit const OclOperatorClass kConv3DOclClass =
    ocl_class<mf_TolN_Conv3D_OCL_BindMem, mf_TolN_Conv3D_OCL_Prepare, mf_TolN_Conv3D_OCL_Forward>(
        {.constants = 1});
constinit const OclOperatorClass kDeConvolutionOclClass =
    ocl_class<mf_TolN_DeConvolution_OCL_BindMem, mf_TolN_DeConvolution_OCL_Prepare,
              mf_TolN_DeConvolution_OCL_Forward>({.constants = 1});
constinit const OclOperatorClass kConvRuntimeWeightOclClass =
    ocl_class<mf_TolN_ConvRuntimeWeight_OCL_BindMem, mf_TolN_ConvRuntimeWeight_OCL_Prepare,
              mf_TolN_ConvRuntimeWeight_OCL_Forward>({.inputs = 2, .constants = 1});

}  // namespace sumbra
