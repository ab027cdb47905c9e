/*
 * Prepares the kernels that change an image's size or colour format. What selects a program, such
 * as the border mode or the up-sampling factors, is settled when BindMem makes the kernel; Prepare
 * then packs extents, pitches and parameters into a record and sets slot 0. Both steps must choose
 * alike, because the record has to fit the program that was made.
 */
#include "backends/opencl/ops/images.h"

#include "backends/opencl/ops/border.h"
#include "engine/layers/image.h"
#include "engine/layers/shape.h"

namespace sumbra {
namespace {

// ---- Padding: the pads after an axis follow from the output's extents ----

template <class Layer>
TolN_Status prepare_plane_padding(const OclOp<Layer>& op) {
  // With an input width of 5, 2 columns before it and an output width of 10, the kernel is left
  // with 3 columns after it.
  const OclOperand in = op.input(), out = op.output();
  const Layer& layer = op.layer();
  const auto shape = record<8>({in.w, in.h, in.pitches, out.pitches, layer.w.before, layer.h.before});
  return op.set(0, {in, out, layer.border_value, shape}, out);
}

TolN_Status mf_TolN_Padding_OCL_BindMem(const OclOp<TolN_PaddingLayer>& op) {
  // The border mode only picks the kernel; Prepare does not pass it.
  return make_padding(op, 0, op.layer().border_mode);
}

TolN_Status mf_TolN_Pad_OCL_BindMem(const OclOp<TolN_PadLayer>& op) {
  const BorderMode mode = op.layer().border_mode;
  return op.output().d < 2 ? make_padding(op, 0, mode) : make_padding3d(op, 0, mode);
}

TolN_Status mf_TolN_Pad_OCL_Prepare(const OclOp<TolN_PadLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  // The same test as in BindMem: the plane kernel takes an 8-word record without the pads after an
  // axis, the 3-D one 16 words with them.
  if (out.d < 2) return prepare_plane_padding(op);
  const TolN_PadLayer& layer = op.layer();
  const auto shape =
      record<16>({in.w, in.h, in.d, in.pitches, out.d, out.pitches, layer.w.before, layer.w.after,
                  layer.h.before, layer.h.after, layer.d.before, layer.d.after});
  return op.set(0, {in, out, layer.border_value, shape}, out);
}

// ---- Up-sampling: one program for each set of factors ----

TolN_Status mf_TolN_UpSample_OCL_BindMem(const OclOp<TolN_UpSampleLayer>& op) {
  return op.make(0, "upsample_%dx%d", op.layer().factor, op.layer().factor);
}

TolN_Status mf_TolN_UpSample_OCL_Prepare(const OclOp<TolN_UpSampleLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  const int32_t factor = op.layer().factor;
  return op.set(
      0, {in, out, op.layer().scale, record<8>({in.pitches, out.w, out.h, out.pitches, factor, factor})},
      out);
}

TolN_Status mf_TolN_UpSample3D_OCL_BindMem(const OclOp<TolN_UpSample3DLayer>& op) {
  return op.make(0, "upsample3d_%dx%dx%d", op.layer().factor_d, op.layer().factor_h, op.layer().factor_w);
}

TolN_Status mf_TolN_UpSample3D_OCL_Prepare(const OclOp<TolN_UpSample3DLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  const TolN_UpSample3DLayer& layer = op.layer();
  // The factors go width first here but depth first in the kernel's name: "upsample3d_1x2x2"
  // receives 2, 2, 1.
  const auto shape = record<16>({in.w, in.h, in.d, in.c, in.pitches, out.w, out.h, out.d, out.c, out.pitches,
                                 layer.factor_w, layer.factor_h, layer.factor_d});
  return op.set(0, {in, out, shape}, out);
}

// ---- Resizing ----

struct ResizeOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  uint32_t reserved[34] = {};
};
static_assert(sizeof(ResizeOclEnv) == 212);

// Input pixels per output pixel. From 4 to 8 the ratio is 0.5, or 3/7 with aligned corners, where
// the first and last pixels coincide. For an output of one pixel the aligned divisor would be 1 -
// 1 = 0, so the plain ratio is used.
OclArgument resize_ratios(const Dims& in, const Dims& out, bool align_corners) {
  const auto ratio = [align_corners](int64_t from, int64_t to) {
    const int64_t corner = align_corners && to >= 2;
    return static_cast<float>(from - corner) / static_cast<float>(to - corner);
  };
  return record<2>({ratio(in.w, out.w), ratio(in.h, out.h)});
}

TolN_Status mf_TolN_ResizeBilinear_OCL_Prepare(const OclOp<TolN_ResizeBilinearLayer, ResizeOclEnv>& op) {
  const OclOperand in = op.input(), out = op.output();
  // align_corners is not in the record; it reaches the kernel only through the ratios.
  const auto shape = record<8>({in.w, in.h, in.pitches, out.pitches, op.layer().half_pixel});
  return op.set(0, {in, out, shape, resize_ratios(in, out, op.layer().align_corners != 0)}, out);
}

TolN_Status mf_TolN_ResizeNearestNeighbor_OCL_Prepare(
    const OclOp<TolN_ResizeNearestNeighborLayer, ResizeOclEnv>& op) {
  const OclOperand in = op.input(), out = op.output();
  const auto shape = record<8>({in.pitches, out.pitches, op.layer().kernel_argument, op.layer().mode});
  // Every mode but Truncate takes the ratio of aligned corners; the mode itself also goes to the
  // kernel in the record.
  return op.set(0, {in, out, shape, resize_ratios(in, out, op.layer().mode != NearestMode::Truncate)}, out);
}

// ---- Colour conversion: of one image, whose luma and chroma are one tensor ----

TolN_Status set_conversion(const OclOpBase& op, ChannelOrder order, const TolN_Tensor& yuv, const Dims& rgb) {
  if (rgb.n > 1) return kInvalidArgument;
  const OclOperand in = op.input(), out = op.output();
  // Held as int32_t because a record takes only four-byte words, which a bool is not. NV21 stores
  // V before U.
  const int32_t red_first = order == ChannelOrder::RGB, v_first = yuv.layout == Layout::NV21;
  const auto shape = record<8>({in.h, in.pitches, out.h, out.pitches, red_first, v_first});
  // The extents are those of the RGB image in both directions, whether it is the input or the
  // output, with 1 for the rest.
  return op.set(0, {in, out, shape}, {rgb.w, rgb.h, 1, 1, 1});
}

TolN_Status mf_TolN_NV21ToRGB_OCL_BindMem(const OclOp<TolN_NV21ToRGBLayer>& op) {
  // The driver's own check only refuses a layer with too few inputs, so more than one is turned
  // down here.
  return op.input_count() == 1 ? op.make(0, "nv21_to_rgb") : kInvalidArgument;
}

TolN_Status mf_TolN_NV21ToRGB_OCL_Prepare(const OclOp<TolN_NV21ToRGBLayer>& op) {
  return set_conversion(op, op.layer().order, *op.input_tensor(), op.output());
}

TolN_Status mf_TolN_RGBToNV21_OCL_Prepare(const OclOp<TolN_RGBToNV21Layer>& op) {
  // The YUV tensor is the output here and the RGB image the input, the reverse of the function
  // above.
  return set_conversion(op, op.layer().order, *op.output_tensor(), op.input());
}

}  // namespace

constinit const OclOperatorClass kPaddingOclClass =
    ocl_class<mf_TolN_Padding_OCL_BindMem, prepare_plane_padding<TolN_PaddingLayer>>();
constinit const OclOperatorClass kPadOclClass = ocl_class<mf_TolN_Pad_OCL_BindMem, mf_TolN_Pad_OCL_Prepare>();
constinit const OclOperatorClass kUpSampleOclClass =
    ocl_class<mf_TolN_UpSample_OCL_BindMem, mf_TolN_UpSample_OCL_Prepare>();
constinit const OclOperatorClass kUpSample3DOclClass =
    ocl_class<mf_TolN_UpSample3D_OCL_BindMem, mf_TolN_UpSample3D_OCL_Prepare>();
constinit const OclOperatorClass kResizeBilinearOclClass =
    ocl_class<mf_TolN_ResizeBilinear_OCL_Prepare>("resize_bilinear");
constinit const OclOperatorClass kResizeNearestNeighborOclClass =
    ocl_class<mf_TolN_ResizeNearestNeighbor_OCL_Prepare>("resize_nearest");
constinit const OclOperatorClass kNV21ToRGBOclClass =
    ocl_class<mf_TolN_NV21ToRGB_OCL_BindMem, mf_TolN_NV21ToRGB_OCL_Prepare>();
constinit const OclOperatorClass kRGBToNV21OclClass = ocl_class<mf_TolN_RGBToNV21_OCL_Prepare>("rgb_to_nv21");

}  // namespace sumbra
