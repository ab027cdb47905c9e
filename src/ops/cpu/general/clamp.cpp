// Holds each channel between two bounds. The lower one is applied last, so it wins where they cross.
#include "base/simd/vector.h"
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/kernel_checks.h"

namespace sumbra {
namespace {

TolN_Status mf_TolN_Clamp_Neon_FL_InterFace(const View<const float>& in, const View<float>& out,
                                            std::span<const float> upper, std::span<const float> lower) {
  if (in.data == nullptr || out.data == nullptr || !holds(upper, in.dims.c) || !holds(lower, in.dims.c)) {
    return TOLN_FAIL_HERE(kInvalidArgument, "pfInImgData: %p, pfOutImgData: %p, pfMax: %p, pfMin: %p\n",
                          static_cast<const void*>(in.data), static_cast<void*>(out.data),
                          static_cast<const void*>(upper.data()), static_cast<const void*>(lower.data()));
  }
  if (in.dims != out.dims) return refuse_sizes(__func__, in.dims, out.dims, in.pitch.plane, in.pitch.plane);
  for_each_plane(out.dims, [&](int n, int c) {
    const auto f = [high = upper[c], low = lower[c]]<class T>(T x) {
      return simd::max(simd::min(x, simd::broadcast<T>(high)), simd::broadcast<T>(low));
    };
    simd::transform(out.plane(n, c), out.area(), f, in.plane(n, c));
  });
  return kOk;
}

TolN_Status mf_TolN_Clamp_OpEnv_Neon_FL(const Operands& op) {
  if (op.constant_count() > 0 && op.constant_tensor(0)->layout != Layout::Vector) {
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] The data layerout of max_coee is wrong.");
  }
  const auto upper = op.constant<float>(0), lower = op.constant_count() > 1 ? op.constant<float>(1) : upper;
  TOLN_CHECK_HERE(mf_TolN_Clamp_Neon_FL_InterFace(op.in<float>(), op.out<float>(), upper, lower),
                  "[ERROR] mf_TolN_Clamp_Neon_FL_InterFace.");
  return kOk;
}

TolN_Status mf_TolN_Clamp_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  if (op.input().type != DataType::F32)
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data type in Clamp.");
  TOLN_CHECK(mf_TolN_Clamp_OpEnv_Neon_FL(op), "[ERROR] mf_TolN_Clamp_OpEnv_Neon_FL.");
  return kOk;
}

using ClampEnv = PlainEnv<ClassId::Clamp, 40>;

constexpr ObjectSlot mf_TolN_Clamp_Init = init_env<ClampEnv>;
constexpr RunSlot mf_TolN_Clamp_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kClampClass = cpu_class<TolN_ClampLayer, ClampEnv>({
    .Init = mf_TolN_Clamp_Init,
    .Prepare = mf_TolN_Clamp_Prepare,
    .Forward = checked<mf_TolN_Clamp_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
