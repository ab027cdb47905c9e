/*
 * Picks the source samples for each output pixel of a crop and hands them, one buffer for each
 * plane, to a sink that writes the pixels. There are four ways of picking: plain copy, nearest,
 * bilinear and rotated, the last also for single-channel words, which go straight to the output.
 * Nearest and bilinear first fill the tables that the caller supplies in its parameters, then go
 * down the image in strips so that column offsets are worked out once for all rows. Copy and
 * rotation go run by run. A copy repeats the edge samples outside the source, while rotation
 * leaves black there.
 */
#include "ops/cpu/image/samplers.h"

#include <cmath>
#include <cstring>

#include "ops/cpu/image/blend.h"

namespace sumbra {
namespace {

// Sends every row of one strip to the sink. `sample(plane, n, y, to)` fills a row buffer.
void sample_strip(const Source& source, const Sink& sink, int x, int count, auto sample) {
  uint8_t buffers[3][kStripColumns];
  for (int n = 0; n < sink.dims().n; ++n) {
    for (int y = 0; y < sink.dims().h; ++y) {
      // Only plane_count buffers are filled, although the sink is given three; the others are
      // unset and must not be read.
      for (int p = 0; p < source.plane_count; ++p) sample(p, n, y, buffers[p]);
      sink.write({n, y, x, count}, Samples{buffers[0], buffers[1], buffers[2]});
    }
  }
}

// `b` must not be zero, since sample_nearest casts the scaled result to an integer.
float ratio(int32_t a, int32_t b) { return static_cast<float>(a) / static_cast<float>(b); }

// Gives each pixel that `count` samples serve a byte of its own. Constant steps let the compiler use its
// de-interleaving loads.
template <int Step>
void unpack(const uint8_t* from, ptrdiff_t count, bool twice, uint8_t* __restrict to) {
  if (!twice) {
    for (ptrdiff_t i = 0; i < count; ++i) to[i] = from[i * Step];
    return;
  }
  for (ptrdiff_t i = 0; i < count; ++i) {
    // The product holds the same byte twice, 0x2A becoming 0x2A2A, so byte order does not matter.
    // memcpy allows for an unaligned target.
    const auto pair = static_cast<uint16_t>(from[i * Step] * 0x0101);
    std::memcpy(to + 2 * i, &pair, sizeof pair);
  }
}

// The samples of `count` pixels from column x on: in `buffer`, unless the row has them as they are.
const uint8_t* read_run(const Plane& plane, const uint8_t* row, int64_t x, int count, uint8_t* buffer) {
  // The shift has to be 0 or 1. With x = 3, count = 4 and shift 1, samples 1 to 3 are needed;
  // doubled they fill six bytes, and the result starts at the second: s1 s2 s2 s3.
  const int shift = plane.x_shift;
  const int64_t first = x >> shift, samples = ((x + count - 1) >> shift) - first + 1;
  // Samples before `begin` lie left of the source and those from `end` on lie right of it. With x
  // = -2, count = 6, shift 0 and 3 columns, begin is 2 and end is 5: two copies of the first
  // sample, three real ones, one copy of the last.
  const int64_t begin = std::clamp<int64_t>(-first, 0, samples);
  const int64_t end = std::clamp<int64_t>(plane.columns - first, begin, samples);
  const uint8_t* const from = row + plane.nearest_offset(first);
  // Nothing is written to the buffer in this case, so callers must use the returned pointer.
  if (plane.step == 1 && shift == 0 && end - begin == samples) return from;

  std::fill_n(buffer, begin << shift, row[0]);
  // Any step other than 1 or 2 is taken for 4.
  const auto unpack_at_step = plane.step == 1 ? unpack<1> : plane.step == 2 ? unpack<2> : unpack<4>;
  unpack_at_step(from, end - begin, shift != 0, buffer + (begin << shift));
  std::fill(buffer + (end << shift), buffer + (samples << shift), row[plane.nearest_offset(plane.columns)]);
  return buffer + (x & shift);
}

// A whole YUV image, block by block of the rows that have their chroma in common.
void copy_sharing_chroma(const Source& source, const Sink& sink) {
  Plane u = source.planes[1], v = source.planes[2];
  // With no shift each chroma sample is read once instead of doubled; spreading it over its pixels
  // is left to the sink.
  u.x_shift = v.x_shift = 0;
  const Dims& out = sink.dims();
  const int block_rows = 1 << u.y_shift;
  uint8_t luma[2][kLongRunColumns], chroma[2][kLongRunColumns / 2];
  for_each_run({out.n, out.c, divide_up(out.h, block_rows), out.w}, kLongRunColumns, [&](PixelRun run) {
    const auto read = [&](const Plane& plane, int x, int count, int y, uint8_t* buffer) {
      return read_run(plane, plane.nearest_row(run.n, y), x, count, buffer);
    };
    SharedChroma block{};
    // Here run.y still counts blocks, which is the chroma row. The chroma has to be read before
    // the next step turns it into a pixel row.
    block.u = read(u, run.x / 2, divide_up(run.count, 2), run.y, chroma[0]);
    block.v = read(v, run.x / 2, divide_up(run.count, 2), run.y, chroma[1]);
    run.y *= block_rows;
    // With 5 rows in blocks of 2, the last block starts at row 4 and has one row; its second luma
    // pointer stays null.
    block.rows = std::min(block_rows, out.h - run.y);
    for (int i = 0; i < block.rows; ++i)
      block.luma[i] = read(source.luma(), run.x, run.count, run.y + i, luma[i]);
    sink.write(run, block);
  });
}

// Positions in 16.16 fixed point.
constexpr float kPositionOne = 1 << kPositionShift;

// Serves for places and for steps alike. The shift rounds down, so a row of -0.25 is y = -1 with a
// weight of 0.75. The weights are the low 16 bits, which ties them to a shift of 16.
struct Position {
  int64_t row, column;

  int64_t y() const { return row >> kPositionShift; }
  int64_t x() const { return column >> kPositionShift; }
  int32_t weight_y() const { return static_cast<uint16_t>(row); }
  int32_t weight_x() const { return static_cast<uint16_t>(column); }

  bool has_neighbours(int32_t rows, int32_t columns) const {
    // The blend also reads the next row and column. In a source of 4 rows y may be 2 at most, and
    // a position at exactly 3 counts as outside.
    return row >= 0 && column >= 0 && y() < rows - 1 && x() < columns - 1;
  }
  Position advanced(const Position& step, int count) const {
    return {row + step.row * count, column + step.column * count};
  }
};

// Maps output pixels back to source positions: origin_ belongs to output pixel (0, 0), down_ is
// added for each row and across_ for each column. The centre of the output lands on the centre in
// the source, up to rounding.
class RotationMapping {
 public:
  RotationMapping(const Rotation& rotation, const Dims& out) {
    // Stored models depend on this value of pi.
    const auto angle = static_cast<float>(rotation.degrees * 3.141592653 / 180.0);
    const float cs = std::cos(angle), sn = std::sin(angle);
    // Source rows for one output row: a window 200 high, scaled by 1.5 into 100 rows, gives 3. The
    // output must not be empty.
    const float sy = rotation.scale * static_cast<float>(rotation.size.h) / static_cast<float>(out.h);
    const float sx = rotation.scale * static_cast<float>(rotation.size.w) / static_cast<float>(out.w);
    const auto out_y = static_cast<float>(rotation.out_center.y);
    const auto out_x = static_cast<float>(rotation.out_center.x);
    origin_ = fixed(static_cast<float>(rotation.source_center.y) - (sy * cs * out_y + sx * sn * -out_x),
                    static_cast<float>(rotation.source_center.x) - (sx * cs * out_x + sy * sn * out_y));
    down_ = fixed(sy * cs, sy * sn);
    across_ = fixed(-(sx * sn), sx * cs);
  }

  Position start_of(const PixelRun& run) const {
    const auto sum = [&](int64_t Position::*axis) {
      const __int128_t exact =
          origin_.*axis + __int128_t{down_.*axis} * run.y + __int128_t{across_.*axis} * run.x;
      // A step of up to 2^52 times a row number can exceed 64 bits, hence the wider sum. The limit
      // is twice what a strip can cover, so a clamped start cannot wander back into the image
      // within its run.
      return static_cast<int64_t>(std::clamp<__int128_t>(exact, -kFarthestStart, kFarthestStart));
    };
    return {sum(&Position::row), sum(&Position::column)};
  }
  const Position& across() const { return across_; }

 private:
  // Both lie far beyond any image, and let a strip be walked in 64 bits.
  static constexpr int64_t kFarthest = int64_t{1} << 52, kFarthestStart = 2 * kStripColumns * kFarthest;

  static Position fixed(float row, float column) {
    const auto convert = [](float x) {
      return std::clamp(saturate_cast<int64_t>(x * kPositionOne), -kFarthest, kFarthest);
    };
    return {convert(row), convert(column)};
  }

  Position origin_, down_, across_;
};

// The pixels of a run that have their neighbours in the source. On a straight line they are contiguous.
struct RotatedRun {
  // Only the entries from begin to end - 1 are set, at their index in the run. If no pixel is
  // inside, both ends meet and the range is empty.
  int begin = 0, end = 0;
  int32_t y[kStripColumns], x[kStripColumns], weight_y[kStripColumns], weight_x[kStripColumns];

  RotatedRun(const RotationMapping& mapping, const PixelRun& run, int32_t rows, int32_t columns) {
    const Position start = mapping.start_of(run), step = mapping.across();
    const auto is_inside = [&](int i) { return start.advanced(step, i).has_neighbours(rows, columns); };
    int first = 0, last = run.count;
    while (first < last && !is_inside(first)) ++first;
    while (first < last && !is_inside(last - 1)) --last;
    for (int i = first; i < last; ++i) {
      const Position at = start.advanced(step, i);
      // The narrowing loses nothing, as has_neighbours has bounded both coordinates by the size of
      // the source.
      y[i] = static_cast<int32_t>(at.y());
      x[i] = static_cast<int32_t>(at.x());
      weight_y[i] = at.weight_y();
      weight_x[i] = at.weight_x();
    }
    begin = first;
    end = last;
  }
};

// Offsets are computed a vector at a time and in 32 bits, which hold any offset in a tensor.
void blend_rotated(const Plane plane, int n, const RotatedRun& run, uint8_t* to) {
  const int begin = run.begin, end = run.end;
  if (begin == end) return;
  // Rows are addressed in twos, which also suits planes that hold two rows side by side: row 5 is
  // 2 * two_rows + odd_row. The negated low bit is a mask of all ones or zeros. The minimum
  // matters for chroma, whose last row may be passed by y + 1.
  const auto row_offset = [&](int32_t y) {
    const auto row = static_cast<uint32_t>(std::min(y >> plane.y_shift, plane.rows - 1));
    return (row >> 1) * static_cast<uint32_t>(plane.two_rows) +
           (-(row & 1) & static_cast<uint32_t>(plane.odd_row));
  };
  const auto column_offset = [&](int32_t x) {
    return static_cast<uint32_t>(std::min(x >> plane.x_shift, plane.columns - 1) * plane.step);
  };
  uint32_t offsets[4][kStripColumns];
  for (int i = begin; i < end; ++i) {
    // Chroma shifts the indices but keeps the luma's weights. With a shift of 1, y = 4 reads
    // chroma row 2 twice and so does not blend vertically, while y = 5 blends rows 2 and 3.
    const uint32_t top = row_offset(run.y[i]), bottom = row_offset(run.y[i] + 1);
    const uint32_t left = column_offset(run.x[i]), right = column_offset(run.x[i] + 1);
    offsets[0][i] = top + left;
    offsets[1][i] = top + right;
    offsets[2][i] = bottom + left;
    offsets[3][i] = bottom + right;
  }
  uint8_t taps[4][kStripColumns];
  for (int t = 0; t < 4; ++t) gather(plane.row(n, 0), offsets[t] + begin, end - begin, taps[t] + begin);
  for (int i = begin; i < end; ++i) {
    to[i] = mf_TolN_Bilinear_Sample_U8(taps[0][i], taps[1][i], taps[2][i], taps[3][i], run.weight_x[i],
                                       run.weight_y[i], kPositionShift);
  }
}

}  // namespace

void sample_copy(const Source& source, PixelPoint origin, const Sink& sink) {
  // Blocks of the output match those of the source only when the crop starts at the first pixel;
  // at column 1 a pair would straddle two chroma samples.
  if (sink.takes_shared_chroma() && origin.x == 0 && origin.y == 0) return copy_sharing_chroma(source, sink);
  uint8_t buffers[3][kLongRunColumns + 2];  // a run may begin and end in the middle of a chroma sample
  for_each_run(sink.dims(), kLongRunColumns, [&](const PixelRun& run) {
    const int64_t y = int64_t{origin.y} + run.y, x = int64_t{origin.x} + run.x;
    Samples samples{};
    for (int p = 0; p < source.plane_count; ++p) {
      const Plane& plane = source.planes[p];
      samples[p] = read_run(plane, plane.nearest_row(run.n, y >> plane.y_shift), x, run.count, buffers[p]);
    }
    sink.write(run, samples);
  });
}

void sample_nearest(const Source& source, const TolN_CropResizeParam& param, const Sink& sink) {
  const Dims& out = sink.dims();
  const CropWindow& crop = param.crop;
  // The step is truncated. Shrinking 100 to 30 gives 218453, and pixel 3 lands at 655359 >> 16 =
  // 9, not 10.
  const auto y_step = static_cast<int64_t>(ratio(crop.h, out.h) * kPositionOne);
  const auto x_step = static_cast<int64_t>(ratio(crop.w, out.w) * kPositionOne);
  for (int x = 0; x < out.w; ++x) {
    // The table needs out.w entries and is complete before the first strip reads it. It holds luma
    // columns; chroma shifts them afterwards.
    param.nearest_table[x] = clamp_index(crop.x + (x * x_step >> kPositionShift), source.luma().columns);
  }
  for_each_strip(out.w, kStripColumns, [&](int x, int count) {
    uint32_t offsets[3][kStripColumns];
    for (int p = 0; p < source.plane_count; ++p) {
      const Plane& plane = source.planes[p];
      for (int i = 0; i < count; ++i)
        offsets[p][i] = plane.nearest_offset(param.nearest_table[x + i] >> plane.x_shift);
    }
    sample_strip(source, sink, x, count, [&](int p, int n, int y, uint8_t* to) {
      const Plane& plane = source.planes[p];
      const int64_t source_y = crop.y + (y * y_step >> kPositionShift);
      gather(plane.nearest_row(n, source_y >> plane.y_shift), offsets[p], count, to);
    });
  });
}

void sample_bilinear(const Source& source, const TolN_CropResizeParam& param, const Sink& sink) {
  const Dims& out = sink.dims();
  const CropWindow& crop = param.crop;
  // Both tables share one array, which must have out.w + out.h entries. Their indices are relative
  // to the window, whose origin is added when they are looked up.
  TolN_BilinearCoef *const x_table = param.bilinear_tables, *const y_table = x_table + out.w;
  mf_TolN_Bilinear_CoefTable(crop.w, out.w, x_table, kTableShift, ratio(crop.w, out.w));
  mf_TolN_Bilinear_CoefTable(crop.h, out.h, y_table, kTableShift, ratio(crop.h, out.h));

  // A chroma plane is cropped as an image of its own, so the window's origin is halved apart from the
  // index. Packed pixels take the chroma of their own group.
  const auto apart = [](int32_t origin, int32_t i, int shift) {
    // With an origin of 3 and index 1 this gives 1 + 0 = 1, whereas shifting the sum, as packed
    // pixels do, gives 2.
    return int64_t{origin >> shift} + (i >> shift);
  };
  const auto column_of = [&, packed = source.luma().step > 1](const Plane& plane, int32_t i) {
    return plane.nearest_offset(packed ? (int64_t{crop.x} + i) >> plane.x_shift
                                       : apart(crop.x, i, plane.x_shift));
  };
  for_each_strip(out.w, kStripColumns, [&](int x, int count) {
    BilinearColumns<int32_t> columns[2];  // the second and third plane have theirs in common
    for (int p = 0; p < std::min(source.plane_count, 2); ++p) {
      columns[p].load(x_table + x, count, [&](int32_t i) { return column_of(source.planes[p], i); });
    }
    // sample_strip asks for the planes in turn, so each has its own blender, and every strip
    // starts with new ones because its columns differ.
    RowBlender<ByteBlend> blenders[3];
    sample_strip(source, sink, x, count, [&](int p, int n, int y, uint8_t* to) {
      const Plane& plane = source.planes[p];
      const auto row = [&](int32_t i) { return plane.nearest_row(n, apart(crop.y, i, plane.y_shift)); };
      const auto [y0, y1, weight] = y_table[y];
      blenders[p].blend_rows({kTableShift}, columns[p > 0], row(y0), row(y1), weight, to);
    });
  });
}

void sample_rotated(const Source& source, const Rotation& rotation, const Sink& sink) {
  const RotationMapping mapping(rotation, sink.dims());
  for_each_run(sink.dims(), kStripColumns, [&](const PixelRun& run) {
    // The range is found once, from the luma's size, and holds for all planes, so a pixel is
    // either wholly blended or wholly black.
    const RotatedRun inside(mapping, run, source.luma().rows, source.luma().columns);
    uint8_t buffers[3][kStripColumns];
    for (int p = 0; p < source.plane_count; ++p) {
      // The fill must come first: blend_rotated overwrites only the pixels inside.
      std::fill_n(buffers[p], run.count, sink.black(p));
      blend_rotated(source.planes[p], run.n, inside, buffers[p]);
    }
    sink.write(run, Samples{buffers[0], buffers[1], buffers[2]});
  });
}

// The same walk for words, without a sink. Only channel 0 is handled, and pixels outside become 0.
void sample_rotated(const View<const uint16_t>& in, const Rotation& rotation, const View<uint16_t>& out) {
  const RotationMapping mapping(rotation, out.dims);
  for_each_run(out.dims, kStripColumns, [&](const PixelRun& run) {
    const RotatedRun inside(mapping, run, in.dims.h, in.dims.w);
    uint16_t* const to = out.row(run.n, 0, run.y) + run.x;
    std::fill_n(to, run.count, 0);
    for (int i = inside.begin; i < inside.end; ++i) {
      // Neighbours are adjacent in memory here, so top[1] and bottom[1] can be read directly;
      // RotatedRun has made sure that both exist.
      const uint16_t* const top = in.row(run.n, 0, inside.y[i]) + inside.x[i];
      const uint16_t* const bottom = in.row(run.n, 0, inside.y[i] + 1) + inside.x[i];
      to[i] = mf_TolN_Bilinear_Sample_U16(top[0], top[1], bottom[0], bottom[1], inside.weight_x[i],
                                          inside.weight_y[i], kPositionShift);
    }
  });
}

}  // namespace sumbra
