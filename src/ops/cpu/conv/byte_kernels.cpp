/*
 * Offers 8-bit kernels for a set of window shapes, each of which is just a window and a depthwise
 * flag, with no code of its own. find_byte_kernel looks a layer's shape up in one table and
 * returns the entry, or null. Calling the entry turns the flat parameter record into a ByteJob and
 * hands it to one of two shared routines, chosen by the flag. The entries are constants, so a
 * found kernel can be called again for other images or groups.
 */
#include "ops/cpu/conv/byte_kernels.h"

#include <span>

#include "ops/cpu/conv/byte_job.h"

namespace sumbra::conv {
namespace {

// The strides given here must stay within 1 to 4, the range that convolve_bytes takes.
constexpr ByteKernel general(int height, int width, int stride, int dilation = 1) {
  return {fixed_window(height, width, stride, dilation), /*depthwise=*/false};
}

// Here the stride may be 1 or 2, and the window may have at most kMostDepthwiseTaps taps. The 7 x
// 7 windows reach that limit exactly, with 49.
constexpr ByteKernel depthwise(int height, int width, int stride, int dilation = 1) {
  return {fixed_window(height, width, stride, dilation), /*depthwise=*/true};
}

constexpr ByteKernel mf_TolN_Conv_K1x1S1_Neon_U8 = general(1, 1, 1);
constexpr ByteKernel mf_TolN_Conv_K1x1S2_Neon_U8 = general(1, 1, 2);
constexpr ByteKernel mf_TolN_Conv_K1x3S1_Neon_U8 = general(1, 3, 1);
constexpr ByteKernel mf_TolN_Conv_K1x5S1_Neon_U8 = general(1, 5, 1);
constexpr ByteKernel mf_TolN_Conv_K1x7S1_Neon_U8 = general(1, 7, 1);
constexpr ByteKernel mf_TolN_Conv_K2x2S1_Neon_U8 = general(2, 2, 1);
constexpr ByteKernel mf_TolN_Conv_K2x2S2_Neon_U8 = general(2, 2, 2);
constexpr ByteKernel mf_TolN_Conv_K3x1S1_Neon_U8 = general(3, 1, 1);
constexpr ByteKernel mf_TolN_Conv_K5x1S1_Neon_U8 = general(5, 1, 1);
constexpr ByteKernel mf_TolN_Conv_K7x1S1_Neon_U8 = general(7, 1, 1);
constexpr ByteKernel mf_TolN_Conv_K3x3S1_Neon_U8 = general(3, 3, 1);
constexpr ByteKernel mf_TolN_Conv_K3x3S1D2_Neon_U8 = general(3, 3, 1, 2);
constexpr ByteKernel mf_TolN_Conv_K3x3S1D4_Neon_U8 = general(3, 3, 1, 4);
constexpr ByteKernel mf_TolN_Conv_K3x3S1D8_Neon_U8 = general(3, 3, 1, 8);
constexpr ByteKernel mf_TolN_Conv_K3x3S1D16_Neon_U8 = general(3, 3, 1, 16);
constexpr ByteKernel mf_TolN_Conv_K3x3S2_Neon_U8 = general(3, 3, 2);
constexpr ByteKernel mf_TolN_Conv_K4x4S4_Neon_U8 = general(4, 4, 4);
constexpr ByteKernel mf_TolN_Conv_K5x5S1_Neon_U8 = general(5, 5, 1);
constexpr ByteKernel mf_TolN_Conv_K5x5S2_Neon_U8 = general(5, 5, 2);
constexpr ByteKernel mf_TolN_Conv_K7x7S1_Neon_U8 = general(7, 7, 1);
constexpr ByteKernel mf_TolN_Conv_K7x7S2_Neon_U8 = general(7, 7, 2);
constexpr ByteKernel mf_TolN_Conv_K7x7S3_Neon_U8 = general(7, 7, 3);
constexpr ByteKernel mf_TolN_Conv_K9x9S1_Neon_U8 = general(9, 9, 1);

constexpr ByteKernel mf_TolN_ConvDW_K2x2S1_Neon_U8 = depthwise(2, 2, 1);
constexpr ByteKernel mf_TolN_ConvDW_K3x3S1_Neon_U8 = depthwise(3, 3, 1);
constexpr ByteKernel mf_TolN_ConvDW_K3x3S1D2_Neon_U8 = depthwise(3, 3, 1, 2);
constexpr ByteKernel mf_TolN_ConvDW_K3x3S1D4_Neon_U8 = depthwise(3, 3, 1, 4);
constexpr ByteKernel mf_TolN_ConvDW_K3x3S2_Neon_U8 = depthwise(3, 3, 2);
constexpr ByteKernel mf_TolN_ConvDW_K5x5S1_Neon_U8 = depthwise(5, 5, 1);
constexpr ByteKernel mf_TolN_ConvDW_K5x5S2_Neon_U8 = depthwise(5, 5, 2);
constexpr ByteKernel mf_TolN_ConvDW_K7x6S1_Neon_U8 = depthwise(7, 6, 1);
constexpr ByteKernel mf_TolN_ConvDW_K7x7S1_Neon_U8 = depthwise(7, 7, 1);
constexpr ByteKernel mf_TolN_ConvDW_K7x7S2_Neon_U8 = depthwise(7, 7, 2);

// No shape occurs twice under the same flag, so the order does not matter. A kernel that is
// defined above but not listed here is never found.
constexpr ByteKernel kKernels[] = {
    mf_TolN_Conv_K1x1S1_Neon_U8,   mf_TolN_Conv_K1x1S2_Neon_U8,     mf_TolN_Conv_K1x3S1_Neon_U8,
    mf_TolN_Conv_K1x5S1_Neon_U8,   mf_TolN_Conv_K1x7S1_Neon_U8,     mf_TolN_Conv_K2x2S1_Neon_U8,
    mf_TolN_Conv_K2x2S2_Neon_U8,   mf_TolN_Conv_K3x1S1_Neon_U8,     mf_TolN_Conv_K5x1S1_Neon_U8,
    mf_TolN_Conv_K7x1S1_Neon_U8,   mf_TolN_Conv_K3x3S1_Neon_U8,     mf_TolN_Conv_K3x3S1D2_Neon_U8,
    mf_TolN_Conv_K3x3S1D4_Neon_U8, mf_TolN_Conv_K3x3S1D8_Neon_U8,   mf_TolN_Conv_K3x3S1D16_Neon_U8,
    mf_TolN_Conv_K3x3S2_Neon_U8,   mf_TolN_Conv_K4x4S4_Neon_U8,     mf_TolN_Conv_K5x5S1_Neon_U8,
    mf_TolN_Conv_K5x5S2_Neon_U8,   mf_TolN_Conv_K7x7S1_Neon_U8,     mf_TolN_Conv_K7x7S2_Neon_U8,
    mf_TolN_Conv_K7x7S3_Neon_U8,   mf_TolN_Conv_K9x9S1_Neon_U8,     mf_TolN_ConvDW_K2x2S1_Neon_U8,
    mf_TolN_ConvDW_K3x3S1_Neon_U8, mf_TolN_ConvDW_K3x3S1D2_Neon_U8, mf_TolN_ConvDW_K3x3S1D4_Neon_U8,
    mf_TolN_ConvDW_K3x3S2_Neon_U8, mf_TolN_ConvDW_K5x5S1_Neon_U8,   mf_TolN_ConvDW_K5x5S2_Neon_U8,
    mf_TolN_ConvDW_K7x6S1_Neon_U8, mf_TolN_ConvDW_K7x7S1_Neon_U8,   mf_TolN_ConvDW_K7x7S2_Neon_U8,
};

// A view of one image with the caller's pitches, counted in elements. Its batch pitch is all the
// planes together: 3 channels with a plane of 1024 give 3072.
template <class T>
View<T> image(T* data, const Dims& dims, int64_t row, int64_t plane) {
  return {data, dims, {row, plane, plane, dims.c * plane}};
}

}  // namespace

TolN_Status ByteKernel::operator()(const TolN_ConvKnlParamU8* param) const {
  const TolN_ConvKnlParamU8& p = *param;
  // A null bias pointer stands for zeros in the job's numbers, so piBias is dropped when iHasBias
  // is 0, whatever it holds. Of iPerChannel only the word 1 means per channel.
  const ByteJob job{
      image(p.pInpImg, {1, p.iInpImgChnl, p.iInpImgHgt, p.iInpImgWth}, p.iInpImgPitch, p.iInpImgPlane),
      image(p.pOutImg, {1, p.iOutImgChnl, p.iOutImgHgt, p.iOutImgWth}, p.iOutImgPitch, p.iOutImgPlane),
      window,
      p.pKnl,
      {p.iHasBias != 0 ? p.piBias : nullptr, p.piMultiplier, p.piShift, p.piKnlZeroPoint, p.iPerChannel == 1,
       p.uOutZeroPoint}};
  // The depthwise routine reads input channel c for output channel c, so the record must have as
  // many input channels as output channels.
  depthwise ? convolve_bytes_depthwise(job)
            : convolve_bytes(job, natural_packing(p.iOutImgChnl, job.steps()));
  return kOk;
}

const ByteKernel* find_byte_kernel(const ConvGeometry& geometry) {
  for (const ByteKernel& kernel : kKernels) {
    // The whole window has to match, and the flag as well, because 3 x 3 at stride 1 exists in
    // both forms. The pointer leads into the constant table and stays valid.
    if (kernel.window == geometry.window && kernel.depthwise == geometry.is_depthwise()) return &kernel;
  }
  return nullptr;
}

}  // namespace sumbra::conv
