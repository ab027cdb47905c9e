// The class records of all layers: sizes, defaults and shape rules.
#pragma once

#include "engine/classes.h"

namespace sumbra {

// Parallel to kLayerClassIds.
extern const TolN_LayerClass kLayerClasses[kOpTypeCount];

}  // namespace sumbra
