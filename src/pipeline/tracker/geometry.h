// The tracker's points, shapes and transforms. x runs to the right and y down; left and right are those of
// the picture with the face upright.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tol_sb.h"

namespace sumbra {

struct Point {
  float x, y;
};

inline constexpr size_t kLandmarkCount = 226;
using Shape = std::array<Point, kLandmarkCount>;

enum Landmark : size_t {
  kLeftJawEnd = 0,
  kChin = 18,
  kRightJawEnd = 36,
  kLeftBrow = 40,
  kRightBrow = 64,
  kLeftMouthCorner = 148,
  kRightMouthCorner = 160,
  kLeftEye = 188,
  kRightEye = 189,
  kBetweenEyes = 190,
  kNoseTip = 193,
};

// Side of the frame that the mean shape is given in, which is that of the refinement crop.
inline constexpr int kFrameSize = 128;

// models/mean_shape.f32
extern "C" const Shape sumbra_mean_shape;

struct Box {
  int32_t x, y, width, height;
};

// The four orientations that the tracker tells apart.
enum class QuarterTurn { None, ChinRight, ChinLeft, ChinUp };

// The nearest; a code that names no angle counts as upright.
QuarterTurn quarter_turn_of(TOL_SB_Orientation orientation);

// Where a point of a size x size frame that was turned upright lay before the turn.
template <class P>
constexpr P turned_back(P p, QuarterTurn turn, int size) {
  const auto last = static_cast<decltype(p.x)>(size - 1);
  switch (turn) {
    case QuarterTurn::ChinRight: return {p.y, last - p.x};
    case QuarterTurn::ChinLeft: return {last - p.y, p.x};
    case QuarterTurn::ChinUp: return {last - p.x, last - p.y};
    default: return p;
  }
}

struct Transform {
  float m0 = 1, m1 = 0, m2 = 0, m3 = 0, m4 = 1, m5 = 0;

  constexpr Point operator()(Point p) const { return {m0 * p.x + m1 * p.y + m2, m3 * p.x + m4 * p.y + m5}; }
};

// First `inner`, then `outer`.
Transform operator*(const Transform& outer, const Transform& inner);

// From the pixels of a size x size crop to those of the box.
Transform box_transform(const Box& box, int size);

// Clockwise by `angle` radians about the centre of a size x size frame.
Transform rotation_about_centre(double angle, int size);

// The square about the shape's centre whose side is `factor` times the shape's longer extent.
Box bounding_square(const Shape& shape, float factor);

// Radians clockwise; 0 when the chin lies straight below the point between the eyes.
float in_plane_angle(const Shape& shape);

}  // namespace sumbra
