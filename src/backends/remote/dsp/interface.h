// One stub for each method of the remote interface. The first call opens the process's handle, which is never
// closed. A stub answers kNoRemoteInterface when there is none, and otherwise what FastRPC answered; it fills
// its out arguments only on success. What `result` means is the DSP's matter. Any thread may call these.
#pragma once

#include <span>

#include "backends/remote/dsp/fastrpc.h"
#include "backends/remote/dsp/wire.h"
#include "base/status.h"

namespace sumbra::dsp {

using Descriptors = std::span<TolN_HvxTensorDesc>;  // inputs first
using DataBuffers = std::span<const RemoteArgument>;

TolN_Status quil_1_1_method0(uint32_t a, uint32_t b, uint32_t c);

TolN_Status quil_1_1_create(const void* description, uint32_t description_size, const void* weights,
                            uint32_t weights_size, uint32_t work_size, NetId* id, int32_t* result);
TolN_Status quil_1_1_destroy(NetId id, int32_t* result);

// For at most as many inputs, and as many outputs, as the name says.
TolN_Status quil_1_1_forward1(NetId id, Descriptors descriptors, DataBuffers inputs, DataBuffers outputs,
                              int32_t* result);
TolN_Status quil_1_1_forward4(NetId id, Descriptors descriptors, DataBuffers inputs, DataBuffers outputs,
                              int32_t* result);
TolN_Status quil_1_1_forward8(NetId id, Descriptors descriptors, DataBuffers inputs, DataBuffers outputs,
                              int32_t* result);

// The DSP rewrites what these two send.
TolN_Status quil_1_1_get_descriptors(NetId id, Descriptors descriptors, int32_t* result);
TolN_Status quil_1_1_export_run_option(NetId id, void* option, uint32_t size, int32_t* result);

TolN_Status quil_1_1_set_run_option(NetId id, const void* option, uint32_t size, int32_t* result);
TolN_Status quil_1_1_set_run_flag(NetId id, uint32_t flag, int32_t* result);
TolN_Status quil_1_1_set_param(NetId id, uint32_t parameter, uint64_t value, DataType type, int32_t* result);

}  // namespace sumbra::dsp
