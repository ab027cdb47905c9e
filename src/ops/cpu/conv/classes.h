// The class records of the convolution operators.
#pragma once

#include "engine/classes.h"

namespace sumbra {

extern const TolN_OpEnvClass kConvClass;
extern const TolN_OpEnvClass kConvCachedClass;

}  // namespace sumbra
