// Marks, at each position, every channel that holds the maximum over the channels.
#include <algorithm>

#include "engine/layers/reduction.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/placed_scratch.h"

namespace sumbra {
namespace {

using MaskOp = Op<TolN_ChannelMaxMaskLayer, ChannelMaxMaskEnv>;

template <class T>
TolN_Status mark_maxima(const MaskOp& op, T mark) {
  const int64_t count = one_per_position(op.input());
  const auto scratch = Scratch<T>::at(op.net(), ChannelMaxMaskEnv::kGate, op.env().workspace, count);
  if (!scratch) return kFailure;

  for (int n = 0; n < op.output().dims.n; ++n) {
    const auto in = op.in<T>().image(n);
    const auto out = op.out<T>().image(n);
    const int width = in.dims.w;
    std::fill_n(scratch.data(), count, std::numeric_limits<T>::lowest());
    for_each_row(in.dims, [&](int, int c, int y) {
      T* const maxima = scratch.data() + y * in.pitch.row;
      std::transform(maxima, maxima + width, in.row(0, c, y), maxima,
                     [](T most, T x) { return std::max(most, x); });
    });
    for_each_row(in.dims, [&](int, int c, int y) {
      const T* const maxima = scratch.data() + y * in.pitch.row;
      std::transform(maxima, maxima + width, in.row(0, c, y), out.row(0, c, y),
                     [mark](T most, T x) { return x == most ? mark : T{}; });
    });
  }
  return kOk;
}

TolN_Status mf_TolN_ChannelMaxMask_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const MaskOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32: return mark_maxima<float>(op, 1.0f);
    case DataType::U8: return mark_maxima<uint8_t>(op, 255);
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

constexpr ObjectSlot mf_TolN_ChannelMaxMask_Init = init_env<ChannelMaxMaskEnv>;
constexpr RunSlot mf_TolN_ChannelMaxMask_Prepare = nothing_to_do;

void mf_TolN_ChannelMaxMask_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const MaskOp op(net, env, layer);
  if (op.input_count() == 0) return;
  need_place<ChannelMaxMaskEnv>(needs, *net, op.env().workspace, one_per_position(op.input()),
                                op.input().type);
}

}  // namespace

constinit const TolN_OpEnvClass kChannelMaxMaskClass =
    cpu_class<TolN_ChannelMaxMaskLayer, ChannelMaxMaskEnv>({
        .Init = mf_TolN_ChannelMaxMask_Init,
        .Memory = planned_workspace<ChannelMaxMaskEnv>,
        .Prepare = mf_TolN_ChannelMaxMask_Prepare,
        .Forward = checked<mf_TolN_ChannelMaxMask_Forward, kData | kPlanar | kOneType | kOneShape>,
        .Workspaces = mf_TolN_ChannelMaxMask_Workspaces,
    });

}  // namespace sumbra
