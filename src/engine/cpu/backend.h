// The CPU backend: it runs the description in place and reads the weights where they lie.
#pragma once

#include "engine/backend.h"

namespace sumbra {

extern const TolN_NetOps kCpuNetOps;
extern const TolN_PrepOps kCpuPrepOps;

const char* TolN_Neon_GetName();

}  // namespace sumbra
