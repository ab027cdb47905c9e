/*
 * Sets up normalisation layers on OpenCL, mostly as a pair of kernels. The measuring kernel
 * reduces groups of planes or rows to two statistics, kept in the env's first and second buffers,
 * and the applying kernel reads them together with the layer's constants. Binding makes the
 * kernels and the buffers, preparing sets the arguments, and a run must measure before it applies.
 * The two instance normalisations can also move their statistics into a run option's buffer, after
 * which has_statistics lets a run skip the measuring. The max-sum form passes a planned
 * intermediate between two kernels of its own.
 */
#include "backends/opencl/ops/norms.h"

#include <memory>

#include "backends/opencl/memory/preparation.h"
#include "backends/opencl/ops/groups.h"
#include "engine/layers/normalization.h"
#include "engine/options.h"

namespace sumbra {
namespace {

// These values are both the kernel slots and the step digits in the kernel names, so kMeasure must
// stay 0 and kApply 1.
enum Kernel : size_t { kMeasure, kApply };

using InstanceNormOp = OclOp<TolN_InstanceNormLayer, InstanceNormOclEnv>;
using GroupNormOp = OclOp<TolN_GroupNormLayer, InstanceNormOclEnv>;
using LayerNormOp = OclOp<TolN_LayerNormLayer, LayerNormOclEnv>;
using InstanceNormMadOp = OclOp<TolN_InstanceNormMadLayer, InstanceNormMadOclEnv>;

// ---- Kernels and statistics buffers ----

Triple planar_extents(const Temporary& statistics) {
  // Batch and depth are left out. The owned buffers of InstanceNormMad and the views into an
  // option's buffer both use this shape, so the two agree.
  return {statistics.dims.w, statistics.dims.h, statistics.dims.c};
}

TolN_Status make_two_steps(const auto& op, bool over_planes) {
  for (const int step : {kMeasure, kApply}) {
    TOLN_TRY(op.make(step, over_planes ? "instance_norm_step%d" : "layer_norm_w_step%d", step));
  }
  // Buffers come last, so a kernel that cannot be made returns before any is allocated.
  for (Temporary* statistics : op.env().owned()) TOLN_TRY(statistics->own_buffer());
  return kOk;
}

template <class Op>
TolN_Status bind_over_planes(const Op& op) {
  return make_two_steps(op, /*over_planes=*/true);
}

constexpr auto mf_TolN_InstanceNorm_OCL_BindMem = bind_over_planes<InstanceNormOp>;
constexpr auto mf_TolN_GroupNorm_OCL_BindMem = bind_over_planes<GroupNormOp>;

TolN_Status mf_TolN_LayerNorm_OCL_BindMem(const LayerNormOp& op) {
  // Over planes the layer borrows the instance norm kernels. The prepare step branches on the same
  // word, since the two kernel families need different run extents.
  return make_two_steps(op, op.layer().over_planes != 0);
}

TolN_Status mf_TolN_InstanceNormMad_OCL_BindMem(const InstanceNormMadOp& op) {
  if (op.layer().mode != 0) return kInvalidArgument;
  // The statistics are measured as for InstanceNorm. Only the applying kernel differs, because
  // scale and bias arrive as inputs.
  TOLN_TRY(op.make(kMeasure, "instance_norm_step0"));
  TOLN_TRY(op.make(kApply, "mad_in"));
  for (Temporary* statistics : op.env().owned()) {
    // The Temporary takes over the new object.
    TOLN_TRY(statistics->own(OclCreateBuffer({statistics->type, planar_extents(*statistics)})));
  }
  return kOk;
}

// ---- The two steps ----

// One work-group for each of `groups` groups of planes.
WorkExtents over_groups(const OclOpBase& op, int32_t groups, int64_t texels_each) {
  // The first extent equals the width of one work-group and the second counts the groups: a width
  // of 64 and 6 groups run as 64 by 6. The width is set on the measuring kernel, which must
  // therefore be bound already.
  return {op.use_group_width(kMeasure, group_width_for(texels_each)), groups, 1, 1, 1};
}

// Shared by all the two-step layers. group_planes is the number of planes reduced together; the
// caller supplies the extents because planes and rows divide the work differently.
TolN_Status set_measure(const auto& op, int32_t group_planes, const WorkExtents& extents) {
  const OclOperand in = op.input();
  const OclOperand first = OclOperand::of(op.env().first), second = OclOperand::of(op.env().second);
  const auto shape =
      record<8>({in.w, in.h, in.pitches, first.pitches.plane, second.pitches.plane, group_planes});
  return op.set(kMeasure, {in, first, second, op.layer().epsilon, shape}, extents);
}

// The env comes separately because the base op does not know its type. The caller fetches p2,
// since some layers treat the third constant as optional.
TolN_Status set_apply(const OclOpBase& op, const auto& env, int32_t group_planes, const OclOperand& p2) {
  const OclOperand in = op.input(), out = op.output(), p0 = op.constant(0), p1 = op.constant(1);
  const OclOperand first = OclOperand::of(env.first), second = OclOperand::of(env.second);
  const auto shape =
      record<16>({in.pitches, out.d, out.c, out.pitches, first.pitches.plane, second.pitches.plane,
                  p0.pitches.plane, p1.pitches.plane, p2.pitches.plane, group_planes, env.record_word});
  // The run is sized by the input, unlike most kernels here that are sized by their output.
  return op.set(kApply, {in, out, first, second, p0, p1, p2, env.argument_word, shape}, in);
}

TolN_Status mf_TolN_InstanceNorm_OCL_Prepare(const InstanceNormOp& op) {
  const OclOperand in = op.input();
  // Each channel of each batch element is a group of its own, made of its depth planes: batch 2, 3
  // channels and depth 4 give 6 groups of 4 planes.
  TOLN_TRY(set_measure(op, in.d, over_groups(op, wrapping_mul(in.n, in.c), texel_count(in))));
  return set_apply(op, op.env(), in.d, op.optional_constant(2));
}

int32_t planes_per_group(const Dims& in, int32_t groups) {
  // The product is taken in 64 bits so that it cannot overflow before the division. With 32
  // channels, depth 1 and 8 groups the result is 4.
  return quotient_or_zero(int64_t{in.c} * in.d, groups);
}

TolN_Status prepare_groups(const auto& op, int32_t groups, const OclOperand& p2) {
  // The group count becomes a work extent, so zero or less cannot be run.
  if (groups <= 0) return kInvalidArgument;
  const OclOperand in = op.input();
  const int32_t planes = planes_per_group(in, groups);
  // Groups do not span batch elements, so 8 groups in a batch of 2 make 16 work-groups.
  TOLN_TRY(set_measure(op, planes, over_groups(op, wrapping_mul(groups, in.n), texel_count(in, planes))));
  return set_apply(op, op.env(), planes, p2);
}

TolN_Status mf_TolN_GroupNorm_OCL_Prepare(const GroupNormOp& op) {
  return prepare_groups(op, op.layer().group, op.optional_constant(2));
}

TolN_Status mf_TolN_LayerNorm_OCL_Prepare(const LayerNormOp& op) {
  // Here the layer is a group normalisation whose group count comes from the env, not from the
  // layer.
  if (op.layer().over_planes != 0) return prepare_groups(op, op.env().group, op.constant(2));
  const OclOperand in = op.input();
  const int32_t planes = planes_per_group(in, op.env().group);
  // One work item for each row of each plane: height 10, 4 channels, depth 1 and batch 2 run as 10
  // by 8. No work-group width is chosen for this form.
  TOLN_TRY(set_measure(op, planes, {in.h, wrapping_mul(wrapping_mul(in.c, in.d), in.n), 1, 1, 1}));
  return set_apply(op, op.env(), planes, op.constant(2));
}

TolN_Status mf_TolN_InstanceNormMad_OCL_Prepare(const InstanceNormMadOp& op) {
  const InstanceNormMadOclEnv& env = op.env();
  const OclOperand in = op.input(0), scale = op.input(1), bias = op.input(2), out = op.output();
  if (in.n > 1) return kInvalidArgument;  // only the first batch element would be measured
  // The batch can be left out of the group count because of the check above.
  TOLN_TRY(set_measure(op, in.d, over_groups(op, in.c, texel_count(in))));

  const OclOperand first = OclOperand::of(env.first), second = OclOperand::of(env.second);
  const OclOperand p0 = op.constant(0), p1 = op.constant(1), p2 = op.constant(2);
  // This kernel takes three inputs and two argument words, so it cannot share set_apply and lays
  // out its own record.
  const auto shape =
      record<16>({in.pitches, scale.pitches, bias.pitches, out.d, out.c, out.pitches, first.pitches.plane,
                  second.pitches.plane, p0.pitches.plane, p1.pitches.plane, p2.pitches.plane, in.d});
  return op.set(
      kApply,
      {in, scale, bias, out, first, second, p0, p1, p2, env.argument_words[0], env.argument_words[1], shape},
      in);
}

// ---- Statistics that a run option holds ----

// An option asks every layer to keep its statistics, even one that has none yet. That one measures them.
template <class Op>
TolN_Status run_with_option(const Op& op) {
  // A null option counts as none, and the run then measures as usual.
  const TolN_RunOption* const option = op.net()->takes_run_option() ? op.net()->run_option : nullptr;
  const bool keeps = option != nullptr && (option->mode & kComputesStatistics) == 0;
  // Measuring again would overwrite the statistics that the option asks to keep.
  if (keeps && op.env().has_statistics != 0) return op.run({kApply});
  TOLN_TRY(op.run({kMeasure, kApply}));
  // Set only after both kernels were run without an error, so a failure leaves the next run to
  // measure again. It is set without an option too, so a later run that keeps statistics starts
  // from the last ones measured.
  op.env().has_statistics = 1;
  return kOk;
}

// Prepared kernels name the old objects. So these stay unless both views can be made, and once they have
// gone the net must be prepared again. Images of most layouts cannot lie in a buffer: the option is refused
// for them, since what the host writes would never reach a standalone object.
template <class Op>
TolN_Status move_statistics_into_option(const Op& op) {
  TolN_Net* const net = op.net();
  // A net that takes no option succeeds with nothing moved, while one that takes options but has
  // none set is an error.
  if (!net->takes_run_option()) return kOk;
  if (net->run_option == nullptr) return kNotSupported;
  const OclData* const buffer = run_option_buffer(net);
  if (buffer == nullptr) return kInvalidArgument;

  auto& env = op.env();
  // Each view is held by a unique_ptr, so an early return below frees whatever was made and leaves
  // the env's statistics as they were.
  const auto view = [buffer](const Temporary& statistics, uint32_t offset) {
    return std::unique_ptr<OclData>(OclCreateTensorSubData(buffer, offset, statistics.layout, statistics.type,
                                                           planar_extents(statistics)));
  };
  auto first = view(env.first, env.option_offsets[0]), second = view(env.second, env.option_offsets[1]);
  if (first == nullptr || second == nullptr) return kFailure;
  if (!first->InParent() || !second->InParent()) return kInvalidArgument;
  // The mark goes on before the first object is replaced, so the net is due for preparation even
  // if the second replacement fails.
  net->set(kNeedsPrepare);
  // The option's buffer now supplies the values, so a run that keeps statistics applies them
  // without measuring first.
  env.has_statistics = 1;
  TOLN_TRY(env.first.own(first.release()));
  return env.second.own(second.release());
}

constexpr auto mf_TolN_InstanceNorm_OCL_Forward = run_with_option<InstanceNormOp>;
constexpr auto mf_TolN_InstanceNormMad_OCL_Forward = run_with_option<InstanceNormMadOp>;
constexpr auto mf_TolN_InstanceNorm_OCL_ExtraPass = move_statistics_into_option<InstanceNormOp>;
constexpr auto mf_TolN_InstanceNormMad_OCL_ExtraPass = move_statistics_into_option<InstanceNormMadOp>;

// ---- Across the channels ----

using MaxSumNormOp = OclOp<TolN_MaxSumNormLayer, MaxSumNormOclEnv>;

TolN_Status mf_TolN_MaxSumNorm_OCL_BindMem(const MaxSumNormOp& op) {
  for (const int step : {0, 1}) TOLN_TRY(op.make(step, "max_select_norm_step%d", step));
  return kOk;
}

TolN_Status mf_TolN_MaxSumNorm_OCL_Prepare(const MaxSumNormOp& op) {
  const TolN_MaxSumNormLayer& layer = op.layer();
  const OclOperand in = op.input(), out = op.output();
  // Step 0 writes this tensor and step 1 reads it, so the steps must run in that order. It is
  // planned storage, not a buffer that the env owns.
  const OclOperand selected = op.planned(op.env().selected, op.env().selected_storage);
  const auto shape = [](const OclOperand& from, const OclOperand& to) {
    return record<8>({from.c, from.pitches, to.c, to.pitches});
  };
  // The threshold matters to the first step alone, while both take the epsilon.
  TOLN_TRY(op.set(0, {in, selected, layer.threshold, layer.epsilon, shape(in, selected)}, in));
  return op.set(1, {selected, out, layer.epsilon, shape(selected, out)}, out);
}

TolN_Status mf_TolN_NormalizeNN_OCL_Prepare(const OclOp<TolN_NormalizeNNLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  // Only the pitches of the output are passed; depth and channels are the input's.
  const auto shape = record<8>({in.d, in.c, in.pitches, out.pitches});
  return op.set(0, {in, out, shape, record<2>({op.layer().p, op.layer().epsilon})}, out);
}

}  // namespace

// Two constants are declared because the prepare step fetches the third as optional.
constinit const OclOperatorClass kInstanceNormOclClass =
    ocl_class<mf_TolN_InstanceNorm_OCL_BindMem, mf_TolN_InstanceNorm_OCL_Prepare,
              mf_TolN_InstanceNorm_OCL_Forward, mf_TolN_InstanceNorm_OCL_ExtraPass>({.constants = 2});
constinit const OclOperatorClass kGroupNormOclClass =
    ocl_class<mf_TolN_GroupNorm_OCL_BindMem, mf_TolN_GroupNorm_OCL_Prepare>(
        {.layer = any_layer<offsetof(TolN_GroupNormLayer, reserved)>, .constants = 2});
constinit const OclOperatorClass kLayerNormOclClass =
    ocl_class<mf_TolN_LayerNorm_OCL_BindMem, mf_TolN_LayerNorm_OCL_Prepare>(
        {.layer = any_layer<offsetof(TolN_LayerNormLayer, reserved)>, .constants = 2});
// The inputs are data, scale and bias, and all three constants are read unconditionally.
constinit const OclOperatorClass kInstanceNormMadOclClass =
    ocl_class<mf_TolN_InstanceNormMad_OCL_BindMem, mf_TolN_InstanceNormMad_OCL_Prepare,
              mf_TolN_InstanceNormMad_OCL_Forward, mf_TolN_InstanceNormMad_OCL_ExtraPass>(
        {.layer = any_layer<offsetof(TolN_InstanceNormMadLayer, reserved)>, .inputs = 3, .constants = 3});
constinit const OclOperatorClass kMaxSumNormOclClass =
    ocl_class<mf_TolN_MaxSumNorm_OCL_BindMem, mf_TolN_MaxSumNorm_OCL_Prepare>();
constinit const OclOperatorClass kNormalizeNNOclClass =
    ocl_class<mf_TolN_NormalizeNN_OCL_Prepare>("normalizenn_axis_c");
constinit const OclOperatorClass kBatchNormOclClass =
    ocl_class<nullptr, prepare_nothing>({.layer = serves<OpType::BatchNorm>});

}  // namespace sumbra
