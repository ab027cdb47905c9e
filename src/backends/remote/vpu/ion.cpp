#include "backends/remote/vpu/ion.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>

#include "backends/remote/vpu/support.h"

namespace sumbra::vpu {
namespace {

constexpr const VendorEntries& vendor = support.entries;

constexpr unsigned kCachedFlags = 3;
constexpr unsigned kSystemCommand = 0;

uint32_t mapped_length(uint32_t length) { return std::max(length, 256u); }

bool fail(const char* message) {
  std::fputs(message, stdout);
  return false;
}

// Whether the descriptor still shares a buffer. The reference that the import adds is dropped again.
bool import_again(int client, int fd) {
  IonHandle handle = 0;
  if (vendor.ion_import(client, fd, &handle) != 0) return fail("fail to get import share buffer fd");
  return vendor.ion_free(client, handle) == 0 || fail("fail to free ion buffer (free ion_import ref cnt)");
}

}  // namespace

bool ion_alloc_shared(int client, uint32_t length, uint32_t alignment, bool cached, IonHandle* handle,
                      int* fd, void** address) {
  const uint32_t bytes = mapped_length(length);
  *address = nullptr;
  if (vendor.ion_alloc_mm(client, bytes, alignment, cached ? kCachedFlags : 0, handle) != 0) {
    std::printf("fail to get ion buffer handle (drv_h=0x%x, len=%d)\n", client, static_cast<int>(bytes));
    return false;
  }
  if (vendor.ion_share(client, *handle, fd) != 0) {
    fail("fail to get ion buffer share handle");
    if (vendor.ion_free(client, *handle) != 0) fail("ion free fail");
    return false;
  }
  void* const mapping = vendor.ion_mmap(client, nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
  if (mapping == nullptr || mapping == MAP_FAILED) {
    vendor.ion_share_close(client, *fd);
    vendor.ion_free(client, *handle);
    return fail("fail to get buffer virtual address");
  }
  *address = mapping;
  return true;
}

bool ion_release_shared(int client, uint32_t length, IonHandle handle, int fd, void* address) {
  const bool shared = import_again(client, fd);
  const bool unmapped = vendor.ion_munmap(client, address, mapped_length(length)) == 0;
  const bool closed = vendor.ion_share_close(client, fd) == 0;
  const bool freed = vendor.ion_free(client, handle) == 0;
  if (!shared) return false;
  if (!unmapped) return fail("fail to get unmap virtual memory");
  if (!closed) return fail("fail to close share buffer fd");
  return freed || fail("fail to free ion buffer (free ion_alloc_mm ref cnt)");
}

bool ion_cache_sync(int client, int fd, const void* address, uint32_t size, SyncType type) {
  IonCacheSync record = {.address = address, .size = size, .type = type};
  IonHandle handle = 0;
  if (vendor.ion_import(client, fd, &handle) != 0) return false;
  record.handle = handle;
  const bool synchronised = vendor.ion_custom_ioctl(client, kSystemCommand, &record) == 0;
  vendor.ion_free(client, handle);
  return synchronised;
}

}  // namespace sumbra::vpu
