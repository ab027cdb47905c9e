// Every backend a stored model can name.
#include "backends/opencl/memory/preparation.h"
#include "backends/opencl/net.h"
#include "backends/remote/dsp/net.h"
#include "backends/remote/vpu/net.h"
#include "engine/cpu/backend.h"

namespace sumbra {

// Turns a backend type into a pointer to its table of net or preparation operations, with nullptr
// for a type that has none.
const TolN_NetOps* TolN_NetOps_Find(BackendType type) {
  switch (type) {
    case BackendType::Cpu: return &kCpuNetOps;
    case BackendType::OpenCl: return &TolN_GpuNet;
    case BackendType::Dsp: return &kDspNetOps;
    case BackendType::Vpu: return &kVpuNetOps;
    default: return nullptr;
  }
}

// Dsp and Vpu have net operations but get nullptr here, so finding one table does not promise the
// other.
const TolN_PrepOps* TolN_PrepOps_Find(BackendType type) {
  switch (type) {
    case BackendType::Cpu: return &kCpuPrepOps;
    case BackendType::OpenCl: return &OclBackend;
    default: return nullptr;
  }
}

}  // namespace sumbra
