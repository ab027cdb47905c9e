// Pooling in two and three dimensions. A second output, the mask of a maximum, has the first one's shape.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

// How the windows are counted. Values above Explicit4 count like ByPadType.
enum class PoolingPadMode : int32_t {
  Ceil = 0,       // enough to cover the padded input, less a last one that would start in the padding
  ByPadType = 1,  // as many as fit, with the pads that pad_type gives
  Explicit = 2,   // as many as fit, or with round_up as many as cover the padded input
  Explicit3 = 3,  // the same as Explicit
  Explicit4 = 4,  // likewise
};

enum class PoolingMethod : int32_t { Max = 0, Average = 1 };

struct TolN_PoolingLayer {
  static constexpr OpType kOp = OpType::Pooling;
  TolN_Layer head = {};
  PoolingPadMode pad_mode = PoolingPadMode::Ceil;
  PadMode pad_type = PadMode::Explicit;
  float border_value = 0.0f;  // see border_byte
  uint32_t reserved0 = 0;
  Size2 kernel = {1, 1};
  Size2 stride = {1, 1};
  Pads pads = {};
  int32_t global = 0;  // the shape rule makes the kernel as large as the input
  PoolingMethod method = PoolingMethod::Max;
  int32_t round_up = 0;
  int32_t exclude_padding = 0;  // from an average's count
  uint32_t reserved1[6] = {};
};
static_assert(sizeof(TolN_PoolingLayer) == 120 && offsetof(TolN_PoolingLayer, exclude_padding) == 92);

struct TolN_Pooling3DLayer {
  static constexpr OpType kOp = OpType::Pooling3D;
  TolN_Layer head = {};
  PoolingPadMode pad_mode = PoolingPadMode::Ceil;
  PadMode pad_type = PadMode::Explicit;
  float border_value = 0.0f;  // see border_byte
  uint32_t reserved0 = 0;
  Size3 kernel = {};
  Size3 stride = {};
  int32_t pad_front = 0;
  Pads pads = {};
  int32_t pad_back = 0;
  int32_t global = 0;
  PoolingMethod method = PoolingMethod::Max;
  int32_t round_up = 0;
  uint32_t reserved1[9] = {};
};
static_assert(sizeof(TolN_Pooling3DLayer) == 144 && offsetof(TolN_Pooling3DLayer, round_up) == 104);

// Inputs: the values, then the mask that a maximum pooling made.
struct TolN_UnpoolingLayer {
  static constexpr OpType kOp = OpType::Unpooling;
  TolN_Layer head = {};
  Size2 factor = {};
  Size2 trim = {};
  Size2 out_size = {};  // unless both are positive, the shape rule stores input * factor - trim
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_UnpoolingLayer) == 88 && offsetof(TolN_UnpoolingLayer, out_size) == 48);

}  // namespace sumbra
