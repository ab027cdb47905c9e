// Shared buffers on top of the ION libraries. A buffer is known by its share descriptor, and its handle is
// imported again whenever one is needed; only the release also takes the handle that allocation gave, whose
// reference it drops even where the import fails. These take no lock, and print their failures as bare texts.
#pragma once

#include <cstdint>

#include "backends/remote/vpu/vendor.h"

namespace sumbra::vpu {

// A failure leaves nothing behind.
bool ion_alloc_shared(int client, uint32_t length, uint32_t alignment, bool cached, IonHandle* handle,
                      int* fd, void** address);

// Releases as much as it can, whatever fails.
bool ion_release_shared(int client, uint32_t length, IonHandle handle, int fd, void* address);

bool ion_cache_sync(int client, int fd, const void* address, uint32_t size, SyncType type);

}  // namespace sumbra::vpu
