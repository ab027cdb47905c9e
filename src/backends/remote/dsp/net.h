// The DSP backend ("HVX") runs a whole model on the device, which keeps its own copy and its own work memory.
// The host holds one descriptor for each input and output; the setters change those, and every forward sends
// them along with the data.
#pragma once

#include "engine/backend.h"

namespace sumbra {

extern const TolN_NetOps kDspNetOps;

}  // namespace sumbra
