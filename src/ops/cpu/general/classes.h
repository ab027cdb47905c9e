// The class records of the general operators.
#pragma once

#include "engine/classes.h"

namespace sumbra {

extern const TolN_OpEnvClass kInputClass;
extern const TolN_OpEnvClass kOutputClass;
extern const TolN_OpEnvClass kReLUClass;
extern const TolN_OpEnvClass kReLU6Class;
extern const TolN_OpEnvClass kPReLUClass;
extern const TolN_OpEnvClass kSigmoidClass;
extern const TolN_OpEnvClass kScaleClass;

extern const TolN_OpEnvClass kPoolingClass;
extern const TolN_OpEnvClass kConcatClass;
extern const TolN_OpEnvClass kEltwiseClass;
extern const TolN_OpEnvClass kInnerProductClass;
extern const TolN_OpEnvClass kSoftmaxClass;

extern const TolN_OpEnvClass kFlattenClass;
extern const TolN_OpEnvClass kReshapeClass;
extern const TolN_OpEnvClass kPassThroughClass;
extern const TolN_OpEnvClass kPlaceholderClass;
extern const TolN_OpEnvClass kPermuteClass;
extern const TolN_OpEnvClass kTransposeClass;
extern const TolN_OpEnvClass kChannelShuffleClass;
extern const TolN_OpEnvClass kShuffleChannelConcatClass;
extern const TolN_OpEnvClass kDepthToSpaceClass;
extern const TolN_OpEnvClass kSliceClass;
extern const TolN_OpEnvClass kTileClass;
extern const TolN_OpEnvClass kUpSampleClass;
extern const TolN_OpEnvClass kUnpoolingClass;
extern const TolN_OpEnvClass kClampClass;
extern const TolN_OpEnvClass kHardSigmoidClass;
extern const TolN_OpEnvClass kHardSwishClass;
extern const TolN_OpEnvClass kTanHClass;
extern const TolN_OpEnvClass kFixPointClass;
extern const TolN_OpEnvClass kUnfixPointClass;
extern const TolN_OpEnvClass kDequantizeClass;
extern const TolN_OpEnvClass kInstanceNormClass;
extern const TolN_OpEnvClass kMaxSumNormClass;
extern const TolN_OpEnvClass kNormalizeNNClass;
extern const TolN_OpEnvClass kNormalizeClass;
extern const TolN_OpEnvClass kPriorBoxClass;
extern const TolN_OpEnvClass kDetectionOutputClass;
extern const TolN_OpEnvClass kArgMaxClass;
extern const TolN_OpEnvClass kChannelMaxMaskClass;
extern const TolN_OpEnvClass kReductionClass;
extern const TolN_OpEnvClass kAxpyClass;
extern const TolN_OpEnvClass kEqualSelectClass;
extern const TolN_OpEnvClass kMatMulClass;

}  // namespace sumbra
