// The stand-in for FastRPC and rpcmem, with a DSP behind it. In the journal, remote_handle_invoke has its
// scalars and the length of every buffer as numbers, and its input buffers as blocks.
#pragma once

#include <atomic>

#include "backends/remote/dsp/wire.h"
#include "common/journal.h"

namespace sumbra::stand_in {

// What a call answers when the journal makes it fail, or the DSP cannot carry it out.
inline constexpr int kRemoteError = 14;

// Every reply's result. It is not 0, and the host is to make nothing of it.
inline constexpr int32_t kReplyResult = 7;

struct FastRpcState {
  std::atomic<int> handles_opened = 0, handles_closed = 0;
  std::atomic<int> nets = 0, shared_blocks = 0;  // alive

  // remote_handle_open does not return until it has been called this often.
  std::atomic<int> opens_to_wait_for = 0;
};
extern FastRpcState fastrpc;

// The DSP's side of a call. The buffers are its own; `outputs` come zeroed, in their lengths.
bool serve(dsp::Method method, const std::vector<Bytes>& inputs, std::vector<Bytes>& outputs);

}  // namespace sumbra::stand_in
