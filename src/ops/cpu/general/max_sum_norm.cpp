// At each position: divides the channels by their maximum, drops the small ones, and divides by the sum.
#include "base/simd/float.h"
#include "engine/layers/normalization.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/placed_scratch.h"
#include "ops/cpu/general/plane_loops.h"

namespace sumbra {
namespace {

using simd::F32x4;

// out = finish(in / (epsilon + divisor)), for one image. Whole blocks of four multiply by the refined
// reciprocal estimate, which takes the divisor's place.
void divide_planes(const View<const float>& in, const View<float>& out, float* divisors, float epsilon,
                   auto finish) {
  transform_blocks(
      divisors, out.area(), [=](F32x4 d) { return simd::reciprocal(epsilon + d); },
      [=](float d) { return epsilon + d; }, divisors);
  for (int c = 0; c < out.dims.c; ++c) {
    transform_blocks(
        out.plane(0, c), out.area(), [=](F32x4 x, F32x4 reciprocal) { return finish(x * reciprocal); },
        [=](float x, float d) { return finish(x / d); }, in.plane(0, c), divisors);
  }
}

TolN_Status mf_TolN_MaxSumNorm_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_MaxSumNormLayer, MaxSumNormEnv> op(net, env, layer);
  if (op.input().type == DataType::U8) return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported Data Type(U8)");
  if (op.input().type != DataType::F32) return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  const int64_t count = one_per_position(op.input());
  const auto maxima = Scratch<float>::at(*net, MaxSumNormEnv::kGate, op.env().workspace, count);
  const auto sums = Scratch<float>::at(*net, MaxSumNormEnv::kGate, op.env().second_workspace, count);
  if (!maxima || !sums) return kFailure;

  const auto cut = [threshold = op.layer().threshold]<class T>(T y) { return y > threshold ? y : T{}; };
  for (int n = 0; n < op.output().dims.n; ++n) {
    const auto in = op.in<float>().image(n);
    const auto out = op.out<float>().image(n);
    channel_max(in, maxima.data());
    divide_planes(in, out, maxima.data(), op.layer().epsilon, cut);
    channel_sum(out, sums.data());
    divide_planes(out, out, sums.data(), op.layer().epsilon, [](auto z) { return z; });
  }
  return kOk;
}

constexpr ObjectSlot mf_TolN_MaxSumNorm_Init = init_env<MaxSumNormEnv>;
constexpr RunSlot mf_TolN_MaxSumNorm_Prepare = nothing_to_do;

// The maxima, and the sums.
void mf_TolN_MaxSumNorm_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const Op<TolN_MaxSumNormLayer, MaxSumNormEnv> op(net, env, layer);
  if (op.input_count() == 0) return;
  const int64_t count = one_per_position(op.input());
  need_place<MaxSumNormEnv>(needs, *net, op.env().workspace, count);
  need_place<MaxSumNormEnv>(needs, *net, op.env().second_workspace, count);
}

}  // namespace

constinit const TolN_OpEnvClass kMaxSumNormClass = cpu_class<TolN_MaxSumNormLayer, MaxSumNormEnv>({
    .Init = mf_TolN_MaxSumNorm_Init,
    .Memory = planned_both<MaxSumNormEnv>,
    .Prepare = mf_TolN_MaxSumNorm_Prepare,
    .Forward = checked<mf_TolN_MaxSumNorm_Forward, kData | kPlanar | kOneType | kOneShape>,
    .Workspaces = mf_TolN_MaxSumNorm_Workspaces,
});

}  // namespace sumbra
