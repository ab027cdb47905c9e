// Joins two inputs so that their channels alternate. Bytes are brought to the output's scale on the way.
#include <cstdio>

#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

using ShuffleConcatOp = Op<TolN_ShuffleChannelConcatLayer>;

// Also the distance in the output between neighbouring channels of one input.
constexpr int kInputs = 2;

// Input i fills the output's channels i, i + 2, i + 4 and so on, so two inputs of two channels
// give a0 b0 a1 b1. The floats are moved unchanged.
void mf_TolN_ShuffleChannelConcat_Neon_FL(const ShuffleConcatOp& op) {
  const Selection out = Selection::of(op.output());
  for (int i = 0; i < kInputs; ++i) {
    copy(Selection::of(op.input(i)), out.along(kAxisC, i, op.input(i).dims.c, kInputs));
  }
}

void interleave_bytes(const ShuffleConcatOp& op) {
  for (int i = 0; i < kInputs; ++i) {
    // Each input has its own multiplier and zero point and so needs its own table. The shift and
    // the output's zero point are shared.
    const Requantiser requantise{op.layer().multipliers[i], op.layer().shift, op.output().zero_point};
    const auto zero = static_cast<int16_t>(op.input(i).zero_point);
    View<uint8_t> alternate = op.out<uint8_t>().channels(i, op.input(i).dims.c);
    // Doubling the plane pitch makes the view skip the other input's channels: for input 1 with
    // three channels it covers output channels 1, 3 and 5.
    alternate.pitch.plane *= kInputs;
    look_up(tabulate([=](int q) { return requantise(q - zero); }), op.in<uint8_t>(i), alternate);
  }
}

// The checks shared by both types. `who` puts the caller's name into the messages. The inputs must
// be counted before input 1 is read.
TolN_Status interleave(const char* who, const ShuffleConcatOp& op, void kernel(const ShuffleConcatOp&)) {
  if (op.layer().axis != kAxisC) {
    return TOLN_FAIL_AS(who, kNotSupported, "[ERROR] Unsupported Axis (%d) in ShuffleChannelConcat.\n",
                        op.layer().axis);
  }
  if (op.input_count() != kInputs) {
    return TOLN_FAIL_AS(who, kNotSupported,
                        "[ERROR] Unsupported input number (%d) in ShuffleChannelConcat.\n",
                        static_cast<int>(op.input_count()));
  }
  const Dims& out = op.output().dims;
  // An output without images succeeds before any shapes are compared.
  if (out.n < 1) return kOk;
  const Dims half = {out.n, out.c / kInputs, out.h, out.w};
  // The remainder needs a test of its own: 5 output channels halve to 2, which two inputs of 2
  // channels would match while one output channel stayed unwritten.
  if (out.c % kInputs != 0 || op.input(0).dims != half || op.input(1).dims != half) {
    return TOLN_FAIL_AS(who, kInvalidArgument, "[ERROR] mf_TolN_ShuffleChannelConcat_Neon_FL");
  }
  // Shapes that match but hold no elements are a success with nothing to do.
  if (volume(out) != 0) kernel(op);
  return kOk;
}

TolN_Status mf_TolN_ShuffleChannelConcat_Quant_OpEnv_Neon_FL(const ShuffleConcatOp& op) {
  return interleave(__func__, op, mf_TolN_ShuffleChannelConcat_Neon_FL);
}

// The shift is tested first, so a bad one is reported ahead of a bad axis or input count.
TolN_Status mf_TolN_ShuffleChannelConcat_Quant_OpEnv_Neon_Qua(const ShuffleConcatOp& op) {
  return is_valid_shift(op.layer().shift) ? interleave(__func__, op, interleave_bytes) : kInvalidArgument;
}

TolN_Status mf_TolN_ShuffleChannelConcat_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const ShuffleConcatOp op(net, env, layer);
  // This rejects only axes outside N to H. N and H pass here and are refused later by interleave,
  // which accepts C alone.
  if (op.layer().axis < kAxisN || op.layer().axis > kAxisH) {
    std::puts("Error: invalid concat_axis");
    return kNotSupported;
  }
  // Must come before the switch, which goes by the first input's type alone.
  TOLN_TRY(check_operands(op, kData | kPlanar | kOneType));
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_ShuffleChannelConcat_Quant_OpEnv_Neon_FL(op),
                 "[ERROR] mf_TolN_ShuffleChannelConcat_Quant_OpEnv_Neon_FL");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_ShuffleChannelConcat_Quant_OpEnv_Neon_Qua(op),
                 "[ERROR] mf_TolN_ShuffleChannelConcat_Quant_OpEnv_Neon_Qua");
      return kOk;
    default:
      return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported Data Type (%d) in ShuffleChannelConcat\n",
                       to_underlying(op.input().type));
  }
}

using ShuffleChannelConcatEnv = PlainEnv<ClassId::ShuffleChannelConcat, 36>;

constexpr ObjectSlot mf_TolN_ShuffleChannelConcat_Init = init_env<ShuffleChannelConcatEnv>;
constexpr RunSlot mf_TolN_ShuffleChannelConcat_Prepare = nothing_to_do;

}  // namespace

// Forward is not wrapped in checked as in the other operators here. It checks its operands itself,
// after the axis, so a bad axis is reported first.
constinit const TolN_OpEnvClass kShuffleChannelConcatClass =
    cpu_class<TolN_ShuffleChannelConcatLayer, ShuffleChannelConcatEnv>({
        .Init = mf_TolN_ShuffleChannelConcat_Init,
        .Prepare = mf_TolN_ShuffleChannelConcat_Prepare,
        .Forward = mf_TolN_ShuffleChannelConcat_Forward,
    });

}  // namespace sumbra
