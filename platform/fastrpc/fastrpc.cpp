// The transport: it copies the input buffers to the DSP's side and the output buffers back.
#include "fastrpc/fastrpc.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <thread>

namespace sumbra::stand_in {

FastRpcState fastrpc;

// The caller's array is read as this struct, so the order and types of its fields are part of the
// interface.
struct Argument {
  void* data;
  size_t size;
};

namespace {

// A bit for each handle that is open.
std::atomic<uint64_t> open_handles = 0;

// Handles outside 0 to 63 have no bit and so never count as open.
uint64_t bit_of(int32_t handle) { return handle >= 0 && handle < 64 ? uint64_t{1} << handle : 0; }

}  // namespace

extern "C" {

int remote_handle_open(const char* name, int32_t* handle) {
  if (!admit({"remote_handle_open"}) || std::string_view(name) != "quil_1_1") return kRemoteError;
  *handle = fastrpc.handles_opened++;
  open_handles |= bit_of(*handle);
  while (fastrpc.handles_opened < fastrpc.opens_to_wait_for) std::this_thread::yield();
  return 0;
}

int remote_handle_close(int32_t handle) {
  // One atomic step clears the bit and tells whether it was set, so of two closes of one handle
  // only one succeeds.
  if ((open_handles.fetch_and(~bit_of(handle)) & bit_of(handle)) == 0) return kRemoteError;
  ++fastrpc.handles_closed;
  return 0;
}

int remote_handle_invoke(int32_t handle, uint32_t scalars, Argument* arguments) {
  // The top byte is the method, then come the two counts: 0x02030100 is method 2 with 3 inputs and
  // 1 output.
  const size_t input_count = scalars >> 16 & 0xff, output_count = scalars >> 8 & 0xff;
  Call call = {"remote_handle_invoke", {scalars}};
  std::vector<Bytes> outputs;
  for (const Argument& argument : std::span(arguments, input_count + output_count)) {
    if ((argument.data == nullptr) != (argument.size == 0)) return kRemoteError;
    call.numbers.push_back(static_cast<int64_t>(argument.size));
    // Inputs come first in the array, and the journal's blocks double as the DSP's copies of them.
    if (call.blocks.size() < input_count) {
      call.blocks.push_back(bytes_at(argument.data, argument.size));
    } else {
      outputs.emplace_back(argument.size);
    }
  }
  // The journal is asked first, so it also notes calls on a closed handle and calls that the DSP
  // refuses.
  const bool served = admit(call) && (open_handles & bit_of(handle)) != 0 &&
                      serve(static_cast<dsp::Method>(scalars >> 24), call.blocks, outputs);
  if (!served) return kRemoteError;
  // Reached only on success, so a failed call leaves the host's output buffers untouched.
  for (size_t i = 0; i < output_count; ++i) {
    std::ranges::copy(outputs[i], static_cast<std::byte*>(arguments[input_count + i].data));
  }
  return 0;
}

void* rpcmem_alloc(int heap, uint32_t flags, size_t size) {
  if (!admit({"rpcmem_alloc", {heap, flags, static_cast<int64_t>(size)}})) return nullptr;
  ++fastrpc.shared_blocks;
  return std::malloc(size);
}

void rpcmem_free(void* block) {
  --fastrpc.shared_blocks;
  std::free(block);
}
}

}  // namespace sumbra::stand_in
