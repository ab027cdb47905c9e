// The pipeline's stages that need no network.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "picture.h"
#include "pipeline/attribute/align.h"
#include "pipeline/attribute/decode.h"
#include "pipeline/attribute/smooth.h"
#include "pipeline/image.h"
#include "pipeline/status.h"
#include "pipeline/tracker/crop.h"
#include "pipeline/tracker/exposure.h"
#include "pipeline/tracker/pose.h"

namespace sumbra::test {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

int luma_at(const Picture& picture, int x, int y) {
  if (picture.image().format != TOL_SB_FORMAT_BGR24) return picture.at(x, y, 0);
  return (117 * picture.at(x, y, 0) + 601 * picture.at(x, y, 1) + 306 * picture.at(x, y, 2)) >> 10;
}

int reference_crop(const Picture& picture, const Transform& t, int taps, int column, int row) {
  const TOL_SB_Image& image = picture.image();
  const int64_t x = int64_t((t.m2 + row * t.m1) * 65536) + column * int64_t(t.m0 * 65536);
  const int64_t y = int64_t((t.m5 + row * t.m0) * 65536) + column * int64_t(-t.m1 * 65536);
  const int left = (x >> 16) - taps / 2, top = (y >> 16) - taps / 2;
  if (left < 0 || left + taps > image.width - 1 || top < 0 || top + taps > image.height - 1) return 0;
  const bool nearest = image.format == TOL_SB_FORMAT_NV12 || image.format == TOL_SB_FORMAT_NV21;
  const int kx = nearest ? 1024 : (65536 - (x & 0xffff)) >> 6,
            ky = nearest ? 1024 : (65536 - (y & 0xffff)) >> 6;
  const auto across = [&](int i, int j) {
    return kx * luma_at(picture, i, j) + (1024 - kx) * luma_at(picture, i + 1, j);
  };
  int sum = 0;
  for (int j = top; j < top + taps; ++j) {
    for (int i = left; i < left + taps; ++i)
      sum += (ky * across(i, j) + (1024 - ky) * across(i, j + 1)) >> 20;
  }
  return sum / (taps * taps);
}

TEST(Crop, MatchesThePlainReferenceUpToEveryEdge) {
  const struct {
    Transform to_image;
    int taps;
  } cases[] = {
      {{.m0 = 1, .m1 = 0, .m2 = 20, .m5 = 10}, 1},  // on whole pixels, out over the last row and column
      {{.m0 = 3, .m1 = 0, .m2 = -3.5f, .m5 = -2.25f}, 1},
      {{.m0 = 0.4f, .m1 = -0.77f, .m2 = 40.3f, .m5 = -9.1f}, 1},
      {{.m0 = 4, .m1 = 0, .m2 = -2.5f, .m5 = -2.5f}, 3},  // its last window ends on the last pixel
      {{.m0 = -2.9f, .m1 = 1.3f, .m2 = 60.7f, .m5 = 70.2f}, 3},
      {{.m0 = 6, .m1 = 0, .m2 = -1.3f, .m5 = -1.6f}, 5},
      {{.m0 = 0.1f, .m1 = -5.6f, .m2 = 90.0f, .m5 = -20.5f}, 5},
  };
  for (const TOL_SB_PixelFormat format : kAllFormats) {
    const Picture picture(format, 80, 56, 5);
    for (const auto& [to_image, taps] : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << format << " case with m0 " << to_image.m0);
      InitialPlane plane, expected;
      plane.samples.fill(0xaa);
      for (int i = 0; i < 64 * 64; ++i)
        expected.samples[i] = reference_crop(picture, to_image, taps, i % 64, i / 64);
      ASSERT_EQ(crop_luma(plane, picture.image(), to_image), TOL_SB_OK);
      ASSERT_TRUE(plane.samples == expected.samples);
    }
  }
}

TEST(Crop, TakesAnyTransformAndRefusesUnknownFormats) {
  const Picture picture(TOL_SB_FORMAT_BGR24, 9, 9);
  WorkingPlane plane;
  for (const float wild : {65536.0f, -3e9f, 1e30f, kInfinity, -kInfinity}) {
    ASSERT_EQ(crop_luma(plane, picture.image(), {.m0 = wild, .m1 = -wild, .m2 = wild, .m5 = wild}),
              TOL_SB_OK);
    EXPECT_EQ(std::count(plane.samples.begin(), plane.samples.end(), 0), 128 * 128) << wild;
  }
  TOL_SB_Image unknown = picture.image();
  unknown.format = 0x202;
  EXPECT_EQ(crop_luma(plane, unknown, {}), VEK_ERR_INPUT);
}

TEST(Exposure, ChoosesItsCurveByTheShareOfBrightAndDarkSamples) {
  const struct {
    int filler, percent, from_0, from_100, from_255;
  } cases[] = {
      {201, 90, 0, 3, 107},  {201, 50, 0, 7, 201},  {201, 30, 0, 100, 255}, {200, 90, 0, 100, 255},
      {29, 90, 0, 169, 216}, {29, 70, 0, 100, 255}, {30, 90, 0, 100, 255},
  };
  for (const auto& c : cases) {
    WorkingPlane plane;
    plane.samples.fill(100);
    std::fill_n(plane.samples.rbegin(), plane.samples.size() * c.percent / 100, c.filler);
    plane.samples[1] = 0;
    plane.samples[3] = 255;
    correct_exposure(plane);
    EXPECT_THAT((Bgr{plane.samples[1], plane.samples[2], plane.samples[3]}),
                testing::ElementsAre(c.from_0, c.from_100, c.from_255))
        << c.percent << "% of " << c.filler;
  }
}

TEST(Pose, FollowsTheNoseWhateverTheRoll) {
  EXPECT_NEAR(in_plane_angle(sumbra_mean_shape), 0, 0.003);
  EXPECT_NEAR(estimate_pose(sumbra_mean_shape).yaw, 0, 1);

  // A head that turns to the right: its features move across the outline of the jaw.
  Shape shape = sumbra_mean_shape;
  for (size_t i = kRightJawEnd + 1; i < kLandmarkCount; ++i) shape[i].x += 15;
  shape[kChin].x += 15;
  const HeadPose upright = estimate_pose(shape);
  EXPECT_GT(upright.yaw, 10);

  for (Point& p : shape) p = rotation_about_centre(0.7, kFrameSize)({p.x * 0.5f + 9, p.y * 0.5f});
  EXPECT_NEAR(in_plane_angle(shape), 0.7, 0.003);
  EXPECT_NEAR(estimate_pose(shape).yaw, upright.yaw, 0.01);
  EXPECT_NEAR(estimate_pose(shape).pitch, upright.pitch, 0.01);
}

double reference_colour(const Picture& picture, int x, int y, int chroma_x, int channel) {
  const TOL_SB_PixelFormat format = picture.image().format;
  if (format == TOL_SB_FORMAT_BGR24 || is_one_channel(format)) return picture.at(x, y, channel);
  if (format != TOL_SB_FORMAT_YUYV) chroma_x = x;
  const int u = picture.at(chroma_x, y, 1) - 128, v = picture.at(chroma_x, y, 2) - 128;
  const Bgr chroma = {116178 * u / 65536, -22550 * u / 65536 + -46811 * v / 65536, 91911 * v / 65536};
  return picture.at(x, y, 0) + chroma[channel];
}

double reference_warp(const Picture& picture, double x, double y, int channel) {
  const int left = std::floor(x), top = std::floor(y);
  double value = 0;
  for (const int j : {top, top + 1}) {
    for (const int i : {left, left + 1}) {
      const auto column = [&](int k) { return std::clamp(k, 0, picture.image().width - 1); };
      value += (1 - std::abs(x - i)) * (1 - std::abs(y - j)) *
               reference_colour(picture, column(i), std::clamp(j, 0, picture.image().height - 1),
                                column(left), channel);
    }
  }
  return std::clamp(value, 0.0, 255.0);
}

TEST(Align, MatchesThePlainReferenceInsideAndBeyondTheImage) {
  // Whole pixels near the places in the crop, turned and enlarged by (a + bi) and shifted.
  const Pixel places[] = {{21, 29}, {38, 29}, {29, 39}, {23, 47}, {36, 47}};
  const double exact[][2] = {{21, 28.998}, {37.998, 28.998}, {28.998, 39}, {22.998, 46.998}, {36, 46.998}};
  const struct { int a, b, x, y; } cases[] = {{1, 0, 0, 0}, {1, 0, 4, -7}, {0, -1, -4, 62}, {2, 1, 5, -60}};
  for (const TOL_SB_PixelFormat format : kAllFormats) {
    const Picture picture(format, 67, 47, 2);
    for (const auto& c : cases) {
      AlignmentPoints points;
      for (int i = 0; i < 5; ++i) {
        points[i] = {c.a * places[i].x - c.b * places[i].y + c.x,
                     c.b * places[i].x + c.a * places[i].y + c.y};
      }
      qelpImage crop;
      ASSERT_EQ(qelpAlignFace(picture.image(), points, crop), TOL_SB_OK);
      ASSERT_EQ(crop.channels, format == TOL_SB_FORMAT_GRAY || format == TOL_SB_FORMAT_UYVY ? 1 : 3);

      // The least-squares fit from the image to the crop, in complex numbers.
      std::complex<double> from_mean, to_mean, products;
      double squares = 0;
      for (int i = 0; i < 5; ++i) {
        from_mean += std::complex<double>(points[i].x, points[i].y) / 5.0;
        to_mean += std::complex(exact[i][0], exact[i][1]) / 5.0;
      }
      for (int i = 0; i < 5; ++i) {
        const auto from = std::complex<double>(points[i].x, points[i].y) - from_mean;
        products += (std::complex(exact[i][0], exact[i][1]) - to_mean) * std::conj(from);
        squares += std::norm(from);
      }
      for (int i = 0; i < 60 * 60 * crop.channels; ++i) {
        const int pixel = i / crop.channels;
        const auto at =
            (std::complex<double>(pixel % 60, pixel / 60) - to_mean) * squares / products + from_mean;
        const double expected = reference_warp(picture, at.real(), at.imag(), i % crop.channels);
        ASSERT_NEAR(crop.pixels[i], expected - 0.5, 0.52) << std::hex << format << std::dec << " byte " << i;
      }
    }
  }
}

TEST(Align, RefusesPointsThatCoincideAndTakesAnyOthers) {
  const Picture picture(TOL_SB_FORMAT_I420, 3, 3);
  qelpImage crop;
  AlignmentPoints points;
  points.fill({7, 7});
  EXPECT_EQ(qelpAlignFace(picture.image(), points, crop), VEK_NOT_FOUND);
  points = {{{INT32_MIN, INT32_MIN},
             {INT32_MAX, INT32_MIN},
             {0, 0},
             {INT32_MIN, INT32_MAX},
             {INT32_MAX, INT32_MAX}}};
  EXPECT_EQ(qelpAlignFace(picture.image(), points, crop), TOL_SB_OK);
}

TEST(Decode, AgeFollowsTheStrongestClassAndItsStrongerNeighbour) {
  const struct {
    AgeScores scores;
    int age;
    float confidence;
  } cases[] = {
      {{0.9f, 0.02f, 0.02f, 0.02f, 0.02f, 0.01f, 0.01f}, 1, 0.9f},
      {{0.5f, 0.3f, 0.1f, 0.05f, 0.03f, 0.01f, 0.01f}, 5, 0.5f},
      {{0, 0, 0, 0, 0, 0, 1}, 62, 1},
      {{0, 0, 0, 0, 0, 0, 0.5f}, 80, 0.5f},
      {{0, 0, 0.03f, 0.95f, 0.005f}, 30, 0.95f},
      {{0, 0, 0.005f, 0.95f, 0.03f}, 31, 0.95f},
      {{0, 0, 0, 0.9f, 0.1f}, 32, 0.9f},
      {{0, 0, 0.1f, 0.85f, 0}, 28, 0.85f},
      {{0, 0, 0, 0.7f, 0.3f}, 34, 0.7f},
      {{0, 0, 0.2f, 0.5f, 0.2f}, 26, 0.5f},
      {{0, 0, 0.15f, 0.5f, 0.25f}, 35, 0.5f},
      {{0.05f, 0.6f, 0.3f}, 15, 0.6f},
      {{0, 0.05f, 0.95f, 0}, 19, 0.95f},
      {{0, 0, 0, 0, 0.9f, 0.1f}, 43, 0.9f},
      {{0, 0, 0, 0, 0.1f, 0.8f, 0.04f}, 47, 0.8f},
      {{0.14f, 0.14f, 0.14f, 0.14f, 0.14f, 0.14f, 0.14f}, 5, 0.14f},
      {{}, 1, 0},
      {{NAN, NAN, NAN, NAN, NAN, NAN, NAN}, 1, 0},
  };
  for (const auto& c : cases) {
    const Estimate estimate = decode_attributes(c.scores, {});
    EXPECT_EQ(estimate.age, c.age) << testing::PrintToString(c.scores);
    EXPECT_EQ(estimate.age_confidence, c.confidence);
  }
}

TEST(Decode, GenderNeedsAStrictlyHigherPositiveScore) {
  EXPECT_EQ(decode_attributes({}, {0.3f, 0.7f}), (Estimate{1, 0, 1, 0.7f}));
  EXPECT_EQ(decode_attributes({}, {0.4f, 0.4f}), (Estimate{1, 0, 0, 0.4f}));
  EXPECT_EQ(decode_attributes({}, {-0.2f, -0.1f}), (Estimate{1, 0, 0, 0}));
}

TEST(TrackSlot, WarmsUpOverFiveSureFramesAndThenSmooths) {
  const struct {
    Estimate frame, reported;
  } frames[] = {
      {{30, 0.5f, 1, 0.75f}, {30, 0, 1, 0}},      {{40, 0.5f, 0, 0.9f}, {40, 0, 0, 0}},
      {{70, 0.5f, 1, 0.7f}, {70, 0, 1, 0}},  // not sure enough to count
      {{20, 0.5f, 0, 0.9f}, {20, 0, 0, 0}},       {{37, 0.5f, 0, 0.9f}, {37, 0, 0, 0}},
      {{25, 0.5f, 1, 0.9f}, {30, 0, 0, 0}},  // (30 + 37 + 25) / 3, rounded down; the majority
      {{40, 0.6f, 1, 0.7f}, {31, 0.6f, 0, 0.7f}},
  };
  ZUMO_Orsenna_TrackSlot slot;
  for (const auto& [frame, reported] : frames) {
    slot.update(frame);
    EXPECT_EQ(slot.report(), reported) << "at age " << frame.age;
  }
}

TEST(TrackSlot, CoversHalfAStepInTwelveFramesForAgeAndEightSureOnesForGender) {
  ZUMO_Orsenna_TrackSlot slot;
  for (const int gender : {1, 1, 0, 1, 0}) slot.update({20, 1, gender, 1});
  for (int frame = 0; frame < 5; ++frame) slot.update({80, 1, 0, 0.7f});
  for (int frame = 0; frame < 7; ++frame) slot.update({80, 1, 0, 1});
  EXPECT_EQ(slot.report(), (Estimate{50, 1, 1, 1}));
  for (int frame = 0; frame < 2; ++frame) slot.update({80, 1, 0, 1});
  EXPECT_EQ(slot.report().gender, 0);
}

}  // namespace
}  // namespace sumbra::test
