// The landmark tracker: 226 landmarks, in image pixels, for each face box of a request.
#pragma once

#include <array>
#include <cstdint>

#include "kelcore.h"
#include "pipeline/status.h"
#include "pipeline/tracker/stages.h"

namespace sumbra {

struct vek_Request {
  const Box* boxes;
  int32_t count;  // boxes beyond TOL_SB_MAX_FACES are ignored
  const TOL_SB_Orientation* orientations;
};

// All but the status is zero for a face that was not accepted.
struct vek_Result {
  TOL_SB_Status status;
  Shape landmarks;
  LandmarkScores scores;
  HeadPose pose;
  float roll;  // radians, beyond the orientation's quarter turn
};

struct vek_Tracker {
  vek_Slot slot;  // every face is detected afresh, so one serves them all; it shows the last face's stages
  std::array<vek_Result, TOL_SB_MAX_FACES> results;
};

// Search modes. Following boxes from frame to frame is the host's work here, and answers VEK_ERR_MODE.
inline constexpr uint32_t kSearchAfresh = 0, kSearchFollowing = 1;

// The tens of a search parameter (0 to 2) are the working size in units of 128 pixels, and only 128 has a
// network; its units (0 to 5) have no effect.
inline constexpr int32_t kSearchAt128 = 10;

// Any failure is TOL_SB_ERR_NO_MEMORY, and leaves *out null.
TOL_SB_Status vek_init(KMemMgr* manager, vek_Tracker** out);
void vek_uninit(KMemMgr* manager, vek_Tracker** in_out);

// Points *out at one result for each box, valid until the next search. Answers VEK_NOT_FOUND if every face
// is rejected, and otherwise the status of the last that is not.
TOL_SB_Status vek_search(vek_Tracker& tracker, const TOL_SB_Image* image, const vek_Request& request,
                         uint32_t mode, int32_t parameter, const vek_Result** out);

// Judges the next face as the first after set-up, with nothing passed on from the faces before it.
inline void vek_start_afresh(vek_Tracker& tracker) { tracker.slot.accepted = false; }

// All the stages for one face; VEK_NOT_FOUND if it is not accepted.
TOL_SB_Status vek_track_face(vek_Slot& slot, const TOL_SB_Image* image, const Box& box,
                             TOL_SB_Orientation orientation);

}  // namespace sumbra
