// The one check of a description's structure. After it the engine follows the offsets of headers, lists,
// vectors and tensors without looking; the words of layers and environments are their operators' to check.
#pragma once

#include "base/status.h"
#include "engine/records.h"

namespace sumbra {

// Checks that every record the host will touch lies inside the description, apart from all others, and is
// of the right class. Writes nothing. `heap_size` bytes must be readable.
TolN_Status validate(TolN_Net* net);

// Forgets whatever a valid description holds in the fields that only a live net may fill.
void clear_run_time_fields(TolN_Net* net);

}  // namespace sumbra
