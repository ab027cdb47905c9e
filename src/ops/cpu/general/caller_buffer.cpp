/*
 * Turns a caller's buffer or a tensor into strides or image planes, and copies between two such
 * descriptions. Both forms of planes_of end in arrange, which gives a plane the same index on
 * either side, and copy_image relies on that to pair them. The caller's strides are built outwards
 * from the innermost axis, each from the one before, and its image planes start from those
 * strides. check_pitches therefore has to accept a caller's buffer before its strides or planes
 * are used.
 */
#include "ops/cpu/general/caller_buffer.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace sumbra {
namespace {

// The pitch of `count` things that are `step` apart, at one of the caller's alignment levels.
int64_t pitch(const CallerBuffer& caller, int level, int64_t count, int64_t step = 1) {
  // Five pixels of 3 elements at an alignment of 4 take 15 elements, rounded up to 16.
  return round_up<int64_t>(size_product(count, step), caller.align[level]);
}

bool has_depth(Layout layout) { return layout == Layout::NCDHW || layout == Layout::NDHWC; }

// Where the chroma of an image lies, once its luma's pitch and size are known.
struct ChromaPlacement {
  // `first` and `second` are the starts of the two chroma planes, counted from the start of the
  // image.
  int64_t first, second, pitch;
};

ImagePlanes arrange(Layout layout, const Dims& dims, int64_t luma_pitch, const ChromaPlacement& chroma,
                    int64_t odd_row_offset, int64_t item) {
  // Planes that the layout does not set keep 0 rows, so copy_image passes over them.
  ImagePlanes image{.planes = {{{0, luma_pitch, dims.h, dims.w}}}, .item = item};
  const int half_h = dims.h / 2, half_w = dims.w / 2;
  switch (layout) {
    case Layout::NV21:
    case Layout::NV12: image.planes[1] = {chroma.first, luma_pitch, half_h, dims.w, 2}; break;
    case Layout::PlaneUV:
    // The only plane is itself made of pairs, so a missing sample must be repeated from two bytes
    // back.
    case Layout::PlaneVU: image.planes[0].step = 2; break;
    case Layout::YV12:
    case Layout::I420:
      image.planes[1] = {chroma.first, chroma.pitch, half_h, half_w};
      image.planes[2] = {chroma.second, chroma.pitch, half_h, half_w};
      break;
    case Layout::YUV422P:
      // The even rows take the odd one out: a height of 5 gives 3 even and 2 odd rows. The pitch
      // leads from an even row to the next even one, and odd_row_offset from an even row to the
      // odd one after it.
      image.planes[1] = {chroma.first, chroma.pitch, dims.h - half_h, half_w};
      image.planes[2] = {chroma.first + odd_row_offset, chroma.pitch, half_h, half_w};
      image.planes[3] = {chroma.second, chroma.pitch, dims.h - half_h, half_w};
      image.planes[4] = {chroma.second + odd_row_offset, chroma.pitch, half_h, half_w};
      break;
    default: break;
  }
  return image;
}

bool holds_chroma_420(Layout layout, size_t plane) {
  switch (layout) {
    case Layout::NV21:
    case Layout::NV12: return plane == 1;
    case Layout::YV12:
    case Layout::I420: return plane == 1 || plane == 2;
    case Layout::PlaneUV:
    case Layout::PlaneVU: return plane == 0;
    default: return false;
  }
}

// The pairs of an even count of bytes.
void swap_pairs(uint8_t* to, const uint8_t* from, int count) {
  for (int x = 0; x < count; x += 2) {
    // Both bytes are read before either is written, so a row can be swapped in place.
    const uint8_t first = from[x], second = from[x + 1];
    to[x] = second;
    to[x + 1] = first;
  }
}

void copy_row(uint8_t* to, const ImagePlanes::Plane& t, const uint8_t* from, const ImagePlanes::Plane& f,
              bool swap) {
  // Half a pair of chroma is no colour: with a U of gray, a real V would tint the pixel.
  if (f.width < t.step) {
    std::memset(to, kNeutralChroma, static_cast<size_t>(t.width));
    return;
  }
  const int both = std::min(t.width, f.width);
  if (swap) {
    swap_pairs(to, from, both & ~1);
  } else {
    std::memmove(to, from, static_cast<size_t>(both));
  }
  // Fills what the whole pairs or the plain copy left. With a step of 2, 6 bytes wanted and 4
  // present, bytes 4 and 5 repeat bytes 2 and 3. When swapping, x ^ 1 takes the other half of the
  // pair, so a row that ends in half a pair still gets the right kind of sample.
  for (int x = swap ? both & ~1 : both; x < t.width; ++x) {
    const int source = swap ? x ^ 1 : x;
    to[x] = source < f.width ? from[source] : x >= t.step ? to[x - t.step] : kNeutralChroma;
  }
}

}  // namespace

Strides strides_of(const TolN_Tensor& tensor) {
  const Pitches p = pitches_of(tensor);
  return {.n = p.batch, .c = p.plane, .d = p.slice, .h = p.row, .w = 1};
}

Strides strides_of(const CallerBuffer& caller) {
  const Dims& dims = caller.dims;
  Strides s;
  if (caller.layout == Layout::NHWC || caller.layout == Layout::NDHWC) {
    s.c = 1;
    s.w = pitch(caller, 0, dims.c);
    s.h = pitch(caller, 1, dims.w, s.w);
    s.d = pitch(caller, 2, dims.h, s.h);
    // Without a depth, s.d is already the size of a whole item, and the fourth alignment is not
    // used.
    s.n = has_depth(caller.layout) ? pitch(caller, 3, dims.d, s.d) : s.d;
  } else {
    s.w = 1;
    s.h = pitch(caller, 0, dims.w);
    s.d = pitch(caller, 1, dims.h, s.h);
    s.c = has_depth(caller.layout) ? pitch(caller, 2, dims.d, s.d) : s.d;
    // The batch is aligned one level further out when the layout has a depth, because the depth
    // has then used level 2.
    s.n = pitch(caller, has_depth(caller.layout) ? 3 : 2, dims.c, s.c);
  }
  return s;
}

TolN_Status check_pitches(const CallerBuffer& caller) {
  if (caller.data == nullptr) return kInvalidArgument;
  if (std::any_of(caller.align.begin(), caller.align.end() - 1, [](int32_t a) { return a < 1; }))
    return kInvalidArgument;
  // The size of the whole buffer, batch included, is tested here.
  return size_product(caller.dims.n, strides_of(caller).n) == kHugeSize ? kInvalidArgument : kOk;
}

TolN_Status check_caller(const CallerBuffer& caller, const TolN_Tensor& tensor) {
  if (caller.dims != tensor.dims) return kInvalidArgument;
  TOLN_TRY(check_pitches(caller));
  // A depth of 1 fits every layout.
  return tensor.dims.d == 1 || has_depth(caller.layout) ? kOk : kNotSupported;
}

void copy_array(void* to, const Strides& ts, const void* from, const Strides& fs, const Dims& dims,
                DataType type) {
  // The same address is not enough: with other strides the elements still have to move.
  if (to == from && ts == fs) return;
  // Only the size of an element matters, so floats travel as integers and keep their exact bits.
  switch (element_bytes(type)) {
    case 1: return copy_array<uint8_t, uint8_t>(to, ts, from, fs, dims, std::identity{});
    case 2: return copy_array<uint16_t, uint16_t>(to, ts, from, fs, dims, std::identity{});
    default: return copy_array<uint32_t, uint32_t>(to, ts, from, fs, dims, std::identity{});
  }
}

ImagePlanes planes_of(const CallerBuffer& caller) {
  const Dims& dims = caller.dims;
  const Strides s = strides_of(caller);
  const bool full_height = caller.layout == Layout::YUV422P;
  // With W = 6, H = 4 and alignments of 1, I420 has its luma in bytes 0 to 23, chroma rows of 3
  // bytes and planes of 6, which start at 24 and 30. YUV422P has 4 chroma rows to a plane, so the
  // second starts at 36 and the pitch of 6 spans two rows.
  const int64_t chroma_row = pitch(caller, 0, dims.w / 2);
  const int64_t chroma_plane = pitch(caller, 1, full_height ? dims.h : dims.h / 2, chroma_row);
  const ChromaPlacement chroma{s.c, s.c + chroma_plane, full_height ? 2 * chroma_row : chroma_row};
  return arrange(caller.layout, dims, s.h, chroma, chroma_row, s.n);
}

ImagePlanes planes_of(const TolN_Tensor& tensor, Layout layout, ChromaPitch chroma) {
  const Pitches p = pitches_of(tensor);
  const int divisor = chroma == ChromaPitch::Half && layout != Layout::YUV422P ? 2 : 1;
  // For a luma plane of 64 bytes with a pitch of 8, Half puts the second chroma plane at 80 with a
  // pitch of 4, and Full at 96 with a pitch of 8. YUV422P is placed as Full in either case.
  const ChromaPlacement placement{p.plane, p.plane + p.plane / (2 * divisor), p.row / divisor};
  ImagePlanes image = arrange(layout, tensor.dims, p.row, placement, tensor.dims.w / 2, p.batch);
  for (size_t i = 0; i < image.planes.size(); ++i) {
    ImagePlanes::Plane& plane = image.planes[i];
    if (!holds_chroma_420(layout, i)) continue;
    const int64_t samples = chroma_samples(tensor.dims.w, plane.pitch / plane.step);
    // The width can only grow here, so the samples that arrange counted are kept.
    plane.width = static_cast<int>(std::max<int64_t>(plane.width, samples * plane.step));
  }
  return image;
}

void copy_image(void* to, const ImagePlanes& to_planes, const void* from, const ImagePlanes& from_planes,
                int count, bool swap_chroma) {
  for (int n = 0; n < count; ++n) {
    for (size_t i = 0; i < to_planes.planes.size(); ++i) {
      // Rows are counted by the destination alone, so the source must have as many in each plane;
      // only widths may differ, which copy_row evens out.
      const ImagePlanes::Plane &t = to_planes.planes[i], &f = from_planes.planes[i];
      for (int y = 0; y < t.rows; ++y) {
        auto* const to_row = static_cast<uint8_t*>(to) + n * to_planes.item + t.offset + y * t.pitch;
        const auto* const from_row =
            static_cast<const uint8_t*>(from) + n * from_planes.item + f.offset + y * f.pitch;
        // Plane 1 holds pairs only in NV21 and NV12, so swap_chroma must stay false for the other
        // layouts.
        copy_row(to_row, t, from_row, f, swap_chroma && i == 1);
      }
    }
  }
}

}  // namespace sumbra
