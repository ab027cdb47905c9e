// What the cached convolution and the model builder agree on: the operator's environment, its workspace,
// and the forms in which weights are stored for its kernels.
#pragma once

#include "engine/layers/convolution.h"
#include "ops/cpu/common/op.h"

namespace sumbra {

struct ConvCachedEnv {
  static constexpr ClassId kId = ClassId::ConvCached;
  uint32_t class_word;
  uint32_t workspace;  // of the bordered input, once rounded up to 16 bytes
  uint32_t reserved[8];
};
static_assert(sizeof(ConvCachedEnv) == 40);

using ConvCachedOp = Op<TolN_ConvolutionLayer, ConvCachedEnv>;

// What the layer's bordered input takes, without the slack for aligning it; 0 for a layer without pads.
int64_t cached_border_bytes(const ConvCachedOp& op);

// The least cache that the 1 x 1 kernels accept.
inline constexpr uint32_t kPointwiseCacheBytes = 513 * 1024;

// Packed weights keep this many output channels side by side.
inline constexpr int kChannelGroup = 4;

// Winograd's F(2 x 2, 3 x 3) works on blocks of 4 x 4 positions.
inline constexpr int kWinogradPositions = 16;

// Output channels are stored in groups, as [group][step][channel of the group], where a step is an input
// channel, or one tap of it. Those that are left over follow one by one, as [channel][step].
struct WeightPacking {
  int64_t groups = 0;
  int64_t group_steps = 0;  // stored for each group; those beyond `steps` are filler
  int64_t singles = 0;
  int64_t steps = 0;

  constexpr int64_t group_start(int64_t group) const { return group * group_steps * kChannelGroup; }
  constexpr int64_t single_start(int64_t single) const { return group_start(groups) + single * steps; }
  constexpr int64_t count() const {
    return size_product(groups, group_steps, kChannelGroup) + size_product(singles, steps);
  }
};

// Layout::Cached1x1.
constexpr WeightPacking pointwise_packing(int64_t in_channels, int64_t out_channels) {
  return {out_channels / kChannelGroup, round_up(in_channels, 2), out_channels % kChannelGroup, in_channels};
}

// Layout::Cached3x3S1 and Cached3x3S2. Three channels that are left over are filled up to a group.
constexpr WeightPacking direct_packing(int64_t in_channels, int64_t out_channels) {
  const int64_t rest = out_channels % kChannelGroup;
  return {out_channels / kChannelGroup + (rest == 3), 9 * in_channels, rest == 3 ? 0 : rest, 9 * in_channels};
}

// Layout::CachedWinograd is one such block for each position of the transformed weights.
constexpr WeightPacking winograd_packing(int64_t in_channels, int64_t out_channels) {
  return {divide_up(out_channels, kChannelGroup), round_up(in_channels, 4), 0, in_channels};
}

}  // namespace sumbra
