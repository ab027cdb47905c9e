/*
 * Applies ReLU, ReLU6 or PReLU to float planes, from one view to another or in place on an
 * operator's finished output. Both ways pass the same check of buffers, slopes and sizes before
 * anything is written, and then run a loop specialised for the kind. The in-place way also accepts
 * None, which leaves the output as it is.
 */
#include "ops/cpu/common/activation.h"

#include "base/log.h"

namespace sumbra {
namespace {

// Slopes matter for PReLU alone: with 8 channels, 1 slope or 8 will do, but 4 are refused. The
// sizes must be equal because the loop takes its bounds from the output while it reads the input.
TolN_Status check_kernel(const View<const float>& in, const View<float>& out, std::span<const float> slopes,
                         Activation kind) {
  constexpr const char* kKernel = "mf_TolN_Relu_Neon_FL";
  const bool sloped = kind == Activation::PReLU;
  if (in.data == nullptr || out.data == nullptr || (sloped && slopes.empty())) {
    return TOLN_FAIL_AS(kKernel, kInvalidArgument, "pfInpImgData: %p, pfOutImgData: %p, pfSlopeBuf: %p \n",
                        static_cast<const void*>(in.data), static_cast<void*>(out.data),
                        static_cast<const void*>(slopes.data()));
  }
  if (sloped && !covers_channels(slopes, in.dims.c)) {
    const int count = static_cast<int>(slopes.size());
    return TOLN_FAIL_AS(kKernel, kInvalidArgument, "iSlopeNum: %d, iInpImgChnl: %d, iSlopeNum: %d \n", count,
                        in.dims.c, count);
  }
  if (in.dims != out.dims) {
    return TOLN_FAIL_AS(kKernel, kInvalidArgument,
                        "iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, iOutImgHgt: %d,  iInpImgChnl: %d, "
                        "iOutImgChnl: %d\n",
                        in.dims.w, out.dims.w, in.dims.h, out.dims.h, in.dims.c, out.dims.c);
  }
  return kOk;
}

template <Activation Kind>
void activate_planes(const View<const float>& in, const View<float>& out, std::span<const float> slopes) {
  for_each_plane(out.dims, [&](int n, int c) {
    // Other kinds may come with no slopes at all, so the span is read for PReLU only, once per
    // plane.
    const float slope = Kind == Activation::PReLU ? slope_of(slopes, c) : 0.0f;
    const auto f = [slope]<class T>(T x) { return activate<Kind>(x, simd::broadcast<T>(slope)); };
    simd::transform(out.plane(n, c), out.area(), f, in.plane(n, c));
  });
}

}  // namespace

TolN_Status mf_TolN_Relu_Neon_FL(const View<const float>& in, const View<float>& out,
                                 std::span<const float> slopes, Activation kind) {
  TOLN_TRY(check_kernel(in, out, slopes, kind));
  switch (kind) {
    case Activation::ReLU: activate_planes<Activation::ReLU>(in, out, slopes); return kOk;
    case Activation::ReLU6: activate_planes<Activation::ReLU6>(in, out, slopes); return kOk;
    case Activation::PReLU: activate_planes<Activation::PReLU>(in, out, slopes); return kOk;
    // None ends here as an error too; the in-place function returns before it would reach this
    // switch.
    default: return kInvalidArgument;
  }
}

TolN_Status check_fused_activation(const View<float>& out, std::span<const float> slopes, Activation kind) {
  constexpr const char* kFused = "mf_TolN_Neon_Relu_For_NonReluOp_FL";
  if (kind == Activation::None) return kOk;
  // Relies on the order of the enum: None is the lowest kind and PReLU the highest that can be
  // fused.
  if (kind < Activation::None || kind > Activation::PReLU) {
    return TOLN_FAIL_AS(kFused, kInvalidArgument, "Error: Unsupported relu(%d).\n", to_underlying(kind));
  }
  TOLN_CHECK_AS(kFused, check_kernel(out, out, slopes, kind), "Error: mf_TolN_Relu_Neon_FL(%d)\n",
                to_underlying(kind));
  return kOk;
}

TolN_Status mf_TolN_Neon_Relu_For_NonReluOp_FL(const View<float>& out, std::span<const float> slopes,
                                               Activation kind) {
  TOLN_TRY(check_fused_activation(out, slopes, kind));
  return kind == Activation::None ? kOk : mf_TolN_Relu_Neon_FL(out, out, slopes, kind);
}

}  // namespace sumbra
