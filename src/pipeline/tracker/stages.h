// The stages that place the landmarks of one face, in the order in which they run. A coarse network finds
// the face's extent and roll in the host's box; a fine one then looks at a tighter crop with the roll taken
// out. Each stage leaves its results in the slot.
#pragma once

#include <array>

#include "pipeline/tracker/crop.h"
#include "pipeline/tracker/geometry.h"
#include "pipeline/tracker/net.h"
#include "pipeline/tracker/pose.h"

namespace sumbra {

using LandmarkScores = std::array<float, kLandmarkCount>;

// The refinement network's outputs in index order, with their names in the model.
struct RefinementOutputs {
  Shape offsets;  // "fc452": from the mean shape
  float angle;    // "fc1"
  struct {
    Point scale, shift;
  } placement;  // "fc4"
  struct {
    float background, face;
  } probability;          // "ip2_cls_2"
  LandmarkScores scores;  // "fc226"
};

struct vek_Slot {
  vek_NetSlot initial_net, refinement_net;
  InitialPlane initial_plane;
  WorkingPlane working_plane, scratch_plane;
  Shape initial_offsets;  // the initial network's "fc452"
  RefinementOutputs refinement;

  Shape initial_shape;  // in the image
  float angle;          // the roll that the quarter turn leaves, in radians
  Transform crop_rotation;
  Box box;           // the square that the working plane shows
  float scale;       // its pixels per pixel of the image
  Shape crop_shape;  // in the working plane
  HeadPose pose;
  Shape image_shape;

  bool accepted;  // the only thing that one face passes on to the next
};

// Sets initial_shape, angle, crop_rotation and box.
TOL_SB_Status vek_detect_initial(vek_Slot& slot, const TOL_SB_Image& image, const Box& box, QuarterTurn turn);

// Sets box, scale and working_plane, which is not yet turned upright.
TOL_SB_Status vek_crop_face(vek_Slot& slot, const TOL_SB_Image& image, Box box);

// Corrects the exposure of the upright working_plane and sets refinement and crop_shape.
TOL_SB_Status vek_refine(vek_Slot& slot);

// Sets image_shape.
void map_to_image(vek_Slot& slot, QuarterTurn turn);

// Whether jaw, chin and brows lie in the image or close to it. Closer is asked of a face in profile, and of
// one that does not follow an accepted face.
bool is_acceptable(const vek_Slot& slot, const TOL_SB_Image& image);

}  // namespace sumbra
