// Plans the workspaces that a layer's CPU operator asks for, through its class's Workspaces slot.
#pragma once

#include <functional>

#include "engine/records.h"

namespace sumbra::model {

// `take` answers the planned offset of a new block. Also links a per-channel 8-bit Conv to its constants.
void plan_workspaces(TolN_Net* net, uint32_t layer, const std::function<uint32_t(int64_t bytes)>& take);

}  // namespace sumbra::model
