// The workspaces of the image operators: their coordinate tables.
#pragma once

#include "model/workspaces.h"

namespace sumbra::model {

// For every operator whose environment is a CropEnv and that keeps tables.
void plan_crop_tables(const WorkspaceRequest& request, int nearest_arrays);

void plan_resize_tables(const WorkspaceRequest& request);

}  // namespace sumbra::model
