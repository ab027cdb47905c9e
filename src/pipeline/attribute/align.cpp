/*
 * Turns a face in an image into a small upright crop. qelpAlignFace normalises the found and the
 * template points, fits the Similarity between them and warps through its inverse: for each crop
 * pixel it works out a place in the image and interpolates there. The colour and luma formats
 * differ only in their source type, which hands interpolate one value per pixel, a Colour or a
 * double. Each crop row picks either the quick or the edge-aware way of locating pixels.
 */
#include "pipeline/attribute/align.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/simd/vector.h"
#include "pipeline/image.h"

namespace sumbra {
namespace {

constexpr int kSize = qelpImage::kSize;

template <class T>
struct Position {
  T row, column;
};

constexpr size_t kPointCount = std::tuple_size_v<AlignmentPoints>;
using FivePoints = std::array<Position<float>, kPointCount>;

// In the order of AlignmentPoints. With kSize at 60 the eyes fall at about row 29, columns 21 and
// 38, the nose at row 39, column 29, and the mouth corners at row 47, columns 23 and 36.
constexpr FivePoints kTemplatePoints = {{
    {0.4833f * kSize, 0.35f * kSize},
    {0.4833f * kSize, 0.6333f * kSize},
    {0.65f * kSize, 0.4833f * kSize},
    {0.7833f * kSize, 0.3833f * kSize},
    {0.7833f * kSize, 0.6f * kSize},
}};

// Points about their mean, in units of their spread.
struct Normalised {
  FivePoints points;
  Position<float> mean = {0, 0};
  float spread;

  explicit Normalised(const FivePoints& given) : points(given) {
    for (const auto& p : points) mean = {mean.row + p.row, mean.column + p.column};
    mean = {mean.row / kPointCount, mean.column / kPointCount};
    float squares = 0;
    for (auto& p : points) {
      p = {p.row - mean.row, p.column - mean.column};
      squares += p.row * p.row + p.column * p.column;
    }
    // Root mean square over all ten coordinates. Five equal points give 0 here and NaN after the
    // division below, which estimate_similarity rejects.
    spread = static_cast<float>(std::sqrt(double{squares} / (2 * kPointCount)));
    for (auto& p : points) p = {p.row / spread, p.column / spread};
  }
};

// From the image to the crop: (row, column) -> (a row - b column, b row + a column) + shift.
struct Similarity {
  double a, b;
  Position<double> shift;

  double norm() const { return a * a + b * b; }

  // In the image: where a row of the crop starts, and the way from one of its pixels to the next.
  Position<double> row_start(int crop_row) const {
    // Inverts the mapping for crop column 0: take off the shift, turn back, and divide by norm(),
    // the square of the scale.
    const double row = crop_row - shift.row, column = -shift.column;
    return {(a * row + b * column) / norm(), (-b * row + a * column) / norm()};
  }
  Position<double> column_step() const { return {b / norm(), a / norm()}; }
};

// The least-squares fit.
std::optional<Similarity> estimate_similarity(const Normalised& from, const Normalised& to) {
  float squares = 0, dot = 0, cross = 0;
  for (size_t i = 0; i < kPointCount; ++i) {
    const auto &s = from.points[i], &d = to.points[i];
    squares += s.row * s.row + s.column * s.column;
    dot += s.row * d.row + s.column * d.column;
    cross += s.row * d.column - s.column * d.row;
  }
  const float scale = to.spread / from.spread;
  // Found points twice as far apart as the template's and not turned have a scale of 0.5, dot
  // equal to squares and cross 0, so a is 0.5 and b is 0. column_step is then (0, 2): two image
  // pixels for each crop pixel.
  const float a = scale * dot / squares, b = scale * cross / squares;
  const Similarity fit = {a,
                          b,
                          {to.mean.row - (a * from.mean.row - b * from.mean.column),
                           to.mean.column - (b * from.mean.row + a * from.mean.column)}};
  // Written as !(> 0) so that a NaN fails too; row_start and column_step divide by norm().
  if (!(fit.norm() > 0) || !std::isfinite(fit.norm() + fit.shift.row + fit.shift.column)) return std::nullopt;
  return fit;
}

// A colour is one vector, B, G, R and a spare lane, so the three channels are interpolated at once.
using Bgr = simd::I32x4;
using Colour = simd::Vec<double, 4>;
using ChromaTable = std::array<std::array<int32_t, 4>, 256>;

// What a chroma sample adds to B, G and R, from factors with 16 fraction bits.
constexpr ChromaTable chroma_table(int32_t to_blue, int32_t to_green, int32_t to_red) {
  ChromaTable table = {};
  for (int32_t sample = 0; sample < 256; ++sample) {
    // A sample of 128 adds nothing. In kFromU a sample of 255 adds 116178 * 127 / 65536 = 225 to B
    // and -43 to G, as the division drops the fraction.
    const int32_t chroma = sample - 128;
    table[sample] = {to_blue * chroma / 65536, to_green * chroma / 65536, to_red * chroma / 65536, 0};
  }
  return table;
}

alignas(Bgr) constexpr ChromaTable kFromU = chroma_table(116178, -22550, 0);
alignas(Bgr) constexpr ChromaTable kFromV = chroma_table(0, -46811, 91911);

// Not clamped: that comes after the interpolation.
SUMBRA_INLINE Colour from_yuv(int32_t y, uint8_t u, uint8_t v) {
  const Bgr bgr = simd::load<Bgr>(kFromU[u].data()) + simd::load<Bgr>(kFromV[v].data()) + y;
  return Colour{double(bgr[0]), double(bgr[1]), double(bgr[2]), double(bgr[3])};
}

// A source gives the value at a pixel, and at the right-hand neighbour of a pixel.
template <class Source>
struct PlainNeighbour {
  SUMBRA_INLINE auto right_of(size_t row, size_t column) const {
    return static_cast<const Source*>(this)->at(row, column + 1);
  }
};

struct LumaSource : PlainNeighbour<LumaSource> {
  ImagePlane plane;
  size_t step;

  SUMBRA_INLINE double at(size_t row, size_t column) const { return plane.row(row)[column * step]; }
};

struct BgrSource : PlainNeighbour<BgrSource> {
  ImagePlane plane;

  SUMBRA_INLINE Colour at(size_t row, size_t column) const {
    const uint8_t* pixel = plane.row(row) + 3 * column;
    return simd::convert<double>(Bgr{pixel[0], pixel[1], pixel[2], 0});
  }
};

struct PlanarSource : PlainNeighbour<PlanarSource> {
  ImagePlane y, u, v;

  SUMBRA_INLINE Colour at(size_t row, size_t column) const {
    return from_yuv(y.row(row)[column], u.row(row / 2)[column / 2], v.row(row / 2)[column / 2]);
  }
};

template <int U, int V>
struct SemiPlanarSource : PlainNeighbour<SemiPlanarSource<U, V>> {
  ImagePlane y, chroma;

  SUMBRA_INLINE Colour at(size_t row, size_t column) const {
    // Column 5 reads the pair at bytes 4 and 5; U and V are the offsets within it, 0 and 1 for
    // NV12, swapped for NV21.
    const uint8_t* pair = chroma.row(row / 2) + column / 2 * 2;
    return from_yuv(y.row(row)[column], pair[U], pair[V]);
  }
};

// The neighbour borrows the pixel's chroma, even when it belongs to the next pair.
struct YuyvSource {
  ImagePlane plane;

  SUMBRA_INLINE Colour with_chroma_of(size_t row, size_t column, size_t luma_column) const {
    // Two pixels share four bytes, Y U Y V. Column 5 has its luma at byte 10 and its chroma at 9
    // and 11; its right-hand neighbour takes luma from byte 12 but the same chroma.
    const uint8_t* pair = plane.row(row) + column / 2 * 4;
    return from_yuv(plane.row(row)[2 * luma_column], pair[1], pair[3]);
  }
  SUMBRA_INLINE Colour at(size_t row, size_t column) const { return with_chroma_of(row, column, column); }
  SUMBRA_INLINE Colour right_of(size_t row, size_t column) const {
    return with_chroma_of(row, column, column + 1);
  }
};

// Where a position falls along one axis: between two pixels, or on an edge pixel alone.
struct Between {
  size_t first;
  bool has_second;
  double fraction;
};

SUMBRA_INLINE Between locate(double position, int32_t extent) {
  const double whole = std::floor(position), last = extent - 1;
  // Clamped as a double, so that a position far outside does not reach the integer cast. For an
  // extent of 100, -0.5 gives first 0 and 99.4 gives first 99, both without a second pixel; after
  // 99 it would lie outside the plane.
  const auto first = static_cast<int64_t>(std::clamp(whole, 0.0, last));
  return {static_cast<size_t>(first), whole >= 0 && whole < last, position - whole};
}

// The same for a position that is known to lie between two pixels.
SUMBRA_INLINE Between locate_inside(double position, int32_t) {
  // The cast rounds down only because the position is positive. The unused extent keeps the
  // signature the same as locate's, so warp_row can take either.
  const auto first = static_cast<int64_t>(position);
  return {static_cast<size_t>(first), true, position - static_cast<double>(first)};
}

// With a pixel to spare for the rounding of the steps.
bool row_lies_inside(double start, double step, int32_t extent) {
  // Positions along a row change evenly, so its two ends bound them all.
  const double end = start + (kSize - 1) * step;
  return std::min(start, end) >= 1 && std::max(start, end) <= extent - 2;
}

SUMBRA_INLINE auto interpolate(const auto& source, Between y, Between x) {
  const size_t upper = y.first, lower = y.first + y.has_second;
  // On a left or right edge right_of must not be called, as there may be no neighbour to read. On
  // a top or bottom edge lower equals upper, and the fraction blends a row with itself.
  if (!x.has_second) {
    return (1 - y.fraction) * source.at(upper, x.first) + y.fraction * source.at(lower, x.first);
  }
  const auto top =
      (1 - x.fraction) * source.at(upper, x.first) + x.fraction * source.right_of(upper, x.first);
  const auto bottom =
      (1 - x.fraction) * source.at(lower, x.first) + x.fraction * source.right_of(lower, x.first);
  return top + y.fraction * (bottom - top);
}

SUMBRA_INLINE uint8_t* put(uint8_t* out, double luma) {
  *out = static_cast<uint8_t>(luma);
  return out + 1;
}

SUMBRA_INLINE uint8_t* put(uint8_t* out, Colour colour) {
  // Chroma can push a channel out of range: luma 255 with a U sample of 255 makes B 480, stored as
  // 255.
  const Bgr bgr = simd::clamp(simd::convert<int32_t>(colour), 0, 255);
  for (int channel = 0; channel < 3; ++channel) *out++ = static_cast<uint8_t>(bgr[channel]);
  return out;
}

template <auto Locate, class Source>
void warp_row(uint8_t* out, const Source source, Position<int32_t> extent, Position<double> at,
              Position<double> step) {
  for (int column = 0; column < kSize; ++column) {
    out = put(out, interpolate(source, Locate(at.row, extent.row), Locate(at.column, extent.column)));
    at = {at.row + step.row, at.column + step.column};
  }
}

template <class Source>
void warp(qelpImage& crop, const TOL_SB_Image& image, const Similarity& fit, const Source& source) {
  const Position<double> step = fit.column_step();
  for (int row = 0; row < kSize; ++row) {
    // Computed anew from the fit, so rounding from the steps does not carry over from row to row.
    const Position<double> start = fit.row_start(row);
    const bool inside = row_lies_inside(start.row, step.row, image.height) &&
                        row_lies_inside(start.column, step.column, image.width);
    const auto fill = inside ? warp_row<locate_inside, Source> : warp_row<locate, Source>;
    fill(crop.row(row), source, {image.height, image.width}, start, step);
  }
}

void qelpWarpFaceColor(qelpImage& crop, const TOL_SB_Image& image, const Similarity& fit) {
  const auto plane = [&](int index) { return plane_of(image, index); };
  switch (image.format) {
    // The leading {} is for the PlainNeighbour base, which YuyvSource lacks.
    case TOL_SB_FORMAT_BGR24: return warp(crop, image, fit, BgrSource{{}, plane(0)});
    case TOL_SB_FORMAT_YUYV: return warp(crop, image, fit, YuyvSource{plane(0)});
    case TOL_SB_FORMAT_I420: return warp(crop, image, fit, PlanarSource{{}, plane(0), plane(1), plane(2)});
    case TOL_SB_FORMAT_YV12: return warp(crop, image, fit, PlanarSource{{}, plane(0), plane(2), plane(1)});
    case TOL_SB_FORMAT_NV12: return warp(crop, image, fit, SemiPlanarSource<0, 1>{{}, plane(0), plane(1)});
    case TOL_SB_FORMAT_NV21: return warp(crop, image, fit, SemiPlanarSource<1, 0>{{}, plane(0), plane(1)});
  }
}

void qelpWarpFaceGray(qelpImage& crop, const TOL_SB_Image& image, const Similarity& fit) {
  // UYVY gives its luma only: that sits in the odd bytes, hence the 1 and the step of 2.
  const bool packed = image.format == TOL_SB_FORMAT_UYVY;
  warp(crop, image, fit, LumaSource{{}, plane_of(image, 0, packed ? 1 : 0), packed ? 2u : 1u});
}

}  // namespace

TOL_SB_Status qelpAlignFace(const TOL_SB_Image& image, const AlignmentPoints& points, qelpImage& crop) {
  FivePoints found;
  std::transform(points.begin(), points.end(), found.begin(), [](Pixel p) {
    return Position<float>{static_cast<float>(p.y), static_cast<float>(p.x)};
  });
  const std::optional<Similarity> fit = estimate_similarity(Normalised(found), Normalised(kTemplatePoints));
  if (!fit) return VEK_NOT_FOUND;

  if (is_one_channel(image.format)) {
    // Set before the warp, because crop.row() multiplies by it to find where a row begins.
    crop.channels = 1;
    qelpWarpFaceGray(crop, image, *fit);
  } else {
    crop.channels = 3;
    qelpWarpFaceColor(crop, image, *fit);
  }
  return TOL_SB_OK;
}

}  // namespace sumbra
