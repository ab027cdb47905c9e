/*
 * Takes each face through landmark search, alignment, the network and decoding to an age and a
 * gender. Init creates the network and binds its buffers once; from then on the faces share one
 * crop, one input and one set of outputs, so an estimate must be decoded before the next face is
 * run. The image path handles faces by themselves and watches for a change of id, while the
 * preview path smooths each face over frames in its slot.
 */
#include "pipeline/attribute/engine.h"

#include <algorithm>

#include "base/arithmetic.h"
#include "pipeline/image.h"

namespace sumbra {
namespace {

constexpr int kCropPixels = qelpImage::kSize * qelpImage::kSize;

TOL_SB_Status set_up(KMemMgr* manager, ZUMO_Orsenna_Engine& engine) {
  SB_TRY(engine.net.create(manager, built_in_models().attribute, 3 * kCropPixels));
  // The model's own settings for these buffers, planar floats, stay in force.
  Quil_Net_SetInputData(engine.net.handle(), 0, engine.net.input());
  AttributeOutputs& out = engine.outputs;
  uint32_t index = 0;
  // The network writes straight into engine.outputs on every forward, so the engine must stay at
  // its address once these are bound.
  for (float* buffer :
       {out.ages.data(), out.genders.data(), out.third.data(), out.fourth.data(), out.fifth.data()}) {
    Quil_Net_SetOutputData(engine.net.handle(), index++, buffer);
  }
  return vek_init(manager, &engine.tracker);
}

AlignmentPoints alignment_points(const Shape& shape) {
  const auto pixel = [&](Landmark landmark) {
    return Pixel{saturate_cast<int32_t>(shape[landmark].x), saturate_cast<int32_t>(shape[landmark].y)};
  };
  // Same order as kTemplatePoints in align.cpp, since the fit pairs the points by index.
  return {pixel(kLeftEye), pixel(kRightEye), pixel(kNoseTip), pixel(kLeftMouthCorner),
          pixel(kRightMouthCorner)};
}

// Planes B, G, R in [0, 1); a gray crop goes into all three.
template <int Channels>
void fill_input(const uint8_t* __restrict pixels, float* __restrict input) {
  constexpr float kScale = 0.00390625f;
  for (int i = 0; i < kCropPixels; ++i) {
    for (int plane = 0; plane < 3; ++plane) {
      // From interleaved to planar: with three channels, byte 7 (pixel 2, G) goes to input[3602].
      // With one channel, plane % Channels is 0 for each plane. The scale is 1/256, so 255 becomes
      // 0.99609375.
      input[plane * kCropPixels + i] = pixels[i * Channels + plane % Channels] * kScale;
    }
  }
}

}  // namespace

TOL_SB_Status ZUMO_Orsenna_Init(KMemMgr* manager, ZUMO_Orsenna_Engine** out) {
  if (!out || *out) return TOL_SB_ERR_INVALID_PARAM;
  auto* engine = allocate<ZUMO_Orsenna_Engine>(manager);
  if (!engine) return TOL_SB_ERR_NO_MEMORY;
  const TOL_SB_Status status = set_up(manager, *engine);
  // Uninit may meet a half-built engine here, and has to leave the pointer null, since that is
  // what *out receives.
  if (status != TOL_SB_OK) ZUMO_Orsenna_Uninit(manager, &engine);
  *out = engine;
  return status;
}

TOL_SB_Status ZUMO_Orsenna_Uninit(KMemMgr* manager, ZUMO_Orsenna_Engine** in_out) {
  if (!in_out || !*in_out) return TOL_SB_ERR_INVALID_PARAM;
  vek_uninit(manager, &(*in_out)->tracker);
  (*in_out)->net.destroy(manager);
  release(manager, *in_out);
  return TOL_SB_OK;
}

TOL_SB_Status qelpDetectAttribution_Single(ZUMO_Orsenna_Engine& engine, const TOL_SB_Image& image,
                                           const TOL_SB_Rect& box, TOL_SB_Orientation orientation,
                                           Estimate& estimate) {
  // Left, top, width and height. The differences are taken in 64 bits, as two int32 values can lie
  // further apart than an int32 can hold.
  const Box region = {box.left, box.top, saturate_cast<int32_t>(int64_t{box.right} - box.left),
                      saturate_cast<int32_t>(int64_t{box.bottom} - box.top)};
  const vek_Result* results = nullptr;
  SB_TRY(
      vek_search(*engine.tracker, &image, {&region, 1, &orientation}, kSearchAfresh, kSearchAt128, &results));
  SB_TRY(qelpAlignFace(image, alignment_points(results[0].landmarks), engine.crop));

  (engine.crop.channels == 1 ? fill_input<1> : fill_input<3>)(engine.crop.pixels.data(), engine.net.input());
  SB_TRY(Quil_Net_Forward(engine.net.handle(), nullptr));
  estimate = decode_attributes(engine.outputs.ages, engine.outputs.genders);
  return TOL_SB_OK;
}

TOL_SB_Status ZUMO_Orsenna_Image(ZUMO_Orsenna_Engine& engine, const TOL_SB_Image& image,
                                 ZUMO_Orsenna_FaceInput faces, ZUMO_Orsenna_Output& output) {
  const auto lacks_orientation = [](const Face& face) { return face.orientation == 0; };
  if (!is_valid(image) || std::any_of(faces.begin(), faces.end(), lacks_orientation)) {
    return TOL_SB_ERR_INVALID_PARAM;
  }
  for (size_t k = 0; k < faces.size(); ++k) {
    // Another id is another still, whose acceptance must not depend on the one before it.
    if (engine.tracked_id != faces[k].id) vek_start_afresh(*engine.tracker);
    // Set before the search, so a face that fails still counts as the one seen last. It starts out
    // empty, which differs from any id, so the very first face starts afresh too.
    engine.tracked_id = faces[k].id;
    SB_TRY(qelpDetectAttribution_Single(engine, image, faces[k].box, faces[k].orientation, output[k]));
  }
  return TOL_SB_OK;
}

TOL_SB_Status ZUMO_Orsenna_Preview_Thread(ZUMO_Orsenna_Engine& engine, const TOL_SB_Image& image,
                                          ZUMO_Orsenna_FaceInput faces, ZUMO_Orsenna_Output& output) {
  if (!is_valid(image)) return TOL_SB_ERR_INVALID_PARAM;
  auto& [committed, working] = engine.slots;
  for (const Face& face : faces) {
    Estimate estimate;
    SB_TRY(qelpDetectAttribution_Single(engine, image, face.box, face.orientation, estimate));
    const size_t slot = SlotStore::index_of(face.id);
    // Copying the committed slot first overwrites whatever a failed frame left in working. Ids 3
    // and 53 share slot 3; if one frame has both, the later update is the one committed.
    working[slot] = committed[slot];
    working[slot].update(estimate);
  }
  for (size_t k = 0; k < faces.size(); ++k) {
    const size_t slot = SlotStore::index_of(faces[k].id);
    committed[slot] = working[slot];
    output[k] = committed[slot].report();
  }
  return TOL_SB_OK;
}

}  // namespace sumbra
