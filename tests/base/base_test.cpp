#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/arithmetic.h"
#include "base/log.h"

namespace sumbra {
namespace {

TEST(Arithmetic, ConversionsSaturate) {
  EXPECT_EQ(saturate_cast<int32_t>(2147483648.0f), INT32_MAX);
  EXPECT_EQ(saturate_cast<int32_t>(-INFINITY), INT32_MIN);
  EXPECT_EQ(saturate_cast<int32_t>(NAN), 0);
  EXPECT_EQ(saturate_cast<int32_t>(-2.9), -2);
  EXPECT_EQ(saturate_cast<uint8_t>(-1), 0);
  EXPECT_EQ(saturate_cast<int32_t>(UINT32_MAX), INT32_MAX);
}

TEST(Arithmetic, SizesNeverWrap) {
  EXPECT_EQ(size_product(3, 4u, sizeof(float)), 48);
  EXPECT_EQ(size_product(65536, 65536, 65536, 65536), kHugeSize);
  EXPECT_EQ(size_product(-2, -2), kHugeSize);
  EXPECT_EQ(size_product(INT32_MAX, INT32_MAX, INT32_MAX, 0), 0);
  EXPECT_TRUE(lies_within(4, 6, 10));
  EXPECT_FALSE(lies_within(4, INT64_MAX, 10));
}

TEST(Log, PrintsOneLineUnderTheTagOfTheFilesPathInTheRepository) {
  testing::internal::CaptureStdout();
  const int line = __LINE__ + 1;
  EXPECT_EQ(TOLN_FAIL(kNotSupported, "plain"), kNotSupported);
  EXPECT_EQ(TOLN_FAIL_HERE(kFailure, "%d\n", 7), kFailure);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(file_tag("tests/base/base_test.cpp").data()) +
                                                        "@" + std::to_string(line) + ": plain\nTestBody@" +
                                                        std::to_string(line + 1) + ": 7\n");
  EXPECT_STREQ(file_tag("a").data(), "d228cb696f1a8caf78912b704e4a8964");
}

}  // namespace
}  // namespace sumbra
