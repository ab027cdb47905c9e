// The 8-bit kernels of the cached convolution. Each computes one image completely: border, bias and
// requantisation. The operator has checked shapes, constants and the cache's size, so none can fail.
#pragma once

#include <span>

#include "ops/cpu/conv/byte_job.h"

namespace sumbra {

inline constexpr int32_t kBorderedRowAlignment = 8;

// A kernel may rewrite its record.
struct TolN_ConvCachedParamU8 {
  View<const uint8_t> input;
  View<uint8_t> output;    // not empty
  const uint8_t* weights;  // Winograd's are 16-bit values
  const int32_t* bias;     // or null
  int32_t weight_zero_point;
  Requantiser requantiser;
  Pads pads;
  uint8_t pad_value;
  std::span<std::byte> cache;  // starts on a cache line
  uint8_t* padded_input;       // null for a layer without pads
};

// Gives the record a copy of its input with the pad value around it, and no pads.
void mf_TolN_ConvCached_MakeBorder_U8(TolN_ConvCachedParamU8& p);

void mf_TolN_ConvCached_DW_K3x3S1_Neon_U8(TolN_ConvCachedParamU8& p);
void mf_TolN_ConvCached_DW_K3x3S2_Neon_U8(TolN_ConvCachedParamU8& p);
void mf_TolN_ConvCached_K1x1S1_Neon_U8(TolN_ConvCachedParamU8& p);
void mf_TolN_ConvCached_K3x3S1_Neon_U8(TolN_ConvCachedParamU8& p);
void mf_TolN_ConvCached_K3x3S2_Neon_U8(TolN_ConvCachedParamU8& p);

// The only one that uses the cache. The others stage blocks of a fixed size, whatever the layer's.
void mf_TolN_ConvCached_Wino_K3x3S1_Neon_U8(TolN_ConvCachedParamU8& p);

}  // namespace sumbra
