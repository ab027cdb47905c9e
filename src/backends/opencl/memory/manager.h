// The GPU's memory manager: gives each storage of the model's plan a memory object, and points every
// activation tensor at that of its storage.
#pragma once

#include "engine/classes.h"

namespace sumbra {

class OclData;

extern const TolN_MemMgr kOclMemClass;

// Clears the pointers that a stored plan holds, and answers whether every tensor's slot leads to a storage.
bool adopt_plan(TolN_Net* net);

// For operators' temporaries. Null for an index without a storage; models use -1 for none.
OclData* TolN_OclMem_TensorData(TolN_Net* net, uint32_t storage_index);

}  // namespace sumbra
