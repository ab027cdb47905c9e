// The convolutions. Their constants are the weights, then the bias if there is one; slopes come last.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

struct TolN_ConvolutionLayer {
  static constexpr OpType kOp = OpType::Convolution;
  TolN_Layer head = {};
  uint32_t reserved0 = 0;
  PadMode pad_mode = PadMode::Explicit;
  float border_value = 0.0f;  // see border_byte
  BorderMode border_mode = BorderMode::Constant;
  int32_t group = 1;
  int32_t out_channels = 1;
  Size2 kernel = {1, 1};
  Size2 stride = {1, 1};
  Size2 dilation = {1, 1};
  Pads pads = {};
  int32_t has_bias = 0;
  int32_t split_count = 1;  // generic 8-bit path: the output channels are computed in this many runs
  uint32_t reserved1[3] = {};
  int32_t multiplier = 0;  // 8-bit path, unless per_channel
  uint8_t reserved2[3] = {};
  uint8_t shift = 0;
  uint32_t reserved3[3] = {};
  Activation activation = Activation::None;
  int32_t per_channel = 0;  // 8-bit path: a multiplier, shift and weight zero point for each output channel
  uint32_t reserved4[7] = {};
};
static_assert(sizeof(TolN_ConvolutionLayer) == 172 && offsetof(TolN_ConvolutionLayer, per_channel) == 140);
static_assert(offsetof(TolN_ConvolutionLayer, shift) == 123);

// Rows and columns added to a deconvolution's output.
struct OutputAdjustment {
  int8_t top = 0, left = 0, bottom = 0, right = 0;
  friend constexpr bool operator==(OutputAdjustment, OutputAdjustment) = default;
};

#pragma pack(push, 1)
struct TolN_DeConvolutionLayer {
  static constexpr OpType kOp = OpType::DeConvolution;
  TolN_Layer head = {};
  uint32_t reserved0 = 0;
  PadMode pad_mode = PadMode::Explicit;
  float border_value = 0.0f;
  uint32_t reserved1 = 0;
  int32_t group = 1;
  int32_t out_channels = 1;
  Size2 kernel = {1, 1};
  Size2 stride = {1, 1};
  Size2 dilation = {1, 1};
  Pads pads = {};  // cut from the full result
  int32_t has_bias = 0;
  uint32_t reserved2[3] = {};
  int32_t multiplier = 0;  // 8-bit path
  uint8_t reserved3[3] = {};
  Unaligned<int32_t> shift = 0;
  uint8_t reserved4[12] = {};
  Unaligned<Activation> activation = Activation::None;
  OutputAdjustment adjustment = {};
  uint8_t reserved5[28] = {};
};
static_assert(sizeof(TolN_DeConvolutionLayer) == 171 && offsetof(TolN_DeConvolutionLayer, adjustment) == 139);
static_assert(offsetof(TolN_DeConvolutionLayer, shift) == 119);
#pragma pack(pop)

// How the CPU reads a Conv3D's border mode. The GPU reads the same word as a BorderMode.
enum class Conv3DBorderMode : int32_t { Constant = 0, Replicate = 1, Reflect = 2, Symmetric = 3 };

struct Pads3 {
  int32_t top = 0, left = 0, front = 0, bottom = 0, right = 0, back = 0;
  friend constexpr bool operator==(Pads3, Pads3) = default;
};

struct TolN_Conv3DLayer {
  static constexpr OpType kOp = OpType::Conv3D;
  TolN_Layer head = {};
  uint32_t reserved0 = 0;
  PadMode pad_mode = PadMode::Explicit;
  float border_value = 0.0f;  // see border_byte
  Conv3DBorderMode border_mode = Conv3DBorderMode::Constant;
  int32_t group = 1;
  int32_t out_channels = 1;
  Size3 kernel = {0, 1, 1};
  Size3 stride = {0, 1, 1};
  Size3 dilation = {0, 1, 1};
  Pads3 pads = {};
  int32_t has_bias = 0;
  int32_t split_count = 1;  // not read
  uint32_t reserved1[3] = {};
  int32_t multiplier = 0;  // 8-bit path
  uint8_t reserved2[3] = {};
  uint8_t shift = 0;
  uint32_t reserved3[3] = {};
  Activation activation = Activation::None;
  uint32_t reserved4[8] = {};
};
static_assert(sizeof(TolN_Conv3DLayer) == 192 && offsetof(TolN_Conv3DLayer, activation) == 156);
static_assert(offsetof(TolN_Conv3DLayer, shift) == 143);

}  // namespace sumbra
