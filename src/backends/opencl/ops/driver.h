// What all GPU operators share. An operator states which kernels it makes (BindMem) and gives each its
// arguments and extents (Prepare); the driver checks its tensors, enqueues its kernels and releases them.
//
//   TolN_Status mf_TolN_Elu_OCL_Prepare(const OclOp<TolN_EluLayer>& op) {
//     const OclOperand in = op.input(), out = op.output();
//     return op.set(0, {in, out, op.layer().alpha, record<4>({in.pitches, out.pitches})}, out);
//   }
//   constinit const OclOperatorClass kEluOclClass = ocl_class<mf_TolN_Elu_OCL_Prepare>("elu");
//
// Kernel names, arguments and extents are a contract with programs that are built elsewhere. Prepare and
// Forward are entered only after every BindMem has succeeded, but Quil_Net_SetParam may since have changed
// any word of the layer.
#pragma once

#include <initializer_list>
#include <optional>

#include "backends/opencl/ops/environment.h"
#include "engine/classes.h"
#include "engine/layers/fields.h"

namespace sumbra {

struct KernelPitches {
  int32_t row = 0, plane = 0;
};

// A tensor as a kernel sees it. The default is an absent one: no memory, and pitches of 0.
struct OclOperand : Dims {
  // With the pitches of its alignment words, as activations and most temporaries are passed.
  static OclOperand of(const TolN_Tensor& tensor);
  static OclOperand of(const Temporary& temporary) { return of(temporary.tensor()); }

  // With those of OclGetRowPitch and OclGetSlicePitch, as constants are.
  static OclOperand with_object_pitches(const TolN_Tensor& tensor);

  cl::Mem memory = nullptr;
  KernelPitches pitches;
};

// Rounded up to whole texels; wraps as the kernels' own arithmetic does.
constexpr int32_t whole_texels(int32_t extent) { return wrapping_add(extent, kTexel - 1) & -kTexel; }

// As AArch64 divides.
constexpr int32_t quotient_or_zero(int64_t a, int32_t b) { return b != 0 ? static_cast<int32_t>(a / b) : 0; }

template <class T>
concept Word = sizeof(T) == 4 && (std::is_arithmetic_v<T> || std::is_enum_v<T>);

// One word of a record, or the two of a pair of pitches.
struct RecordField {
  RecordField(Word auto value) : words{std::bit_cast<int32_t>(value)}, count(1) {}
  RecordField(KernelPitches pitches) : words{pitches.row, pitches.plane}, count(2) {}

  int32_t words[2];
  uint32_t count;
};

// A memory object, a word or a record.
class OclArgument {
 public:
  static constexpr size_t kMostWords = 16;

  OclArgument(const OclOperand& operand);
  OclArgument(Word auto value) : words_{std::bit_cast<int32_t>(value)}, size_(sizeof value) {}
  OclArgument(size_t word_count, std::initializer_list<RecordField> fields);

  bool set_next(OclKernelSlot& slot) const { return OclSetKernelArg(slot, size_, words_); }

 private:
  alignas(cl::Mem) int32_t words_[kMostWords] = {};
  size_t size_;
};
using OclArguments = std::initializer_list<OclArgument>;

// The words after the last field are 0.
template <size_t Words>
OclArgument record(std::initializer_list<RecordField> fields) {
  static_assert(Words <= OclArgument::kMostWords);
  return {Words, fields};
}

// One layer of a net, as its operator sees it. Kernels are named by the index of their slot.
class OclOpBase {
 public:
  OclOpBase(TolN_Net* net, uint32_t layer) : net_(net), head_(net->layer(layer)) {}

  TolN_Net* net() const { return net_; }
  uint32_t input_count() const { return head_.inputs.count; }
  uint32_t output_count() const { return head_.outputs.count; }
  uint32_t constant_count() const { return head_.constants.count; }

  // Null when there is none. A layer's only constant answers to every index.
  TolN_Tensor* input_tensor(size_t index = 0) const { return net_->tensor(head_.inputs, index); }
  TolN_Tensor* output_tensor(size_t index = 0) const { return net_->tensor(head_.outputs, index); }
  TolN_Tensor* constant_tensor(size_t index) const;

  // The same for a kernel: absent when there is none.
  OclOperand input(size_t index = 0) const;
  OclOperand output(size_t index = 0) const;
  OclOperand constant(size_t index) const;
  OclOperand optional_constant(size_t index) const;  // no other constant stands in for it

  // Points a temporary at a storage of the model's plan.
  OclOperand planned(Temporary& temporary, uint32_t storage_index) const;

  // Makes a kernel, in the precision of the first output: kNoBackend when there is no such program, and
  // kInvalidArgument when there is no such slot.
  [[gnu::format(printf, 3, 4)]] TolN_Status make(size_t kernel, const char* name, ...) const;

  // Makes every call even when one fails; then it answers kInvalidArgument.
  TolN_Status set(size_t kernel, OclArguments arguments, const WorkExtents& extents) const;

  // Sets some arguments anew between two runs, starting with the one at index `first`.
  bool set_from(size_t kernel, uint32_t first, OclArguments arguments) const;

  // Has the next `set` of this kernel use work-groups of `width` x 1 x 1, or as wide as the device allows.
  // Answers that width.
  int32_t use_group_width(size_t kernel, int32_t width) const;

  // Enqueues them all even when one fails; then it answers kNotLoaded. Empty slots are skipped.
  TolN_Status run(std::initializer_list<size_t> kernels) const;

  std::span<OclKernelSlot> slots() const;    // the environment's `kernels`
  OclKernelSlot* slot(size_t kernel) const;  // those, then its `detached_kernel`; null beyond

 protected:
  TolN_Net* net_;
  TolN_Layer& head_;
};

template <class LayerRecord = TolN_Layer, class EnvRecord = SingleKernelEnv>
class OclOp : public OclOpBase {
 public:
  using Layer = LayerRecord;
  using Env = EnvRecord;

  explicit OclOp(const OclOpBase& op) : OclOpBase(op) {}
  const Layer& layer() const { return net_->at<Layer>(net_->offset_of(&head_)); }
  Env& env() const { return net_->at<Env>(head_.env); }
};

// The Prepare of an operator whose tensors are one in the model's plan.
inline TolN_Status prepare_nothing(const OclOp<TolN_Layer, NoKernelEnv>&) { return kOk; }

// For operators that leave it to the model which layer they serve: any whose record has so many bytes.
bool is_middle_layer_of(OpType op, size_t bytes);
template <size_t Bytes = sizeof(TolN_Layer)>
bool any_layer(OpType op) {
  return is_middle_layer_of(op, Bytes);
}

// What an operator cannot do without; BindMem answers kInvalidArgument for a layer that has less.
struct OclNeeds {
  std::optional<bool (*)(OpType)> layer =
      {};  // default: the op type of its layer struct; for TolN_Layer, any
  uint8_t inputs = 1;
  uint8_t outputs = 1;
  uint8_t constants = 0;  // a single constant is always enough
};

// The record of every GPU operator. Its slots are the driver's, which reads the rest.
struct OclOperatorClass : TolN_OpEnvClass {
  using Step = TolN_Status (*)(const OclOpBase&);

  OclNeeds needs;
  uint32_t kernel_count;
  uint32_t detached_slot;   // its offset in the environment; 0 for none
  const char* kernel_name;  // of an operator without a BindMem of its own
  Step bind, prepare, forward, extra_pass;
  void (*reset)(void* env, Reset why);
};

// When a net is created, before anything else.
void forget_stored_pointers(TolN_Net* net, uint32_t layer);

namespace ocl_driver {

TolN_Status BindMem(TolN_Net* net, uint32_t env, uint32_t layer, uint32_t manager);
TolN_Status UnbindMem(TolN_Net* net, uint32_t env, uint32_t layer, uint32_t manager);
TolN_Status Prepare(TolN_Net* net, uint32_t env, uint32_t layer);
TolN_Status Forward(TolN_Net* net, uint32_t env, uint32_t layer);
TolN_Status ExtraPass(TolN_Net* net, uint32_t env, uint32_t layer);

template <class Op>
Op op_of(TolN_Status (*)(const Op&));

template <class Op, auto Function>
constexpr OclOperatorClass::Step step() {
  if constexpr (std::is_null_pointer_v<decltype(Function)>) {
    return nullptr;
  } else {
    return [](const OclOpBase& op) { return Function(Op(op)); };
  }
}

template <class Env>
void reset(void* object, Reset why) {
  [[maybe_unused]] Env& env = *static_cast<Env*>(object);
  if constexpr (requires { env.owned(); }) {
    for (Temporary* temporary : env.owned()) {
      if (why == Reset::Release) OclReleaseData(temporary->data);
      temporary->data = nullptr;
    }
  }
  if constexpr (requires { env.planned(); }) {
    for (Temporary* temporary : env.planned()) temporary->data = nullptr;
  }
  if constexpr (requires { env.reset(why); }) env.reset(why);
}

template <class Layer>
constexpr auto default_layers() -> bool (*)(OpType) {
  if constexpr (requires { Layer::kOp; }) {
    return serves<Layer::kOp>;
  } else {
    return any_layer<sizeof(Layer)>;
  }
}

template <class Env>
constexpr uint32_t kernel_count() {
  if constexpr (requires(Env env) { env.kernels; }) {
    static_assert(offsetof(Env, kernels) == sizeof(uint32_t));
    return sizeof(Env::kernels) / sizeof(OclKernelSlot);
  } else {
    return 0;
  }
}

template <class Env>
constexpr uint32_t detached_slot() {
  if constexpr (requires(Env env) { env.detached_kernel; }) {
    return offsetof(Env, detached_kernel);
  } else {
    return 0;
  }
}

}  // namespace ocl_driver

// Prepare's parameter tells the layer and the environment. Without a Forward, the slots run in order.
template <auto BindMem, auto Prepare, auto Forward = nullptr, auto ExtraPass = nullptr>
constexpr OclOperatorClass ocl_class(OclNeeds needs = {}) {
  using namespace ocl_driver;
  using Op = decltype(op_of(Prepare));
  using Env = typename Op::Env;
  static_assert(alignof(Env) == sizeof(uint32_t));
  const TolN_OpEnvClass slots = {
      .size = sizeof(Env),
      .BindMem = ocl_driver::BindMem,
      .UnbindMem = ocl_driver::UnbindMem,
      .Prepare = ocl_driver::Prepare,
      .Forward = ocl_driver::Forward,
      .ExtraPass = std::is_null_pointer_v<decltype(ExtraPass)> ? nullptr : ocl_driver::ExtraPass,
      .Update = nothing_to_do,
      .Serves = needs.layer.value_or(default_layers<typename Op::Layer>()),
  };
  return {slots,
          needs,
          kernel_count<Env>(),
          detached_slot<Env>(),
          nullptr,
          step<Op, BindMem>(),
          step<Op, Prepare>(),
          step<Op, Forward>(),
          step<Op, ExtraPass>(),
          reset<Env>};
}

// An operator whose one kernel always has the same name.
template <auto Prepare>
constexpr OclOperatorClass ocl_class(const char* kernel_name, OclNeeds needs = {}) {
  OclOperatorClass record = ocl_class<nullptr, Prepare>(needs);
  record.kernel_name = kernel_name;
  return record;
}

}  // namespace sumbra
