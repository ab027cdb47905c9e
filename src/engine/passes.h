// The walks over a net's layers that the CPU and the GPU share. All go through the input, middle and
// output lists in that order and stop at the first failure.
#pragma once

#include <initializer_list>

#include "base/status.h"
#include "engine/records.h"

namespace sumbra {

inline uint32_t layer_count(const TolN_Net* net) {
  return net->layers.inputs.count + net->layers.middle.count + net->layers.outputs.count;
}

// Calls `visit(layer offset)`, which answers a status or nothing.
template <class Visit>
TolN_Status for_each_layer(TolN_Net* net, const LayerLists& lists, Visit visit) {
  for (const TolN_List* list : {&lists.inputs, &lists.middle, &lists.outputs}) {
    for (const uint32_t layer : net->elements(*list)) {
      if constexpr (std::is_void_v<decltype(visit(layer))>) {
        visit(layer);
      } else {
        TOLN_TRY(visit(layer));
      }
    }
  }
  return kOk;
}

TolN_Status TolN_Net_BindTensors(TolN_Net* net);
TolN_Status TolN_Net_BindOpEnvs(TolN_Net* net);
TolN_Status TolN_Net_UnbindTensors(TolN_Net* net);
TolN_Status TolN_Net_UnbindOpEnvs(TolN_Net* net);  // every layer's UnbindMem, reached by BindMem or not
TolN_Status TolN_Net_ClearIoPointers(TolN_Net* net);

// Applies what the setters changed: Update of the net's ends, Reshape, Prepare. Free when nothing changed.
TolN_Status TolN_Net_Update(TolN_Net* net);
TolN_Status TolN_Net_Reshape(TolN_Net* net);

// Updates the net and runs `lists`.
TolN_Status run_layers(TolN_Net* net, const TolN_ForwardOption* option, const LayerLists& lists);

// run_layers on the partial run, if one is set.
TolN_Status TolN_Net_Forward(TolN_Net* net, const TolN_ForwardOption* option);

// For building models.
void TolN_Net_AddMiddleLayer(TolN_Net* net, uint32_t layer);
TolN_Status TolN_Net_DestroyAll(TolN_Net* net);

}  // namespace sumbra
