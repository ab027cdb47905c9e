/*
 * Opens the device's OpenCL library at run time and keeps the entry points' addresses in one heap
 * table. Loading fills the table in the order of cl::Entry, address_of reads it for the
 * forwarders, and unloading closes the libraries and frees it. The table pointer doubles as the
 * loaded flag and has no lock here, so callers must not overlap.
 */
#include "backends/opencl/runtime/api.h"

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <utility>

namespace sumbra {
namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_GLOBAL;

// Back to back, each with its terminator.
#define SUMBRA_CL_NAME(name, signature) #name "\0"
// Made from the same list as cl::Entry, so the nth name belongs to the nth entry.
constexpr char kEntryNames[] = SUMBRA_CL_ENTRY_POINTS(SUMBRA_CL_NAME);
#undef SUMBRA_CL_NAME

struct OclApiTable {
  void* entries[static_cast<int>(cl::Entry::Count)];
  void* (*load_sphal)(const char* name, int flags);
  int (*unload_sphal)(void* handle);
  void* vndk_support;
  void* opencl;
};

OclApiTable* table = nullptr;

template <class Function>
bool look_up(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  return out != nullptr;
}

// Where Android keeps vendor libraries in a namespace of their own, only its loader reaches them.
void* open_opencl() {
  table->vndk_support = dlopen("libvndksupport.so", kOpenFlags);
  if (table->vndk_support == nullptr) return dlopen("libOpenCL.so", kOpenFlags);
  const bool complete = look_up(table->vndk_support, "android_load_sphal_library", table->load_sphal) &&
                        look_up(table->vndk_support, "android_unload_sphal_library", table->unload_sphal);
  // With the support library present but incomplete, loading fails instead of trying plain dlopen.
  return complete ? table->load_sphal("libOpenCL.so", kOpenFlags) : nullptr;
}

void close_library(void* library) {
  if (library != nullptr && dlclose(library) != 0) dlerror();
}

}  // namespace

bool ocl_runtime_load() {
  if (table != nullptr) return true;
  table = new (std::nothrow) OclApiTable{};
  if (table == nullptr) return false;
  table->opencl = open_opencl();
  if (table->opencl == nullptr) {
    dlerror();
    // Unloading copes with a half-filled table, and may still have the support library to close.
    ocl_runtime_unload();
    return false;
  }
  const char* name = kEntryNames;
  for (void*& entry : table->entries) {
    // A missing entry point stays null without failing the load.
    entry = dlsym(table->opencl, name);
    name += std::strlen(name) + 1;
  }
  return true;
}

void ocl_runtime_unload() {
  if (table == nullptr) return;
  // The library must go back through the loader that opened it, and before the support library
  // that holds the unload function.
  if (table->vndk_support == nullptr) {
    close_library(table->opencl);
  } else if (table->opencl != nullptr) {
    table->unload_sphal(table->opencl);
  }
  close_library(table->vndk_support);
  delete std::exchange(table, nullptr);
}

void* cl::address_of(Entry entry) {
  return table != nullptr ? table->entries[static_cast<int>(entry)] : nullptr;
}

}  // namespace sumbra
