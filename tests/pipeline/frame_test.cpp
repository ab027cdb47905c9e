// Whole frames through the exported functions and the tracker, on models with known outputs.
#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <vector>

#include "picture.h"
#include "pipeline/context.h"
#include "stub_models.h"

namespace sumbra::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

constexpr TOL_SB_Mode kBothModes[] = {TOL_SB_MODE_IMAGE, TOL_SB_MODE_PREVIEW};

// A context that is ready.
class Host {
 public:
  explicit Host(TOL_SB_Mode mode, const StubLandmarks& landmarks = {}) {
    use_stub_models(landmarks);
    EXPECT_EQ(TOL_SB_Init(&handle_, mode), TOL_SB_OK);
    wait_until_ready(handle_);
  }
  Host(const Host&) = delete;
  ~Host() { TOL_SB_Uninit(&handle_); }

  std::vector<Estimate> process(const TOL_SB_Image& image, const TOL_SB_FaceList& faces,
                                TOL_SB_Status expected = TOL_SB_OK) {
    TOL_SB_Result result;
    result.resultCount = 7;
    EXPECT_EQ(TOL_SB_Process(handle_, &image, &faces, &result), expected);
    EXPECT_EQ(result.resultCount, expected == TOL_SB_OK ? faces.faceCount : 0);
    std::vector<Estimate> estimates;
    for (int i = 0; i < result.resultCount; ++i) {
      estimates.push_back(
          {result.ages[i], result.ageConfidences[i], result.genders[i], result.genderConfidences[i]});
    }
    return estimates;
  }

  ZUMO_Orsenna_Engine& engine() { return *static_cast<TOL_SB_Context*>(handle_)->engine; }
  vek_Slot& slot() { return engine().tracker->slot; }

 private:
  TOL_SB_Handle handle_ = nullptr;
};

// Three people side by side, told apart by their ages. Each is one colour, of powers of two that
// interpolation cannot disturb.
constexpr TOL_SB_Rect kAnn = {20, 20, 60, 60}, kBob = {100, 20, 140, 60}, kCy = {180, 20, 220, 60};
constexpr TOL_SB_Rect kOutside = {400, 20, 440, 60}, kTooFlat = {20, 20, 100, 60};
constexpr int kAnnsAge = 67, kBobsAge = 63, kCysAge = 80;

const TOL_SB_Image& three_people() {
  static const Picture picture(
      TOL_SB_FORMAT_BGR24, {240, 80, [](int x, int) {
                              return x < 80 ? Bgr{192, 224, 0} : x < 160 ? Bgr{224, 0, 208} : Bgr{64, 0, 128};
                            }});
  return picture.image();
}

MATCHER_P4(IsEstimate, age, age_confidence, gender, gender_confidence, "") {
  return arg.age == age && arg.gender == gender && std::abs(arg.age_confidence - age_confidence) < 0.005 &&
         std::abs(arg.gender_confidence - gender_confidence) < 0.005;
}

// A frame of one face, and what it should report: an age, -1 for no result, or 0 for a frame that fails.
struct LoneFace {
  TOL_SB_Rect box;
  int32_t id;
  int age;
};

void expect_ages(TOL_SB_Mode mode, const std::vector<LoneFace>& frames) {
  Host host(mode);
  std::vector<int> expected, reported;
  for (const auto& [box, id, age] : frames) {
    const auto result = host.process(three_people(), face_list({box}, id), age ? TOL_SB_OK : VEK_NOT_FOUND);
    expected.push_back(age);
    reported.push_back(result.empty() ? 0 : result[0].age);
  }
  EXPECT_EQ(reported, expected) << "mode " << mode;
}

TEST(Api, AcceptsOrRefusesNullPointers) {
  use_stub_models();
  EXPECT_EQ(TOL_SB_Init(nullptr, TOL_SB_MODE_IMAGE), TOL_SB_ERR_INVALID_PARAM);
  TOL_SB_Handle handle = nullptr;
  ASSERT_EQ(TOL_SB_Init(&handle, TOL_SB_MODE_IMAGE), TOL_SB_OK);
  EXPECT_EQ(TOL_SB_SetCallback(nullptr, nullptr, nullptr), TOL_SB_OK);
  const TOL_SB_Callback fail = [](void*) { ADD_FAILURE(); };
  EXPECT_EQ(TOL_SB_SetCallback(handle, fail, nullptr), TOL_SB_OK);

  const TOL_SB_FaceList faces = face_list({kAnn});
  TOL_SB_Result result;
  EXPECT_EQ(TOL_SB_Process(nullptr, &three_people(), &faces, &result), TOL_SB_ERR_INVALID_PARAM);
  EXPECT_EQ(TOL_SB_Process(handle, nullptr, &faces, &result), TOL_SB_ERR_INVALID_PARAM);
  EXPECT_EQ(TOL_SB_Process(handle, &three_people(), nullptr, &result), TOL_SB_ERR_INVALID_PARAM);
  EXPECT_EQ(TOL_SB_Process(handle, &three_people(), &faces, nullptr), TOL_SB_ERR_INVALID_PARAM);
  EXPECT_EQ(TOL_SB_Process(handle, &three_people(), &faces, &result), TOL_SB_OK);

  for (TOL_SB_Handle* variable : {&handle, &handle, static_cast<TOL_SB_Handle*>(nullptr)}) {
    EXPECT_EQ(TOL_SB_Uninit(variable), TOL_SB_OK);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST(Frame, RefusesBadImagesAndCountsInBothModes) {
  for (const TOL_SB_Mode mode : kBothModes) {
    Host host(mode);
    TOL_SB_FaceList faces = face_list({{2, 2, 12, 12}});
    for (const TOL_SB_PixelFormat format : kAllFormats) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " format " << std::hex << format);
      const Picture picture(format, 15, 13);  // the least pitches of an odd size
      host.process(picture.image(), faces);
      const auto refuses = [&](const std::function<void(TOL_SB_Image&)>& spoil) {
        TOL_SB_Image image = picture.image();
        spoil(image);
        host.process(image, faces, TOL_SB_ERR_INVALID_PARAM);
      };
      refuses([](TOL_SB_Image& image) { image.format += 0x10; });
      refuses([](TOL_SB_Image& image) { image.width = 1; });
      refuses([](TOL_SB_Image& image) { image.width = INT32_MAX; });
      refuses([](TOL_SB_Image& image) { image.height = 1; });
      for (int i = 0; picture.image().planes[i]; ++i) {
        refuses([i](TOL_SB_Image& image) { image.planes[i] = nullptr; });
        refuses([i](TOL_SB_Image& image) { --image.pitches[i]; });
      }
    }
    for (const int count : {-1, 11, INT32_MAX}) {
      faces.faceCount = count;
      host.process(three_people(), faces, TOL_SB_ERR_INVALID_PARAM);
    }
    EXPECT_THAT(host.process(three_people(), face_list({})), IsEmpty());
  }
}

TEST(Frame, OnlyImageModeRefusesOrientationZero) {
  TOL_SB_FaceList faces = face_list({kAnn, kBob});
  faces.faceOrients[1] = 0;
  Host(TOL_SB_MODE_IMAGE).process(three_people(), faces, TOL_SB_ERR_INVALID_PARAM);
  Host(-3).process(three_people(), faces);
}

TEST(Frame, SquaresBoxesUnevenly) {
  EXPECT_THAT(squared({5, 5, 105, 75}), FieldsAre(15, 5, 85, 75));
  EXPECT_THAT(squared({5, 5, 75, 106}), FieldsAre(5, 15, 75, 86));
}

TEST(Frame, ReportsInTheHostsOrderWithGapsForFilteredBoxes) {
  Host host(TOL_SB_MODE_IMAGE);
  const auto bob = IsEstimate(kBobsAge, 0.875, 1, 0.8125), ann = IsEstimate(kAnnsAge, 0.75, 0, 0.875);
  EXPECT_THAT(host.process(three_people(), face_list({kBob, kTooFlat, kAnn, {9, 9, 9, 50}, {1, 20, 80, 60}})),
              ElementsAre(bob, kNoEstimate, ann, kNoEstimate, ann));
  EXPECT_THAT(host.process(three_people(), face_list(std::vector(10, kBob))), testing::Each(bob));
}

TEST(Frame, OneBadFaceFailsTheFrameWhateverItsBox) {
  const struct {
    TOL_SB_Rect box;
    TOL_SB_Status status;
  } cases[] = {
      {kOutside, VEK_NOT_FOUND},
      {{30, 30, 34, 34}, TOL_SB_ERR_INVALID_PARAM},
      {{60, 60, 20, 20}, TOL_SB_ERR_INVALID_PARAM},
      {{INT32_MAX, INT32_MAX, INT32_MIN, 0}, TOL_SB_ERR_INVALID_PARAM},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, VEK_NOT_FOUND},
      {{INT32_MAX - 9, INT32_MAX - 9, INT32_MAX, INT32_MAX}, VEK_NOT_FOUND},
  };
  for (const TOL_SB_Mode mode : kBothModes) {
    Host host(mode);
    for (const auto& [box, status] : cases) host.process(three_people(), face_list({kAnn, box}), status);
  }
}

TEST(Hold, RepeatsALoneFacesFirstResultFourTimes) {
  for (const TOL_SB_Mode mode : kBothModes) {
    expect_ages(mode, {{kAnn, 1, kAnnsAge},
                       {kCy, 1, kAnnsAge},
                       {kCy, 1, kAnnsAge},
                       {kCy, 1, kAnnsAge},
                       {kCy, 1, kAnnsAge},
                       {kCy, 1, kCysAge},
                       {kBob, 1, kBobsAge}});
  }
}

TEST(Hold, BridgesAChangeOfIdInPreviewModeOnly) {
  const auto frames = [](int first_age) {
    std::vector<LoneFace> list(6, {kCy, 1, kCysAge});
    list.insert(list.end(),
                {{kBob, 2, first_age}, {kAnn, 2, first_age}, {kAnn, 2, first_age}, {kCy, 2, first_age}});
    return list;
  };
  expect_ages(TOL_SB_MODE_IMAGE, frames(kBobsAge));
  expect_ages(TOL_SB_MODE_PREVIEW, frames(kCysAge));
  expect_ages(TOL_SB_MODE_IMAGE, {{kAnn, 1, kAnnsAge}, {kBob, 2, kBobsAge}, {kCy, 3, kCysAge}});
}

TEST(Hold, NeverRepeatsAnEntryWithoutAResult) {
  for (const TOL_SB_Mode mode : kBothModes) {
    expect_ages(mode, {{kOutside, 1, 0}, {kAnn, 1, kAnnsAge}, {kTooFlat, 1, -1}, {kBob, 1, kBobsAge}});
  }
}

TEST(Preview, FailedFramesLeaveTheWarmUpWhereItWas) {
  Host host(TOL_SB_MODE_PREVIEW);
  for (int frame = 1; frame <= 5; ++frame) {
    host.process(three_people(), face_list({kBob, kOutside}), VEK_NOT_FOUND);
    EXPECT_THAT(host.process(three_people(), face_list({kAnn, kBob})),
                ElementsAre(IsEstimate(kAnnsAge, 0, 0, 0), IsEstimate(kBobsAge, 0, 1, 0)));
  }
  // The ids change places: both ages have only begun to move, but the confidences are the frame's.
  EXPECT_THAT(host.process(three_people(), face_list({kBob, kAnn})),
              ElementsAre(IsEstimate(kAnnsAge, 0.875, 0, 0.8125), IsEstimate(kBobsAge, 0.75, 1, 0.875)));
}

TEST(Preview, IdsThatAgreeModuloFiftyShareASlot) {
  Host host(TOL_SB_MODE_PREVIEW);
  TOL_SB_FaceList faces = face_list({kAnn, kCy, kBob, kAnn}, 7);
  faces.faceIds[2] = 57;
  faces.faceIds[3] = INT32_MIN;
  const auto aged = [](int age) { return testing::Field(&Estimate::age, age); };
  EXPECT_THAT(host.process(three_people(), faces),
              ElementsAre(aged(kBobsAge), aged(kCysAge), aged(kBobsAge), aged(kAnnsAge)));
}

// Blue tells a pixel's x in the upright scene, and green its y.
const Scene kGradient = {250, 220, [](int x, int y) { return Bgr{x, y, 120}; }};
constexpr TOL_SB_Rect kFace = {76, 56, 172, 152};

double gradient_luma(Point p) { return 0.114 * p.x + 0.587 * p.y + 0.299 * 120; }

// Where the mean shape's frame lies in the image for kFace: at the initial stage, and at the refinement.
Point in_initial_region(Point p) { return {64 + p.x * 120 / 128, 44 + p.y * 120 / 128}; }
Point in_refined_region(Point p) {
  Shape initial = sumbra_mean_shape;
  for (Point& q : initial) q = in_initial_region(q);
  return box_transform(bounding_square(initial, 1.25f), kFrameSize)(p);
}

TEST(Tracker, CropsAndAlignsAKnownPictureInEveryFormatAndQuarterTurn) {
  Host host(TOL_SB_MODE_IMAGE);
  for (const TOL_SB_PixelFormat format : kAllFormats) {
    for (const TOL_SB_Orientation orientation : kQuarterTurns) {
      SCOPED_TRACE(testing::Message() << "orientation " << orientation << " format " << std::hex << format);
      const Picture picture(format, kGradient.turned(orientation));
      TOL_SB_FaceList faces = face_list({kGradient.turned(kFace, orientation)});
      faces.faceOrients[0] = orientation;
      host.process(picture.image(), faces);

      for (const Point p : {Point{4, 4}, {124, 4}, {4, 124}, {124, 124}}) {
        const int x = int(p.x), y = int(p.y);
        EXPECT_NEAR(host.slot().initial_plane.samples[y / 2 * 64 + x / 2],
                    gradient_luma(in_initial_region(p)), 2.5);
        EXPECT_NEAR(host.slot().working_plane.samples[y * 128 + x], gradient_luma(in_refined_region(p)), 2.5);
      }
      // The three input planes, amid the five points and far from them. A pixel is 2.33 of the mean shape's.
      const float* input = host.engine().net.input();
      const Point middle = in_refined_region({63.0f, 57.2f}), corner = in_refined_region({9.4f, 3.7f});
      for (const auto& [p, at] : {std::pair{middle, 38 * 60 + 29}, {corner, 15 * 60 + 6}}) {
        const bool gray = format == TOL_SB_FORMAT_GRAY || format == TOL_SB_FORMAT_UYVY;
        EXPECT_NEAR(input[at] * 256, gray ? gradient_luma(p) : p.x, 4);
        EXPECT_NEAR(input[3600 + at] * 256, gray ? gradient_luma(p) : p.y, 4);
        EXPECT_NEAR(input[7200 + at] * 256, gray ? gradient_luma(p) : 120, 4);
      }
    }
  }
}

TEST(Tracker, TakesOtherOrientationsForTheNearestQuarterTurnOrUpright) {
  const Picture picture(TOL_SB_FORMAT_GRAY, kGradient);
  Host host(TOL_SB_MODE_IMAGE);
  const auto chin = [&](TOL_SB_Orientation orientation) {
    TOL_SB_FaceList faces = face_list({kFace});
    faces.faceOrients[0] = orientation;
    host.process(picture.image(), faces);
    return std::pair{host.slot().image_shape[kChin].x, host.slot().image_shape[kChin].y};
  };
  const std::pair<int, int> same[] = {{5, 1},  {6, 2},  {7, 2},  {8, 4},  {9, 4},
                                      {10, 3}, {11, 3}, {12, 1}, {13, 1}, {-2, 1}};
  for (const auto& [code, quarter_turn] : same) EXPECT_EQ(chin(code), chin(quarter_turn)) << code;
}

TEST(Tracker, PlacesTheRefinedShapeUnlessItsFaceProbabilityIsLow) {
  const Picture picture(TOL_SB_FORMAT_GRAY, kGradient);
  StubLandmarks landmarks;
  landmarks.refinement.offsets[kNoseTip] = {74 - 63.75f, 60 - 57.22f};  // to (10, -4) from the centre
  landmarks.refinement.angle = std::atan2(0.6f, 0.8f);
  landmarks.refinement.placement = {.scale = {0.5f, 1.25f}, .shift = {3, -2}};
  for (const auto& [probability, nose] : {std::pair{0.41f, Point{74, 61}}, {0.39f, {63.75f, 57.22f}}}) {
    landmarks.refinement.probability.face = probability;
    Host host(TOL_SB_MODE_IMAGE, landmarks);
    host.process(picture.image(), face_list({kFace}));
    const Point found = host.engine().tracker->results[0].landmarks[kNoseTip];
    EXPECT_NEAR(found.x, in_refined_region(nose).x, 0.1);
    EXPECT_NEAR(found.y, in_refined_region(nose).y, 0.1);
  }
}

TEST(Tracker, TakesTheRollOutOfTheRefinementCropAndPutsItBack) {
  StubLandmarks landmarks;
  for (size_t i = 0; i < kLandmarkCount; ++i) {
    const Point mean = sumbra_mean_shape[i], rolled = rotation_about_centre(0.5, kFrameSize)(mean);
    landmarks.initial_offsets[i] = {(rolled.x - mean.x) / 2, (rolled.y - mean.y) / 2};
  }
  const Picture picture(TOL_SB_FORMAT_GRAY, kGradient);
  Host host(TOL_SB_MODE_IMAGE, landmarks);
  host.process(picture.image(), face_list({kFace}));
  const vek_Slot& slot = host.slot();
  EXPECT_NEAR(in_plane_angle(slot.image_shape), 0.5, 0.01);
  for (const Landmark i : {kChin, kLeftJawEnd, kRightEye}) {
    const int at = std::lround(slot.crop_shape[i].y) * kFrameSize + std::lround(slot.crop_shape[i].x);
    EXPECT_NEAR(slot.working_plane.samples[at], gradient_luma(slot.image_shape[i]), 1.5);
  }
}

// kFace moved left until the jaw's left end lies that many sides of the refined square beyond the image.
TOL_SB_Rect jaw_outside_by(float sides) {
  const float side = in_refined_region({128, 0}).x - in_refined_region({0, 0}).x;
  const int shift = int(in_refined_region(sumbra_mean_shape[kLeftJawEnd]).x + sides * side);
  return {kFace.left - shift, kFace.top, kFace.right - shift, kFace.bottom};
}

TEST(Tracker, AllowsTwiceTheMarginAfterAnAcceptedFaceAndLessInProfile) {
  const Picture picture(TOL_SB_FORMAT_GRAY, kGradient);
  Host host(TOL_SB_MODE_IMAGE);
  host.process(picture.image(), face_list({jaw_outside_by(0.3f)}), VEK_NOT_FOUND);
  host.process(picture.image(), face_list({jaw_outside_by(0.17f)}));
  host.process(picture.image(), face_list({jaw_outside_by(0.3f)}));
  host.slot().pose.yaw = -26;
  EXPECT_FALSE(is_acceptable(host.slot(), picture.image()));
  host.process(picture.image(), face_list({jaw_outside_by(0.43f)}), VEK_NOT_FOUND);
  EXPECT_EQ(host.engine().tracker->results[0].landmarks[kChin].y, 0);
  host.process(picture.image(), face_list({jaw_outside_by(0.3f)}), VEK_NOT_FOUND);
}

TEST(Tracker, GivesTheWiderMarginOnlyToTheSameIdInImageMode) {
  const Picture picture(TOL_SB_FORMAT_GRAY, kGradient);
  const TOL_SB_Rect accepted = jaw_outside_by(0.17f), rejected = jaw_outside_by(0.43f),
                    cut = jaw_outside_by(0.3f);
  struct Frame {
    std::vector<TOL_SB_Rect> boxes;
    int32_t first_id;
    TOL_SB_Status status;
  };
  const struct {
    TOL_SB_Mode mode;
    std::vector<Frame> frames;
  } cases[] = {
      // A still of a new id is judged as on a fresh context, whatever came before it.
      {TOL_SB_MODE_IMAGE, {{{accepted}, 1, TOL_SB_OK}, {{cut}, 2, VEK_NOT_FOUND}}},
      {TOL_SB_MODE_IMAGE, {{{rejected}, 1, VEK_NOT_FOUND}, {{cut}, 2, VEK_NOT_FOUND}}},
      {TOL_SB_MODE_IMAGE, {{{accepted, cut}, 1, VEK_NOT_FOUND}}},
      {TOL_SB_MODE_IMAGE,
       {{{accepted}, 1, TOL_SB_OK}, {{accepted}, 2, TOL_SB_OK}, {{cut}, 1, VEK_NOT_FOUND}}},
      // The same id again is the same face.
      {TOL_SB_MODE_IMAGE, {{{accepted}, 1, TOL_SB_OK}, {{cut}, 1, TOL_SB_OK}}},
      // In preview mode any accepted face widens the margin of the next.
      {TOL_SB_MODE_PREVIEW, {{{accepted}, 1, TOL_SB_OK}, {{cut}, 2, TOL_SB_OK}}},
      {TOL_SB_MODE_PREVIEW, {{{rejected}, 1, VEK_NOT_FOUND}, {{cut}, 2, VEK_NOT_FOUND}}},
      {TOL_SB_MODE_PREVIEW, {{{accepted, cut}, 1, TOL_SB_OK}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    Host host(cases[i].mode);
    for (const auto& [boxes, first_id, status] : cases[i].frames) {
      host.process(picture.image(), face_list(boxes, first_id), status);
    }
  }
}

TEST(Tracker, RejectsShapesThatCollapseOrAreNotNumbers) {
  for (const float scale : {0.0f, 1e30f, NAN}) {
    StubLandmarks landmarks;
    landmarks.refinement.placement.scale = {scale, scale};
    Host(TOL_SB_MODE_IMAGE, landmarks).process(three_people(), face_list({kBob}), VEK_NOT_FOUND);
  }
}

TEST(Tracker, SearchChecksItsArgumentsAndReportsEachBox) {
  Host host(TOL_SB_MODE_IMAGE);
  const Box boxes[] = {{20, 20, 40, 40}, {400, 20, 40, 40}};
  const TOL_SB_Orientation orientations[] = {TOL_SB_ORIENT_0, TOL_SB_ORIENT_0};
  const vek_Result* results = nullptr;
  const auto search = [&](int count, uint32_t mode, int parameter,
                          const TOL_SB_Image* image = &three_people()) {
    return vek_search(*host.engine().tracker, image, {boxes, count, orientations}, mode, parameter, &results);
  };
  for (const int parameter : {-1, 6, 16, 29, 30})
    EXPECT_EQ(search(1, 0, parameter), TOL_SB_ERR_INVALID_PARAM);
  EXPECT_EQ(search(1, 2, 10), TOL_SB_ERR_INVALID_PARAM);
  EXPECT_EQ(search(1, 0, 20), VEK_ERR_MODE);
  EXPECT_EQ(search(1, 0, 10, nullptr), VEK_ERR_INPUT);
  EXPECT_EQ(search(0, 0, 10), VEK_NOT_FOUND);
  ASSERT_EQ(search(2, 0, 15), TOL_SB_OK);
  EXPECT_EQ(results[0].status, TOL_SB_OK);
  EXPECT_EQ(results[1].status, VEK_NOT_FOUND);
}

}  // namespace
}  // namespace sumbra::test
