// The result of every engine and operator function that can fail.
#pragma once

#include <cstdint>

namespace sumbra {

enum TolN_Status : uint32_t {
  kOk = 0,
  kFailure = 1,  // also: no memory, or an image shorter than its model
  kInvalidArgument = 2,
  kNoBackend = 3,  // also: no GPU kernel
  kShapeMismatch = 4,
  kModelMismatch = 5,  // format version, model id or work-buffer length
  kNotLoaded = 7,      // also: a tensor without data, a failed GPU enqueue
  kNoSubnet = 8,
  kNoOpenCl = 9,
  kNoRemoteInterface = 44,
  kNullBuffer = 100,  // also: a VPU request that was not completed
  kNotSupported = 101,
  kBadBorder = 0xffffffff,
};

}  // namespace sumbra

// Leaves the calling function with the status of `call` unless it is kOk.
#define TOLN_TRY(call)                                            \
  do {                                                            \
    const ::sumbra::TolN_Status toln_try_status = (call);         \
    if (toln_try_status != ::sumbra::kOk) return toln_try_status; \
  } while (false)
