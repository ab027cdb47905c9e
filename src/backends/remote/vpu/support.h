// What the VPU backend sets up when the library is loaded, and takes down at exit: two locks, the vendor's
// libraries and one ION client. On a machine without those libraries the client stays 0 and nothing is said.
#pragma once

#include <pthread.h>

#include "backends/remote/vpu/vendor.h"

namespace sumbra::vpu {

struct Support {
  pthread_mutex_t* allocation_lock;  // taken before the registry lock
  pthread_mutex_t* registry_lock;
  bool load_attempted;
  void* vpu_library;
  void* vendor_ion_library;
  void* ion_library;
  VendorEntries entries;
  int client;

  // Only then may the entries be called.
  bool available() const { return client != 0; }
};

// Written only by the two functions below, which the loader runs while no other thread is in the library.
extern Support support;

void vpu_ion_static_init();
void vpu_ion_atexit();

}  // namespace sumbra::vpu
