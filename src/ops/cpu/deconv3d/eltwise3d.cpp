// The sum of five-dimensional tensors. Each stretch of a row is finished in one pass over all inputs, so
// there is no scratch, and the output may be any of them.
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/deconv3d/classes.h"
#include "ops/cpu/deconv3d/strip.h"
#include "ops/cpu/deconv3d/volumes.h"

namespace sumbra {
namespace {

using Eltwise3DEnv = WorkspaceEnv<ClassId::Eltwise3D, 40>;
using Eltwise3DOp = Op<TolN_EltwiseLayer, Eltwise3DEnv>;

// Also the length of the local sum arrays below, so no stretch may be longer.
constexpr int kStretch = 256;

// An operand's view takes divisions to make, so those of all but absurdly many are made once.
template <class T>
class Inputs {
 public:
  // Keeps a reference to the operands, which must outlive this object. Inputs from the seventeenth
  // on have no stored view, and theirs is made at each access.
  explicit Inputs(const Operands& op) : op_(op) {
    for (size_t k = 0; k < std::min(op.input_count(), views_.size()); ++k) views_[k] = op.in<T>(k);
  }
  View<const T> operator[](size_t k) const { return k < views_.size() ? views_[k] : op_.in<T>(k); }

 private:
  const Operands& op_;
  std::array<View<const T>, 16> views_;
};

// Checks what the loops rely on, for floats and bytes alike. Product methods get their own
// message, and other methods than the sum are refused as well.
TolN_Status check_sum(const Eltwise3DOp& op, const char* who) {
  const TolN_EltwiseMethod method = op.layer().method;
  if (method == TOLN_ELTWISEMETHOD_PROD || method == TOLN_ELTWISEMETHOD_MUL) {
    return TOLN_FAIL_AS(who, kNotSupported, "[ERROR] elementwise 3D not support mul.");
  }
  if (method != TOLN_ELTWISEMETHOD_SUM) {
    return TOLN_FAIL_AS(who, kNotSupported, "Error: Unsupported eltwise type[%d].\n",
                        static_cast<int>(method));
  }
  // Two inputs are enough.
  if (op.input_count() < 2) {
    return TOLN_FAIL_AS(who, kInvalidArgument, "[Error]: The Input Size in Eltwise Sum need greater than 2.");
  }
  const TolN_Tensor& out = op.output();
  for (size_t k = 0; k < op.input_count(); ++k) {
    const TolN_Tensor& in = op.input(k);
    // Batch and depth of an input may exceed those of the output, because the loops run over the
    // output and leave the rest unread. Channels, height and width must match exactly.
    const bool covers = in.dims.n >= out.dims.n && in.dims.d >= out.dims.d && in.dims.c == out.dims.c &&
                        in.dims.h == out.dims.h && in.dims.w == out.dims.w;
    if (!covers || in.type != out.type || in.data == nullptr || out.data == nullptr) {
      return TOLN_FAIL_AS(who, kInvalidArgument, "Error: mf_TolN_EltwiseSum_C_FL.");
    }
  }
  return kOk;
}

// Calls `sum(to, count, from)` for every stretch of the output; `from(k)` is that stretch of input k.
template <class T>
void for_each_stretch(const Operands& op, auto sum) {
  const Inputs<T> inputs(op);
  const View<T> out = op.out<T>();
  for_each_volume_row(out.dims, [&](int n, int c, int z, int y) {
    strip::in_runs<kStretch>(out.dims.w, [&](int x, int count) {
      // `from` captures the position by reference, so it has to be called within `sum` and not
      // kept for later.
      sum(out.row(n, c, z, y) + x, count, [&](size_t k) { return inputs[k].row(n, c, z, y) + x; });
    });
  });
}

// Run before any output is written, so an unsupported activation leaves the output untouched.
TolN_Status check_activation(Activation kind) {
  if (kind == Activation::None || kind == Activation::ReLU) return kOk;
  return TOLN_FAIL_AS("mf_TolN_3D_Neon_Relu_For_NonReluOp_C_FL", kInvalidArgument,
                      "Error: Unsupported relu(%d).\n", to_underlying(kind));
}

TolN_Status mf_TolN_EltwiseCommon_FL_3D(const Eltwise3DOp& op) {
  TOLN_TRY(check_sum(op, __func__));
  TOLN_CHECK(check_activation(op.layer().activation),
             "Error: mf_TolN_Neon_Relu_For_NonReluOp_C_FL in eltwise");
  const size_t inputs = op.input_count(), pairs = inputs / 2;
  // Applied to the finished sum, not to partial ones, since rectifying early would change the
  // result.
  const auto finish = [rectify = op.layer().activation == Activation::ReLU](auto x) {
    return rectify ? activate<Activation::ReLU>(x) : x;
  };
  for_each_stretch<float>(op, [&](float* to, int count, auto from) {
    // Two inputs need no array of sums: each output element is written from the two elements at
    // its own position.
    if (inputs == 2)
      return simd::transform(
          to, count, [&](auto a, auto b) { return finish(a + b); }, from(0), from(1));
    // Stored models depend on how this pairing rounds.
    float sums[kStretch];
    std::fill_n(sums, count, 0.0f);
    // Input k is paired with input k + pairs, not with its neighbour. Five inputs give pairs = 2
    // and the order ((0 + 2) + (1 + 3)) + 4. Another grouping can round differently.
    for (size_t k = 0; k < pairs; ++k) {
      simd::transform(
          sums, count, [](auto sum, auto a, auto b) { return sum + (a + b); }, sums, from(k),
          from(k + pairs));
    }
    // With an odd count the last input has no partner and is added alone, after the pairs.
    if (inputs % 2 != 0)
      simd::transform(
          sums, count, [](auto sum, auto a) { return sum + a; }, sums, from(inputs - 1));
    // `to` is written only when all inputs of the stretch have been read, which is what lets the
    // output share memory with any of them.
    simd::transform(to, count, finish, sums);
  });
  return kOk;
}

TolN_Status mf_TolN_EltwiseCommon_U8_3D(const Eltwise3DOp& op) {
  TOLN_TRY(check_sum(op, __func__));
  const TolN_EltwiseLayer& layer = op.layer();
  // There must be a multiplier for each input, as the loop below indexes them by input.
  if (op.input_count() > layer.multipliers.size() || !is_valid_shift(layer.shift)) return kInvalidArgument;
  // The multiplier is 1 because the inputs are scaled one by one while summing. What remains is
  // the shift and the output's zero point.
  const Requantiser requantise{1, layer.shift, static_cast<uint8_t>(op.output().zero_point)};
  for_each_stretch<uint8_t>(op, [&](uint8_t* to, int count, auto from) {
    int64_t sums[kStretch];
    std::fill_n(sums, count, 0);
    for (size_t k = 0; k < op.input_count(); ++k) {
      const uint8_t* const row = from(k);
      // Only the low eight bits of the zero point count.
      const int zero = static_cast<uint8_t>(op.input(k).zero_point);
      // The difference is widened before the multiplication, so products and sums are formed in 64
      // bits. A byte of 130 with zero point 128 and multiplier 1000 adds 2000.
      for (int x = 0; x < count; ++x) sums[x] += int64_t{row[x] - zero} * layer.multipliers[k];
    }
    // As with floats, the bytes are stored after the last input has been read, so an output that
    // is also an input stays correct.
    std::transform(sums, sums + count, to, requantise);
  });
  return kOk;
}

// The first input's type picks the kernel; check_sum then holds all inputs to the output's type,
// so a mixture is refused there.
TolN_Status mf_TolN_Eltwise3D_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Eltwise3DOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32: return mf_TolN_EltwiseCommon_FL_3D(op);
    case DataType::U8: return mf_TolN_EltwiseCommon_U8_3D(op);
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

constexpr ObjectSlot mf_TolN_Eltwise3D_Init = init_keeping_size<Eltwise3DEnv>;
constexpr RunSlot mf_TolN_Eltwise3D_Prepare = nothing_to_do;

}  // namespace

// Forward's data pointers are tested for null in check_sum, which covers all inputs.
constinit const TolN_OpEnvClass kEltwise3DClass = cpu_class<TolN_EltwiseLayer, Eltwise3DEnv>({
    .Init = mf_TolN_Eltwise3D_Init,
    .Memory = planned_workspace<Eltwise3DEnv>,
    .Prepare = mf_TolN_Eltwise3D_Prepare,
    .Forward = checked<mf_TolN_Eltwise3D_Forward, 0>,
});

}  // namespace sumbra
