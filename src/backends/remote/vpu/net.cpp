#include "backends/remote/vpu/net.h"

#include <cstdlib>
#include <new>
#include <span>

#include "backends/remote/vpu/device.h"
#include "backends/remote/vpu/registry.h"
#include "engine/io.h"

namespace sumbra {
namespace vpu {
namespace {

#pragma pack(push, 4)
struct BoundBuffer {
  const void* address;
  int32_t fd;  // when it was bound; requests look it up again
};

// What the caller holds in place of the net. The buffers of the inputs and then the outputs follow it.
struct TolN_CadenceNet {
  uint64_t unused;
  const TolN_NetOps* ops;
  TolN_Net* net;
  uint32_t input_count;
  uint32_t output_count;
  BoundBuffer model[std::tuple_size_v<ModelRecords>];

  std::span<BoundBuffer> inputs() { return {reinterpret_cast<BoundBuffer*>(this + 1), input_count}; }
  std::span<BoundBuffer> outputs() { return {inputs().data() + input_count, output_count}; }
};
#pragma pack(pop)
static_assert(sizeof(BoundBuffer) == 12 && sizeof(TolN_CadenceNet) == 68 &&
              offsetof(TolN_CadenceNet, ops) == offsetof(TolN_Net, ops));

TolN_CadenceNet& object_of(TolN_Net* handle) { return *reinterpret_cast<TolN_CadenceNet*>(handle); }

BoundBuffer bound(const void* address) { return {address, ion_registry_fd_of(address)}; }

VpuBufferRecord load_record(BoundBuffer buffer, uint32_t size) {
  return {.fd = static_cast<uint32_t>(buffer.fd), .address = buffer.address, .size = size};
}

TolN_Status TolN_CadenceNet_Create(TolN_Net** out, void* description, uint32_t description_size,
                                   const void* weights, uint32_t weights_size, void* work, uint32_t work_size,
                                   uint32_t) {
  *out = nullptr;
  if (work == nullptr) return kInvalidArgument;
  auto* const net = static_cast<TolN_Net*>(description);
  const uint32_t inputs = net->layers.inputs.count, outputs = net->layers.outputs.count;
  void* const memory =
      std::calloc(1, sizeof(TolN_CadenceNet) + (size_t{inputs} + outputs) * sizeof(BoundBuffer));
  if (memory == nullptr) return kFailure;
  const auto* const object = new (memory) TolN_CadenceNet{
      0, &kVpuNetOps, net, inputs, outputs, {bound(description), bound(weights), bound(work)}};
  *out = static_cast<TolN_Net*>(memory);

  net->ops = &kVpuNetOps;
  net->param_base = reinterpret_cast<uintptr_t>(weights) - kBaseBias;
  net->work_base = reinterpret_cast<uintptr_t>(work) - kBaseBias;
  VpuLoadRequest request = {.model = {load_record(object->model[kDescriptionPort], description_size),
                                      load_record(object->model[kWeightsPort], weights_size),
                                      load_record(object->model[kWorkPort], work_size)}};
  vpu_quil_load(request);
  return request.status;
}

// The work buffer has to be one of the caller's shared buffers.
TolN_Status TolN_CadenceNet_CreateOwnBuffer(TolN_Net**, void*, uint32_t, const void*, uint32_t, uint32_t) {
  return kNotSupported;
}

// The device keeps nothing that would have to be unloaded.
TolN_Status TolN_CadenceNet_Destroy(TolN_Net* handle) {
  std::free(handle);
  return kOk;
}

void name_buffers(std::span<const BoundBuffer> buffers, VpuBufferRecord* records) {
  for (const BoundBuffer buffer : buffers) {
    *records++ = {.address = buffer.address, .size = ion_registry_size_of(buffer.address)};
  }
}

TolN_Status vpu_net_forward(TolN_CadenceNet& object) {
  if (object.input_count > kMostBuffers || object.output_count > kMostBuffers) return kNotCompleted;
  VpuForwardRequest request = {.input_count = object.input_count, .output_count = object.output_count};
  name_buffers(object.model, request.model.data());
  name_buffers(object.inputs(), request.inputs.data());
  name_buffers(object.outputs(), request.outputs.data());
  vpu_quil_forward(request);
  return request.status;
}

TolN_Status TolN_CadenceNet_Forward(TolN_Net* handle, const TolN_ForwardOption*) {
  return vpu_net_forward(object_of(handle));
}

template <auto End>
void set_data(TolN_Net* handle, uint32_t index, void* buffer) {
  const std::span<BoundBuffer> buffers = (object_of(handle).*End)();
  if (index < buffers.size()) buffers[index] = bound(buffer);
}

// An entry of the host's table, applied to the description that the object holds.
template <auto Entry>
constexpr auto on_description = nullptr;
template <class Result, class... Arguments, Result (*TolN_NetOps::*Entry)(TolN_Net*, Arguments...)>
constexpr auto on_description<Entry> = +[](TolN_Net* handle, Arguments... arguments) -> Result {
  constexpr auto kEntry = kHostNetOps.*Entry;
  return kEntry(object_of(handle).net, arguments...);
};

constexpr auto TolN_CadenceNet_SetInputData = set_data<&TolN_CadenceNet::inputs>;
constexpr auto TolN_CadenceNet_SetInputShape = on_description<&TolN_NetOps::SetInputShape>;
constexpr auto TolN_CadenceNet_SetInputAlign = on_description<&TolN_NetOps::SetInputAlign>;
constexpr auto TolN_CadenceNet_SetInputDataType = on_description<&TolN_NetOps::SetInputDataType>;
constexpr auto TolN_CadenceNet_SetInputLayout = on_description<&TolN_NetOps::SetInputLayout>;
constexpr auto TolN_CadenceNet_GetInputScale = on_description<&TolN_NetOps::GetInputScale>;
constexpr auto TolN_CadenceNet_GetInputZeroPoint = on_description<&TolN_NetOps::GetInputZeroPoint>;
constexpr auto TolN_CadenceNet_GetInputShape = on_description<&TolN_NetOps::GetInputShape>;
constexpr auto TolN_CadenceNet_SetOutputData = set_data<&TolN_CadenceNet::outputs>;
constexpr auto TolN_CadenceNet_SetOutputShape = on_description<&TolN_NetOps::SetOutputShape>;
constexpr auto TolN_CadenceNet_SetOutputAlign = on_description<&TolN_NetOps::SetOutputAlign>;
constexpr auto TolN_CadenceNet_SetOutputDataType = on_description<&TolN_NetOps::SetOutputDataType>;
constexpr auto TolN_CadenceNet_SetOutputLayout = on_description<&TolN_NetOps::SetOutputLayout>;
constexpr auto TolN_CadenceNet_GetOutputScale = on_description<&TolN_NetOps::GetOutputScale>;
constexpr auto TolN_CadenceNet_GetOutputZeroPoint = on_description<&TolN_NetOps::GetOutputZeroPoint>;
constexpr auto TolN_CadenceNet_SetParam = on_description<&TolN_NetOps::SetParam>;
constexpr auto TolN_CadenceNet_Reserved19 = reserved19;
constexpr auto TolN_CadenceNet_GetInfo = host_net_info;

// Shapes are worked out on the device, which has no way to report them.
int32_t TolN_CadenceNet_GetOutputShape(TolN_Net*, uint32_t, int32_t*, int32_t) { return 0; }

}  // namespace
}  // namespace vpu

constinit const TolN_NetOps kVpuNetOps = {
    .Create = vpu::TolN_CadenceNet_Create,
    .Forward = vpu::TolN_CadenceNet_Forward,
    .Destroy = vpu::TolN_CadenceNet_Destroy,
    .SetInputData = vpu::TolN_CadenceNet_SetInputData,
    .SetInputShape = vpu::TolN_CadenceNet_SetInputShape,
    .SetInputAlign = vpu::TolN_CadenceNet_SetInputAlign,
    .SetInputDataType = vpu::TolN_CadenceNet_SetInputDataType,
    .SetInputLayout = vpu::TolN_CadenceNet_SetInputLayout,
    .GetInputScale = vpu::TolN_CadenceNet_GetInputScale,
    .GetInputZeroPoint = vpu::TolN_CadenceNet_GetInputZeroPoint,
    .SetOutputData = vpu::TolN_CadenceNet_SetOutputData,
    .SetOutputShape = vpu::TolN_CadenceNet_SetOutputShape,
    .SetOutputAlign = vpu::TolN_CadenceNet_SetOutputAlign,
    .SetOutputDataType = vpu::TolN_CadenceNet_SetOutputDataType,
    .SetOutputLayout = vpu::TolN_CadenceNet_SetOutputLayout,
    .GetOutputScale = vpu::TolN_CadenceNet_GetOutputScale,
    .GetOutputZeroPoint = vpu::TolN_CadenceNet_GetOutputZeroPoint,
    .Reserved19 = vpu::TolN_CadenceNet_Reserved19,
    .CreateOwnBuffer = vpu::TolN_CadenceNet_CreateOwnBuffer,
    .GetInputShape = vpu::TolN_CadenceNet_GetInputShape,
    .GetOutputShape = vpu::TolN_CadenceNet_GetOutputShape,
    .GetInfo = vpu::TolN_CadenceNet_GetInfo,
    .SetParam = vpu::TolN_CadenceNet_SetParam,
};

}  // namespace sumbra
