// The float activations: as operators of their own, and fused onto the output of others.
#pragma once

#include <span>

#include "base/simd/vector.h"
#include "base/status.h"
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

// For vectors and scalars, so that a kernel can activate what it still has in registers.
template <Activation Kind, class T>
SUMBRA_INLINE T activate(T x, T slope = T{}) {
  if constexpr (Kind == Activation::ReLU) return simd::max(x, T{});
  if constexpr (Kind == Activation::ReLU6) return simd::clamp(x, 0.0f, 6.0f);
  if constexpr (Kind == Activation::PReLU) return x > 0 ? x : x * slope;
  return x;
}

template <class T>
SUMBRA_INLINE T activate(Activation kind, T x, T slope) {
  switch (kind) {
    case Activation::ReLU: return activate<Activation::ReLU>(x);
    case Activation::ReLU6: return activate<Activation::ReLU6>(x);
    case Activation::PReLU: return activate<Activation::PReLU>(x, slope);
    default: return x;
  }
}

// PReLU has a slope for each channel, or one for all.
template <class T>
T slope_of(std::span<const T> slopes, int channel) {
  return slopes[slopes.size() == 1 ? 0 : channel];
}

template <class T>
bool covers_channels(std::span<const T> slopes, int channels) {
  return slopes.size() == 1 || (!slopes.empty() && std::cmp_greater_equal(slopes.size(), channels));
}

// Only PReLU reads `slopes`.
TolN_Status mf_TolN_Relu_Neon_FL(const View<const float>& in, const View<float>& out,
                                 std::span<const float> slopes, Activation kind);

// Whether the next function would accept these, with its messages. Operators ask before they write.
TolN_Status check_fused_activation(const View<float>& out, std::span<const float> slopes, Activation kind);

// Activates a finished output in place.
TolN_Status mf_TolN_Neon_Relu_For_NonReluOp_FL(const View<float>& out, std::span<const float> slopes,
                                               Activation kind);

}  // namespace sumbra
