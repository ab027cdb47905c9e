// Partial runs: only the layers between chosen inputs and chosen outputs. The subnet is found by walking
// back from the outputs through each tensor's producer.
#pragma once

#include "base/status.h"
#include "engine/records.h"

namespace sumbra {

// A request that fails leaves the net as it was.
TolN_Status TolN_Net_SetPartial(TolN_Net* net, const uint32_t* inputs, uint32_t input_count,
                                const uint32_t* outputs, uint32_t output_count);

// Fills the partial lists. Each of the three storages holds one word for every layer of the net.
TolN_Status TolN_Net_ExtractSubnet(TolN_Net* net, const uint32_t* inputs, uint32_t input_count,
                                   const uint32_t* outputs, uint32_t output_count, uint32_t* stack_storage,
                                   uint32_t* visited_storage, uint32_t* collected_storage);

// For building models: gives the partial lists the capacities of the full ones.
TolN_Status TolN_Net_InitPartialLists(TolN_Net* net);

}  // namespace sumbra
