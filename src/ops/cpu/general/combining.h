// The environments of InnerProduct, Softmax, Eltwise and Pooling, and the workspaces that stored models
// reserve for them. The operators use less: most shapes need no scratch at all.
#pragma once

#include "engine/layers/fields.h"
#include "ops/cpu/common/op.h"

namespace sumbra {

using InnerProductEnv = WorkspaceEnv<ClassId::InnerProduct, 36>;
using EltwiseEnv = WorkspaceEnv<ClassId::Eltwise, 40>;
using PoolingEnv = WorkspaceEnv<ClassId::Pooling, 36>;

struct SoftmaxEnv {
  static constexpr ClassId kId = ClassId::Softmax;
  uint32_t class_word;
  uint32_t maxima;  // planned offsets; after BindMem, offsets from the work base
  uint32_t sums;
  uint32_t reserved[8];
};
static_assert(sizeof(SoftmaxEnv) == 44);

inline constexpr Gate kInnerProductGate = Gate::Revision283;
inline constexpr Gate kPoolingGate = Gate::Revision283;
inline constexpr Gate kFloatSoftmaxGate = Gate::Revision283;

// From this revision on, three or more 8-bit inputs of an Eltwise meet in 64-bit integers, not in floats.
inline constexpr Gate kExactEltwiseGate = Gate::Revision283;

// One image of a pooling's input with a border, padded as the input is.
constexpr TolN_Tensor bordered_image(const TolN_Tensor& input, const Pads& border) {
  const Dims dims = {1, input.dims.c,
                     saturate_cast<int32_t>(int64_t{input.dims.h} + border.top + border.bottom),
                     saturate_cast<int32_t>(int64_t{input.dims.w} + border.left + border.right)};
  return {.type = input.type, .align = input.align, .dims = dims};
}

}  // namespace sumbra
