// Gives every activation tensor and every operator's workspace its place in the work buffer. Layers are
// planned in run order, first fit: a layer takes its outputs, then its workspace, then frees the workspace
// and the inputs that no later layer reads.
#pragma once

#include <map>
#include <vector>

#include "engine/records.h"
#include "model/model.h"

namespace sumbra::model {

struct PlanRequest {
  std::vector<uint32_t> in_place_layers;
  std::map<uint32_t, uint32_t> least_bytes;  // by tensor
  uint32_t guard_bytes;
};

// Creates the net's memory manager with the finished plan, and sets the work size. Answers what is used.
std::vector<Extent> plan_memory(TolN_Net* net, const PlanRequest& request);

}  // namespace sumbra::model
