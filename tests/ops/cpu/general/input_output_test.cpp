// The Input and Output operators, joined by nothing but their tensor.
#include <cmath>
#include <numeric>

#include "base/arithmetic.h"
#include "engine/io.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

struct Form {
  DataType type;
  Layout layout;
  std::array<int32_t, 4> align = {1, 1, 1, 1};
};

class Pipe : public TestNet {
 public:
  explicit Pipe(const Format& tensor) : TestNet(build(tensor)) {}

  TolN_Status pass(const Form& from, void* in, const Form& to, void* out) {
    Quil_Net_SetInputDataType(get(), 0, from.type);
    Quil_Net_SetInputLayout(get(), 0, from.layout);
    Quil_Net_SetInputAlign(get(), 0, from.align.data());
    Quil_Net_SetInputData(get(), 0, in);
    Quil_Net_SetOutputDataType(get(), 0, to.type);
    Quil_Net_SetOutputLayout(get(), 0, to.layout);
    Quil_Net_SetOutputAlign(get(), 0, to.align.data());
    Quil_Net_SetOutputData(get(), 0, out);
    return Quil_Net_Forward(get(), nullptr);
  }
  void* tensor_data() const { return InputEnd::tensor(get(), InputEnd::find(get(), 0))->data; }

 private:
  static Model build(const Format& format) {
    Builder builder(guarded());
    builder.output(builder.input(format));
    return builder.build();
  }
};

// Strides of N, C, D, H and W, worked out by hand for the dims {2, 3, 2, 5} and a depth of 1 or 2.
struct Arrangement {
  Layout layout;
  std::array<int32_t, 4> align;
  std::array<int, 5> strides;

  // Exactly as long as its last element needs.
  template <class T>
  std::vector<T> arrange(const Values& values) const {
    std::vector<T> buffer;
    generate(values.dims, [&](int n, int c, int z, int y, int x) {
      const size_t at = n * strides[0] + c * strides[1] + z * strides[2] + y * strides[3] + x * strides[4];
      buffer.resize(std::max(buffer.size(), at + 1));
      return buffer[at] = static_cast<T>(values.at(n, c, z, y, x));
    });
    return buffer;
  }
};

template <class In, class Out>
void expect_passes(const Format& tensor, const Arrangement& from, const Arrangement& to) {
  const Values values = random_bytes(tensor.dims);
  std::vector<In> in = from.arrange<In>(values);
  const std::vector<Out> expected = to.arrange<Out>(values);
  std::vector<Out> out(expected.size());
  EXPECT_EQ(Pipe(tensor).pass({model::kDataType<In>, from.layout, from.align}, in.data(),
                              {model::kDataType<Out>, to.layout, to.align}, out.data()),
            kOk);
  EXPECT_EQ(out, expected);
}

TEST(InputOutput, ArraysChangeTypeLayoutAndPitch) {
  constexpr Dims kDims{2, 3, 2, 5};
  const Arrangement flat[] = {{Layout::NCHW, {1, 1, 1, 1}, {30, 10, 0, 5, 1}},
                              {Layout::NCHW, {4, 5, 1, 1}, {60, 20, 0, 8, 1}},
                              {Layout::NHWC, {1, 1, 1, 1}, {30, 1, 0, 15, 3}},
                              {Layout::NHWC, {4, 8, 50, 1}, {50, 1, 0, 24, 4}}};
  for (const Arrangement& from : flat) {
    for (const Arrangement& to : flat) {
      expect_passes<float, float>({.dims = kDims}, from, to);
      expect_passes<uint8_t, uint8_t>({.dims = kDims}, from, to);
      expect_passes<uint8_t, uint8_t>({.dims = kDims, .type = DataType::U8}, from, to);
      expect_passes<uint16_t, uint16_t>({.dims = kDims, .type = DataType::U16}, from, to);
    }
  }
  const Arrangement deep{Layout::NCDHW, {2, 8, 5, 128}, {128, 35, 16, 6, 1}};
  const Arrangement interleaved{Layout::NDHWC, {4, 1, 3, 1}, {84, 1, 42, 20, 4}};
  expect_passes<float, float>({.dims = {2, 3, 2, 5, 2}, .layout = Layout::NCDHW}, interleaved, deep);
  expect_passes<uint8_t, uint8_t>({.dims = {2, 3, 2, 5, 2}, .type = DataType::U8, .layout = Layout::NCDHW},
                                  deep, deep);
}

TEST(InputOutput, FloatsBecomeBytesByTruncation) {
  std::vector<float> in = {-1.5f, 0.7f, 254.9f, 300, NAN};
  Bytes out(5);
  EXPECT_EQ(Pipe({.dims = {1, 1, 1, 5}})
                .pass({DataType::F32, Layout::NCHW}, in.data(), {DataType::U8, Layout::NCHW}, out.data()),
            kOk);
  EXPECT_THAT(out, ElementsAre(0, 0, 254, 255, 255));
}

TEST(InputOutput, ASharedBufferIsLetGoOfWhenTheNextCannotBeShared) {
  Pipe pipe({.dims = {1, 1, 2, 2}});
  const Form dense{DataType::F32, Layout::NCHW};
  std::vector<float> first = {1, 2, 3, 4}, second = {5, 6, 0, 7, 8}, out(4);
  ASSERT_EQ(pipe.pass(dense, first.data(), dense, out.data()), kOk);
  EXPECT_EQ(pipe.tensor_data(), first.data());
  ASSERT_EQ(pipe.pass({DataType::F32, Layout::NCHW, {3, 1, 1, 1}}, second.data(), dense, out.data()), kOk);
  EXPECT_THAT(out, ElementsAre(5, 6, 7, 8));
  EXPECT_THAT(first, ElementsAre(1, 2, 3, 4));
}

TEST(InputOutput, CameraImagesTakeTheTensorsPitches) {
  // 2 x 4 pixels into rows of 8 bytes; 0 marks a byte of the tensor that holds nothing.
  const Bytes luma = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0};
  const struct {
    Layout caller, tensor;
    int channels, size;
    Bytes chroma;
    bool comes_back = true;
  } cases[] = {
      {Layout::NV21, Layout::NV21, 2, 12, {9, 10, 11, 12}},
      {Layout::NV12, Layout::NV21, 2, 12, {10, 9, 12, 11}},
      {Layout::I420, Layout::I420, 2, 12, {9, 10, 0, 0, 11, 12}, false},
      {Layout::YUV422P, Layout::YUV422P, 2, 16, {9, 10, 11, 12, 0, 0, 0, 0, 13, 14, 15, 16}},
      {Layout::YUYV, Layout::YUYV, 1, 8, {}},
      {Layout::PlaneY, Layout::PlaneY, 1, 8, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    Bytes in(c.size), out(c.comes_back ? c.size : 16), expected = luma;
    std::iota(in.begin(), in.end(), 1);
    expected.insert(expected.end(), c.chroma.begin(), c.chroma.end());
    Pipe pipe({.dims = {1, c.channels, 2, 4}, .type = DataType::U8, .layout = c.tensor});
    ASSERT_EQ(pipe.pass({DataType::U8, c.caller}, in.data(),
                        {DataType::U8, c.comes_back ? c.caller : Layout::NCHW}, out.data()),
              kOk);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(static_cast<uint8_t*>(pipe.tensor_data())[i], expected[i] != 0 ? expected[i] : 0xff) << i;
    }
    EXPECT_TRUE(!c.comes_back || out == in);
  }
}

TEST(InputOutput, AnOddWidthGetsTheChromaThatItsTensorHoldsForTheLastPixel) {
  // Rows of 8 bytes. A caller's chroma rows are W / 2 samples or W bytes of pairs long; what else the tensor
  // holds repeats the last sample of its kind, or is gray where there is no whole one. 0 marks a byte that
  // holds nothing, 128 is the chroma of gray.
  const struct {
    Layout caller, tensor;
    int width;
    Bytes tensor_chroma;
    int32_t row_align = 1;
  } cases[] = {
      {Layout::NV21, Layout::NV21, 5, {11, 12, 13, 14, 15, 14}},
      {Layout::NV12, Layout::NV21, 5, {12, 11, 14, 13, 14, 15}},
      {Layout::NV21, Layout::NV21, 5, {17, 18, 19, 20, 21, 20}, 8},  // not the byte after, so not shared
      {Layout::NV21, Layout::NV21, 1, {128, 128}},                   // half a pair
      {Layout::NV12, Layout::NV21, 1, {128, 128}},
      {Layout::I420, Layout::I420, 5, {11, 12, 12, 0, 13, 14, 14}},
      {Layout::I420, Layout::I420, 1, {128, 0, 0, 0, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const int row = round_up(c.width, c.row_align);
    Bytes in(c.caller == Layout::I420 ? 2 * row + 2 * (c.width / 2) : 3 * row), out(in.size());
    std::iota(in.begin(), in.end(), 1);
    Pipe pipe({.dims = {1, 2, 2, c.width}, .type = DataType::U8, .layout = c.tensor});
    const Form form{DataType::U8, c.caller, {c.row_align, 1, 1, 1}};
    ASSERT_EQ(pipe.pass(form, in.data(), {DataType::U8, c.caller}, out.data()), kOk);
    const auto* const tensor = static_cast<const uint8_t*>(pipe.tensor_data());
    for (size_t i = 0; i < c.tensor_chroma.size(); ++i) {
      EXPECT_EQ(tensor[16 + i], c.tensor_chroma[i] != 0 ? c.tensor_chroma[i] : 0xff) << i;
    }
    // Planes of 4:2:0 go back at the full pitch, padding not at all, and half a pair as the gray it became.
    if (c.width == 1 && c.caller != Layout::I420) in.back() = 128;
    EXPECT_TRUE(c.caller == Layout::I420 || c.row_align > 1 || out == in);
  }
}

TEST(InputOutput, AnImageIsSharedOnlyWhenEveryPlaneLiesAlikeAndNoReaderLeavesIt) {
  const struct {
    Layout caller, tensor;
    int32_t row_align;
    bool shared;
  } cases[] = {{Layout::NV21, Layout::NV21, 8, true},  {Layout::NV21, Layout::NV21, 16, false},
               {Layout::NV12, Layout::NV21, 1, false}, {Layout::YV12, Layout::YV12, 1, true},
               {Layout::YV12, Layout::YV12, 8, false}, {Layout::YUV422P, Layout::YUV422P, 1, true}};
  for (const auto& c : cases) {
    for (const bool read_as_array : {false, true}) {
      Builder builder(guarded());
      const Tensor image = builder.input({.dims = {1, 2, 4, 8}, .type = DataType::U8, .layout = c.tensor});
      if (read_as_array) builder.add(TolN_ReLULayer{}, {image});
      TestNet net(builder.build());
      Bytes in(128);
      const int32_t align[] = {c.row_align, 0};
      Quil_Net_SetInputLayout(net.get(), 0, c.caller);
      Quil_Net_SetInputAlign(net.get(), 0, align);
      Quil_Net_SetInputData(net.get(), 0, in.data());
      ASSERT_EQ(Quil_Net_Forward(net.get(), nullptr), kOk);
      const bool fills_its_tensor = c.caller == Layout::YUV422P;
      EXPECT_EQ(net->tensor(image.offset).data == in.data(), c.shared && (fills_its_tensor || !read_as_array))
          << &c - cases;
    }
  }
}

TEST(InputOutput, RefuseWhatTheyCannotConvert) {
  constexpr auto F32 = DataType::F32, U8 = DataType::U8;
  const struct {
    Form tensor, from, to;
    TolN_Status status;
    const char* message = "";
  } cases[] = {
      {{U8, Layout::NCHW}, {F32, Layout::NCHW}, {U8, Layout::NCHW}, kNotSupported},
      {{U8, Layout::NCHW}, {U8, Layout::NCHW}, {F32, Layout::NCHW}, kNotSupported},
      {{F32, Layout::NCHW}, {F32, Layout::NCDHW}, {F32, Layout::NCHW}, kNotSupported},
      {{U8, Layout::NCHW}, {U8, Layout::NCHW}, {U8, Layout::NCDHW}, kNotSupported},
      {{F32, Layout::NCHW},
       {U8, Layout::NV21},
       {F32, Layout::NCHW},
       kInvalidArgument,
       "The data type of output."},
      {{U8, Layout::NV21}, {U8, Layout::YUYV}, {U8, Layout::NV21}, kInvalidArgument, "YUYV's channel size"},
      {{U8, Layout::NV12},
       {U8, Layout::NV12},
       {U8, Layout::NV21},
       kNotSupported,
       "transform in Output OpEnv!"},
      {{U8, Layout::PlaneY}, {U8, Layout::PlaneU}, {U8, Layout::NCHW}, kNotSupported, "Data Layout (40)"},
      {{F32, Layout::NCHW},
       {DataType::F16, Layout::NCHW},
       {F32, Layout::NCHW},
       kNotSupported,
       "Input_OpEnv_Neon"},
  };
  for (const auto& c : cases) {
    std::vector<float> in(32), out(32);
    Pipe pipe({.dims = {1, 2, 2, 4}, .type = c.tensor.type, .layout = c.tensor.layout});
    testing::internal::CaptureStdout();
    const Refusal refusal{pipe.pass(c.from, in.data(), c.to, out.data()),
                          testing::internal::GetCapturedStdout()};
    EXPECT_THAT(refusal, Is(c.status, c.message)) << "case " << &c - cases;
  }
}

}  // namespace
}  // namespace sumbra::test
