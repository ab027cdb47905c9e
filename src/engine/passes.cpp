/*
 * Walks a net's layer lists to bind, reshape, prepare, run and tear down its layers, handing each
 * step to the layer's class or environment class. Forward goes through run_layers, which first has
 * TolN_Net_Update apply the setters' changes, and only then runs the chosen lists. The steps tell
 * each other how far they got through the net's flags, so a failed preparation is tried again and
 * a half-done binding can still be undone.
 */
#include "engine/passes.h"

#include "engine/backend.h"
#include "engine/classes.h"
#include "engine/cpu/memory.h"
#include "engine/heap.h"
#include "engine/io.h"

namespace sumbra {
namespace {

const LayerLists& active_layers(const TolN_Net* net) {
  return net->has(kPartialRun) ? net->partial_layers : net->layers;
}

TolN_Status prepare_layer(TolN_Net* net, uint32_t layer) {
  const TolN_OpEnvClass* env = env_class(net, layer);
  return env != nullptr ? env->Prepare(net, net->layer(layer).env, layer) : kInvalidArgument;
}

TolN_Status forward_layer(TolN_Net* net, uint32_t layer) {
  const TolN_OpEnvClass* env = env_class(net, layer);
  return env != nullptr ? env->Forward(net, net->layer(layer).env, layer) : kInvalidArgument;
}

void update_end(TolN_Net* net, NetFlag changed, const TolN_List& layers) {
  if (!net->has(changed)) return;
  for (const uint32_t layer : net->elements(layers)) {
    if (const TolN_OpEnvClass* env = env_class(net, layer)) env->Update(net, net->layer(layer).env, layer);
  }
  // The end's own flag gives way to kNeedsPrepare, which outlives a failed Reshape or Prepare, so
  // the next update repeats those without this walk.
  net->clear(changed);
  net->set(kNeedsPrepare);
}

}  // namespace

TolN_Status TolN_Net_BindTensors(TolN_Net* net) {
  return for_each_layer(net, net->layers, [net](uint32_t layer) {
    for (const uint32_t tensor : net->elements(net->layer(layer).constants)) {
      TOLN_TRY(net->prep->ops->BindTensor(net->prep, net, tensor));
    }
    return kOk;
  });
}

TolN_Status TolN_Net_UnbindTensors(TolN_Net* net) {
  if (net->prep == nullptr) return kOk;
  return for_each_layer(net, net->layers, [net](uint32_t layer) {
    for (const uint32_t tensor : net->elements(net->layer(layer).constants)) {
      net->prep->ops->UnbindTensor(net->prep, net, tensor);
    }
  });
}

// A layer without an environment is refused before any is bound, so that no BindMem is left half done.
TolN_Status TolN_Net_BindOpEnvs(TolN_Net* net) {
  if (net->mem_manager == 0) return kOk;
  TOLN_TRY(for_each_layer(net, net->layers, [net](uint32_t layer) {
    return env_class(net, layer) != nullptr ? kOk : kInvalidArgument;
  }));
  const TolN_MemMgr& manager = manager_class(net);
  // Set before AllocAll, so that UnbindOpEnvs still releases everything when AllocAll or a BindMem
  // fails; kOperatorsBound waits until every BindMem has succeeded.
  net->set(kMemoryBound);
  TOLN_TRY(manager.AllocAll(net, net->mem_manager));
  for (const uint32_t tensor : net->elements(net->tensors)) manager.Alias(net, net->mem_manager, tensor);
  TOLN_TRY(for_each_layer(net, net->layers, [net](uint32_t layer) {
    return env_class(net, layer)->BindMem(net, net->layer(layer).env, layer, net->mem_manager);
  }));
  net->set(kOperatorsBound);
  return kOk;
}

TolN_Status TolN_Net_UnbindOpEnvs(TolN_Net* net) {
  // The flag is cleared at the end, so a second call does nothing, and neither does a call on a
  // net without a memory manager.
  if (!net->has(kMemoryBound)) return kOk;
  const TolN_MemMgr& manager = manager_class(net);
  for (const uint32_t tensor : net->elements(net->tensors)) manager.Unalias(net, net->mem_manager, tensor);
  for_each_layer(net, net->layers, [net](uint32_t layer) {
    const TolN_OpEnvClass* env = env_class(net, layer);
    if (env != nullptr) env->UnbindMem(net, net->layer(layer).env, layer, net->mem_manager);
  });
  manager.ReleaseAll(net, net->mem_manager);
  net->clear(kMemoryBound);
  net->clear(kOperatorsBound);
  return kOk;
}

TolN_Status TolN_Net_ClearIoPointers(TolN_Net* net) {
  for (const uint32_t layer : net->elements(net->layers.inputs)) InputEnd::caller(net, layer).data = nullptr;
  for (const uint32_t layer : net->elements(net->layers.outputs))
    OutputEnd::caller(net, layer).data = nullptr;
  return kOk;
}

TolN_Status TolN_Net_Reshape(TolN_Net* net) {
  return for_each_layer(net, active_layers(net),
                        [net](uint32_t layer) { return layer_class(net, layer).Reshape(net, layer); });
}

TolN_Status TolN_Net_Update(TolN_Net* net) {
  // Both ends go before the test below, because update_end may raise kNeedsPrepare.
  update_end(net, kInputsChanged, net->layers.inputs);
  update_end(net, kOutputsChanged, net->layers.outputs);
  if (!net->has(kNeedsPrepare)) return kOk;
  TOLN_TRY(TolN_Net_Reshape(net));
  // Reshape may have changed tensor sizes, so on the CPU they are checked against their planned
  // places before any layer is prepared.
  if (net->backend == BackendType::Cpu) {
    if (!tensors_fit_their_places(net)) return kInvalidArgument;
    TOLN_TRY(live_blocks_lie_apart(net));
  }
  TOLN_TRY(for_each_layer(net, net->layers, [net](uint32_t layer) { return prepare_layer(net, layer); }));
  // Cleared only after every step has succeeded; a failure above keeps the flag, and the next
  // forward starts again at Reshape.
  net->clear(kNeedsPrepare);
  return kOk;
}

// A configurable net keeps the option's address, not a copy, and a null one replaces that of the
// run before. Any other net refuses a non-null option before anything is updated or run.
TolN_Status run_layers(TolN_Net* net, const TolN_ForwardOption* option, const LayerLists& lists) {
  if (net->has(kConfigurable)) {
    net->forward_option = option;
  } else if (option != nullptr) {
    return kNotSupported;
  }
  TOLN_TRY(TolN_Net_Update(net));
  return for_each_layer(net, lists, [net](uint32_t layer) { return forward_layer(net, layer); });
}

TolN_Status TolN_Net_Forward(TolN_Net* net, const TolN_ForwardOption* option) {
  return run_layers(net, option, active_layers(net));
}

void TolN_Net_AddMiddleLayer(TolN_Net* net, uint32_t layer) { append(net, &net->layers.middle, layer); }

TolN_Status TolN_Net_DestroyAll(TolN_Net* net) {
  // Layers and tensors go first, because both loops read their offsets from the lists that are
  // freed last.
  for_each_layer(net, net->layers, [net](uint32_t layer) { TolN_Object_Delete(net, layer); });
  for (const uint32_t tensor : net->elements(net->tensors)) TolN_Tensor_Free(net, tensor);
  for (TolN_List* list : {&net->layers.inputs, &net->layers.middle, &net->layers.outputs, &net->tensors}) {
    TolN_List_Free(net, list);
  }
  return kOk;
}

}  // namespace sumbra
