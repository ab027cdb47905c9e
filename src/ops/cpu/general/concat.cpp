// Joins the inputs along the channels, the height or the width. Floats are activated, and bytes brought
// to the output's scale, as they are copied.
#include "base/simd/blocks.h"
#include "engine/layers/shape.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

using ConcatOp = Op<TolN_ConcatLayer>;

bool inputs_fill_output(const ConcatOp& op) {
  const int axis = op.layer().axis;
  int64_t extent = 0;
  for (size_t j = 0; j < op.input_count(); ++j) {
    Dims dims = op.input(j).dims;
    extent += std::exchange(dims[axis], op.output().dims[axis]);
    if (dims != op.output().dims) return false;
  }
  return extent == op.output().dims[axis];
}

// Calls `visit(j, input j, its part of the output, that part's first channel)`.
template <class T>
void for_each_part(const ConcatOp& op, auto visit) {
  const View<T> out = op.out<T>();
  const int axis = op.layer().axis;
  Dims start = {0, 0, 0, 0};
  for (size_t j = 0; j < op.input_count(); ++j) {
    const View<const T> in = op.in<T>(j);
    if (volume(in.dims) != 0)
      visit(j, in, View<T>{out.row(0, start.c, start.h) + start.w, in.dims, out.pitch}, start.c);
    start[axis] += in.dims[axis];
  }
}

template <Activation Kind>
SUMBRA_INLINE void copy_run(const float* from, float* to, ptrdiff_t count, float slope) {
  simd::in_blocks<simd::kWidth, 4, 1>(count, [=]<int Lanes>(ptrdiff_t i) {
    simd::store_floats(to + i, activate<Kind>(simd::load_floats<Lanes>(from + i),
                                              simd::broadcast<simd::Floats<Lanes>>(slope)));
  });
}

// In the longest runs that both tensors and the activation allow: images, planes or rows.
template <Activation Kind>
void copy_parts(const ConcatOp& op, std::span<const float> slopes) {
  for_each_part<float>(
      op, [slopes](size_t, const View<const float> in, const View<float> out, int first_channel) {
        Dims runs = in.dims;
        ptrdiff_t length = runs.w;
        if (out.pitch.row == length) {
          length *= std::exchange(runs.h, 1);
          if (Kind != Activation::PReLU && in.pitch.plane == length && out.pitch.plane == length) {
            length *= std::exchange(runs.c, 1);
          }
        }
        for_each_row(runs, [&](int n, int c, int y) {
          const float slope = Kind == Activation::PReLU ? slope_of(slopes, first_channel + c) : 0.0f;
          copy_run<Kind>(in.row(n, c, y), out.row(n, c, y), length, slope);
        });
      });
}

void mf_TolN_Concat_Neon_FL(const ConcatOp& op, std::span<const float> slopes) {
  switch (op.layer().activation) {
    case Activation::ReLU: return copy_parts<Activation::ReLU>(op, slopes);
    case Activation::ReLU6: return copy_parts<Activation::ReLU6>(op, slopes);
    case Activation::PReLU: return copy_parts<Activation::PReLU>(op, slopes);
    default: return copy_parts<Activation::None>(op, slopes);
  }
}

TolN_Status mf_TolN_ConcatCommon_Neon_FL(const ConcatOp& op) {
  if (!inputs_fill_output(op))
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR]: mf_TolN_Concat_Neon_FL for Channel.");
  const auto slopes = op.slopes(0);
  TOLN_CHECK_HERE(check_fused_activation(op.out<float>(), slopes, op.layer().activation),
                  "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in concat.");
  mf_TolN_Concat_Neon_FL(op, slopes);
  return kOk;
}

TolN_Status concat_bytes(const ConcatOp& op) {
  const TolN_ConcatLayer& layer = op.layer();
  if (op.input_count() > layer.multipliers.size() || !is_valid_shift(layer.shift) ||
      !inputs_fill_output(op)) {
    return kInvalidArgument;
  }
  for_each_part<uint8_t>(op, [&](size_t j, const View<const uint8_t>& in, const View<uint8_t>& out, int) {
    const Requantiser requantise = {layer.multipliers[j], layer.shift, op.output().zero_point};
    look_up(tabulate([&](int64_t q) { return requantise(q - op.input(j).zero_point); }), in, out);
  });
  return kOk;
}

TolN_Status mf_TolN_Concat_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const ConcatOp op(net, env, layer);
  const int axis = op.layer().axis;
  if (axis < kAxisC || axis > kAxisW)
    return TOLN_FAIL(kNotSupported, "[ERROR] The unsupported axis of concat (%d).\n", axis);
  if (op.input_count() == 1 || op.layer().appends_constant == 1) return kNotSupported;
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_ConcatCommon_Neon_FL(op), "[ERROR]: mf_TolN_ConcatCommon_Neon_FL");
      return kOk;
    case DataType::U8: return concat_bytes(op);
    default: return kNotSupported;
  }
}

using ConcatEnv = PlainEnv<ClassId::Concat, 36>;

constexpr ObjectSlot mf_TolN_Concat_Init = init_env<ConcatEnv>;
constexpr RunSlot mf_TolN_Concat_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kConcatClass = cpu_class<TolN_ConcatLayer, ConcatEnv>({
    .Init = mf_TolN_Concat_Init,
    .Prepare = mf_TolN_Concat_Prepare,
    .Forward = checked<mf_TolN_Concat_Forward, kData | kPlanar | kOneType>,
});

}  // namespace sumbra
