// The floats that quantised bytes stand for.
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

TolN_Status mf_TolN_Dequantize_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  if (op.input().type != DataType::U8 || op.output().type != DataType::F32) return kInvalidArgument;
  const float scale = op.input().scale, offset = -(scale * static_cast<uint8_t>(op.input().zero_point));
  map_elements(op.in<uint8_t>(), op.out<float>(), [=](uint8_t q, int) { return scale * q + offset; });
  return kOk;
}

using DequantizeEnv = PlainEnv<ClassId::Dequantize, 36>;

constexpr ObjectSlot mf_TolN_Dequantize_Init = init_env<DequantizeEnv>;
constexpr RunSlot mf_TolN_Dequantize_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kDequantizeClass = cpu_class<TolN_DequantizeLayer, DequantizeEnv>({
    .Init = mf_TolN_Dequantize_Init,
    .Prepare = mf_TolN_Dequantize_Prepare,
    .Forward = checked<mf_TolN_Dequantize_Forward, kData | kPlanar | kOneShape>,
});

}  // namespace sumbra
