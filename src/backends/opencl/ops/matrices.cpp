/*
 * Binds matrix products, softmax, index searches, top-k selection and an LSTM to OpenCL kernels.
 * BindMem picks kernels by the layer's settings or a variant in the environment, and allocates
 * scratch memory where an operator owns some. Prepare packs sizes and pitches into a record and
 * sets the arguments and work extents; where a work group shares a reduction, the group width is
 * the first extent. TopK and the LSTM have a Forward of their own that rewrites one integer
 * argument between launches, so its index must match the argument list in Prepare.
 */
#include "backends/opencl/ops/matrices.h"

#include "backends/opencl/ops/groups.h"
#include "engine/layers/reduction.h"

namespace sumbra {
namespace {

// ---- Products ----

using InnerProductOp = OclOp<TolN_InnerProductLayer, InnerProductOclEnv>;

TolN_Status mf_TolN_InnerProduct_OCL_BindMem(const InnerProductOp& op) {
  switch (op.env().extent) {
    case SummedExtent::Everything: return op.make(0, "inner_product_axis_chw");
    case SummedExtent::Channels: return op.make(0, "inner_product_axis_c");
    case SummedExtent::Row: return op.make(0, "inner_product_axis_w");
  }
  return kNoBackend;
}

TolN_Status mf_TolN_InnerProduct_OCL_Prepare(const InnerProductOp& op) {
  constexpr int32_t kWidest = 64;
  const InnerProductOclEnv& env = op.env();
  const OclOperand in = op.input(), out = op.output();
  const OclOperand weights = op.constant(0), bias = op.constant(1), slopes = op.constant(2);
  const auto shape = record<16>({in.w, in.h, in.c, in.pitches, out.c, out.pitches, weights.pitches,
                                 bias.pitches, slopes.pitches, env.record_word});
  WorkExtents extents = out;
  if (env.extent == SummedExtent::Everything) {
    // The sum over the whole input is shared out in a work group whose width follows the input's
    // texel count, with 64 as the widest. The other extents are the output's channels and batches.
    extents = {op.use_group_width(0, group_width_for(texel_count(in, in.c), kWidest)), out.c, out.n, 1, 1};
  }
  return op.set(0, {in, out, weights, bias, slopes, env.argument_word, shape}, extents);
}

using MatMulOp = OclOp<TolN_MatMulLayer, MatMulOclEnv>;

// Prepare reads constant 0 whenever one operand is a constant, so its presence is checked first in
// both steps. An unknown value is refused.
bool has_operands(const MatMulOp& op) {
  switch (op.layer().operands) {
    case MatMulOperands::Inputs: return true;
    case MatMulOperands::ConstantFirst:
    case MatMulOperands::ConstantSecond: return op.constant_count() > 0;
  }
  return false;
}

TolN_Status mf_TolN_MatMul_OCL_BindMem(const MatMulOp& op) {
  if (!has_operands(op)) return kInvalidArgument;
  return op.env().variant == 0 ? op.make(0, "matmul_axis_w") : kNoBackend;
}

TolN_Status mf_TolN_MatMul_OCL_Prepare(const MatMulOp& op) {
  if (!has_operands(op)) return kInvalidArgument;
  const MatMulOperands operands = op.layer().operands;
  // The other operand is the constant, the second input, or a lone input again, which is then
  // multiplied by itself. For ConstantFirst the two change places below, so that the constant
  // stands on the left.
  OclOperand a = op.input();
  // A constant matrix has the pitches of its alignment words, like an input.
  OclOperand b = operands == MatMulOperands::Inputs ? op.input(op.input_count() == 1 ? 0 : 1)
                                                    : OclOperand::of(*op.constant_tensor(0));
  if (operands == MatMulOperands::ConstantFirst) std::swap(a, b);

  const OclOperand out = op.output(), extra = op.constant(1);
  const auto shape =
      record<16>({a.w, a.pitches, out.d, out.c, out.pitches, b.pitches, extra.pitches, op.env().record_word});
  return op.set(0, {a, out, b, extra, op.env().argument_word, shape}, out);
}

TolN_Status mf_TolN_CostVolume_OCL_Prepare(const OclOp<TolN_CostVolumeLayer>& op) {
  const OclOperand a = op.input(0), b = op.input(1), out = op.output();
  const auto shape = record<16>(
      {a.pitches, b.pitches, out.pitches, a.c, out.c, op.layer().out_channels, op.layer().kernel_argument});
  return op.set(0, {a, b, out, shape}, out);
}

// ---- Softmax, ArgMax and ArgMin ----

TolN_Status set_along_axis(const OclOpBase& op, int32_t flag, const WorkExtents& extents) {
  // Softmax, ArgMax and ArgMin kernels take the same record. The flag tells the last two whether
  // to write indexes as floats, and softmax passes 0.
  const OclOperand in = op.input(), out = op.output();
  const auto shape =
      record<16>({in.w, in.h, in.d, in.c, in.pitches, out.w, out.h, out.d, out.c, out.pitches, flag});
  return op.set(0, {in, out, shape}, extents);
}

using SoftmaxOp = OclOp<TolN_SoftmaxLayer, SoftmaxOclEnv>;

TolN_Status mf_TolN_Softmax_OCL_BindMem(const SoftmaxOp& op) {
  constexpr int32_t kLongestPlainRow = 92;
  SoftmaxVariant& variant = op.env().variant;
  switch (op.layer().axis) {
    case kAxisC: return op.make(0, "softmax_axis_c");
    case kAxisH: return op.make(0, "softmax_axis_h");
    case kAxisW:
      // Rows from 93 on take the group kernel; up to 92 the stored variant decides. The choice is
      // written back because Prepare must set extents that suit the same kernel.
      if (op.output().w > kLongestPlainRow) variant = SoftmaxVariant::GroupPerRow;
      return op.make(0, variant == SoftmaxVariant::GroupPerRow ? "softmax_axis_w_reduce" : "softmax_axis_w");
    default: return kInvalidArgument;
  }
}

TolN_Status mf_TolN_Softmax_OCL_Prepare(const SoftmaxOp& op) {
  constexpr int32_t kNarrowest = 16;
  WorkExtents extents = op.output();
  if (op.env().variant == SoftmaxVariant::GroupPerRow) {
    // Unlike the other groups, this one is not narrowed to what the device allows.
    extents.w = std::max(group_width_for(divide_up<int64_t>(op.input().w, kTexel)), kNarrowest);
    // The local width equals the global one, which makes one group for each row. A computed width
    // of 8 would be raised to 16 in both.
    op.slot(0)->local = {extents.w, 1, 1};
  }
  return set_along_axis(op, 0, extents);
}

// Tells a kernel to write its indexes as floats.
int32_t is_floating(const TolN_Tensor& tensor) {
  return tensor.type == DataType::F32 || tensor.type == DataType::F16;
}

template <class Layer>
TolN_Status bind_extreme(const OclOp<Layer>& op) {
  constexpr bool kMax = Layer::kOp == OpType::ArgMax;
  switch (op.layer().axis) {
    case ArgAxis::Channel: return op.make(0, kMax ? "argmax_axis_c" : "argmin_axis_c");
    case ArgAxis::Volume: return op.make(0, kMax ? "argmax_axis_dhw" : "argmin_axis_dhw");
    default: return kInvalidArgument;
  }
}

template <class Layer>
TolN_Status prepare_extreme(const OclOp<Layer>& op) {
  const OclOperand in = op.input(), out = op.output();
  const int32_t floating = is_floating(*op.output_tensor());
  if (op.layer().axis == ArgAxis::Channel) return set_along_axis(op, floating, out);
  if (op.layer().axis != ArgAxis::Volume) return kInvalidArgument;
  // With h = 32 and d = 2 there are 64 rows, so the group width is worked out for 16 items.
  constexpr int32_t kRowsPerItem = 4;
  const int32_t width = op.use_group_width(0, group_width_for(size_product(in.h, in.d) / kRowsPerItem));
  return set_along_axis(op, floating, {width, out.c, out.n, 1, 1});
}

// ---- TopK: one launch for each element that is selected ----

using TopKOp = OclOp<TolN_TopKLayer, TopKOclEnv>;

bool has_axis(const TopKOp& op) { return op.layer().axis >= kAxisN && op.layer().axis <= kAxisD; }

TolN_Status mf_TolN_TopK_OCL_BindMem(const TopKOp& op) {
  if (!has_axis(op)) return kInvalidArgument;
  TOLN_TRY(op.make(0, "topk"));
  return op.env().scratch.own_buffer();
}

TolN_Status mf_TolN_TopK_OCL_Prepare(const TopKOp& op) {
  if (!has_axis(op)) return kInvalidArgument;
  const OclOperand in = op.input(), values = op.output(0), indexes = op.output(1);
  const OclOperand scratch = OclOperand::of(op.env().scratch);
  // The length of the searched axis goes to the kernel and also sets the group width. The rank set
  // below is only a first value, which Forward overwrites.
  const int32_t length = in[op.layer().axis];
  const auto shape = record<16>({in.pitches, values.d, values.c, values.pitches, indexes.pitches,
                                 scratch.pitches, length, is_floating(*op.output_tensor(1))});
  const int32_t width = op.use_group_width(0, group_width_for(length));
  return op.set(0, {in, values, indexes, scratch, shape, /*rank=*/0},
                {width, values.w, values.d, values.c, values.n});
}

// Enqueues the kernel even when the argument is refused.
bool run_with(const OclOpBase& op, size_t kernel, uint32_t argument, int32_t value) {
  // The argument has to be set first: OpenCL takes a kernel's argument values when it is enqueued,
  // which lets one kernel be launched repeatedly with different values.
  const bool accepted = op.set_from(kernel, argument, {value});
  return op.run({kernel}) == kOk && accepted;
}

TolN_Status mf_TolN_TopK_OCL_Forward(const TopKOp& op) {
  // Counted from 0 after in, values, indexes, scratch and shape, so it must change with the list
  // in Prepare.
  constexpr uint32_t kRankArgument = 5;
  bool enqueued = true;
  // With k = 3 the ranks are 0, 1 and 2. A failed launch does not end the loop but makes the
  // result kNotLoaded; k = 0 launches nothing and succeeds.
  for (int32_t rank = 0; rank < op.layer().k; ++rank) enqueued &= run_with(op, 0, kRankArgument, rank);
  return enqueued ? kOk : kNotLoaded;
}

// ---- LSTM: rows are time steps, and the output's width is the hidden size ----

using LstmOp = OclOp<TolN_Layer, LstmOclEnv>;

// The values are kernel slots and also the numbers in the names lstm_step0 to lstm_step2, so
// reordering them would change which kernel a slot holds.
enum LstmKernel : size_t { kProject, kGates, kUpdate };

TolN_Status mf_TolN_Lstm_OCL_BindMem(const LstmOp& op) {
  for (const int step : {kProject, kGates, kUpdate}) TOLN_TRY(op.make(step, "lstm_step%d", step));
  const auto geometry = [](const Temporary& temporary) {
    return OclGeometry{temporary.type, volume_extents(temporary.dims), {kTexel, 1, 1}};
  };
  LstmOclEnv& env = op.env();
  // Gates and cells are allocated here and owned by the operator, while the projection lies in
  // planned memory, which Prepare looks up.
  TOLN_TRY(env.gates.own(OclCreateImage2D(geometry(env.gates))));
  return env.cells.own(OclCreateBuffer(geometry(env.cells)));
}

TolN_Status mf_TolN_Lstm_OCL_Prepare(const LstmOp& op) {
  constexpr int32_t kGateCount = 4;
  LstmOclEnv& env = op.env();
  const OclOperand in = OclOperand::with_object_pitches(*op.input_tensor());
  const OclOperand out = OclOperand::with_object_pitches(*op.output_tensor());
  const OclOperand weights = op.constant(0), recurrent = op.constant(1), bias = op.constant(2);
  const OclOperand projection = op.planned(env.projection, env.projection_storage);
  const OclOperand gates = OclOperand::of(env.gates), cells = OclOperand::of(env.cells);

  const auto project_shape =
      record<16>({in.w, in.pitches, out.w, out.h, projection.pitches, weights.pitches, bias.pitches});
  // This kernel reads the output back, so the width stands here twice: for the row that is read
  // and for the hidden size.
  const auto gates_shape =
      record<16>({out.w, out.h, out.pitches, out.w, gates.pitches, recurrent.pitches, projection.pitches});
  const auto update_shape = record<8>({out.w, gates.pitches, out.h, out.pitches, cells.pitches});
  // The projection needs no earlier output, so one launch covers all out.h time steps. The two
  // kernels after it have the extents of a single step, and Forward replaces their time of 0.
  TOLN_TRY(
      op.set(kProject, {in, projection, weights, bias, project_shape}, {out.w, kGateCount, out.h, out.n, 1}));
  TOLN_TRY(op.set(kGates, {/*time=*/0, out, gates, recurrent, projection, gates_shape},
                  {out.w, kGateCount, out.n, 1, 1}));
  return op.set(kUpdate, {/*time=*/0, gates, out, cells, update_shape}, {out.w, out.n, 1, 1, 1});
}

// The queue is in order, so each time step sees the output of the one before.
TolN_Status mf_TolN_Lstm_OCL_Forward(const LstmOp& op) {
  constexpr uint32_t kTimeArgument = 0;
  // Three time steps take 7 launches: one projection, then gates and update for each step. The
  // update reads the gates just computed and writes the output that the next step's gates read, so
  // the order within a step matters.
  bool enqueued = op.run({kProject}) == kOk;
  for (int32_t time = 0, length = op.input().h; time < length; ++time) {
    for (const size_t kernel : {kGates, kUpdate}) enqueued &= run_with(op, kernel, kTimeArgument, time);
  }
  return enqueued ? kOk : kNotLoaded;
}

}  // namespace

// Only the weights are asked for; bias and slopes are passed on whether or not the model has them.
constinit const OclOperatorClass kInnerProductOclClass =
    ocl_class<mf_TolN_InnerProduct_OCL_BindMem, mf_TolN_InnerProduct_OCL_Prepare>({.constants = 1});
constinit const OclOperatorClass kMatMulOclClass =
    ocl_class<mf_TolN_MatMul_OCL_BindMem, mf_TolN_MatMul_OCL_Prepare>();
// Two inputs are asked for because Prepare reads both. The kernel's name is fixed, so no BindMem
// function is given.
constinit const OclOperatorClass kCostVolumeOclClass = ocl_class<mf_TolN_CostVolume_OCL_Prepare>(
    "cost_volume", {.layer = any_layer<offsetof(TolN_CostVolumeLayer, reserved1)>, .inputs = 2});
constinit const OclOperatorClass kSoftmaxOclClass =
    ocl_class<mf_TolN_Softmax_OCL_BindMem, mf_TolN_Softmax_OCL_Prepare>();
constinit const OclOperatorClass kArgMaxOclClass =
    ocl_class<bind_extreme<TolN_ArgMaxLayer>, prepare_extreme<TolN_ArgMaxLayer>>();
constinit const OclOperatorClass kArgMinOclClass =
    ocl_class<bind_extreme<TolN_ArgMinLayer>, prepare_extreme<TolN_ArgMinLayer>>();
constinit const OclOperatorClass kTopKOclClass =
    ocl_class<mf_TolN_TopK_OCL_BindMem, mf_TolN_TopK_OCL_Prepare, mf_TolN_TopK_OCL_Forward>(
        {.layer = any_layer<offsetof(TolN_TopKLayer, reserved)>, .outputs = 2});
constinit const OclOperatorClass kLstmOclClass =
    ocl_class<mf_TolN_Lstm_OCL_BindMem, mf_TolN_Lstm_OCL_Prepare, mf_TolN_Lstm_OCL_Forward>({.constants = 3});

}  // namespace sumbra
