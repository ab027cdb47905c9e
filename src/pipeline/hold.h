// The single-face hold: while consecutive frames carry one face each, the estimate of the frame before is
// repeated a few times, so that what the host shows does not flicker.
#pragma once

#include <cstdint>
#include <optional>

#include "pipeline/attribute/decode.h"
#include "tol_sb.h"

namespace sumbra {

class SingleFaceHold {
 public:
  // What to report for the one face of a frame, given its own estimate.
  Estimate apply(TOL_SB_Mode mode, int32_t id, const Estimate& own) {
    if (!previous_id_) return own;
    if (id != *previous_id_) {
      calls_ = 0;
      if (mode == TOL_SB_MODE_IMAGE) return own;  // another picture, so another person
    }
    if (calls_ == kHeldCalls) return own;
    ++calls_;
    return previous_ == kNoEstimate ? own : previous_;
  }

  // After every frame, failed ones too, with what was reported for its first face.
  void remember(const TOL_SB_FaceList& faces, const Estimate& reported) {
    previous_id_ = faces.faceCount == 1 ? std::optional(faces.faceIds[0]) : std::nullopt;
    previous_ = reported;
  }

 private:
  static constexpr int kHeldCalls = 4;

  std::optional<int32_t> previous_id_;  // if the frame before had exactly one face
  Estimate previous_ = kNoEstimate;
  int calls_ = 0;  // only a change of id starts the count again
};

}  // namespace sumbra
