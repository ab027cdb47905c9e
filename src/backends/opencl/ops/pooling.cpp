/*
 * Chooses and sets up OpenCL kernels for 2D pooling, 3D pooling and reductions. Windowed pooling
 * can take two kernels: one writes a bordered copy of the input, and the main one reads that copy.
 * The padded entry in the env says whether the copy exists, and both binding and preparing consult
 * it. Global pooling and reductions over a volume share kernels, so they also share the functions
 * that set the arguments, with a scale that turns a sum into a mean.
 */
#include "backends/opencl/ops/pooling.h"

#include "backends/opencl/ops/groups.h"
#include "engine/layers/pooling.h"
#include "engine/layers/reduction.h"

namespace sumbra {
namespace {

// Slot numbers, not the order of running: padding has the second slot but runs first.
enum Kernel : size_t { kMain, kPadding };

float one_over(int64_t count) { return 1.0f / static_cast<float>(count); }
// The volume includes the depth, so an input of depth 1 and 7 by 7 gives 1/49.
float volume_mean_scale(const Dims& in) { return one_over(size_product(in.d, in.h, in.w)); }

TolN_Status set_reduction(const OclOpBase& op, float scale, const WorkExtents& extents) {
  const OclOperand in = op.input(), out = op.output();
  // Every kernel that shares this argument list receives the scale, those for a maximum or minimum
  // included.
  return op.set(kMain, {in, out, scale, record<8>({in.w, in.h, in.d, in.c, in.pitches, out.pitches})},
                extents);
}

// One work-group for each channel of each batch element.
TolN_Status set_volume_reduction(const OclOpBase& op, float scale) {
  const OclOperand in = op.input();
  const int32_t width = op.use_group_width(kMain, group_width_for(texel_count(in)));
  // Depth is not counted as separate work because each group reduces it too: 16 channels in a
  // batch of 2 make 32 groups.
  return set_reduction(op, scale, {width, wrapping_mul(in.c, in.n), 1, 1, 1});
}

// ---- Pooling ----

using PoolingOp = OclOp<TolN_PoolingLayer, PoolingOclEnv>;
using Pooling3DOp = OclOp<TolN_Pooling3DLayer, Pooling3DOclEnv>;

// Null for a method that does not exist.
const char* method_name(PoolingMethod method) {
  return method == PoolingMethod::Max ? "max" : method == PoolingMethod::Average ? "ave" : nullptr;
}

// A copy of the edge changes no maximum.
BorderMode border_for(PoolingMethod method) {
  // Repeated edge values would weigh in an average, so that method gets a constant border, whose
  // value the prepare step passes.
  return method == PoolingMethod::Max ? BorderMode::Replicate : BorderMode::Constant;
}

TolN_Status mf_TolN_Pooling_OCL_BindMem(const PoolingOp& op) {
  const TolN_PoolingLayer& layer = op.layer();
  const char* const method = method_name(layer.method);
  if (method == nullptr) return kInvalidArgument;
  if (op.env().padded.used != 0) TOLN_TRY(make_padding(op, kPadding, border_for(layer.method)));

  const uint32_t whole_rows = op.env().whole_rows;
  if (layer.global == 0 && whole_rows == 1) return op.make(kMain, "global_pooling_%s_axis_w", method);
  if (layer.global != 0 && whole_rows == 0) return op.make(kMain, "global_pooling_%s", method);
  const Size2 k = layer.kernel, s = layer.stride;
  // With a window of one element the maximum and the average are the same, so the name leaves the
  // method out. Otherwise height comes before width: a maximum over height 3 and width 2 with
  // strides of 2 gives "pooling_max_k3x2_s2x2".
  return k == Size2{1, 1} ? op.make(kMain, "pooling_k%dx%d_s%dx%d", k.h, k.w, s.h, s.w)
                          : op.make(kMain, "pooling_%s_k%dx%d_s%dx%d", method, k.h, k.w, s.h, s.w);
}

TolN_Status mf_TolN_Pooling3D_OCL_BindMem(const Pooling3DOp& op) {
  const TolN_Pooling3DLayer& layer = op.layer();
  const char* const method = method_name(layer.method);
  if (method == nullptr) return kInvalidArgument;
  if (op.env().padded.used != 0) TOLN_TRY(make_padding3d(op, kPadding, border_for(layer.method)));

  // The global kernels are the same as in 2D, since they reduce the depth as well.
  if (layer.global != 0) return op.make(kMain, "global_pooling_%s", method);
  const Size3 k = layer.kernel, s = layer.stride;
  return k == Size3{1, 1, 1}
             ? op.make(kMain, "pooling3d_k%dx%dx%d_s%dx%dx%d", k.d, k.h, k.w, s.d, s.h, s.w)
             : op.make(kMain, "pooling3d_%s_k%dx%dx%d_s%dx%dx%d", method, k.d, k.h, k.w, s.d, s.h, s.w);
}

TolN_Status prepare_border(const auto& op, const auto& pads) {
  OptionalTemporary& padded = op.env().padded;
  if (padded.used == 0) return kOk;
  // The border's target is the planned copy, which the main kernel then reads as its source.
  return set_padding(op, kPadding, op.planned(padded.record, padded.storage), op.layer().border_value, pads);
}

TolN_Status mf_TolN_Pooling_OCL_Prepare(const PoolingOp& op) {
  const PoolingOclEnv& env = op.env();
  const PadPair w = env.pads_w, h = env.pads_h;
  TOLN_TRY(prepare_border(op, Pads{.top = h.before, .left = w.before}));

  const OclOperand in = op.input(), source = source_of(op, env.padded), out = op.output();
  // A global pooling is set on the input and ignores the source. The mean's scale is passed for
  // either method.
  if (op.layer().global != 0) return set_volume_reduction(op, volume_mean_scale(in));
  const auto& window = env.window;
  // Extents are those of the input before padding, but the pitches must be the source's, because
  // that is the memory being read.
  const auto shape = record<16>({in.w, in.h, source.pitches, out.pitches, window[0], window[1], window[2],
                                 window[3], w.before, w.after, h.before, h.after});
  return op.set(kMain, {source, out, shape}, out);
}

TolN_Status mf_TolN_Pooling3D_OCL_Prepare(const Pooling3DOp& op) {
  const Pooling3DOclEnv& env = op.env();
  const PadPair w = env.pads_w, h = env.pads_h, d = env.pads_d;
  // The values are positional: height, width, depth, first the leading sides and then the trailing
  // ones. A swapped pair would still compile.
  TOLN_TRY(prepare_border(op, Pads3{h.before, w.before, d.before, h.after, w.after, d.after}));

  const OclOperand in = op.input(), source = source_of(op, env.padded), out = op.output();
  if (op.layer().global != 0) return set_volume_reduction(op, volume_mean_scale(in));
  const auto& window = env.window;
  // clang-format off
  return op.set(kMain, {source, in.w, in.h, in.d, source.pitches.row, source.pitches.plane,
                        out, out.d, out.pitches.row, out.pitches.plane,
                        window[0], window[1], window[2], window[3], window[4], window[5],
                        w.before, w.after, h.before, h.after, d.before, d.after}, out);
  // clang-format on
}

// A global pooling reads the input itself.
template <class Op>
TolN_Status run_pooling(const Op& op) {
  // Padding has to come first, because the main kernel reads what it writes.
  return op.layer().global != 0 ? op.run({kMain}) : op.run({kPadding, kMain});
}

constexpr auto mf_TolN_Pooling_OCL_Forward = run_pooling<PoolingOp>;
constexpr auto mf_TolN_Pooling3D_OCL_Forward = run_pooling<Pooling3DOp>;

// ---- Reduction ----

using ReductionOp = OclOp<TolN_ReductionLayer, ReductionOclEnv>;

// Null where there is none.
const char* reduction_kernel(ReducedExtent extent, ReductionMethod method) {
  // The enum has a fixed underlying type and can hold values with no name, which end here.
  if (extent > ReducedExtent::Channels) return nullptr;
  const bool channels = extent == ReducedExtent::Channels;
  switch (method) {
    case ReductionMethod::Mean:
    // A sum uses the mean's kernel, and the prepare step sets the scale to 1 for it.
    case ReductionMethod::Sum: return channels ? "reduce_mean_axis_c" : "global_pooling_ave";
    case ReductionMethod::Max: return channels ? "reduce_max_axis_c" : "global_pooling_max";
    // A minimum has a kernel only across the channels; over a volume the null makes binding fail.
    case ReductionMethod::Min: return channels ? "reduce_min_axis_c" : nullptr;
  }
  return nullptr;
}

TolN_Status mf_TolN_Reduction_OCL_BindMem(const ReductionOp& op) {
  const char* const name = reduction_kernel(op.env().extent, op.layer().method);
  // Passing the name through "%s" keeps it from being read as a format.
  return name != nullptr ? op.make(kMain, "%s", name) : kInvalidArgument;
}

TolN_Status mf_TolN_Reduction_OCL_Prepare(const ReductionOp& op) {
  ReductionOclEnv& env = op.env();
  const bool channels = env.extent == ReducedExtent::Channels;
  if (op.layer().method == ReductionMethod::Sum) {
    env.scale = 1.0f;
  } else if (op.layer().method == ReductionMethod::Mean) {
    // Computed again at each prepare, since it depends on the input's extents: a mean over 8
    // channels gets 0.125. Maximum and minimum leave the scale as it was.
    env.scale = channels ? one_over(op.input().c) : volume_mean_scale(op.input());
  }
  // Across the channels the run is sized by the output; over a volume it is one work-group per
  // channel.
  return channels ? set_reduction(op, env.scale, op.output()) : set_volume_reduction(op, env.scale);
}

}  // namespace

constinit const OclOperatorClass kPoolingOclClass =
    ocl_class<mf_TolN_Pooling_OCL_BindMem, mf_TolN_Pooling_OCL_Prepare, mf_TolN_Pooling_OCL_Forward>();
constinit const OclOperatorClass kPooling3DOclClass =
    ocl_class<mf_TolN_Pooling3D_OCL_BindMem, mf_TolN_Pooling3D_OCL_Prepare, mf_TolN_Pooling3D_OCL_Forward>();
// One kernel is enough here, so unlike the poolings this class names no forward function.
constinit const OclOperatorClass kReductionOclClass =
    ocl_class<mf_TolN_Reduction_OCL_BindMem, mf_TolN_Reduction_OCL_Prepare>();

}  // namespace sumbra
