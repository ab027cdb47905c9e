// What can be changed in a configurable net without rebuilding its model: single words of its layers,
// which the model registers under ids, and the run option of a backend with state on a device.
#pragma once

#include "base/status.h"
#include "engine/records.h"

namespace sumbra {

// The offset of the value registered under `id`; 0 when there is none.
uint32_t TolN_Net_FindParam(TolN_Net* net, uint32_t id);
void TolN_Net_SetParam(TolN_Net* net, uint32_t id, const void* value, DataType type);

// For building models. Ids are added in ascending order, each followed by its place.
TolN_Status TolN_Net_AddParamId(TolN_Net* net, uint32_t id);
void TolN_Net_AddParamPlace(TolN_Net* net, uint32_t place);

TolN_Status TolN_Net_ApplyRunOption(TolN_Net* net);
TolN_Status TolN_Net_UploadRunOption(TolN_Net* net);
TolN_Status TolN_Net_SetRunOptionFlag(TolN_Net* net, uint32_t flag);

}  // namespace sumbra
