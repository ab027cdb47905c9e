/*
 * Pins the saturating casts, the size arithmetic and the log macros. The log tests capture
 * standard output and compare it with the tag, line number and text that each macro form should
 * print, so they depend on where the calls stand in the source. The form under test is picked by a
 * switch whose cases are two lines apart, which lets the expected line be computed from the case
 * number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/arithmetic.h"
#include "base/log.h"

namespace sumbra {
namespace {

TEST(Arithmetic, ConversionsSaturate) {
  // 2147483648.0f is 2^31, one more than an int32_t can hold.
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
  // A negative factor makes the product huge although -2 * -2 would be 4, while a zero gives 0
  // even after earlier factors have overflowed.
  EXPECT_EQ(size_product(-2, -2), kHugeSize);
  EXPECT_EQ(size_product(INT32_MAX, INT32_MAX, INT32_MAX, 0), 0);
  EXPECT_TRUE(lies_within(4, 6, 10));
  EXPECT_FALSE(lies_within(4, INT64_MAX, 10));
}

// Each form of log call, spread over two lines.
constexpr int kFirstForm = __LINE__ + 4;
TolN_Status log_over_two_lines(int form) {
  // clang-format off
  switch (form) {
    case 0: TOLN_LOG_AS("as",
                        "%d", 0); return kFailure;
    case 1: return TOLN_FAIL_AS("as", kFailure,
                                "%d", 1);
    case 2: return TOLN_FAIL_HERE(kFailure,
                                  "%d", 2);
    case 3: return TOLN_FAIL(kFailure,
                             "%d", 3);
    // The kOk behind a check must not be reached: the test wants kFailure from every form, so the
    // macro itself has to return.
    case 4: TOLN_CHECK_AS("as", kFailure,
                          "%d", 4); return kOk;
    case 5: TOLN_CHECK_HERE(kFailure,
                            "%d", 5); return kOk;
    default: TOLN_CHECK(kFailure,
                        "%d", 6); return kOk;
  }
  // clang-format on
}

// Whichever compiler built it: Clang numbers the expansion of a function-like macro by its last line.
TEST(Log, NumbersACallThatSpansLinesByItsFirstLine) {
  const std::string tag = file_tag("tests/base/base_test.cpp").data();
  const std::string names[] = {"as", "as", "log_over_two_lines", tag, "as", "log_over_two_lines", tag};
  for (int form = 0; form < std::ssize(names); ++form) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(log_over_two_lines(form), kFailure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              names[form] + "@" + std::to_string(kFirstForm + 2 * form) + ": " + std::to_string(form) + "\n");
  }
}

TEST(Log, PrintsOneLineUnderTheTagOfTheFilesPathInTheRepository) {
  testing::internal::CaptureStdout();
  const int line = __LINE__ + 1;
  EXPECT_EQ(TOLN_FAIL(kNotSupported, "plain"), kNotSupported);
  // One message lacks a newline and the other ends in one, yet each must print exactly one line.
  EXPECT_EQ(TOLN_FAIL_HERE(kFailure, "%d\n", 7), kFailure);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(file_tag("tests/base/base_test.cpp").data()) +
                                                        "@" + std::to_string(line) + ": plain\nTestBody@" +
                                                        std::to_string(line + 1) + ": 7\n");
  EXPECT_STREQ(file_tag("a").data(), "d228cb696f1a8caf78912b704e4a8964");
}

}  // namespace
}  // namespace sumbra
