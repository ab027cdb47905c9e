// The state that libion.so and libion_mtk.so share, in place of the kernel's. A buffer is a memory file, so
// its descriptors and mappings are real. There is no lock: callers must take turns, and the thread sanitizer
// sees it when they do not.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <set>

namespace sumbra::stand_in {

struct IonDriver {
  struct Buffer {
    int file;
    int references;
  };
  struct Mapping {
    size_t length;
    int handle;
    off_t offset;   // into the buffer
    bool own_copy;  // the host's cached copy, which only cache synchronisation exchanges with the buffer
  };

  std::set<int> clients;
  std::map<int, Buffer> buffers;  // by handle
  std::map<int, int> shares;      // handles by share descriptor
  std::map<void*, Mapping> mappings;
  int next_handle = 1;

  // As a device whose caches are not coherent: bytes that the host writes reach the buffer, where the device
  // reads them, only when the host synchronises for the device, and the device's writes reach the host only
  // when it synchronises for the CPU. Holds for the mappings made while it is set.
  bool coherent = true;

  bool knows(int client, int handle) const { return clients.contains(client) && buffers.contains(handle); }
};

extern IonDriver ion_driver;

}  // namespace sumbra::stand_in
