#include "backends/remote/vpu/registry.h"

#include <algorithm>
#include <cstdlib>

#include "backends/remote/vpu/ion.h"
#include "backends/remote/vpu/support.h"

namespace sumbra::vpu {
namespace {

constexpr uint32_t kBufferAlignment = 64;

enum class Kind : uint32_t { Caller = 0, Internal = 1 };

struct IonRegistryEntry {
  uintptr_t address = 0;
  uint32_t size = 0;     // as asked for; more may be mapped
  IonHandle handle = 0;  // as allocation gave it, for the release
  uintptr_t delta = 0;   // fd - address, wrapping
  uint32_t in_use = 0;
  int32_t fd = 0;  // never 0 while in use
  Kind kind = Kind::Caller;

  bool contains(uintptr_t place) const { return place - address < size; }
};
static_assert(sizeof(IonRegistryEntry) == 40 && offsetof(IonRegistryEntry, handle) == 12 &&
              offsetof(IonRegistryEntry, fd) == 28);

constinit IonRegistryEntry table[kRegistryCapacity];

// Where a lock could not be created nothing is ever registered, so there is nothing to guard.
class Hold {
 public:
  explicit Hold(pthread_mutex_t* lock) : lock_(lock) {
    if (lock_ != nullptr) pthread_mutex_lock(lock_);
  }
  ~Hold() {
    if (lock_ != nullptr) pthread_mutex_unlock(lock_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  pthread_mutex_t* lock_;
};

uintptr_t number(const void* address) { return reinterpret_cast<uintptr_t>(address); }

// A copy of the first entry in use that matches, or an empty one.
template <class Match>
IonRegistryEntry look_up(Match matches) {
  const Hold hold(support.registry_lock);
  for (const IonRegistryEntry& entry : table) {
    if (entry.in_use && matches(entry)) return entry;
  }
  return {};
}

IonRegistryEntry starting_at(const void* address) {
  return look_up([=](const IonRegistryEntry& entry) { return entry.address == number(address); });
}

IonRegistryEntry containing(const void* address) {
  return look_up([=](const IonRegistryEntry& entry) { return entry.contains(number(address)); });
}

// Overwrites the first entry with that address; free entries have address 0.
bool replace(uintptr_t address, const IonRegistryEntry& replacement) {
  const Hold hold(support.registry_lock);
  IonRegistryEntry* const entry = std::find_if(
      std::begin(table), std::end(table), [=](const IonRegistryEntry& e) { return e.address == address; });
  if (entry == std::end(table)) return false;
  *entry = replacement;
  return true;
}

void* allocate(uint32_t length, Kind kind) {
  if (!support.available() || support.allocation_lock == nullptr || support.registry_lock == nullptr) {
    return nullptr;
  }
  const Hold hold(support.allocation_lock);
  IonHandle handle = 0;
  int fd = 0;
  void* address = nullptr;
  if (!ion_alloc_shared(support.client, length, kBufferAlignment, /*cached=*/true, &handle, &fd, &address)) {
    return nullptr;
  }
  const IonRegistryEntry entry = {.address = number(address),
                                  .size = length,
                                  .handle = handle,
                                  .delta = static_cast<uintptr_t>(fd) - number(address),
                                  .in_use = 1,
                                  .fd = fd,
                                  .kind = kind};
  if (fd != 0 && replace(0, entry)) return address;
  ion_release_shared(support.client, length, handle, fd, address);
  return nullptr;
}

bool synchronise(const void* address, SyncType type) {
  const Hold hold(support.allocation_lock);
  const IonRegistryEntry entry = starting_at(address);
  return !entry.in_use || ion_cache_sync(support.client, entry.fd, address, entry.size, type);
}

}  // namespace

void* ion_buffer_alloc(uint32_t length) { return allocate(length, Kind::Caller); }
void* ion_buffer_alloc_internal(uint32_t length) { return allocate(length, Kind::Internal); }

void ion_buffer_free(void* address) {
  const Hold hold(support.allocation_lock);
  const IonRegistryEntry entry = starting_at(address);
  if (!entry.in_use) std::abort();
  // First, so that no look-up meets an address or a descriptor that the system has given out again.
  replace(entry.address, {});
  ion_release_shared(support.client, entry.size, entry.handle, entry.fd, address);
}

int32_t ion_registry_fd_of(const void* address) { return starting_at(address).fd; }
uint32_t ion_registry_size_of(const void* address) { return starting_at(address).size; }
int32_t ion_registry_fd_containing(const void* address) { return containing(address).fd; }

int64_t ion_registry_translate(const void* address) {
  const IonRegistryEntry entry = containing(address);
  return entry.in_use ? static_cast<int64_t>(number(address) + entry.delta) : 0;
}

void* ion_registry_untranslate(int64_t value) {
  const auto place = [=](const IonRegistryEntry& entry) {
    return static_cast<uintptr_t>(value) - entry.delta;
  };
  const IonRegistryEntry found =
      look_up([=](const IonRegistryEntry& entry) { return entry.contains(place(entry)); });
  return found.in_use ? reinterpret_cast<void*>(place(found)) : nullptr;
}

bool ion_sync_for_device(const void* address) { return synchronise(address, SyncType::ForDevice); }
bool ion_sync_for_cpu(const void* address) { return synchronise(address, SyncType::ForCpu); }

// Entries that are clear already stay untouched, and so do their pages in a process without a VPU.
void ion_registry_clear() {
  for (IonRegistryEntry& entry : table) {
    if (entry.in_use) entry = {};
  }
}

}  // namespace sumbra::vpu
