// The Conv operator, which serves every shape of a Convolution layer from weights in their natural order.
#pragma once

#include "ops/cpu/common/op.h"
#include "ops/cpu/conv/geometry.h"

namespace sumbra {

struct ConvEnv {
  static constexpr ClassId kId = ClassId::Conv;
  uint32_t class_word;
  uint32_t workspace;    // as stored, a planned offset; after BindMem, an offset from the work base
  uint32_t multipliers;  // 8-bit data, per channel: the offsets of two tensors
  uint32_t shifts;
  uint32_t workspace_bytes;  // old models leave it 0, so the work buffer's end is the only sure bound
  uint32_t reserved[5];
};
static_assert(sizeof(ConvEnv) == 40);

using ConvOp = Op<TolN_ConvolutionLayer, ConvEnv>;

inline ConvGeometry geometry_of(const ConvOp& op) { return {op.layer(), op.input().dims, op.output().dims}; }

// The float branch of the Forward slot, and the workspace that a model must plan for it.
TolN_Status mf_TolN_Conv_FLOAT_OpEnv_KnlSlide(const ConvOp& op);
int64_t float_conv_workspace_bytes(const ConvOp& op);

// The same for 8-bit data.
TolN_Status mf_TolN_Conv_Quant_OpEnv_KnlSlide(const ConvOp& op);
int64_t byte_conv_workspace_bytes(const ConvOp& op);

}  // namespace sumbra
