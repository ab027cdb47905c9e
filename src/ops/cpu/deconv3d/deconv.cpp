// The DeConvolution operator: everything is checked, and then a kernel runs for each image and group.
#include "ops/cpu/deconv3d/deconv.h"

#include "engine/layers/window.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/border.h"

namespace sumbra {
namespace deconv {
namespace {

// Checks a deconvolution and runs it for each image and group, with the fixed kernel for the
// layer's shape if there is one and the reference kernel otherwise. The forward slot splits by
// element type. A record of the whole layer is made first, completed with weights, bias and, for
// bytes, the quantisation, and then narrowed to one group per kernel call. The float path may take
// its kernels from a second input and applies the activation after all groups have run. On the
// byte reference path, planned workspace slices are measured as well, so planning and checking
// share one size function.
constexpr const char* kFloatBody = "mf_TolN_DeConv_FLOAT_OpEnv_KnlSlide";
constexpr const char* kByteBody = "mf_TolN_DeConv_Quant_OpEnv_KnlSlide";

// Of the result before the pads are cut from it.
Size2 full_size(const DeConvOp& op) {
  const TolN_DeConvolutionLayer& layer = op.layer();
  // The last input starts at stride * (input - 1) and spreads over one span: 4 inputs at stride 2
  // with a span of 3 give 2 * 3 + 3 = 9. The product is taken in 64 bits and saturated.
  const auto spread = [](int32_t input, const WindowAxis& axis) {
    return saturate_cast<int32_t>(axis.stride * (int64_t{input} - 1) + axis.span());
  };
  return {spread(op.input().dims.h, {layer.kernel.h, layer.stride.h, layer.dilation.h}),
          spread(op.input().dims.w, {layer.kernel.w, layer.stride.w, layer.dilation.w})};
}

template <class T>
constexpr const char* kReference = std::is_integral_v<T> ? "mf_TolN_DeConv_C_Qua" : "mf_TolN_DeConv_C_FL";

template <class T>
TolN_Status check_groups(const DeConvOp& op) {
  const int32_t group = op.layer().group, inputs = op.input().dims.c, outputs = op.output().dims.c;
  // Comes first because the remainders below divide by the group count.
  if (group <= 0) return kInvalidArgument;
  if (inputs % group == 0 && outputs % group == 0) return kOk;
  return TOLN_FAIL_AS(kReference<T>, kInvalidArgument, "InCh/group: %d, OutCh/group: %d\n", inputs % group,
                      outputs % group);
}

// A cut of no planes moves nothing, and refuses what the real one would.
template <class T>
TolN_Status check_cut(const DeConvOp& op, bool by_reference) {
  const Pads pads = op.layer().pads;
  const OutputAdjustment extra = op.layer().adjustment;
  // A negative adjustment has to be refused before the casts below, which would turn -1 into 255.
  if (std::min({extra.top, extra.left, extra.bottom, extra.right}) < 0) return kInvalidArgument;
  if (!any_positive(pads)) return kOk;
  const Size2 full = full_size(op);
  // The source has no data and the destination no channels, but the heights and widths are the
  // real ones.
  const CutBorderParam<T> cut{{nullptr, {1, 0, full.h, full.w}, {}},
                              op.out<T>().channels(0, 0),
                              pads,
                              {static_cast<uint8_t>(extra.top), static_cast<uint8_t>(extra.right),
                               static_cast<uint8_t>(extra.bottom), static_cast<uint8_t>(extra.left)}};
  if constexpr (std::is_integral_v<T>) {
    // On the reference path both cuts are tried, the reference one first, so its refusal is the
    // one reported.
    if (by_reference) {
      TOLN_CHECK_AS(kReference<T>,
                    mf_TolN_CutBorder3D_C_Qua(cut.source, cut.destination, pads, cut.adjustment),
                    "Error: mf_TolN_CutBorder3D_C_Qua in DeConv_C_Qua.");
    }
    TOLN_CHECK_AS(kByteBody, mf_TolN_Neon_CutBorder_Run_U8(0, &cut),
                  "[ERROR] mf_TolN_Neon_CutBorder_Run_U8.");
  } else {
    if (by_reference) {
      TOLN_CHECK_AS(kReference<T>,
                    mf_TolN_CutBorder3D_C_FL(cut.source, cut.destination, pads, cut.adjustment),
                    "Error: mf_TolN_CutBorder3D_C_FL in DeConv_C_FL.");
    }
    TOLN_CHECK_AS(kFloatBody, mf_TolN_Neon_CutBorder_Run_FL(0, &cut),
                  "[ERROR] mf_TolN_Neon_CutBorder_Run_FL");
  }
  return kOk;
}

// Needs equal batch sizes and a kernel of at least 1 x 1; strides and dilations may be 0. The
// groups are checked before the cut.
template <class T>
TolN_Status check_geometry(const DeConvOp& op) {
  const TolN_DeConvolutionLayer& layer = op.layer();
  const Size2 kernel = layer.kernel, stride = layer.stride, dilation = layer.dilation;
  if (op.input().dims.n != op.output().dims.n || std::min(kernel.h, kernel.w) < 1 ||
      std::min({stride.h, stride.w, dilation.h, dilation.w}) < 0) {
    return kInvalidArgument;
  }
  const bool by_reference = fixed_kernel<T>(layer) == nullptr;
  TolN_Status status = check_groups<T>(op);
  if (status == kOk) status = check_cut<T>(op, by_reference);
  // With a fixed kernel the status goes back as it is. On the reference path it is reported once
  // more, under the name of the calling body.
  if (status == kOk || !by_reference) return status;
  return std::is_integral_v<T> ? TOLN_FAIL_AS(kByteBody, status, "[ERROR] mf_TolN_DeConv_C_Qua.")
                               : TOLN_FAIL_AS(kFloatBody, status, "Error: mf_TolN_DeConv_C_FL.");
}

// For a positive group count.
int64_t weight_count(const DeConvOp& op) {
  const TolN_DeConvolutionLayer& layer = op.layer();
  // 8 outputs, 16 inputs in 4 groups and a 3 x 3 kernel make 8 * 4 * 9 = 288.
  return size_product(op.output().dims.c, op.input().dims.c / layer.group, layer.kernel.h, layer.kernel.w);
}

// The whole layer: the first group's record, but with all images and channels.
template <class T>
KernelParam<T> describe(const DeConvOp& op) {
  const TolN_DeConvolutionLayer& layer = op.layer();
  const Pads pads = layer.pads;
  // The origin follows the same test as check_cut: without a positive pad nothing is cut and it
  // stays 0, 0. Weights and their pitches are still to be filled in.
  return {.in = op.in<T>(),
          .out = op.out<T>(),
          .kernel = layer.kernel,
          .stride = layer.stride,
          .dilation = layer.dilation,
          .origin = any_positive(pads) ? Size2{pads.top, pads.left} : Size2{}};
}

template <class T>
TolN_Status take_constant_weights(const DeConvOp& op, KernelParam<T>& job) {
  const auto weights = op.constant<T>(0);
  // Empty weights are refused even if the layer's count comes to 0.
  if (weights.empty() || !holds(weights, weight_count(op))) return kInvalidArgument;
  job.weights = weights.data();
  // Constant kernels lie output channel first. With 3 x 3 taps and 4 inputs per group, the next
  // input is 9 weights on and the next output 36.
  job.input_pitch = size_product(job.kernel.h, job.kernel.w);
  job.output_pitch = size_product(job.input_pitch, job.in.dims.c / op.layer().group);
  return kOk;
}

// Input 1 has its kernels input channel first. Exchanging two pitches transposes it, and leaves it intact.
TolN_Status mf_TolN_Neon_Transpose_for_Dynamic_Weight(const DeConvOp& op, TolN_DeConvKnlParamFL& job) {
  const View<const float> weights = op.in<float>(1);
  // Both the total and the area of a plane must match, since a total alone could come from another
  // kernel shape. The count divides by the groups, so the caller must have seen a positive number
  // of them.
  if (volume(weights.dims) != weight_count(op) ||
      weights.area() != size_product(job.kernel.h, job.kernel.w)) {
    return TOLN_FAIL_HERE(kInvalidArgument,
                          "[ERROR] The Parameters of deconvolution are wrong (weight size:%d vs %d).\n",
                          saturate_cast<int>(volume(weights.dims)), saturate_cast<int>(weight_count(op)));
  }
  job.weights = weights.data;
  // With planes of 9 weights and 2 outputs per group, the next output is 9 on and the next input
  // 18.
  job.output_pitch = weights.pitch.plane;
  job.input_pitch = size_product(weights.pitch.plane, job.out.dims.c / op.layer().group);
  return weights.data != nullptr ? kOk : kInvalidArgument;
}

// The index depends on where the kernels come from: the bias is constant 1 after constant weights
// and constant 0 when input 1 holds them. It needs one sum for each output channel of the whole
// layer.
template <class T>
TolN_Status take_bias(const DeConvOp& op, size_t constant, KernelParam<T>& job) {
  if (op.layer().has_bias == 0) return kOk;
  const auto bias = op.constant<typename KernelParam<T>::Sum>(constant);
  job.bias = bias.data();
  return holds(bias, job.out.dims.c) ? kOk : kInvalidArgument;
}

template <class T>
void run_groups(const DeConvOp& op, const KernelParam<T>& job, Kernel<T> reference) {
  if (volume(job.out.dims) == 0) return;
  const Kernel<T> fixed = fixed_kernel<T>(op.layer());
  const int groups = op.layer().group, inputs = job.in.dims.c / groups, outputs = job.out.dims.c / groups;
  // The larger product is the size of a group in either order. With 9 taps, 4 inputs and 2
  // outputs, constant weights give max(4 * 9, 2 * 36) = 72 and those of input 1 max(4 * 18, 2 * 9)
  // = 72.
  const int64_t group_weights = std::max(inputs * job.input_pitch, outputs * job.output_pitch);
  for (int n = 0; n < job.out.dims.n; ++n) {
    for (int g = 0; g < groups; ++g) {
      KernelParam<T> param = job;
      param.in = job.in.image(n).channels(g * inputs, inputs);
      param.out = job.out.image(n).channels(g * outputs, outputs);
      // Without input channels there are no weights to step over, though a pitch taken from input
      // 1 may still be positive.
      param.weights += inputs != 0 ? g * group_weights : 0;
      // A null bias means none and must stay null for every group.
      if (job.bias != nullptr) param.bias += ptrdiff_t{g} * outputs;
      (fixed != nullptr ? fixed : reference)(&param);
    }
  }
}

// The job comes by value because this completes it. If the kernels came from input 1, its weights
// and pitches are already set.
TolN_Status mf_TolN_DeConv_FLOAT_OpEnv_KnlSlide(const DeConvOp& op, TolN_DeConvKnlParamFL job) {
  TOLN_TRY(check_geometry<float>(op));
  const size_t weight_constants = op.input_count() == 1 ? 1 : 0;
  if (weight_constants != 0) TOLN_TRY(take_constant_weights(op, job));
  TOLN_TRY(take_bias(op, weight_constants, job));
  // An empty batch succeeds before the activation and the data pointers are looked at.
  if (job.out.dims.n == 0) return kOk;
  const Activation kind = op.layer().activation;
  // The slopes come after whichever of weights and bias are constants, so their index is 0, 1 or
  // 2.
  const auto slopes = op.slopes(weight_constants + (op.layer().has_bias != 0 ? 1 : 0));
  // The activation is applied only after the kernels have written, so what it would refuse is
  // found here, while the output is still untouched.
  TOLN_CHECK_HERE(check_fused_activation(job.out, slopes, kind),
                  "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in deconvolution.");
  if (job.in.data == nullptr || job.out.data == nullptr) return kInvalidArgument;
  run_groups(op, job, mf_TolN_DeConv_C_FL);
  return mf_TolN_Neon_Relu_For_NonReluOp_FL(job.out, slopes, kind);
}

TolN_Status forward_floats(const DeConvOp& op) {
  if (op.input_count() > 2) {
    return TOLN_FAIL(kInvalidArgument, "[ERROR] The number of inputs (%d) in deconvolution.\n",
                     static_cast<int>(op.input_count()));
  }
  TolN_DeConvKnlParamFL job = describe<float>(op);
  // The transposition divides by the group count. A count of 0 or less skips it and is refused by
  // check_geometry before any weights are used.
  if (op.input_count() == 2 && op.layer().group > 0) {
    if (op.input(1).type != DataType::F32) return kInvalidArgument;
    TOLN_CHECK(mf_TolN_Neon_Transpose_for_Dynamic_Weight(op, job),
               "Error: mf_TolN_Neon_Transpose_for_Dynamic_Weight.");
  }
  TOLN_CHECK(mf_TolN_DeConv_FLOAT_OpEnv_KnlSlide(op, job), "Error: mf_TolN_DeConv_FLOAT_OpEnv_KnlSlide.");
  return kOk;
}

// The gathering reference path leaves the slices unused, but a model that names too small ones is broken.
TolN_Status check_reference_slices(const DeConvOp& op) {
  const TolN_Net& net = op.net();
  const DeConvEnv& env = op.env();
  // Without a planned workspace there are no slices to measure.
  if (!has_planned_workspace(net, ReferenceSlices::kGate)) return kOk;
  // Takes the slice and keeps only whether that succeeded.
  const auto serves = [&net](uint32_t offset, uint32_t bytes, int64_t need) {
    return static_cast<bool>(Workspace(net, Gate::Always, offset, bytes).take<std::byte>(need));
  };
  const ReferenceSlices need = reference_slices(op);
  if (!serves(env.tap_table, env.tap_table_bytes, need.tap_table_bytes)) {
    return TOLN_FAIL_AS(kByteBody, kFailure, "[ERROR] Fail to Malloc: %d %d %d \n", env.tap_table_bytes,
                        env.tap_table, net.version.revision);
  }
  if (!serves(env.accumulators, env.accumulator_bytes, need.accumulator_bytes)) {
    return TOLN_FAIL_AS(kByteBody, kFailure, "[ERROR] Fail to Malloc: %d %p %d \n", env.accumulator_bytes,
                        reinterpret_cast<void*>(net.work_base + env.accumulators), net.version.revision);
  }
  return kOk;
}

TolN_Status mf_TolN_DeConv_Quant_OpEnv_KnlSlide(const DeConvOp& op) {
  TOLN_TRY(check_geometry<uint8_t>(op));
  TolN_DeConvKnlParamU8 job = describe<uint8_t>(op);
  TOLN_TRY(take_constant_weights(op, job));
  TOLN_TRY(take_bias(op, 1, job));
  const int32_t shift = op.layer().shift;
  // Null data is refused here even for an empty batch, whose test comes after this one.
  if (!is_valid_shift(shift) || job.in.data == nullptr || job.out.data == nullptr) return kInvalidArgument;
  if (job.out.dims.n == 0) return kOk;
  // A layer with a fixed kernel has asked for no slices, so its offsets are not looked at.
  if (fixed_kernel<uint8_t>(op.layer()) == nullptr) TOLN_TRY(check_reference_slices(op));
  job.input_zero = static_cast<uint8_t>(op.input().zero_point);
  job.weight_zero = static_cast<uint8_t>(op.constant_tensor(0)->zero_point);
  job.requantise = {op.layer().multiplier, shift, static_cast<uint8_t>(op.output().zero_point)};
  run_groups(op, job, mf_TolN_DeConv_C_Qua);
  return kOk;
}

// Both operands must be of one type, float or bytes. The type of kernels from a second input is
// checked later, in forward_floats.
TolN_Status mf_TolN_DeConv_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const DeConvOp op(net, env, layer);
  const DataType type = op.input().type;
  if ((type != DataType::F32 && type != DataType::U8) || op.output().type != type) {
    return TOLN_FAIL(kNotSupported, "Error: Unsupported data element type.");
  }
  if (type == DataType::F32) return forward_floats(op);
  TOLN_CHECK(mf_TolN_DeConv_Quant_OpEnv_KnlSlide(op), "Error: mf_TolN_DeConv_Quant_OpEnv_KnlSlide.");
  return kOk;
}

void mf_TolN_DeConv_Init(TolN_Net*, void* object) {
  auto& env = *static_cast<DeConvEnv*>(object);
  env.class_word = class_word(DeConvEnv::kId);
  env.kernel_workspace = 0;
  std::fill(std::begin(env.reserved), std::end(env.reserved), 0);
}

// Lists offsets only. The byte counts of the two reference slices are handed over in
// mf_TolN_DeConv_Workspaces.
constexpr MemorySlots mf_TolN_DeConv_Memory =
    planned_offsets<DeConvEnv, &DeConvEnv::kernel_workspace, &DeConvEnv::spare_workspace,
                    &DeConvEnv::reference_workspace, &DeConvEnv::tap_table, &DeConvEnv::accumulators>;
constexpr RunSlot mf_TolN_DeConv_Prepare = nothing_to_do;

// Only the 8-bit reference path asks for anything, and check_reference_slices only measures it.
void mf_TolN_DeConv_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const DeConvOp op(net, env, layer);
  // The gate and the fixed-kernel test must stay the same as those in front of the check at run
  // time; otherwise it would measure slices that were never asked for.
  if (!has_shaped_operands(op) || op.input().type != DataType::U8 ||
      fixed_kernel<uint8_t>(op.layer()) != nullptr || !has_planned_workspace(*net, ReferenceSlices::kGate)) {
    return;
  }
  const ReferenceSlices slices = reference_slices(op);
  const auto need = [&needs](int64_t bytes, uint32_t& place, uint32_t& size) {
    // A size of kHugeSize is not asked for. The others get kScratchSlack on top, which the check
    // at run time does not demand.
    if (bytes != kHugeSize)
      needs.add({.place = &place, .bytes = bytes + kScratchSlack, .size = &size, .touched = false});
  };
  need(slices.tap_table_bytes, op.env().tap_table, op.env().tap_table_bytes);
  need(slices.accumulator_bytes, op.env().accumulators, op.env().accumulator_bytes);
}

}  // namespace

ReferenceSlices reference_slices(const DeConvOp& op) {
  const Size2 kernel = op.layer().kernel, full = full_size(op);
  // An input of width 0 can give a negative full width, which counts as 0 here. A width of 9
  // becomes a row of 16.
  const int64_t row = round_up<int64_t>(std::max(full.w, 0), 8);
  // A 3 x 3 kernel needs 36 bytes of taps. Each cell of the full result takes 4 bytes for its sum
  // and 1 more, so 8 channels of 9 rows of 16 need 8 * 9 * 16 * 5 = 5760.
  return {size_product(kernel.h, kernel.w, sizeof(int32_t)),
          size_product(op.output().dims.c, full.h, row, sizeof(int32_t) + sizeof(uint8_t))};
}

}  // namespace deconv

constinit const TolN_OpEnvClass kDeConvClass = cpu_class<TolN_DeConvolutionLayer, DeConvEnv>({
    .Init = deconv::mf_TolN_DeConv_Init,
    .Memory = deconv::mf_TolN_DeConv_Memory,
    .Prepare = deconv::mf_TolN_DeConv_Prepare,
    .Forward = checked<deconv::mf_TolN_DeConv_Forward, kPlanar>,
    .Workspaces = deconv::mf_TolN_DeConv_Workspaces,
});

}  // namespace sumbra
