// What we import of FastRPC. The imports are weak: each is null in a process that does not provide it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sumbra::dsp {

struct RemoteArgument {
  const void* data = nullptr;  // an output buffer's is written to
  size_t size = 0;
};

#pragma GCC visibility push(default)
extern "C" {

// 0 is success. `arguments` are the input buffers and then the output buffers; `scalars` counts them.
[[gnu::weak]] int remote_handle_open(const char* name, int32_t* handle);
[[gnu::weak]] int remote_handle_invoke(int32_t handle, uint32_t scalars, RemoteArgument* arguments);
[[gnu::weak]] int remote_handle_close(int32_t handle);

// Memory that reaches the DSP without a copy; null on failure.
[[gnu::weak]] void* rpcmem_alloc(int heap, uint32_t flags, size_t size);
[[gnu::weak]] void rpcmem_free(void* block);
}
#pragma GCC visibility pop

}  // namespace sumbra::dsp
