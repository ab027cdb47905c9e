// The image operators: pictures in every format through each of them, and their refusals.
#include <algorithm>
#include <climits>
#include <cmath>

#include "base/arithmetic.h"
#include "engine/cpu/memory.h"
#include "engine/io.h"
#include "engine/passes.h"
#include "engine/storage.h"
#include "ops/cpu/image/classes.h"
#include "ops/cpu/image/tables.h"
#include "picture.h"

namespace sumbra::test {
namespace {

using enum TolN_Layout;
using enum OpType;
// The two bad constants hold the value 2, which is neither of the named orders or modes. The
// refusal cases pass them on, and some of the expected messages print that number back, as in
// "Layout(2)".
constexpr ChannelOrder kRGB = ChannelOrder::RGB, kBGR = ChannelOrder::BGR, kBadOrder{2};
constexpr ResizeMode kBilinear = ResizeMode::Bilinear, kNearest = ResizeMode::Nearest, kBadMode{2};

// The output's channel count is aligned to 4 and its row to `pitch_multiple`. A row of 9 bytes
// thus has a pitch of 16 with the default 8, and of 9 with a multiple of 1, which leaves no
// padding.
LayerOptions planar(DataType type = DataType::U8, int pitch_multiple = 8) {
  return {.outputs = {{.type = type, .layout = NCHW, .align = Dims{.c = 4, .w = pitch_multiple}}}};
}

// The operators of a family differ only in their op type and in the length of their records.
struct Operator {
  // `with` writes this over the op that the layer case arrived with, so one layer struct can serve
  // a whole family.
  OpType op;
  Layout layout;
  // Zero leaves the record as long as the layer struct made it; another value cuts or extends it
  // to that many bytes.
  size_t record_bytes = 0;

  // Takes the case by value and returns the changed copy, so the helpers below can hand it a
  // temporary built from the family's shared struct.
  LayerCase with(LayerCase layer) const {
    layer.op = op;
    if (record_bytes != 0) layer.record.resize(record_bytes);
    return layer;
  }
};

// Tests pick entries by position: 0 is I420, 1 YV12, 2 YUV422P, 3 NV21, 4 NV12 and 5 YUYV. A new
// entry belongs at the end, or those indices shift. NV21 and NV12 share an op, so the layout of
// the input alone tells the order of their chroma pairs.
constexpr Operator kConverters[] = {{I420ToRGB, I420},     {YV12ToRGB, YV12},     {YUV422PToRGB, YUV422P},
                                    {NV21ToRGB, NV21, 72}, {NV21ToRGB, NV12, 72}, {YUYVToRGB, YUYV}};
// Keeps the layouts in the order of `kConverters`, because the source tests use one index for both
// tables and feed the same operands to both entries.
constexpr Operator kColorCrops[] = {{Crop_I420ToRGB_Resize, I420},       {Crop_YV12ToRGB_Resize, YV12},
                                    {Crop_YUV422PToRGB_Resize, YUV422P}, {Crop_NV21ToRGB_Resize, NV21},
                                    {Crop_NV21ToRGB_Resize, NV12},       {Crop_YUYVToRGB_Resize, YUYV}};
// Here the planes are sampled without a colour conversion. The first entry takes both resize
// modes; the tests run the other three with nearest only.
constexpr Operator kPlaneCrops[] = {{Crop_Resize, NCHW},
                                    {Crop_NV21ToI444_Resize, NV21},
                                    {Crop_NV21ToI444_Resize, NV12},
                                    {Crop_UYVYToI444_Resize, UYVY}};
// Same layout order again; the refusal cases rely on entry 0 being I420 and entry 3 being NV21.
constexpr Operator kRotations[] = {
    {Crop_I420ToRGB_Rotate_Resize, I420},       {Crop_YV12ToRGB_Rotate_Resize, YV12},
    {Crop_YUV422PToRGB_Rotate_Resize, YUV422P}, {Crop_NV21ToRGB_Rotate_Resize, NV21},
    {Crop_NV21ToRGB_Rotate_Resize, NV12},       {Crop_YUYVToRGB_Rotate_Resize, YUYV}};

// Fills in the I420 layer struct whatever the format, since `with` then sets the real op and
// record length. `type` is that of the output; the input's type comes with its operand.
LayerCase converter(const Operator& which, const std::vector<Operand>& in, ChannelOrder order = kRGB,
                    DataType type = DataType::U8) {
  return which.with({TolN_I420ToRGBLayer{.order = order}, in, planar(type)});
}

// The output's pitch multiple hangs on the channel order: 8 for RGB, 1 for BGR. Tests that switch
// the order therefore also cover rows with and without padding, for example a pitch of 16 or 9 for
// 9 columns.
LayerCase color_crop(const Operator& which, const std::vector<Operand>& in, CropWindow crop, Size2 size,
                     ResizeMode mode, ChannelOrder order = kRGB) {
  const TolN_Crop_I420ToRGB_ResizeLayer layer{
      .crop = crop, .order = order, .mode = mode, .out_w = size.w, .out_h = size.h};
  return which.with({layer, in, planar(DataType::U8, order == kRGB ? 8 : 1)});
}

// Has no channel order to set, and keeps the default pitch multiple of 8.
LayerCase plane_crop(const Operator& which, const std::vector<Operand>& in, CropWindow crop, Size2 size,
                     ResizeMode mode) {
  return which.with(
      {TolN_Crop_ResizeLayer{.crop = crop, .mode = mode, .out_w = size.w, .out_h = size.h}, in, planar()});
}

// The output takes the type of the first input, which is how 16-bit planes come out as 16 bits.
// `in` must therefore hold at least one operand.
LayerCase rotation(const Operator& which, const std::vector<Operand>& in, const Turn& t,
                   ChannelOrder order = kRGB) {
  const TolN_Crop_I420ToRGB_Rotate_ResizeLayer layer{.crop = t.crop,
                                                     .angle = t.angle,
                                                     .source_center = t.source_center,
                                                     .out_center = t.out_center,
                                                     .scale = t.scale,
                                                     .out_h = t.size.h,
                                                     .out_w = t.size.w,
                                                     .order = order};
  return which.with({layer, in, planar(*in[0].format.type)});
}

// A single picture in one tensor. The default size of 4 by 6 is even both ways, so it suits the
// subsampled formats too.
std::vector<Operand> image(Layout layout, int h = 4, int w = 6) {
  return {Picture(layout, 1, h, w).as_one_tensor()};
}

// Serves where shape and format matter and the contents don't: refusal cases, and nets whose input
// is supplied later.
Operand blank(Layout layout, Dims dims, DataType type = DataType::U8) {
  return {Values(dims), {.type = type, .layout = layout}};
}

// The expected pixels are computed once from the picture and compared with the result of each
// encoding of it, so the ways of passing the planes must agree with one another as well. The sizes
// cover an even picture, one that is odd both ways, and a long row.
TEST(YuvToRgb, ConvertsEveryFormat) {
  for (const Operator& which : kConverters) {
    for (const Size2 size : {Size2{6, 10}, {5, 7}, {2, 2054}}) {
      SCOPED_TRACE(testing::Message() << to_underlying(which.layout) << ", width " << size.w);
      if (which.layout == YUV422P && size.h % 2 != 0) continue;  // its two chroma planes would overlap
      const Picture picture(which.layout, 2, size.h, size.w);
      // Only the size of width 10 runs in BGR, so both orders are covered without doubling the
      // runs.
      const ChannelOrder order = size.w == 10 ? kBGR : kRGB;
      for (const auto& in : picture.encodings()) {
        EXPECT_THAT(run_layer(converter(which, in, order)), Exactly(to_rgb(whole(picture), order)));
      }
    }
  }
}

// A 256 by 512 YUYV picture has chroma planes of 256 by 256. With U set to the row and V to the
// column, each of the 65536 chroma pairs occurs exactly once, shared by two luma samples.
TEST(YuvToRgb, IsExactForEveryChroma) {
  Picture picture(YUYV, 1, 256, 512);
  picture.planes[1] = generate({1, 1, 256, 256}, [](int, int, int y, int) { return y; });
  picture.planes[2] = generate({1, 1, 256, 256}, [](int, int, int, int x) { return x; });
  EXPECT_THAT(run_layer(converter(kConverters[5], {picture.as_one_tensor()})),
              Exactly(to_rgb(whole(picture), kRGB)));
}

// With kBGR, channel 0 is blue and channel 2 red. No clamp is applied to the expected values, so a
// result below 0 or above 255 must come through as it is.
TEST(YuvToRgb, WritesUnclampedFloats) {
  const Picture picture(NV12, 2, 20, 15);
  const Values yuv = whole(picture);
  const Values expected = generate(yuv.dims, [&](int n, int c, int y, int x) {
    const float luma = yuv.at(n, 0, y, x), u = yuv.at(n, 1, y, x) - 128, v = yuv.at(n, 2, y, x) - 128;
    // Both forms of green are equal on paper but round differently as floats. The first 8 of the
    // 15 columns subtract the two chroma terms in turn, the other 7 subtract their sum. The
    // comparison is exact, so the expression must keep this split and this order of operations.
    const float green = x < 8 ? luma - 0.34414f * u - 0.71414f * v : luma - (0.71414f * v + 0.34414f * u);
    return c == 0 ? luma + 1.772f * u : c == 1 ? green : luma + 1.402f * v;
  });
  EXPECT_THAT(run_layer(converter(kConverters[4], {picture.as_one_tensor()}, kBGR, DataType::F32)),
              Exactly(expected));
}

// Passes the picture as one channel of 6 rows in place of two channels of 4. Four luma rows and
// two rows of VU pairs, 6 bytes each, make the 36 values that are kept. The result must still be 4
// rows high.
TEST(YuvToRgb, ReadsChromaRowsStackedUnderTheLuma) {
  const Picture picture(NV21, 1, 4, 6);
  Values stacked = picture.as_one_tensor().values;
  stacked.dims = {1, 1, 6, 6};
  stacked.data.resize(36);
  TestNet net(converter(kConverters[3], {blank(NV21, stacked.dims)}).build());
  ASSERT_EQ(net.forward_middle({stacked}), kOk);
  EXPECT_THAT(net.outputs()[0], Exactly(to_rgb(whole(picture), kRGB)));
}

// Writes a picture straight into the layer's input tensors, padding and all, as the operators read them: the
// chroma rows in a 4:2:0 tensor have half its pitch, pairs the whole of it.
Values run_on_frame(const LayerCase& layer, const Picture& picture) {
  TestNet net(layer.build());
  // The tensors must have their memory before `put` can write through their data pointers, so the
  // update comes first.
  EXPECT_EQ(TolN_Net_Update(net.get()), kOk);
  const auto tensor = [&](int input) -> const TolN_Tensor& {
    return *InputEnd::tensor(net.get(), InputEnd::find(net.get(), input));
  };
  // Copies one plane into an input tensor: `offset` is its first byte, `pitch` the distance
  // between rows, and `step` the distance between samples, 2 for interleaved pairs. `generate`
  // serves as the loop over the plane; the values it returns are dropped.
  const auto put = [&](int input, int plane, int64_t offset, int64_t pitch, int step) {
    auto* const data = static_cast<uint8_t*>(tensor(input).data) + offset;
    const int64_t batch = pitches_of(tensor(input)).batch;
    generate(picture.planes[plane].dims, [&](int n, int, int y, int x) {
      return data[n * batch + y * pitch + x * step] = picture.planes[plane].at(n, 0, y, x);
    });
  };
  // `size` is the length of the luma plane, padding included, and so the offset of the chroma in a
  // single tensor.
  const int64_t pitch = pitches_of(tensor(0)).row, size = picture.dims.h * pitch;
  const bool pairs = picture.layout == NV21 || picture.layout == NV12;
  // Planes 1 and 2 are U and V. NV21 and YV12 store V first, so `first` is 2 for them and `second`
  // becomes 1; for the other layouts it is the reverse.
  const int first = picture.layout == NV21 || picture.layout == YV12 ? 2 : 1, second = 3 - first;
  put(0, 0, 0, pitch, 1);
  if (layer.inputs.size() == 1 && pairs) {
    put(0, first, size, pitch, 2);
    put(0, second, size + 1, pitch, 2);
  } else if (layer.inputs.size() == 1) {
    // The first chroma plane has half the rows at half the pitch, a quarter of the luma's size, so
    // the second starts at `size + size / 4`. For 4 rows with a pitch of 8, the luma takes 32
    // bytes and the chroma planes start at 32 and 40. This holds for 4:2:0 only.
    put(0, first, size, pitch / 2, 1);
    put(0, second, size + size / 4, pitch / 2, 1);
  } else if (pairs) {
    // The pairs have a tensor to themselves, so the offsets start from 0 and the pitch is that
    // tensor's own.
    put(1, first, 0, pitches_of(tensor(1)).row, 2);
    put(1, second, 1, pitches_of(tensor(1)).row, 2);
  } else {
    // Input 1 receives the plane that the layout stores first. The caller must list its operands
    // in that order, V before U for YV12.
    put(1, first, 0, pitches_of(tensor(1)).row, 1);
    put(2, second, 0, pitches_of(tensor(2)).row, 1);
  }
  EXPECT_EQ(net.forward_middle(), kOk);
  // A run without outputs yields empty values, so the caller's comparison fails instead of reading
  // past the list.
  return net.outputs().empty() ? Values() : net.outputs()[0];
}

// A width of 7 needs 4 chroma columns, but a 4:2:0 row may have room for only 3. The test checks
// that the fourth is used where it is stored and done without where it isn't, both in conversion
// and in a crop at the right edge.
TEST(ImageSources, TakeTheChromaOfAnOddLastColumnWhereverTheTensorHoldsIt) {
  constexpr int kHeight = 4, kWidth = 7, kChromaColumns = divide_up(kWidth, 2);
  // A window is x, y, height, width: this one covers columns 4 to 6, ending on the odd last
  // column.
  constexpr CropWindow kEdge{4, 0, kHeight, 3};
  for (const int pitch_multiple : {8, 1}) {
    // Leaves out entries 2 and 5, the 4:2:2 formats, whose chroma doesn't lie where `run_on_frame`
    // would put it.
    for (const int i : {0, 1, 3, 4}) {
      const Layout layout = kConverters[i].layout;
      const bool pairs = layout == NV21 || layout == NV12, v_first = layout == YV12;
      for (const bool separate : {false, true}) {
        SCOPED_TRACE(testing::Message() << to_underlying(layout) << (separate ? ", separate" : ", one tensor")
                                        << ", pitch multiple " << pitch_multiple);
        // A tensor of its own is as wide as its plane; otherwise only the pitch limits a chroma row.
        const int columns = separate && !pairs
                                ? kChromaColumns
                                : std::min(kChromaColumns, round_up(kWidth, pitch_multiple) / 2);
        Picture picture(layout, 2, kHeight, kWidth);
        // Replaces the chroma planes with ones exactly `columns` wide, so that the expected pixels
        // and the written frame agree on what exists. In one tensor, a pitch multiple of 8 gives
        // min(4, 8 / 2) = 4 columns, and a multiple of 1 gives min(4, 7 / 2) = 3.
        for (const int p : {1, 2}) picture.planes[p] = random_bytes({2, 1, kHeight / 2, columns});

        // The values here only give the shape; `run_on_frame` writes the real samples into the
        // tensors afterwards.
        const auto operand = [&](Layout form, Dims dims) {
          return Operand(Values(dims),
                         {.type = DataType::U8, .layout = form, .align = Dims{.w = pitch_multiple}});
        };
        const Operand luma = operand(PlaneY, {2, 1, kHeight, kWidth});
        const Dims chroma{2, 1, kHeight / 2, columns};
        std::vector<Operand> in = {operand(layout, {2, 2, kHeight, kWidth})};
        if (separate && pairs)
          in = {luma, operand(layout == NV21 ? PlaneVU : PlaneUV, {2, 1, kHeight / 2, kWidth})};
        if (separate && !pairs)
          in = {luma, operand(v_first ? PlaneV : PlaneU, chroma), operand(v_first ? PlaneU : PlaneV, chroma)};

        EXPECT_THAT(run_on_frame(converter(kConverters[i], in), picture),
                    Exactly(to_rgb(whole(picture), kRGB)));
        EXPECT_THAT(run_on_frame(color_crop(kColorCrops[i], in, kEdge, {kHeight, 5}, kBilinear), picture),
                    Exactly(to_rgb(bilinear(picture, kEdge, {kHeight, 5}), kRGB)));
      }
    }
  }
}

// The frame handed over holds exactly the bytes of a 4:2:0 picture, 4 * 64 * 3 / 2 = 384, with
// nothing behind them. These runs check the status and not the pixels.
TEST(ImageSources, StayInsideABorrowedFrame) {
  const auto forward = [](const LayerCase& layer, const Picture& picture) {
    const std::vector<uint8_t> padded = picture.as_one_tensor().values.as<uint8_t>();
    // Drops the part of the single tensor that lies behind the chroma. The width of 64 is a
    // multiple of 8, so the rows need no padding and the plain byte counts hold.
    std::vector<uint8_t> frame(padded.begin(), padded.begin() + 4 * 64 * 3 / 2), out(3 * 4 * 64);
    TestNet net(layer.build());
    // The net works on the caller's own buffers here, so both vectors must outlive the forward
    // call.
    Quil_Net_SetInputData(net.get(), 0, frame.data());
    Quil_Net_SetOutputData(net.get(), 0, out.data());
    return Quil_Net_Forward(net.get(), nullptr);
  };
  for (const int i : {0, 3}) {
    const Picture picture(kConverters[i].layout, 1, 4, 64);
    const std::vector<Operand> in = {picture.as_one_tensor()};
    EXPECT_EQ(forward(converter(kConverters[i], in), picture), kOk);
    // The window starts at column 50 and row 1 and spans 30 columns and 9 rows, so it runs past
    // the right and bottom edges of the 4 by 64 picture, where an overrun would be likeliest.
    EXPECT_EQ(forward(color_crop(kColorCrops[i], in, {50, 1, 9, 30}, {4, 64}, kBilinear), picture), kOk);
    EXPECT_EQ(forward(converter(kConverters[2], in), picture), kOk) << "4:2:2 is longer, and gets a copy";
  }
}

// The part of the source to sample, and the height and width it is resized to.
struct Window {
  CropWindow crop;
  Size2 size;
};
// Windows are x, y, height, width, and sizes are height, width. With the 10 by 22 pictures below,
// {15, 7, 8, 12} asks for columns 15 to 26 and rows 7 to 14, past both ends. The entry at INT_MAX
// overflows an int as soon as an offset is added to its x.
constexpr Window kWindows[] = {
    {{2, 2, 6, 14}, {4, 9}},       // shrinks
    {{3, 1, 5, 7}, {11, 261}},     // an odd origin; grows beyond one strip
    {{3, 1, 7, 13}, {7, 13}},      // keeps its size
    {{15, 7, 8, 12}, {8, 12}},     // and overhangs
    {{-5, -3, 16, 33}, {16, 33}},  // on every side
    {{-5, -3, 16, 33}, {7, 10}},
    {{INT_MAX, INT_MIN, 3, 3}, {3, 3}},
    {{0, 0, 1 << 20, 1 << 20}, {2, 3}},  // steps beyond 32 bits
};

TEST(CropResize, SamplesEveryFormatAndWindow) {
  for (const auto& [crop, size] : kWindows) {
    for (const ResizeMode mode : {kBilinear, kNearest}) {
      // The reference sampler has to match the mode given to the layer; both take the picture, the
      // window and the output size.
      const auto sampled = mode == kBilinear ? bilinear : nearest;
      SCOPED_TRACE(testing::Message()
                   << "x " << crop.x << ", to width " << size.w << ", mode " << to_underlying(mode));
      for (const Operator& which : kColorCrops) {
        // Two pictures are used where the output is narrower than 10 columns and one otherwise,
        // which keeps the wide cases small.
        const Picture picture(which.layout, size.w < 10 ? 2 : 1, 10, 22);
        // Odd output heights run in BGR, and `color_crop` then drops the row padding as well.
        const ChannelOrder order = size.h % 2 != 0 ? kBGR : kRGB;
        const Values expected = to_rgb(sampled(picture, crop, size), order);
        for (const auto& in : picture.encodings()) {
          EXPECT_THAT(run_layer(color_crop(which, in, crop, size, mode, order)), Exactly(expected))
              << to_underlying(which.layout);
        }
      }
      for (const Operator& which : kPlaneCrops) {
        // Bilinear is run for Crop_Resize alone; the refusal cases below expect errors from the
        // NV21 and UYVY crops in that mode.
        if (mode == kBilinear && which.op != Crop_Resize) continue;
        // The width is odd here, unlike the 22 columns of the colour crops, so the last column has
        // no partner in its chroma pair.
        const Picture picture(which.layout, 1, 10, 21);
        for (const auto& in : picture.encodings()) {
          EXPECT_THAT(run_layer(plane_crop(which, in, crop, size, mode)),
                      Exactly(sampled(picture, crop, size)))
              << to_underlying(which.layout);
        }
      }
    }
  }
}

// The U tensor is given four columns while the V tensor keeps the width the picture made it. The
// expected pixels come from the unchanged picture, so the wider plane must not make the operator
// look for a V column that isn't there.
TEST(CropResize, ReadsOnlyTheColumnsThatBothChromaPlanesHave) {
  const Picture picture(I420, 1, 4, 7);
  // The last encoding is the one with a tensor per plane, so `in[1]` is the U plane of I420.
  std::vector<Operand> in = picture.encodings().back();
  in[1].values = generate({1, 1, 2, 4}, [&](int n, int, int y, int x) { return picture.at(n, 1, y, x); });
  EXPECT_THAT(run_layer(color_crop(kColorCrops[0], in, {0, 0, 4, 7}, {4, 7}, kBilinear)),
              Exactly(to_rgb(whole(picture), kRGB)));
}

// Going from 2 samples to 4 with an offset of 0.5, output 0 lies at 0.5 * 0.5 - 0.5 = -0.25. Its
// taps, -1 and 0, both become 0, and its weight is 0.75 * 2^22 = 3145728. Output 1 lies at 0.25,
// between 0 and 1, with weight 1048576. Output 3 lies at 1.25, and its second tap is held at 1.
TEST(CropResize, BuildsTheStoredFormOfTable) {
  TolN_BilinearCoef table[4];
  mf_TolN_Bilinear_CoefTable(2, 4, table, 22, 0.5f);
  using testing::FieldsAre;
  EXPECT_THAT(table, testing::ElementsAre(FieldsAre(0, 0, 3145728), FieldsAre(0, 1, 1048576),
                                          FieldsAre(0, 1, 3145728), FieldsAre(1, 1, 1048576)));
}

// A host may change the mode between creation and destruction, but the workspace word must come back as
// stored, or each creation would find it further off. The block of an older model lies 8 bytes off its plan.
TEST(CropResize, GiveTheWorkspaceWordBackAsStoredWhateverTheModeBecomes) {
  constexpr uint32_t kModeId = 1;
  // Covers both directions: a valid stored mode that turns bad, and a bad stored mode that turns
  // valid. Teardown must undo what creation did by something other than the current mode.
  for (const auto& [stored, later] : {std::pair{kBilinear, kBadMode}, {kBadMode, kNearest}}) {
    SCOPED_TRACE(to_underlying(stored));
    Builder builder(guarded({.revision = 36}));
    const Tensor rgb = builder.input({.dims = {1, 3, 4, 8}, .type = DataType::U8});
    const TolN_Crop_ResizeLayer crop{.crop = {0, 0, 4, 8}, .mode = stored, .out_w = 5, .out_h = 3};
    builder.output(builder.add(crop, {rgb}, planar()));
    // Makes the mode field settable from outside under this id, which the SetParam call below
    // depends on.
    builder.make_tunable(kModeId, offsetof(TolN_Crop_ResizeLayer, mode));
    Model model = builder.build();
    const uint32_t workspace = model.env<CropEnv<ClassId::Crop_Resize>>().workspace;
    // A word of 0 would make the final comparison say little, so the test first makes sure that a
    // workspace was planned.
    ASSERT_NE(workspace, 0u);
    // The buffer is the caller's and must stay alive until the net is destroyed.
    std::vector<std::byte> work(model.net().work_size);
    TolN_Net* net = nullptr;
    ASSERT_EQ(Quil_Net_Create(&net, model.description.data(), model.description.size(), model.weights.data(),
                              model.weights.size(), work.data(), work.size(), 0),
              kOk);
    // Changes the mode after creation has used it and before destruction, the only point where the
    // two could disagree.
    Quil_Net_SetParam(net, kModeId, &later, DataType::S32);
    EXPECT_EQ(Quil_Net_Destroy(net), kOk);
    // Reads the word from the model again after the net is gone, since that is where the next
    // creation would start from.
    EXPECT_EQ(model.env<CropEnv<ClassId::Crop_Resize>>().workspace, workspace);
  }
}

// The update pass keeps apart only the workspaces that fit the work buffer. Room for the nearest tables that
// runs off its end leaves the bilinear tables, which fit, to the operator, which must not write them over its
// output.
TEST(CropResize, NeverWriteTablesOverTheirOutput) {
  const Picture picture(NCHW, 1, 4, 8);
  LayerCase crop = plane_crop(kPlaneCrops[0], {picture.as_one_tensor()}, {0, 0, 4, 8}, {1, 1}, kBilinear);
  // A pitch multiple of 64 stretches the single output column to a 64-byte row. That makes the
  // output large enough to hold the bilinear tables for a 1 by 1 result.
  crop.layer_options = planar(DataType::U8, 64);
  Model model = crop.build();
  TolN_Net& net = model.net();
  const TolN_Tensor& out = *net.tensor(model.layer().outputs, 0);
  const int64_t bytes = storage_bytes(out), end = int64_t{net.work_size} + kBaseBias;
  // These two conditions set up the case: the output must be shorter than the room for nearest
  // tables, which includes 4 * 64 = 256 bytes of indices beside the alignment, yet long enough for
  // the bilinear ones. If a size changes, they stop the test before it passes for another reason.
  ASSERT_LT(bytes, kNearestTableAlignment + int64_t{sizeof(int32_t)} * pitches_of(out).row);
  ASSERT_GE(bytes, bilinear_table_bytes(out.dims));
  // The output ends the work buffer, and the workspace starts where the output does.
  const auto place = static_cast<uint32_t>((end - bytes) / kPlanGranule * kPlanGranule);
  // Slots count from 1, hence the index less one. The place was rounded down to a whole granule,
  // so the output still ends within the buffer.
  net.elements(net.at<TolN_CpuMem>(net.mem_manager).places)[out.slot - 1] = place;
  // The moved output must also be listed as memory in use. `place` is in the plan's terms, so the
  // bias comes off to give an offset into the buffer.
  model.work_in_use.push_back({place - plan_bias(&net), static_cast<size_t>(bytes)});
  // Points the tables at the output's first byte, the overlap that the operator has to refuse.
  model.env<CropEnv<ClassId::Crop_Resize>>().workspace = place;
  EXPECT_THAT(refusal_of(model, crop.input_values()), Is(kFailure, "tables lie outside"));
}

// One expected picture serves both layers. A crop of the whole 6 by 9 source samples the same
// points as a plain resize with half-pixel centres and 22 fraction bits.
TEST(ImageTables, LieWherePlannedInOldModelsToo) {
  const Picture picture(NCHW, 1, 6, 9);
  const CropWindow all{0, 0, 6, 9};
  const TolN_ResizeBilinearLayer resize{.half_pixel = 1, .out_size = {8, 16}, .fraction_bits = 22};
  for (LayerCase layer : {plane_crop(kPlaneCrops[0], {picture.as_one_tensor()}, all, {8, 16}, kBilinear),
                          LayerCase(resize, {picture.as_one_tensor()})}) {
    layer.model_options.revision = 30;
    EXPECT_THAT(run_layer(layer), Exactly(bilinear(picture, all, {8, 16})));
  }
}

// The first turn is neutral: no angle, a scale of 1, both centres at the origin and an output as
// large as the window. The others add odd and negative angles, other scales, and centres outside
// the picture or the output.
constexpr Turn kTurns[] = {
    {{0, 0, 12, 18}, 0, {0, 0}, {0, 0}, 1, {12, 18}},
    {{0, 0, 9, 13}, 37, {9, 5}, {5, 4}, 1.3f, {9, 11}},
    {{0, 0, 8, 20}, -200, {8, 6}, {135, 2}, 0.9f, {4, 270}},
    {{0, 0, 4, 4}, 90, {65540, 65540}, {2, 2}, 1, {4, 4}},  // would be inside if 32 bits wrapped
};

TEST(RotatingCrops, SampleEveryFormat) {
  for (const Turn& turn : kTurns) {
    SCOPED_TRACE(turn.angle);
    // Of these angles only 37 is odd, so that turn runs in BGR and the other three in RGB.
    const ChannelOrder order = turn.angle % 2 != 0 ? kBGR : kRGB;
    for (const Operator& which : kRotations) {
      // The neutral turn gets a source of 19 columns, one more than its window, so its last column
      // has no chroma partner; the others get 18.
      const Picture picture(which.layout, 2, 12, turn.angle == 0 ? 19 : 18);
      const Values expected = to_rgb(rotated(picture, turn), order);
      for (const auto& in : picture.encodings()) {
        EXPECT_THAT(run_layer(rotation(which, in, turn, order)), Exactly(expected))
            << to_underlying(which.layout);
      }
    }
    // The gray forms of the YUV formats take the luma plane as it is, so the expected values are
    // the first plane of the rotated picture, with no colour arithmetic.
    for (const Operator& which :
         {Operator{Crop_YPlaneToGray_Rotate_Resize, NV21, 116}, {Crop_YUYVToGray_Rotate_Resize, YUYV, 116}}) {
      const Picture picture(which.layout, 2, 11, 19);
      EXPECT_THAT(run_layer(rotation(which, {picture.as_one_tensor()}, turn)),
                  Exactly(first_planes(rotated(picture, turn), 1)));
    }

    Picture picture(NCHW, 2, 11, 19);
    const Operator same{Crop_Rotate_Resize, NCHW, 116};
    // The three planes are rotated first and turned to gray afterwards. Since the weighting rounds
    // down, doing it the other way round would give different values.
    const Values rgb = first_planes(rotated(picture, turn), 3), first = first_planes(rgb, 1);
    // The weights 19595, 38470 and 7471 add up to 65536, so white stays at 255. The result is
    // rounded down with no half added, unlike the luma in `encoded`. In BGR the red sample is in
    // plane 2 and the blue in plane 0, which `2 - red` covers.
    const Values gray = generate(first.dims, [&](int n, int, int y, int x) {
      const int red = order == kRGB ? 0 : 2;
      return std::floor(
          (19595 * rgb.at(n, red, y, x) + 38470 * rgb.at(n, 1, y, x) + 7471 * rgb.at(n, 2 - red, y, x)) /
          65536);
    });
    EXPECT_THAT(
        run_layer(rotation({Crop_RGBToGray_Rotate_Resize, NCHW}, {picture.as_one_tensor()}, turn, order)),
        Exactly(gray));
    EXPECT_THAT(run_layer(rotation(same, {picture.as_one_tensor()}, turn)), Exactly(rgb));
    EXPECT_THAT(run_layer(rotation(same, {{picture.planes[0], bytes()}}, turn)), Exactly(first));
    // Overwrites the plane that the checks above have used, so the 16-bit run has to stay last. It
    // passes a single plane, because a 16-bit picture of three planes is among the refusals.
    picture.planes[0] = random_integers(picture.planes[0].dims, 0, 65535);
    EXPECT_THAT(run_layer(rotation(same, {{picture.planes[0], {.type = DataType::U16}}}, turn)),
                Exactly(first_planes(rotated(picture, turn), 1)));
  }
}

// There are no expected pixels: the run must merely come to an end with NaN, infinity and huge
// scales, together with an angle and centres at the limits of int.
TEST(RotatingCrops, BearWithAnyScale) {
  for (const float scale : {NAN, INFINITY, -1e30f, 1e9f}) {
    const Turn turn{{0, 0, INT_MAX, INT_MAX}, INT_MIN, {INT_MAX, 1}, {INT_MIN, 0}, scale, {3, 600}};
    run_layer(rotation(kRotations[0], image(I420), turn));
  }
}

// A crop copies without scaling, so nearest sampling with an output as large as the window gives
// the expected values.
TEST(Crop, RepeatsTheLastRowAndColumn) {
  for (const CropWindow crop :
       {CropWindow{2, 2, 4, 6}, {-3, 1, 4, 4}, {7, 5, 6, 10}, {INT_MAX, INT_MAX, 2, 4}}) {
    SCOPED_TRACE(crop.x);
    // An x below 0 is taken as 0, which moves the window instead of repeating the first column:
    // {-3, 1, 4, 4} reads from column 0. The origins are 64 bits wide so that adding an offset to
    // INT_MAX doesn't overflow.
    const int64_t x0 = std::max(crop.x, 0), y0 = crop.y;
    const Picture rgb(NCHW, 2, 8, 11);
    const Values expected = nearest(rgb, {static_cast<int>(x0), crop.y, crop.h, crop.w}, {crop.h, crop.w});
    EXPECT_THAT(run_layer({TolN_CropLayer{.crop = crop}, {rgb.as_one_tensor()}}), Exactly(expected));
    EXPECT_THAT(run_layer({TolN_CropLayer{.crop = crop}, {rgb.as_one_tensor().values}}), Exactly(expected));

    const Picture yuv(NV21, 1, 8, 12);
    Picture part(NV21, 1, crop.h, crop.w);
    for (int p = 0; p < 3; ++p) {
      // Chroma origins are halved by a shift: a window at column 7 and row 5 takes its chroma from
      // column 3 and row 2. The windows all have even heights and widths, as the operator demands
      // for NV21.
      part.planes[p] = generate(part.planes[p].dims, [&](int n, int, int y, int x) {
        return yuv.at(n, p, (y0 >> (p > 0)) + y, (x0 >> (p > 0)) + x);
      });
    }
    Values cropped = run_layer({TolN_CropLayer{.crop = crop}, {yuv.as_one_tensor()}});
    // One tensor holds two full planes, but luma and chroma fill just 3/4 of it. The last quarter
    // is not part of the picture and is cleared before the comparison. A fill at the end is enough
    // because there is one picture in the batch.
    std::fill(cropped.data.begin() + cropped.data.size() * 3 / 4, cropped.data.end(), 0);
    EXPECT_THAT(cropped, Exactly(part.as_one_tensor().values));
  }
}

// The reference for the encoders: builds the YUV picture with the arithmetic they must match to
// the bit, in a float and a fixed-point form.
Picture encoded(const Values& rgb, Layout layout, ChannelOrder order, bool floats) {
  Picture yuv(layout, rgb.dims.n, rgb.dims.h, rgb.dims.w);
  for (int p = 0; p < 3; ++p) {
    const int sy = yuv.y_shift(p), sx = yuv.x_shift(p);
    Dims dims = yuv.planes[p].dims;
    // Rounds the plane's width up, so an odd last column gets a chroma sample: 9 columns make 5.
    dims.w = (rgb.dims.w + sx) >> sx;
    yuv.planes[p] = generate(dims, [&](int n, int, int y, int x) {
      const auto channel = [&](int c) -> float {
        // Chroma isn't averaged; it is taken from the second row and second column of its block.
        // For width 9, chroma column 4 would read column 9 and is held at 8. Luma has shifts of 0
        // and reads its own pixel.
        return rgb.at(n, order == kBGR ? 2 - c : c, (y << sy) + sy, std::min((x << sx) + sx, rgb.dims.w - 1));
      };
      const float r = channel(0), g = channel(1), b = channel(2);
      // The float form has no half added, so the floor below simply cuts the fraction off.
      const float real[] = {0.299f * r + 0.587f * g + 0.114f * b, -0.1687f * r - 0.3313f * g + 0.5f * b + 128,
                            0.5f * r - 0.4187f * g - 0.0813f * b + 128};
      // Weights are scaled by 65536, and 32768 adds the half that rounds to nearest; 8421376 is
      // 128 * 65536 + 32768. The chroma weights add up to 0, so any gray gives exactly 128.
      const double fixed[] = {19595.0 * r + 38470.0 * g + 7471.0 * b + 32768,
                              -11056.0 * r - 21712.0 * g + 32768.0 * b + 8421376,
                              32768.0 * r - 27440.0 * g - 5328.0 * b + 8421376};
      // The clamp is needed even for byte input: pure blue gives U = (32768 * 255 + 8421376) /
      // 65536 = 256, one too many.
      return std::clamp(std::floor(floats ? real[p] : fixed[p] / 65536), 0.0, 255.0);
    });
  }
  return yuv;
}

// Entries 3 and 4, NV21 and YUYV, are picked by position in the tests below.
constexpr Operator kEncoders[] = {
    {RGBToI420, I420}, {RGBToYV12, YV12}, {RGBToYUV422P, YUV422P}, {RGBToNV21, NV21, 72}, {RGBToYUYV, YUYV}};

// The output's layout comes from the table entry, and its pitch is left to the layer's defaults
// unless a test changes it.
LayerCase encoder(const Operator& which, const Operand& in, ChannelOrder order = kRGB,
                  DataType type = DataType::U8) {
  return which.with(
      {TolN_RGBToI420Layer{.order = order}, {in}, {.outputs = {{.type = type, .layout = which.layout}}}});
}

TEST(RgbToYuv, EncodesEveryFormat) {
  const auto check = [](const Operator& which, const Operand& in, ChannelOrder order) {
    // The float arithmetic goes with the input's type; the output is bytes either way.
    const bool floats = in.format.type != DataType::U8;
    const Values expected = encoded(in.values, which.layout, order, floats).as_one_tensor().values;
    Values got = run_layer(encoder(which, in, order));
    const size_t item = got.data.size() / got.dims.n,
                 used = which.layout == YUV422P || which.layout == YUYV ? item : item * 3 / 4;
    // Clears whatever lies behind the chroma of each picture, taking the position modulo the size
    // of one. The 4:2:0 formats use 3/4 of it, the 4:2:2 formats the whole.
    for (size_t i = 0; i < got.data.size(); ++i) got.data[i] *= i % item < used;
    EXPECT_THAT(got, Exactly(expected)) << to_underlying(which.layout) << ", width " << in.values.dims.w;
  };
  for (const Operator& which : kEncoders) {
    check(which, {random_bytes({2, 3, 4, 10}), bytes()}, kBGR);
    // Channel c is 255 where bit c + 1 of the column is set. A run of 16 columns thus goes through
    // the eight colours with channels at 0 or 255, two columns apiece, and reaches the ends of the
    // value range.
    check(
        which,
        {generate({1, 3, 2, 262}, [](int, int c, int, int x) { return 255 * (x >> (c + 1) & 1); }), bytes()},
        kRGB);
    // An odd width is tried with the interleaved layouts only; the planar YV12 encoder refuses
    // one, as the last test shows.
    if (which.layout == NV21 || which.layout == YUYV)
      check(which, {random_bytes({1, 3, 2, 9}), bytes()}, kRGB);
  }
  // Floats from -50 to 300 lie outside the byte range on both sides, so the clamp has to act.
  check(kEncoders[3], random_values({2, 3, 4, 21}, -50, 300), kBGR);
}

TEST(RgbToYuv, WritesTheLastPairOfAnOddWidthWholeWhereItsRowHasRoom) {
  // Its second half lies in the row padding, which only the tensor shows; 0xff is a byte left alone.
  for (const int width : {9, 263}) {
    const Values rgb = random_bytes({1, 3, 2, width});
    for (const int pitch_multiple : {8, 1}) {
      for (const Operator& which : {kEncoders[3], kEncoders[4]}) {
        SCOPED_TRACE(testing::Message() << to_underlying(which.layout) << ", width " << width
                                        << ", pitch multiple " << pitch_multiple);
        LayerCase layer = encoder(which, {rgb, bytes()});
        // Width 9 gets a chroma row of 16 bytes with a multiple of 8, which has room for the fifth
        // pair, and of 9 bytes with a multiple of 1, which cuts it in half.
        layer.layer_options.outputs[0].align = Dims{.w = pitch_multiple};
        TestNet net(layer.build());
        ASSERT_EQ(net.forward_middle({rgb}), kOk);
        const TolN_Tensor& out = *OutputEnd::tensor(net.get(), OutputEnd::find(net.get(), 0));
        const Pitches pitch = pitches_of(out);
        const bool packed = which.layout == YUYV;
        const Picture yuv = encoded(rgb, which.layout, kRGB, false);
        for (int y = 0; y < out.dims.h; ++y) {
          std::vector<int> expected;
          // Two rows of NV21 have a single chroma row, so for y = 1 nothing is expected and that
          // whole row must still hold 0xff. YUYV has data in both rows.
          for (int pair = 0; pair < (width + 1) / 2 && (packed || y == 0); ++pair) {
            const int u = yuv.at(0, 1, y, pair), v = yuv.at(0, 2, y, pair);
            const auto luma = [&](int x) { return yuv.at(0, 0, y, x); };
            if (packed) expected.insert(expected.end(), {luma(2 * pair), u, luma(2 * pair + 1), v});
            if (!packed) expected.insert(expected.end(), {v, u});
          }
          // Fills the row up to its pitch, or cuts it there. Five VU pairs are 10 bytes: with a
          // pitch of 16 six untouched bytes follow, with a pitch of 9 the last U is dropped.
          expected.resize(pitch.row, 0xff);
          // YUYV rows start at the data itself, while the NV21 chroma starts one plane further on.
          const auto* const row =
              static_cast<const uint8_t*>(out.data) + (packed ? 0 : pitch.plane) + y * pitch.row;
          EXPECT_THAT(std::vector<int>(row, row + pitch.row), testing::ElementsAreArray(expected))
              << "row " << y;
        }
      }
    }
  }
}

TEST(ResizeBilinear, FollowsEachConvention) {
  const Values in = random_bytes({2, 3, 5, 7});
  for (const Size2 size : {Size2{3, 4}, {12, 259}, {1, 1}}) {
    for (const uint32_t flags : {0, 1, 2, 3}) {
      // Bit 0 of the flags aligns the corners and bit 1 uses half-pixel centres, so the four
      // values give each combination, both at once included.
      const uint32_t corners = flags & 1, half_pixel = flags >> 1;
      const auto expected = [&](auto blend) {
        const auto axis = [&](int i, int from, int to) {
          // With aligned corners the step is (from - 1) / (to - 1): 7 columns to 4 give 6 / 3 = 2,
          // against 7 / 4 without. For a single output sample that would divide by zero, so the
          // plain ratio is used.
          const int a = corners && to > 1;
          return taps(i, from, static_cast<float>(from - a) / (to - a), half_pixel);
        };
        return generate({2, 3, size.h, size.w}, [&](int n, int c, int y, int x) {
          const Taps ty = axis(y, 5, size.h), tx = axis(x, 7, size.w);
          // Blends along the row first and then between the two rows. Rounding happens at each
          // blend, so the order matters for an exact match.
          const auto across = [&](int row) {
            return blend(in.at(n, c, row, tx.first), in.at(n, c, row, tx.second), tx.weight);
          };
          return blend(across(ty.first), across(ty.second), ty.weight);
        });
      };
      TolN_ResizeBilinearLayer layer{.align_corners = corners, .half_pixel = half_pixel, .out_size = size};
      // Floats are skipped for the 1 by 1 output, as the float resize refuses a height of 1.
      if (size.h > 1) {
        EXPECT_THAT(run_layer({layer, {in}}),
                    Exactly(expected([](float a, float b, float w) { return a + w * (b - a); })));
      }
      // Weights are scaled by 2^bits: 0.5 is 4194304 at 23 bits. At 31 bits a weight takes up the
      // whole positive range of a 32-bit integer.
      for (const int bits : {23, 31}) {
        layer.fraction_bits = bits;
        EXPECT_THAT(
            run_layer({layer, {{in, bytes()}}}),
            Exactly(expected([&](int a, int b, float w) { return lerp(a, b, std::ldexp(w, bits), bits); })));
      }
    }
  }
}

TEST(ResizeBilinear, TakesStoredTablesThatStayInside) {
  const Values in({1, 1, 1, 3}, {10, 110, 250});
  // Builds a model whose resize reads its tables from a constant tensor. The workspace is cleared
  // so that none is left for computed tables. Entries are first tap, second tap and weight, the
  // columns before the rows.
  const auto stored = [&](const std::vector<int32_t>& tables) {
    const TolN_ResizeBilinearLayer layer{.out_size = {1, 2}, .fraction_bits = 8};
    Model model = LayerCase(layer, {{in, bytes()}}, {.constants = {tables}}).build();
    auto& env = model.env<ResizeBilinearEnv>();
    env.stored_tables = model.net().tensor(model.layer().constants, 0)->slot;
    env.workspace = 0;
    return model;
  };
  // With 8 bits, a weight of 64 is a quarter: 110 + (10 - 110) / 4 = 85, so taps may run
  // backwards. INT_MAX from 110 towards 250 ends at 255. The row entry has the same tap twice, so
  // its weight has no effect.
  EXPECT_THAT(TestNet(stored({1, 0, 64, 1, 2, INT_MAX, 0, 0, INT_MIN})).run({in}),
              Exactly({{1, 1, 1, 2}, {85, 255}}));
  // The source has columns 0 to 2 and one row. The first table names column 3 and the second row
  // -1, so both must be refused before a pixel is read.
  EXPECT_THAT(refusal_of(stored({0, 1, 0, 2, 3, 0, 0, 0, 0})), Is(kInvalidArgument));
  EXPECT_THAT(refusal_of(stored({0, 1, 0, 1, 2, 0, -1, 0, 0})), Is(kInvalidArgument));
  // Here the slot number itself leads to no tensor, which is a different status from a table with
  // bad contents.
  Model astray = stored({0});
  astray.env<ResizeBilinearEnv>().stored_tables = 1 << 30;
  EXPECT_THAT(refusal_of(astray), Is(kFailure));
}

TEST(ResizeNearestNeighbor, PicksItsSources) {
  // The sources fit these rules: mode 0 rounds i * 3 / 6 down; mode 1 aligns the corners and
  // rounds i * 2 / 5 to nearest; mode 2 rounds i * 3 / 6 to nearest with halves up, so i = 5 gives
  // 3 and is held at 2. The last case has one output sample, where aligned corners would divide by
  // zero.
  const struct {
    uint32_t mode;
    int size;
    std::vector<int> sources;
  } cases[] = {{0, 3, {0, 0, 1, 1, 2, 2}},
               {1, 3, {0, 0, 1, 1, 2, 2}},
               {2, 3, {0, 1, 1, 2, 2, 2}},
               {0, 4, {0, 2}},
               {1, 4, {0, 3}},
               {1, 4, {0}}};
  for (const auto& c : cases) {
    const int count = c.sources.size();
    const Values in = random_bytes({2, 2, c.size, c.size});
    const Values expected = generate({2, 2, count, count}, [&](int n, int p, int y, int x) {
      return in.at(n, p, c.sources[y], c.sources[x]);
    });
    const TolN_ResizeNearestNeighborLayer layer{.mode = NearestMode{c.mode}, .out_size = {count, count}};
    EXPECT_THAT(run_layer({layer, {{in, bytes()}}}), Exactly(expected));
    // The float form refuses an output side of 1, so that case runs on bytes alone.
    if (count > 1) {
      EXPECT_THAT(run_layer({layer, {in}}), Exactly(expected));
    }
  }
}

// Calls the layout rule directly on a built model, without a run; it accepts planes and answers
// kNotSupported for interleaved channels.
TEST(ResizeNearestNeighbor, LayoutRuleWantsPlanes) {
  for (const Layout layout : {NCHW, NHWC}) {
    Model model = LayerCase(TolN_ResizeNearestNeighborLayer{.out_size = {2, 2}}, {blank(layout, {})}).build();
    EXPECT_EQ(set_quant_resize_nearest_layout(&model.net(), model.layer_offset()),
              layout == NCHW ? kOk : kNotSupported);
  }
}

TEST(ImageOperators, RefuseBeforeTheyWrite) {
  constexpr CropWindow kCrop{0, 0, 2, 2};
  constexpr Size2 kSize{3, 3};
  // Correct in shape and wrong in type alone, so a refusal can be put down to the type.
  const Operand floats = blank(NCHW, {1, 3, 4, 6}, DataType::F32),
                words = blank(NCHW, {1, 3, 4, 6}, DataType::U16);
  // `two` lacks the third plane that RGB operators need, and `luma` is the valid first tensor for
  // cases where a chroma tensor is at fault.
  const Operand rgb = blank(NCHW, {1, 3, 4, 6}), two = blank(NCHW, {1, 2, 4, 6}),
                luma = blank(PlaneY, {1, 1, 4, 6});
  const auto bilinear_layer = [](Size2 size, uint8_t bits = 8) {
    return TolN_ResizeBilinearLayer{.out_size = size, .fraction_bits = bits};
  };
  // Two cases expect status 0. An empty batch succeeds even with a bad mode, as there is nothing
  // to sample, and the NV21 crop at 5, 1 runs but reports its window in a message.
  const struct {
    LayerCase layer;
    uint32_t status;
    const char* message = "";
  } cases[] = {
      {converter(kConverters[0], {floats}), 101, "Unsupported I420ToRGB(FL)"},
      {converter(kConverters[0], {words}), 2, "Wrong input data type in I420TORGB."},
      {converter(kConverters[0], image(I420), kRGB, DataType::U16), 101},
      {converter(kConverters[0], image(I420, 1, 6)), 2},
      {converter(kConverters[0], {blank(I420, {1, 1, 4, 6})}), 2},
      {converter(kConverters[0], {luma, blank(PlaneU, {1, 1, 2, 3}), blank(PlaneV, {1, 1, 2, 2})}), 2},
      {converter(kConverters[0],
                 {blank(PlaneY, {1, 1, 1, 6}), blank(PlaneU, {1, 1, 0, 3}), blank(PlaneV, {1, 1, 1, 3})}),
       2},
      {converter(kConverters[2], {luma, blank(PlaneU, {1, 1, 1, 6}), blank(PlaneV, {1, 1, 4, 3})}), 2},
      {converter(kConverters[1], image(YV12), kRGB, DataType::F32), 101, "YV12ToRGB (FL)."},
      {converter(kConverters[1], image(I420), kBGR), 101, "(datalayout:24, chlorder:1)"},
      {converter(kConverters[3], image(NV21), kRGB, DataType::U16), 101, "nv21torgb (input:49 output:82)"},
      {converter(kConverters[3], {luma, blank(PlaneVU, {1, 1, 3, 6})}), 2, "(B:1 1, C:1 1, H:3 4, W:6 6)"},
      {converter(kConverters[5], image(YUYV), kBadOrder), 101,
       "[ERROR] mf_TolN_YUYVToRGB_Neon_Quant_Inferface\n"},
      {color_crop(kColorCrops[0], image(I420), kCrop, kSize, kBadMode), 101,
       "[LOG] Unsupported Channel Order"},
      {color_crop(kColorCrops[0], image(I420), {0, 0, 0, 2}, kSize, kNearest), 2},
      {color_crop(kColorCrops[1], {floats}, kCrop, kSize, kNearest), 2, "(FLOAT)"},
      {color_crop(kColorCrops[2], image(YUV422P), kCrop, kSize, kBadMode), 101, "Unspported Resize Mode"},
      {color_crop(kColorCrops[3], image(NV21), kCrop, kSize, kBadMode), 2, "[ERRO] Unsupported Resize Mode"},
      {color_crop(kColorCrops[3], image(I420), kCrop, kSize, kNearest), 101,
       "[ERROR] mf_TolN_Crop_NV21ToRGB_Resize_U8_NEON.\n"},
      {color_crop(kColorCrops[5], {blank(YUYV, {0, 1, 2, 4})}, kCrop, kSize, kBadMode), 0},
      {plane_crop(kPlaneCrops[0], {two}, kCrop, kSize, kNearest), 2},
      {plane_crop(kPlaneCrops[0], {rgb}, kCrop, kSize, kBadMode), 101, "Unsupported Resize Mode."},
      {plane_crop(kPlaneCrops[1], image(NV21), kCrop, kSize, kBilinear), 2,
       "[Error] mf_TolN_Crop_NV21ToI444"},
      {plane_crop(kPlaneCrops[1], image(NV21), {5, 1, 2, 2}, kSize, kNearest), 0,
       "Crop[X,Y,H,W]: 5, 1, 2, 2 Out[H,W]: 3, 3"},
      {plane_crop(kPlaneCrops[3], image(UYVY), kCrop, kSize, kBilinear), 101, "Unsuppored resize mode (0)"},
      {rotation(kRotations[0], image(I420), kTurns[0], kBadOrder), 101,
       "Channel Order (2) in Crop_I420TORGB"},
      {rotation(kRotations[3], image(NV12), kTurns[0], kBadOrder), 101, "DataLayout(17)"},
      {rotation({Crop_RGBToGray_Rotate_Resize, NCHW}, {two}, kTurns[0]), 2},
      {rotation({Crop_Rotate_Resize, NCHW, 116}, {words}, kTurns[0]), 101, "Crop_Rotate_Resize(U16)."},
      {{TolN_CropLayer{.crop = {0, 0, 2, 5}}, image(NV21)}, 2, "should be even in crop"},
      {{TolN_CropLayer{.crop = kCrop}, {blank(NV21, {1, 1, 4, 6})}}, 2},
      {{TolN_CropLayer{.crop = kCrop}, image(I420)}, 2, "The input data layout in crop."},
      {{TolN_CropLayer{.crop = kCrop}, {rgb}, planar(DataType::F32)}, 101},
      {encoder(kEncoders[0], two), 2},
      {encoder(kEncoders[0], rgb, kRGB, DataType::F32), 101, "data type in RGBToI420!"},
      {encoder(kEncoders[1], blank(NCHW, {1, 3, 4, 5})), 2, "should be even in RGBTOYV12"},
      {encoder(kEncoders[2], floats), 101, "RGBToYUV422P(FL)"},
      {encoder(kEncoders[3], blank(NCHW, {1, 3, 1, 4})), 101, "height of NV21 should be even"},
      {encoder(kEncoders[4], rgb, kBadOrder), 101, "Layout(2) in RGBToYUYV."},
      {{bilinear_layer({1, 4}), {floats}}, 2, "Size Err: 1 4 \n"},
      {{bilinear_layer(kSize, 32), {rgb}}, 2},
      {{bilinear_layer(kSize), {two, rgb}}, 2},
      {{bilinear_layer(kSize), {blank(NCHW, {1, 1, 0, 4})}}, 2},
      {{bilinear_layer(kSize), {rgb, blank(NCHW, {2, 3, 2, 2})}}, 2, "batch size"},
      {{TolN_ResizeNearestNeighborLayer{.out_size = {4, 1}}, {floats}}, 2, "Float_OpEnv_Neon. 2\n"},
      {{TolN_ResizeNearestNeighborLayer{.out_size = kSize}, {words}}, 101, "Unsupported Data Type."},
  };
  // The loop variable must stay a reference, since the case number is worked out from its address.
  for (const auto& c : cases) {
    EXPECT_THAT(refusal_of(c.layer), Is(TolN_Status{c.status}, c.message)) << "case " << &c - cases;
  }
  for (const ResizeMode mode : {kBilinear, kNearest}) {
    Model model = plane_crop(kPlaneCrops[0], {rgb}, kCrop, kSize, mode).build();
    // A workspace that starts where the buffer ends has no room for a single table entry, and both
    // modes have to refuse it.
    model.env<CropEnv<ClassId::Crop_Resize>>().workspace = model.net().work_size;
    EXPECT_THAT(refusal_of(model), Is(kFailure));
  }
}

}  // namespace
}  // namespace sumbra::test
