// The fixed-shape 8-bit kernels. They take no scratch, check nothing and always succeed.
#pragma once

#include "ops/cpu/conv/geometry.h"

namespace sumbra::conv {

// One group of one image; for a depthwise kernel the whole image. The input already has its border.
struct TolN_ConvKnlParamU8 {
  const uint8_t* pInpImg;
  int32_t iInpImgChnl, iInpImgHgt, iInpImgWth;
  int64_t iInpImgPitch, iInpImgPlane;
  uint8_t* pOutImg;
  int32_t iOutImgChnl, iOutImgHgt, iOutImgWth;
  int64_t iOutImgPitch, iOutImgPlane;
  int32_t iHasBias;
  const uint8_t* pKnl;
  const int32_t* piBias;  // read when iHasBias is not 0
  uint8_t uOutZeroPoint;
  const int32_t *piMultiplier, *piShift, *piKnlZeroPoint;
  int32_t iPerChannel;  // 1: those three have a value for each output channel; else one for all
};

struct ByteKernel {
  TolN_Status operator()(const TolN_ConvKnlParamU8* param) const;

  ConvWindow window;
  bool depthwise;
};

// Null for a shape without one.
const ByteKernel* find_byte_kernel(const ConvGeometry& geometry);

}  // namespace sumbra::conv
