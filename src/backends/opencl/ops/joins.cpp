/*
 * Joins and splits tensors with a series of kernels, one fewer than there are parts. BindMem makes
 * the kernels and bounds their number by the slots; Prepare sets the arguments and extents of
 * each. Concat and Slice share set_parts, which moves an offset along the axis, while the channel
 * shuffle folds its inputs pairwise through partial tensors kept in its environment. Prepare does
 * not check the number of parts against the slots again, so it needs a BindMem that succeeded.
 */
#include "backends/opencl/ops/joins.h"

#include "engine/layers/shape.h"

namespace sumbra {
namespace {

TolN_Status make_for_parts(const OclOpBase& op, size_t parts, const char* name) {
  // Zero parts wrap to the largest size_t and are refused as well, while a single part passes and
  // makes no kernel.
  if (parts - 1 > op.slots().size()) return kInvalidArgument;
  for (size_t k = 0; k + 1 < parts; ++k) TOLN_TRY(op.make(k, "%s", name));
  return kOk;
}

// Concat and Slice are mirror images. Kernel k serves part k + 1 of the whole, and kernel 0 part 0 too.
// `set` is given the kernel, its part, its two records and its extents.
TolN_Status set_parts(const OclOperand& whole, int32_t axis, size_t count, auto part, uint32_t record_word,
                      auto set) {
  const OclOperand first = part(0);
  Dims offset = {0, 0, 0, 0, 0};
  // The offset is where the next part starts. For parts of 8, 4 and 4, kernel 0 gets offset 8 and
  // extent 12, as it covers part 0 too, and kernel 1 gets offset 12 and extent 4.
  offset[axis] = first[axis];
  for (uint32_t k = 0; k + 1 < count; ++k) {
    const OclOperand next = part(k + 1);
    Dims extents = whole;
    extents[axis] = wrapping_add(next[axis], k == 0 ? first[axis] : 0);
    // The third word is a fixed 0 instead of an offset in depth, so a depth axis could not be
    // served.
    const auto place = record<8>({offset.w, offset.h, 0, offset.c, offset.n, whole.d, extents.c, k});
    // Concat passes the part as the source and the whole as the target, Slice the reverse.
    const auto shape = [&](const OclOperand& from, const OclOperand& to) {
      return record<16>({first.w, first.h, first.d, first.c, first.n, first.pitches, from.d, from.c,
                         from.pitches, to.d, to.c, to.pitches, record_word});
    };
    TOLN_TRY(set(k, next, shape, place, extents));
    offset[axis] = wrapping_add(offset[axis], next[axis]);
  }
  return kOk;
}

using ConcatOp = OclOp<TolN_ConcatLayer, ConcatOclEnv>;

bool is_concat_axis(int32_t axis) { return axis >= kAxisN && axis <= kAxisH; }

TolN_Status mf_TolN_Concat_OCL_BindMem(const ConcatOp& op) {
  ConcatOclEnv& env = op.env();
  // Two constants mean that the first is a part. With another count the stored word stands, and
  // the check below wants 0 without constants and at most 1 with them.
  if (op.constant_count() == 2) env.appends_constant = 1;
  env.part_count = op.input_count() + env.appends_constant;
  if (!is_concat_axis(op.layer().axis) || env.appends_constant > std::min(op.constant_count(), 1u))
    return kInvalidArgument;
  return make_for_parts(op, env.part_count, "concat_common");
}

TolN_Status mf_TolN_Concat_OCL_Prepare(const ConcatOp& op) {
  const ConcatOclEnv& env = op.env();
  const int32_t axis = op.layer().axis;
  if (!is_concat_axis(axis)) return kInvalidArgument;
  // The constant that is not a part: number 1 when constant 0 is appended, otherwise number 0.
  const OclOperand out = op.output(), extra = op.constant(env.appends_constant);
  const auto part = [&](size_t i) { return i < op.input_count() ? op.input(i) : op.constant(0); };

  // Summed in 64 bits, so that sizes too large for 32 bits cannot wrap round to match the output.
  int64_t joined = 0;
  for (size_t i = 0; i < env.part_count; ++i) joined += part(i)[axis];
  if (joined != out[axis]) return kInvalidArgument;

  return set_parts(
      out, axis, env.part_count, part, env.record_word,
      [&](size_t k, const OclOperand& source, auto shape, const OclArgument& place, const Dims& extents) {
        return op.set(k, {op.input(), source, out, extra, env.argument_word, shape(source, out), place},
                      extents);
      });
}

using SliceOp = OclOp<TolN_SliceLayer, SliceOclEnv>;

bool is_slice_axis(int32_t axis) { return axis >= kAxisN && axis <= kAxisW; }

TolN_Status mf_TolN_Slice_OCL_BindMem(const SliceOp& op) {
  if (!is_slice_axis(op.layer().axis)) return kInvalidArgument;
  return make_for_parts(op, op.output_count(), op.layer().axis == kAxisW ? "slice_axis_w" : "slice_common");
}

TolN_Status mf_TolN_Slice_OCL_Prepare(const SliceOp& op) {
  if (!is_slice_axis(op.layer().axis)) return kInvalidArgument;
  const OclOperand in = op.input();
  const auto part = [&](size_t i) { return op.output(i); };
  return set_parts(
      in, op.layer().axis, op.output_count(), part, 0,
      [&](size_t k, const OclOperand& target, auto shape, const OclArgument& place, const Dims& extents) {
        return op.set(k, {in, op.output(), target, shape(in, target), place}, extents);
      });
}

using InterleaveOp = OclOp<TolN_ShuffleChannelConcatLayer, ShuffleChannelConcatOclEnv>;

TolN_Status mf_TolN_ShuffleChannelConcat_OCL_BindMem(const InterleaveOp& op) {
  return make_for_parts(op, op.input_count(), "shuffle_channel_concat");
}

// Describes the tensor between two kernels: like the output, but with only the channels joined so
// far. The room must follow the new channel count before the storage is planned.
OclOperand partial_result(const InterleaveOp& op, size_t kernel, int32_t channels) {
  Temporary& partial = op.env().partials[kernel] = Temporary::copy_of(*op.output_tensor());
  partial.dims.c = channels;
  partial.room.row = whole_texels(partial.dims.w);
  partial.room.rows = whole_texels(partial.dims.h);
  partial.room.planes = wrapping_mul(whole_texels(channels), partial.dims.d);
  return op.planned(partial, op.env().partial_storages[kernel]);
}

TolN_Status mf_TolN_ShuffleChannelConcat_OCL_Prepare(const InterleaveOp& op) {
  const OclOperand extra = op.constant(0);
  OclOperand a = op.input();
  for (size_t k = 0; k + 1 < op.input_count(); ++k) {
    const OclOperand b = op.input(k + 1);
    // Inputs of 8, 4 and 4 channels give a partial result of 12 from kernel 0 and the output from
    // kernel 1, so there is one partial fewer than there are kernels.
    const OclOperand to =
        k + 2 < op.input_count() ? partial_result(op, k, wrapping_add(a.c, b.c)) : op.output();
    const auto shape =
        record<8>({a.pitches, b.pitches, to.pitches, extra.pitches.plane, op.env().record_word});
    TOLN_TRY(op.set(k, {a, b, to, extra, op.env().argument_word, shape}, to));
    a = to;
  }
  return kOk;
}

}  // namespace

constinit const OclOperatorClass kConcatOclClass =
    ocl_class<mf_TolN_Concat_OCL_BindMem, mf_TolN_Concat_OCL_Prepare>();
constinit const OclOperatorClass kSliceOclClass =
    ocl_class<mf_TolN_Slice_OCL_BindMem, mf_TolN_Slice_OCL_Prepare>();
constinit const OclOperatorClass kShuffleChannelConcatOclClass =
    ocl_class<mf_TolN_ShuffleChannelConcat_OCL_BindMem, mf_TolN_ShuffleChannelConcat_OCL_Prepare>();

}  // namespace sumbra
