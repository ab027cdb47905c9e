/*
 * Takes the host's face list through the engine and fills the result in the host's order.
 * estimate_faces drops boxes that are too long and narrow, squares the rest, runs them on the path
 * for the mode and puts each estimate back at its face's original index. sbProcessFaces then
 * records the first entry in the hold and copies out all entries, whether or not the frame
 * succeeded.
 */
#include <algorithm>
#include <array>

#include "base/arithmetic.h"
#include "pipeline/context.h"

namespace sumbra {
namespace {

using Estimates = std::array<Estimate, TOL_SB_MAX_FACES>;

int64_t width_of(const TOL_SB_Rect& box) { return int64_t{box.right} - box.left; }
int64_t height_of(const TOL_SB_Rect& box) { return int64_t{box.bottom} - box.top; }

bool is_face_shaped(const TOL_SB_Rect& box) {
  const double width = static_cast<double>(width_of(box)), height = static_cast<double>(height_of(box));
  const double longer = std::max(width, height);
  // 100 by 51 passes, 100 by 50 does not. The test for 0 keeps an empty box from dividing by zero.
  return longer != 0 && static_cast<float>(std::min(width, height) / longer) > 0.5f;
}

void trim(int32_t& start, int32_t& end, int64_t excess) {
  // An excess of 10 takes 3 off the start and 6 off the end; the remainder of 1 stays, so the box
  // can end up to 2 longer than square.
  start = saturate_cast<int32_t>(start + excess / 3);
  end = saturate_cast<int32_t>(end - excess / 3 * 2);
}

// Fills the entries of the faces that pass the filter, and none if the frame fails.
TOL_SB_Status estimate_faces(TOL_SB_Context& context, const TOL_SB_Image& image, const TOL_SB_FaceList& faces,
                             Estimates& estimates) {
  if (faces.faceCount < 0 || faces.faceCount > TOL_SB_MAX_FACES) return TOL_SB_ERR_INVALID_PARAM;
  // Pairs with the release store of ready: context.engine may be read only after this.
  if (!context.ready.load(std::memory_order_acquire)) return TOL_SB_ERR_NOT_READY;

  std::array<Face, TOL_SB_MAX_FACES> kept;
  std::array<int, TOL_SB_MAX_FACES> host_index;
  size_t count = 0;
  for (int i = 0; i < faces.faceCount; ++i) {
    if (!is_face_shaped(faces.faceRects[i])) continue;
    kept[count] = {squared(faces.faceRects[i]), faces.faceOrients[i], faces.faceIds[i]};
    // If the second of three boxes is dropped, this holds 0 and 2, and estimates[1] keeps
    // kNoEstimate.
    host_index[count++] = i;
  }

  const auto path = context.mode == TOL_SB_MODE_IMAGE ? ZUMO_Orsenna_Image : ZUMO_Orsenna_Preview_Thread;
  ZUMO_Orsenna_Output output;
  SB_TRY(path(*context.engine, image, {kept.data(), count}, output));

  for (size_t k = 0; k < count; ++k) estimates[host_index[k]] = output[k];
  if (count == 1 && faces.faceCount == 1) {
    estimates[0] = context.hold.apply(context.mode, faces.faceIds[0], estimates[0]);
  }
  return TOL_SB_OK;
}

}  // namespace

TOL_SB_Rect squared(const TOL_SB_Rect& box) {
  TOL_SB_Rect square = box;
  const int64_t excess = width_of(box) - height_of(box);
  if (excess >= 0) {
    trim(square.left, square.right, excess);
  } else {
    trim(square.top, square.bottom, -excess);
  }
  return square;
}

TOL_SB_Status sbProcessFaces(TOL_SB_Context& context, const TOL_SB_Image& image, const TOL_SB_FaceList& faces,
                             TOL_SB_Result& result) {
  Estimates estimates;
  estimates.fill(kNoEstimate);
  const TOL_SB_Status status = estimate_faces(context, image, faces, estimates);
  // Must follow estimate_faces, where hold.apply still needs the frame before.
  context.hold.remember(faces, estimates[0]);

  for (int i = 0; i < TOL_SB_MAX_FACES; ++i) {
    result.ages[i] = estimates[i].age;
    result.ageConfidences[i] = estimates[i].age_confidence;
    result.genders[i] = estimates[i].gender;
    result.genderConfidences[i] = estimates[i].gender_confidence;
  }
  // Counts the host's faces, dropped ones included, so that the indices match its list.
  result.resultCount = status == TOL_SB_OK ? faces.faceCount : 0;
  return status;
}

}  // namespace sumbra
