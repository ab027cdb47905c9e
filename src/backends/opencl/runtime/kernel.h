// Kernels. An operator's environment has a slot for each kernel it may run; the model stores the slot, with
// what a tuner chose for it, and only the kernel itself is made at run time.
#pragma once

#include <array>

#include "backends/opencl/runtime/runtime.h"
#include "engine/layers/fields.h"

namespace sumbra {

// What a kernel is run over, in elements.
struct WorkExtents {
  WorkExtents(int32_t width, int32_t height, int32_t depth, int32_t channels, int32_t batch)
      : w(width), h(height), d(depth), c(channels), n(batch) {}
  WorkExtents(const Dims& dims) : WorkExtents(dims.w, dims.h, dims.d, dims.c, dims.n) {}

  int32_t w, h, d, c, n;
};

using LocalSize = std::array<int32_t, 3>;

// It holds no reference on its program, so it must go before the runtime does.
class OclKernel {
 public:
  explicit OclKernel(bool half) : half_(half) {}
  OclKernel(const OclKernel&) = delete;
  OclKernel& operator=(const OclKernel&) = delete;
  ~OclKernel();

  // An index beyond the program's kernels means kernel 0. The rest needs a Create that succeeded.
  bool Create(const char* name, uint32_t index);
  bool SetArg(uint32_t index, size_t bytes, const void* value);
  void SetGlobalSize(const WorkExtents& extents);  // all positive
  void SetLocalSize(const LocalSize& wanted, bool tuned);
  size_t GetMaxWorkGroupSize() const;  // 0 when the driver does not tell
  bool Run() const;                    // enqueues nothing until there is a global size

 private:
  using Size = std::array<size_t, 3>;  // zeros: not set

  bool half_;
  cl::Kernel kernel_ = nullptr;
  KernelInfo info_ = {};
  Size global_ = {}, local_ = {};
};

struct OclKernelSlot {
  Unaligned<OclKernel*> kernel = nullptr;
  int32_t first_w = 0, first_h = 0, first_c = 0;  // the extents it was first given, kept for a tuner
  LocalSize local = {};                           // applies when all three are set
  uint32_t kernel_index = 0;
  uint32_t next_argument = 0;
  int32_t first_d = 0, first_n = 0;
  uint32_t tuned = 0;  // a tuner found no local size better than the driver's choice
  uint32_t reserved[5] = {};
};
static_assert(sizeof(OclKernelSlot) == 72 && alignof(OclKernelSlot) == 4 &&
              offsetof(OclKernelSlot, kernel_index) == 32 && offsetof(OclKernelSlot, tuned) == 48);

// Those that answer a bool answer whether they succeeded. F16 selects the half-precision program.
bool OclCreateKernel(OclKernelSlot& slot, const char* name, DataType type);
void OclDestroyKernel(OclKernelSlot& slot);

// Sets the slot's next argument, and moves on even when that fails.
bool OclSetKernelArg(OclKernelSlot& slot, size_t bytes, const void* value);

// A depth or batch of 0 counts as 1.
bool OclSetWorkSize(OclKernelSlot& slot, WorkExtents extents);

// Rounded down to a power of two; 0 for an empty slot.
int32_t OclGetMaxWorkGroupSize(const OclKernelSlot& slot);

// An empty slot counts as success.
bool OclRunKernel(const OclKernelSlot& slot);

}  // namespace sumbra
