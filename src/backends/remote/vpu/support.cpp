#include "backends/remote/vpu/support.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "backends/remote/vpu/registry.h"

namespace sumbra::vpu {
namespace {

class MutexPool {
 public:
  // Null when none is left or it cannot be initialised.
  pthread_mutex_t* create() {
    Slot* const slot =
        std::find_if(std::begin(slots_), std::end(slots_), [](const Slot& s) { return !s.in_use; });
    if (slot == std::end(slots_) || pthread_mutex_init(&slot->mutex, nullptr) != 0) return nullptr;
    slot->in_use = true;
    return &slot->mutex;
  }

  void destroy(pthread_mutex_t*& lock) {
    for (Slot& slot : slots_) {
      if (&slot.mutex != lock) continue;
      pthread_mutex_destroy(std::exchange(lock, nullptr));
      slot.in_use = false;
    }
  }

 private:
  struct Slot {
    pthread_mutex_t mutex;
    bool in_use;
  };
  Slot slots_[32] = {};
};

constinit MutexPool mutex_pool;

struct Library {
  const char* path;
  const char* name;
};
constexpr Library kVpuLibrary = {"/vendor/lib64/libvpu.so", "libvpu.so"};
constexpr Library kVendorIonLibrary = {"/vendor/lib64/libion_mtk.so", "libion_mtk.so"};
constexpr Library kIonLibrary = {"libion.so", "libion.so"};

bool is_readable(const char* path) {
  std::FILE* const file = std::fopen(path, "r");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

bool exists(const Library& library) { return is_readable(library.path) || is_readable(library.name); }

bool vpu_probe_libs() { return exists(kVpuLibrary) && exists(kVendorIonLibrary); }

bool open_library(const Library& library, void*& handle) {
  handle = dlopen(library.path, RTLD_NOW);
  if (handle == nullptr) handle = dlopen(library.name, RTLD_NOW);
  while (dlerror() != nullptr) {
  }
  return handle != nullptr;
}

template <class Entry>
bool resolve(void* library, const char* name, Entry& entry) {
  entry = reinterpret_cast<Entry>(dlsym(library, name));
  return dlerror() == nullptr;
}

bool resolve_entries() {
  VendorEntries& to = support.entries;
  void* const ion = support.ion_library;
  void* const vendor_ion = support.vendor_ion_library;
  return resolve(support.vpu_library, "_ZN9VpuStream14createInstanceEv", to.createInstance) &&
         resolve(ion, "ion_close", to.ion_close) && resolve(ion, "ion_share", to.ion_share) &&
         resolve(ion, "ion_free", to.ion_free) && resolve(ion, "ion_import", to.ion_import) &&
         resolve(vendor_ion, "ion_alloc_mm", to.ion_alloc_mm) &&
         resolve(vendor_ion, "ion_mmap", to.ion_mmap) && resolve(vendor_ion, "ion_munmap", to.ion_munmap) &&
         resolve(vendor_ion, "ion_share_close", to.ion_share_close) &&
         resolve(vendor_ion, "mt_ion_open", to.mt_ion_open) &&
         resolve(vendor_ion, "ion_cache_sync_flush_all", to.ion_cache_sync_flush_all) &&
         resolve(vendor_ion, "ion_custom_ioctl", to.ion_custom_ioctl);
}

bool vpu_load_libs() {
  return vpu_probe_libs() && open_library(kVpuLibrary, support.vpu_library) &&
         open_library(kVendorIonLibrary, support.vendor_ion_library) &&
         open_library(kIonLibrary, support.ion_library) && resolve_entries();
}

void vpu_unload_libs() {
  support.entries = {};
  for (void** library : {&support.vpu_library, &support.vendor_ion_library, &support.ion_library}) {
    dlclose(std::exchange(*library, nullptr));
  }
}

}  // namespace

constinit Support support = {};

[[gnu::constructor]] void vpu_ion_static_init() {
  support.allocation_lock = mutex_pool.create();
  support.registry_lock = mutex_pool.create();
  ion_registry_clear();
  if (!std::exchange(support.load_attempted, true) && vpu_load_libs()) {
    support.client = std::max(support.entries.mt_ion_open("tol_mtk"), 0);
  }
  std::atexit(vpu_ion_atexit);
}

void vpu_ion_atexit() {
  ion_registry_clear();
  if (support.available()) {
    support.entries.ion_close(std::exchange(support.client, 0));
    vpu_unload_libs();
  }
  mutex_pool.destroy(support.registry_lock);
  mutex_pool.destroy(support.allocation_lock);
}

}  // namespace sumbra::vpu
