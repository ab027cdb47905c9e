/*
 * Connects the engine's layer steps to the GPU operators. Each step finds the operator's class
 * record through the layer's environment and calls the class's function, or a default where
 * binding or running has none. The functions work through OclOpBase, a view of the net that turns
 * tensors into operands and finds kernel slots inside the environment. Binding creates the
 * kernels, preparing sets their arguments and work sizes, and running enqueues them; steps after
 * binding are refused until kOperatorsBound is set.
 */
#include "backends/opencl/ops/driver.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "backends/opencl/memory/manager.h"
#include "engine/layers/layer_classes.h"

namespace sumbra {
namespace {

// Creation has checked that a GPU net has only GPU environments.
const OclOperatorClass& class_of(TolN_Net* net, uint32_t layer) {
  return *static_cast<const OclOperatorClass*>(env_class(net, layer));
}

// A single constant meets any need, because constant_tensor then gives that one tensor for every
// index.
bool has_all(const OclOpBase& op, const OclNeeds& needs) {
  return op.input_count() >= needs.inputs && op.output_count() >= needs.outputs &&
         (op.constant_count() >= needs.constants || op.constant_count() == 1);
}

void reset_environment(TolN_Net* net, uint32_t layer, Reset why) {
  const OclOpBase op(net, layer);
  for (size_t k = 0; OclKernelSlot* const slot = op.slot(k); ++k) {
    // Forgetting must not destroy: the word then holds whatever was stored in the description, not
    // a kernel made by this process. In both cases the slot ends up null, so a second reset finds
    // nothing to destroy.
    if (why == Reset::Release) OclDestroyKernel(*slot);
    slot->kernel = nullptr;
    slot->next_argument = 0;
  }
  class_of(net, layer).reset(&net->at<std::byte>(net->layer(layer).env), why);
}

// Takes the slots in index order, with a detached one last.
TolN_Status run_all(const OclOpBase& op) {
  bool enqueued = true;
  for (size_t k = 0; const OclKernelSlot* slot = op.slot(k); ++k) enqueued &= OclRunKernel(*slot);
  return enqueued ? kOk : kNotLoaded;
}

TolN_Status once_bound(TolN_Net* net, uint32_t layer, OclOperatorClass::Step step) {
  return net->has(kOperatorsBound) ? step(OclOpBase(net, layer)) : kInvalidArgument;
}

}  // namespace

OclOperand OclOperand::of(const TolN_Tensor& tensor) {
  // The plane pitch is the room of a row times the rows: 8 elements and 12 rows give pitches of 8
  // and 96.
  const Room room = room_of(tensor);
  return {tensor.dims, OclGetMem(data_of(tensor)), {room.row, wrapping_mul(room.row, room.rows)}};
}

OclOperand OclOperand::with_object_pitches(const TolN_Tensor& tensor) {
  return {tensor.dims,
          OclGetMem(data_of(tensor)),
          {static_cast<int32_t>(OclGetRowPitch(tensor)), static_cast<int32_t>(OclGetSlicePitch(tensor))}};
}

OclArgument::OclArgument(const OclOperand& operand) : size_(sizeof(cl::Mem)) {
  // OpenCL takes a memory argument as the bytes of its handle, so the handle itself is copied.
  std::memcpy(words_, &operand.memory, size_);
}

OclArgument::OclArgument(size_t word_count, std::initializer_list<RecordField> fields)
    : size_(word_count * sizeof(int32_t)) {
  size_t next = 0;
  for (const RecordField& field : fields) {
    // Values past word_count are dropped, while the size stays that of the whole record even when
    // fewer are given.
    for (uint32_t i = 0; i < field.count && next < word_count; ++i) words_[next++] = field.words[i];
  }
}

TolN_Tensor* OclOpBase::constant_tensor(size_t index) const {
  return net_->tensor(head_.constants, constant_count() == 1 ? 0 : index);
}

OclOperand OclOpBase::input(size_t index) const {
  return index < input_count() ? OclOperand::of(*input_tensor(index)) : OclOperand{};
}

OclOperand OclOpBase::output(size_t index) const {
  return index < output_count() ? OclOperand::of(*output_tensor(index)) : OclOperand{};
}

OclOperand OclOpBase::constant(size_t index) const {
  const TolN_Tensor* tensor = constant_tensor(index);
  // Constants use their object's pitches, since an operator may have replaced the object at
  // binding.
  return tensor != nullptr ? OclOperand::with_object_pitches(*tensor) : OclOperand{};
}

OclOperand OclOpBase::optional_constant(size_t index) const {
  return index < constant_count() ? constant(index) : OclOperand{};
}

OclOperand OclOpBase::planned(Temporary& temporary, uint32_t storage_index) const {
  // Written into the caller's record, not just the operand, so that later readers of the
  // environment see the object too.
  temporary.data = TolN_OclMem_TensorData(net_, storage_index);
  return OclOperand::of(temporary);
}

TolN_Status OclOpBase::make(size_t kernel, const char* name, ...) const {
  // The output is needed because its element type takes part in creating the kernel.
  if (slot(kernel) == nullptr || output_count() == 0) return kInvalidArgument;
  char text[kOclNameSize];
  va_list values;
  va_start(values, name);
  std::vsnprintf(text, sizeof text, name, values);
  va_end(values);
  return OclCreateKernel(*slot(kernel), text, output_tensor()->type) ? kOk : kNoBackend;
}

bool OclOpBase::set_from(size_t kernel, uint32_t first, OclArguments arguments) const {
  if (slot(kernel) == nullptr) return false;
  OclKernelSlot& target = *slot(kernel);
  target.next_argument = first;
  bool accepted = true;
  // Goes on after a refused argument, so the later ones still land on their own indexes only if
  // set_next advances; the result reports any refusal.
  for (const OclArgument& argument : arguments) accepted &= argument.set_next(target);
  target.next_argument = 0;
  return accepted;
}

TolN_Status OclOpBase::set(size_t kernel, OclArguments arguments, const WorkExtents& extents) const {
  if (slot(kernel) == nullptr) return kInvalidArgument;
  const bool accepted = set_from(kernel, 0, arguments);
  // The work size is set even when an argument was refused, and either failure gives
  // kInvalidArgument.
  return OclSetWorkSize(*slot(kernel), extents) && accepted ? kOk : kInvalidArgument;
}

// Lowers the width to what the kernel allows and returns the one in force, which the caller has to
// use from then on.
int32_t OclOpBase::use_group_width(size_t kernel, int32_t width) const {
  OclKernelSlot& target = *slot(kernel);
  target.local = {std::min(width, OclGetMaxWorkGroupSize(target)), 1, 1};
  return target.local[0];
}

TolN_Status OclOpBase::run(std::initializer_list<size_t> kernels) const {
  bool enqueued = true;
  // `&=` does not short-circuit: later kernels are still tried after one fails.
  for (const size_t kernel : kernels) enqueued &= OclRunKernel(*slot(kernel));
  return enqueued ? kOk : kNotLoaded;
}

std::span<OclKernelSlot> OclOpBase::slots() const {
  // The array begins right after the class word that opens every environment.
  return {&net_->at<OclKernelSlot>(head_.env + sizeof(uint32_t)),
          class_of(net_, net_->offset_of(&head_)).kernel_count};
}

OclKernelSlot* OclOpBase::slot(size_t kernel) const {
  const std::span<OclKernelSlot> array = slots();
  if (kernel < array.size()) return &array[kernel];
  // The index one past the array means the detached slot. Offset 0 is the class word, so it can
  // stand for "none", and the null that follows ends the loops over the slots.
  const uint32_t detached = class_of(net_, net_->offset_of(&head_)).detached_slot;
  return kernel == array.size() && detached != 0 ? &net_->at<OclKernelSlot>(head_.env + detached) : nullptr;
}

// The size test makes sure that a layer of this type is large enough to be read as a structure of
// so many bytes.
bool is_middle_layer_of(OpType op, size_t bytes) {
  return op != OpType::Input && op != OpType::Output && kLayerClasses[to_underlying(op)].size >= bytes;
}

void forget_stored_pointers(TolN_Net* net, uint32_t layer) {
  if (net->layer(layer).env != 0) reset_environment(net, layer, Reset::Forget);
}

TolN_Status ocl_driver::BindMem(TolN_Net* net, uint32_t, uint32_t layer, uint32_t) {
  const OclOperatorClass& record = class_of(net, layer);
  const OclOpBase op(net, layer);
  // Comes first because the bind functions use their tensors without checking the counts again.
  if (!has_all(op, record.needs)) return kInvalidArgument;
  if (record.bind != nullptr) return record.bind(op);
  // The name is passed as a value and not as the format, so a percent sign in it would do no harm.
  // A class with neither function nor name has nothing to bind.
  return record.kernel_name != nullptr ? op.make(0, "%s", record.kernel_name) : kOk;
}

TolN_Status ocl_driver::UnbindMem(TolN_Net* net, uint32_t, uint32_t layer, uint32_t) {
  reset_environment(net, layer, Reset::Release);
  return kOk;
}

TolN_Status ocl_driver::Prepare(TolN_Net* net, uint32_t, uint32_t layer) {
  return once_bound(net, layer, class_of(net, layer).prepare);
}

TolN_Status ocl_driver::Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const OclOperatorClass::Step own = class_of(net, layer).forward;
  return once_bound(net, layer, own != nullptr ? own : run_all);
}

TolN_Status ocl_driver::ExtraPass(TolN_Net* net, uint32_t, uint32_t layer) {
  return once_bound(net, layer, class_of(net, layer).extra_pass);
}

}  // namespace sumbra
