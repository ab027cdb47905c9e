// Divides the channels of each position by their Euclidean length.
#include <cmath>

#include "engine/layers/normalization.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/placed_scratch.h"
#include "ops/cpu/general/plane_loops.h"

namespace sumbra {
namespace {

using NormalizeNNOp = Op<TolN_NormalizeNNLayer, NormalizeNNEnv>;

TolN_Status mf_TolN_NormalizeNN_Neon_FL(const View<const float>& in, const View<float>& out, float epsilon,
                                        float* factors) {
  if (in.dims != out.dims) return kInvalidArgument;
  for (int n = 0; n < in.dims.n; ++n) {
    fold_channels(in.image(n), factors, epsilon, [](auto sum, auto x) { return sum + x * x; });
    for (float& f : std::span(factors, in.area())) f = static_cast<float>(1 / std::sqrt(double{f}));
    for (int c = 0; c < in.dims.c; ++c) {
      simd::transform(
          out.plane(n, c), out.area(), [](auto x, auto f) { return x * f; }, in.plane(n, c), factors);
    }
  }
  return kOk;
}

TolN_Status mf_TolN_NormalizeNN_OpEnv_Neon_FL(const NormalizeNNOp& op) {
  if (op.layer().axis != kAxisC || op.layer().p != 2.0f) {
    return TOLN_FAIL_HERE(kNotSupported, "[ERROR] Unsupported param in NormalizeNN.");
  }
  const auto factors =
      Scratch<float>::aligned_at(op.net(), NormalizeNNEnv::kGate, op.env().workspace, one_plane(op.input()));
  if (!factors) return TOLN_FAIL_HERE(kFailure, "[ERROR] Failed to Malloc.");
  TOLN_CHECK_HERE(
      mf_TolN_NormalizeNN_Neon_FL(op.in<float>(), op.out<float>(), op.layer().epsilon, factors.data()),
      "[ERROR] mf_TolN_NormalizeNN_Neon_FL.");
  return kOk;
}

TolN_Status mf_TolN_NormalizeNN_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const NormalizeNNOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_NormalizeNN_OpEnv_Neon_FL(op), "[ERROR] mf_TolN_NormalizeNN_OpEnv_Neon_FL.");
      return kOk;
    case DataType::U8: return TOLN_FAIL(kNotSupported, "[ERROR] Unsuported Data Type (U8) in NormalizeNN.");
    default: return TOLN_FAIL(kInvalidArgument, "[ERROR] The data type is wrong in NormalizeNN.");
  }
}

constexpr ObjectSlot mf_TolN_NormalizeNN_Init = init_env<NormalizeNNEnv>;
constexpr RunSlot mf_TolN_NormalizeNN_Prepare = nothing_to_do;

void mf_TolN_NormalizeNN_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const NormalizeNNOp op(net, env, layer);
  if (op.input_count() != 0)
    need_place<NormalizeNNEnv>(needs, *net, op.env().workspace, one_plane(op.input()));
}

}  // namespace

constinit const TolN_OpEnvClass kNormalizeNNClass = cpu_class<TolN_NormalizeNNLayer, NormalizeNNEnv>({
    .Init = mf_TolN_NormalizeNN_Init,
    .Memory = planned_workspace<NormalizeNNEnv>,
    .Prepare = mf_TolN_NormalizeNN_Prepare,
    .Forward = checked<mf_TolN_NormalizeNN_Forward, kData | kPlanar | kOneType>,
    .Workspaces = mf_TolN_NormalizeNN_Workspaces,
});

}  // namespace sumbra
