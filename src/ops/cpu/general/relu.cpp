// ReLU, ReLU6 and PReLU as layers of their own.
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// out = zero point + (q - input zero point) x the multiplier of its side, rounded.
struct QuantisedRelu {
  int64_t input_zero_point;
  Requantiser positive;
  std::span<const int32_t> negative_multipliers;
};

void mf_TolN_Relu_Neon_Quant(const View<const uint8_t>& in, const View<uint8_t>& out,
                             const QuantisedRelu& relu) {
  map_elements(in, out, [relu](uint8_t q, int c) {
    Requantiser requantise = relu.positive;
    if (q < relu.input_zero_point) requantise.multiplier = slope_of(relu.negative_multipliers, c);
    return requantise(q - relu.input_zero_point);
  });
}

TolN_Status mf_TolN_ReLUCommon_Neon_Qua(const Operands& op) {
  TOLN_TRY(check_operands(op, kData | kOneShape));
  const TolN_Tensor &in = op.input(), &out = op.output();
  const Requantiser rescale{fixed_point_multiplier(in.scale / out.scale), kScaleFractionBits, out.zero_point};
  const auto relu = [&](int64_t q) { return rescale(std::max<int64_t>(q - in.zero_point, 0)); };
  look_up(tabulate(relu), op.in<uint8_t>(), op.out<uint8_t>());
  return kOk;
}

TolN_Status mf_TolN_PReLU_Quant_OpEnv_Neon_Quant(const Op<TolN_PReLULayer>& op) {
  TOLN_TRY(check_operands(op, kData | kOneShape));
  const QuantisedRelu relu{op.input().zero_point,
                           {op.layer().positive_multiplier, op.layer().shift, op.output().zero_point},
                           op.constant<int32_t>(0)};
  if (!is_valid_shift(relu.positive.shift) ||
      !covers_channels(relu.negative_multipliers, op.output().dims.c)) {
    return kInvalidArgument;
  }
  mf_TolN_Relu_Neon_Quant(op.in<uint8_t>(), op.out<uint8_t>(), relu);
  return kOk;
}

TolN_Status relu_float(const Operands& op, Activation kind) {
  TOLN_CHECK(mf_TolN_Relu_Neon_FL(op.in<float>(), op.out<float>(), {}, kind), "Error: mf_TolN_Relu_Neon_FL");
  return kOk;
}

TolN_Status mf_TolN_ReLU_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  switch (op.input().type) {
    case DataType::F32: return relu_float(op, Activation::ReLU);
    case DataType::U8: return mf_TolN_ReLUCommon_Neon_Qua(op);
    default: return kNotSupported;
  }
}

TolN_Status mf_TolN_ReLU6_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  if (op.input().type != DataType::F32) return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  return relu_float(op, Activation::ReLU6);
}

TolN_Status mf_TolN_PReLU_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_PReLULayer> op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(
          mf_TolN_Relu_Neon_FL(op.in<float>(), op.out<float>(), op.constant<float>(0), Activation::PReLU),
          "Error: mf_TolN_Relu_Neon_FL(PReLU)");
      return kOk;
    case DataType::U8: return mf_TolN_PReLU_Quant_OpEnv_Neon_Quant(op);
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type in PReLU.");
  }
}

using ReLUEnv = PlainEnv<ClassId::ReLU, 36>;
using ReLU6Env = PlainEnv<ClassId::ReLU6, 40>;
using PReLUEnv = PlainEnv<ClassId::PReLU, 4>;

constexpr ObjectSlot mf_TolN_ReLU_Init = init_env<ReLUEnv>;
constexpr ObjectSlot mf_TolN_ReLU6_Init = init_env<ReLU6Env>;
constexpr ObjectSlot mf_TolN_PReLU_Init = init_env<PReLUEnv>;
constexpr BindSlot mf_TolN_ReLU6_BindMem = TolN_OpEnv_DefaultBind;
constexpr RunSlot mf_TolN_ReLU_Prepare = nothing_to_do;
constexpr RunSlot mf_TolN_ReLU6_Prepare = nothing_to_do;
constexpr RunSlot mf_TolN_PReLU_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kReLUClass = cpu_class<TolN_ReLULayer, ReLUEnv>({
    .Init = mf_TolN_ReLU_Init,
    .Prepare = mf_TolN_ReLU_Prepare,
    .Forward = checked<mf_TolN_ReLU_Forward, kPlanar | kOneType>,
});

constinit const TolN_OpEnvClass kReLU6Class = cpu_class<TolN_ReLU6Layer, ReLU6Env>({
    .Init = mf_TolN_ReLU6_Init,
    .BindMem = mf_TolN_ReLU6_BindMem,
    .Prepare = mf_TolN_ReLU6_Prepare,
    .Forward = checked<mf_TolN_ReLU6_Forward, kPlanar | kOneType>,
});

constinit const TolN_OpEnvClass kPReLUClass = cpu_class<TolN_PReLULayer, PReLUEnv>({
    .Init = mf_TolN_PReLU_Init,
    .Prepare = mf_TolN_PReLU_Prepare,
    .Forward = checked<mf_TolN_PReLU_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
