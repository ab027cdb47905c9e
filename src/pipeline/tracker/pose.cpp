/*
 * Measures a head's pose by comparing a normalised subset of its landmarks with two basis shapes.
 * The shape is first turned by its own angle to remove the roll; project then removes position and
 * size and takes one dot product for each angle. A second pass over the mirror image supplies the
 * values that the first is averaged with.
 */
#include "pipeline/tracker/pose.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace sumbra {

constexpr size_t kSubsetCount = 95;
using Subset = std::array<Point, kSubsetCount>;

// Laid straight over the data, 190 floats to a member, so the order and the types of the members
// are fixed by it.
struct PoseBasis {
  Subset yaw, pitch, unused;
};

// models/pose_basis.f32
extern "C" const PoseBasis sumbra_pose_basis;

namespace {

// Every second landmark of the jaw, of the brows, eyes and nose, and of the lips.
constexpr auto kSubsetLandmarks = [] {
  std::array<uint8_t, kSubsetCount> landmarks = {};
  size_t count = 0;
  // The ranges yield 19 + 56 + 20 = 95 landmarks, which must match kSubsetCount.
  for (const auto& [first, last] : {std::pair{0, 36}, {37, 147}, {148, 186}}) {
    for (int i = first; i <= last; i += 2) landmarks[count++] = static_cast<uint8_t>(i);
  }
  return landmarks;
}();

// Indexes into the subset. The five points on the face's axis are their own mirror images.
constexpr std::pair<uint8_t, uint8_t> kMirrorPairs[] = {
    {0, 18},  {1, 17},  {2, 16},  {3, 15},  {4, 14},  {5, 13},  {6, 12},  {7, 11},  {8, 10},
    {19, 34}, {20, 33}, {21, 32}, {22, 31}, {23, 30}, {24, 29}, {25, 38}, {26, 37}, {27, 36},
    {28, 35}, {39, 57}, {40, 56}, {41, 55}, {42, 54}, {43, 53}, {44, 52}, {45, 51}, {46, 62},
    {47, 61}, {48, 60}, {49, 59}, {50, 58}, {63, 74}, {64, 73}, {65, 72}, {66, 71}, {67, 70},
    {68, 69}, {75, 81}, {76, 80}, {77, 79}, {82, 86}, {83, 85}, {87, 91}, {88, 90}, {92, 94}};

Subset mirrored(Subset points) {
  for (Point& p : points) p.x = (kFrameSize - 1) - p.x;
  // After the reflection a left point lies where a right one belongs, so partners trade places to
  // restore the subset's order.
  for (const auto& [left, right] : kMirrorPairs) std::swap(points[left], points[right]);
  return points;
}

float dot(const Subset& a, const Subset& b) {
  float sum = 0;
  for (size_t i = 0; i < kSubsetCount; ++i) sum += a[i].x * b[i].x + a[i].y * b[i].y;
  return sum;
}

HeadPose project(Subset points) {
  Point sum = {0, 0};
  for (const Point& p : points) sum = {sum.x + p.x, sum.y + p.y};
  // Centring has to come before the length is taken, or the length would depend on where the face
  // lies. The points must not all coincide, since the length divides them.
  for (Point& p : points) p = {p.x - sum.x / kSubsetCount, p.y - sum.y / kSubsetCount};
  const float length = std::sqrt(dot(points, points));
  for (Point& p : points) p = {p.x / length, p.y / length};
  return {dot(points, sumbra_pose_basis.yaw), dot(points, sumbra_pose_basis.pitch)};
}

}  // namespace

HeadPose estimate_pose(const Shape& shape) {
  const Transform unroll = rotation_about_centre(-in_plane_angle(shape), kFrameSize);
  Subset points;
  for (size_t i = 0; i < kSubsetCount; ++i) points[i] = unroll(shape[kSubsetLandmarks[i]]);
  const HeadPose seen = project(points), mirror = project(mirrored(points));
  // Mirroring negates a yaw and keeps a pitch, so a bias common to both passes drops out of the
  // yaw: 12 and -8 give 10, while pitches of 5 and 7 give 6.
  return {(seen.yaw - mirror.yaw) * 0.5f, (seen.pitch + mirror.pitch) * 0.5f};
}

}  // namespace sumbra
