// The fixed-shape float kernels. They take no scratch, check nothing and always succeed.
#pragma once

#include <span>

#include "ops/cpu/conv/geometry.h"

namespace sumbra {

// One group of one image; for a depthwise kernel the whole image. The input already has its border. Rows
// are dense, and planes the given number of elements apart.
struct TolN_ConvKnlParamFL {
  const float* pfInpImg;
  int32_t iInpImgChnl, iInpImgHgt, iInpImgWth;
  int64_t iInpImgPlane;
  float* pfOutImg;
  int32_t iOutImgChnl, iOutImgHgt, iOutImgWth;
  int64_t iOutImgPlane;
  const float* pfKnl;
  const float* pfBias;  // read when iHasBias is 1
  int32_t iHasBias;

  // Applied to the sums before they are stored.
  Activation activation;
  std::span<const float> slopes;
};

struct FloatKernel {
  TolN_Status operator()(const TolN_ConvKnlParamFL* param) const;

  ConvWindow window;
  bool depthwise;
  bool fills_padding;  // leaves the activated bias in the padding of each output plane
};

// Null for a shape without one.
const FloatKernel* find_float_kernel(const ConvGeometry& geometry);

}  // namespace sumbra
