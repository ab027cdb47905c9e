// The 8-bit branch of the Conv operator: finds the constants, and sends each image to a fixed-shape kernel,
// the full-size path or the generic one. None of them applies an activation.
//
// Stored models depend on the two kinds of border: a kernel's is the input's zero point, whatever the layer
// says, and only the generic path reads the layer's border mode and value.
#include "ops/cpu/conv/byte_fallbacks.h"
#include "ops/cpu/conv/byte_kernels.h"
#include "ops/cpu/conv/conv.h"

namespace sumbra {
namespace conv {
namespace {

constexpr const char* kStep = "mf_TolN_Conv_Quant_OpEnv_KnlSlide";
constexpr Gate kBorderGate = Gate::Revision45;
constexpr Gate kPatchGate = Gate::Revision283;

// Constant 4 is read only for per-channel layers; otherwise the weight tensor's own zero_point
// serves.
enum Constant { kWeights = 0, kBias = 1, kWeightZeroPoints = 4 };

// How a layer is computed. The generic path takes the kernel's size from the weights.
struct Route {
  // The kernel is looked up with the window as the layer gives it. Only when neither a kernel nor
  // the full-size path applies do the weights replace its size, so weight_count() and
  // patch_bytes() then follow the weights.
  explicit Route(const ConvOp& op)
      : geometry(geometry_of(op)),
        kernel(find_byte_kernel(geometry)),
        full_size(geometry.is_depthwise() && geometry.is_full_size()) {
    const TolN_Tensor* const weights = op.constant_tensor(kWeights);
    if (kernel == nullptr && !full_size && weights != nullptr) {
      geometry.window.kernel = {weights->dims.h, weights->dims.w};
    }
  }

  // One byte for each input channel, tap and output position: 3 channels, 9 taps and a 10 by 10
  // output take 2700.
  int64_t patch_bytes() const {
    return size_product(geometry.in.c, geometry.window.taps(), geometry.out.h, geometry.out.w);
  }

  // Must stay the first member, since the initialisers of the other two read it.
  ConvGeometry geometry;
  const ByteKernel* kernel;
  bool full_size;
};

// Both run_kernel and the workspace estimate take the layout from here, so the bytes asked for and
// the bytes used agree.
View<uint8_t> bordered_input(const ConvOp& op) {
  return bordered_bytes(op.input().dims, op.layer().pads, op.input().align.w);
}

// The record only borrows the job's pointers, and carries neither window nor border: the kernel
// was chosen by its geometry, and any border is already part of job.in.
TolN_ConvKnlParamU8 kernel_record(const ByteJob& job) {
  return {.pInpImg = job.in.data,
          .iInpImgChnl = job.in.dims.c,
          .iInpImgHgt = job.in.dims.h,
          .iInpImgWth = job.in.dims.w,
          .iInpImgPitch = job.in.pitch.row,
          .iInpImgPlane = job.in.pitch.plane,
          .pOutImg = job.out.data,
          .iOutImgChnl = job.out.dims.c,
          .iOutImgHgt = job.out.dims.h,
          .iOutImgWth = job.out.dims.w,
          .iOutImgPitch = job.out.pitch.row,
          .iOutImgPlane = job.out.pitch.plane,
          .iHasBias = job.numbers.biases != nullptr ? 1 : 0,
          .pKnl = job.weights,
          .piBias = job.numbers.biases,
          .uOutZeroPoint = job.numbers.out_zero_point,
          .piMultiplier = job.numbers.multipliers,
          .piShift = job.numbers.shifts,
          .piKnlZeroPoint = job.numbers.weight_zero_points,
          .iPerChannel = job.numbers.per_channel ? 1 : 0};
}

// Serves one run of one layer. run() has to call find_constants before any path, because image()
// hands out the weights and numbers that it stores.
class ByteConv {
 public:
  explicit ByteConv(const ConvOp& op) : op_(op), route_(op), shift_(op.layer().shift) {}

  TolN_Status run() {
    const ConvGeometry& geometry = route_.geometry;
    if (geometry.in.n != geometry.out.n) return kInvalidArgument;
    // An empty batch succeeds before geometry or constants are looked at, while an output without
    // channels succeeds only once the geometry has passed.
    if (geometry.out.n == 0) return kOk;
    TOLN_TRY(geometry.check(kStep));
    if (geometry.out.c == 0) return kOk;
    TOLN_TRY(find_constants());

    if (route_.kernel != nullptr) return run_kernel(*route_.kernel);
    if (!route_.full_size) return run_generic();
    for (int n = 0; n < geometry.out.n; ++n) convolve_bytes_full_size(image(n));
    return kOk;
  }

 private:
  TolN_Status find_constants() {
    const TolN_ConvolutionLayer& layer = op_.layer();
    const int channels = route_.geometry.out.c;
    const auto weights = op_.constant<uint8_t>(kWeights);
    const auto biases = op_.constant<int32_t>(kBias);
    // The count is tested by itself because the weight tensor is dereferenced below, and an empty
    // span would satisfy a weight count of 0.
    if (op_.constant_count() == 0 || !holds(weights, route_.geometry.weight_count())) return kInvalidArgument;
    if (layer.has_bias != 0 && !holds(biases, channels)) return kInvalidArgument;

    // Only the value 1 means per channel, whereas any nonzero has_bias asks for biases.
    const bool per_channel = layer.per_channel == 1;
    const int count = per_channel ? channels : 1;
    // Single layer values become spans of length 1, so the checks below serve both cases.
    std::span<const int32_t> multipliers(&layer.multiplier, 1), shifts(&shift_, 1),
        zero_points(&op_.constant_tensor(kWeights)->zero_point, 1);
    if (per_channel) {
      // A missing tensor or one of the wrong element size yields an empty span. Since run() has
      // already returned for zero channels, holds() then refuses it.
      multipliers = op_.values<int32_t>(record_at<TolN_Tensor>(&op_.net(), op_.env().multipliers));
      shifts = op_.values<int32_t>(record_at<TolN_Tensor>(&op_.net(), op_.env().shifts));
      zero_points = op_.constant<int32_t>(kWeightZeroPoints);
    }
    if (!holds(multipliers, count) || !holds(shifts, count) || !holds(zero_points, count))
      return kInvalidArgument;
    // Comes after the length checks, which keep begin() + count within the span. Entries past the
    // count are not looked at.
    if (!std::all_of(shifts.begin(), shifts.begin() + count, is_convolution_shift)) return kInvalidArgument;

    weights_ = weights.data();
    // Without per-channel numbers, the shift pointer leads to this object's own shift_, so the
    // numbers must not outlive it. The output zero point keeps its low 8 bits: 300 would become
    // 44.
    numbers_ = {layer.has_bias != 0 ? biases.data() : nullptr,
                multipliers.data(),
                shifts.data(),
                zero_points.data(),
                per_channel,
                static_cast<uint8_t>(op_.output().zero_point)};
    return kOk;
  }

  ByteJob image(int n) const {
    return {op_.in<uint8_t>().image(n), op_.out<uint8_t>().image(n), route_.geometry.window, weights_,
            numbers_};
  }

  TolN_Status run_kernel(const ByteKernel& kernel) const {
    const Pads pads = op_.layer().pads;
    if (any_negative(pads)) return kInvalidArgument;
    View<uint8_t> bordered = bordered_input(op_);
    Scratch<uint8_t> copy;
    // Without a border the kernel reads the input in place and no memory is taken. Otherwise the
    // buffer holds one image and is reused for the whole batch.
    if (any_positive(pads)) {
      copy = Scratch<uint8_t>::aligned_at(op_.net(), kBorderGate, op_.env().workspace, bordered.pitch.batch);
      if (!copy) return TOLN_FAIL_AS(kStep, kFailure, "Fast Malloc Error!");
      bordered.data = copy.data();
    }

    // A depthwise kernel handles all channels in one call; any other is called once per group.
    const int calls = kernel.depthwise ? 1 : route_.geometry.groups;
    for (int n = 0; n < route_.geometry.out.n; ++n) {
      ByteJob job = image(n);
      // Refilled for each image, and before the job is split, so that every group reads from the
      // bordered copy. The fill's mode stays at its default, Constant.
      if (copy) {
        const TolN_MakeBorderParamU8 fill{job.in, bordered, pads.top, pads.left,
                                          static_cast<uint8_t>(op_.input().zero_point)};
        TOLN_TRY(mf_TolN_MakeBorder3D_neon_qua(&fill));
        job.in = bordered;
      }
      for (int g = 0; g < calls; ++g) {
        const TolN_ConvKnlParamU8 record = kernel_record(job.group(g, calls));
        kernel(&record);
      }
    }
    return kOk;
  }

  // The split count only orders the work, so it is checked and no more.
  TolN_Status run_generic() const {
    const TolN_ConvolutionLayer& layer = op_.layer();
    const ConvGeometry& geometry = route_.geometry;
    const ByteBorder border{layer.pads, layer.border_mode, border_byte(layer.border_value)};
    // The test for less than 1 also guards the remainder against division by zero. With 16 outputs
    // per group, a split count of 4 passes and 5 is refused.
    if (layer.split_count < 1 || geometry.group_outputs() % layer.split_count != 0) return kInvalidArgument;
    if (!border.suits(geometry.in)) return kInvalidArgument;

    // The bytes of one patch must fit an int32_t: 65536 channels with 32768 taps make 2^31, one
    // too many. Asking for kHugeSize then ends in the ordinary allocation failure.
    const bool countable = std::in_range<int32_t>(size_product(geometry.in.c, geometry.window.taps()));
    const Scratch<uint8_t> patches =
        op_.workspace(kPatchGate).take<uint8_t>(countable ? route_.patch_bytes() : kHugeSize);
    if (!patches) return TOLN_FAIL_AS(kStep, kFailure, "[ERROR] Fail to Malloc");
    for (int n = 0; n < geometry.out.n; ++n)
      convolve_bytes_generic(image(n), geometry.groups, border, patches.data());
    return kOk;
  }

  const ConvOp& op_;
  const Route route_;
  const int32_t shift_;  // the layer's byte, as wide as a per-channel shift
  const uint8_t* weights_ = nullptr;
  ChannelNumbers numbers_ = {};
};

}  // namespace
}  // namespace conv

TolN_Status mf_TolN_Conv_Quant_OpEnv_KnlSlide(const ConvOp& op) { return conv::ByteConv(op).run(); }

// Model tools give a general kernel room for two planes of 32-bit sums, which these kernels do without.
int64_t byte_conv_workspace_bytes(const ConvOp& op) {
  // Builds the same Route as the run, so the estimate is for the path that will be taken.
  const conv::Route route(op);
  if (route.full_size || !is_well_formed(op.output())) return 0;
  if (route.kernel == nullptr) {
    return has_planned_workspace(op.net(), conv::kPatchGate) ? route.patch_bytes() + kScratchSlack : 0;
  }
  if (!has_planned_workspace(op.net(), conv::kBorderGate)) return 0;
  const int64_t border = conv::bordered_input(op).pitch.batch + kScratchSlack;
  // The output's shape was checked above, before its pitches are used here. A plane pitch of 100
  // gives 800 bytes plus the slack.
  const int64_t sums = size_product(2, pitches_of(op.output()).plane, sizeof(int32_t)) + kScratchSlack;
  // A depthwise kernel without a border therefore needs nothing, while a general one asks for the
  // sums even without a border.
  return (any_positive(op.layer().pads) ? border : 0) + (route.kernel->depthwise ? 0 : sums);
}

}  // namespace sumbra
