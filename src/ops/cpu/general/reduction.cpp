// The mean or the sum of each plane, or the mean, sum or maximum over the channels. Bytes have only the
// first.
#include <functional>

#include "base/simd/float.h"
#include "engine/layers/reduction.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/kernel_checks.h"
#include "ops/cpu/general/plane_loops.h"

namespace sumbra {
namespace {

using ReductionOp = Op<TolN_ReductionLayer>;
using AxisFlags = decltype(TolN_ReductionLayer::reduces);

constexpr AxisFlags kOverPlanes = {0, 0, 1, 1, 0}, kOverChannels = {0, 1, 0, 0, 0};

TolN_Status check_reduction(const char* who, const View<const float>& in, const View<float>& out,
                            const Dims& reduced) {
  if (in.area() < 1 || out.dims != reduced) {
    return TOLN_FAIL_AS(
        who, kInvalidArgument,
        "iInpOriHgt: %d, iInpOriWth: %d, size: %d, iInpOriChnl: %d, pstOutImg->iImgChnl: %d\n", in.dims.h,
        in.dims.w, static_cast<int>(in.area()), in.dims.c, out.dims.c);
  }
  return check_data(who, "pfInpDataBuf: %p, pfOutDataBuf: %p\n", in.data, out.data);
}

TolN_Status refuse_method(const char* who, ReductionMethod method) {
  return TOLN_FAIL_AS(who, kInvalidArgument, "[Error]: Unsupported Reduction Type (%d).\n",
                      to_underlying(method));
}

TolN_Status mf_TolN_Reduction_HW_Neon_FL(const View<const float>& in, const View<float>& out,
                                         ReductionMethod method) {
  TOLN_TRY(check_reduction(__func__, in, out, {in.dims.n, in.dims.c}));
  if (method != ReductionMethod::Mean && method != ReductionMethod::Sum)
    return refuse_method(__func__, method);
  for_each_plane(in.dims, [&](int n, int c) {
    const float sum = sum_in_lanes<8>(in.plane(n, c), in.area(), std::identity{});
    *out.plane(n, c) = method == ReductionMethod::Mean ? sum / static_cast<float>(in.area()) : sum;
  });
  return kOk;
}

// Whole blocks of four multiply by the reciprocal estimate, refined twice.
void divide(float* sums, ptrdiff_t count, float divisor) {
  const auto divisors = simd::splat<simd::F32x4>(divisor);
  const simd::F32x4 reciprocal = simd::refine_reciprocal(divisors, simd::reciprocal(divisors));
  transform_blocks(
      sums, count, [=](simd::F32x4 x) { return x * reciprocal; }, [=](float x) { return x / divisor; }, sums);
}

TolN_Status mf_TolN_Reduction_C_Neon_FL(const View<const float>& in, const View<float>& out,
                                        ReductionMethod method) {
  TOLN_TRY(check_reduction(__func__, in, out, {in.dims.n, 1, in.dims.h, in.dims.w}));
  const bool mean = method == ReductionMethod::Mean, maximum = method == ReductionMethod::Max;
  if (!mean && !maximum && method != ReductionMethod::Sum) return refuse_method(__func__, method);
  if (mean && in.dims.c == 0) return kInvalidArgument;
  for (int n = 0; n < in.dims.n; ++n) {
    (maximum ? channel_max : channel_sum)(in.image(n), out.plane(n, 0));
    if (mean) divide(out.plane(n, 0), out.area(), static_cast<float>(in.dims.c));
  }
  return kOk;
}

TolN_Status mf_TolN_Reduction_Neon_FL(const ReductionOp& op) {
  const AxisFlags& flags = op.layer().reduces;
  if (flags != kOverPlanes && flags != kOverChannels) {
    return TOLN_FAIL(kInvalidArgument, "Unsupportedattribute of axis in ReductionOp.");
  }
  const auto reduce = flags == kOverPlanes ? mf_TolN_Reduction_HW_Neon_FL : mf_TolN_Reduction_C_Neon_FL;
  TOLN_CHECK(reduce(op.in<float>(), op.out<float>(), op.layer().method),
             "[Error]: mf_TolN_Reduction_Neon_FL.");
  return kOk;
}

// Halves round up.
TolN_Status average_bytes(const ReductionOp& op) {
  TOLN_TRY(check_operands(op, kData));
  const auto in = op.in<uint8_t>();
  const auto out = op.out<uint8_t>();
  if (op.layer().reduces != kOverPlanes || op.layer().method != ReductionMethod::Mean ||
      out.dims != Dims{in.dims.n, in.dims.c}) {
    return kInvalidArgument;
  }
  const int64_t area = in.area();
  for_each_plane(in.dims, [&](int n, int c) {
    *out.plane(n, c) = static_cast<uint8_t>(area != 0 ? (2 * plane_sum(in, n, c) + area) / (2 * area) : 0);
  });
  return kOk;
}

TolN_Status mf_TolN_Reduction_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const ReductionOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32: return mf_TolN_Reduction_Neon_FL(op);
    case DataType::U8: return average_bytes(op);
    default: return kNotSupported;
  }
}

using ReductionEnv = PlainEnv<ClassId::Reduction, 36>;

constexpr ObjectSlot mf_TolN_Reduction_Init = init_env<ReductionEnv>;
constexpr RunSlot mf_TolN_Reduction_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kReductionClass = cpu_class<TolN_ReductionLayer, ReductionEnv>({
    .Init = mf_TolN_Reduction_Init,
    .Prepare = mf_TolN_Reduction_Prepare,
    .Forward = checked<mf_TolN_Reduction_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
