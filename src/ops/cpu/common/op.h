// What a CPU operator's slots are made of: Op, which turns a slot's three arguments into the layer's
// record, views and constants; `checked`, which refuses operands before a slot sees them; and cpu_class,
// which assembles the class record.
//
// By the time a slot runs, every activation tensor is well formed and its storage lies inside the work
// buffer (or a caller's). Nothing else is promised: any word of a layer may hold any value.
#pragma once

#include <span>

#include "base/log.h"
#include "engine/classes.h"
#include "engine/cpu/memory.h"
#include "engine/scratch.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

// An environment without state.
template <ClassId Id, size_t Bytes>
struct PlainEnv {
  static constexpr ClassId kId = Id;
  uint32_t words[Bytes / sizeof(uint32_t)];
};

// An environment that holds a workspace's place and size.
template <ClassId Id, size_t Bytes>
struct WorkspaceEnv {
  static constexpr ClassId kId = Id;
  uint32_t class_word;
  uint32_t workspace;  // as stored, a planned offset; after BindMem, an offset from the work base
  uint32_t workspace_bytes;
  uint32_t reserved[Bytes / sizeof(uint32_t) - 3];
};

// The parts of Op that do not depend on the layer's type.
class Operands {
 public:
  Operands(TolN_Net* net, uint32_t layer) : net_(net), head_(&net->layer(layer)) {}

  TolN_Net& net() const { return *net_; }

  size_t input_count() const { return head_->inputs.count; }
  size_t output_count() const { return head_->outputs.count; }
  size_t constant_count() const { return head_->constants.count; }

  // For an index below the count.
  TolN_Tensor& input(size_t i = 0) const { return net_->tensor(net_->elements(head_->inputs)[i]); }
  TolN_Tensor& output(size_t i = 0) const { return net_->tensor(net_->elements(head_->outputs)[i]); }

  // For a tensor whose elements have the size of T.
  template <class T>
  View<const T> in(size_t i = 0) const {
    return view_of<const T>(input(i));
  }
  template <class T>
  View<T> out(size_t i = 0) const {
    return view_of<T>(output(i));
  }

  // Null when the layer has no such constant.
  const TolN_Tensor* constant_tensor(size_t i) const { return net_->tensor(head_->constants, i); }

  // Empty when the tensor is null, or its elements do not have the size of T.
  template <class T>
  std::span<const T> values(const TolN_Tensor* parameter) const {
    if (parameter == nullptr || element_bytes(parameter->type) != sizeof(T)) return {};
    const int64_t count = volume(parameter->dims);
    const T* const data = parameter_at<T>(*net_, parameter->slot, count);
    return {data, data != nullptr ? static_cast<size_t>(count) : 0};
  }
  template <class T>
  std::span<const T> constant(size_t i) const {
    return values<T>(constant_tensor(i));
  }

  // Where most layers keep the slopes of a fused PReLU: in the last constant, unless that is one of the
  // `others` that they have for other purposes.
  std::span<const float> slopes(size_t others) const {
    return constant_count() > others ? constant<float>(constant_count() - 1) : std::span<const float>();
  }

  // Whether writing an output could change these bytes. The update pass keeps a workspace apart from the
  // tensors only where all the room that its layer asks for fits the work buffer; a table may fit in less.
  bool overwrites(const void* data, int64_t bytes) const;

  // work_at for offsets or indexes, which must not change under the kernel that follows them.
  template <class T>
  T* table_at(int64_t offset, int64_t count) const {
    T* const table = work_at<T>(*net_, offset, count);
    return overwrites(table, size_product(count, sizeof(T))) ? nullptr : table;
  }

 private:
  TolN_Net* net_;
  TolN_Layer* head_;
};

template <class Layer, class Env = uint32_t>
class Op : public Operands {
 public:
  Op(TolN_Net* net, uint32_t env, uint32_t layer)
      : Operands(net, layer), layer_(&net->at<Layer>(layer)), env_(&net->at<Env>(env)) {}

  Layer& layer() const { return *layer_; }
  Env& env() const { return *env_; }

  Workspace workspace(Gate gate) const { return {net(), gate, env_->workspace, env_->workspace_bytes}; }

 private:
  Layer* layer_;
  Env* env_;
};

// Whether a constant has at least `count` values.
template <class T>
bool holds(std::span<T> values, int64_t count) {
  return std::cmp_greater_equal(values.size(), count);
}

// What a slot takes for granted, besides one input and one output.
enum Need : unsigned {
  kData = 1 << 0,      // every input and output has memory; else kInvalidArgument
  kPlanar = 1 << 1,    // none of them is five-dimensional; else kNotSupported
  kOneType = 1 << 2,   // all have the first input's data type; else kNotSupported
  kOneShape = 1 << 3,  // all have the first input's dims; else kInvalidArgument
};

TolN_Status check_operands(const Operands& op, unsigned needs);

template <RunSlot Slot, unsigned Needs>
TolN_Status checked(TolN_Net* net, uint32_t env, uint32_t layer) {
  TOLN_TRY(check_operands({net, layer}, Needs));
  return Slot(net, env, layer);
}

template <class Env>
void init_env(TolN_Net*, void* object) {
  *static_cast<Env*>(object) = {};
  *static_cast<uint32_t*>(object) = class_word(Env::kId);
}

// The Init of an environment whose workspace size is the model's to give.
template <class Env>
void init_keeping_size(TolN_Net* net, void* object) {
  auto& env = *static_cast<Env*>(object);
  const uint32_t workspace_bytes = env.workspace_bytes;
  init_env<Env>(net, object);
  env.workspace_bytes = workspace_bytes;
}

// BindMem and UnbindMem, which come in pairs.
struct MemorySlots {
  BindSlot BindMem = TolN_OpEnv_DefaultBind;
  BindSlot UnbindMem = TolN_OpEnv_DefaultBind;
};

// The BindMem (Binds) and the UnbindMem of an environment whose `Words` are planned offsets: the first adds
// the memory manager's block offset to each, and the second takes it off again, so that a net created once
// more finds them as stored. Nothing is taken off unless every BindMem has run, and these never fail, so the
// second takes off just what the first added. An absent word stays absent.
template <bool Binds, class Env, uint32_t Env::*... Words>
TolN_Status shift_by_block(TolN_Net* net, uint32_t env, uint32_t, uint32_t manager) {
  if (!Binds && !net->has(kOperatorsBound)) return kOk;
  const uint32_t block_offset = net->at<TolN_CpuMem>(manager).block_offset;
  for (uint32_t* const word : {&(net->at<Env>(env).*Words)...}) {
    if (*word != 0) *word = Binds ? *word + block_offset : *word - block_offset;
  }
  return kOk;
}

// Both slots from the one list of words, so that they cannot disagree about it.
template <class Env, uint32_t Env::*... Words>
constexpr MemorySlots planned_offsets = {shift_by_block<true, Env, Words...>,
                                         shift_by_block<false, Env, Words...>};

template <class Env>
constexpr MemorySlots planned_workspace = planned_offsets<Env, &Env::workspace>;

// Whether a layer has the first input and output that a workspace rule sizes by, both well formed.
bool has_shaped_operands(const Operands& op);

// Whether a layer has an input and an output, and every input is well formed.
bool has_shaped_inputs(const Operands& op);

// The workspace of an environment with the members `workspace` and `workspace_bytes`. No bytes, no workspace.
template <class Env>
void need_workspace(WorkspaceNeeds& needs, const TolN_Net& net, Gate gate, Env& env, int64_t bytes,
                    bool touched = true) {
  if (bytes > 0 && has_planned_workspace(net, gate)) {
    needs.add({.place = &env.workspace, .bytes = bytes, .size = &env.workspace_bytes, .touched = touched});
  }
}

template <class Env>
struct CpuSlots {
  ObjectSlot Init = init_env<Env>;
  MemorySlots Memory = {};
  RunSlot Prepare = nothing_to_do;
  RunSlot Forward = nullptr;
  RunSlot Update = nullptr;
  WorkspacesSlot Workspaces = nullptr;
};

template <class Layer, class Env>
consteval TolN_OpEnvClass cpu_class(const CpuSlots<Env>& slots) {
  return {.size = sizeof(Env),
          .Init = slots.Init,
          .Release = TolN_OpEnv_DefaultRelease,
          .BindMem = slots.Memory.BindMem,
          .UnbindMem = slots.Memory.UnbindMem,
          .Prepare = slots.Prepare,
          .Forward = slots.Forward,
          .Update = slots.Update,
          .Serves = serves<Layer::kOp>,
          .Workspaces = slots.Workspaces};
}

}  // namespace sumbra
