// Cuts the input along one axis; each output takes as many positions as its own dims say.
#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

using SliceOp = Op<TolN_SliceLayer>;

// An image can be cut along as many of its innermost axes as its rank says.
enum Rank { kRow = 1, kPlane = 2, kStack = 3 };

// An image of 1x1x8 is a row and one of 1x5x8 a plane. One of 1x5x1 counts as a stack, since a
// plane needs more than one column.
Rank rank_of(const Dims& dims) {
  if (dims.c == 1 && dims.h == 1 && dims.w > 0) return kRow;
  return dims.c == 1 && dims.h > 1 && dims.w > 1 ? kPlane : kStack;
}

// Each output's length along the axis is replaced by what remains of the input, so one comparison
// covers the other three axes. For a width of 10 and outputs of 4 and 3, the remainder goes from 6
// to 3. A remainder at the end is accepted, a negative one is not.
bool outputs_fit(const SliceOp& op, int axis) {
  Dims rest = op.input().dims;
  for (size_t i = 0; i < op.output_count(); ++i) {
    Dims out = op.output(i).dims;
    rest[axis] -= out[axis];
    out[axis] = rest[axis];
    if (rest[axis] < 0 || out != rest) return false;
  }
  return true;
}

TolN_Status slice(const char* who, const SliceOp& op) {
  const Selection in = Selection::of(op.input());
  const int axis = op.layer().axis;
  const Rank rank = rank_of(in.dims);
  // A row can be cut along W only, a plane along H or W, a stack along C, H or W. Nothing is cut
  // along N.
  if (axis > kAxisW || axis <= kAxisW - int{rank}) {
    return rank == kRow
               ? TOLN_FAIL_AS(who, kInvalidArgument, "slice not supported")
               : TOLN_FAIL_AS(who, kInvalidArgument, "Dims: %d,  Axis: %d\n", rank, wrapping_add(axis, -1));
  }
  // All outputs are checked before the first copy, so a mismatch leaves every one unwritten.
  if (!outputs_fit(op, axis)) return kInvalidArgument;
  int first = 0;
  for (size_t i = 0; i < op.output_count(); ++i) {
    const Selection out = Selection::of(op.output(i));
    // Each output starts where the one before it ended, so their order decides which part they
    // get.
    copy(in.along(axis, first, out.dims[axis]), out);
    first += out.dims[axis];
  }
  return kOk;
}

// Both types share one body, as elements only move. The separate names serve the messages through
// __func__.
TolN_Status mf_TolN_Slice_C_FL(const SliceOp& op) { return slice(__func__, op); }
TolN_Status mf_TolN_Slice_C_Qua(const SliceOp& op) { return slice(__func__, op); }

TolN_Status mf_TolN_Slice_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const SliceOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32: TOLN_CHECK(mf_TolN_Slice_C_FL(op), "Error: mf_TolN_Slice_C_FL."); return kOk;
    case DataType::U8: TOLN_CHECK(mf_TolN_Slice_C_Qua(op), "Error: mf_TolN_Slice_C_Qua."); return kOk;
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

using SliceEnv = PlainEnv<ClassId::Slice, 4>;

constexpr ObjectSlot mf_TolN_Slice_Init = init_env<SliceEnv>;
constexpr RunSlot mf_TolN_Slice_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kSliceClass = cpu_class<TolN_SliceLayer, SliceEnv>({
    .Init = mf_TolN_Slice_Init,
    .Prepare = mf_TolN_Slice_Prepare,
    .Forward = checked<mf_TolN_Slice_Forward, kData | kPlanar | kOneType>,
});

}  // namespace sumbra
