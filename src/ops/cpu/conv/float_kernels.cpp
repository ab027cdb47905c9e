/*
 * Describes each supported window as a constant and runs them all through the same code.
 * find_float_kernel picks a table by whether the convolution is depthwise and searches it for an
 * equal window. Calling the kernel it returns wraps the raw parameters in a FloatConvJob, splits
 * that into single channels if the kernel is depthwise, and hands each part to row tiles or
 * channel tiles. The kernels therefore differ only in their window and two flags.
 */
#include "ops/cpu/conv/float_kernels.h"

#include <algorithm>

#include "ops/cpu/conv/float_tiles.h"

namespace sumbra {
namespace {

// Runs as a single group and by default fills the output padding. The two exceptions, 1 x 5 and 5
// x 1, are wrapped in filling_padding below.
constexpr FloatKernel general(int height, int width, int stride, int dilation = 1) {
  return {fixed_window(height, width, stride, dilation), /*depthwise=*/false, /*fills_padding=*/true};
}

// Leaves the output padding alone by default; the two 7 x 7 windows are the exceptions.
constexpr FloatKernel depthwise(int height, int width, int stride, int dilation = 1) {
  return {fixed_window(height, width, stride, dilation), /*depthwise=*/true, /*fills_padding=*/false};
}

// Works on its own copy of the kernel, so it can wrap general() or depthwise() in a constant's
// initializer.
constexpr FloatKernel filling_padding(FloatKernel kernel, bool fills) {
  kernel.fills_padding = fills;
  return kernel;
}

constexpr FloatKernel mf_TolN_Conv_K1x1S1_Neon_FL = general(1, 1, 1);
constexpr FloatKernel mf_TolN_Conv_K1x1S2_Neon_FL = general(1, 1, 2);
constexpr FloatKernel mf_TolN_Conv_K1x3S1_Neon_FL = general(1, 3, 1);
constexpr FloatKernel mf_TolN_Conv_K1x5S1_Neon_FL = filling_padding(general(1, 5, 1), false);
constexpr FloatKernel mf_TolN_Conv_K1x7S1_Neon_FL = general(1, 7, 1);
constexpr FloatKernel mf_TolN_Conv_K2x2S1_Neon_FL = general(2, 2, 1);
constexpr FloatKernel mf_TolN_Conv_K2x2S2_Neon_FL = general(2, 2, 2);
constexpr FloatKernel mf_TolN_Conv_K3x1S1_Neon_FL = general(3, 1, 1);
constexpr FloatKernel mf_TolN_Conv_K3x3S1_Neon_FL = general(3, 3, 1);
constexpr FloatKernel mf_TolN_Conv_K3x3S1D2_Neon_FL = general(3, 3, 1, 2);
constexpr FloatKernel mf_TolN_Conv_K3x3S1D4_Neon_FL = general(3, 3, 1, 4);
constexpr FloatKernel mf_TolN_Conv_K3x3S1D8_Neon_FL = general(3, 3, 1, 8);
constexpr FloatKernel mf_TolN_Conv_K3x3S1D16_Neon_FL = general(3, 3, 1, 16);
constexpr FloatKernel mf_TolN_Conv_K3x3S2_Neon_FL = general(3, 3, 2);
constexpr FloatKernel mf_TolN_Conv_K4x4S2_Neon_FL = general(4, 4, 2);
constexpr FloatKernel mf_TolN_Conv_K4x4S4_Neon_FL = general(4, 4, 4);
constexpr FloatKernel mf_TolN_Conv_K5x1S1_Neon_FL = filling_padding(general(5, 1, 1), false);
constexpr FloatKernel mf_TolN_Conv_K5x5S1_Neon_FL = general(5, 5, 1);
constexpr FloatKernel mf_TolN_Conv_K5x5S2_Neon_FL = general(5, 5, 2);
constexpr FloatKernel mf_TolN_Conv_K5x5S3_Neon_FL = general(5, 5, 3);
constexpr FloatKernel mf_TolN_Conv_K7x1S1_Neon_FL = general(7, 1, 1);
constexpr FloatKernel mf_TolN_Conv_K7x7S1_Neon_FL = general(7, 7, 1);
constexpr FloatKernel mf_TolN_Conv_K7x7S2_Neon_FL = general(7, 7, 2);
constexpr FloatKernel mf_TolN_Conv_K7x7S3_Neon_FL = general(7, 7, 3);
constexpr FloatKernel mf_TolN_Conv_K9x9S1_Neon_FL = general(9, 9, 1);

constexpr FloatKernel mf_TolN_ConvDW_K2x2S1_Neon_FL = depthwise(2, 2, 1);
constexpr FloatKernel mf_TolN_ConvDW_K3x3S1_Neon_FL = depthwise(3, 3, 1);
constexpr FloatKernel mf_TolN_ConvDW_K3x3S1D2_Neon_FL = depthwise(3, 3, 1, 2);
constexpr FloatKernel mf_TolN_ConvDW_K3x3S1D4_Neon_FL = depthwise(3, 3, 1, 4);
constexpr FloatKernel mf_TolN_ConvDW_K3x3S2_Neon_FL = depthwise(3, 3, 2);
constexpr FloatKernel mf_TolN_ConvDW_K5x5S1_Neon_FL = depthwise(5, 5, 1);
constexpr FloatKernel mf_TolN_ConvDW_K5x5S2_Neon_FL = depthwise(5, 5, 2);
constexpr FloatKernel mf_TolN_ConvDW_K7x6S1_Neon_FL = depthwise(7, 6, 1);
constexpr FloatKernel mf_TolN_ConvDW_K7x7S1_Neon_FL = filling_padding(depthwise(7, 7, 1), true);
constexpr FloatKernel mf_TolN_ConvDW_K7x7S2_Neon_FL = filling_padding(depthwise(7, 7, 2), true);

// A kernel can be found only if it is listed here or in the depthwise table. The search stops at
// the first equal window, so a second entry with the same window would never be reached; as all
// are distinct, their order does not affect the result.
constexpr const FloatKernel* kGeneralKernels[] = {
    &mf_TolN_Conv_K1x1S1_Neon_FL,    &mf_TolN_Conv_K1x1S2_Neon_FL,   &mf_TolN_Conv_K1x3S1_Neon_FL,
    &mf_TolN_Conv_K1x5S1_Neon_FL,    &mf_TolN_Conv_K1x7S1_Neon_FL,   &mf_TolN_Conv_K2x2S1_Neon_FL,
    &mf_TolN_Conv_K2x2S2_Neon_FL,    &mf_TolN_Conv_K3x1S1_Neon_FL,   &mf_TolN_Conv_K3x3S1_Neon_FL,
    &mf_TolN_Conv_K3x3S1D2_Neon_FL,  &mf_TolN_Conv_K3x3S1D4_Neon_FL, &mf_TolN_Conv_K3x3S1D8_Neon_FL,
    &mf_TolN_Conv_K3x3S1D16_Neon_FL, &mf_TolN_Conv_K3x3S2_Neon_FL,   &mf_TolN_Conv_K4x4S2_Neon_FL,
    &mf_TolN_Conv_K4x4S4_Neon_FL,    &mf_TolN_Conv_K5x1S1_Neon_FL,   &mf_TolN_Conv_K5x5S1_Neon_FL,
    &mf_TolN_Conv_K5x5S2_Neon_FL,    &mf_TolN_Conv_K5x5S3_Neon_FL,   &mf_TolN_Conv_K7x1S1_Neon_FL,
    &mf_TolN_Conv_K7x7S1_Neon_FL,    &mf_TolN_Conv_K7x7S2_Neon_FL,   &mf_TolN_Conv_K7x7S3_Neon_FL,
    &mf_TolN_Conv_K9x9S1_Neon_FL,
};

constexpr const FloatKernel* kDepthwiseKernels[] = {
    &mf_TolN_ConvDW_K2x2S1_Neon_FL,   &mf_TolN_ConvDW_K3x3S1_Neon_FL, &mf_TolN_ConvDW_K3x3S1D2_Neon_FL,
    &mf_TolN_ConvDW_K3x3S1D4_Neon_FL, &mf_TolN_ConvDW_K3x3S2_Neon_FL, &mf_TolN_ConvDW_K5x5S1_Neon_FL,
    &mf_TolN_ConvDW_K5x5S2_Neon_FL,   &mf_TolN_ConvDW_K7x6S1_Neon_FL, &mf_TolN_ConvDW_K7x7S1_Neon_FL,
    &mf_TolN_ConvDW_K7x7S2_Neon_FL,
};

template <class T>
View<T> image(T* data, int channels, int height, int width, int64_t plane) {
  // The row pitch is the width, so rows must be dense, but a plane may be longer than its rows.
  // Three channels of 5 x 7 with a plane of 36 give pitches 7, 36, 36 and 108, with one float of
  // padding after each 35.
  return {data, {1, channels, height, width}, {width, plane, plane, channels * plane}};
}

void convolve(const FloatConvJob& job) {
  // Row tiles refuse strides other than 1 and 2, so the windows with stride 3 or 4 go to channel
  // tiles. So does a job with more than 256 weights per output: 9 x 9 with three inputs has 243
  // and may still use row tiles, with four it has 324.
  suits_row_tiles(job) ? convolve_in_row_tiles(job) : convolve_in_channel_tiles(job);
}

}  // namespace

TolN_Status FloatKernel::operator()(const TolN_ConvKnlParamFL* param) const {
  const TolN_ConvKnlParamFL& p = *param;
  // Only an iHasBias of exactly 1 passes the bias on. Any other value gives a null bias, which the
  // job reads as zero.
  const FloatConvJob job{image(p.pfInpImg, p.iInpImgChnl, p.iInpImgHgt, p.iInpImgWth, p.iInpImgPlane),
                         image(p.pfOutImg, p.iOutImgChnl, p.iOutImgHgt, p.iOutImgWth, p.iOutImgPlane),
                         window,
                         p.pfKnl,
                         p.iHasBias == 1 ? p.pfBias : nullptr,
                         p.activation,
                         p.slopes};
  // A depthwise kernel needs as many input channels as output channels, since both are divided by
  // this count. With 8 of each and a 3 x 3 window, group 5 gets one input plane, one output plane
  // and the weights from 5 * 9 = 45 on.
  const int groups = depthwise ? p.iOutImgChnl : 1;
  for (int g = 0; g < groups; ++g) convolve(job.group(g, groups));
  // Uses the whole job rather than a group, so one call covers the padding of every output
  // channel.
  if (fills_padding) job.fill_padding();
  return kOk;
}

const FloatKernel* find_float_kernel(const ConvGeometry& geometry) {
  using Table = std::span<const FloatKernel* const>;
  // A convolution with one input, one output and one group counts as depthwise too, so it is
  // looked up among the depthwise windows and finds no 1 x 1. Groups that are neither one nor
  // depthwise use the general table, whose kernels must then be called once for each group.
  for (const FloatKernel* kernel :
       geometry.is_depthwise() ? Table(kDepthwiseKernels) : Table(kGeneralKernels)) {
    // Kernel, stride and dilation must match in both directions, so a stride of 1 x 2 finds
    // nothing. Pads are not compared, because the kernel expects its input to have the border
    // already.
    if (kernel->window == geometry.window) return kernel;
  }
  return nullptr;
}

}  // namespace sumbra
