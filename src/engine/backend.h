// The two tables behind which a backend stands. Every backend has a TolN_NetOps, to which the Quil_Net_
// functions dispatch. Those that run the description in place (CPU and GPU) also have a TolN_PrepOps.
// A null entry is an operation that the backend lacks.
#pragma once

#include "engine/quil.h"

namespace sumbra {

// Create may replace *out by an object of its own whose bytes 8 to 15 point to this table; the other
// entries then receive that object in place of the net.
struct TolN_NetOps {
  decltype(&Quil_Net_Create) Create = nullptr;
  decltype(&Quil_Net_Forward) Forward = nullptr;
  decltype(&Quil_Net_Destroy) Destroy = nullptr;
  decltype(&Quil_Net_SetInputData) SetInputData = nullptr;
  decltype(&Quil_Net_GetInputTensor) GetInputTensor = nullptr;
  decltype(&Quil_Net_SetInputShape) SetInputShape = nullptr;
  decltype(&Quil_Net_SetInputAlign) SetInputAlign = nullptr;
  decltype(&Quil_Net_SetInputDataType) SetInputDataType = nullptr;
  decltype(&Quil_Net_SetInputLayout) SetInputLayout = nullptr;
  decltype(&Quil_Net_GetInputScale) GetInputScale = nullptr;
  decltype(&Quil_Net_GetInputZeroPoint) GetInputZeroPoint = nullptr;
  decltype(&Quil_Net_SetOutputData) SetOutputData = nullptr;
  decltype(&Quil_Net_GetOutputTensor) GetOutputTensor = nullptr;
  decltype(&Quil_Net_SetOutputShape) SetOutputShape = nullptr;
  decltype(&Quil_Net_SetOutputAlign) SetOutputAlign = nullptr;
  decltype(&Quil_Net_SetOutputDataType) SetOutputDataType = nullptr;
  decltype(&Quil_Net_SetOutputLayout) SetOutputLayout = nullptr;
  decltype(&Quil_Net_GetOutputScale) GetOutputScale = nullptr;
  decltype(&Quil_Net_GetOutputZeroPoint) GetOutputZeroPoint = nullptr;
  decltype(&Quil_Net_Reserved19) Reserved19 = nullptr;
  decltype(&Quil_Net_CreateOwnBuffer) CreateOwnBuffer = nullptr;
  decltype(&Quil_Net_GetInputShape) GetInputShape = nullptr;
  decltype(&Quil_Net_GetOutputShape) GetOutputShape = nullptr;
  decltype(&Quil_Model_GetInfo) GetInfo = nullptr;
  decltype(&Quil_Net_SetParam) SetParam = nullptr;
  decltype(&Quil_Net_SetRunOption) SetRunOption = nullptr;
  decltype(&Quil_Net_ExportRunOption) ExportRunOption = nullptr;
  decltype(&Quil_Net_UploadRunOption) UploadRunOption = nullptr;
  decltype(&Quil_Net_SetRunOptionFlag) SetRunOptionFlag = nullptr;
  decltype(&Quil_Net_SetPartial) SetPartial = nullptr;
};
static_assert(sizeof(TolN_NetOps) == 30 * sizeof(void*));

struct TolN_PrepOps {
  TolN_PrepInstance* (*GetInstance)(const TolN_PrepOps* ops, BackendType type) = nullptr;
  TolN_Status (*Init)(TolN_PrepInstance* instance) = nullptr;
  void (*Release)(TolN_PrepInstance* instance) = nullptr;
  TolN_Status (*BindTensor)(TolN_PrepInstance* instance, TolN_Net* net, uint32_t tensor) = nullptr;
  void (*UnbindTensor)(TolN_PrepInstance* instance, TolN_Net* net, uint32_t tensor) = nullptr;
  TolN_Status (*CreateMemManager)(TolN_PrepInstance* instance, TolN_Net* net, uint32_t* out) = nullptr;
  TolN_Status (*GenerateOpEnv)(TolN_PrepInstance* instance, TolN_Net* net, uint32_t layer) = nullptr;
  TolN_Status (*AllocRunOption)(TolN_PrepInstance* instance, TolN_Net* net) = nullptr;
  TolN_Status (*UploadRunOption)(TolN_PrepInstance* instance, TolN_Net* net) = nullptr;
};

// One for each backend, shared by its nets on all threads; so it is a constant, filled in by its backend.
struct TolN_PrepInstance {
  const TolN_PrepOps* ops;
  BackendType type;
};

// Defined in catalog/. Null for a type without such a table.
const TolN_NetOps* TolN_NetOps_Find(BackendType type);
const TolN_PrepOps* TolN_PrepOps_Find(BackendType type);

TolN_Status TolN_Prep_Create(TolN_PrepInstance** out, BackendType type);
TolN_Status TolN_Prep_Release(TolN_PrepInstance* instance);

// Create, CreateOwnBuffer and Destroy as the CPU and the GPU share them. destroy_net releases what
// exists, however far the others got.
TolN_Status create_net(const TolN_NetOps& ops, TolN_Net** out, TolN_Net* net, const void* work);
TolN_Status create_net_with_own_buffer(const TolN_NetOps& ops, TolN_Net* net);
TolN_Status destroy_net(TolN_Net* net);

}  // namespace sumbra
