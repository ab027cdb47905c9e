// A libOpenCL.so in front of the system's, which it depends on and so lends every other entry point. A
// driver that runs on the CPU names the CPU's vendor; this names the one that a test wants.
#include <dlfcn.h>

#include <cstdio>

#include "backends/opencl/runtime/cl.h"

using namespace sumbra::cl;

extern "C" {

const char* shim_vendor = "";

Status clGetDeviceInfo(Device device, Uint what, size_t room, void* out, size_t* size) {
  if (what == kDeviceVendor) {
    std::snprintf(static_cast<char*>(out), room, "%s", shim_vendor);
    return kSuccess;
  }
  static void* const system_library = dlopen("libOpenCL.so.1", RTLD_NOW);
  return reinterpret_cast<decltype(&clGetDeviceInfo)>(dlsym(system_library, __func__))(device, what, room,
                                                                                       out, size);
}
}
