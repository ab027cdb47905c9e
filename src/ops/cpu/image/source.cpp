/*
 * Finds the planes of an image inside the input tensors and describes them by strides. open_source
 * starts from the luma in the first tensor, place derives the chroma from it by format, and
 * lies_inside compares the result with the tensor's size. Only then is a data pointer formed;
 * until that point a plane is a tensor and a byte offset. Formats that store V first are placed
 * like their U-first twins and then swapped.
 */
#include "ops/cpu/image/source.h"

namespace sumbra {
namespace {

// A plane that has yet to be found inside its tensor.
struct Placement {
  // Null when no plane could be placed, which lies_inside turns into a refusal.
  const TolN_Tensor* tensor;
  int64_t offset;
  Plane plane;

  Placement moved(int64_t bytes) const { return {tensor, offset + bytes, plane}; }
};

using Placements = std::array<Placement, 3>;

Placement first_plane(const TolN_Tensor& tensor) {
  const Pitches pitch = pitches_of(tensor);
  // With these strides Plane::row amounts to y * pitch: row 5 lies at 2 * (2 * pitch) + pitch.
  return {&tensor,
          0,
          {.batch = pitch.batch,
           .two_rows = 2 * pitch.row,
           .odd_row = pitch.row,
           .rows = tensor.dims.h,
           .columns = tensor.dims.w}};
}

// Holds only while odd_row is the full row pitch, so it is called on luma and not on side-by-side
// chroma.
int64_t plane_bytes(const Plane& plane) { return plane.rows * plane.odd_row; }

// Chroma that is laid out like `like`, for the pixels of `luma`.
Placement subsampled(Placement like, const Plane& luma, int y_shift, int step) {
  // `like` is a copy, and its batch and row strides are kept unless the caller replaces them.
  // Sizes round down: 5 rows with a y_shift of 1 become 2.
  Plane& chroma = like.plane;
  chroma.rows = luma.rows >> y_shift;
  chroma.columns = luma.columns >> 1;
  chroma.step = step;
  chroma.y_shift = y_shift;
  chroma.x_shift = 1;
  return like;
}

// 4:2:0 chroma rows without a width of their own.
Placement reaching_odd_column(Placement chroma, const Plane& luma) {
  Plane& plane = chroma.plane;
  plane.columns = static_cast<int32_t>(chroma_samples(luma.columns, plane.odd_row / plane.step));
  return chroma;
}

// A chroma plane with its own pitch. It may have samples for an odd last row or column as well.
Placement own_plane(const TolN_Tensor& tensor, const Plane& luma, int y_shift) {
  Placement own = subsampled(first_plane(tensor), luma, y_shift, 1);
  // Too small even for the whole samples, so the plane counts as not placed.
  if (tensor.dims.h < own.plane.rows || tensor.dims.w < own.plane.columns) return {};
  // For 5 luma columns, a tensor 2 wide gives 2 samples, and one 3 or more wide gives 3.
  own.plane.rows = std::min(tensor.dims.h, divide_up(luma.rows, 1 << y_shift));
  own.plane.columns = std::min(tensor.dims.w, divide_up(luma.columns, 2));
  return own;
}

// The samplers take U and V to be of one size, which separate tensors need not be at an odd edge.
Placements with_common_size(const Placement& y, Placement u, Placement v) {
  u.plane.rows = v.plane.rows = std::min(u.plane.rows, v.plane.rows);
  u.plane.columns = v.plane.columns = std::min(u.plane.columns, v.plane.columns);
  return {y, u, v};
}

Placements planar_420(const Operands& op, const Placement& y) {
  if (op.input_count() > 1)
    return with_common_size(y, own_plane(op.input(1), y.plane, 1), own_plane(op.input(2), y.plane, 1));
  // In a single tensor, U follows the luma and V follows U, both with half the luma's pitch. A
  // pitch of 64 and 48 rows make 3072 bytes of luma, so U starts at 3072 and V at 3072 + 768.
  Placement chroma = subsampled(y.moved(plane_bytes(y.plane)), y.plane, 1, 1);
  chroma.plane.odd_row = y.plane.odd_row / 2;
  chroma.plane.two_rows = 2 * chroma.plane.odd_row;
  // Has to come after odd_row is halved, since the room in a chroma row is computed from it.
  chroma = reaching_odd_column(chroma, y.plane);
  return {y, chroma, chroma.moved(plane_bytes(y.plane) / 4)};
}

Placements planar_422(const Operands& op, const Placement& y) {
  // Two chroma rows share one luma pitch, the odd one starting right after the even one's samples.
  // With a pitch and width of 64, row 3 lies at 64 + 32. A chroma plane thus takes half the luma's
  // bytes, and V starts at size + size / 2.
  Placement paired = subsampled(y, y.plane, 0, 1);
  paired.plane.two_rows = y.plane.odd_row;
  paired.plane.odd_row = paired.plane.columns;
  const int64_t size = plane_bytes(y.plane);
  if (op.input_count() == 1) return {y, paired.moved(size), paired.moved(size + size / 2)};

  paired.plane.batch = y.tensor->dims.c * (size / 2);
  // A chroma tensor as high as the luma has one row in each pitch; one of another height is read
  // as side-by-side rows.
  const auto separate = [&](const TolN_Tensor& tensor) {
    return tensor.dims.h == y.plane.rows ? own_plane(tensor, y.plane, 0)
                                         : Placement{&tensor, 0, paired.plane};
  };
  return with_common_size(y, separate(op.input(1)), separate(op.input(2)));
}

Placements semi_planar(const Operands& op, const Placement& y) {
  // The pairs keep the pitch of the tensor they lie in; only the step of 2 separates the two
  // components, the second being one byte on.
  const Placement pairs = op.input_count() > 1 ? first_plane(op.input(1)) : y.moved(plane_bytes(y.plane));
  const Placement chroma = reaching_odd_column(subsampled(pairs, y.plane, 1, 2), y.plane);
  return {y, chroma, chroma.moved(1)};
}

// The tensor's width counts bytes.
Placements packed(Placement y, int luma_byte, int u_byte) {
  // Eight bytes are 4 pixels. In YUYV their luma lies at bytes 0, 2, 4 and 6, U at 1 and 5, V at 3
  // and 7. U is placed before the luma is moved, as both offsets count from the start of the row.
  y.plane.columns /= 2;
  y.plane.step = 2;
  const Placement u = subsampled(y.moved(u_byte), y.plane, 0, 4);
  return {y.moved(luma_byte), u, u.moved(2)};
}

Placements with_v_first(const Placements& planes) { return {planes[0], planes[2], planes[1]}; }

Placements place(const Operands& op, ImageFormat format, const Placement& y) {
  switch (format) {
    case ImageFormat::I420: return planar_420(op, y);
    case ImageFormat::YV12: return with_v_first(planar_420(op, y));
    case ImageFormat::YUV422P: return planar_422(op, y);
    case ImageFormat::NV12: return semi_planar(op, y);
    case ImageFormat::NV21: return with_v_first(semi_planar(op, y));
    case ImageFormat::YUYV:
    case ImageFormat::YUYVLuma: return packed(y, 0, 1);
    case ImageFormat::UYVY: return packed(y, 1, 0);
    // Three planes of equal size, one after another. Gray gets them too, but open_source looks at
    // the first alone.
    default: return {y, y.moved(plane_bytes(y.plane)), y.moved(2 * plane_bytes(y.plane))};
  }
}

bool lies_inside(const Placement& placement, int batch) {
  const auto& [tensor, offset, plane] = placement;
  if (tensor == nullptr || tensor->type != DataType::U8) return false;
  if (plane.empty()) return true;
  const int32_t y = plane.rows - 1;
  // Offset of the last sample's row in the last image. Comparing the last sample, not the end of
  // the pitch, admits a frame that stops without padding its final row.
  const int64_t last_row = (batch - 1) * plane.batch + (y >> 1) * plane.two_rows + (y & 1) * plane.odd_row;
  return offset + last_row + plane.nearest_offset(plane.columns) < planar_bytes(*tensor);
}

}  // namespace

TolN_Status open_source(const Operands& op, ImageFormat format, int32_t height, Source& source) {
  const int batch = op.input().dims.n;
  // Only a tensor that has planes is known to have planes of a sane size.
  for (size_t i = 0; i < op.input_count(); ++i) {
    if (op.input(i).dims.n < batch || op.input(i).dims.c < 1) return kInvalidArgument;
  }
  Placement luma = first_plane(op.input());
  // Offsets of chroma behind the luma follow from this height, not from the tensor's.
  luma.plane.rows = height;
  const Placements placements = place(op, format, luma);

  source.plane_count = format == ImageFormat::Gray || format == ImageFormat::YUYVLuma ? 1 : 3;
  for (int p = 0; p < source.plane_count; ++p) {
    if (!lies_inside(placements[p], batch)) return kInvalidArgument;
    Plane& plane = source.planes[p] = placements[p].plane;
    // An empty plane keeps its null pointer, so samplers must ask has_empty_plane first.
    if (!plane.empty()) plane.data = static_cast<uint8_t*>(placements[p].tensor->data) + placements[p].offset;
  }
  return kOk;
}

}  // namespace sumbra
