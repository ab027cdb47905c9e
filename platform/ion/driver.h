// The state that libion.so and libion_mtk.so share, in place of the kernel's. A buffer is a memory file, so
// its descriptors and mappings are real. There is no lock: callers must take turns, and the thread sanitizer
// sees it when they do not.
#pragma once

#include <cstddef>
#include <map>
#include <set>

namespace sumbra::stand_in {

struct IonDriver {
  struct Buffer {
    int file;
    int references;
  };

  std::set<int> clients;
  std::map<int, Buffer> buffers;  // by handle
  std::map<int, int> shares;      // handles by share descriptor
  std::map<void*, size_t> mappings;
  int next_handle = 1;

  bool knows(int client, int handle) const { return clients.contains(client) && buffers.contains(handle); }
};

extern IonDriver ion_driver;

}  // namespace sumbra::stand_in
