/*
 * Hands prior box, grid sample, bilateral slice and gman layers to their OpenCL kernels. Each
 * Prepare function reads the operands' extents and pitches, packs them with the layer's settings
 * into fixed-size records, and gives operands, records and a work range to kernel 0 through
 * op.set. Grid sampling has a BindMem of its own because the kernel's name depends on the variant;
 * the other classes at the end pass a fixed name to ocl_class.
 */
#include "backends/opencl/ops/special.h"

#include "engine/layers/layers.h"

namespace sumbra {
namespace {

// Both sides become float before the division, so the fraction survives: ratio(300, 38) is about
// 7.89, where integers would give 7.
float ratio(int32_t a, int32_t b) { return static_cast<float>(a) / static_cast<float>(b); }

// Each work item writes the priors of one position of the feature map.
TolN_Status mf_TolN_PriorBox_OCL_Prepare(const OclOp<TolN_PriorBoxLayer>& op) {
  const TolN_PriorBoxLayer& layer = op.layer();
  const OclOperand features = op.input(0), out = op.output();
  const OclOperand p0 = op.constant(0), p1 = op.constant(1), p2 = op.constant(2);
  // Both extents must be nonzero; a layer that sets just one counts as having no size, and the
  // second input's extent is used.
  const bool has_size = layer.image_size.h != 0 && layer.image_size.w != 0;
  const bool has_steps = layer.step_h != 0 && layer.step_w != 0;
  const Size2 image = has_size ? layer.image_size : Size2{op.input(1).h, op.input(1).w};

  const auto shape = record<16>({p0.n, p1.n, p2.n, out.w, out.h, out.c, out.pitches, features.w, features.h,
                                 image.w, image.h, layer.flip, layer.clip, layer.priors_per_position});
  // Without steps of its own, a layer gets image pixels per feature cell: an image 300 wide over
  // 38 cells steps by about 7.89. Width comes before height here, as in the shape record.
  const auto spacing =
      record<8>({has_steps ? layer.step_w : ratio(image.w, features.w),
                 has_steps ? layer.step_h : ratio(image.h, features.h), layer.offset, layer.variances[0],
                 layer.variances[1], layer.variances[2], layer.variances[3]});
  return op.set(0, {p0, p1, p2, out, shape, spacing}, {features.w, features.h, 1, 1, 1});
}

using GridSampleOp = OclOp<TolN_GridSampleLayer, GridSampleOclEnv>;

TolN_Status mf_TolN_GridSample_OCL_BindMem(const GridSampleOp& op) {
  // The grid is a second input or the first constant. Prepare chooses by the input count alone, so
  // it relies on this check for constant(0) to be there.
  const bool has_grid = op.input_count() == 2 || (op.input_count() == 1 && op.constant_count() > 0);
  if (!has_grid) return kInvalidArgument;
  switch (op.env().variant) {
    case GridVariant::Planes: return op.make(0, "grid_sample_4d");
    case GridVariant::Volumes: return op.make(0, "grid_sample_5d");
    default: return kNoBackend;
  }
}

TolN_Status mf_TolN_GridSample_OCL_Prepare(const GridSampleOp& op) {
  const OclOperand in = op.input(), out = op.output(),
                   grid = op.input_count() == 2 ? op.input(1) : op.constant(0);
  const TolN_GridSampleLayer& layer = op.layer();
  const auto shape = record<16>({in.w, in.h, in.d, in.c, in.pitches, out.h, out.d, out.c, out.pitches,
                                 grid.pitches, layer.align_corners, layer.mode, layer.padding_mode});
  return op.set(0, {in, out, grid, shape}, out);
}

TolN_Status mf_TolN_BilateralSliceApply_OCL_Prepare(const OclOp<TolN_BilateralSliceApplyLayer>& op) {
  const OclOperand grid = op.input(0), guide = op.input(1), image = op.input(2), out = op.output();
  const auto& size = op.layer().grid_size;
  // An offset adds one coefficient to the image's channels: 3 channels with an offset give 4, and
  // 3 output channels then take 3 * 4 = 12, the record's last word.
  const int32_t coefficients = wrapping_add(image.c, op.layer().has_offset != 0);
  const auto shape = record<16>({image.pitches, image.c, guide.pitches, grid.pitches, out.pitches, size[0],
                                 size[1], size[2], coefficients, wrapping_mul(out.c, coefficients)});
  return op.set(0, {image, guide, grid, out, shape, record<2>({ratio(1, image.w), ratio(1, image.h)})}, out);
}

TolN_Status mf_TolN_Gman_OCL_Prepare(const OclOp<TolN_GmanLayer>& op) {
  const OclOperand in = op.input(), out = op.output(), p0 = op.constant(0), p1 = op.constant(1);
  // The length is shared out over the input's channels: 64 over 16 gives 4.
  const auto shape = record<8>({in.pitches, out.pitches, p0.pitches.plane, p1.pitches.plane,
                                quotient_or_zero(op.layer().length, in.c)});
  return op.set(0, {in, out, p0, p1, shape}, out);
}

}  // namespace

// The second input is required because Prepare takes the image extent from it when the layer has
// none.
constinit const OclOperatorClass kPriorBoxOclClass =
    ocl_class<mf_TolN_PriorBox_OCL_Prepare>("priorbox", {.inputs = 2, .constants = 3});
// No kernel name or operand counts stand here, since BindMem settles both.
constinit const OclOperatorClass kGridSampleOclClass =
    ocl_class<mf_TolN_GridSample_OCL_BindMem, mf_TolN_GridSample_OCL_Prepare>();
constinit const OclOperatorClass kBilateralSliceApplyOclClass =
    ocl_class<mf_TolN_BilateralSliceApply_OCL_Prepare>("bilateral_slice_apply", {.inputs = 3});
constinit const OclOperatorClass kGmanOclClass = ocl_class<mf_TolN_Gman_OCL_Prepare>(
    "gman", {.layer = any_layer<offsetof(TolN_GmanLayer, reserved)>, .constants = 2});

}  // namespace sumbra
