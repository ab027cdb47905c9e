/*
 * Fills in the two tables through which the CPU backend is reached. Creation goes to the routines
 * shared with the GPU, passing this backend's own table, and a forward call goes to run_layers
 * over the net's whole layer list. Preparation has little to do here, since weights are read where
 * they lie: binding a tensor succeeds without any work.
 */
#include "engine/cpu/backend.h"

#include "base/log.h"
#include "engine/cpu/generate.h"
#include "engine/cpu/memory.h"
#include "engine/io.h"
#include "engine/passes.h"

namespace sumbra {
namespace {

TolN_Status create(TolN_Net** out, void* net, uint32_t, const void*, uint32_t, void* work, uint32_t,
                   uint32_t) {
  return create_net(kCpuNetOps, out, static_cast<TolN_Net*>(net), work);
}

TolN_Status create_own_buffer(TolN_Net**, void* net, uint32_t, const void*, uint32_t, uint32_t) {
  return create_net_with_own_buffer(kCpuNetOps, static_cast<TolN_Net*>(net));
}

TolN_Status forward(TolN_Net* net, const TolN_ForwardOption* option) {
  const uintptr_t work_base = net != nullptr ? net->work_base : 0;
  const uintptr_t param_base = net != nullptr ? net->param_base : 0;
  // Both bases must be set before layers can run. A null net counts as having neither, so it takes
  // the same path to kNotLoaded.
  if (work_base == 0 || param_base == 0) {
    TOLN_LOG_AS(TOLN_FILE_TAG, "Error: TolN_Net:%p.\n", static_cast<void*>(net));
    return TOLN_FAIL(kNotLoaded, "Error: Noload:%p, Param:%p .\n", reinterpret_cast<void*>(work_base),
                     reinterpret_cast<void*>(param_base));
  }
  return run_layers(net, option, net->layers);
}

// One instance serves all CPU nets, which is why Release below leaves it alone.
constinit TolN_PrepInstance cpu_instance = {&kCpuPrepOps, BackendType::Cpu};

}  // namespace

constinit const TolN_NetOps kCpuNetOps = [] {
  // Starts from the host table and replaces three entries; the others stay as kHostNetOps has
  // them.
  TolN_NetOps ops = kHostNetOps;
  ops.Create = create;
  ops.CreateOwnBuffer = create_own_buffer;
  ops.Forward = forward;
  return ops;
}();

constinit const TolN_PrepOps kCpuPrepOps = {
    .GetInstance = [](const TolN_PrepOps*, BackendType) { return &cpu_instance; },
    .Release = [](TolN_PrepInstance*) {},
    .BindTensor = [](TolN_PrepInstance*, TolN_Net*, uint32_t) { return kOk; },
    .UnbindTensor = [](TolN_PrepInstance*, TolN_Net*, uint32_t) {},
    .CreateMemManager = create_cpu_mem_manager,
    .GenerateOpEnv = TolN_NeonPrep_GenerateOpEnv,
};

const char* TolN_Neon_GetName() { return "Neon"; }

}  // namespace sumbra
