// ReLU, ReLU6 and PReLU as layers of their own.
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// Each side of the input's zero point has a multiplier of its own; ReLU's negative one is 0.
constexpr uint8_t mf_TolN_Relu_Neon_Quant(int64_t centred, Requantiser positive,
                                          int32_t negative_multiplier) {
  // The requantiser is passed by value, so changing its multiplier here affects this one element
  // only. Both sides keep the same shift and output zero point. An element exactly at the input's
  // zero point takes the positive branch, where its product is 0 anyway.
  if (centred < 0) positive.multiplier = negative_multiplier;
  return positive(centred);
}

// ReLU maps a byte the same way in every channel, so the arithmetic runs once per table entry and
// the image itself is only looked up.
void mf_TolN_Neon_ReLU_Run_U8(const View<const uint8_t>& in, const View<uint8_t>& out, int64_t zero_point,
                              Requantiser positive) {
  look_up(tabulate([=](int q) { return mf_TolN_Relu_Neon_Quant(q - zero_point, positive, 0); }), in, out);
}

// The slope depends on the channel, so one shared table would not do and each byte is computed
// directly.
void mf_TolN_NEON_PReLU_Run_U8(const View<const uint8_t>& in, const View<uint8_t>& out, int64_t zero_point,
                               Requantiser positive, std::span<const int32_t> negative) {
  map_elements(in, out, [=](uint8_t q, int c) {
    return mf_TolN_Relu_Neon_Quant(q - zero_point, positive, slope_of(negative, c));
  });
}

// The layer carries no multiplier for ReLU, so it is derived from the two scales. With an input
// scale of 0.5 and an output scale of 0.25 the ratio is 2, and a byte 3 above the input's zero
// point lands 6 above the output's.
TolN_Status mf_TolN_ReLUCommon_Neon_Qua(const Operands& op) {
  TOLN_TRY(check_operands(op, kData | kOneShape));
  const TolN_Tensor &in = op.input(), &out = op.output();
  const Requantiser rescale{fixed_point_multiplier(in.scale / out.scale), kScaleFractionBits, out.zero_point};
  mf_TolN_Neon_ReLU_Run_U8(op.in<uint8_t>(), op.out<uint8_t>(), in.zero_point, rescale);
  return kOk;
}

// The positive multiplier and the shift come from the layer, the negative multipliers from
// constant 0. One shift serves both, so they must share a fixed-point format.
TolN_Status mf_TolN_PReLU_Quant_OpEnv_Neon_Quant(const Op<TolN_PReLULayer>& op) {
  TOLN_TRY(check_operands(op, kData | kOneShape));
  const Requantiser positive{op.layer().positive_multiplier, op.layer().shift, op.output().zero_point};
  const auto negative = op.constant<int32_t>(0);
  // The kernel looks up a slope for each channel without testing the range, so this has to pass
  // first.
  if (!is_valid_shift(positive.shift) || !covers_channels(negative, op.output().dims.c))
    return kInvalidArgument;
  mf_TolN_NEON_PReLU_Run_U8(op.in<uint8_t>(), op.out<uint8_t>(), op.input().zero_point, positive, negative);
  return kOk;
}

TolN_Status relu_float(const Operands& op, Activation kind) {
  // The slopes are an empty span because neither ReLU nor ReLU6 has any.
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

// Constant 0 is read by the input's type: float slopes for F32, 32-bit multipliers for U8.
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
// Nothing is kept between runs: byte ReLU works out its multiplier and table again in each
// Forward.
constexpr RunSlot mf_TolN_ReLU_Prepare = nothing_to_do;
constexpr RunSlot mf_TolN_ReLU6_Prepare = nothing_to_do;
constexpr RunSlot mf_TolN_PReLU_Prepare = nothing_to_do;

}  // namespace

// The flags here ask for neither data nor equal shapes. The byte paths ask for both themselves.
constinit const TolN_OpEnvClass kReLUClass = cpu_class<TolN_ReLULayer, ReLUEnv>({
    .Init = mf_TolN_ReLU_Init,
    .Prepare = mf_TolN_ReLU_Prepare,
    .Forward = checked<mf_TolN_ReLU_Forward, kPlanar | kOneType>,
});

constinit const TolN_OpEnvClass kReLU6Class = cpu_class<TolN_ReLU6Layer, ReLU6Env>({
    .Init = mf_TolN_ReLU6_Init,
    .Prepare = mf_TolN_ReLU6_Prepare,
    .Forward = checked<mf_TolN_ReLU6_Forward, kPlanar | kOneType>,
});

constinit const TolN_OpEnvClass kPReLUClass = cpu_class<TolN_PReLULayer, PReLUEnv>({
    .Init = mf_TolN_PReLU_Init,
    .Prepare = mf_TolN_PReLU_Prepare,
    .Forward = checked<mf_TolN_PReLU_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
