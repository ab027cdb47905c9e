// Face alignment: the rotation, scale and shift that take five landmarks closest to their fixed places in
// the attribute network's crop, and the warp that fills the crop by it.
#pragma once

#include <array>
#include <cstdint>

#include "tol_sb.h"

namespace sumbra {

// The aligned face: interleaved B, G, R, or luma alone.
struct qelpImage {
  static constexpr int kSize = 60;

  int channels = 3;
  std::array<uint8_t, kSize* kSize* 3> pixels = {};

  uint8_t* row(int y) { return pixels.data() + y * kSize * channels; }
};

struct Pixel {
  int32_t x, y;
};

// The eye centres, the nose tip and the mouth corners; each pair from the left of the upright face.
using AlignmentPoints = std::array<Pixel, 5>;

// Fills `crop` from a valid image, with one channel if its format has one. Positions outside the image take
// its edge. VEK_NOT_FOUND if the points give no finite transform.
TOL_SB_Status qelpAlignFace(const TOL_SB_Image& image, const AlignmentPoints& points, qelpImage& crop);

}  // namespace sumbra
