// What sets a GPU model apart from a CPU one: tensors are padded to whole texels and carry their pitches,
// and the plan names memory objects in place of offsets into the work buffer.
#pragma once

#include <vector>

#include "engine/gpu_records.h"
#include "model/builder.h"

namespace sumbra::model {

// The alignment words of a tensor that has just the room it needs.
Dims gpu_alignments(const Dims& dims);

// A constant's bytes as the device holds them, padded so that the next one can start a sub-buffer. Sets the
// tensor's alignment words to match.
std::vector<std::byte> gpu_constant_bytes(const Constant& constant, TolN_Tensor& tensor);

// Creates the net's memory manager. The `temporaries` get the first storages; each activation tensor then
// gets one of its own, unless its layer works in place.
void plan_gpu_memory(TolN_Net* net, std::vector<TolN_OclStorage> temporaries,
                     const std::vector<uint32_t>& in_place_layers);

}  // namespace sumbra::model
