/*
 * Turns a layer's record into a job for the shared byte convolution routines, once any pads have
 * become a bordered copy of the input; the kernels differ in window, stride and weight packing.
 */
#include "ops/cpu/conv/cached_byte_kernels.h"

namespace sumbra {
namespace {

// The border comes first because it replaces `p.input`, from which the job is then built; the
// window is given no pads.
conv::ByteJob bordered_job(TolN_ConvCachedParamU8& p, int size, int stride) {
  mf_TolN_ConvCached_MakeBorder_U8(p);
  return {p.input,
          p.output,
          fixed_window(size, size, stride, 1),
          p.weights,
          {p.bias, &p.requantiser.multiplier, &p.requantiser.shift, &p.weight_zero_point,
           /*per_channel=*/false, static_cast<uint8_t>(p.requantiser.zero_point)}};
}

}  // namespace

void mf_TolN_ConvCached_MakeBorder_U8(TolN_ConvCachedParamU8& p) {
  if (p.pads == Pads{}) return;
  View<uint8_t> bordered = conv::bordered_bytes(p.input.dims, p.pads, kBorderedRowAlignment);
  bordered.data = p.padded_input;
  const TolN_MakeBorderParamU8 fill{p.input, bordered, p.pads.top, p.pads.left, p.pad_value};
  mf_TolN_MakeBorder3D_neon_qua(&fill);
  p.input = bordered;
  // With the pads cleared, a second call returns at once instead of bordering the copy again.
  p.pads = {};
}

void mf_TolN_ConvCached_DW_K3x3S1_Neon_U8(TolN_ConvCachedParamU8& p) {
  conv::convolve_bytes_depthwise(bordered_job(p, 3, 1));
}

void mf_TolN_ConvCached_DW_K3x3S2_Neon_U8(TolN_ConvCachedParamU8& p) {
  conv::convolve_bytes_depthwise(bordered_job(p, 3, 2));
}

void mf_TolN_ConvCached_K1x1S1_Neon_U8(TolN_ConvCachedParamU8& p) {
  const conv::ByteJob job = bordered_job(p, 1, 1);
  // With 5 input and 6 output channels, one group of 6 steps is followed by two singles of 5.
  conv::convolve_bytes(job, pointwise_packing(job.in.dims.c, job.out.dims.c));
}

void mf_TolN_ConvCached_K3x3S1_Neon_U8(TolN_ConvCachedParamU8& p) {
  const conv::ByteJob job = bordered_job(p, 3, 1);
  conv::convolve_bytes(job, direct_packing(job.in.dims.c, job.out.dims.c));
}

void mf_TolN_ConvCached_K3x3S2_Neon_U8(TolN_ConvCachedParamU8& p) {
  const conv::ByteJob job = bordered_job(p, 3, 2);
  // Seven output channels make two groups and no singles, the last group being partly filler.
  conv::convolve_bytes(job, direct_packing(job.in.dims.c, job.out.dims.c));
}

}  // namespace sumbra
