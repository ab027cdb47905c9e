// The GPU's net operations. The engine's passes walk the layers as on the CPU; the operators only enqueue,
// and the Output operator's read-back is where the host waits.
#pragma once

#include "engine/backend.h"

namespace sumbra {

extern const TolN_NetOps TolN_GpuNet;

}  // namespace sumbra
