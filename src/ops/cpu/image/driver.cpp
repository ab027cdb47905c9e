/*
 * Runs an operator that an ImageOperator record describes: it checks the tensors and settings,
 * opens the input as a Source and the output as a Sink, then hands both to one sampler.
 * run_image_operator judges the operands and types, and drive does the rest. The order of the
 * checks is part of the behaviour, because it decides which message and status a faulty call gets
 * and what an empty batch is spared. Null wrong_count or wrong_layouts texts switch their checks
 * off.
 */
#include "ops/cpu/image/driver.h"

#include "ops/cpu/image/color.h"

namespace sumbra {
namespace {

bool has_three_planes(ImageFormat format) {
  return format == ImageFormat::I420 || format == ImageFormat::YV12 || format == ImageFormat::YUV422P;
}

TolN_Status check_types(const ImageOperator& what, const Operands& op) {
  const DataType in = op.input().type, out = op.output().type;
  const auto [float_in, float_out] = what.float_types;
  // The default pair is F32 in and None out, so a float input is refused here whatever the output
  // is. A record whose text is null lets it fall through to the next check.
  if (what.float_form.text != nullptr && in == float_in &&
      (float_out == DataType::None || out == float_out)) {
    return TOLN_FAIL(what.float_form.status, "%s", what.float_form.text);
  }
  if (in != DataType::U8 || (what.wrong_type_covers_output && out != type_of(what.sink))) {
    return TOLN_FAIL(what.wrong_type.status, what.wrong_type.text, to_underlying(in), to_underlying(out));
  }
  return check_output_type(op, type_of(what.sink));
}

TolN_Status check_pair_plane(const ImageOperator& what, const TolN_Tensor& luma, const TolN_Tensor& pairs) {
  const Dims &l = luma.dims, &p = pairs.dims;
  // Each chroma pair is two bytes for two luma columns, so the widths match while the height
  // halves: a luma of 480 rows by 640 takes 240 rows by 640. An odd luma height does not pass, and
  // the height is widened so that doubling it cannot overflow.
  if (p.n != l.n || p.c != l.c || int64_t{p.h} * 2 != l.h || p.w != l.w) {
    return TOLN_FAIL_AS(what.driver.name, kInvalidArgument, what.wrong_pairs, p.n, l.n, p.c, l.c, p.h, l.h,
                        p.w, l.w);
  }
  if (luma.layout == Layout::PlaneY && (pairs.layout == Layout::PlaneUV || pairs.layout == Layout::PlaneVU))
    return kOk;
  return TOLN_FAIL_AS(what.driver.name, kInvalidArgument, what.wrong_layouts, to_underlying(luma.layout),
                      to_underlying(pairs.layout));
}

TolN_Status check_inputs(const ImageOperator& what, const Operands& op) {
  const size_t count = op.input_count();
  if (count == 1 || what.wrong_count == nullptr) return kOk;
  if (count != (has_three_planes(what.format) ? 3 : 2)) {
    return TOLN_FAIL_AS(what.driver.name, kInvalidArgument, what.wrong_count, static_cast<int>(count));
  }
  if (count == 2) return check_pair_plane(what, op.input(), op.input(1));
  // The order matters because layout_of reports three planes as YV12, where V comes before U.
  const bool y_v_u = op.input(0).layout == Layout::PlaneY && op.input(1).layout == Layout::PlaneV &&
                     op.input(2).layout == Layout::PlaneU;
  if (what.wrong_layouts == nullptr || y_v_u) return kOk;
  return TOLN_FAIL_AS(what.driver.name, kInvalidArgument, "%s", what.wrong_layouts);
}

// Separate planes count as the one tensor that they would make.
Layout layout_of(const Operands& op) {
  if (op.input_count() == 1) return op.input().layout;
  if (op.input_count() > 2) return Layout::YV12;
  return op.input(1).layout == Layout::PlaneVU ? Layout::NV21 : Layout::NV12;
}

TolN_Status check_step(const ImageOperator& what, const Operands& op, const ImageSettings& settings) {
  const bool words_are_valid =
      is_valid(settings.mode) && (what.step.name == nullptr || is_valid(settings.order));
  const int order = to_underlying(settings.order);
  // wrong_layouts also decides how `unsupported` is formatted: with the order alone when it is
  // null, otherwise with the layout and then the order. A record that gains or loses it needs its
  // text changed to match.
  if (what.wrong_layouts == nullptr) {
    return words_are_valid ? kOk : TOLN_FAIL_AS(what.step.name, kNotSupported, what.unsupported, order);
  }
  const Layout layout = layout_of(op);
  const bool layout_is_valid = what.format == ImageFormat::YV12
                                   ? layout == Layout::YV12
                                   : layout == Layout::NV21 || layout == Layout::NV12;
  if (words_are_valid && layout_is_valid) return kOk;
  return TOLN_FAIL_AS(what.step.name, kNotSupported, what.unsupported, to_underlying(layout), order);
}

TolN_Status open(const ImageOperator& what, const Operands& op, Source& source) {
  const Dims &in = op.input().dims, &out = op.output().dims;
  if (out.n != in.n || out.c != channels_of(what.sink)) return refuse_shapes();

  // For the converter, a single semi-planar channel holds the luma rows and then the chroma rows.
  const bool semi_planar = what.format == ImageFormat::NV21;
  // An input of 720 rows with an output of 480 is opened as 480 luma rows, which leaves 240 for
  // the chroma. Inputs that are not stacked pass in.h as it is.
  const bool stacked = semi_planar && what.sampler == Sampler::Copy && op.input_count() == 1 && in.c == 1;
  const ImageFormat format = semi_planar && layout_of(op) == Layout::NV12 ? ImageFormat::NV12 : what.format;
  if (open_source(op, format, stacked ? std::min(out.h, in.h) : in.h, source) != kOk) return refuse_shapes();
  // Copying and resizing have no pixel to take from an empty plane, so that is an error as soon as
  // the output has pixels.
  const bool lacks_pixels = what.sampler != Sampler::Rotate && source.has_empty_plane() && volume(out) > 0;
  return lacks_pixels ? refuse_shapes() : kOk;
}

TolN_Status resize(const Operands& op, const Source& source, const ImageSettings& settings,
                   const Sink& sink) {
  const Dims& out = sink.dims();
  TolN_CropResizeParam param{settings.crop};
  if (settings.mode == ResizeMode::Bilinear) {
    param.bilinear_tables = op.table_at<TolN_BilinearCoef>(settings.workspace, bilinear_entries(out));
    if (param.bilinear_tables == nullptr) return refuse_tables();
    sample_bilinear(source, param, sink);
  } else if (param.crop.h == out.h && param.crop.w == out.w) {
    // A window of the output's size needs no table, so this path does not touch the workspace.
    sample_copy(source, {param.crop.x, param.crop.y}, sink);
  } else {
    // The address is rounded, not the offset, since the work base itself may be unaligned. Were
    // the alignment 16, a base of 1000 and a workspace of 10 would give 1010, rounded to 1024, and
    // the table would start at offset 24.
    const uintptr_t start = round_up(op.net().work_base + settings.workspace, kNearestTableAlignment);
    param.nearest_table = op.table_at<int32_t>(static_cast<int64_t>(start - op.net().work_base), out.w);
    if (param.nearest_table == nullptr) return refuse_tables();
    sample_nearest(source, param, sink);
  }
  return kOk;
}

TolN_Status drive(const ImageOperator& what, const Operands& op, const ImageSettings& settings) {
  const bool takes_mode =
      what.sampler == Sampler::NearestOnly ? settings.mode == ResizeMode::Nearest : is_valid(settings.mode);
  if (!takes_mode && what.wrong_mode.text != nullptr) {
    return TOLN_FAIL_AS(what.driver.name, what.wrong_mode.status, what.wrong_mode.text,
                        to_underlying(settings.mode));
  }
  TOLN_TRY(check_inputs(what, op));
  if (op.input().dims.n == 0) return kOk;
  TOLN_CHECK_AS(what.driver.name, check_step(what, op, settings), what.step.failure, what.step.name);
  // Operators whose layer has no crop get past this because ImageSettings defaults to a 1 by 1
  // window.
  TOLN_TRY(check_window(settings.crop));

  Source source;
  TOLN_TRY(open(what, op, source));
  const Sink sink(what.sink, op.output(), settings.order);
  if (what.inspect_window != nullptr) what.inspect_window(settings.crop, op.input().dims, sink.dims());
  if (volume(sink.dims()) == 0) return kOk;
  switch (what.sampler) {
    case Sampler::Copy: sample_copy(source, {}, sink); return kOk;
    case Sampler::Rotate: sample_rotated(source, settings.rotation, sink); return kOk;
    default: return resize(op, source, settings, sink);
  }
}

}  // namespace

TolN_Status run_image_operator(const ImageOperator& what, const Operands& op, const ImageSettings& settings) {
  TOLN_TRY(check_operands(op, kData | kPlanar));
  TOLN_TRY(check_types(what, op));
  if (what.driver.name == nullptr) return drive(what, op, settings);
  TOLN_CHECK(drive(what, op, settings), what.driver.failure, what.driver.name);
  return kOk;
}

TolN_Status check_output_type(const Operands& op, DataType written) {
  if (op.output().type == written) return kOk;
  return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported output data type (%d).",
                   to_underlying(op.output().type));
}

TolN_Status check_window(const CropWindow& crop) {
  // Only the size is judged; a window that overhangs the input passes.
  if (crop.h >= 1 && crop.w >= 1) return kOk;
  return TOLN_FAIL(kInvalidArgument, "[ERROR] The crop window is empty (H:%d, W:%d).", crop.h, crop.w);
}

TolN_Status refuse_shapes() {
  return TOLN_FAIL(kInvalidArgument, "[ERROR] The tensors do not hold the planes of the image.");
}

TolN_Status refuse_tables() {
  return TOLN_FAIL(kFailure, "[ERROR] The coordinate tables lie outside their buffer.");
}

}  // namespace sumbra
