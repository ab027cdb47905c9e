/*
 * Sets up the process's shared OpenCL environment, and builds and caches the programs that kernels
 * are made from. Init runs a chain of steps in which each uses what earlier ones stored: platform,
 * device, vendor, context, queue, device tag. GetProgram then joins a program name and that tag
 * into a key, asks the supplied finder for a binary and keeps the built program in a linked list.
 * One mutex guards the user count, the finder and the list.
 */
#include "backends/opencl/runtime/runtime.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace sumbra {
namespace {

template <class T>
std::unique_ptr<T[]> zeroed_array(size_t count) {
  // The trailing parentheses zero the elements, and nothrow turns a lack of memory into null.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// Entry `index` of the `count` that `fetch` lists; null when there is none.
template <class Handle>
Handle pick(cl::Uint index, cl::Uint count, auto fetch) {
  // This also covers a count of 0, so no empty list is fetched.
  if (index >= count) return nullptr;
  const auto list = zeroed_array<Handle>(count);
  return list != nullptr && fetch(list.get()) == cl::kSuccess ? list[index] : nullptr;
}

// A string that the device does not give stays null; false only when there is no memory for it.
bool copy_device_string(cl::Device device, cl::Uint what, std::unique_ptr<char[]>& copy) {
  size_t size = 0;
  if (ocl_clGetDeviceInfo(device, what, 0, nullptr, &size) != cl::kSuccess) return true;
  // The extra zeroed byte ends the string even if the driver writes no terminator.
  copy = zeroed_array<char>(size + 1);
  if (copy == nullptr) return false;
  if (ocl_clGetDeviceInfo(device, what, size, copy.get(), nullptr) != cl::kSuccess) copy.reset();
  return true;
}

const char* or_empty(const std::unique_ptr<char[]>& text) { return text != nullptr ? text.get() : ""; }

// Empty when the device does not give it.
auto short_device_string(cl::Device device, cl::Uint what) {
  constexpr size_t kSize = 1024;
  // One byte more than the driver is told of, so the text stays terminated. A string that does not
  // fit makes the query fail and comes out empty.
  std::array<char, kSize + 1> text = {};
  if (ocl_clGetDeviceInfo(device, what, kSize, text.data(), nullptr) != cl::kSuccess) text.front() = '\0';
  return text;
}

// Kernel 0 must exist as the fallback for an index out of range, and the extents must be positive
// because work sizes are divided by them.
bool is_usable(const OclProgramBinary& entry) {
  return !entry.binary.empty() && !entry.kernels.empty() &&
         std::all_of(entry.kernels.begin(), entry.kernels.end(), [](const KernelInfo& info) {
           return std::min({info.w, info.h, info.d, info.c, info.n}) > 0;
         });
}

}  // namespace

void OclBinaryRegistry::Supply(Finder finder) {
  OclRuntime& runtime = OclRuntime::instance();
  // GetProgram reads the finder under the same lock. Programs already built stay cached when the
  // finder changes.
  const std::lock_guard lock(runtime.mutex_);
  runtime.find_binary_ = finder;
}

OclProgram::~OclProgram() {
  if (handle != nullptr) ocl_clReleaseProgram(handle);
}

OclRuntime& OclRuntime::instance() {
  static OclRuntime runtime;
  return runtime;
}

bool OclRuntime::Init() {
  const std::lock_guard lock(mutex_);
  // The count goes up before the outcome is known, so a failed Init needs its Release too. Only
  // the first user runs the chain, which stops at the first step that fails; later users get the
  // stored answer.
  if (users_++ == 0) {
    ready_ = ocl_runtime_load() && SelectPlatform(0) && SelectDevice(0) && QueryDeviceInfo() &&
             CreateContext() && CreateCommandQueue() && ClassifyGpu();
  }
  return ready_;
}

void OclRuntime::Release() {
  const std::lock_guard lock(mutex_);
  // A Release without an Init does nothing. The last one frees the programs first, each unlinked
  // before it is deleted.
  if (users_ == 0 || --users_ > 0) return;
  while (programs_ != nullptr) delete std::exchange(programs_, programs_->next);
  if (queue_ != nullptr) {
    // Waits for work still enqueued before the queue and context are let go.
    ocl_clFinish(queue_);
    ocl_clReleaseCommandQueue(std::exchange(queue_, nullptr));
  }
  if (context_ != nullptr) ocl_clReleaseContext(std::exchange(context_, nullptr));
  device_ = nullptr;
  platform_ = nullptr;
  extensions_.reset();
  driver_version_.reset();
  // Comes after the releases above, which are OpenCL calls themselves. The finder is kept, so a
  // later Init can build programs again.
  ocl_runtime_unload();
  device_tag_[0] = '\0';
  ready_ = false;
}

bool OclRuntime::SelectPlatform(cl::Uint index) {
  cl::Uint count = 0;
  if (ocl_clGetPlatformIDs(0, nullptr, &count) != cl::kSuccess) return false;
  platform_ = pick<cl::Platform>(
      index, count, [count](cl::Platform* list) { return ocl_clGetPlatformIDs(count, list, nullptr); });
  return platform_ != nullptr;
}

bool OclRuntime::SelectDevice(cl::Uint index) {
  cl::Bits type = cl::kDeviceTypeGpu;
  cl::Uint count = 0;
  // Finding no GPU is not an error here: the search then widens to all device types. The lambda
  // below uses whichever type was counted, so the count and the list agree.
  const cl::Status status = ocl_clGetDeviceIDs(platform_, type, 0, nullptr, &count);
  if (status != cl::kSuccess && status != cl::kDeviceNotFound) return false;
  if (count == 0) {
    type = cl::kDeviceTypeAll;
    if (ocl_clGetDeviceIDs(platform_, type, 0, nullptr, &count) != cl::kSuccess) return false;
  }
  device_ = pick<cl::Device>(index, count, [&](cl::Device* list) {
    return ocl_clGetDeviceIDs(platform_, type, count, list, nullptr);
  });
  return device_ != nullptr;
}

bool OclRuntime::QueryDeviceInfo() {
  if (!copy_device_string(device_, cl::kDeviceExtensions, extensions_) ||
      !copy_device_string(device_, cl::kDriverVersion, driver_version_)) {
    return false;
  }
  // An unlisted vendor ends the set-up, so a successful Init implies a known vendor. Missing
  // extension or driver strings do not end it.
  vendor_ = vendor_of(short_device_string(device_, cl::kDeviceVendor).data());
  return vendor_ != Vendor::None;
}

// Both the context and the queue ask for low priority where they can, so that the display comes first.
bool OclRuntime::CreateContext() {
  // Pairs of a property and its value, closed by 0. Only Qualcomm devices get them; the others get
  // null.
  static constexpr cl::ContextProperty kHints[] = {cl::kPerformanceHint, cl::kPerformanceHigh,
                                                   cl::kPriorityHint, cl::kPriorityLow, 0};
  cl::Status error = cl::kSuccess;
  context_ = ocl_clCreateContext(vendor_ == Vendor::Qualcomm ? kHints : nullptr, 1, &device_, nullptr,
                                 nullptr, &error);
  return context_ != nullptr && error == cl::kSuccess;
}

bool OclRuntime::CreateCommandQueue() {
  static constexpr cl::QueueProperty kHints[] = {cl::kQueuePriority, cl::kQueuePriorityLow, 0};
  // The extension text may be null when the device did not give it, hence or_empty before the
  // search.
  const bool takes_hints =
      vendor_ == Vendor::Arm && std::strstr(or_empty(extensions_), "cl_khr_priority_hints") != nullptr;
  cl::Status error = cl::kSuccess;
  queue_ = takes_hints ? ocl_clCreateCommandQueueWithProperties(context_, device_, kHints, &error)
                       : ocl_clCreateCommandQueue(context_, device_, 0, &error);
  return queue_ != nullptr && error == cl::kSuccess;
}

// Programs are keyed "_arm64" whatever the host is.
bool OclRuntime::ClassifyGpu() {
  // The two strings are kept in locals because DeviceStrings only views them; they must outlive
  // the call to classify.
  const auto name = short_device_string(device_, cl::kDeviceName);
  const auto version = short_device_string(device_, cl::kDeviceVersion);
  const GpuModel model = classify(vendor_, {name.data(), version.data(), or_empty(driver_version_)});
  // With the parts "_mali_valhall" and "_r32p1" the tag becomes "_arm64_mali_valhall_r32p1".
  std::snprintf(device_tag_, sizeof device_tag_, "_arm64%s%s", model.family, model.driver);
  return true;
}

const OclProgram* OclRuntime::GetProgram(const char* name) {
  // Held during the build as well, so two threads that ask for the same program do not build it
  // twice. A failure is not remembered: the next request tries again.
  const std::lock_guard lock(mutex_);
  for (const OclProgram* program = programs_; program != nullptr; program = program->next) {
    if (std::strcmp(program->name, name) == 0) return program;
  }
  return CreateProgram(name);
}

// Runs with the mutex held by GetProgram. Until the release at the end, the unique_ptr frees the
// program and its handle on every early return, so the list only has complete programs.
const OclProgram* OclRuntime::CreateProgram(const char* name) {
  std::unique_ptr<OclProgram> program(new (std::nothrow) OclProgram);
  const OclProgramBinary* entry = program != nullptr ? LoadProgramBinary(name, program->handle) : nullptr;
  if (entry == nullptr) return nullptr;
  program->kernels = zeroed_array<KernelInfo>(entry->kernels.size());
  if (program->kernels == nullptr) return nullptr;
  // Copied because the finder's answer need not outlast its next call.
  std::copy(entry->kernels.begin(), entry->kernels.end(), program->kernels.get());
  program->kernel_count = entry->kernels.size();
  std::snprintf(program->name, sizeof program->name, "%s", name);
  program->next = programs_;
  return programs_ = program.release();
}

// The caller owns `handle`, even when the build fails.
const OclProgramBinary* OclRuntime::LoadProgramBinary(const char* name, cl::Program& handle) const {
  // Room for a full name and a full tag, so the key is not cut short.
  char key[kOclNameSize + sizeof device_tag_];
  std::snprintf(key, sizeof key, "%s%s", name, device_tag_);
  const OclProgramBinary* entry = find_binary_ != nullptr ? find_binary_(key) : nullptr;
  if (entry == nullptr || !is_usable(*entry)) return nullptr;
  const size_t size = entry->binary.size();
  const unsigned char* binary = entry->binary.data();
  cl::Status error = cl::kSuccess;
  handle = ocl_clCreateProgramWithBinary(context_, 1, &device_, &size, &binary, nullptr, &error);
  // A program made from a binary must still be built before kernels can be created from it.
  const bool built =
      handle != nullptr && ocl_clBuildProgram(handle, 1, &device_, nullptr, nullptr, nullptr) == cl::kSuccess;
  return built ? entry : nullptr;
}

// Before the first Init the vendor is None, which counts as buffer mode.
bool OclIsBufferMode() { return !prefers_images(OclRuntime::instance().vendor()); }
// Finish blocks until the queue's work is done, whereas Flush only hands it to the device.
bool OclFinish() { return ocl_clFinish(OclRuntime::instance().queue()) == cl::kSuccess; }
bool OclFlush() { return ocl_clFlush(OclRuntime::instance().queue()) == cl::kSuccess; }

}  // namespace sumbra
