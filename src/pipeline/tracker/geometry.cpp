/*
 * Converts between the tracker's frames: transforms are composed and built from boxes and angles,
 * and shapes are reduced to a square or an angle.
 */
#include "pipeline/tracker/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/arithmetic.h"

namespace sumbra {

QuarterTurn quarter_turn_of(TOL_SB_Orientation orientation) {
  switch (orientation) {
    case TOL_SB_ORIENT_60:
    case TOL_SB_ORIENT_90:
    case TOL_SB_ORIENT_120: return QuarterTurn::ChinRight;
    case TOL_SB_ORIENT_150:
    case TOL_SB_ORIENT_180:
    case TOL_SB_ORIENT_210: return QuarterTurn::ChinUp;
    case TOL_SB_ORIENT_240:
    case TOL_SB_ORIENT_270:
    case TOL_SB_ORIENT_300: return QuarterTurn::ChinLeft;
    default: return QuarterTurn::None;
  }
}

Transform operator*(const Transform& outer, const Transform& inner) {
  // The shift of the product is where `outer` takes the point that `inner` makes of (0, 0), so it
  // includes the shift of `outer`.
  const Point origin = outer({inner.m2, inner.m5});
  return {outer.m0 * inner.m0 + outer.m1 * inner.m3, outer.m0 * inner.m1 + outer.m1 * inner.m4, origin.x,
          outer.m3 * inner.m0 + outer.m4 * inner.m3, outer.m3 * inner.m1 + outer.m4 * inner.m4, origin.y};
}

// A box at x = 10 with width 256 and a crop of 128 give m0 = 2, so column 127 lands on 264.
Transform box_transform(const Box& box, int size) {
  const float side = static_cast<float>(size);
  return {.m0 = static_cast<float>(box.width) / side,
          .m2 = static_cast<float>(box.x),
          .m4 = static_cast<float>(box.height) / side,
          .m5 = static_cast<float>(box.y)};
}

// The shifts keep (size / 2, size / 2) in place, which is (64, 64) for a frame of 128.
Transform rotation_about_centre(double angle, int size) {
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  const float side = static_cast<float>(size);
  return {c, -s, (s * side - side * c + side) / 2, s, c, (-c * side - side * s + side) / 2};
}

Box bounding_square(const Shape& shape, float factor) {
  Point low = shape[0], high = shape[0];
  for (const Point& p : shape) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  }
  // The centre is the middle of the extents, not the mean of the points. Extents of 100 x 80 with
  // a factor of 1.25 give a side of 125.
  const float side = std::max(high.x - low.x, high.y - low.y) * factor;
  return {saturate_cast<int32_t>((low.x + high.x) / 2 - side / 2),
          saturate_cast<int32_t>((low.y + high.y) / 2 - side / 2), saturate_cast<int32_t>(side),
          saturate_cast<int32_t>(side)};
}

// A chin straight to the left gives pi / 2, to the right -pi / 2, and straight up -pi. The result
// is not wrapped, so it runs from -3 pi / 2 to pi / 2.
float in_plane_angle(const Shape& shape) {
  const double down = shape[kChin].y - shape[kBetweenEyes].y, right = shape[kChin].x - shape[kBetweenEyes].x;
  return static_cast<float>(std::atan2(down, right) - std::numbers::pi / 2);
}

}  // namespace sumbra
