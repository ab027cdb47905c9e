// The float kernels of the cached convolution. Each computes one image completely: border, bias and
// activation. The operator has checked shapes, constants and the cache's size, so none can fail.
#pragma once

#include <span>

#include "engine/layers/fields.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

// A kernel may rewrite its record.
struct TolN_ConvCachedParamFL {
  View<const float> input;
  View<float> output;  // not empty
  const float* weights;
  const float* bias;  // or null
  Pads pads;
  float clamp_maximum;  // of ReLU and ReLU6
  std::span<const float> slopes;
  Activation activation;
  std::span<float> cache;  // starts on a cache line
  float* padded_input;     // null for a layer without pads
};

// Gives the record a copy of its input with the pads around it as zeros, and no pads.
void mf_TolN_ConvCached_MakeBorder_FL(TolN_ConvCachedParamFL& p);

void mf_TolN_ConvCached_K1x1S1_Neon_FL(TolN_ConvCachedParamFL& p);
void mf_TolN_ConvCached_K3x3S1_Neon_FL(TolN_ConvCachedParamFL& p);
void mf_TolN_ConvCached_K3x3S2_Neon_FL(TolN_ConvCachedParamFL& p);
void mf_TolN_ConvCached_Wino_K3x3S1_Neon_FL(TolN_ConvCachedParamFL& p);

// These two need no padded_input.
void mf_TolN_ConvCached_DW_K3x3S1_Neon_FL(TolN_ConvCachedParamFL& p);
void mf_TolN_ConvCached_DW_K3x3S2_Neon_FL(TolN_ConvCachedParamFL& p);

}  // namespace sumbra
