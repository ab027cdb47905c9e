/*
 * Packs the arguments of each remote method into FastRPC buffers and invokes it on one handle
 * shared by the process. Every stub ends in invoke, which opens the handle when needed and lays
 * inputs before outputs. Most stubs go there through call, which puts the result word in the first
 * output buffer and copies it out only on success. The buffers only point at the caller's memory
 * and at locals, which must stay alive until the invocation returns.
 */
#include "backends/remote/dsp/interface.h"

#include <algorithm>
#include <atomic>

namespace sumbra::dsp {
namespace {

constexpr int32_t kNotOpen = -1;

// Initialised at compile time, so a stub called from another static constructor finds it ready.
constinit std::atomic<int32_t> interface_handle = kNotOpen;

// Threads that come first together each open a handle; one is published and the others are closed.
int32_t open_handle() {
  int32_t published = interface_handle.load(std::memory_order_acquire);
  if (published != kNotOpen) return published;
  // The imports are weak, so they are tested before the first use; any one missing means there is
  // no interface.
  if (!remote_handle_open || !remote_handle_invoke || !remote_handle_close) return kNotOpen;

  int32_t local = kNotOpen;
  if (remote_handle_open(kInterfaceName, &local) != 0) return kNotOpen;
  // Succeeds only while no handle is published. The loser closes its own handle, and the load
  // below returns the winner's. A failed open publishes nothing, so a later call tries again.
  if (!interface_handle.compare_exchange_strong(published, local, std::memory_order_acq_rel) &&
      local != kNotOpen) {
    remote_handle_close(local);
  }
  return interface_handle.load(std::memory_order_acquire);
}

// Keeps the record's address, not a copy. A temporary passed here lasts to the end of the full
// expression, which covers the calls to send below.
template <class Record>
RemoteArgument whole(const Record& record) {
  return {&record, sizeof record};
}

TolN_Status invoke(Method method, DataBuffers inputs, DataBuffers outputs) {
  const int32_t handle = open_handle();
  if (handle == kNotOpen) return kNoRemoteInterface;
  // That is 2 + 8 inputs, for the call record, the descriptors and the data, and 1 + 8 outputs,
  // for the result and the data.
  constexpr size_t kMostArguments = 19;  // of Forward8
  RemoteArgument arguments[kMostArguments];
  std::copy(outputs.begin(), outputs.end(), std::copy(inputs.begin(), inputs.end(), arguments));
  return static_cast<TolN_Status>(
      remote_handle_invoke(handle, scalars_of(method, inputs.size(), outputs.size()), arguments));
}

// For the methods whose reply is a result alone. It takes the first place of `outputs`.
TolN_Status call(Method method, DataBuffers inputs, std::span<RemoteArgument> outputs, int32_t* result) {
  // The reply lands in a local first, so the caller's result is untouched when the invocation
  // fails.
  int32_t reply = 0;
  outputs.front() = whole(reply);
  TOLN_TRY(invoke(method, inputs, outputs));
  *result = reply;
  return kOk;
}

TolN_Status send(Method method, std::initializer_list<RemoteArgument> inputs, int32_t* result) {
  RemoteArgument outputs[1];
  return call(method, inputs, outputs, result);
}

// The same array is both an input and the second output, so the DSP reads it and writes it back in
// place. The unit of length is the caller's: a number of descriptors for one method, bytes for the
// other.
TolN_Status exchange(Method method, NetId id, RemoteArgument array, uint32_t length, int32_t* result) {
  const ExchangeCall primary = {id, length, length};
  RemoteArgument inputs[] = {whole(primary), array}, outputs[] = {{}, array};
  return call(method, inputs, outputs, result);
}

RemoteArgument bytes_of(Descriptors descriptors) { return {descriptors.data(), descriptors.size_bytes()}; }

// Does not check how many buffers there are; the caller must keep to the method's number.
void place(DataBuffers buffers, RemoteArgument* arguments, uint32_t* sizes) {
  for (const RemoteArgument& buffer : buffers) {
    *arguments++ = buffer;
    *sizes++ = static_cast<uint32_t>(buffer.size);
  }
}

// The number of FastRPC buffers is fixed by the method, not by what is used. Forward4 with two
// inputs and one output still sends 6 and returns 5, the unused ones being null with size 0.
template <size_t Buffers>
TolN_Status forward(Method method, NetId id, Descriptors descriptors, DataBuffers inputs, DataBuffers outputs,
                    int32_t* result) {
  ForwardCall<Buffers> primary = {.id = id, .descriptor_count = static_cast<uint32_t>(descriptors.size())};
  // Holds the address of primary, so the sizes that place writes into it afterwards are sent as
  // well.
  std::array<RemoteArgument, 2 + Buffers> sent = {whole(primary), bytes_of(descriptors)};
  std::array<RemoteArgument, 1 + Buffers> returned = {};
  // The last places are for data; those before them hold the call record and descriptors, or the
  // result.
  place(inputs, std::span(sent).last(Buffers).data(), primary.input_sizes.data());
  place(outputs, std::span(returned).last(Buffers).data(), primary.output_sizes.data());
  return call(method, sent, returned, result);
}

}  // namespace

// It has no output buffers, so the status is all that comes back.
TolN_Status quil_1_1_method0(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t primary[] = {a, b, c};
  const RemoteArgument inputs[] = {whole(primary)};
  return invoke(Method::Method0, inputs, {});
}

TolN_Status quil_1_1_create(const void* description, uint32_t description_size, const void* weights,
                            uint32_t weights_size, uint32_t work_size, NetId* id, int32_t* result) {
  const CreateCall primary = {description_size, weights_size, work_size};
  // The reply carries an id besides the result, which is why this stub uses invoke rather than
  // call.
  CreateReply reply = {};
  const RemoteArgument inputs[] = {whole(primary), {description, description_size}, {weights, weights_size}};
  const RemoteArgument outputs[] = {whole(reply)};
  TOLN_TRY(invoke(Method::Create, inputs, outputs));
  *id = reply.id;
  *result = reply.result;
  return kOk;
}

TolN_Status quil_1_1_destroy(NetId id, int32_t* result) { return send(Method::Destroy, {whole(id)}, result); }

TolN_Status quil_1_1_forward1(NetId id, Descriptors descriptors, DataBuffers inputs, DataBuffers outputs,
                              int32_t* result) {
  return forward<1>(Method::Forward1, id, descriptors, inputs, outputs, result);
}

TolN_Status quil_1_1_forward4(NetId id, Descriptors descriptors, DataBuffers inputs, DataBuffers outputs,
                              int32_t* result) {
  return forward<4>(Method::Forward4, id, descriptors, inputs, outputs, result);
}

TolN_Status quil_1_1_forward8(NetId id, Descriptors descriptors, DataBuffers inputs, DataBuffers outputs,
                              int32_t* result) {
  return forward<8>(Method::Forward8, id, descriptors, inputs, outputs, result);
}

// The length sent is the number of descriptors, while the buffer's size is in bytes.
TolN_Status quil_1_1_get_descriptors(NetId id, Descriptors descriptors, int32_t* result) {
  return exchange(Method::GetDescriptors, id, bytes_of(descriptors), descriptors.size(), result);
}

TolN_Status quil_1_1_export_run_option(NetId id, void* option, uint32_t size, int32_t* result) {
  return exchange(Method::ExportRunOption, id, {option, size}, size, result);
}

// The size goes into the call record too, next to the buffer that holds the option.
TolN_Status quil_1_1_set_run_option(NetId id, const void* option, uint32_t size, int32_t* result) {
  return send(Method::SetRunOption, {whole(WordCall{id, size}), {option, size}}, result);
}

// Uses the same record as set_run_option, with the flag in place of the size and no second buffer.
TolN_Status quil_1_1_set_run_flag(NetId id, uint32_t flag, int32_t* result) {
  return send(Method::SetRunFlag, {whole(WordCall{id, flag})}, result);
}

TolN_Status quil_1_1_set_param(NetId id, uint32_t parameter, uint64_t value, DataType type, int32_t* result) {
  // The value travels as 64 bits whatever its type, which is sent beside it.
  const SetParamCall primary = {.id = id, .parameter = parameter, .value = value, .type = type};
  return send(Method::SetParam, {whole(primary)}, result);
}

}  // namespace sumbra::dsp
