// Yaw and pitch of a head, as linear functions of 95 of its landmarks once position, size and roll have
// been taken out. The mirror image is measured too, so that the two sides are treated alike.
#pragma once

#include "pipeline/tracker/geometry.h"

namespace sumbra {

// Degrees; positive when the face turns to the right, and down.
struct HeadPose {
  float yaw, pitch;
};

// `shape` lies in the refinement crop's frame.
HeadPose estimate_pose(const Shape& shape);

}  // namespace sumbra
