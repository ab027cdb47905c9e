// Crops that rotate and scale their window, and most of them convert its colours on the way.
#include "ops/cpu/image/classes.h"
#include "ops/cpu/image/driver.h"

namespace sumbra {
namespace {

// These descriptors are bound as template arguments by reference, so they must stay constants at
// namespace scope. The formats of wrong_count and unsupported take one integer each; a changed
// text has to keep that placeholder.
constexpr ImageOperator kCropI420ToRGBRotateResize = {
    .format = ImageFormat::I420,
    .sampler = Sampler::Rotate,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Crop_I420ToRGB_Rotate_Resize(FL)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_I420TORGB_Rotate_Resize.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_I420ToRGB_Rotate_Resize_U8_NEON"},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in Crop_I420ToRGB_Rotate_Resize_U8_Neon.\n",
    .step = {"mf_TolN_Crop_I420ToRGB_Rotate_Resize_Neon_Quant_Inferface"},
    .unsupported =
        "[ERROR] Unsupperted Channel Order (%d) in Crop_I420TORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
};

// Apart from its texts this differs from the I420 descriptor only in the format, which tells the
// two orders of the chroma planes apart.
constexpr ImageOperator kCropYV12ToRGBRotateResize = {
    .format = ImageFormat::YV12,
    .sampler = Sampler::Rotate,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Crop_YV12ToRGB_Rotate_Resize(FL)"},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_YV12TORGB_Rotate_Resize_Neon_forward.",
                   kInvalidArgument},
    .driver = {"mf_TolN_Crop_YV12ToRGB_Rotate_Resize_U8_NEON"},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in Crop_YV12ToRGB_Rotate_Resize_Neon_U8.\n",
    .step = {"mf_TolN_Crop_YV12ToRGB_Rotate_Resize_Neon_Quant_Inferface"},
    .unsupported =
        "[ERROR] Unsupperted Channel Order (%d) in Crop_YV12TORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
};

// Only this descriptor fills in wrong_pairs and wrong_layouts. The first format takes eight
// integers, a pair for each of B, C, H and W, and the second takes two, so their order and number
// must be kept.
constexpr ImageOperator kCropNV21ToRGBRotateResize = {
    .format = ImageFormat::NV21,
    .sampler = Sampler::Rotate,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Crop_NV21ToRGB_Rotate_Resize(FL)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_NV21TORGB_Rotate_Resize_Neon_forward.",
                   kInvalidArgument},
    .driver = {"mf_TolN_Crop_NV21ToRGB_Rotate_Resize_U8_NEON"},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in Crop_NV21ToRGB_Rotate_Resize_U8.\n",
    .wrong_pairs =
        "[ERROR] The parameter is wrong inCrop_NV21ToRGB_Rotate_Resize_U8_Neon (B:%d %d, C:%d %d, H:%d %d, "
        "W:%d %d).\n",
    .wrong_layouts = "[ERROR] Unsupported input's layout (%d, %d) in Crop_NV21ToRGB_Rotate_Resize_U8_Neon.\n",
    .step = {"mf_TolN_Crop_NV21ToRGB_Rotate_Resize_Neon_Quant_Inferface"},
    .unsupported = "[ERROR] Unsupperted DataLayout(%d) in Crop_NV21TORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
};

constexpr ImageOperator kCropYUV422PToRGBRotateResize = {
    .format = ImageFormat::YUV422P,
    .sampler = Sampler::Rotate,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Crop_YUV422PToRGB_Rotate_Resize(FL)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_YUV422PTORGB_Rotate_Resize.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_YUV422PToRGB_Rotate_Resize_U8_NEON"},
    .wrong_count =
        "[ERROR] The number of inputs is wrong (%d) in Crop_YUYV422PToRGB_Rotate_Resize_Neon_U8.\n",
    .step = {"mf_TolN_Crop_YUV422PToRGB_Rotate_Resize_Neon_Quant_Inferface"},
    .unsupported =
        "[ERROR] Unsupperted Channel Order (%d) in Crop_YUV422PTORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
};

// No text for a wrong number of inputs is given here, nor in the descriptors that follow.
constexpr ImageOperator kCropYUYVToRGBRotateResize = {
    .format = ImageFormat::YUYV,
    .sampler = Sampler::Rotate,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Crop_YUYVToRGB_Rotate_Resize(FL)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_YUYVTORGB_Rotate_Resize.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_YUYVToRGB_Rotate_Resize_U8_NEON"},
    .step = {"mf_TolN_Crop_YUYVToRGB_Rotate_Resize_Neon_Quant_Inferface"},
    .unsupported =
        "[ERROR] Unsupperted Channel Order (%d) in Crop_YUYVTORGB_Rotate_Resize(U8_NEON/Bilinear).\n",
};

// The source is planar colour and the sink makes one grey value of its samples, so the order of
// the channels matters here too, and unsupported has a text for it.
constexpr ImageOperator kCropRGBToGrayRotateResize = {
    .format = ImageFormat::Planar,
    .sampler = Sampler::Rotate,
    .sink = SinkKind::RgbToGray,
    .float_form = {"[ERROR] Unsupported Crop_RGBToGray_Rotate_Resize(FL)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_RGBToGray_Rotate_Resize.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_RGBToGray_Rotate_Resize_U8_NEON"},
    .step = {"mf_TolN_Crop_RGBToGray_Rotate_Resize_Neon_Quant_Inferface"},
    .unsupported =
        "[ERROR] Unsupperted Channel Order (%d) in Crop_RGBToGray_Rotate_Resize(U8_NEON/Bilinear).\n",
};

// The samples go out without a change of colour, so no channel order can be refused, and driver,
// step and unsupported stay empty.
constexpr ImageOperator kCropYPlaneToGrayRotateResize = {
    .format = ImageFormat::Gray,
    .sampler = Sampler::Rotate,
    .sink = SinkKind::Plane,
    .float_form = {"[ERROR] Unsupported Crop_YPlaneToGray_Rotate_Resize(FL)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_YPlaneToGray_Rotate_Resize.", kInvalidArgument},
};

// Reads the same kind of image as kCropYUYVToRGBRotateResize, but under a format and with a sink
// for a single plane. Like the Y plane crop it has no order to refuse.
constexpr ImageOperator kCropYUYVToGrayRotateResize = {
    .format = ImageFormat::YUYVLuma,
    .sampler = Sampler::Rotate,
    .sink = SinkKind::Plane,
    .float_form = {"[ERROR] Unsupported Crop_YUYVToGray_Rotate_Resize(FL_C)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_YUYVTOGray_Rotate_Resize.", kInvalidArgument},
};

// Crop_Rotate_Resize keeps its input's format, and checks the types itself.
constexpr ImageOperator kRotateGray = {ImageFormat::Gray, Sampler::Rotate, SinkKind::Plane};
// Both descriptors are filled by position, so they depend on format, sampler and sink being the
// first members, in this order. Their texts stay empty because the forward function lets only U8
// input reach them.
constexpr ImageOperator kRotateColor = {ImageFormat::Planar, Sampler::Rotate, SinkKind::ThreePlanes};

// The U16 path, which does its own checks instead of going through run_image_operator. The caller
// has already made sure that both tensors have one channel, the only one that sample_rotated reads
// and writes for words.
TolN_Status rotate_words(const Operands& op, const ImageSettings& settings) {
  TOLN_TRY(check_output_type(op, DataType::U16));
  // An empty batch succeeds before its window is looked at, but after the output type is checked.
  if (op.input().dims.n == 0) return kOk;
  TOLN_TRY(check_window(settings.crop));
  // Only the batch sizes have to agree. Height and width may differ, since the mapping scales the
  // window to the output.
  if (op.output().dims.n != op.input().dims.n) return refuse_shapes();
  // An output without pixels must not go further: RotationMapping divides by its height and width.
  if (volume(op.output().dims) > 0) sample_rotated(op.in<uint16_t>(), settings.rotation, op.out<uint16_t>());
  return kOk;
}

// The type of the input chooses the path and the channel count the descriptor. One channel works
// for U8 and U16, three for U8 alone; a count that differs between input and output is refused
// like an unsupported one.
TolN_Status mf_TolN_Crop_Rotate_Resize_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_Crop_Rotate_ResizeLayer> op(net, env, layer);
  const auto both_have = [&](int channels) {
    return op.input().dims.c == channels && op.output().dims.c == channels;
  };
  switch (op.input().type) {
    // Floats are a known type without an implementation and give kNotSupported, whereas the types
    // that reach the default case give kInvalidArgument.
    case DataType::F32: return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported Crop_Rotate_Resize(FL)");
    case DataType::U16:
      if (both_have(1)) return rotate_words(op, settings_of(op));
      return TOLN_FAIL(
          kNotSupported,
          "[ERROR] Unsupported the channel size of input and output in Crop_Rotate_Resize(U16).");
    case DataType::U8:
      // The descriptor follows from the channel count: 1 to 1 is sampled as a single plane, 3 to 3
      // as three planes with no conversion between them.
      if (both_have(1)) return run_image_operator(kRotateGray, op, settings_of(op));
      if (both_have(3)) return run_image_operator(kRotateColor, op, settings_of(op));
      return TOLN_FAIL(kNotSupported,
                       "[ERROR] Unsupported the channel size of input and output in Crop_Rotate_Resize(U8).");
    default:
      return TOLN_FAIL(kInvalidArgument, "[ERROR] Wrong input data type in Crop_Rotate_Resize_Neon_forward.");
  }
}

// Makes a class with nothing but a Forward slot. It is consteval, so the result is a constant that
// can initialise the constinit objects below, and a mistake in a descriptor's use shows up when
// compiling.
template <const ImageOperator& What, class Layer, ClassId Id>
consteval TolN_OpEnvClass rotating_class() {
  return cpu_class<Layer, PlainEnv<Id, 36>>({.Forward = image_forward<What, Layer>});
}

// Three of the environments have a workspace word, although they keep no tables.
template <class Layer, ClassId Id>
consteval TolN_OpEnvClass long_class(RunSlot forward) {
  // The environment type is named twice, for the class and for its Init, and both must be the
  // same, since Init works on the environment that the class describes.
  return cpu_class<Layer, CropEnv<Id>>({.Init = init_keeping_workspace<CropEnv<Id>>, .Forward = forward});
}

// For the two conversions, YV12 and NV21, that need the longer environment. The third user, the
// plain crop, calls long_class directly because its Forward is written by hand.
template <const ImageOperator& What, class Layer, ClassId Id>
consteval TolN_OpEnvClass long_rotating_class() {
  return long_class<Layer, Id>(image_forward<What, Layer>);
}

}  // namespace

// The forward function reads its operands without checking them first, so it has to be registered
// through `checked` with these flags.
constinit const TolN_OpEnvClass kCropRotateResizeClass =
    long_class<TolN_Crop_Rotate_ResizeLayer, ClassId::Crop_Rotate_Resize>(
        checked<mf_TolN_Crop_Rotate_Resize_Forward, kData | kPlanar>);
constinit const TolN_OpEnvClass kCropI420ToRGBRotateResizeClass =
    rotating_class<kCropI420ToRGBRotateResize, TolN_Crop_I420ToRGB_Rotate_ResizeLayer,
                   ClassId::Crop_I420ToRGB_Rotate_Resize>();
// The choice between long_rotating_class and rotating_class fixes the environment type, so this
// entry cannot be switched to the shorter helper without changing the environment as well.
constinit const TolN_OpEnvClass kCropYV12ToRGBRotateResizeClass =
    long_rotating_class<kCropYV12ToRGBRotateResize, TolN_Crop_YV12ToRGB_Rotate_ResizeLayer,
                        ClassId::Crop_YV12ToRGB_Rotate_Resize>();
constinit const TolN_OpEnvClass kCropNV21ToRGBRotateResizeClass =
    long_rotating_class<kCropNV21ToRGBRotateResize, TolN_Crop_NV21ToRGB_Rotate_ResizeLayer,
                        ClassId::Crop_NV21ToRGB_Rotate_Resize>();
constinit const TolN_OpEnvClass kCropYUV422PToRGBRotateResizeClass =
    rotating_class<kCropYUV422PToRGBRotateResize, TolN_Crop_YUV422PToRGB_Rotate_ResizeLayer,
                   ClassId::Crop_YUV422PToRGB_Rotate_Resize>();
constinit const TolN_OpEnvClass kCropYUYVToRGBRotateResizeClass =
    rotating_class<kCropYUYVToRGBRotateResize, TolN_Crop_YUYVToRGB_Rotate_ResizeLayer,
                   ClassId::Crop_YUYVToRGB_Rotate_Resize>();
constinit const TolN_OpEnvClass kCropRGBToGrayRotateResizeClass =
    rotating_class<kCropRGBToGrayRotateResize, TolN_Crop_RGBToGray_Rotate_ResizeLayer,
                   ClassId::Crop_RGBToGray_Rotate_Resize>();
constinit const TolN_OpEnvClass kCropYPlaneToGrayRotateResizeClass =
    rotating_class<kCropYPlaneToGrayRotateResize, TolN_Crop_YPlaneToGray_Rotate_ResizeLayer,
                   ClassId::Crop_YPlaneToGray_Rotate_Resize>();
// The layer type and the ClassId are separate arguments and nothing here ties them together; when
// an entry is copied, descriptor, layer and id have to be changed together.
constinit const TolN_OpEnvClass kCropYUYVToGrayRotateResizeClass =
    rotating_class<kCropYUYVToGrayRotateResize, TolN_Crop_YUYVToGray_Rotate_ResizeLayer,
                   ClassId::Crop_YUYVToGray_Rotate_Resize>();

}  // namespace sumbra
