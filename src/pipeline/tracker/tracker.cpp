/*
 * Runs the landmark stages over a request's face boxes, one box after another in a single slot. A
 * search checks its mode and parameter, resets the whole result table, then copies the slot's
 * final state into the result at the box's index. Each stage reads what earlier ones left in the
 * slot, so their order is fixed. The slot's acceptance flag outlives both the face and the search,
 * and the judgement of the next face depends on it.
 */
#include "pipeline/tracker/tracker.h"

#include <algorithm>

#include "pipeline/pool.h"

namespace sumbra {
namespace {

constexpr int32_t kLeastBoxSide = 5;

constexpr int32_t resolution_digit(int32_t parameter) { return parameter / 10; }
constexpr int32_t option_digit(int32_t parameter) { return parameter % 10; }

TOL_SB_Status create_nets(KMemMgr* manager, vek_Slot& slot) {
  const BuiltInModels models = built_in_models();
  SB_TRY(vek_net_create(manager, slot.initial_net, models.landmark_initial, InitialPlane::kSize));
  return vek_net_create(manager, slot.refinement_net, models.landmark_refine, WorkingPlane::kSize);
}

}  // namespace

TOL_SB_Status vek_init(KMemMgr* manager, vek_Tracker** out) {
  *out = allocate<vek_Tracker>(manager);
  if (*out && create_nets(manager, (*out)->slot) != TOL_SB_OK) vek_uninit(manager, out);
  // Reads *out rather than a status: a net that could not be made counts as a failure here because
  // vek_uninit has left the pointer null.
  return *out ? TOL_SB_OK : TOL_SB_ERR_NO_MEMORY;
}

void vek_uninit(KMemMgr* manager, vek_Tracker** in_out) {
  if (!*in_out) return;
  vek_net_destroy(manager, (*in_out)->slot.refinement_net);
  vek_net_destroy(manager, (*in_out)->slot.initial_net);
  release(manager, *in_out);
}

TOL_SB_Status vek_search(vek_Tracker& tracker, const TOL_SB_Image* image, const vek_Request& request,
                         uint32_t mode, int32_t parameter, const vek_Result** out) {
  // A parameter of 25 splits into 2 and 5, the largest digits taken; 16 fails on its units and 30
  // on its tens.
  if (mode > kSearchFollowing || parameter < 0 || resolution_digit(parameter) > 2 ||
      option_digit(parameter) > 5) {
    return TOL_SB_ERR_INVALID_PARAM;
  }
  const bool has_network =
      mode == kSearchAfresh && resolution_digit(parameter) == resolution_digit(kSearchAt128);
  for (vek_Result& result : tracker.results) {
    KMemSet(&result, 0, sizeof result);
    result.status = VEK_NOT_FOUND;
  }
  *out = tracker.results.data();

  vek_Slot& slot = tracker.slot;
  TOL_SB_Status status = VEK_NOT_FOUND;
  for (int i = 0; i < std::min<int>(request.count, TOL_SB_MAX_FACES); ++i) {
    const Box& box = request.boxes[i];
    // Ends the whole search: earlier faces keep their results and later ones stay VEK_NOT_FOUND.
    if (std::min(box.width, box.height) < kLeastBoxSide) return TOL_SB_ERR_INVALID_PARAM;
    vek_Result& result = tracker.results[i];
    result.status = has_network ? vek_track_face(slot, image, box, request.orientations[i]) : VEK_ERR_MODE;
    if (result.status == TOL_SB_OK) {
      result = {TOL_SB_OK, slot.image_shape, slot.refinement.scores, slot.pose, slot.angle};
    }
    if (result.status != VEK_NOT_FOUND) status = result.status;
  }
  return status;
}

TOL_SB_Status vek_track_face(vek_Slot& slot, const TOL_SB_Image* image, const Box& box,
                             TOL_SB_Orientation orientation) {
  if (!image) return VEK_ERR_INPUT;
  const QuarterTurn turn = quarter_turn_of(orientation);
  SB_TRY(vek_detect_initial(slot, *image, box, turn));
  SB_TRY(vek_crop_face(slot, *image, slot.box));
  turn_upright(slot.working_plane, turn, slot.scratch_plane);
  SB_TRY(vek_refine(slot));
  slot.pose = estimate_pose(slot.crop_shape);
  map_to_image(slot, turn);
  // The call still reads the flag of the face before, which the assignment then replaces. A stage
  // that fails returns earlier and leaves the flag as it was.
  slot.accepted = is_acceptable(slot, *image);
  return slot.accepted ? TOL_SB_OK : VEK_NOT_FOUND;
}

}  // namespace sumbra
