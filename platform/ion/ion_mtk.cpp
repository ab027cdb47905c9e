// libion_mtk.so: clients, allocation, mappings and cache synchronisation. Where the driver is not coherent, a
// mapping is the host's own copy of the buffer, and synchronising copies the named bytes one way or the
// other.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "backends/remote/vpu/wire.h"
#include "common/journal.h"
#include "ion/driver.h"

namespace sumbra::stand_in {
namespace {

// Never on a standard stream's descriptor, so that a test can have a share land there.
int memory_file(size_t length) {
  const int first = memfd_create("ion", 0);
  // F_DUPFD_CLOEXEC takes the lowest free descriptor from 3 up. The first descriptor is closed
  // either way, and a failure at any step comes out as -1.
  const int file = ftruncate(first, static_cast<off_t>(length)) == 0 ? fcntl(first, F_DUPFD_CLOEXEC, 3) : -1;
  close(first);
  return file;
}

}  // namespace

extern "C" {

// A client is the descriptor of an empty memory file, so its number is unique while open and
// ion_close has something real to close.
int mt_ion_open(const char* name) {
  if (!admit({"mt_ion_open", {}, {bytes_at(name, std::string_view(name).size())}})) return -1;
  return *ion_driver.clients.insert(memory_file(0)).first;
}

int ion_alloc_mm(int client, size_t length, size_t alignment, unsigned flags, int* handle) {
  const Call call = {"ion_alloc_mm", {static_cast<int64_t>(length), static_cast<int64_t>(alignment), flags}};
  if (!admit(call) || !ion_driver.clients.contains(client)) return -1;
  const int file = memory_file(length);
  if (file < 0) return -1;
  *handle = ion_driver.next_handle++;
  // The first reference belongs to the caller. The alignment is only noted in the journal.
  ion_driver.buffers[*handle] = {file, 1};
  return 0;
}

void* ion_mmap(int, void* hint, size_t length, int protection, int flags, int fd, off_t offset) {
  const auto share = ion_driver.shares.find(fd);
  if (!admit({"ion_mmap"}) || share == ion_driver.shares.end()) return MAP_FAILED;
  const bool own_copy = !ion_driver.coherent;
  void* const address = own_copy ? mmap(hint, length, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mmap(hint, length, protection, flags, fd, offset);
  if (address == MAP_FAILED) return MAP_FAILED;
  // Starts the host's copy with the buffer's present bytes. From here on the two differ until
  // ion_custom_ioctl copies between them.
  if (own_copy && pread(fd, address, length, offset) < 0) {
    munmap(address, length);
    return MAP_FAILED;
  }
  // Keyed by start address, which ion_munmap looks up exactly and ion_custom_ioctl searches by
  // range.
  ion_driver.mappings[address] = {length, share->second, offset, own_copy};
  return address;
}

int ion_munmap(int, void* address, size_t length) {
  const auto mapping = ion_driver.mappings.find(address);
  if (!admit({"ion_munmap"}) || mapping == ion_driver.mappings.end()) return -1;
  // A mapping goes as a whole or not at all.
  if (mapping->second.length != length) return -1;
  ion_driver.mappings.erase(mapping);
  return munmap(address, length);
}

// A descriptor that is not a share is left open and gives -1.
int ion_share_close(int, int fd) {
  return admit({"ion_share_close"}) && ion_driver.shares.erase(fd) != 0 ? close(fd) : -1;
}

int ion_cache_sync_flush_all(int) { return 0; }

// The record has to name bytes inside one of the buffer's own mappings.
int ion_custom_ioctl(int client, unsigned command, void* argument) {
  const auto& record = *static_cast<const vpu::IonCacheSync*>(argument);
  if (!admit({"ion_custom_ioctl", {command}, {bytes_at(&record, sizeof record)}})) return -1;
  if (command != 0 || record.command != 0 || !ion_driver.knows(client, record.handle)) return -1;
  void* const start = const_cast<void*>(record.address);
  // upper_bound finds the first mapping that starts after the address, so only the one before it
  // can hold the address. With mappings at 0x1000 and 0x5000, address 0x1200 steps back to 0x1000
  // and lies 0x200 into it.
  auto mapping = ion_driver.mappings.upper_bound(start);
  if (mapping == ion_driver.mappings.begin()) return -1;
  const auto& [base, view] = *--mapping;
  const size_t into = static_cast<std::byte*>(start) - static_cast<std::byte*>(base);
  // In a mapping of 0x1000 bytes, a start 0x200 in leaves room for at most 0xe00.
  if (view.handle != record.handle || into + record.size > view.length) return -1;
  // A coherent mapping is the buffer itself, so there is nothing to copy.
  if (!view.own_copy) return 0;
  const int file = ion_driver.buffers[view.handle].file;
  const off_t at = view.offset + static_cast<off_t>(into);
  // A transfer that moves fewer bytes than the record names counts as a failure.
  const auto whole = [&](ssize_t moved) { return moved == static_cast<ssize_t>(record.size) ? 0 : -1; };
  switch (record.type) {
    case vpu::SyncType::ForDevice: return whole(pwrite(file, start, record.size, at));
    case vpu::SyncType::ForCpu: return whole(pread(file, start, record.size, at));
  }
  return -1;
}
}

}  // namespace sumbra::stand_in
