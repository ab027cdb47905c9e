// Deals the channels of equal groups out in turn: first channel 0 of every group, then channel 1.
#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

using ShuffleOp = Op<TolN_ShuffleChannelLayer>;

bool has_equal_groups(const ShuffleOp& op) {
  const int channels = op.input().dims.c, groups = op.layer().group;
  return channels == 0 || (groups > 0 && channels % groups == 0);
}

TolN_Status shuffle(const ShuffleOp& op) {
  TOLN_TRY(check_operands(op, kOneShape));
  const Selection in = Selection::of(op.input()), out = Selection::of(op.output());
  if (volume(in.dims) == 0) return kOk;
  const int groups = op.layer().group, size = in.dims.c / groups;
  for (int g = 0; g < groups; ++g) copy(in.along(kAxisC, g * size, size), out.along(kAxisC, g, size, groups));
  return kOk;
}

TolN_Status mf_TolN_ChannelShuffle_C_FL(const ShuffleOp& op) {
  if (has_equal_groups(op)) return shuffle(op);
  return TOLN_FAIL_HERE(kInvalidArgument, "Error: group number error in channelshuffle.");
}

TolN_Status mf_TolN_ChannelShuffle_C_Qua(const ShuffleOp& op) {
  const Dims &in = op.input().dims, &out = op.output().dims;
  if (in.h != out.h || in.w != out.w) {
    return TOLN_FAIL_HERE(kInvalidArgument,
                          "[ERROR] The input's size (H:%d W:%d) is not equal to output's (H:%d W:%d)\n", in.h,
                          in.w, out.h, out.w);
  }
  if (has_equal_groups(op)) return shuffle(op);
  return TOLN_FAIL_HERE(kInvalidArgument, "Error: group number error in channelshuffle quantification.");
}

TolN_Status mf_TolN_ChannelShuffle_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const ShuffleOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_ChannelShuffle_C_FL(op), "Error: mf_TolN_ChannelShuffle_C_FL.");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_ChannelShuffle_C_Qua(op), "Error: mf_TolN_ChannelShuffle_C_Qua.");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

using ChannelShuffleEnv = PlainEnv<ClassId::ChannelShuffle, 4>;

constexpr ObjectSlot mf_TolN_ChannelShuffle_Init = init_env<ChannelShuffleEnv>;
constexpr RunSlot mf_TolN_ChannelShuffle_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kChannelShuffleClass =
    cpu_class<TolN_ShuffleChannelLayer, ChannelShuffleEnv>({
        .Init = mf_TolN_ChannelShuffle_Init,
        .Prepare = mf_TolN_ChannelShuffle_Prepare,
        .Forward = checked<mf_TolN_ChannelShuffle_Forward, kData | kPlanar | kOneType>,
    });

}  // namespace sumbra
