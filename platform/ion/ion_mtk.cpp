// libion_mtk.so: clients, allocation, mappings and cache synchronisation.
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
  const int file = ftruncate(first, static_cast<off_t>(length)) == 0 ? fcntl(first, F_DUPFD_CLOEXEC, 3) : -1;
  close(first);
  return file;
}

}  // namespace

extern "C" {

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
  ion_driver.buffers[*handle] = {file, 1};
  return 0;
}

void* ion_mmap(int, void* hint, size_t length, int protection, int flags, int fd, off_t offset) {
  if (!admit({"ion_mmap"})) return MAP_FAILED;
  void* const address = mmap(hint, length, protection, flags, fd, offset);
  if (address != MAP_FAILED) ion_driver.mappings[address] = length;
  return address;
}

int ion_munmap(int, void* address, size_t length) {
  const auto mapping = ion_driver.mappings.find(address);
  if (!admit({"ion_munmap"}) || mapping == ion_driver.mappings.end() || mapping->second != length) return -1;
  ion_driver.mappings.erase(mapping);
  return munmap(address, length);
}

int ion_share_close(int, int fd) {
  return admit({"ion_share_close"}) && ion_driver.shares.erase(fd) != 0 ? close(fd) : -1;
}

int ion_cache_sync_flush_all(int) { return 0; }

// Host and device share one cache here, so there is only the record to check.
int ion_custom_ioctl(int client, unsigned command, void* argument) {
  const auto& record = *static_cast<const vpu::IonCacheSync*>(argument);
  if (!admit({"ion_custom_ioctl", {command}, {bytes_at(&record, sizeof record)}})) return -1;
  return ion_driver.knows(client, record.handle) ? 0 : -1;
}
}

}  // namespace sumbra::stand_in
