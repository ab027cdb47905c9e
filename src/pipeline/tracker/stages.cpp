/*
 * Takes a face from a box to landmarks in the image, in stages that pass their results on through
 * the slot. vek_detect_initial finds a rough shape and from it the crop's rotation and a box;
 * vek_crop_face cuts the working plane with that rotation, and vek_refine finds the shape within
 * it. map_to_image then needs the same rotation, box and scale that the plane was cut with, so
 * these must not change in between. is_acceptable judges the mapped shape last.
 */
#include "pipeline/tracker/stages.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/arithmetic.h"
#include "pipeline/tracker/exposure.h"

namespace sumbra {
namespace {

constexpr double kPi = std::numbers::pi;

// Both crops show this much more than the face.
constexpr float kContext = 1.25f;

// Below this the refinement network's shape is not trusted, and the mean shape stands in.
constexpr double kLeastFaceProbability = 0.4;

struct TurnAngles {
  double crop;    // turns the initial crop so that it shows the face upright
  float to_roll;  // added to the face's angle in the image, leaves its roll
};

// For a chin that points right, in_plane_angle gives -pi / 2 and to_roll brings it to 0. With the
// chin up the sum is about -2 pi, a full turn, which the sine and cosine treat as 0.
constexpr TurnAngles angles_of(QuarterTurn turn) {
  switch (turn) {
    case QuarterTurn::ChinRight: return {3 * kPi / 2, static_cast<float>(kPi / 2)};
    case QuarterTurn::ChinLeft: return {kPi / 2, static_cast<float>(-kPi / 2)};
    case QuarterTurn::ChinUp: return {kPi, static_cast<float>(-kPi)};
    default: return {0, 0};
  }
}

// Grows the box about its centre: x = 100 with width 80 becomes x = 90 with width 100.
Box with_context(const Box& box) {
  constexpr double kFactor = kContext, kMargin = (kFactor - 1) / 2;
  return {saturate_cast<int32_t>(box.x - kMargin * box.width),
          saturate_cast<int32_t>(box.y - kMargin * box.height), saturate_cast<int32_t>(kFactor * box.width),
          saturate_cast<int32_t>(kFactor * box.height)};
}

// The mean shape plus the offsets, then scaled, turned about the frame's centre and shifted.
void place_shape(const RefinementOutputs& net, Shape& shape) {
  // Coordinates are taken from the frame's centre, so scaling and turning leave it in place. The
  // scale acts before the turn, along the face's own axes; the shift comes after and is neither
  // scaled nor turned.
  constexpr float kCentre = kFrameSize / 2.0f;
  const double c = std::cos(double{net.angle}), s = std::sin(double{net.angle});
  const auto [scale, shift] = net.placement;
  for (size_t i = 0; i < kLandmarkCount; ++i) {
    const float x = net.offsets[i].x + sumbra_mean_shape[i].x - kCentre;
    const float y = net.offsets[i].y + sumbra_mean_shape[i].y - kCentre;
    shape[i] = {static_cast<float>(c * x * scale.x - s * y * scale.y + shift.x + kCentre),
                static_cast<float>(s * x * scale.x + c * y * scale.y + shift.y + kCentre)};
  }
}

// The coordinates that a tested landmark may have along one axis of the image.
class AcceptedRange {
 public:
  AcceptedRange(const vek_Slot& slot, int32_t image_extent) {
    constexpr double kMargin = 0.4, kProfileFactor = 0.4;
    constexpr float kProfileYaw = 25;
    const float extent = static_cast<float>(image_extent);
    // The margin is a fraction of the image, but comes to 0.4 of the box's shorter side in pixels.
    // A box of 200 in an image 640 wide gives 0.125, a range from -80 to 720. A strong yaw cuts
    // that to 0.05, and a slot not yet accepted has its margin halved.
    float margin = static_cast<float>(kMargin * std::min(slot.box.width, slot.box.height) / image_extent);
    if (std::abs(slot.pose.yaw) > kProfileYaw) margin = static_cast<float>(margin * kProfileFactor);
    if (!slot.accepted) margin /= 2;
    low_ = static_cast<float>(saturate_cast<int32_t>(-margin * extent));
    high_ = static_cast<float>(saturate_cast<int32_t>((1 + margin) * extent));
  }

  bool contains(float coordinate) const { return low_ < coordinate && coordinate < high_; }

 private:
  float low_, high_;
};

}  // namespace

TOL_SB_Status vek_detect_initial(vek_Slot& slot, const TOL_SB_Image& image, const Box& box,
                                 QuarterTurn turn) {
  constexpr int kSize = InitialPlane::kSize;
  // The right factor acts first: a crop pixel is turned about the crop's centre, then stretched
  // onto the box.
  const Transform to_image =
      box_transform(with_context(box), kSize) * rotation_about_centre(angles_of(turn).crop, kSize);
  SB_TRY(crop_luma(slot.initial_plane, image, to_image));
  SB_TRY(vek_net_forward(slot.initial_net, slot.initial_plane.samples.data(), {&slot.initial_offsets}));

  // The offsets are in pixels of the 64-wide crop and the mean shape in those of the 128-wide
  // frame: a mean x of 100 with an offset of 3 gives 53.
  constexpr double kMeanScale = double{kSize} / kFrameSize;
  for (size_t i = 0; i < kLandmarkCount; ++i) {
    const Point offset = slot.initial_offsets[i], mean = sumbra_mean_shape[i];
    slot.initial_shape[i] = to_image({static_cast<float>(offset.x + kMeanScale * mean.x),
                                      static_cast<float>(offset.y + kMeanScale * mean.y)});
  }
  // Holds only the roll that is left beside the quarter turn, which is why map_to_image has to
  // apply the turn separately.
  slot.angle = in_plane_angle(slot.initial_shape) + angles_of(turn).to_roll;
  slot.crop_rotation = rotation_about_centre(slot.angle, kFrameSize);
  slot.box = bounding_square(slot.initial_shape, kContext);
  return TOL_SB_OK;
}

TOL_SB_Status vek_crop_face(vek_Slot& slot, const TOL_SB_Image& image, Box box) {
  // Summed in 64 bits so that two large extents cannot overflow. The mean must come to at least 1,
  // as the scale divides by it.
  const auto side = static_cast<int32_t>((int64_t{box.width} + box.height) / 2);
  slot.box = {box.x, box.y, side, side};
  slot.scale = kFrameSize / static_cast<float>(side);

  const Transform& r = slot.crop_rotation;
  const float step = 1 / slot.scale;
  // Rotation first, then scale and the box's corner. A side of 256 gives a step of 2, so the
  // crop's centre (64, 64) falls 128 pixels into the box, on its centre.
  const Transform to_image = {r.m0 * step, r.m1 * step, r.m2 / slot.scale + static_cast<float>(box.x),
                              r.m3 * step, r.m4 * step, r.m5 / slot.scale + static_cast<float>(box.y)};
  return crop_luma(slot.working_plane, image, to_image);
}

TOL_SB_Status vek_refine(vek_Slot& slot) {
  // Changes the plane in place, so a second call on the same crop would correct it twice.
  correct_exposure(slot.working_plane);
  RefinementOutputs& out = slot.refinement;
  SB_TRY(vek_net_forward(slot.refinement_net, slot.working_plane.samples.data(),
                         {&out.offsets, &out.angle, &out.placement, &out.probability, &out.scores}));
  if (out.probability.face < kLeastFaceProbability) {
    slot.crop_shape = sumbra_mean_shape;
  } else {
    place_shape(out, slot.crop_shape);
  }
  return TOL_SB_OK;
}

void map_to_image(vek_Slot& slot, QuarterTurn turn) {
  const Point origin = {static_cast<float>(slot.box.x), static_cast<float>(slot.box.y)};
  for (size_t i = 0; i < kLandmarkCount; ++i) {
    // Retraces the crop: its rotation, then the quarter turn, then scale and corner. With a scale
    // of 0.5 and a box at x = 40, a frame x of 64 ends at 168.
    const Point p = turned_back(slot.crop_rotation(slot.crop_shape[i]), turn, kFrameSize);
    slot.image_shape[i] = {p.x / slot.scale + origin.x, p.y / slot.scale + origin.y};
  }
}

bool is_acceptable(const vek_Slot& slot, const TOL_SB_Image& image) {
  const AcceptedRange across(slot, image.width), down(slot, image.height);
  constexpr Landmark kTested[] = {kLeftJawEnd, kRightJawEnd, kChin, kLeftBrow, kRightBrow};
  // One landmark outside either range rejects the face. The bounds themselves are outside, and a
  // NaN coordinate fails as well, since no comparison with it holds.
  return std::all_of(std::begin(kTested), std::end(kTested), [&](Landmark landmark) {
    return across.contains(slot.image_shape[landmark].x) && down.contains(slot.image_shape[landmark].y);
  });
}

}  // namespace sumbra
