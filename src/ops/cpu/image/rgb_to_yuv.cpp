// Converters of a whole planar RGB image to YUV. Chroma is not averaged: a pair of pixels takes that of its
// second, and a 4:2:0 block that of its lower pair.
#include "ops/cpu/image/classes.h"
#include "ops/cpu/image/color.h"
#include "ops/cpu/image/driver.h"

namespace sumbra {
namespace {

// Bytes are rounded; floats are truncated, and NaN gives 0.
constexpr int32_t kChromaBias = kNeutralChroma * kColorOne + kColorHalf;

// The byte overloads work in fixed point, the float ones below in single precision, and convert
// picks between them by the type of its channels. The cast does not clamp, so weighted_luma must
// not exceed what a white pixel gives.
uint8_t luma_of(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((weighted_luma(r, g, b) + kColorHalf) >> kColorShift);
}
// The weights are those of the float form times 65536, so 0.5 becomes 32768. They add up to zero,
// which leaves a grey pixel with the bias alone. With a neutral value of 128 and 16 fraction bits,
// pure blue gives (32768 * 255 + 8421376) >> 16 = 256, one more than a byte holds, hence to_byte.
uint8_t u_of(uint8_t r, uint8_t g, uint8_t b) {
  return to_byte((-11056 * r - 21712 * g + 32768 * b + kChromaBias) >> kColorShift);
}
uint8_t v_of(uint8_t r, uint8_t g, uint8_t b) {
  return to_byte((32768 * r - 27440 * g - 5328 * b + kChromaBias) >> kColorShift);
}

// The order of the arguments matters: std::max returns its first one when a comparison with NaN
// fails. The clamp has to come before the cast, which is undefined for a float outside the range
// of a byte.
uint8_t truncated(float x) { return static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, x))); }
uint8_t luma_of(float r, float g, float b) { return truncated(0.299f * r + 0.587f * g + 0.114f * b); }
uint8_t u_of(float r, float g, float b) { return truncated(-0.1687f * r - 0.3313f * g + 0.5f * b + 128); }
uint8_t v_of(float r, float g, float b) { return truncated(0.5f * r - 0.4187f * g - 0.0813f * b + 128); }

// Carries one run from convert to the store functions. store_packed may write one luma sample past
// an odd count, so kStripColumns has to be even. A run must also start at an even column, or its
// pairs would not be those of the image.
struct YuvRun {
  uint8_t y[kStripColumns], u[kStripColumns / 2], v[kStripColumns / 2];
};

// An odd last pixel counts as a pair.
template <class T>
void convert(const View<const T>& in, const PixelRun& run, bool with_chroma, YuvRun& __restrict yuv) {
  const auto channel = [&](int c) { return in.row(run.n, c, run.y) + run.x; };
  const T *const r = channel(0), *const g = channel(1), *const b = channel(2);
  const int count = run.count;
  for (int i = 0; i < count; ++i) yuv.y[i] = luma_of(r[i], g[i], b[i]);
  // The chroma arrays stay unset here, so the caller must not store them for such a row.
  if (!with_chroma) return;
  const auto take_chroma = [&](int pair, int i) {
    yuv.u[pair] = u_of(r[i], g[i], b[i]);
    yuv.v[pair] = v_of(r[i], g[i], b[i]);
  };
  // Pair 0 takes pixel 1, pair 1 takes pixel 3. With five pixels the line after the loop gives
  // pair 2 the chroma of pixel 4.
  for (int pair = 0; pair < count / 2; ++pair) take_chroma(pair, 2 * pair + 1);
  if (count % 2 != 0) take_chroma(count / 2, count - 1);
}

// first[0], second[0], first[1], ..., until `count` bytes are written.
void interleave(const uint8_t* first, const uint8_t* second, int count, uint8_t* to) {
  for (int i = 0; i < count / 2; ++i) {
    to[2 * i] = first[i];
    to[2 * i + 1] = second[i];
  }
  // With a count of 5 the loop has written four bytes, and the last is first[2]; its partner has
  // no space.
  if (count % 2 != 0) to[count - 1] = first[count / 2];
}

// The pixels of a run that are stored with their chroma: an odd last one counts twice, so that its pair is
// whole, where the row has space for `room` pixels from the run on.
int stored_pixels(const PixelRun& run, int64_t room) {
  // Five pixels become six if the row has room for eight, but stay five if it has room for five.
  // An even count is unchanged.
  return static_cast<int>(std::min<int64_t>(round_up<int64_t>(run.count, 2), room));
}

void store_packed(const View<uint8_t>& out, const PixelRun& run, YuvRun& yuv) {
  // A packed pixel takes two bytes, so half the row pitch is the number of pixels that a row can
  // hold.
  const int count = stored_pixels(run, out.pitch.row / 2 - run.x);
  // The count grows by one at most, and the added pixel repeats the last luma, so that no unset
  // byte is stored.
  if (count > run.count) yuv.y[run.count] = yuv.y[run.count - 1];
  uint8_t chroma[kStripColumns];
  interleave(yuv.u, yuv.v, count, chroma);
  // The chroma is already in the order U, V, U, V. Mixing it with the luma gives y0 u0 y1 v0 for
  // the first pair, two bytes for each pixel.
  interleave(yuv.y, chroma, 2 * count, out.row(run.n, 0, run.y) + 2 * run.x);
}

// Chroma rows have the luma's pitch, unlike those that the 4:2:0 readers expect: a row of them serves two
// rows of pixels, in 4:2:2 by holding their samples side by side.
void store_chroma(ImageFormat format, const View<uint8_t>& out, const PixelRun& run, const YuvRun& yuv) {
  // In 4:2:0 only odd rows get here, so rows 1 and 3 fill chroma rows 0 and 1. In 4:2:2 rows 0 and
  // 1 both go to chroma row 0.
  uint8_t* const line = out.row(run.n, 1, run.y / 2);
  if (format == ImageFormat::NV21)
    return interleave(yuv.v, yuv.u, stored_pixels(run, out.pitch.row - run.x), line + run.x);
  // For an image 8 wide, row 3 goes to chroma row 1 from byte 4 on, beside the samples of row 2.
  const bool second_half = format == ImageFormat::YUV422P && run.y % 2 != 0;
  uint8_t* const first_plane = line + (second_half ? out.dims.w / 2 : 0) + run.x / 2;
  const bool v_first = format == ImageFormat::YV12;
  std::copy_n(v_first ? yuv.v : yuv.u, run.count / 2, first_plane);
  // The second chroma plane starts half a plane after the first, which takes an even height to
  // fall on a row boundary. Halving the count loses nothing, since the encoders of these three
  // formats refuse an odd width.
  std::copy_n(v_first ? yuv.u : yuv.v, run.count / 2, first_plane + out.pitch.plane / 2);
}

template <class T>
void convert_image(ImageFormat format, const View<const T>& in, const View<uint8_t>& out) {
  const bool chroma_in_every_row = format == ImageFormat::YUV422P || format == ImageFormat::YUYV;
  for_each_run(in.dims, kStripColumns, [&](const PixelRun& run) {
    // The lower row of a 4:2:0 block supplies its chroma, so even rows can skip that work. A last
    // row without a partner would leave its chroma unwritten, which is why these encoders insist
    // on an even height.
    const bool with_chroma = chroma_in_every_row || run.y % 2 != 0;
    YuvRun yuv;
    convert(in, run, with_chroma, yuv);
    if (format == ImageFormat::YUYV) return store_packed(out, run, yuv);
    std::copy_n(yuv.y, run.count, out.row(run.n, 0, run.y) + run.x);
    if (with_chroma) store_chroma(format, out, run, yuv);
  });
}

struct Kernel {
  const char* name = nullptr;
  const char* wrong_output = nullptr;  // its own refusal of the output's type
};

// The refusals stand in the order in which they are made.
struct Encoder {
  ImageFormat format;
  // Without a text the size is not checked at all, as in kToYUYV.
  Complaint odd_size = {};
  const char* float_input = nullptr;  // null when there is a float kernel
  const char* wrong_input = nullptr;
  const char* wrong_output = nullptr;  // null when the kernel refuses it
  Kernel byte_kernel = {};
  Kernel float_kernel = {};
  const char* wrong_order = nullptr;  // a format, given the order
};

template <class T>
TolN_Status run_kernel(const Encoder& encoder, const Kernel& kernel, const Operands& op, ChannelOrder order) {
  // Type and order are checked before the empty batch is let through, so a batch of no images can
  // still be refused for either of them.
  if (op.output().type != DataType::U8)
    return TOLN_FAIL_AS(kernel.name, kNotSupported, "%s", kernel.wrong_output);
  if (!is_valid(order))
    return TOLN_FAIL_AS(kernel.name, kNotSupported, encoder.wrong_order, to_underlying(order));
  const Dims &in = op.input().dims, &out = op.output().dims;
  if (in.n == 0) return kOk;
  const bool packed = encoder.format == ImageFormat::YUYV;
  // For 640x480 pixels the output is 2 channels of 480 rows by 640, the second channel holding all
  // the chroma; for YUYV it is 1 channel of 480 rows by 1280. The width is doubled in 64 bits so
  // that it cannot overflow.
  if (in.c < 3 || out.n != in.n || out.c != (packed ? 1 : 2) || out.h != in.h ||
      out.w != int64_t{in.w} * (packed ? 2 : 1)) {
    return refuse_shapes();
  }
  if (volume(in) > 0) convert_image(encoder.format, in_rgb_order(op.in<T>(), order), op.out<uint8_t>());
  return kOk;
}

TolN_Status encode(const Encoder& encoder, const Operands& op, ChannelOrder order) {
  TOLN_TRY(check_operands(op, kData | kPlanar));
  const TolN_Tensor& out = op.output();
  // NV21 may have an odd width, because stored_pixels completes its last pair where the row has
  // room. The size tested is that of the output; run_kernel compares it with the input later.
  const bool odd = out.dims.h % 2 != 0 || (encoder.format != ImageFormat::NV21 && out.dims.w % 2 != 0);
  if (odd && encoder.odd_size.text != nullptr)
    return TOLN_FAIL(encoder.odd_size.status, "%s", encoder.odd_size.text);

  if (op.input().type == DataType::F32) {
    if (encoder.float_input != nullptr) return TOLN_FAIL(kNotSupported, "%s", encoder.float_input);
    // This is reached only when float_input is null, so an encoder without that text must fill in
    // float_kernel.
    TOLN_CHECK(run_kernel<float>(encoder, encoder.float_kernel, op, order), "[ERROR] %s.",
               encoder.float_kernel.name);
    return kOk;
  }
  if (op.input().type != DataType::U8) return TOLN_FAIL(kInvalidArgument, "%s", encoder.wrong_input);
  if (out.type != DataType::U8 && encoder.wrong_output != nullptr)
    return TOLN_FAIL(kNotSupported, "%s", encoder.wrong_output);
  TOLN_CHECK(run_kernel<uint8_t>(encoder, encoder.byte_kernel, op, order), "[ERROR] %s.",
             encoder.byte_kernel.name);
  return kOk;
}

constexpr Encoder kToI420 = {
    .format = ImageFormat::I420,
    .odd_size = {"[ERROR] The height or width of output should be even in RGBTOI420", kInvalidArgument},
    .float_input = "[ERROR] Unspported RGBToI420(FL)",
    .wrong_input = "[ERROR] Wrong input data type in RGBToI420_Neon_forward.",
    .byte_kernel = {"mf_TolN_RGBToI420_Quant_OpEnv_U8_NEON", "[ERROR] Unsupported data type in RGBToI420!"},
    .wrong_order = "[ERROR] Unsupported Input Data Layout(%d) in RGBToI420.\n",
};

constexpr Encoder kToYV12 = {
    .format = ImageFormat::YV12,
    .odd_size = {"[ERROR] The height or width of output should be even in RGBTOYV12", kInvalidArgument},
    .float_input = "[ERROR] Unsupported RGBToYV12 (FL).",
    .wrong_input = "[ERROR] Wrong input data type in RGBTOYV12.",
    .byte_kernel = {"mf_TolN_RGBToYV12_Quant_OpEnv_U8_NEON", "Unsupported data type in RGBToYV12 OpEnv!"},
    .wrong_order = "[ERROR] Unsupported Input Data Layout(%d).\n",
};

constexpr Encoder kToYUV422P = {
    .format = ImageFormat::YUV422P,
    .odd_size = {"[ERROR] The height or width of output should be even in RGBTOYUV422P", kInvalidArgument},
    .float_input = "[ERROR] Unsupported RGBToYUV422P(FL)",
    .wrong_input = "[ERROR] Wrong input data type in RGBTOYUV422P.",
    .byte_kernel = {"mf_TolN_RGBToYUV422P_Quant_OpEnv_U8_NEON",
                    "Unsupported data type in RGBToYUV422P OpEnv!"},
    .wrong_order = "[ERROR] Unsupported Input Data Layout(%d) in RGBToYUV422P.\n",
};

// The one encoder with a float kernel. For byte input encode refuses a wrong output type, so
// byte_kernel needs no text for it; for float input that is left to run_kernel, and float_kernel
// has one.
constexpr Encoder kToNV21 = {
    .format = ImageFormat::NV21,
    .odd_size = {"[ERROR] The height of NV21 should be even in RGBTONV21."},
    .wrong_input = "[ERROR] Wrong input data type in RGBTONV21.",
    .wrong_output = "[ERROR] Unsupported data type in FixedBits RGBToNV21!",
    .byte_kernel = {"mf_TolN_RGBToNV21_Quant_OpEnv_U8_NEON"},
    .float_kernel = {"mf_TolN_RGBToNV21_Quant_OpEnv_FL_NEON",
                     "[ERROR] The Data Type of output should be U8 in RGBToNV21(FL_C)!"},
    .wrong_order = "[ERROR] Unsupported Input Data Layout(%d) in RGBToNV21.\n",
};

// Odd sizes are accepted: every row has its own chroma, and store_packed completes an odd last
// pair.
constexpr Encoder kToYUYV = {
    .format = ImageFormat::YUYV,
    .float_input = "[ERROR] Unsupported RGBTOYUYV(FL)",
    .wrong_input = "[ERROR] Wrong input data type in RGBTOYUYV.",
    .wrong_output = "[ERROR] Unsupported data type in FixedBits RGBToYUYV!",
    .byte_kernel = {"mf_TolN_RGBToYUYV_Quant_OpEnv_U8_NEON"},
    .wrong_order = "[ERROR] Unsupported Input Data Layout(%d) in RGBToYUYV.\n",
};

// The encoder is a template argument by reference, so it needs static storage, and each layer type
// gets a function of its own. Layer must have an `order` member.
template <const Encoder& What, class Layer>
TolN_Status encoder_forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<Layer> op(net, env, layer);
  return encode(What, op, op.layer().order);
}

constexpr RunSlot RGBToI420_Neon_forward = encoder_forward<kToI420, TolN_RGBToI420Layer>;
constexpr RunSlot mf_TolN_RGBToYV12_Forward = encoder_forward<kToYV12, TolN_RGBToYV12Layer>;
constexpr RunSlot mf_TolN_RGBToYUV422P_Forward = encoder_forward<kToYUV422P, TolN_RGBToYUV422PLayer>;
constexpr RunSlot mf_TolN_RGBToNV21_Forward = encoder_forward<kToNV21, TolN_RGBToNV21Layer>;
constexpr RunSlot mf_TolN_RGBToYUYV_Forward = encoder_forward<kToYUYV, TolN_RGBToYUYVLayer>;

}  // namespace

constinit const TolN_OpEnvClass kRGBToI420Class =
    cpu_class<TolN_RGBToI420Layer, PlainEnv<ClassId::RGBToI420, 36>>({.Forward = RGBToI420_Neon_forward});
constinit const TolN_OpEnvClass kRGBToYV12Class =
    cpu_class<TolN_RGBToYV12Layer, PlainEnv<ClassId::RGBToYV12, 36>>({.Forward = mf_TolN_RGBToYV12_Forward});
constinit const TolN_OpEnvClass kRGBToYUV422PClass =
    cpu_class<TolN_RGBToYUV422PLayer, PlainEnv<ClassId::RGBToYUV422P, 36>>(
        {.Forward = mf_TolN_RGBToYUV422P_Forward});
constinit const TolN_OpEnvClass kRGBToNV21Class =
    cpu_class<TolN_RGBToNV21Layer, PlainEnv<ClassId::RGBToNV21, 36>>({.Forward = mf_TolN_RGBToNV21_Forward});
constinit const TolN_OpEnvClass kRGBToYUYVClass =
    cpu_class<TolN_RGBToYUYVLayer, PlainEnv<ClassId::RGBToYUYV, 36>>({.Forward = mf_TolN_RGBToYUYV_Forward});

}  // namespace sumbra
