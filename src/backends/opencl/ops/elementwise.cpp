/*
 * Sets the arguments of the element-wise kernels. Most operators need one Prepare that packs
 * pitches and parameters into a record and sets slot 0 with the output's extents; several classes
 * share such a function. Eltwise instead makes a kernel for each input after the first and links
 * them through partial results in its environment. No class here has a Forward, so the slots run
 * in index order, which that chain relies on.
 */
#include "backends/opencl/ops/elementwise.h"

#include "engine/layers/elementwise.h"

namespace sumbra {
namespace {

TolN_Status prepare_unary(const OclOp<>& op) {
  const OclOperand in = op.input(), out = op.output();
  return op.set(0, {in, out, record<4>({in.pitches, out.pitches})}, out);
}

TolN_Status prepare_rectifier(const OclOp<TolN_Layer, ReLUOclEnv>& op) {
  const OclOperand in = op.input(), out = op.output(), slopes = op.constant(0);
  const auto shape = record<8>({in.pitches, out.d, out.c, out.pitches, slopes.pitches});
  return op.set(0, {in, out, slopes, op.env().argument_word, shape}, out);
}

TolN_Status mf_TolN_Elu_OCL_Prepare(const OclOp<TolN_EluLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  return op.set(0, {in, out, op.layer().alpha, record<4>({in.pitches, out.pitches})}, out);
}

TolN_Status mf_TolN_MathFunction_OCL_Prepare(const OclOp<TolN_MathFunctionLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  // A reciprocal is sent as a power with exponent -1, so 4 becomes 0.25. The layer's own scalar is
  // ignored then, and the layer itself stays as it was.
  const bool reciprocal = op.layer().function == MathFunction::Reciprocal;
  const MathFunction function = reciprocal ? MathFunction::Power : op.layer().function;
  const float scalar = reciprocal ? -1.0f : op.layer().scalar;
  return op.set(0, {in, out, scalar, record<8>({in.pitches, out.pitches, function})}, out);
}

TolN_Status mf_TolN_Clamp_OCL_Prepare(const OclOp<TolN_ClampLayer>& op) {
  const OclOperand in = op.input(), out = op.output(), upper = op.constant(0), lower = op.constant(1);
  const auto shape =
      record<8>({in.pitches, out.d, out.c, out.pitches, upper.pitches.plane, lower.pitches.plane});
  return op.set(0, {in, out, upper, lower, shape}, out);
}

TolN_Status mf_TolN_EqualSelect_OCL_Prepare(const OclOp<TolN_EqualSelectLayer>& op) {
  const OclOperand a = op.input(0), b = op.input(1), out = op.output();
  return op.set(0, {a, b, b, out, record<8>({a.pitches, b.pitches, b.pitches, out.pitches})}, out);
}

// ---- The operators of the kernel "scale" ----

TolN_Status set_scale(const OclOpBase& op, const auto& env, const OclOperand& third, uint32_t per_element) {
  const OclOperand in = op.input(), out = op.output();
  OclOperand scale = op.constant(0), bias = op.constant(1);
  // Constants come with the pitches of their memory objects; a per-element scale and bias are read
  // with the output's instead. The third operand keeps its own.
  if (per_element == 1) scale.pitches = bias.pitches = out.pitches;
  const auto shape = record<16>({in.pitches, out.d, out.c, out.pitches, scale.pitches, bias.pitches,
                                 third.pitches, env.record_word, per_element});
  return op.set(0, {in, out, scale, bias, third, env.argument_word, shape}, out);
}

TolN_Status mf_TolN_Scale_OCL_Prepare(const OclOp<TolN_ScaleLayer, ScaleOclEnv>& op) {
  // Constant 2 may be missing: the optional form then passes null memory and pitches of 0, where
  // constant(2) would pass a layer's only constant once more.
  return set_scale(op, op.env(), op.optional_constant(2), op.env().per_element);
}

TolN_Status prepare_affine(const OclOp<TolN_Layer, AffineOclEnv>& op) {
  return set_scale(op, op.env(), op.constant(2), 0);
}

// ---- Eltwise: the inputs are folded from left to right ----

using EltwiseOp = OclOp<TolN_EltwiseLayer, EltwiseOclEnv>;

TolN_Status mf_TolN_Eltwise_OCL_BindMem(const EltwiseOp& op) {
  static constexpr const char* kForms[] = {"matrix_matrix", "matrix_vector", "matrix_scalar"};
  // The subtraction is unsigned, so a count of 0 wraps and is refused too. Up to 8 inputs pass,
  // for 7 kernels; one input passes and makes none.
  if (op.input_count() - 1 > EltwiseOclEnv::kKernels) return kInvalidArgument;
  for (size_t k = 0; k + 1 < op.input_count(); ++k) {
    const Broadcast mode = op.env().modes[k];
    // The mode is a word of the model and indexes kForms, so anything above 2 must be refused
    // before the lookup.
    if (mode > Broadcast::Scalar) return kInvalidArgument;
    TOLN_TRY(op.make(k, "eltwise_%s", kForms[to_underlying(mode)]));
  }
  return kOk;
}

TolN_Status combine(const EltwiseOp& op, size_t kernel, const OclOperand& a, const OclOperand& b,
                    const OclOperand& out, bool exchanged) {
  const OclOperand slopes = op.constant(0);
  // These fields fill all 16 words. `exchanged` tells the kernel that a and b have changed places,
  // which matters to a method that depends on their order.
  const auto shape =
      record<16>({a.d, a.c, a.pitches, b.d, b.c, b.pitches, out.d, out.c, out.pitches, slopes.pitches.plane,
                  op.env().record_word, int32_t{exchanged}, op.layer().method});
  return op.set(kernel, {a, b, out, slopes, op.env().argument_word, shape}, out);
}

// Takes height, width, depth and row layout from the current output, keeps the batch, channels and
// planes stored for the partial, then binds it to its planned storage.
OclOperand partial_result(const EltwiseOp& op, size_t kernel) {
  const TolN_Tensor& out = *op.output_tensor();
  Temporary& partial = op.env().partials[kernel];
  partial.dims = {partial.dims.n, partial.dims.c, out.dims.h, out.dims.w, out.dims.d};
  partial.room.row = room_of(out).row;
  partial.room.rows = room_of(out).rows;
  return op.planned(partial, op.env().partial_storages[kernel]);
}

void fold_depth_into_channels(OclOperand& operand) {
  operand.c = wrapping_mul(operand.c, std::exchange(operand.d, 1));
}

// The kernels broadcast only their second operand, so the larger one must come first.
TolN_Status combine_last(const EltwiseOp& op, size_t kernel, OclOperand a, OclOperand b) {
  OclOperand out = op.output();
  const bool same_plane = a.w == b.w && a.h == b.h;
  bool exchange = false;
  // In a vector or scalar form, the operand whose plane or depth differs from the output's is the
  // small one: a 1x1 `a` against a 56x56 output goes second.
  if (op.env().modes[kernel] != Broadcast::Matrix) {
    exchange = a.w != out.w || a.h != out.h || a.d != out.d;
  } else if (same_plane && a.d == b.d) {
    exchange = b.c > a.c;
  } else if (same_plane && a.c == b.c) {
    // Compared before folding, which sets every depth to 1. With 16 channels and depths of 1 and
    // 8, the operands reach the kernel as 16 and 128 channels, and exchanged.
    exchange = b.d > a.d;
    for (OclOperand* operand : {&a, &b, &out}) fold_depth_into_channels(*operand);
  }
  if (exchange) std::swap(a, b);
  return combine(op, kernel, a, b, out, exchange);
}

TolN_Status mf_TolN_Eltwise_OCL_Prepare(const EltwiseOp& op) {
  // A single input has no kernel to set, and the subtraction below would wrap.
  if (op.input_count() == 1) return kOk;
  const size_t last = op.input_count() - 2;
  OclOperand so_far = op.input(0);
  // With three inputs, kernel 0 combines inputs 0 and 1 into partial 0, and kernel 1 combines that
  // with input 2 into the output.
  for (size_t k = 0; k < last; ++k) {
    const OclOperand partial = partial_result(op, k);
    TOLN_TRY(combine(op, k, so_far, op.input(k + 1), partial, /*exchanged=*/false));
    so_far = partial;
  }
  return combine_last(op, last, so_far, op.input(last + 1));
}

}  // namespace

constinit const OclOperatorClass kEltwiseOclClass =
    ocl_class<mf_TolN_Eltwise_OCL_BindMem, mf_TolN_Eltwise_OCL_Prepare>();
constinit const OclOperatorClass kReLUOclClass =
    ocl_class<prepare_rectifier>("relu", {.layer = serves<OpType::ReLU>, .constants = 1});
constinit const OclOperatorClass kReLU6OclClass =
    ocl_class<prepare_rectifier>("relu", {.layer = serves<OpType::ReLU6>, .constants = 1});
constinit const OclOperatorClass kPReLUOclClass =
    ocl_class<prepare_rectifier>("relu", {.layer = serves<OpType::PReLU>, .constants = 1});
constinit const OclOperatorClass kSigmoidOclClass =
    ocl_class<prepare_unary>("sigmoid", {.layer = serves<OpType::Sigmoid>});
constinit const OclOperatorClass kTanHOclClass =
    ocl_class<prepare_unary>("tanh", {.layer = serves<OpType::TanH>});
constinit const OclOperatorClass kHardSwishOclClass =
    ocl_class<prepare_unary>("hardswish", {.layer = serves<OpType::HardSwish>});
// No op type is named, so any layer whose record is as large as the plain TolN_Layer is accepted.
constinit const OclOperatorClass kSoftplusOclClass = ocl_class<prepare_unary>("softplus");
constinit const OclOperatorClass kChannelMaxMaskOclClass =
    ocl_class<prepare_unary>("max_select", {.layer = serves<OpType::ChannelMaxMask>});
constinit const OclOperatorClass kEluOclClass =
    ocl_class<mf_TolN_Elu_OCL_Prepare>("elu", {.layer = any_layer<offsetof(TolN_EluLayer, reserved)>});
constinit const OclOperatorClass kMathFunctionOclClass = ocl_class<mf_TolN_MathFunction_OCL_Prepare>(
    "math_function", {.layer = any_layer<offsetof(TolN_MathFunctionLayer, reserved)>});
constinit const OclOperatorClass kClampOclClass =
    ocl_class<mf_TolN_Clamp_OCL_Prepare>("clamp", {.constants = 2});
constinit const OclOperatorClass kEqualSelectOclClass =
    ocl_class<mf_TolN_EqualSelect_OCL_Prepare>("equal_select", {.inputs = 2});
constinit const OclOperatorClass kScaleOclClass =
    ocl_class<mf_TolN_Scale_OCL_Prepare>("scale", {.constants = 2});
constinit const OclOperatorClass kNormalizeOclClass = ocl_class<prepare_affine>("scale", {.constants = 3});
constinit const OclOperatorClass kUnfixPointOclClass = ocl_class<prepare_affine>("scale", {.constants = 3});

}  // namespace sumbra
