// The face-attribute engine: the tracker, the aligned crop and the attribute network of one context, and
// the two paths that take a frame's faces through them. It takes all its memory at set-up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "pipeline/attribute/align.h"
#include "pipeline/attribute/decode.h"
#include "pipeline/attribute/smooth.h"
#include "pipeline/pooled_net.h"
#include "pipeline/tracker/tracker.h"
#include "tol_sb.h"

namespace sumbra {

struct Face {
  TOL_SB_Rect box;  // squared
  TOL_SB_Orientation orientation;
  int32_t id;
};

// Entry k of the output belongs to face k of the input.
using ZUMO_Orsenna_FaceInput = std::span<const Face>;
using ZUMO_Orsenna_Output = std::array<Estimate, TOL_SB_MAX_FACES>;

// The attribute network's outputs, in index order. The last three are bound only because it writes them.
struct AttributeOutputs {
  AgeScores ages;
  GenderScores genders;
  std::array<float, 4> third;
  std::array<float, 2> fourth;
  std::array<float, 1> fifth;
};

struct ZUMO_Orsenna_Engine {
  PooledNet net;
  AttributeOutputs outputs;
  vek_Tracker* tracker = nullptr;
  std::optional<int32_t> tracked_id;  // image mode: the face that the tracker saw last
  qelpImage crop;
  SlotStore slots;
};

// *out must be null, and stays so after a failure.
TOL_SB_Status ZUMO_Orsenna_Init(KMemMgr* manager, ZUMO_Orsenna_Engine** out);
TOL_SB_Status ZUMO_Orsenna_Uninit(KMemMgr* manager, ZUMO_Orsenna_Engine** in_out);

// One face of a valid image: landmarks, alignment, the attribute network, decoding.
TOL_SB_Status qelpDetectAttribution_Single(ZUMO_Orsenna_Engine& engine, const TOL_SB_Image& image,
                                           const TOL_SB_Rect& box, TOL_SB_Orientation orientation,
                                           Estimate& estimate);

// Both paths check the image and end at the first face that fails. The image path reports each face's own
// estimate; the preview path, which runs on the caller's thread too, reports the state of each face's slot.
TOL_SB_Status ZUMO_Orsenna_Image(ZUMO_Orsenna_Engine& engine, const TOL_SB_Image& image,
                                 ZUMO_Orsenna_FaceInput faces, ZUMO_Orsenna_Output& output);
TOL_SB_Status ZUMO_Orsenna_Preview_Thread(ZUMO_Orsenna_Engine& engine, const TOL_SB_Image& image,
                                          ZUMO_Orsenna_FaceInput faces, ZUMO_Orsenna_Output& output);

}  // namespace sumbra
