// The class records of all layers: sizes, defaults and shape rules.
#pragma once

#include "engine/classes.h"

namespace sumbra {

// Parallel to kLayerClassIds.
extern const TolN_LayerClass kLayerClasses[kOpTypeCount];

// What every class's Construct begins with, and every class's Destruct. A layer owns its vectors and its
// constants, but neither its activations nor its environment.
void mf_TolN_Layer_Construct(TolN_Net* net, void* object);
void mf_TolN_Layer_Destruct(TolN_Net* net, void* object);

// How many axes a Transpose layer's order has: 4 or 5; -1 when it is neither, or `layer` is 0.
int32_t mf_TolN_Transpose_Layer_GetDims(TolN_Net* net, uint32_t layer);

}  // namespace sumbra
