/*
 * Turns sampled 8-bit pixels into output pixels and stores them, one run at a time. One form of
 * Sink::write takes a sample per pixel from each plane and picks a conversion loop by kind_. The
 * other takes one or two rows of luma whose chroma is shared by pairs, so that the colour terms
 * are worked out once for a whole block. For RGB outputs, both reorder the channels of the view
 * first, which lets the loops deal in plain red, green and blue.
 */
#include "ops/cpu/image/sinks.h"

#include <cstring>

#include "ops/cpu/image/color.h"

namespace sumbra {
namespace {

template <class T>
T* start_of(const View<T>& out, const PixelRun& run, int channel) {
  return out.row(run.n, channel, run.y) + run.x;
}

// One loop for each plane: with few pointers in a loop, the compiler can rule out overlaps and vectorise.
void yuv_to_rgb(const View<uint8_t>& out, const PixelRun& run, const Samples& samples) {
  const auto [y, u, v] = samples;
  uint8_t *const r = start_of(out, run, 0), *const g = start_of(out, run, 1),
                 *const b = start_of(out, run, 2);
  const int count = run.count;
  for (int i = 0; i < count; ++i) r[i] = to_byte(y[i] + red_term(centred(v[i])));
  for (int i = 0; i < count; ++i) g[i] = to_byte(y[i] + green_term(centred(u[i]), centred(v[i])));
  for (int i = 0; i < count; ++i) b[i] = to_byte(y[i] + blue_term(centred(u[i])));
}

// A pair of pixels is one 16-bit lane here, so nothing needs to be shuffled.
void add_to_pairs(const uint8_t* luma, const int16_t* terms, ptrdiff_t count, uint8_t* to) {
  // Both bytes of the lane get the same term, so the machine's byte order does not matter. Each
  // sum is clamped before the bytes are joined, so none carries into its neighbour: 250 + 10 gives
  // 255. The copies through memcpy allow odd addresses.
  for (ptrdiff_t i = 0; i < count / 2; ++i) {
    uint16_t pair;
    std::memcpy(&pair, luma + 2 * i, sizeof pair);
    pair = static_cast<uint16_t>(clamp_to_byte((pair & 255) + terms[i]) |
                                 clamp_to_byte((pair >> 8) + terms[i]) << 8);
    std::memcpy(to + 2 * i, &pair, sizeof pair);
  }
  // With 5 pixels the last one uses terms[2], the third of the three terms that the caller made.
  if (count % 2 != 0) to[count - 1] = to_byte(luma[count - 1] + terms[count / 2]);
}

// Neither rounded nor clamped. Green is summed in another order after a row's last whole group of eight.
void yuv_to_float_rgb(const View<float>& out, const PixelRun& run, const Samples& samples) {
  constexpr int kGroup = 8;
  const uint8_t* const y = samples[0];
  const auto u = [from = samples[1]](int i) { return static_cast<float>(centred(from[i])); };
  const auto v = [from = samples[2]](int i) { return static_cast<float>(centred(from[i])); };
  float *const r = start_of(out, run, 0), *const g = start_of(out, run, 1), *const b = start_of(out, run, 2);
  // Counted from the start of the row, not of the run, so that splitting a row into strips leaves
  // its green unchanged. In a row of 300 pixels the groups end at 296: a run of 44 from column 256
  // has 40 grouped pixels and 4 others.
  const int count = run.count, grouped = std::clamp(out.dims.w / kGroup * kGroup - run.x, 0, count);
  for (int i = 0; i < count; ++i) r[i] = y[i] + 1.402f * v(i);
  for (int i = 0; i < grouped; ++i) g[i] = (y[i] - 0.34414f * u(i)) - 0.71414f * v(i);
  for (int i = grouped; i < count; ++i) g[i] = y[i] - (0.71414f * v(i) + 0.34414f * u(i));
  for (int i = 0; i < count; ++i) b[i] = y[i] + 1.772f * u(i);
}

// Truncated, unlike the luma of the YUV formats.
void rgb_to_gray(uint8_t* gray, int count, const uint8_t* r, const uint8_t* g, const uint8_t* b) {
  for (int i = 0; i < count; ++i)
    gray[i] = static_cast<uint8_t>(weighted_luma(r[i], g[i], b[i]) >> kColorShift);
}

}  // namespace

uint8_t Sink::black(int plane) const {
  return plane > 0 && (kind_ == SinkKind::YuvToRgb || kind_ == SinkKind::YuvToFloatRgb) ? kNeutralChroma : 0;
}

void Sink::write(const PixelRun& run, const SharedChroma& block) const {
  // One term for each pair, so a run may have at most kLongRunColumns pixels: 2048 of them fill
  // the 1024 entries.
  int16_t terms[3][kLongRunColumns / 2];
  for (int i = 0, pairs = divide_up(run.count, 2); i < pairs; ++i) {
    const int16_t u = centred(block.u[i]), v = centred(block.v[i]);
    terms[0][i] = red_term(v);
    terms[1][i] = green_term(u, v);
    terms[2][i] = blue_term(u);
  }
  const View<uint8_t> out = in_rgb_order(view<uint8_t>(), order_);
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < block.rows; ++row) {
      add_to_pairs(block.luma[row], terms[c], run.count, out.row(run.n, c, run.y + row) + run.x);
    }
  }
}

void Sink::write(const PixelRun& run, const Samples& samples) const {
  switch (kind_) {
    case SinkKind::YuvToRgb: return yuv_to_rgb(in_rgb_order(view<uint8_t>(), order_), run, samples);
    case SinkKind::YuvToFloatRgb: return yuv_to_float_rgb(in_rgb_order(view<float>(), order_), run, samples);
    case SinkKind::RgbToGray: {
      // Red is plane 0 or 2 and blue is the other, hence 2 - red; green stays in the middle.
      const int red = order_ == ChannelOrder::RGB ? 0 : 2;
      return rgb_to_gray(start_of(view<uint8_t>(), run, 0), run.count, samples[red], samples[1],
                         samples[2 - red]);
    }
    case SinkKind::Plane:
    case SinkKind::ThreePlanes:
      for (int c = 0; c < channels_of(kind_); ++c) {
        // memmove, unlike memcpy, is defined even where samples and output overlap.
        std::memmove(start_of(view<uint8_t>(), run, c), samples[c], static_cast<size_t>(run.count));
      }
  }
}

}  // namespace sumbra
