// The engine names buffers by address and the VPU by ION share descriptor. Buffers allocated here have both,
// and a fixed table leads from one to the other. Any thread may call these.
#pragma once

#include <cstdint>

namespace sumbra::vpu {

inline constexpr int kRegistryCapacity = 500;

// A cached, shared buffer; null when ION has none or the table is full.
void* ion_buffer_alloc(uint32_t length);
void* ion_buffer_alloc_internal(uint32_t length);  // for the backend's own use

// Aborts unless a registered buffer starts at `address`.
void ion_buffer_free(void* address);

// Of the buffer that starts at `address`. Every look-up answers 0 when it finds none.
int32_t ion_registry_fd_of(const void* address);
uint32_t ion_registry_size_of(const void* address);

int32_t ion_registry_fd_containing(const void* address);

// Between an address inside a buffer and the sum of the buffer's descriptor and the offset into it.
int64_t ion_registry_translate(const void* address);
void* ion_registry_untranslate(int64_t value);

// Before the device reads, and after it has written, the whole buffer that starts at `address`. They do
// nothing for any other address, which the device is never given, and answer true then.
bool ion_sync_for_device(const void* address);
bool ion_sync_for_cpu(const void* address);

// Forgets every buffer without releasing it. Only for loading and unloading: it takes no lock.
void ion_registry_clear();

}  // namespace sumbra::vpu
