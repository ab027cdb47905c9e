// The shared library with its own models, as a host meets it.
#include <gmock/gmock.h>

#include "portrait.h"

namespace sumbra::test {
namespace {

TEST(Library, ReportsItsVersion) {
  EXPECT_EQ(TOL_SB_GetVersionStatus(), TOL_SB_OK);
  const TOL_SB_Version& version = *TOL_SB_GetVersion();
  EXPECT_THAT(version.versionText,
              testing::HasSubstr("Sumbra_" + std::to_string(version.major) + "." +
                                 std::to_string(version.minor) + "." + std::to_string(version.build)));
}

TEST(Library, EstimatesThePortraitInEveryFormatAndQuarterTurn) {
  TOL_SB_Handle handle;
  ASSERT_EQ(TOL_SB_Init(&handle, TOL_SB_MODE_IMAGE), TOL_SB_OK);
  for (int id = 0; const TOL_SB_PixelFormat format : kAllFormats) {
    const TOL_SB_Orientation orientation = kQuarterTurns[id % 4];
    SCOPED_TRACE(testing::Message() << "orientation " << orientation << " format " << std::hex << format);
    const Picture picture(format, portrait().turned(orientation));
    TOL_SB_FaceList faces = face_list({portrait().turned(kPortraitFace, orientation)}, id++);
    faces.faceOrients[0] = orientation;
    TOL_SB_Result result;
    ASSERT_EQ(TOL_SB_Process(handle, &picture.image(), &faces, &result), TOL_SB_OK);
    EXPECT_THAT(result.ages[0],
                testing::AllOf(testing::Ge(46), testing::Le(80)));  // she was in her seventies
    EXPECT_THAT(result.ageConfidences[0], testing::AllOf(testing::Ge(1 / 7.0f), testing::Le(1)));
    EXPECT_THAT(result.genderConfidences[0], testing::AllOf(testing::Ge(0.5f), testing::Le(1)));
  }
  TOL_SB_Uninit(&handle);
}

}  // namespace
}  // namespace sumbra::test
