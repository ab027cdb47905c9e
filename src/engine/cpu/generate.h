// Chooses the CPU operator for a layer that has none. Stored models carry theirs; the model builder gets
// them from here, so this is the link between layer classes and operators.
#pragma once

#include "engine/backend.h"

namespace sumbra {

// The alignments that the CPU's operators expect of an activation tensor.
Dims preset_alignments(DataType type, Layout layout);

// Creates the layer's environment and gives its outputs their preset alignments.
TolN_Status TolN_NeonPrep_GenerateOpEnv(TolN_PrepInstance* instance, TolN_Net* net, uint32_t layer);

// The net's GenerateOpEnv for every layer.
TolN_Status TolN_Net_GenerateOpEnv(TolN_Net* net);

}  // namespace sumbra
