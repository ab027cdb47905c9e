// beta + alpha * x, held between 0 and 1.
#include "base/simd/vector.h"
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/kernel_checks.h"

namespace sumbra {
namespace {

// Computes the clamped line for one tensor. Forward admits F32 input and passes alpha and beta
// from the layer at each run, so there is nothing to prepare. Sizes and buffers go through
// check_alike before the first write.
TolN_Status mf_TolN_HardSigmoid_OpEnv_Neon_FL(const View<const float>& in, const View<float>& out,
                                              float alpha, float beta) {
  TOLN_TRY(check_alike(__func__, in, out));
  // A generic parameter lets the same formula take vectors or single floats. With alpha 0.2 and
  // beta 0.5, an input of 1 gives 0.7, 3 gives 1.1 and is cut to 1, and -4 gives -0.3 and is cut
  // to 0.
  const auto f = [=](auto x) { return simd::clamp(beta + alpha * x, 0.0f, 1.0f); };
  for_each_plane(out.dims,
                 [&](int n, int c) { simd::transform(out.plane(n, c), out.area(), f, in.plane(n, c)); });
  return kOk;
}

TolN_Status mf_TolN_HardSigmoid_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_HardSigmoidLayer> op(net, env, layer);
  // Only the input's type is tested; kOneType in the class entry covers the output.
  if (op.input().type != DataType::F32) {
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data type in HardSigmoid (Neon).");
  }
  TOLN_CHECK(
      mf_TolN_HardSigmoid_OpEnv_Neon_FL(op.in<float>(), op.out<float>(), op.layer().alpha, op.layer().beta),
      "[ERROR] mf_TolN_HardSigmoid_OpEnv_Neon_FL");
  return kOk;
}

using HardSigmoidEnv = PlainEnv<ClassId::HardSigmoid, 36>;

constexpr ObjectSlot mf_TolN_HardSigmoid_Init = init_env<HardSigmoidEnv>;
constexpr RunSlot mf_TolN_HardSigmoid_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kHardSigmoidClass = cpu_class<TolN_HardSigmoidLayer, HardSigmoidEnv>({
    .Init = mf_TolN_HardSigmoid_Init,
    .Prepare = mf_TolN_HardSigmoid_Prepare,
    .Forward = checked<mf_TolN_HardSigmoid_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
