// (e^2x - 1) / (e^2x + 1). Whole blocks of four floats use the vector exponential and the refined
// reciprocal estimate, the rest the system's exponential and a division.
#include <cmath>

#include "base/simd/float.h"
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/kernel_checks.h"
#include "ops/cpu/general/plane_loops.h"

namespace sumbra {
namespace {

using TanHOp = Op<TolN_TanHLayer>;

// Computes tanh for float planes and maps byte tensors through the layer's table. Forward picks
// the path from the input type and hands the operands to a wrapper, which calls the kernel and
// passes a failure on under its own message. Each kernel checks its views before it writes, so a
// refused layer leaves the output as it was. The float kernel takes plane after plane, and a
// plane's area is one run of elements.
TolN_Status mf_TolN_TanH_Neon_FL_InterFace(const View<const float>& in, const View<float>& out) {
  TOLN_TRY(check_alike(__func__, in, out));
  const auto block = [](simd::F32x4 x) {
    // One exponential serves both halves of the quotient. For x = 0, e is 1 and the result 0 * 1/2
    // = 0.
    const simd::F32x4 e = simd::exp(x + x);
    return (e - 1.0f) * simd::reciprocal(e + 1.0f);
  };
  const auto tail = [](float x) {
    // The exponential is taken in double and narrowed afterwards. From about x = 44.4 on, e^2x no
    // longer fits a float and becomes infinite.
    const auto e = static_cast<float>(std::exp(2.0 * x));
    // Infinity over infinity would be NaN, so the limit 1 is returned instead. The other end needs
    // no case: e falls to 0 and -1 / 1 gives -1. A NaN input stays NaN.
    return std::isinf(e) ? 1.0f : (e - 1.0f) / (e + 1.0f);
  };
  for_each_plane(out.dims, [&](int n, int c) {
    transform_blocks(out.plane(n, c), out.area(), block, tail, in.plane(n, c));
  });
  return kOk;
}

TolN_Status mf_TolN_TanH_Neon_U8_InterFace(const View<const uint8_t>& in, const View<uint8_t>& out,
                                           const ByteTable& table) {
  TOLN_TRY(check_data(__func__, kByteImages, in.data, out.data));
  if (in.dims != out.dims) {
    return TOLN_FAIL_HERE(kInvalidArgument,
                          "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d\n", in.dims.w,
                          out.dims.w, in.dims.h, out.dims.h, in.dims.c, out.dims.c);
  }
  look_up(table, in, out);
  return kOk;
}

TolN_Status mf_TolN_TanH_Quant_OpEnv_Neon_FL(const TanHOp& op) {
  TOLN_CHECK_HERE(mf_TolN_TanH_Neon_FL_InterFace(op.in<float>(), op.out<float>()),
                  "[ERROR] mf_TolN_TanH_Neon_FL_InterFace.");
  return kOk;
}

TolN_Status mf_TolN_TanH_Quant_OpEnv_NEON_U8(const TanHOp& op) {
  if (op.input().type != DataType::U8) {
    return TOLN_FAIL_HERE(kNotSupported, "[ERROR] Unsupport date type (%d) in TanH (U8_C).\n",
                          to_underlying(op.input().type));
  }
  // The table must be filled before Forward runs: Prepare does nothing for this class.
  TOLN_CHECK_HERE(mf_TolN_TanH_Neon_U8_InterFace(op.in<uint8_t>(), op.out<uint8_t>(), op.layer().table),
                  "[ERROR] mf_TolN_TanH_Neon_U8_InterFace.");
  return kOk;
}

TolN_Status mf_TolN_TanH_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const TanHOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_TanH_Quant_OpEnv_Neon_FL(op), "[ERROR] mf_TolN_TanH_Quant_OpEnv_Neon_FL");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_TanH_Quant_OpEnv_NEON_U8(op), "[ERROR] mf_TolN_TanH_Quant_OpEnv_NEON_U8");
      return kOk;
    case DataType::U16: return TOLN_FAIL(kInvalidArgument, "[ERROR] Unsupported Data Type (U16) in TanH");
    default:
      return TOLN_FAIL(kInvalidArgument, "[ERROR] Unsupported Data Type (%d) in TanH\n",
                       to_underlying(op.input().type));
  }
}

using TanHEnv = PlainEnv<ClassId::TanH, 36>;

constexpr ObjectSlot mf_TolN_TanH_Init = init_env<TanHEnv>;
constexpr RunSlot mf_TolN_TanH_Prepare = nothing_to_do;

}  // namespace

// Forward looks only at the input's type, so the kernels' typed view of the output relies on the
// kOneType check made here.
constinit const TolN_OpEnvClass kTanHClass = cpu_class<TolN_TanHLayer, TanHEnv>({
    .Init = mf_TolN_TanH_Init,
    .Prepare = mf_TolN_TanH_Prepare,
    .Forward = checked<mf_TolN_TanH_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
