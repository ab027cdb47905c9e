// The GPU's preparation table: acquires the runtime, and puts a net's constants and its run option on the
// device. Constants lie inside one shared buffer where they can. In buffer mode that is a copy of the
// weights; in image mode, the extra buffer that a model may ask for.
#pragma once

#include "engine/backend.h"

namespace sumbra {

class OclData;

extern const TolN_PrepOps OclBackend;

// Null when the net has no run option, or that has no buffer.
OclData* run_option_buffer(const TolN_Net* net);

// The shared buffer and the run option's. What was made inside them stays valid.
void release_shared_buffers(TolN_Net* net);

}  // namespace sumbra
