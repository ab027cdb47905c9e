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

}  // namespace sumbra
