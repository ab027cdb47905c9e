// Refusals that many kernels word alike. Each answers kInvalidArgument with a message under `who`.
#pragma once

#include "base/log.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

// What kernels call their two pointers.
inline constexpr char kFloatData[] = "pfInData: %p, pfOutData: %p\n";
inline constexpr char kByteData[] = "pucInData: %p, pucOutData: %p\n";
inline constexpr char kFloatImages[] = "pfInImgData: %p, pfOutImgData: %p\n";
inline constexpr char kByteImages[] = "pucInImgData: %p, pucOutImgData: %p\n";

inline TolN_Status check_data(const char* who, const char* names, const void* in, const void* out) {
  return in != nullptr && out != nullptr ? kOk : TOLN_FAIL_AS(who, kInvalidArgument, names, in, out);
}

[[gnu::cold]] inline TolN_Status refuse_sizes(const char* who, const Dims& in, const Dims& out,
                                              int64_t in_pitch, int64_t out_pitch) {
  return TOLN_FAIL_AS(
      who, kInvalidArgument,
      "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInPitch: %d, iOutPitch: %d\n", in.w,
      out.w, in.h, out.h, in.c, out.c, static_cast<int>(in_pitch), static_cast<int>(out_pitch));
}

// For kernels that want memory on both sides, and the same dims and plane pitch.
inline TolN_Status check_alike(const char* who, const View<const float>& in, const View<float>& out) {
  TOLN_TRY(check_data(who, kFloatImages, in.data, out.data));
  if (in.dims == out.dims && in.pitch == out.pitch) return kOk;
  return refuse_sizes(who, in.dims, out.dims, in.pitch.plane, out.pitch.plane);
}

}  // namespace sumbra
