// Both routines walk the output in runs of eight columns. The last run of a row reaches past the row's end,
// which is harmless as long as its surplus lanes are not stored and what they read lies inside the input.
#include "ops/cpu/conv/byte_job.h"

#include <algorithm>
#include <array>

namespace sumbra::conv {
namespace {

using simd::kRun;
using simd::RunPair;
using simd::Sums;
using simd::U8x8;

// Where step `first` and those after it lie, from the window's first tap in channel 0.
void locate_steps(const ByteJob& job, int64_t first, std::span<ptrdiff_t> offsets) {
  const Size2 kernel = job.window.kernel, dilation = job.window.dilation;
  int64_t channel = first / job.window.taps(), y = first / kernel.w % kernel.h, x = first % kernel.w;
  for (ptrdiff_t& offset : offsets) {
    offset = channel * job.in.pitch.plane + y * dilation.h * job.in.pitch.row + x * dilation.w;
    if (++x == kernel.w) x = 0, ++y;
    if (y == kernel.h) y = 0, ++channel;
  }
}

// The place of a run in any plane of the input and of the output.
struct Run {
  ptrdiff_t in = 0, out = 0;
  int columns = 0;  // 0 in the runs that fill up the last tile
};

class RunWalk {
 public:
  explicit RunWalk(const ByteJob& job) : job_(job) {}

  bool done() const { return y_ == job_.out.dims.h; }

  Run next() {
    if (done()) return {.in = last_.in};
    const Size2 stride = job_.window.stride;
    const int rest = job_.out.dims.w - x_;
    last_ = {job_.in.pitch.row * stride.h * y_ + ptrdiff_t{x_} * stride.w, job_.out.pitch.row * y_ + x_,
             std::min(rest, kRun)};
    y_ += rest <= kRun;
    x_ = rest <= kRun ? 0 : x_ + kRun;
    return last_;
  }

 private:
  const ByteJob& job_;
  int y_ = 0, x_ = 0;
  Run last_;
};

// A stride that stands for any, and for loads that touch no more than the run's real columns.
constexpr int kCareful = 0;

// Whether all eight lanes of a tap lie inside the input.
bool is_loadable(const ByteJob& job, ptrdiff_t tap) {
  return tap + (kRun - 1) * job.window.stride.w < job.in.dims.c * job.in.pitch.plane;
}

[[gnu::noinline]] U8x8 load_columns(const uint8_t* from, int stride, int columns) {
  U8x8 bytes{};
  for (int i = 0; i < columns; ++i) bytes[i] = from[ptrdiff_t{i} * stride];
  return bytes;
}

template <int Stride>
SUMBRA_INLINE RunPair load_steps(const uint8_t* window, const ptrdiff_t* offsets, int stride, int columns) {
  if constexpr (Stride == kCareful) {
    return simd::pair_of(load_columns(window + offsets[0], stride, columns),
                         load_columns(window + offsets[1], stride, columns));
  } else {
    return simd::pair_of(simd::load_run<Stride>(window + offsets[0]),
                         simd::load_run<Stride>(window + offsets[1]));
  }
}

// The bytes of two runs.
SUMBRA_INLINE void store_runs(uint8_t* plane, const Run* runs, simd::U8x16 bytes) {
  const auto halves = (simd::Vec<uint64_t, 2>)bytes;
  for (int i = 0; i < 2; ++i) {
    uint8_t* const to = plane + runs[i].out;
    if (runs[i].columns == kRun) [[likely]] {
      simd::store(to, (U8x8)halves[i]);
    } else {
      for (int x = 0; x < runs[i].columns; ++x) to[x] = static_cast<uint8_t>(halves[i] >> 8 * x);
    }
  }
}

// ---- All channels into each ----

// A product of the weights with the input's windows, in blocks that fit the first-level cache. A tile of two
// runs is gathered and widened once for all channels of a block.
class ByteProduct {
 public:
  ByteProduct(const ByteJob& job, const WeightPacking& packing) : job_(job), packing_(packing) {}

  void run() {
    for (first_channel_ = 0; first_channel_ < job_.out.dims.c; first_channel_ += channels_) {
      begin_channels();
      for (RunWalk walk(job_); !walk.done();) {
        Run runs[kTiles][kTileRuns];
        size_t tiles = 0;
        for (; tiles < kTiles && !walk.done(); ++tiles) {
          for (Run& run : runs[tiles]) run = walk.next();
        }
        compute({runs, tiles});
      }
    }
  }

 private:
  static constexpr int kChannels = 32, kSteps = 288, kTiles = 8, kTileRuns = 2, kTileChannels = 4;
  using Tile = Run[kTileRuns];
  using TileSums = Sums[kTileRuns];

  // Unrolled, so that the sums live in registers.
  SUMBRA_INLINE static void for_each_sum(auto visit) {
#pragma GCC unroll 8
    for (int i = 0; i < kTileChannels * kTileRuns; ++i) visit(i / kTileRuns, i % kTileRuns);
  }

  void begin_channels() {
    channels_ = std::min(kChannels, job_.out.dims.c - first_channel_);
    first_step_ = -1;
    for (int c = 0; c < channels_; ++c) {
      biases_[c] = job_.numbers.bias(first_channel_ + c);
      requantisers_[c] = RunRequantiser(job_.numbers.requantiser(first_channel_ + c));
    }
    std::fill(biases_ + channels_, biases_ + kChannels, 0);
  }

  void compute(std::span<const Tile> tiles) {
    int64_t step = 0;
    do {
      if (step != first_step_) begin_steps(step);
      step += steps_;
      for (size_t t = 0; t < tiles.size(); ++t) {
        for (int r = 0; r < kTileRuns; ++r) gather(tiles[t][r], r);
        for (int c = 0; c < channels_; c += kTileChannels) {
          multiply(tiles[t], c, partial_[t] + c, /*last=*/step == packing_.steps);
        }
      }
    } while (step < packing_.steps);
  }

  // An odd step is paired with itself and a weight of 0.
  void begin_steps(int64_t first) {
    first_step_ = first;
    steps_ = static_cast<int>(std::min<int64_t>(kSteps, packing_.steps - first));
    locate_steps(job_, first, {offsets_, static_cast<size_t>(steps_)});
    if (steps_ % 2 != 0) offsets_[steps_] = offsets_[steps_ - 1];
    for (int c = 0; c < round_up(channels_, kTileChannels); ++c) {
      if (c < channels_) widen_weights(first_channel_ + c, weights_[c]);
      std::fill(weights_[c] + (c < channels_ ? steps_ : 0), weights_[c] + round_up(steps_, 2), 0);
    }
  }

  void widen_weights(int channel, int16_t* __restrict to) const {
    const int32_t zero_point = job_.numbers.weight_zero_point(channel);
    const ptrdiff_t count = steps_;
    if (const int64_t single = channel - packing_.groups * kChannelGroup; single >= 0) {
      const uint8_t* const from = job_.weights + packing_.single_start(single) + first_step_;
      for (ptrdiff_t i = 0; i < count; ++i) to[i] = centred(from[i], zero_point);
    } else {
      const uint8_t* const from = job_.weights + packing_.group_start(channel / kChannelGroup) +
                                  first_step_ * kChannelGroup + channel % kChannelGroup;
      for (ptrdiff_t i = 0; i < count; ++i) to[i] = centred(from[i * kChannelGroup], zero_point);
    }
  }

  void gather(const Run& run, int place) {
    if (steps_ == 0) return;
    switch (is_loadable(job_, run.in + offsets_[steps_ - 1]) ? job_.window.stride.w : kCareful) {
      case 1: return gather<1>(run, place);
      case 2: return gather<2>(run, place);
      case 3: return gather<3>(run, place);
      case 4: return gather<4>(run, place);
      default: return gather<kCareful>(run, place);
    }
  }

  template <int Stride>
  void gather(const Run run, int place) {
    const uint8_t* const window = job_.in.data + run.in;
    for (ptrdiff_t p = 0, pairs = (steps_ + 1) / 2; p < pairs; ++p) {
      panel_[p][place] = load_steps<Stride>(window, offsets_ + 2 * p, job_.window.stride.w, run.columns);
    }
  }

  // The block's channels from `channel` on; their sums wait in `partial` for the next steps.
  void multiply(const Tile& tile, int channel, TileSums* partial, bool last) const {
    TileSums sums[kTileChannels];
    for_each_sum([&](int c, int r) {
      sums[c][r] = first_step_ == 0 ? Sums::all(biases_[channel + c]) : partial[c][r];
    });
    const auto* const weights = weights_ + channel;
    for (ptrdiff_t p = 0, pairs = (steps_ + 1) / 2; p < pairs; ++p) {
      for_each_sum([&](int c, int r) {
        sums[c][r] = simd::multiply_add(sums[c][r], panel_[p][r], weights[c] + 2 * p);
      });
    }
    for_each_sum([&](int c, int r) { partial[c][r] = sums[c][r]; });
    if (last) finish(tile, channel, partial);
  }

  void finish(const Tile& tile, int channel, const TileSums* sums) const {
    const Tile runs = {tile[0], tile[1]};
    const ptrdiff_t pitch = job_.out.pitch.plane;
    uint8_t* const planes = job_.out.plane(0, first_channel_ + channel);
    for (int c = 0, count = std::min(kTileChannels, channels_ - channel); c < count; ++c) {
      store_runs(planes + c * pitch, runs, requantisers_[channel + c](sums[c][0], sums[c][1]));
    }
  }

  const ByteJob& job_;
  const WeightPacking& packing_;

  // The block at hand.
  int first_channel_, channels_;
  int64_t first_step_;
  int steps_;
  int32_t biases_[kChannels];
  RunRequantiser requantisers_[kChannels];
  ptrdiff_t offsets_[kSteps];
  int16_t weights_[kChannels][kSteps];
  RunPair panel_[kSteps / 2][kTileRuns];
  TileSums partial_[kTiles][kChannels];
};

// ---- Depthwise ----

constexpr int kDepthwiseRuns = 4;  // at a time, so that they share the loads of offsets and weights

struct DepthwiseChannel {
  const uint8_t* in;
  uint8_t* out;
  int32_t bias;
  RunRequantiser requantiser;
  int taps;  // an odd one is paired with itself and a weight of 0
  ptrdiff_t offsets[kMostDepthwiseTaps + 1];
  int16_t weights[kMostDepthwiseTaps + 1];
};

template <int Stride>
void convolve_runs(const DepthwiseChannel& channel, std::span<const Run> all, int stride) {
  for (const Run* runs = all.data(); runs != all.data() + all.size(); runs += kDepthwiseRuns) {
    Sums sums[kDepthwiseRuns];
    for (Sums& sum : sums) sum = Sums::all(channel.bias);
    for (ptrdiff_t tap = 0; tap < channel.taps; tap += 2) {
#pragma GCC unroll 4
      for (int r = 0; r < kDepthwiseRuns; ++r) {
        const RunPair taps =
            load_steps<Stride>(channel.in + runs[r].in, channel.offsets + tap, stride, runs[r].columns);
        sums[r] = simd::multiply_add(sums[r], taps, channel.weights + tap);
      }
    }
    store_runs(channel.out, runs, channel.requantiser(sums[0], sums[1]));
    store_runs(channel.out, runs + 2, channel.requantiser(sums[2], sums[3]));
  }
}

}  // namespace

void convolve_bytes(const ByteJob& job, const WeightPacking& packing) { ByteProduct(job, packing).run(); }

void convolve_bytes_depthwise(const ByteJob& job) {
  DepthwiseChannel channel;
  const int taps = channel.taps = static_cast<int>(job.window.taps());
  locate_steps(job, 0, {channel.offsets, static_cast<size_t>(taps)});
  channel.offsets[taps] = channel.offsets[taps - 1];
  channel.weights[taps] = 0;

  // All channels have the same runs, so a batch of them is worked out once.
  std::array<Run, 32 * kDepthwiseRuns> runs;
  for (RunWalk walk(job); !walk.done();) {
    size_t count = 0;
    for (; count < runs.size() && (!walk.done() || count % kDepthwiseRuns != 0); ++count) {
      runs[count] = walk.next();
    }
    for (int c = 0; c < job.out.dims.c; ++c) {
      channel.in = job.in.plane(0, c);
      channel.out = job.out.plane(0, c);
      channel.bias = job.numbers.bias(c);
      channel.requantiser = RunRequantiser(job.numbers.requantiser(c));
      for (int tap = 0; tap < taps; ++tap) {
        channel.weights[tap] =
            centred(job.weights[ptrdiff_t{c} * taps + tap], job.numbers.weight_zero_point(c));
      }
      const ptrdiff_t last_tap = c * job.in.pitch.plane + channel.offsets[taps];
      size_t loadable = count;
      while (loadable > 0 && !is_loadable(job, runs[loadable - 1].in + last_tap)) loadable -= kDepthwiseRuns;
      const int stride = job.window.stride.w;
      (stride == 1 ? convolve_runs<1> : convolve_runs<2>)(channel, {runs.data(), loadable}, stride);
      convolve_runs<kCareful>(channel, {runs.data() + loadable, count - loadable}, stride);
    }
  }
}

View<uint8_t> bordered_bytes(const Dims& image, const Pads& pads, int32_t row_alignment) {
  const View<float> extents = bordered_layout(image, pads, 1);
  if (extents.pitch.batch == kHugeSize) return {nullptr, {}, extents.pitch};
  return view_of<uint8_t>({.type = DataType::U8, .align = {.w = row_alignment}, .dims = extents.dims});
}

}  // namespace sumbra::conv
