// Every element of an image becomes a channel of its own.
#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/kernel_checks.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

// Gives the output's memory the shape of the input, so that one strided copy does the flattening.
// The element type comes from the tensors, so the float and byte entries share it and differ in
// the names they log.
TolN_Status flatten(const char* who, const char* data_names, const Operands& op) {
  const Selection in = Selection::of(op.input()), out = Selection::of(op.output());
  TOLN_TRY(check_data(who, data_names, in.data, out.data));
  const int64_t count = size_product(in.dims.c, in.dims.h, in.dims.w);
  // An input of 2 x 3 x 4 x 5 needs an output with n = 2 and 60 channels.
  if (out.dims != Dims{in.dims.n, out.dims.c} || out.dims.c != count) return kInvalidArgument;

  Selection channels = Selection::packed(out.data, op.output().type, in.dims);
  // Neighbouring channels may lie apart, so each packed step is stretched by the output's channel
  // step. For 3 x 4 x 5 the steps 20, 5, 1 with a channel step of 16 become 320, 80, 16; the
  // element at c = 1, h = 2, w = 3 lands at 528, the start of channel 33.
  for (int64_t& step : channels.steps) step = size_product(step, out.steps[kAxisC]);
  copy(in, channels);
  return kOk;
}

TolN_Status mf_TolN_Flatten_C_FL(const Operands& op) { return flatten(__func__, kFloatData, op); }
TolN_Status mf_TolN_Flatten_C_Qua(const Operands& op) { return flatten(__func__, kByteData, op); }

TolN_Status mf_TolN_Flatten_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  // Input and output may space their elements differently, so copying within one buffer could
  // overwrite elements not yet read. Equal addresses are therefore refused for both types.
  const bool in_place = op.input().data == op.output().data;
  switch (op.input().type) {
    case DataType::F32:
      if (in_place) return TOLN_FAIL(kNotSupported, "Error: Unsupported Inplace Operation in Flatten.");
      TOLN_CHECK(mf_TolN_Flatten_C_FL(op), "Error: mf_TolN_Flatten_C_FL.");
      return kOk;
    case DataType::U8:
      if (in_place) return TOLN_FAIL(kNotSupported, "Error: Unsupported Inplace Operation in Flatten Quant.");
      TOLN_CHECK(mf_TolN_Flatten_C_Qua(op), "Error: mf_TolN_Flatten_C_Qua.");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

using FlattenEnv = PlainEnv<ClassId::Flatten, 4>;

constexpr ObjectSlot mf_TolN_Flatten_Init = init_env<FlattenEnv>;
constexpr RunSlot mf_TolN_Flatten_Prepare = nothing_to_do;

}  // namespace

// The switch in Forward looks at the input's type alone; kOneType is asked for here so that the
// output agrees with it.
constinit const TolN_OpEnvClass kFlattenClass = cpu_class<TolN_FlattenLayer, FlattenEnv>({
    .Init = mf_TolN_Flatten_Init,
    .Prepare = mf_TolN_Flatten_Prepare,
    .Forward = checked<mf_TolN_Flatten_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
