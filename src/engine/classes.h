// Everything the engine does with a layer, an operator environment or a memory manager goes through the
// object's class record, found by the object's first word. The engine declares the registry and
// catalog/ defines it, so no engine file knows an operator.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/status.h"
#include "engine/ids.h"
#include "engine/records.h"

namespace sumbra {

using ObjectSlot = void (*)(TolN_Net* net, void* object);
using BindSlot = TolN_Status (*)(TolN_Net* net, uint32_t env, uint32_t layer, uint32_t manager);
using RunSlot = TolN_Status (*)(TolN_Net* net, uint32_t env, uint32_t layer);

// A block of the work buffer that a layer's Forward takes besides its tensors, as large as the layer's
// present shapes make it. `place` is the environment's word for it: as stored a planned offset, and once
// BindMem has run an offset from the work base. Where the environment also records the block's size, `size`
// is that word.
struct WorkspaceNeed {
  uint32_t* place = nullptr;
  int64_t bytes = 0;
  uint32_t* size = nullptr;
  bool rebased = true;  // false: BindMem leaves the word as stored, so it is stored from the work base
  bool touched = true;  // false: stored models reserve it, but Forward leaves it alone
};

// The blocks of one layer. A request beyond the capacity is counted, not kept: the model builder refuses
// to plan that layer and the update pass to run it, so that an operator which asks for more cannot go unseen.
class WorkspaceNeeds {
 public:
  static constexpr size_t kCapacity = 2;

  void add(const WorkspaceNeed& need) {
    if (count_ < needs_.size()) needs_[count_] = need;
    ++count_;
  }
  std::span<const WorkspaceNeed> all() const { return {needs_.data(), std::min(count_, kCapacity)}; }
  bool overflowed() const { return count_ > kCapacity; }

 private:
  std::array<WorkspaceNeed, kCapacity> needs_{};
  size_t count_ = 0;
};

// Must bear with any words in the layer, and with tensors of any shape.
using WorkspacesSlot = void (*)(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs);

enum class ClassKind : uint8_t { None, Layer, CpuEnv, GpuEnv, CpuMem, GpuMem };

#pragma pack(push, 4)

struct TolN_LayerClass {
  uint32_t size;
  ObjectSlot Construct;
  ObjectSlot Destruct;
  OpType op;
  bool (*InPlace)();
  TolN_Status (*Reshape)(TolN_Net* net, uint32_t layer);  // gives the outputs their dims
};

struct TolN_OpEnvClass {
  uint32_t size;
  ObjectSlot Init = nullptr;
  ObjectSlot Release = nullptr;
  BindSlot BindMem;
  BindSlot UnbindMem;
  RunSlot Prepare;
  RunSlot Forward;
  RunSlot ExtraPass = nullptr;  // run options were applied
  RunSlot Update = nullptr;     // Input and Output: the caller's settings changed
  bool (*Serves)(OpType op);    // whose layer records the slots can read; checked when a net is created
  WorkspacesSlot Workspaces = nullptr;  // CPU: what the model plans for, and the update pass keeps apart
};

struct TolN_MemMgr {
  uint32_t size;
  ObjectSlot Init = nullptr;
  ObjectSlot Release = nullptr;
  void (*FinishPlan)(TolN_Net* net, uint32_t manager) = nullptr;
  TolN_Status (*AllocAll)(TolN_Net* net, uint32_t manager);
  TolN_Status (*Alias)(TolN_Net* net, uint32_t manager, uint32_t tensor);
  void (*Unalias)(TolN_Net* net, uint32_t manager, uint32_t tensor);
  TolN_Status (*ReleaseAll)(TolN_Net* net, uint32_t manager);
};

#pragma pack(pop)

// A row of the registry. `kind` says which record it holds.
struct TolN_Class {
  ClassId id = ClassId::None;
  ClassKind kind = ClassKind::None;
  union {
    const TolN_LayerClass* layer = nullptr;
    const TolN_OpEnvClass* env;
    const TolN_MemMgr* manager;
  };

  uint32_t object_size() const;
};

// Ascending by id; row 0 is empty. Row numbers are what resolved class words hold.
extern const std::array<TolN_Class, 285> TolN_ClassRegistry;

// The class that a class word names, stored or resolved; null when there is none.
const TolN_Class* find_class(uint32_t word);

// find_class on an object's first word, which it leaves resolved.
const TolN_Class* TolN_Class_Lookup(TolN_Net* net, void* object);

// For the objects of a created net, whose kinds were checked at creation.
inline const TolN_LayerClass& layer_class(TolN_Net* net, uint32_t layer) {
  return *TolN_Class_Lookup(net, &net->layer(layer))->layer;
}
inline const TolN_MemMgr& manager_class(TolN_Net* net) {
  return *TolN_Class_Lookup(net, &net->at<uint32_t>(net->mem_manager))->manager;
}

// The class of a layer's environment; null when it has none.
const TolN_OpEnvClass* env_class(TolN_Net* net, uint32_t layer);

// Returns the new object's offset; 0 for an unknown class or a full heap.
uint32_t TolN_Object_New(TolN_Net* net, uint32_t word);
void TolN_Object_Delete(TolN_Net* net, uint32_t object);

template <OpType... Ops>
bool serves(OpType op) {
  return ((op == Ops) || ...);
}

// Slots that have nothing to do.
inline void TolN_OpEnv_DefaultRelease(TolN_Net*, void*) {}
inline TolN_Status TolN_OpEnv_DefaultBind(TolN_Net*, uint32_t, uint32_t, uint32_t) { return kOk; }
inline TolN_Status nothing_to_do(TolN_Net*, uint32_t, uint32_t) { return kOk; }
inline bool TolN_Layer_DefaultInPlace() { return false; }

}  // namespace sumbra
