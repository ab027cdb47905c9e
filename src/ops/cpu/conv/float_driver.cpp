// The float branch of the Conv operator: finds the weights, and sends each image and group to a fixed-shape
// kernel, the full-size path or the reference routine. The border is always 0.0.
//
// The workspace holds the repacked weights, if any, and then either a kernel's bordered copy or the
// reference routine's two buffers.
#include <cstring>

#include "ops/cpu/conv/conv.h"
#include "ops/cpu/conv/float_fallbacks.h"
#include "ops/cpu/conv/float_kernels.h"

namespace sumbra {
namespace {

constexpr const char* kStep = "mf_TolN_Conv_FLOAT_OpEnv_KnlSlide";
// Each gate governs one use of planned scratch: the kernels' bordered copy, or the reference
// routine's table and copy. Sizing and running have to test the same gate, or a run would take
// space that was not planned.
constexpr Gate kBorderGate = Gate::Revision45;
constexpr Gate kReferenceGate = Gate::Revision283;

// Used only for its dimensions and pitches: run_kernel pairs them with the address of the scratch
// copy, and the size function takes pitch.batch as the number of floats in one bordered image.
View<float> bordered_input(const ConvOp& op) {
  return bordered_layout(op.input().dims, op.layer().pads, op.input().align.c);
}

// Weights that arrive as a second input have to lose the padding of their planes.
int64_t repacked_weight_count(const ConvOp& op) {
  // A result of 0 means that the weights are used where they lie. Eight 3 x 3 planes with a pitch
  // of 12 floats give 8 * 9 = 72; with a pitch of 9 they give 0.
  if (op.input_count() != 2) return 0;
  const View<const float> planes = op.in<float>(1);
  return planes.pitch.plane > planes.area() ? volume(planes.dims) : 0;
}

TolN_Status mf_TolN_Neon_MakeBorder_Run_FL(const TolN_MakeBorderParamFL& fill) {
  TOLN_CHECK_HERE(mf_TolN_MakeBorder3D_Neon_FL(&fill), "[ERROR] mf_TolN_MakeBorder3D_Neon_FL");
  return kOk;
}

// The record passes plane pitches but no row pitches. Its channel counts are those of the job it
// is given, which may be a single group.
TolN_ConvKnlParamFL kernel_record(const FloatConvJob& job) {
  const Dims &in = job.in.dims, &out = job.out.dims;
  return {.pfInpImg = job.in.data,
          .iInpImgChnl = in.c,
          .iInpImgHgt = in.h,
          .iInpImgWth = in.w,
          .iInpImgPlane = job.in.pitch.plane,
          .pfOutImg = job.out.data,
          .iOutImgChnl = out.c,
          .iOutImgHgt = out.h,
          .iOutImgWth = out.w,
          .iOutImgPlane = job.out.pitch.plane,
          .pfKnl = job.weights,
          .pfBias = job.bias,
          .iHasBias = job.bias != nullptr ? 1 : 0,
          .activation = job.activation,
          .slopes = job.slopes};
}

// Serves one Forward call. The find steps complete batch_ and move cursor_ past the repacked
// weights, so they have to run before any path takes scratch at the cursor.
class FloatConv {
 public:
  explicit FloatConv(const ConvOp& op)
      : op_(op),
        geometry_(geometry_of(op)),
        batch_{op.in<float>(), op.out<float>(), geometry_.window},
        cursor_(op.env().workspace) {}

  TolN_Status run() {
    TOLN_TRY(check_inputs());
    // An empty batch succeeds before the geometry is checked, whereas an output without channels
    // returns only after the constants have been found.
    if (geometry_.out.n == 0) return kOk;
    TOLN_TRY(geometry_.check(kStep));
    TOLN_TRY(find_bias_and_activation());
    TOLN_TRY(op_.input_count() == 1 ? find_constant_weights() : find_input_weights());
    if (geometry_.out.c == 0) return kOk;

    // A kernel gets the activation through its record, so this path returns directly. The other
    // two are followed by an activation pass over the whole output.
    if (const FloatKernel* kernel = find_float_kernel(geometry_)) return run_kernel(*kernel);
    TOLN_TRY(geometry_.is_full_size() ? run_full_size() : run_reference());
    return mf_TolN_Neon_Relu_For_NonReluOp_FL(batch_.out, batch_.slopes, batch_.activation);
  }

 private:
  TolN_Status check_inputs() const {
    if (geometry_.in.n != geometry_.out.n) {
      return TOLN_FAIL_AS(kStep, kInvalidArgument, "Error: The batch size of input and output is not equal.");
    }
    if (op_.input_count() > 2)
      return TOLN_FAIL_AS(kStep, kInvalidArgument, "[ERROR] The number of input is wrong.");
    // Weights given as an input have one plane per n and a single channel, which the repacking
    // loop relies on when it copies only plane (n, 0).
    if (op_.input_count() == 2 && (op_.input(1).dims.c != 1 || op_.input(1).type != DataType::F32)) {
      return TOLN_FAIL_AS(kStep, kNotSupported, "[ERROR] Unsupported Convolution.");
    }
    return kOk;
  }

  // Any has_bias but 0 gives the bias a place among the constants; only 1 makes it count.
  TolN_Status find_bias_and_activation() {
    const TolN_ConvolutionLayer& layer = op_.layer();
    // With one input the constants are weights, bias, slopes; with two inputs the weights are no
    // constant and the rest move down by one. For one input and has_bias 2, the slopes are at 1 +
    // 1 = 2 and constant 1 is skipped; for has_bias 0 they are at 1.
    const size_t bias_index = op_.input_count() == 1 ? 1 : 0;
    if (layer.has_bias == 1) {
      const auto bias = op_.constant<float>(bias_index);
      if (!holds(bias, geometry_.out.c)) return kInvalidArgument;
      batch_.bias = bias.data();
    }
    batch_.activation = layer.activation;
    if (layer.activation == Activation::PReLU) batch_.slopes = op_.slopes(bias_index + (layer.has_bias != 0));
    // Checked before anything is computed, so a failure here leaves the output unwritten.
    TOLN_CHECK_AS(kStep, check_fused_activation(batch_.out, batch_.slopes, batch_.activation),
                  "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in convolution.");
    return kOk;
  }

  TolN_Status find_constant_weights() {
    const auto weights = op_.constant<float>(0);
    batch_.weights = weights.data();
    return holds(weights, geometry_.weight_count()) ? kOk : kInvalidArgument;
  }

  TolN_Status find_input_weights() {
    const View<const float> planes = op_.in<float>(1);
    // Only too few weights are an error; surplus ones are accepted.
    if (planes.data == nullptr || volume(planes.dims) < geometry_.weight_count()) return kInvalidArgument;
    batch_.weights = planes.data;
    const int64_t count = repacked_weight_count(op_);
    if (count == 0) return kOk;

    const int64_t offset = aligned_work_offset(op_.net(), cursor_);
    float* const packed = work_at<float>(op_.net(), offset, count);
    if (packed == nullptr) return no_scratch();
    // Packs the planes without gaps: with an area of 9, plane 2 starts at float 18, whatever its
    // pitch was.
    for (int n = 0; n < planes.dims.n; ++n) {
      std::memmove(packed + n * planes.area(), planes.plane(n, 0), planes.area() * sizeof(float));
    }
    batch_.weights = packed;
    // Later scratch starts behind the packed weights, which are read until the last group is done.
    // 72 floats at offset 64 leave the cursor at 64 + 288 = 352.
    cursor_ = offset + size_product(count, sizeof(float));
    return kOk;
  }

  static TolN_Status no_scratch() { return TOLN_FAIL_AS(kStep, kFailure, "Error: Fast Malloc!"); }

  // Narrows only the input and output; weights, bias and slopes stay the same for each image.
  FloatConvJob image(int n) const {
    FloatConvJob job = batch_;
    job.in = batch_.in.image(n);
    job.out = batch_.out.image(n);
    return job;
  }

  // Goes through all groups of an image before the next image, and stops at the first failure.
  TolN_Status for_each_group(auto compute) const {
    for (int n = 0; n < geometry_.out.n; ++n) {
      for (int g = 0; g < geometry_.groups; ++g) TOLN_TRY(compute(image(n).group(g, geometry_.groups)));
    }
    return kOk;
  }

  TolN_Status run_kernel(const FloatKernel& kernel) const {
    const Pads pads = geometry_.pads;
    if (any_negative(pads)) return kInvalidArgument;
    const View<float> layout = bordered_input(op_);
    Scratch<float> copy;
    // The copy has room for one image, so it is filled again for each. Without pads it stays empty
    // and the kernel reads the input directly.
    if (any_positive(pads)) {
      const TolN_Net& net = op_.net();
      copy = Scratch<float>::at(net, kBorderGate, aligned_work_offset(net, cursor_), layout.pitch.batch);
      if (!copy) return no_scratch();
    }

    // A depthwise kernel takes all channels in one call. Otherwise each group is a call: 32
    // channels in 2 groups make two calls of 16 input channels, which share the image's bordered
    // copy.
    const int calls = kernel.depthwise ? 1 : geometry_.groups;
    for (int n = 0; n < geometry_.out.n; ++n) {
      FloatConvJob job = image(n);
      if (copy) {
        TOLN_CHECK_AS(kStep,
                      mf_TolN_Neon_MakeBorder_Run_FL(
                          {job.in, BorderFill::Constant, pads, 0.0f, layout.pitch.plane, copy.data()}),
                      "[ERROR] mf_TolN_Neon_MakeBorder_Run_FL");
        job.in = {copy.data(), layout.dims, layout.pitch};
      }
      for (int g = 0; g < calls; ++g) {
        const TolN_ConvKnlParamFL record = kernel_record(job.group(g, calls));
        kernel(&record);
      }
    }
    return kOk;
  }

  TolN_Status run_full_size() const {
    const auto compute = [this](const FloatConvJob& job) {
      return mf_TolN_Conv_Full_Neon_FL(job, geometry_.is_depthwise());
    };
    TOLN_CHECK_AS(kStep, for_each_group(compute), "Error: mf_TolN_Conv_Full_Neon_FL.");
    return kOk;
  }

  TolN_Status run_reference() const {
    int32_t* table = nullptr;
    std::byte* copy = nullptr;
    if (has_planned_workspace(op_.net(), kReferenceGate)) {
      // The copy is sized for the inputs of one group and follows directly after the table. Both
      // are reused by each group of each image, as groups run one after another.
      const Dims group = batch_.in.channels(0, geometry_.group_inputs()).dims;
      table = op_.table_at<int32_t>(cursor_, geometry_.window.taps());
      copy = work_at<std::byte>(op_.net(), cursor_ + reference_table_bytes(geometry_.window),
                                reference_copy_bytes(group, geometry_.pads));
      if (table == nullptr || copy == nullptr) return no_scratch();
    }
    const auto compute = [&](const FloatConvJob& job) {
      return mf_TolN_Conv_C_FL(job, {geometry_.pads}, table, copy);
    };
    TOLN_CHECK_AS(kStep, for_each_group(compute), "Error: mf_TolN_Conv_C_FL in Conv.");
    return kOk;
  }

  // A reference, so the operator has to outlive this object; the entry function below builds and
  // runs it in one expression.
  const ConvOp& op_;
  const ConvGeometry geometry_;
  FloatConvJob batch_;  // all images and groups
  int64_t cursor_;      // the workspace's first free byte, from the work base
};

}  // namespace

TolN_Status mf_TolN_Conv_FLOAT_OpEnv_KnlSlide(const ConvOp& op) { return FloatConv(op).run(); }

// Model tools give every padded layer room for the reference routine, whether it has a kernel or not.
int64_t float_conv_workspace_bytes(const ConvOp& op) {
  const ConvGeometry geometry = geometry_of(op);
  const bool padded = any_positive(geometry.pads);
  // Repeats the choice of path made in run(), so the two have to change together.
  const bool by_reference = find_float_kernel(geometry) == nullptr && !geometry.is_full_size();
  const auto block = [](int64_t floats) { return size_product(floats, sizeof(float)) + kScratchSlack; };

  int64_t bytes =
      padded && has_planned_workspace(op.net(), kBorderGate) ? block(bordered_input(op).pitch.batch) : 0;
  if ((padded || by_reference) && has_planned_workspace(op.net(), kReferenceGate)) {
    // A layer takes either the kernel's copy or the reference routine's buffers, so the two
    // overlap and the larger one counts. With a table of 64 bytes, a border block of 4000 and a
    // reference copy of 3000, the result is 64 + 4000 = 4064. The copy is sized here for all input
    // channels, not for one group.
    bytes = reference_table_bytes(geometry.window) +
            std::max(bytes, reference_copy_bytes(geometry.in, geometry.pads));
  }
  const int64_t repacked = repacked_weight_count(op);
  // Repacked weights stay in use while either path runs, so their block is added instead of
  // sharing space.
  return repacked != 0 ? block(repacked) + bytes : bytes;
}

}  // namespace sumbra
