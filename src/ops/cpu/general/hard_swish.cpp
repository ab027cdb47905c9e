// x * clamp(x + 3, 0, 6) / 6. Whole blocks of four floats multiply by a sixth and the rest divide.
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/kernel_checks.h"
#include "ops/cpu/general/plane_loops.h"

namespace sumbra {
namespace {

using HardSwishOp = Op<TolN_HardSwishLayer>;

// The float kernel. It checks buffers and sizes, then runs each plane through a pair of formulas,
// one for blocks of four and one for what is left over.
TolN_Status mf_TolN_HardSwish_Neon_FL_InterFace(const View<const float>& in, const View<float>& out) {
  TOLN_TRY(check_data(__func__, kFloatImages, in.data, out.data));
  if (in.dims != out.dims) return refuse_sizes(__func__, in.dims, out.dims, in.pitch.plane, in.pitch.plane);
  // An input of 1 gives 1 * 4 / 6, about 0.667. The rounded sixth can put the last bit elsewhere
  // than a division would, so the result of an element may depend on its place in the plane.
  const auto block = [](simd::F32x4 x) { return x * simd::clamp(x + 3.0f, 0.0f, 6.0f) * (1.0f / 6.0f); };
  // Outside -3..3 the tail returns exactly 0 or exactly x, without any rounding. NaN fails both
  // comparisons and passes through the product.
  const auto tail = [](float x) { return x <= -3.0f ? 0.0f : x >= 3.0f ? x : x * (x + 3.0f) / 6.0f; };
  for_each_plane(out.dims, [&](int n, int c) {
    transform_blocks(out.plane(n, c), out.area(), block, tail, in.plane(n, c));
  });
  return kOk;
}

// The gate and the value have `shift` fraction bits each.
ByteTable hard_swish_table(const TolN_HardSwishLayer& layer, int32_t in_zero, int32_t out_zero) {
  using Wide = __int128_t;
  // 1.0 in fixed point: a shift of 10 makes it 1024. The 128-bit type lets the product of gate,
  // multiplier and difference be formed in full before it is shifted down.
  const Wide one = Wide{1} << layer.shift;
  return tabulate([&](int q) {
    const Wide d = Wide{q} - in_zero;
    // clamp(x + 3, 0, 6) / 6 is x / 6 + 1/2 held between 0 and 1, hence the added half. With shift
    // 10 and multiplier1 = 2, d = 100 gives 200 + 512 = 712.
    const Wide gate = std::clamp<Wide>(layer.multiplier1 * d + one / 2, 0, one);
    // The product has 2 * shift fraction bits, and half a unit is added so that the shift rounds
    // to nearest. Continuing with multiplier2 = 100: 712 * 100 * 100 is 7120000, plus 524288,
    // shifted by 20, gives 7.
    const Wide value = (one * one / 2 + gate * layer.multiplier2 * d) >> (2 * layer.shift);
    // The limits come before the cast, which would otherwise wrap around.
    return static_cast<uint8_t>(std::clamp<Wide>(out_zero + value, 0, 255));
  });
}

TolN_Status mf_TolN_HardSwish_Neon_U8_InterFace(const HardSwishOp& op) {
  const auto in = op.in<uint8_t>();
  const auto out = op.out<uint8_t>();
  TOLN_TRY(check_data(__func__, kFloatImages, in.data, out.data));
  if (in.dims != out.dims) {
    const int pitch = static_cast<int>(in.pitch.row);
    return TOLN_FAIL_HERE(
        kInvalidArgument,
        "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInWPitch: %d, iOutWPitch: %d\n",
        in.dims.w, out.dims.w, in.dims.h, out.dims.h, in.dims.c, out.dims.c, pitch, pitch);
  }
  // The table shifts by twice the layer's shift, so the doubled value is what must be valid.
  // Doubling in 64 bits cannot overflow.
  if (!is_valid_shift(int64_t{2} * op.layer().shift)) return kInvalidArgument;
  // The table is built anew at each run from the layer and both zero points, then each byte is a
  // single look-up.
  look_up(hard_swish_table(op.layer(), op.input().zero_point, op.output().zero_point), in, out);
  return kOk;
}

// Adds a log line of its own when the kernel fails, as the byte version does.
TolN_Status mf_TolN_HardSwish_Quant_OpEnv_Neon_FL(const HardSwishOp& op) {
  TOLN_CHECK_HERE(mf_TolN_HardSwish_Neon_FL_InterFace(op.in<float>(), op.out<float>()),
                  "[ERROR] mf_TolN_HardSwish_Neon_FL_InterFace.");
  return kOk;
}

TolN_Status mf_TolN_HardSwish_Quant_OpEnv_Neon_U8(const HardSwishOp& op) {
  TOLN_CHECK_HERE(mf_TolN_HardSwish_Neon_U8_InterFace(op), "[ERROR] mf_TolN_HardSwish_Neon_U8_InterFace");
  return kOk;
}

// The input's type alone selects the kernel; kOneType in the class entry covers the output.
TolN_Status mf_TolN_HardSwish_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const HardSwishOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_HardSwish_Quant_OpEnv_Neon_FL(op), "[ERROR] mf_TolN_HardSwish_Quant_OpEnv_Neon_FL");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_HardSwish_Quant_OpEnv_Neon_U8(op), "[ERROR] mf_TolN_HardSwish_Quant_OpEnv_Neon_U8");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data type in HardSwish.");
  }
}

using HardSwishEnv = PlainEnv<ClassId::HardSwish, 36>;

constexpr ObjectSlot mf_TolN_HardSwish_Init = init_env<HardSwishEnv>;
constexpr RunSlot mf_TolN_HardSwish_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kHardSwishClass = cpu_class<TolN_HardSwishLayer, HardSwishEnv>({
    .Init = mf_TolN_HardSwish_Init,
    .Prepare = mf_TolN_HardSwish_Prepare,
    .Forward = checked<mf_TolN_HardSwish_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
