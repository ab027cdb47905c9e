// What we call in the vendor's libraries. They are found at run time, so nothing here is imported.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "backends/remote/vpu/wire.h"

namespace sumbra::vpu {

// The stream library hands out C++ objects. These are the slots of their virtual tables that we use.
struct VpuAlgorithm;

// Only bit 0 of a result is defined.
enum class Outcome : uint8_t {};
constexpr bool succeeded(Outcome outcome) { return (static_cast<uint8_t>(outcome) & 1) != 0; }

struct VpuRequest {
  struct Slots {
    void* unused[3];
    void (*add_buffer)(VpuRequest*, const VpuBufferDesc* buffer);
    Outcome (*set_property)(VpuRequest*, const void* block, size_t size);
    Outcome (*set_settings)(VpuRequest*, const VpuSettings* settings);
  };
  const Slots* slots;
};
static_assert(offsetof(VpuRequest::Slots, add_buffer) == 3 * sizeof(void*));

struct VpuStream {
  struct Slots {
    VpuAlgorithm* (*get_algorithm)(VpuStream*, const char* name);
    VpuRequest* (*create_request)(VpuStream*, VpuAlgorithm* algorithm, int32_t zero);
    void (*destroy_request)(VpuStream*, VpuRequest* request);
    void* unused0[8];
    Outcome (*run)(VpuStream*, VpuRequest* request, int32_t one);
    Outcome (*wait)(VpuStream*, VpuRequest* request);
    void* unused1[5];
    void (*release)(VpuStream*);
  };
  const Slots* slots;
};
static_assert(offsetof(VpuStream::Slots, run) == 11 * sizeof(void*) &&
              offsetof(VpuStream::Slots, release) == 18 * sizeof(void*));

using IonHandle = int32_t;

// An int is 0 for success, except mt_ion_open's, which is the client.
struct VendorEntries {
  // libvpu.so
  VpuStream* (*createInstance)();

  // libion.so
  int (*ion_close)(int client);
  int (*ion_share)(int client, IonHandle handle, int* fd);
  int (*ion_free)(int client, IonHandle handle);
  int (*ion_import)(int client, int fd, IonHandle* handle);  // the handle holds one more reference

  // libion_mtk.so
  int (*ion_alloc_mm)(int client, size_t length, size_t alignment, unsigned flags, IonHandle* handle);
  void* (*ion_mmap)(int client, void* hint, size_t length, int protection, int flags, int fd, off_t offset);
  int (*ion_munmap)(int client, void* address, size_t length);
  int (*ion_share_close)(int client, int fd);
  int (*mt_ion_open)(const char* client_name);
  void* ion_cache_sync_flush_all;  // never called; a library without it is not the one we know
  int (*ion_custom_ioctl)(int client, unsigned command, void* argument);
};

}  // namespace sumbra::vpu
