// Crops that scale their window to the output's size, and most of them convert its colours on the way.
#include <utility>

#include "ops/cpu/image/classes.h"
#include "ops/cpu/image/driver.h"

namespace sumbra {
namespace {

// A bad mode has no wrong_mode text here, so check_step refuses it with `unsupported`, and only
// when the batch is not empty. Likewise the null wrong_count and wrong_layouts leave the number of
// inputs and their layouts unjudged.
constexpr ImageOperator kCropResize = {
    .format = ImageFormat::Planar,
    .sampler = Sampler::Resize,
    .sink = SinkKind::ThreePlanes,
    .float_form = {"[ERROR] Unsupported Crop_Resize(FL)"},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_Resize_Neon_forward.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_Resize_Quant_OpEnv_U8_NEON"},
    .step = {"mf_TolN_Crop_Resize_Neon_Quant_Inferface"},
    .unsupported = "[ERROR] Unsupported Resize Mode.",
};

constexpr ImageOperator kCropI420ToRGBResize = {
    .format = ImageFormat::I420,
    .sampler = Sampler::Resize,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsuuprted Crop_I420TORGB_Resize (FL)"},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_I420ToRGB_Resize_Neon_forward.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_I420ToRGB_Resize_OpEnv_U8_NEON"},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in Crop_I420ToRGB_Resize_U8_Neon.\n",
    .step = {"mf_TolN_Crop_I420ToRGB_Resize_Neon_Quant_Inferface"},
    .unsupported = "[LOG] Unsupported Channel Order in Crop_I420ToRGB_Resize_U8.",
};

constexpr ImageOperator kCropYV12ToRGBResize = {
    .format = ImageFormat::YV12,
    .sampler = Sampler::Resize,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Data Type (FLOAT) in Crop_YV12ToRGB_Resize.", kInvalidArgument},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_YV12ToRGB_Resize_Neon_forward.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_YV12ToRGB_Resize_OpEnv_U8_Neon"},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in Crop_YV12ToRGB_Resize_Neon_U8.\n",
    .step = {"mf_TolN_Crop_YV12ToRGB_Resize_Neon_Quant_Inferface"},
    .unsupported = "[LOG] Unsupported Channel Order in Crop_YV12ToRGB_Resize_U8.",
};

// Having a wrong_mode text moves the refusal of a bad mode to the start of drive, ahead of the
// input count and of the early return for an empty batch.
constexpr ImageOperator kCropYUV422PToRGBResize = {
    .format = ImageFormat::YUV422P,
    .sampler = Sampler::Resize,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Crop_YUV422PToRGB_Resize(FL)"},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_YUV422PTORGB_Resize.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_YUV422PToRGB_Resize_U8_NEON"},
    .wrong_mode = {"[ERROR] Unspported Resize Mode in Crop_YUV422PToRGB_Resize(U8_NEON)."},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in Crop_YUV422PToRGB_Resize_Neon_U8.\n",
    .step = {"mf_TolN_Crop_YUV422PToRGB_Resize_Neon_Quant_Inferface"},
    .unsupported = "[LOG] Unsupported Channel Order in Crop_YUV422PToRGB_Resize_U8.",
};

// An image in two tensors goes through check_pair_plane, which formats wrong_pairs with eight
// integers and wrong_layouts with two and tests neither for null, so both texts must stay as long
// as wrong_count is set.
constexpr ImageOperator kCropNV21ToRGBResize = {
    .format = ImageFormat::NV21,
    .sampler = Sampler::Resize,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Crop_NV21TORGB_Resize(FL)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_NV21TORGB_Resize_Neon_forward.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_NV21ToRGB_Resize_U8_NEON"},
    .wrong_mode = {"[ERRO] Unsupported Resize Mode in Crop_NV21TORGB_Resize(U8_NEON).", kInvalidArgument},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in Crop_NV21ToRGB_Resize_U8_Neon.\n",
    .wrong_pairs =
        "[ERROR] The parameter is wrong inCrop_NV21ToRGB_Resize_U8_Neon (B:%d %d, C:%d %d, H:%d %d, W:%d "
        "%d).\n",
    .wrong_layouts = "[ERROR] Unsupported input's layout (%d, %d) in Crop_NV21ToRGB_Resize_U8_Neon.\n",
    .step = {"mf_TolN_Crop_NV21ToRGB_Resize_Neon_Quant_Inferface"},
    .unsupported = "[ERROR] Unsupported Channel Order in Crop_NV21ToRGB_Resize_U8.",
};

constexpr ImageOperator kCropYUYVToRGBResize = {
    .format = ImageFormat::YUYV,
    .sampler = Sampler::Resize,
    .sink = SinkKind::YuvToRgb,
    .float_form = {"[ERROR] Unsupported Crop_YUYVToRGB_Resize(FL)."},
    .wrong_type = {"[ERROR] Wrong input data type in Crop_YUYVTORGB_Resize.", kInvalidArgument},
    .driver = {"mf_TolN_Crop_YUYVToRGB_Resize_U8_NEON"},
    .step = {"mf_TolN_Crop_YUYVToRGB_Resize_Neon_Quant_Inferface"},
    .unsupported = "[LOG] Unsupported Channel Order in Crop_YUYVToRGB_Resize_U8.",
};

constexpr const char* kNV21ToI444Step = "mf_TolN_Crop_NV21ToI444_Resize_Neon_Quant_Inferface";

// Returns nothing, so a window that runs past the input is logged and drive then carries on. The
// call comes after the source has opened, and an empty batch has left drive by then.
void warn_of_overhang(const CropWindow& crop, const Dims& in, const Dims& out) {
  // The sums are widened because a large offset, such as x = 2147483647 with w = 1, would overflow
  // an int. With y = 10 and h = 480 on an input of 480 rows, 490 > 480 and the warning is given.
  if (int64_t{crop.y} + crop.h <= in.h && int64_t{crop.x} + crop.w <= in.w) return;
  for (int n = 0; n < in.n; ++n) {
    TOLN_LOG_AS(kNV21ToI444Step,
                "[WARNING] The parameters of cropping is not correct in Crop_NV21ToI444_Resize_Neon.");
    TOLN_LOG_AS(kNV21ToI444Step, "Crop[X,Y,H,W]: %d, %d, %d, %d Out[H,W]: %d, %d\n", crop.x, crop.y, crop.h,
                crop.w, out.h, out.w);
  }
}

// With no float_form text, a float input is refused by wrong_type, whose single %d shows the
// input's type. NearestOnly makes wrong_mode refuse Bilinear along with the unknown modes.
constexpr ImageOperator kCropNV21ToI444Resize = {
    .format = ImageFormat::NV21,
    .sampler = Sampler::NearestOnly,
    .sink = SinkKind::ThreePlanes,
    .wrong_type = {"[Error] Unsupported data type (%d) in crop_nv21toi444_resize\n"},
    .driver = {"mf_TolN_Crop_NV21ToI444_Resize_U8_NEON", "[Error] %s."},
    .wrong_mode = {"[ERRO] Unsupported Resize Mode in Crop_NV21TOI444_Resize(U8_NEON).", kInvalidArgument},
    .wrong_count = "[ERROR] The number of inputs is wrong (%d) in Crop_NV21ToI444_Resize_U8_Neon.\n",
    .wrong_pairs =
        "[ERROR] The parameter is wrong inCrop_NV21ToI444_Resize_U8_Neon (B:%d %d, C:%d %d, H:%d %d, W:%d "
        "%d).\n",
    .wrong_layouts = "[ERROR] Unsupported input's layout (%d, %d) in Crop_NV21ToI444_Resize_U8_Neon.\n",
    .step = {kNV21ToI444Step},
    .unsupported =
        "[ERROR] Unsupported Channel Order in mf_TolN_Crop_NV21ToI444_Resize_Neon_Quant_Inferface.",
    .inspect_window = warn_of_overhang,
};

// `unsupported` can stay null: wrong_mode has refused all modes but Nearest before check_step
// runs, and without a step name the channel order is not judged, so check_step finds nothing to
// refuse.
constexpr ImageOperator kCropUYVYToI444Resize = {
    .format = ImageFormat::UYVY,
    .sampler = Sampler::NearestOnly,
    .sink = SinkKind::ThreePlanes,
    .wrong_type =
        {"[ERROR] Unsupported data type (%d) in mf_TolN_Crop_UYVYToI444_Resize_Quant_OpEnv_Neon_forward\n",
         kInvalidArgument},
    .driver = {"mf_TolN_Crop_UYVYToI444_Resize_OpEnv_U8_Neon"},
    .wrong_mode = {"[ERROR] Unsuppored resize mode (%d) in mf_TolN_Crop_UYVYToI444_Resize_OpEnv_U8_Neon\n"},
};

// The workspace moves only while the mode is one that Forward takes. A host can change the mode by the time
// the net is destroyed, so UnbindMem takes off what the environment says that BindMem added.
template <class Layer, class Env>
TolN_Status bind_tables(TolN_Net* net, uint32_t env, uint32_t layer, uint32_t manager) {
  Env& words = net->at<Env>(env);
  // Kept to measure how far BindMem moves the offset. If it goes from 64 to 4160, `shifted`
  // becomes 4096, which is what unbind_tables later subtracts.
  const uint32_t stored = words.workspace;
  if (is_valid(net->at<Layer>(layer).mode))
    TOLN_TRY(planned_workspace<Env>.BindMem(net, env, layer, manager));
  // With an invalid mode the difference is 0. When BindMem fails, TOLN_TRY leaves before this line
  // and `shifted` stays as it was.
  words.shifted = words.workspace - stored;
  return kOk;
}

template <class Env>
TolN_Status unbind_tables(TolN_Net* net, uint32_t env, uint32_t, uint32_t) {
  if (!net->has(kOperatorsBound)) return kOk;
  Env& words = net->at<Env>(env);
  // Zeroing `shifted` in the same step makes a repeated call subtract 0, so the offset is not
  // moved back twice.
  words.workspace -= std::exchange(words.shifted, 0);
  return kOk;
}

// Room for either mode, since a host can change it at run time: the bilinear tables, or the nearest ones of
// the luma's columns and, for a YUV source, the chroma's.
template <class Env>
void crop_workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const Op<TolN_Layer, Env> op(net, env, layer);
  // Adds no need when there is no well-formed output, because both sizes below are computed from
  // its dimensions.
  if (op.output_count() == 0 || !is_well_formed(op.output())) return;
  const TolN_Tensor& out = op.output();
  const int arrays = Env::kId == ClassId::Crop_Resize ? 1 : 2;
  // For the nearest mode, resize() rounds the table's start up to kNearestTableAlignment, which
  // can skip up to one byte less than that alignment. The extra bytes keep the end of the arrays
  // inside the workspace after the worst rounding.
  const int64_t nearest =
      kNearestTableAlignment - 1 + size_product(arrays, pitches_of(out).row, sizeof(int32_t));
  needs.add({&op.env().workspace, std::max(bilinear_table_bytes(out.dims), nearest)});
}

// The record is a template argument, so each class gets its own image_forward with its messages
// and formats fixed at compile time. Layer and Id must belong to the same operator: Forward and
// bind_tables read the layer's memory as Layer, and CropEnv<Id> supplies the kId that Init writes
// and crop_workspaces tests.
template <const ImageOperator& What, class Layer, ClassId Id>
consteval TolN_OpEnvClass resizing_class() {
  using Env = CropEnv<Id>;
  return cpu_class<Layer, Env>({
      .Init = init_keeping_workspace<Env>,
      .Memory = {bind_tables<Layer, Env>, unbind_tables<Env>},
      .Forward = image_forward<What, Layer, Env>,
      .Workspaces = crop_workspaces<Env>,
  });
}

}  // namespace

// constinit makes the compiler reject a record that needs run-time initialisation, so other static
// initialisers can read these whatever order they run in.
constinit const TolN_OpEnvClass kCropResizeClass =
    resizing_class<kCropResize, TolN_Crop_ResizeLayer, ClassId::Crop_Resize>();
constinit const TolN_OpEnvClass kCropI420ToRGBResizeClass =
    resizing_class<kCropI420ToRGBResize, TolN_Crop_I420ToRGB_ResizeLayer, ClassId::Crop_I420ToRGB_Resize>();
constinit const TolN_OpEnvClass kCropYV12ToRGBResizeClass =
    resizing_class<kCropYV12ToRGBResize, TolN_Crop_YV12ToRGB_ResizeLayer, ClassId::Crop_YV12ToRGB_Resize>();
constinit const TolN_OpEnvClass kCropYUV422PToRGBResizeClass =
    resizing_class<kCropYUV422PToRGBResize, TolN_Crop_YUV422PToRGB_ResizeLayer,
                   ClassId::Crop_YUV422PToRGB_Resize>();
constinit const TolN_OpEnvClass kCropNV21ToRGBResizeClass =
    resizing_class<kCropNV21ToRGBResize, TolN_Crop_NV21ToRGB_ResizeLayer, ClassId::Crop_NV21ToRGB_Resize>();
constinit const TolN_OpEnvClass kCropYUYVToRGBResizeClass =
    resizing_class<kCropYUYVToRGBResize, TolN_Crop_YUYVToRGB_ResizeLayer, ClassId::Crop_YUYVToRGB_Resize>();
// This class and the next take only the nearest mode, yet they share crop_workspaces and so
// reserve the larger of the two table sizes.
constinit const TolN_OpEnvClass kCropNV21ToI444ResizeClass =
    resizing_class<kCropNV21ToI444Resize, TolN_Crop_NV21ToI444_ResizeLayer,
                   ClassId::Crop_NV21ToI444_Resize>();
constinit const TolN_OpEnvClass kCropUYVYToI444ResizeClass =
    resizing_class<kCropUYVYToI444Resize, TolN_Crop_UYVYToI444_ResizeLayer,
                   ClassId::Crop_UYVYToI444_Resize>();

}  // namespace sumbra
