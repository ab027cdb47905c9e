// libion.so: references to buffers, and the descriptors that share them.
#include <unistd.h>

#include "common/journal.h"
#include "ion/driver.h"

namespace sumbra::stand_in {

IonDriver ion_driver;

extern "C" {

int ion_close(int client) {
  if (!admit({"ion_close", {client}}) || ion_driver.clients.erase(client) == 0) return -1;
  return close(client);
}

// The share is a descriptor of its own for the same memory file, so closing it leaves the buffer's
// own open.
int ion_share(int client, int handle, int* fd) {
  if (!admit({"ion_share"}) || !ion_driver.knows(client, handle)) return -1;
  *fd = dup(ion_driver.buffers[handle].file);
  if (*fd < 0) return -1;
  ion_driver.shares[*fd] = handle;
  return 0;
}

// Gives back the handle that was shared, with one more reference, which needs its own ion_free.
int ion_import(int client, int fd, int* handle) {
  const auto share = ion_driver.shares.find(fd);
  if (!admit({"ion_import", {fd}}) || share == ion_driver.shares.end()) return -1;
  if (!ion_driver.knows(client, share->second)) return -1;
  *handle = share->second;
  ++ion_driver.buffers[*handle].references;
  return 0;
}

int ion_free(int client, int handle) {
  if (!admit({"ion_free", {handle}}) || !ion_driver.knows(client, handle)) return -1;
  IonDriver::Buffer& buffer = ion_driver.buffers[handle];
  // Allocation counts as the first reference: after one import, the first free goes from 2 to 1
  // and the second closes the file.
  if (--buffer.references == 0) {
    close(buffer.file);
    ion_driver.buffers.erase(handle);
  }
  return 0;
}
}

}  // namespace sumbra::stand_in
