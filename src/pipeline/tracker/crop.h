// The square luma planes that the tracker's networks look at, and how they are cut from the host's image.
#pragma once

#include <array>
#include <cstdint>

#include "pipeline/tracker/geometry.h"
#include "tol_sb.h"

namespace sumbra {

template <int Size>
struct vek_Plane {
  static_assert(Size <= kFrameSize);
  static constexpr int kSize = Size;

  std::array<uint8_t, Size * Size> samples;
};

using InitialPlane = vek_Plane<kFrameSize / 2>;
using WorkingPlane = vek_Plane<kFrameSize>;

TOL_SB_Status crop_luma(uint8_t* samples, int size, const TOL_SB_Image& image, const Transform& to_image);

// Fills the plane from a valid image. The transform is taken for a similarity: m3 and m4 are not read. The
// more it shrinks the image, the more taps are averaged (1, 3 x 3 or 5 x 5); a pixel whose taps or their
// right and lower neighbours leave the image is 0. VEK_ERR_INPUT for an unknown format.
template <int Size>
TOL_SB_Status crop_luma(vek_Plane<Size>& plane, const TOL_SB_Image& image, const Transform& to_image) {
  return crop_luma(plane.samples.data(), Size, image, to_image);
}

// Turns a face that lies by `turn` upright; turned_back maps its points to where they were.
void turn_upright(WorkingPlane& plane, QuarterTurn turn, WorkingPlane& scratch);

}  // namespace sumbra
