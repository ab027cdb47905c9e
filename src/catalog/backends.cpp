// Every backend a stored model can name.
#include "engine/cpu/backend.h"

namespace sumbra {

const TolN_NetOps* TolN_NetOps_Find(BackendType type) {
  switch (type) {
    case BackendType::Cpu: return &kCpuNetOps;
    default: return nullptr;
  }
}

const TolN_PrepOps* TolN_PrepOps_Find(BackendType type) {
  switch (type) {
    case BackendType::Cpu: return &kCpuPrepOps;
    default: return nullptr;
  }
}

}  // namespace sumbra
