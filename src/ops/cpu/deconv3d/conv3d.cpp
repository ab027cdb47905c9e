// The Conv3D operator. What its checks look at is the same for every image, so only the first can fail.
#include "ops/cpu/deconv3d/conv3d.h"

#include "engine/layers/window.h"

namespace sumbra {
namespace conv3d {
namespace {

// Checks a 3-D convolution layer and runs it image by image. The forward slot picks float or bytes
// from the operands' types; the batch step tests pointers and groups, and the image step tests
// geometry, workspace, layout and weights before it fills a Job and calls one kernel. The planning
// slot and the image step take their byte count from the same function, so what is reserved and
// what is demanded agree. The weight order built here is what the kernels use to find a weight in
// any layout.
struct Names {
  const char *loop, *inner, *set_up;
};

// The names that failures are reported under. The primary template serves float, the
// specialisation bytes.
template <class T>
constexpr Names kNames = {"mf_TolN_Conv3D_FL_forward", "mf_TolN_Conv3D_SLIDEW_Forward_FL_Inner",
                          "mf_TolN_Conv3D_FL_Struct_Set"};
template <>
constexpr Names kNames<uint8_t> = {"mf_TolN_Conv3D_U8_forward", "mf_TolN_Conv3D_SLIDEW_Forward_U8_Inner",
                                   "mf_TolN_Conv3D_U8_Struct_Set"};

// Tells whether one fold of a border position lands inside the image. Reflect leaves out the edge
// cell and Symmetric repeats it: with extent 3, position -2 reflects to 2, the furthest possible,
// while Symmetric also reaches -3, which folds to 2.
bool can_fill(Conv3DBorderMode mode, int32_t extent, PadPair pads) {
  const int32_t widest = std::max(pads.before, pads.after);
  switch (mode) {
    case Conv3DBorderMode::Constant: return true;
    case Conv3DBorderMode::Replicate: return widest == 0 || extent > 0;
    case Conv3DBorderMode::Reflect: return widest == 0 || widest < extent;
    case Conv3DBorderMode::Symmetric: return widest <= extent;
  }
  // A mode word that matches no case passes only without pads.
  return widest == 0;
}

// Each axis is tested in order: a positive kernel, then no negative stride, dilation or pad, and
// then the travel and the border. can_fill looks at just the larger pad, so it relies on the sign
// test before it. A stride of 0 passes.
bool windows_fit(const TolN_Conv3DLayer& layer, const Dims& in) {
  const auto fits = [&layer](int32_t extent, const WindowAxis& axis) {
    return axis.kernel > 0 &&
           std::min({axis.stride, axis.dilation, axis.pads.before, axis.pads.after}) >= 0 &&
           axis.travel(extent) >= 0 && can_fill(layer.border_mode, extent, axis.pads);
  };
  const Pads3& pads = layer.pads;
  return fits(in.d, {layer.kernel.d, layer.stride.d, layer.dilation.d, {pads.front, pads.back}}) &&
         fits(in.h, {layer.kernel.h, layer.stride.h, layer.dilation.h, {pads.top, pads.bottom}}) &&
         fits(in.w, {layer.kernel.w, layer.stride.w, layer.dilation.w, {pads.left, pads.right}});
}

// The layout comes from a stored word by a cast, so an unknown value ends here with kNotLoaded.
// Blocked is the one layout that takes several groups.
TolN_Status check_layout(WeightLayout layout, const TolN_Conv3DLayer& layer) {
  const auto single_group_and = [&layer](bool rest) {
    return layer.group == 1 && rest ? kOk : kInvalidArgument;
  };
  switch (layout) {
    case WeightLayout::Plain: return single_group_and(true);
    case WeightLayout::Blocked: return kOk;
    case WeightLayout::Winograd:
      return single_group_and(layer.kernel == Size3{3, 3, 3} && layer.stride == Size3{1, 1, 1} &&
                              layer.dilation == Size3{1, 1, 1});
    case WeightLayout::Columns:
      return single_group_and(layer.border_mode == Conv3DBorderMode::Constant || layer.pads == Pads3{});
  }
  return kNotLoaded;
}

// Sets the border's fill and what turns sums into output. Bytes need zero points and a valid
// shift, floats an activation.
template <class T>
TolN_Status take_output_stage(const Conv3DOp& op, Job<T>& job) {
  const TolN_Conv3DLayer& layer = op.layer();
  if constexpr (std::is_integral_v<T>) {
    job.in.fill = border_byte(layer.border_value);
    job.input_zero = static_cast<uint8_t>(op.input().zero_point);
    job.weight_zero = static_cast<uint8_t>(op.constant_tensor(0)->zero_point);
    job.requantise = {layer.multiplier, layer.shift, static_cast<uint8_t>(op.output().zero_point)};
    return is_valid_shift(layer.shift) ? kOk : kInvalidArgument;
  } else {
    job.in.fill = layer.border_value;
    job.activation = layer.activation;
    // The slopes follow the weights and the bias among the constants, so their index is 2 with a
    // bias and 1 without.
    job.slopes = op.slopes(layer.has_bias != 0 ? 2 : 1);
    const bool sloped = layer.activation == Activation::PReLU;
    return !sloped || covers_channels(job.slopes, job.out.dims.c) ? kOk : kInvalidArgument;
  }
}

// A packed tensor's dims may be those of the kernel it stands for, without the channels that fill blocks.
template <class T>
const void* packed_weights(const Conv3DOp& op, WeightLayout layout, const WeightOrder& order) {
  const uint32_t slot = op.constant_tensor(0)->slot;
  // order.size counts elements, so the type given here must be the stored one: transformed byte
  // weights are int16_t.
  if (layout != WeightLayout::Winograd) return parameter_at<T>(op.net(), slot, order.size);
  return parameter_at<typename TolN_Conv3DBorderDesc<T>::Cell>(op.net(), slot, order.size);
}

// Needs forward_batch's checks first: it divides by the group count and reads the weights tensor
// without testing either. The geometry is checked before the sizes that are computed from it.
template <class T>
TolN_Status forward_image(const Conv3DOp& op, int image) {
  const TolN_Conv3DLayer& layer = op.layer();
  const TolN_Tensor& weights = *op.constant_tensor(0);
  const auto layout = static_cast<WeightLayout>(weights.layout);
  if (!windows_fit(layer, op.input().dims)) return kInvalidArgument;
  const int64_t need = workspace_need(op, layout);
  if (need > op.env().workspace_bytes) {
    return TOLN_FAIL_AS(kNames<T>.set_up, kInvalidArgument, "Prepare Memory is not match %d %d\n",
                        saturate_cast<int>(need), op.env().workspace_bytes);
  }
  TOLN_TRY(check_layout(layout, layer));

  const int inputs = op.input().dims.c / layer.group, outputs = op.output().dims.c / layer.group;
  const bool transformed = layout == WeightLayout::Winograd;
  const Kernel<T> kernel =
      transformed ? winograd<T> : direct_kernel<T>(layout, layer, inputs == 1 && outputs == 1);
  // Null means plain weights for a shape other than 3 x 3 x 3 with stride 1 and dilation 1.
  if (kernel == nullptr)
    return TOLN_FAIL_AS(kNames<T>.inner, kInvalidArgument, "Don't have match implement in SLIDEW");
  // An empty output succeeds before the size of the weights is looked at.
  if (volume(op.output().dims) == 0) return kOk;

  const int64_t taps = size_product(layer.kernel.d, layer.kernel.h, layer.kernel.w);
  // The size of the kernel before any packing: 8 outputs with 4 inputs per group and 27 float taps
  // take 8 * 4 * 27 * 4 = 3456 bytes. This bound has to come before the Job, whose WeightOrder
  // multiplies the same factors in plain int64_t.
  const int64_t weight_bytes = size_product(op.output().dims.c, std::max(inputs, 1), taps, sizeof(T));
  if (weight_bytes > std::min<int64_t>(op.net().param_size,
                                       size_product(volume(weights.dims), element_bytes(weights.type)))) {
    return kInvalidArgument;
  }
  // T{} keeps the place of the border's fill until take_output_stage sets it. Winograd's order
  // counts 64 points where the others count taps.
  Job<T> job{.in = {op.in<T>().image(image), layer.border_mode, layer.pads, T{}},
             .out = op.out<T>().image(image),
             .groups = layer.group,
             .kernel = layer.kernel,
             .stride = layer.stride,
             .dilation = layer.dilation,
             .order = {layout, op.input().type, layer.group, outputs, inputs, transformed ? kPoints : taps}};
  job.weights = packed_weights<T>(op, layout, job.order);
  if (layer.has_bias != 0) job.bias = op.constant<typename Job<T>::Sum>(1).data();
  // The direct kernels work without a workspace, so for them the pointer stays null and that is no
  // error.
  if (transformed)
    job.workspace = work_at<float>(op.net(), op.env().workspace, need / int64_t{sizeof(float)});
  if (job.weights == nullptr || (transformed && job.workspace == nullptr)) return kInvalidArgument;
  TOLN_TRY(take_output_stage(op, job));
  kernel(&job);
  return kOk;
}

template <class T, TolN_Status (*Inner)(const Conv3DOp&, int)>
TolN_Status forward_batch(const Conv3DOp& op) {
  const char* const who = kNames<T>.loop;
  const TolN_Tensor &in = op.input(), &out = op.output();
  if (in.dims.n != out.dims.n) {
    return TOLN_FAIL_AS(who, kInvalidArgument, "Error: The batch size of input and output is not equal.");
  }
  const TolN_Tensor* const kernels = op.constant_tensor(0);
  // Asks for an address with a size of 0, as the layout has not been read yet; packed_weights asks
  // again with the full size.
  const void* const weights =
      kernels != nullptr ? parameter_at<std::byte>(op.net(), kernels->slot, 0) : nullptr;
  const auto bias = op.constant<typename Job<T>::Sum>(1);
  const bool lacks_bias = op.layer().has_bias != 0 && !holds(bias, out.dims.c);
  if (in.data == nullptr || out.data == nullptr || weights == nullptr || lacks_bias) {
    return TOLN_FAIL_AS(who, kInvalidArgument, "[PTR ERROR] In:%p Out:%p Knl:%p Bias:%p \n", in.data,
                        out.data, weights, static_cast<const void*>(bias.data()));
  }
  const int32_t group = op.layer().group;
  // The sign is tested first because the remainders divide by the group count.
  if (group <= 0 || in.dims.c % group != 0 || out.dims.c % group != 0) {
    return TOLN_FAIL_AS(who, kInvalidArgument, "[GRP ERROR]: In:%d Out:%d Grp:%d \n", in.dims.c, out.dims.c,
                        group);
  }
  for (int image = 0; image < out.dims.n; ++image) TOLN_TRY(Inner(op, image));
  return kOk;
}

constexpr auto mf_TolN_Conv3D_SLIDEW_Forward_FL_Inner = forward_image<float>;
constexpr auto mf_TolN_Conv3D_SLIDEW_Forward_U8_Inner = forward_image<uint8_t>;
constexpr auto mf_TolN_Conv3D_FL_forward = forward_batch<float, mf_TolN_Conv3D_SLIDEW_Forward_FL_Inner>;
constexpr auto mf_TolN_Conv3D_U8_forward = forward_batch<uint8_t, mf_TolN_Conv3D_SLIDEW_Forward_U8_Inner>;

// Operands of different types are mapped to None, which falls to the unsupported case.
TolN_Status mf_TolN_Conv3D_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Conv3DOp op(net, env, layer);
  switch (op.output().type == op.input().type ? op.input().type : DataType::None) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_Conv3D_FL_forward(op), "[ERROR] mf_TolN_Conv3D_FL_forward");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_Conv3D_U8_forward(op), "[ERROR] mf_TolN_Conv3D_U8_forward");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "[Error]: Unsupported Data Type.");
  }
}

constexpr ObjectSlot mf_TolN_Conv3D_Init = init_keeping_size<Conv3DEnv>;
constexpr RunSlot mf_TolN_Conv3D_Prepare = nothing_to_do;

void mf_TolN_Conv3D_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const Conv3DOp op(net, env, layer);
  // The layout is read from the weights tensor, so without a constant there is nothing to plan
  // from.
  if (!has_shaped_operands(op) || op.constant_count() == 0) return;
  const int64_t need = workspace_need(op, static_cast<WeightLayout>(op.constant_tensor(0)->layout));
  if (need < kHugeSize) need_workspace(needs, *net, Gate::Always, op.env(), need);
}

}  // namespace

// The initialisers describe the blocked order, and the branches replace what differs. With 8
// outputs, 3 inputs and 27 float taps, an output block is 4 * 27 * 3 = 324 long and the size is
// 648. Output 5, input 2, tap 1 then lies at (324 + 1) + 2 * 108 + 4 = 545.
WeightOrder::WeightOrder(WeightLayout layout, DataType type, int groups, int outputs, int inputs,
                         int64_t taps)
    : group_channels(round_up<int64_t>(outputs, kBlock)),
      output_block_pitch(kBlock * taps * inputs),
      input_block_pitch(kBlock * taps * kBlock),
      input_pitch(kBlock * taps),
      size(0) {
  // Four output pitches equal the block pitch set above, so outputs follow one another without a
  // gap. The size has no filling channels.
  if (layout == WeightLayout::Plain) {  // [output][input][tap]
    output_pitch = taps * inputs;
    input_block_pitch = kBlock * taps;
    input_pitch = taps;
    tap_pitch = 1;
    size = outputs * output_pitch;
    return;
  }
  // With 6 outputs and 3 inputs, 8 channels are stored, so a point takes 24 weights and the whole
  // 64 * 24 = 1536.
  if (layout == WeightLayout::Winograd) {  // [point][output / 4][input][output % 4]
    output_block_pitch = int64_t{kBlock} * inputs;
    input_block_pitch = int64_t{kBlock} * kBlock;
    input_pitch = kBlock;
    tap_pitch = group_channels * inputs;
    size = taps * tap_pitch;
    return;
  }
  // The rest is [output / 4][input][tap][output % 4], except as follows.
  if (inputs == 1 && outputs == 1) {
    // With 27 taps, group 5 starts at 1 * 108 + 1 = 109, and five groups round up to two blocks.
    group_channels = 1;  // depthwise: four groups share a block
  } else if (layout == WeightLayout::Blocked && type == DataType::U8) {
    // The inputs are filled up to whole blocks too. With 27 taps, output 1, input 2, tap 3 lies at
    // 108 + 2 + 3 * 4 = 122.
    output_block_pitch = kBlock * taps * round_up<int64_t>(inputs, kBlock);
    output_pitch = kBlock * taps;  // [output / 4][input / 4][output % 4][tap][input % 4]
    input_pitch = 1;
  }
  size = divide_up(groups * group_channels, kBlock) * output_block_pitch;
}

int64_t workspace_need(const Conv3DOp& op, WeightLayout layout) {
  if (layout == WeightLayout::Columns) return 0;
  const Dims& in = op.input().dims;
  const Pads3& pads = op.layer().pads;
  const bool bytes = op.input().type == DataType::U8;
  int64_t need = 0;
  if (pads != Pads3{}) {
    // Planning comes here before windows_fit has seen the pads, so a negative width is cut to 0. A
    // bordered width of 11 becomes 12 floats or 16 bytes.
    const int64_t row = round_up(std::max<int64_t>(int64_t{in.w} + pads.left + pads.right, 0), bytes ? 8 : 4);
    need = size_product(in.c, int64_t{in.d} + pads.front + pads.back, int64_t{in.h} + pads.top + pads.bottom,
                        row, bytes ? 1 : sizeof(float));
  }
  if (layout == WeightLayout::Winograd) {
    constexpr int kBlockCells = kPoints * 4;  // of four tiles
    // The second product is what transform_inputs fills: 64 points of 4 tiles for each input
    // channel, or 3072 bytes for 3 float channels.
    need += size_product(round_up<int64_t>(op.output().dims.c, kBlock), kBlockCells, sizeof(int32_t)) +
            size_product(in.c, kBlockCells, bytes ? sizeof(int16_t) : sizeof(float));
  }
  return need;
}

}  // namespace conv3d

constinit const TolN_OpEnvClass kConv3DClass = cpu_class<TolN_Conv3DLayer, Conv3DEnv>({
    .Init = conv3d::mf_TolN_Conv3D_Init,
    .Memory = planned_workspace<Conv3DEnv>,
    .Prepare = conv3d::mf_TolN_Conv3D_Prepare,
    .Forward = checked<conv3d::mf_TolN_Conv3D_Forward, 0>,
    .Workspaces = conv3d::mf_TolN_Conv3D_Workspaces,
});

}  // namespace sumbra
