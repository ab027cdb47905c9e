// Deconvolution's kernels. Each output element gathers the inputs that reach it, in the order in which a
// scatter would bring them. So the part of the result that the pads cut away is never computed, and neither
// a bordered buffer nor an accumulator plane is needed.
#pragma once

#include "engine/layers/convolution.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/deconv3d/classes.h"

namespace sumbra::deconv {

using DeConvOp = Op<TolN_DeConvolutionLayer, DeConvEnv>;

// One group of one image.
template <class T>
struct KernelParam {
  using Sum = std::conditional_t<std::is_integral_v<T>, int32_t, float>;

  View<const T> in;
  View<T> out;
  Size2 kernel, stride, dilation;
  Size2 origin;  // of the output within the full result
  const T* weights = nullptr;
  int64_t output_pitch = 0, input_pitch = 0;  // between the kernels of neighbouring channels
  const Sum* bias = nullptr;
  T input_zero = 0, weight_zero = 0;
  Requantiser requantise = {};
};
using TolN_DeConvKnlParamFL = KernelParam<float>;
using TolN_DeConvKnlParamU8 = KernelParam<uint8_t>;

template <class T>
using Kernel = void (*)(const KernelParam<T>*);

// Null for a shape that takes the reference path.
template <class T>
Kernel<T> fixed_kernel(const TolN_DeConvolutionLayer& layer);

// Any shape. The float one rounds every product.
void mf_TolN_DeConv_C_FL(const TolN_DeConvKnlParamFL* param);
void mf_TolN_DeConv_C_Qua(const TolN_DeConvKnlParamU8* param);

// The slices that a model reserves for the 8-bit reference path, without their slack.
struct ReferenceSlices {
  static constexpr Gate kGate = Gate::Revision283;
  int64_t tap_table_bytes, accumulator_bytes;
};
ReferenceSlices reference_slices(const DeConvOp& op);

// Reorders kernels from [group][b][a] to [group][a][b], for tools that get them input channel first.
template <class T>
void transpose_weights(const T* from, T* to, int groups, int a_count, int b_count, int kh, int kw) {
  const ptrdiff_t taps = ptrdiff_t{kh} * kw;
  for (ptrdiff_t g = 0; g < groups; ++g) {
    for (int a = 0; a < a_count; ++a) {
      for (int b = 0; b < b_count; ++b)
        to = std::copy_n(from + ((g * b_count + b) * a_count + a) * taps, taps, to);
    }
  }
}
inline constexpr auto mf_TolN_DeConv_TransposeWeight_C_FL = transpose_weights<float>;
inline constexpr auto mf_TolN_DeConv_TransposeWeight_C_Qua = transpose_weights<uint8_t>;

}  // namespace sumbra::deconv
