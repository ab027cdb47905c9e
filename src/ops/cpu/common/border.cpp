/*
 * Puts borders around the planes of an image and cuts them off again, for floats and for bytes.
 * Adding one either fills the destination with a constant and copies the image over it, or builds
 * each row from the nearest edge values. Cutting checks that the sizes agree and then copies the
 * part that is kept. Both work on the first image of a batch only, and the public functions differ
 * mainly in their checks and messages.
 */
#include "ops/cpu/common/border.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"

namespace sumbra {
namespace {

// `size` bytes, at least a Chunk, as whole chunks: the last one overlaps the one before it.
template <size_t Chunk>
void copy_chunks(std::byte* to, const std::byte* from, size_t size) {
  // With chunks of 16, 37 bytes are copied at 0, 16 and 21, so no tail is left for a slower loop.
  // A size below Chunk would make the last offset wrap around.
  const auto copy = [=](size_t at) {
    std::byte chunk[Chunk];
    std::memcpy(chunk, from + at, Chunk);
    std::memcpy(to + at, chunk, Chunk);
  };
  for (size_t at = 0; at + Chunk < size; at += Chunk) copy(at);
  copy(size - Chunk);
}

// Most rows are too short to pay for a call of memmove.
template <class T>
[[gnu::always_inline]] inline void copy_row(T* to, const T* from, int count) {
  auto* const to_bytes = reinterpret_cast<std::byte*>(to);
  const auto* const from_bytes = reinterpret_cast<const std::byte*>(from);
  const size_t size = count * sizeof(T);
  // Takes the largest chunk that fits in the row: 7 bytes go as two chunks of 4, at 0 and 3. A
  // count of 0 copies nothing.
  if (size >= 16) return copy_chunks<16>(to_bytes, from_bytes, size);
  if (size >= 4) return copy_chunks<4>(to_bytes, from_bytes, size);
  if (size >= 1) return copy_chunks<1>(to_bytes, from_bytes, size);
}

// `to` has the size of `from`, once that is cut at (top, left).
template <class T>
void copy_planes(const View<const T> from, int top, int left, const View<T> to) {
  for (int c = 0; c < to.dims.c; ++c) {
    for (int y = 0; y < to.dims.h; ++y) copy_row(to.row(0, c, y), from.row(0, c, top + y) + left, to.dims.w);
  }
}

// Borders are thin, so one long fill of what is then mostly overwritten beats two short ones for each row.
template <class T>
void fill_planes(const View<T>& to, T value) {
  // Planes without gaps are filled in one run through all channels. Otherwise the fill goes by
  // plane, or by row where rows are padded, and leaves the padding as it was.
  if (to.pitch.plane == to.area()) return std::fill(to.data, to.plane(0, to.dims.c), value);
  for (int c = 0; c < to.dims.c; ++c) {
    if (to.pitch.row == to.dims.w) {
      std::fill_n(to.plane(0, c), to.area(), value);
    } else {
      for (int y = 0; y < to.dims.h; ++y) std::fill_n(to.row(0, c, y), to.dims.w, value);
    }
  }
}

template <class T>
void replicate_edges(const View<const T>& from, int top, int left, const View<T>& to) {
  const int width = from.dims.w;
  for (int c = 0; c < to.dims.c; ++c) {
    for (int y = 0; y < to.dims.h; ++y) {
      // Rows outside the image take its first or last row. With 3 image rows and a top border of
      // 2, rows 0 to 2 come from row 0, row 3 from row 1, and row 4 onwards from row 2.
      const T* const source = from.row(0, c, std::clamp(y - top, 0, from.dims.h - 1));
      T* const row = to.row(0, c, y);
      std::fill_n(row, left, source[0]);
      copy_row(row + left, source, width);
      std::fill(row + left + width, row + to.dims.w, source[width - 1]);
    }
  }
}

// An empty plane has no edge to repeat, and gets the constant.
template <class T>
void make_border(const View<const T>& from, int top, int left, BorderFill mode, T value, const View<T>& to) {
  // Must come first: replicating reads the first and last element of a row, which an empty plane
  // does not have.
  if (from.area() == 0) return fill_planes(to, value);
  if (mode == BorderFill::Replicate) return replicate_edges(from, top, left, to);
  fill_planes(to, value);
  // This view is the inner part of the destination: the image's size, but the destination's
  // pitches, so the copy steps over the borders.
  copy_planes(from, 0, 0, View<T>{to.row(0, 0, top) + left, from.dims, to.pitch});
}

// The two kinds of cut differ in their messages only.
enum class Wording { Fast, Reference };

// The adjustment gives back part of what is cut. From 10 with 2 before, 3 after and an adjustment
// of 1, the destination must be 6. With 2 before and 0 after it would be 9, which is refused
// because it would end at 11.
bool cut_fits(int64_t source, int64_t before, int64_t after, int adjustment, int64_t destination) {
  return destination == source - before - after + adjustment && lies_within(before, destination, source);
}

template <class T>
TolN_Status cut_border(const char* who, Wording wording, const CutBorderParam<T>& param) {
  const Dims &from = param.source.dims, &to = param.destination.dims;
  const Pads& cut = param.cut;
  const CutAdjustment kept = param.adjustment;
  const bool fast = wording == Wording::Fast;
  if (from.c != to.c) {
    return fast ? TOLN_FAIL_AS(who, kInvalidArgument, "[ERROR] Channel num not match %d %d\n", to.c, from.c)
                : TOLN_FAIL_AS(who, kInvalidArgument, "[ERROR] InpChnl:%d iOutChnl:%d\n", from.c, to.c);
  }
  if (!cut_fits(from.h, cut.top, cut.bottom, kept.height1 + kept.height2, to.h) ||
      !cut_fits(from.w, cut.left, cut.right, kept.width1 + kept.width2, to.w)) {
    return TOLN_FAIL_AS(who, kInvalidArgument, "[ERROR] Pad error %d %d %d %d %d %d, %d %d %d %d %d %d\n",
                        to.h, from.h, cut.top, cut.bottom, kept.height1, kept.height2, to.w, from.w, cut.left,
                        cut.right, fast ? kept.width1 : kept.width2, fast ? kept.width2 : kept.width1);
  }
  // The copy starts at the cut itself, so whatever the adjustments give back is kept at the bottom
  // and right.
  copy_planes(param.source, cut.top, cut.left, param.destination);
  return kOk;
}

}  // namespace

View<float> bordered_layout(const Dims& image, const Pads& pads, int32_t plane_alignment) {
  const int64_t height = int64_t{image.h} + pads.top + pads.bottom;
  const int64_t width = int64_t{image.w} + pads.left + pads.right;
  // The sums are made in 64 bits, so a size that does not fit is seen here rather than wrapped.
  // The caller recognises the refusal by a batch pitch of kHugeSize.
  if (std::min(height, width) < 0 || !std::in_range<int32_t>(std::max(height, width))) {
    return {nullptr, {}, {.batch = kHugeSize}};
  }
  const Dims dims{1, image.c, static_cast<int32_t>(height), static_cast<int32_t>(width)};
  return view_of<float>({.align = {.c = plane_alignment}, .dims = dims});
}

TolN_Status mf_TolN_MakeBorder3D_Neon_FL(const TolN_MakeBorderParamFL* fill) {
  if (fill->source.data == nullptr || fill->destination == nullptr) return kNullBuffer;
  if (fill->mode > BorderFill::Replicate || any_negative(fill->pads)) return kInvalidArgument;
  // Without pads nothing is written to the destination, so the caller has to go on with the
  // source.
  if (fill->pads == Pads{} || fill->source.dims.c <= 0) return kOk;

  View<float> to = bordered_layout(fill->source.dims, fill->pads, 1);
  if (to.pitch.batch == kHugeSize) return kInvalidArgument;
  to.data = fill->destination;
  // The caller's plane pitch replaces the computed one; it must hold a whole bordered plane, or
  // the channels would overlap.
  to.pitch.plane = fill->destination_plane;
  make_border(fill->source, fill->pads.top, fill->pads.left, fill->mode, fill->value, to);
  return kOk;
}

TolN_Status mf_TolN_MakeBorder3D_neon_qua(const TolN_MakeBorderParamU8* fill) {
  const Dims &from = fill->source.dims, &to = fill->destination.dims;
  if (from.c != to.c) {
    std::puts("Error: The number of channel of input is not equal to the output's.");
    return kBadBorder;
  }
  if ((to.h == from.h && to.w == from.w) || from.c <= 0) return kOk;
  // The right and bottom borders follow from the sizes: 5 columns placed at 2 in a width of 8
  // leave 1 on the right.
  const bool fits = lies_within(fill->top, from.h, to.h) && lies_within(fill->left, from.w, to.w);
  if (!fits || fill->mode > BorderFill::Replicate) return kBadBorder;
  make_border(fill->source, fill->top, fill->left, fill->mode, fill->value, fill->destination);
  return kOk;
}

TolN_Status mf_TolN_CutBorder3D_Neon_FL(const TolN_CutBorderParamFL* cut) {
  return cut_border(__func__, Wording::Fast, *cut);
}

TolN_Status mf_TolN_CutBorder3D_Neon_Quant(const TolN_CutBorderParamU8* cut) {
  return cut_border(__func__, Wording::Fast, *cut);
}

TolN_Status mf_TolN_Neon_CutBorder_Run_FL(int, const TolN_CutBorderParamFL* cut) {
  TOLN_CHECK_HERE(mf_TolN_CutBorder3D_Neon_FL(cut), "[ERROR] mf_TolN_CutBorder3D_Neon_FL");
  return kOk;
}

TolN_Status mf_TolN_Neon_CutBorder_Run_U8(int, const TolN_CutBorderParamU8* cut) {
  TOLN_CHECK_HERE(mf_TolN_CutBorder3D_Neon_Quant(cut), "[ERROR] mf_TolN_CutBorder3D_Neon_Quant");
  return kOk;
}

TolN_Status mf_TolN_CutBorder3D_C_FL(const View<const float>& source, const View<float>& destination,
                                     const Pads& cut, CutAdjustment adjustment) {
  return cut_border<float>(__func__, Wording::Reference, {source, destination, cut, adjustment});
}

TolN_Status mf_TolN_CutBorder3D_C_Qua(const View<const uint8_t>& source, const View<uint8_t>& destination,
                                      const Pads& cut, CutAdjustment adjustment) {
  return cut_border<uint8_t>(__func__, Wording::Reference, {source, destination, cut, adjustment});
}

}  // namespace sumbra
