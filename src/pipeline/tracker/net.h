// A landmark network: one square luma plane in ("data"), floats out.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "pipeline/pooled_net.h"

namespace sumbra {

struct vek_NetSlot {
  PooledNet net;
  int input_count = 0;  // samples of the plane
};

// Needs vek_net_destroy after a failure too.
TOL_SB_Status vek_net_create(KMemMgr* manager, vek_NetSlot& slot, const ModelPair& model, int plane_size);
void vek_net_destroy(KMemMgr* manager, vek_NetSlot& slot);

// `outputs` are float buffers, one for each output of the model in index order.
TOL_SB_Status vek_net_forward(vek_NetSlot& slot, const uint8_t* samples,
                              std::initializer_list<void*> outputs);

}  // namespace sumbra
