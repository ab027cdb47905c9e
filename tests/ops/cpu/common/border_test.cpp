/*
 * Checks the functions that put a border around an image and cut it off again, for floats and for
 * bytes. The expected image comes from with_border, which works out each pixel by itself. Whole
 * buffers are compared, padding included, so a write outside the pixels shows up as well as a
 * wrong pixel. The cut then has to bring back the buffer that the fill started from.
 */
#include "ops/cpu/common/border.h"

#include <algorithm>

#include "support/values.h"

namespace sumbra::test {
namespace {

using testing::Each;
using testing::HasSubstr;

// Lies outside the 0 to 200 and the 222 that the first test uses, so there it can only mean an
// untouched element.
constexpr int kUnwritten = 255;

// One image in a buffer of exactly its size, with padded planes (floats) or rows (bytes).
template <class T>
struct Stack {
  // The view points into the buffer of the same object, so a copied Stack would still view the
  // buffer of the original.
  explicit Stack(const Dims& dims) {
    view = view_of<T>(
        {.type = sizeof(T) == 1 ? DataType::U8 : DataType::F32, .align = {.c = 8, .w = 8}, .dims = dims});
    buffer.assign(view.pitch.batch, kUnwritten);
    view.data = buffer.data();
  }
  // The other constructor fills everything with kUnwritten first, and only pixels are written
  // here, so the padding keeps that mark.
  explicit Stack(const Values& values) : Stack(values.dims) {
    for_each_row(view.dims, [&](int n, int c, int y) {
      for (int x = 0; x < view.dims.w; ++x) view.row(n, c, y)[x] = static_cast<T>(values.at(n, c, y, x));
    });
  }

  std::vector<T> buffer;
  View<T> view;
};

Values with_border(const Values& in, const Pads& pads, BorderFill mode, double value) {
  const Dims& d = in.dims;
  return generate({1, d.c, d.h + pads.top + pads.bottom, d.w + pads.left + pads.right},
                  [&](int n, int c, int y, int x) {
                    const int row = std::clamp(y - pads.top, 0, d.h - 1);
                    const int column = std::clamp(x - pads.left, 0, d.w - 1);
                    // A pixel is inside when clamping moved neither coordinate. With a top pad of
                    // 2 and 3 rows, y = 4 is row 2 and inside, while y = 5 gives 3, is clamped to
                    // 2 and belongs to the border.
                    const bool inside = row == y - pads.top && column == x - pads.left;
                    return inside || mode == BorderFill::Replicate ? in.at(n, c, row, column) : value;
                  });
}

TEST(Border, FillsSurroundEachPlaneAndCutsUndoThem) {
  // A Neon register holds 4 floats or 16 bytes, so these widths fall below, on and beyond a full
  // register, with remainders.
  for (const int width : {1, 2, 3, 4, 7, 13, 16, 37}) {
    for (const Pads& pads : {Pads{2, 2, 2, 2}, Pads{0, 9, 1, 0}, Pads{1, 0, 0, 3}}) {
      for (const BorderFill mode : {BorderFill::Constant, BorderFill::Replicate}) {
        // The height follows from the width and runs from 1 to 3, so single rows are covered too:
        // width 3 gives 1.
        const Values in = random_integers({1, 2, width % 3 + 1, width}, 0, 200);
        const Values expected = with_border(in, pads, mode, 222);
        SCOPED_TRACE(expected.dims);

        Stack<float> floats(in), big_floats(expected.dims), cut_floats(in.dims);
        // The float fill gets its target as a plane pitch and a bare pointer, while the byte fill
        // gets a view.
        const TolN_MakeBorderParamFL fill{floats.view,         mode, pads, 222, big_floats.view.pitch.plane,
                                          big_floats.view.data};
        EXPECT_EQ(mf_TolN_MakeBorder3D_Neon_FL(&fill), kOk);
        EXPECT_EQ(big_floats.buffer, Stack<float>(expected).buffer);
        const TolN_CutBorderParamFL cut{big_floats.view, cut_floats.view, pads};
        EXPECT_EQ(mf_TolN_Neon_CutBorder_Run_FL(0, &cut), kOk);
        EXPECT_EQ(cut_floats.buffer, floats.buffer);

        Stack<uint8_t> bytes(in), big_bytes(expected.dims), cut_bytes(in.dims);
        const TolN_MakeBorderParamU8 byte_fill{bytes.view, big_bytes.view, pads.top, pads.left, 222, mode};
        EXPECT_EQ(mf_TolN_MakeBorder3D_neon_qua(&byte_fill), kOk);
        EXPECT_EQ(big_bytes.buffer, Stack<uint8_t>(expected).buffer);
        EXPECT_EQ(mf_TolN_CutBorder3D_C_Qua(big_bytes.view, cut_bytes.view, pads, {}), kOk);
        EXPECT_EQ(cut_bytes.buffer, bytes.buffer);
      }
    }
  }
}

TEST(Border, RefusedAndEmptyFillsWriteNothing) {
  constexpr auto kUnknown = static_cast<BorderFill>(2);
  Stack<float> floats(Values({1, 1, 3, 3})), big_floats(Dims{1, 1, 5, 5});
  const auto fill = [&](BorderFill mode, Pads pads, float* to) {
    const TolN_MakeBorderParamFL param{floats.view, mode, pads, 0, 25, to};
    return mf_TolN_MakeBorder3D_Neon_FL(&param);
  };
  EXPECT_EQ(fill(BorderFill::Constant, {1, 1, 1, 1}, nullptr), kNullBuffer);
  EXPECT_EQ(fill(kUnknown, {1, 1, 1, 1}, big_floats.view.data), kInvalidArgument);
  EXPECT_EQ(fill(BorderFill::Constant, {1, 1, -1, 1}, big_floats.view.data), kInvalidArgument);
  // Without pads the fill succeeds but does not even copy the source, so a caller has to go on
  // using the source itself.
  EXPECT_EQ(fill(BorderFill::Constant, {}, big_floats.view.data), kOk);
  EXPECT_THAT(big_floats.buffer, Each(kUnwritten));

  Stack<uint8_t> bytes(Values({1, 1, 3, 3})), big(Dims{1, 1, 5, 5}), deep(Dims{1, 2, 5, 5});
  // In turn: a target with 2 channels for a source with 1, a top pad of 3 that leaves 2 of 5 rows
  // for 3, a negative pad, and an unknown mode.
  for (const TolN_MakeBorderParamU8& param : {TolN_MakeBorderParamU8{bytes.view, deep.view, 1, 1},
                                              {bytes.view, big.view, 3, 1},
                                              {bytes.view, big.view, 1, -1},
                                              {bytes.view, big.view, 1, 1, 0, kUnknown}}) {
    EXPECT_EQ(mf_TolN_MakeBorder3D_neon_qua(&param), kBadBorder);
  }
  EXPECT_THAT(big.buffer, Each(kUnwritten));
}

TEST(Border, CutsKeepAdjustmentsOnlyFromInsideTheSource) {
  const Values in = random_bytes({1, 1, 5, 6});
  Stack<float> source(in), kept(Dims{1, 1, 4, 5});
  // The float cut reports the reason for a refusal on standard output, so the text is captured
  // along with the status.
  const auto refusal = [&](const TolN_CutBorderParamFL& cut) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(mf_TolN_CutBorder3D_Neon_FL(&cut), kInvalidArgument);
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_THAT(refusal({source.view, kept.view, {1, 1, 1, 1}, {.width1 = 1}}),
              HasSubstr("Pad error 4 5 1 1 0 0, 5 6 1 1 1 0"));
  EXPECT_THAT(refusal({source.view, kept.view, {2, 1, 0, 0}, {.height1 = 1}}), HasSubstr("Pad error"));
  EXPECT_THAT(refusal({source.view, kept.view.channels(0, 0)}), HasSubstr("Channel num not match 0 1"));
  // Has to come before the cut that succeeds, which writes to the same buffer.
  EXPECT_THAT(kept.buffer, Each(kUnwritten));

  // The pads alone would leave 3 rows and 4 columns. The two adjustments give one of each back at
  // the far side, which makes the 4 by 5 of the target.
  EXPECT_EQ(mf_TolN_CutBorder3D_C_FL(source.view, kept.view, {1, 1, 1, 1}, {.width2 = 1, .height2 = 1}), kOk);
  // The start stays at row 1, column 1, so the last pixel kept, y = 3 and x = 4, is row 4, column
  // 5, the last of the source.
  const auto shifted = [&](int n, int c, int y, int x) { return in.at(n, c, y + 1, x + 1); };
  EXPECT_EQ(kept.buffer, Stack<float>(generate(kept.view.dims, shifted)).buffer);
}

}  // namespace
}  // namespace sumbra::test
