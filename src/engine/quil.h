// The engine as its clients see it. A model is a pair of images, a description and its weights. A net
// uses both and a work buffer in place: the caller keeps all three alive until Quil_Net_Destroy, and the
// description must be writable. One thread at a time may use a net. Given a null net, a function answers
// kInvalidArgument where it answers a status, and otherwise does nothing and answers 0.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "engine/options.h"
#include "engine/records.h"

namespace sumbra {

struct Quil_Version {
  uint32_t major, minor, patch, build;
};

// Models must carry the same major and minor version.
inline constexpr Quil_Version kEngineVersion = {1, 2, 0, 373};

enum class ModelInfo : uint32_t {
  DescriptionSize = 1,
  WeightsSize = 2,
  WorkSize = 3,
  Backend = 4,
  // Answered by the model's backend.
  BackendWorkSize = 0x40000001,
  Capability1 = 0x80000001,
  Capability2 = 0x80000002,
  Capability4 = 0x80000004,
};

// Answers `out`, which may be null.
Quil_Version* Quil_GetVersion(Quil_Version* out);

// How many leading bytes of a description Quil_Model_GetInfo reads.
uint32_t Quil_Model_GetHeaderSize();
uint32_t Quil_Model_GetInfo(const void* description, ModelInfo code);

// Whether the two images belong together.
TolN_Status Quil_Model_Check(const void* description, const void* weights, ModelVersion* out);

// The description must be 8-byte aligned and the weights 4-byte aligned. A failure may leave a half-bound net
// in *out; destroy it whenever *out is not null.
TolN_Status Quil_Net_Create(TolN_Net** out, void* description, uint32_t description_size, const void* weights,
                            uint32_t weights_size, void* work, uint32_t work_size, uint32_t flags);
TolN_Status Quil_Net_CreateOwnBuffer(TolN_Net** out, void* description, uint32_t description_size,
                                     const void* weights, uint32_t weights_size, uint32_t flags);
TolN_Status Quil_Net_Destroy(TolN_Net* net);

// Reads the bound inputs and fills the bound outputs. `option` is null for a plain run.
TolN_Status Quil_Net_Forward(TolN_Net* net, const TolN_ForwardOption* option);

// Setters only take note; the next forward checks and applies them. Shapes are five dims N, C, H, W, D and
// alignments four pitch multiples, innermost first; both end early at a value below 1. A null array, or a
// null value for Quil_Net_SetParam, changes nothing.
void Quil_Net_SetInputData(TolN_Net* net, uint32_t index, void* buffer);
void Quil_Net_SetInputShape(TolN_Net* net, uint32_t index, const int32_t* dims);
void Quil_Net_SetInputAlign(TolN_Net* net, uint32_t index, const int32_t* align);
void Quil_Net_SetInputDataType(TolN_Net* net, uint32_t index, DataType type);
void Quil_Net_SetInputLayout(TolN_Net* net, uint32_t index, Layout layout);
void Quil_Net_SetOutputData(TolN_Net* net, uint32_t index, void* buffer);
void Quil_Net_SetOutputShape(TolN_Net* net, uint32_t index, const int32_t* dims);
void Quil_Net_SetOutputAlign(TolN_Net* net, uint32_t index, const int32_t* align);
void Quil_Net_SetOutputDataType(TolN_Net* net, uint32_t index, DataType type);
void Quil_Net_SetOutputLayout(TolN_Net* net, uint32_t index, Layout layout);

TolN_Status Quil_Net_GetInputTensor(TolN_Net* net, uint32_t index, TolN_Tensor** out);
float Quil_Net_GetInputScale(TolN_Net* net, uint32_t index);
int32_t Quil_Net_GetInputZeroPoint(TolN_Net* net, uint32_t index);
TolN_Status Quil_Net_GetOutputTensor(TolN_Net* net, uint32_t index, TolN_Tensor** out);
float Quil_Net_GetOutputScale(TolN_Net* net, uint32_t index);
int32_t Quil_Net_GetOutputZeroPoint(TolN_Net* net, uint32_t index);

// Copy the dims without trailing ones, and a 0 after them if there is room. They answer how many were
// copied, or the rank when `dims` is null.
int32_t Quil_Net_GetInputShape(TolN_Net* net, uint32_t index, int32_t* dims, int32_t capacity);
int32_t Quil_Net_GetOutputShape(TolN_Net* net, uint32_t index, int32_t* dims, int32_t capacity);

// Changes a layer's word that the model registered under `id`.
void Quil_Net_SetParam(TolN_Net* net, uint32_t id, const void* value, DataType type);

// These answer kNotSupported on a backend that lacks them, as the CPU does.
TolN_Status Quil_Net_SetRunOption(TolN_Net* net, TolN_RunOption* option, uint32_t size);
TolN_Status Quil_Net_ExportRunOption(TolN_Net* net, TolN_RunOption* record, uint32_t size);
TolN_Status Quil_Net_UploadRunOption(TolN_Net* net);
TolN_Status Quil_Net_SetRunOptionFlag(TolN_Net* net, uint32_t flag);
TolN_Status Quil_Net_SetPartial(TolN_Net* net, const uint32_t* inputs, uint32_t input_count,
                                const uint32_t* outputs, uint32_t output_count);
TolN_Status Quil_Net_Reserved19(TolN_Net* net, uint32_t value);

}  // namespace sumbra
