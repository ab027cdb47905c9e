// A tile is a few vectors of output channels at a few pixels. Inputs are read one by one, so strides and
// short rows cost nothing; the price is two transpositions, of the weights on their way in and of the sums
// on their way out. Both go through the stack in pieces that stay in the first-level cache.
#include <algorithm>

#include "base/simd/float.h"
#include "base/simd/quads.h"
#include "ops/cpu/conv/float_tiles.h"

namespace sumbra {
namespace {

using simd::F32xN;
using simd::kWidth;

constexpr int kPanelTaps = 144;  // weights of one output channel that are transposed at a time
constexpr int kSpanPixels = 200;
static_assert(kPanelTaps <= kTapTableSize);

// Blocks of output channels come in two widths, which together cover most counts without waste.
constexpr int kWideBlock = simd::kRegisters >= 32 ? 4 : 3;
constexpr int kNarrowBlock = kWideBlock - 1;

// Consecutive pixels of the output planes, with what all blocks of channels need to compute them.
struct Span {
  ptrdiff_t first = 0;
  int count = 0;
  ptrdiff_t windows[kSpanPixels];  // where each pixel's window starts in an input plane

  int panel_channels = 0;  // input channels whose taps fill a panel
  ptrdiff_t taps[kPanelTaps];
};

// The sums of `Vectors` vectors of output channels over a span. Lanes beyond the last channel repeat it.
template <int Vectors>
class Block {
 public:
  Block(const FloatConvJob& job, const Span& span, int first_channel) : job_(job), span_(span) {
    for (int lane = 0; lane < kLanes; ++lane)
      channel_[lane] = std::min(first_channel + lane, job.out.dims.c - 1);
  }

  void run() {
    start_from_bias();
    const int inputs = job_.in.dims.c, taps = static_cast<int>(job_.window.taps());
    for (int c = 0; c < inputs; c += span_.panel_channels) {
      const int count = std::min(span_.panel_channels, inputs - c) * taps;
      fill_panel(job_.weights + ptrdiff_t{c} * taps, count);
      accumulate(job_.in.plane(0, c), count);
    }
    activate_sums();
    store_sums();
  }

 private:
  static constexpr int kLanes = Vectors * kWidth;

  // Five pixels hide the multiply-add's latency better than four, where the registers allow it.
  static constexpr int kLongTile = Vectors * 6 < simd::kRegisters ? 5 : 4;

  F32xN gather(int vector, auto value_of_channel) const {
    F32xN values = {};
    for (int i = 0; i < kWidth; ++i) values[i] = value_of_channel(channel_[vector * kWidth + i]);
    return values;
  }

  void start_from_bias() {
    for (int v = 0; v < Vectors; ++v) {
      const F32xN bias = gather(v, [this](int channel) { return job_.bias_of(channel); });
      for (int p = 0, end = round_up(span_.count, 4); p < end; ++p) sums_[p][v] = bias;
    }
  }

  [[gnu::noinline]] void fill_panel(const float* weights, ptrdiff_t count) {
    const ptrdiff_t pitch = job_.weights_per_output();
    for (int v = 0; v < Vectors; ++v) {
      if (count < 4) {
        for (int k = 0; k < count; ++k)
          panel_[k][v] = gather(v, [=](int c) { return weights[c * pitch + k]; });
        continue;
      }
      const float* rows[kWidth];
      for (int i = 0; i < kWidth; ++i) rows[i] = weights + channel_[v * kWidth + i] * pitch;
      for_each_run(count, 4, [&](ptrdiff_t k) {
        F32xN quads[4];
        for (int i = 0; i < 4; ++i) quads[i] = simd::load_quads([&](int q) { return rows[4 * q + i] + k; });
        simd::transpose_quads(quads);
        for (int i = 0; i < 4; ++i) panel_[k + i][v] = quads[i];
      });
    }
  }

  // Long tiles first, but so many that short ones fill the rest exactly, if that can be.
  void accumulate(const float* in, int count) {
    int p = 0;
    for (int rest = span_.count; rest >= kLongTile && (rest % 4 != 0 || rest >= 4 * kLongTile);
         rest -= kLongTile) {
      accumulate_tile<kLongTile>(in, count, p);
      p += kLongTile;
    }
    for (; p < span_.count; p += 4) accumulate_tile<4>(in, count, p);
  }

  template <int Pixels>
  [[gnu::noinline]] void accumulate_tile(const float* in, int count, int first) {
    const float* windows[Pixels];
    F32xN sums[Pixels * Vectors];
#pragma GCC unroll 5
    for (int p = 0; p < Pixels; ++p) windows[p] = in + span_.windows[std::min(first + p, span_.count - 1)];
#pragma GCC unroll 20
    for (int i = 0; i < Pixels * Vectors; ++i) sums[i] = sums_[first + i / Vectors][i % Vectors];

    for (ptrdiff_t k = 0; k < count; ++k) {
      const ptrdiff_t tap = span_.taps[k];
#pragma GCC unroll 20
      for (int i = 0; i < Pixels * Vectors; ++i) {
        const F32xN x = simd::splat<F32xN>(windows[i / Vectors][tap]);
        sums[i] = simd::fma(panel_[k][i % Vectors], x, sums[i]);
      }
    }
#pragma GCC unroll 20
    for (int i = 0; i < Pixels * Vectors; ++i) sums_[first + i / Vectors][i % Vectors] = sums[i];
  }

  void activate_sums() {
    const Activation kind = job_.activation;
    if (kind == Activation::None) return;
    for (int v = 0; v < Vectors; ++v) {
      const F32xN slopes = gather(v, [this](int channel) { return job_.slope(channel); });
      for (int p = 0, end = span_.count; p < end; ++p) sums_[p][v] = activate(kind, sums_[p][v], slopes);
    }
  }

  void store_sums() const {
    const ptrdiff_t count = span_.count;
    for (int v = 0; v < Vectors; ++v) {
      float* planes[kWidth];
      for (int i = 0; i < kWidth; ++i) planes[i] = job_.out.plane(0, channel_[v * kWidth + i]) + span_.first;
      if (count < 4) {
        for (int i = 0; i < count * kWidth; ++i)
          planes[i % kWidth][i / kWidth] = sums_[i / kWidth][v][i % kWidth];
        continue;
      }
      for_each_run(count, 4, [&](ptrdiff_t p) {
        F32xN quads[4] = {sums_[p][v], sums_[p + 1][v], sums_[p + 2][v], sums_[p + 3][v]};
        simd::transpose_quads(quads);
        for (int i = 0; i < 4; ++i) simd::store_quads([&](int q) { return planes[4 * q + i] + p; }, quads[i]);
      });
    }
  }

  const FloatConvJob& job_;
  const Span& span_;
  int channel_[kLanes];
  F32xN panel_[kPanelTaps][Vectors];
  F32xN sums_[kSpanPixels + 4][Vectors];  // the last tile may pass the span's end
};

void locate_windows(const FloatConvJob& job, Span& span) {
  const int width = job.out.dims.w;
  const ptrdiff_t row_step = job.window.stride.h * job.in.pitch.row, column_step = job.window.stride.w;
  ptrdiff_t y = span.first / width, x = span.first % width;
  for (int p = 0; p < span.count; ++p) {
    span.windows[p] = y * row_step + x * column_step;
    if (++x == width) x = 0, ++y;
  }
}

void convolve_span(const FloatConvJob& job, const Span& span) {
  const int vectors = divide_up(job.out.dims.c, kWidth);
  for (int done = 0; done < vectors;) {
    const int rest = vectors - done;
    const bool wide = rest % kWideBlock == 0 || (rest > kWideBlock && rest % kNarrowBlock != 0);
    wide ? Block<kWideBlock>(job, span, done * kWidth).run()
         : Block<kNarrowBlock>(job, span, done * kWidth).run();
    done += wide ? kWideBlock : kNarrowBlock;
  }
}

}  // namespace

void convolve_in_channel_tiles(const FloatConvJob& job) {
  Span span;
  span.panel_channels = std::min(job.in.dims.c, static_cast<int>(kPanelTaps / job.window.taps()));
  job.list_taps(span.panel_channels, span.taps);
  for (const ptrdiff_t area = job.out.area(); span.first < area; span.first += span.count) {
    span.count = static_cast<int>(std::min<ptrdiff_t>(kSpanPixels, area - span.first));
    locate_windows(job, span);
    convolve_span(job, span);
  }
}

}  // namespace sumbra
