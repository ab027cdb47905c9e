// The one OpenCL environment that all GPU nets of a process share: a device, a context, an in-order queue
// and the programs built so far. The first net to acquire it sets it up and the last to release it tears it
// down; in between its fields do not change, and are read without a lock.
#pragma once

#include <memory>
#include <mutex>
#include <span>

#include "backends/opencl/runtime/api.h"
#include "backends/opencl/runtime/classify.h"

namespace sumbra {

// How many elements one work item handles along each extent.
struct KernelInfo {
  int32_t w, h, d, c, n;
};

// A prebuilt program, with one KernelInfo for each of its kernels.
struct OclProgramBinary {
  std::span<const unsigned char> binary;
  std::span<const KernelInfo> kernels;
};

// The library comes without programs. Whoever has some supplies a function that finds them by key: a
// program name followed by the device tag. What it answers is copied before it is called again.
struct OclBinaryRegistry {
  using Finder = const OclProgramBinary* (*)(const char* key);
  static void Supply(Finder finder);
};

// A kernel name, a program name or a registry key. The longest has ten printed integers.
inline constexpr size_t kOclNameSize = 256;

struct OclProgram {
  ~OclProgram();

  char name[kOclNameSize] = {};
  cl::Program handle = nullptr;
  std::unique_ptr<KernelInfo[]> kernels;
  size_t kernel_count = 0;
  OclProgram* next = nullptr;
};

class OclRuntime {
 public:
  static OclRuntime& instance();

  // Every Init, failed or not, is matched by one Release. After a failed set-up Init keeps failing until all
  // its users have left.
  bool Init();
  void Release();

  // Null when there is no such program or it does not build. It lives until the last Release.
  const OclProgram* GetProgram(const char* name);

  cl::Device device() const { return device_; }
  cl::Context context() const { return context_; }
  cl::Queue queue() const { return queue_; }
  Vendor vendor() const { return vendor_; }
  const char* device_tag() const { return device_tag_; }

 private:
  friend OclBinaryRegistry;

  bool SelectPlatform(cl::Uint index);
  bool SelectDevice(cl::Uint index);
  bool QueryDeviceInfo();
  bool CreateContext();
  bool CreateCommandQueue();
  bool ClassifyGpu();
  const OclProgram* CreateProgram(const char* name);
  const OclProgramBinary* LoadProgramBinary(const char* name, cl::Program& handle) const;

  std::mutex mutex_;
  int32_t users_ = 0;
  bool ready_ = false;
  OclBinaryRegistry::Finder find_binary_ = nullptr;

  cl::Platform platform_ = nullptr;
  cl::Device device_ = nullptr;
  cl::Context context_ = nullptr;
  cl::Queue queue_ = nullptr;
  Vendor vendor_ = Vendor::None;
  char device_tag_[64] = {};
  std::unique_ptr<char[]> extensions_, driver_version_;
  OclProgram* programs_ = nullptr;  // not freed at exit, when the driver may be gone
};

inline bool OclRuntime_Acquire() { return OclRuntime::instance().Init(); }
inline void OclRuntime_Release() { OclRuntime::instance().Release(); }

// Whether tensors live in buffers rather than images.
bool OclIsBufferMode();

bool OclFinish();
bool OclFlush();

}  // namespace sumbra
