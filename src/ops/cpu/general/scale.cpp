// scale * x + bias. Float scales are per channel or per element, as their tensor's layout says; 8-bit
// scales are per channel.
#include "base/simd/float.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// The order of the layer's constants. The count also tells op.slopes where to look for the fused
// activation's slopes, behind these two.
enum Constant { kScale, kBias, kConstantCount };

void mf_TolN_Neon_Scale_Run_FL(const View<const float>& in, const View<float>& out, const float* scale,
                               const float* bias, bool per_element) {
  // Per-element constants are stored without padding, while input and output may have it, so they
  // get views of their own. With per-channel constants these views must not be read, as the arrays
  // then hold only one value per channel.
  const auto scales = dense_view(scale, out.dims), biases = dense_view(bias, out.dims);
  for_each_plane(out.dims, [&](int n, int c) {
    if (per_element) {
      const auto f = [](auto x, auto s, auto b) { return simd::fma(s, x, b); };
      simd::transform(out.plane(n, c), out.area(), f, in.plane(n, c), scales.plane(n, c), biases.plane(n, c));
    } else {
      // The function is generic in T because it is applied to vectors as well as single floats.
      // The channel's two numbers are widened to match.
      const auto f = [s = scale[c], b = bias[c]]<class T>(T x) {
        return simd::fma(simd::broadcast<T>(s), x, simd::broadcast<T>(b));
      };
      simd::transform(out.plane(n, c), out.area(), f, in.plane(n, c));
    }
  });
}

// The layout of the scale tensor alone decides the form, and the bias must hold as many values.
// For an output of 1x2x3x3 that is 18 values in NCHW and 2 as a vector.
TolN_Status mf_TolN_Scale_Float_OpEnv_Neon_KnlSlide(const Op<TolN_ScaleLayer>& op) {
  // Dereferenced without a test, which relies on Forward having counted the constants.
  const Layout form = op.constant_tensor(kScale)->layout;
  if (form != Layout::NCHW && form != Layout::Vector) {
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] Unsupport dataLayout in Scale FL NEON.");
  }
  const View<float> out = op.out<float>();
  const bool per_element = form == Layout::NCHW;
  const int64_t count = per_element ? volume(out.dims) : out.dims.c;
  const auto scale = op.constant<float>(kScale), bias = op.constant<float>(kBias);
  const auto slopes = op.slopes(kConstantCount);
  if (!holds(scale, count) || !holds(bias, count)) return kInvalidArgument;
  // Checked before the kernel runs, so an activation that cannot be applied leaves the output
  // unwritten.
  TOLN_CHECK_HERE(check_fused_activation(out, slopes, op.layer().activation),
                  "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in scale.");

  mf_TolN_Neon_Scale_Run_FL(op.in<float>(), out, scale.data(), bias.data(), per_element);
  // The activation works in place on the scaled result.
  return mf_TolN_Neon_Relu_For_NonReluOp_FL(out, slopes, op.layer().activation);
}

// The bias already holds both zero points' terms.
template <class Stored>
TolN_Status scale_bytes(const Op<TolN_ScaleLayer>& op, auto factor_of) {
  const auto scale = op.constant<Stored>(kScale);
  const auto bias = op.constant<int32_t>(kBias);
  const int channels = op.output().dims.c, shift = op.layer().shift;
  if (!holds(scale, channels) || !holds(bias, channels) || !is_valid_shift(shift)) return kInvalidArgument;
  map_elements(op.in<uint8_t>(), op.out<uint8_t>(), [=](uint8_t q, int c) {
    // The bias is added after the shift, so it is in output steps. With q = 100, a factor of 3, a
    // shift of 2 and a bias of 5, 300 becomes 75 and the result is 80. The factor is 64 bits wide,
    // so the product is too.
    return saturate_cast<uint8_t>(bias[c] + rounding_shift(q * factor_of(scale[c]), shift));
  });
  return kOk;
}

TolN_Status scale_quantised(const Op<TolN_ScaleLayer>& op) {
  const TolN_Tensor& scale = *op.constant_tensor(kScale);
  switch (scale.type) {
    case DataType::S32: return scale_bytes<int32_t>(op, [](int64_t factor) { return factor; });
    // Byte scales must first be centred and multiplied: a stored 130 with zero point 128 and
    // multiplier 1000 gives the factor 2000. 32-bit scales are factors already.
    case DataType::U8:
      return scale_bytes<uint8_t>(
          op, [zero = scale.zero_point, multiplier = op.layer().multiplier](int64_t s) {
            constexpr int64_t kLimit = int64_t{1} << 54;  // times a byte, still a 64-bit value
            return std::clamp((s - zero) * multiplier, -kLimit, kLimit);
          });
    default: return kNotSupported;
  }
}

TolN_Status mf_TolN_Scale_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_ScaleLayer> op(net, env, layer);
  const DataType type = op.input().type;
  if (type != DataType::F32 && type != DataType::U8) return kNotSupported;
  // Both paths dereference the scale tensor, so this test must come before either is called.
  if (op.constant_count() < kConstantCount) return kInvalidArgument;
  if (type == DataType::U8) return scale_quantised(op);
  TOLN_CHECK(mf_TolN_Scale_Float_OpEnv_Neon_KnlSlide(op), "[ERROR] mf_TolN_Scale_Float_OpEnv_Neon_KnlSlide.");
  return kOk;
}

using ScaleEnv = PlainEnv<ClassId::Scale, 40>;

constexpr ObjectSlot mf_TolN_Scale_Init = init_env<ScaleEnv>;
constexpr RunSlot mf_TolN_Scale_Prepare = nothing_to_do;

}  // namespace

// Equal shapes are required here because the kernels take their ranges from the output's dims and
// read the input with them.
constinit const TolN_OpEnvClass kScaleClass = cpu_class<TolN_ScaleLayer, ScaleEnv>({
    .Init = mf_TolN_Scale_Init,
    .Prepare = mf_TolN_Scale_Prepare,
    .Forward = checked<mf_TolN_Scale_Forward, kData | kPlanar | kOneType | kOneShape>,
});

}  // namespace sumbra
