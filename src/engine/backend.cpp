/*
 * Creates and destroys nets whose description is run in place, and fetches the preparation
 * instance that belongs to a backend type. Both ways of creating a net end in bind, which makes
 * the instance, then binds the tensors, then the operator environments, and stops at the first
 * failure. destroy_net undoes these steps in reverse order.
 */
#include "engine/backend.h"

#include <cstdlib>

#include "base/arithmetic.h"
#include "engine/passes.h"
#include "engine/storage.h"

namespace sumbra {
namespace {

TolN_Status bind(const TolN_NetOps& ops, TolN_Net* net) {
  // Only the address is kept, so the table must outlive the net.
  net->ops = &ops;
  TOLN_TRY(TolN_Prep_Create(&net->prep, net->backend));
  TOLN_TRY(TolN_Net_BindTensors(net));
  return TolN_Net_BindOpEnvs(net);
}

// An own work buffer is aligned inside its allocation; the byte before it says by how much.
bool allocate_work_buffer(TolN_Net* net) {
  auto* allocation = static_cast<uint8_t*>(std::calloc(size_t{net->work_size} + kWorkAlignment, 1));
  if (allocation == nullptr) return false;
  // The distance runs from 1 to kWorkAlignment, never 0: an allocation that is already aligned
  // still moves up by a whole step, which leaves room for the byte before the buffer. With an
  // alignment of 64, an address ending 16 past a boundary would move by 48.
  const uintptr_t distance = kWorkAlignment - reinterpret_cast<uintptr_t>(allocation) % kWorkAlignment;
  allocation[distance - 1] = static_cast<uint8_t>(distance);
  net->work_base = reinterpret_cast<uintptr_t>(allocation + distance) - kBaseBias;
  net->set(kOwnsWorkBuffer);
  return true;
}

void free_work_buffer(TolN_Net* net) {
  auto* buffer = reinterpret_cast<uint8_t*>(net->work_base + kBaseBias);
  std::free(buffer - buffer[-1]);
  net->work_base = 0;
  net->clear(kOwnsWorkBuffer);
}

}  // namespace

TolN_Status TolN_Prep_Create(TolN_PrepInstance** out, BackendType type) {
  if (out == nullptr) return kInvalidArgument;
  const TolN_PrepOps* ops = TolN_PrepOps_Find(type);
  if (ops == nullptr) return kFailure;
  *out = ops->GetInstance(ops, type);
  if (*out == nullptr) return kFailure;
  return ops->Init != nullptr ? ops->Init(*out) : kOk;
}

TolN_Status TolN_Prep_Release(TolN_PrepInstance* instance) {
  if (instance != nullptr) instance->ops->Release(instance);
  return kOk;
}

TolN_Status create_net(const TolN_NetOps& ops, TolN_Net** out, TolN_Net* net, const void* work) {
  // A net that needs no work memory may come without a buffer.
  if (work == nullptr && net->work_size != 0) {
    *out = nullptr;
    return kInvalidArgument;
  }
  return bind(ops, net);
}

TolN_Status create_net_with_own_buffer(const TolN_NetOps& ops, TolN_Net* net) {
  net->work_base = 0;
  if (net->work_size != 0 && !allocate_work_buffer(net)) return kFailure;
  return bind(ops, net);
}

TolN_Status destroy_net(TolN_Net* net) {
  TolN_Net_UnbindOpEnvs(net);
  TolN_Net_UnbindTensors(net);
  TolN_Net_ClearIoPointers(net);
  TolN_Prep_Release(net->prep);
  net->prep = nullptr;
  // A buffer that the caller passed in stays the caller's; only one from allocate_work_buffer is
  // freed.
  if (net->has(kOwnsWorkBuffer)) free_work_buffer(net);
  net->set(kNeedsPrepare);
  return kOk;
}

}  // namespace sumbra
