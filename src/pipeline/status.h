// The pipeline's statuses: those of the public header, the engine's passed on, and two of the tracker's.
#pragma once

#include "tol_sb.h"

namespace sumbra {

inline constexpr TOL_SB_Status VEK_ERR_MODE = 0xF006;   // a kind of search that has no network
inline constexpr TOL_SB_Status VEK_ERR_INPUT = 0xF007;  // no image, or one of an unknown format

}  // namespace sumbra

// Leaves the calling function with the status of `call` unless it is TOL_SB_OK.
#define SB_TRY(call)                                      \
  do {                                                    \
    const TOL_SB_Status sb_try_status = (call);           \
    if (sb_try_status != TOL_SB_OK) return sb_try_status; \
  } while (false)
