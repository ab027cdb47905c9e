// The two requests that the VPU carries out, each on a stream of its own. The outcome is in the request's
// status. Buffers that are not in the ION registry are named in the request but not handed over.
#pragma once

#include "backends/remote/vpu/wire.h"

namespace sumbra::vpu {

void vpu_quil_load(VpuLoadRequest& request);

// Needs counts of at most kMostBuffers.
void vpu_quil_forward(VpuForwardRequest& request);

}  // namespace sumbra::vpu
