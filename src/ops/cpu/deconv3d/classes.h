// The class records of deconvolution and the 3-D operators, and the environments that have a workspace.
#pragma once

#include "ops/cpu/common/op.h"

namespace sumbra {

extern const TolN_OpEnvClass kDeConvClass;
extern const TolN_OpEnvClass kConv3DClass;
extern const TolN_OpEnvClass kPooling3DClass;
extern const TolN_OpEnvClass kReshape3DClass;
extern const TolN_OpEnvClass kEltwise3DClass;
extern const TolN_OpEnvClass kPermute3DClass;

struct DeConvEnv {
  static constexpr ClassId kId = ClassId::DeConv;
  uint32_t class_word;
  uint32_t kernel_workspace;
  uint32_t spare_workspace;
  uint32_t reference_workspace;  // float
  uint32_t tap_table;            // this and the rest: the 8-bit reference path
  uint32_t tap_table_bytes;
  uint32_t accumulators;
  uint32_t accumulator_bytes;
  uint32_t reserved[4];
};
static_assert(sizeof(DeConvEnv) == 48);

struct Reshape3DEnv {
  static constexpr ClassId kId = ClassId::Reshape3D;
  uint32_t class_word;
  uint32_t workspace;  // holds the input without its padding
};

using Conv3DEnv = WorkspaceEnv<ClassId::Conv3D, 40>;

}  // namespace sumbra
