/*
 * Makes OpenCL kernels out of the runtime's prebuilt programs, gives them arguments and sizes, and
 * enqueues them on the shared queue. The slot functions do this through the OclKernel that a slot
 * owns. A kernel is created first, then takes its arguments and work size, and then runs.
 * Enqueueing does not wait for the work to finish.
 */
#include "backends/opencl/runtime/kernel.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <new>

#include "base/arithmetic.h"

namespace sumbra {

OclKernel::~OclKernel() {
  if (kernel_ != nullptr) ocl_clReleaseKernel(kernel_);
}

// The program name is built from the kernel name, the storage mode and the precision: "conv" at
// half precision on a device that prefers images gives "conv_image_half".
bool OclKernel::Create(const char* name, uint32_t index) {
  if (kernel_ != nullptr) return true;
  char text[kOclNameSize];
  std::snprintf(text, sizeof text, "%s%s%s", name, OclIsBufferMode() ? "_buffer" : "_image",
                half_ ? "_half" : "");
  const OclProgram* program = OclRuntime::instance().GetProgram(text);
  if (program == nullptr) return false;
  // Kernel 0 exists, because the runtime refuses a program without kernels. The index is settled
  // here so that the KernelInfo and the name below belong to the same kernel.
  if (index >= program->kernel_count) index = 0;
  info_ = program->kernels[index];

  std::snprintf(text, sizeof text, "encrypted_kernel_name_%d", static_cast<int>(index));
  cl::Status error = cl::kSuccess;
  kernel_ = ocl_clCreateKernel(program->handle, text, &error);
  return kernel_ != nullptr && error == cl::kSuccess;
}

bool OclKernel::SetArg(uint32_t index, size_t bytes, const void* value) {
  return ocl_clSetKernelArg(kernel_, index, bytes, value) == cl::kSuccess;
}

// Depth, channels and batch share the third dimension. With 10 channels, batch 2, depth 1 and a
// kernel that takes 4 channels at a time, it is 1 * 3 * 2 = 6.
void OclKernel::SetGlobalSize(const WorkExtents& extents) {
  const int64_t planes = size_product(divide_up(extents.d, info_.d), divide_up(extents.c, info_.c),
                                      divide_up(extents.n, info_.n));
  global_ = {divide_up<size_t>(extents.w, info_.w), divide_up<size_t>(extents.h, info_.h),
             static_cast<size_t>(planes)};
}

void OclKernel::SetLocalSize(const LocalSize& wanted, bool tuned) {
  constexpr LocalSize kAdrenoDefault = {4, 4, 4};
  // A limit left at zeros makes every local size 0, which Run passes on as null so that the driver
  // chooses.
  LocalSize limit = {};
  if (std::count(wanted.begin(), wanted.end(), 0) == 0) {
    limit = wanted;
  } else if (!tuned && OclRuntime::instance().vendor() == Vendor::Qualcomm) {
    limit = kAdrenoDefault;
  }
  // Needs the global size to be set already, as no local size may exceed it.
  for (size_t i = 0; i < local_.size(); ++i) local_[i] = std::min(static_cast<size_t>(limit[i]), global_[i]);
}

size_t OclKernel::GetMaxWorkGroupSize() const {
  const cl::Device device = OclRuntime::instance().device();
  size_t of_device = 0, of_kernel = 0;
  const bool known = ocl_clGetDeviceInfo(device, cl::kDeviceMaxWorkGroupSize, sizeof of_device, &of_device,
                                         nullptr) == cl::kSuccess &&
                     ocl_clGetKernelWorkGroupInfo(kernel_, device, cl::kKernelWorkGroupSize, sizeof of_kernel,
                                                  &of_kernel, nullptr) == cl::kSuccess;
  return known ? std::min(of_device, of_kernel) : 0;
}

bool OclKernel::Run() const {
  if (global_[0] == 0) return true;
  return ocl_clEnqueueNDRangeKernel(OclRuntime::instance().queue(), kernel_, global_.size(), nullptr,
                                    global_.data(), local_[0] != 0 ? local_.data() : nullptr, 0, nullptr,
                                    nullptr) == cl::kSuccess;
}

// The old kernel goes first, so a failure leaves the slot empty.
bool OclCreateKernel(OclKernelSlot& slot, const char* name, DataType type) {
  OclDestroyKernel(slot);
  std::unique_ptr<OclKernel> kernel(new (std::nothrow) OclKernel(type == DataType::F16));
  if (kernel == nullptr || !kernel->Create(name, slot.kernel_index)) return false;
  slot.kernel = kernel.release();
  return true;
}

void OclDestroyKernel(OclKernelSlot& slot) {
  delete static_cast<OclKernel*>(slot.kernel);
  slot.kernel = nullptr;
}

bool OclSetKernelArg(OclKernelSlot& slot, size_t bytes, const void* value) {
  OclKernel* const kernel = slot.kernel;
  return kernel != nullptr && kernel->SetArg(slot.next_argument++, bytes, value);
}

bool OclSetWorkSize(OclKernelSlot& slot, WorkExtents extents) {
  OclKernel* const kernel = slot.kernel;
  auto& [w, h, d, c, n] = extents;
  if (d == 0) d = 1;
  if (n == 0) n = 1;
  if (kernel == nullptr || std::min({w, h, d, c, n}) <= 0) return false;
  // Only the first extents are recorded; later calls change the kernel's sizes but not these.
  if ((slot.first_w | slot.first_h | slot.first_c | slot.first_d | slot.first_n) == 0) {
    slot.first_w = w;
    slot.first_h = h;
    slot.first_c = c;
    slot.first_d = d;
    slot.first_n = n;
  }
  if (slot.first_d == 0) slot.first_d = 1;
  if (slot.first_n == 0) slot.first_n = 1;
  kernel->SetGlobalSize(extents);
  kernel->SetLocalSize(slot.local, slot.tuned != 0);
  return true;
}

int32_t OclGetMaxWorkGroupSize(const OclKernelSlot& slot) {
  const OclKernel* const kernel = slot.kernel;
  if (kernel == nullptr) return 0;
  // The cap keeps the cast in range, and bit_floor leaves 0 as 0. A limit of 1000 gives 512.
  return static_cast<int32_t>(std::bit_floor(std::min<size_t>(kernel->GetMaxWorkGroupSize(), INT32_MAX)));
}

bool OclRunKernel(const OclKernelSlot& slot) {
  const OclKernel* const kernel = slot.kernel;
  return kernel == nullptr || kernel->Run();
}

}  // namespace sumbra
