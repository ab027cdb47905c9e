// The VPU backend ("Cadence") runs a whole model on the device. The model's three buffers and those of the
// inputs and outputs must come from ion_buffer_alloc. The description goes along with every forward, so the
// setters work on it in place, as they do for the CPU.
#pragma once

#include "engine/backend.h"

namespace sumbra {

extern const TolN_NetOps kVpuNetOps;

}  // namespace sumbra
