/*
 * Fills the GPU's table of net operations, mostly thin guards around the engine's shared
 * functions. Both ways of creating a net pass through one preparation, which drops the pointers
 * stored in the description, adopts the memory plan and only then lets the engine create the net.
 * Setting or uploading a run option and asking for a partial run answer kNotSupported unless the
 * net takes them. Destroying releases the shared buffers while the preparation table is still
 * there to be tested.
 */
#include "backends/opencl/net.h"

#include "backends/opencl/memory/manager.h"
#include "backends/opencl/memory/preparation.h"
#include "backends/opencl/ops/driver.h"
#include "engine/io.h"
#include "engine/partial.h"

namespace sumbra {
namespace {

// Destroy follows every pointer word, however far creation got, so none may keep what was stored in it.
TolN_Status bind(TolN_Net* net, auto create) {
  // While this flag is clear, the operators' Prepare and Forward answer kInvalidArgument, so a
  // flag stored in the description cannot start kernels that were not bound.
  net->clear(kOperatorsBound);
  for_each_layer(net, net->layers, [net](uint32_t layer) { forget_stored_pointers(net, layer); });
  if (!adopt_plan(net)) return kInvalidArgument;
  return create();
}

TolN_Status TolN_GpuNet_Create(TolN_Net** out, void* description, uint32_t, const void*, uint32_t, void* work,
                               uint32_t, uint32_t) {
  auto* const net = static_cast<TolN_Net*>(description);
  return bind(net, [&] { return create_net(TolN_GpuNet, out, net, work); });
}

TolN_Status TolN_GpuNet_CreateOwnBuffer(TolN_Net** out, void* description, uint32_t, const void*, uint32_t,
                                        uint32_t) {
  auto* const net = static_cast<TolN_Net*>(description);
  const TolN_Status status = bind(net, [&] { return create_net_with_own_buffer(TolN_GpuNet, net); });
  // create_net_with_own_buffer is not given `out`, so this is the one place here that writes it:
  // null when the net was left without operations, otherwise the caller's value stays.
  if (net->ops == nullptr) *out = nullptr;
  return status;
}

// A net without constants never gets to UnbindTensor, and may still have a run option.
TolN_Status TolN_GpuNet_Destroy(TolN_Net* net) {
  if (net->prep != nullptr) release_shared_buffers(net);
  net->clear(kOperatorsBound);
  return destroy_net(net);
}

TolN_Status TolN_GpuNet_Forward(TolN_Net* net, const TolN_ForwardOption* option) {
  return option != nullptr && option->cpu_only != 0 ? kNotSupported : TolN_Net_Forward(net, option);
}

// A destroyed net has no preparation table.
bool takes_run_option(const TolN_Net* net) { return net->takes_run_option() && net->prep != nullptr; }

TolN_Status TolN_GpuNet_SetRunOption(TolN_Net* net, TolN_RunOption* option, uint32_t) {
  if (!takes_run_option(net)) return kNotSupported;
  // Stored before it is applied, because TolN_Net_ApplyRunOption is given only the net. If
  // applying fails, the option stays stored.
  net->run_option = option;
  return TolN_Net_ApplyRunOption(net);
}

TolN_Status TolN_GpuNet_ExportRunOption(TolN_Net*, TolN_RunOption*, uint32_t) { return kNotSupported; }

TolN_Status TolN_GpuNet_UploadRunOption(TolN_Net* net) {
  return takes_run_option(net) ? TolN_Net_UploadRunOption(net) : kNotSupported;
}

TolN_Status TolN_GpuNet_SetPartial(TolN_Net* net, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count) {
  if (!net->takes_partial_run()) return kNotSupported;
  return TolN_Net_SetPartial(net, inputs, input_count, outputs, output_count);
}

template <class End>
TolN_Status get_tensor(TolN_Net* net, uint32_t index, TolN_Tensor** out) {
  End::get_tensor(net, End::find(net, index), out);
  return kOk;
}

constexpr auto TolN_GpuNet_GetInputTensor = get_tensor<InputEnd>;
constexpr auto TolN_GpuNet_GetOutputTensor = get_tensor<OutputEnd>;

}  // namespace

constinit const TolN_NetOps TolN_GpuNet = [] {
  // Starts from the host's table, so an operation that is not replaced below runs as on the CPU.
  TolN_NetOps ops = kHostNetOps;
  ops.Create = TolN_GpuNet_Create;
  ops.CreateOwnBuffer = TolN_GpuNet_CreateOwnBuffer;
  ops.Destroy = TolN_GpuNet_Destroy;
  ops.Forward = TolN_GpuNet_Forward;
  ops.GetInputTensor = TolN_GpuNet_GetInputTensor;
  ops.GetOutputTensor = TolN_GpuNet_GetOutputTensor;
  ops.SetRunOption = TolN_GpuNet_SetRunOption;
  ops.ExportRunOption = TolN_GpuNet_ExportRunOption;
  ops.UploadRunOption = TolN_GpuNet_UploadRunOption;
  ops.SetRunOptionFlag = TolN_Net_SetRunOptionFlag;
  ops.SetPartial = TolN_GpuNet_SetPartial;
  return ops;
}();

}  // namespace sumbra
