// The operators at a GPU net's two ends, which move data between the caller's buffers and the device.
#pragma once

#include "backends/opencl/ops/driver.h"

namespace sumbra {

struct IoOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};  // converts between the caller's data type and the tensor's
  Temporary staging = {};         // the data in the caller's type; the stored dims are its capacity
  Unaligned<std::byte*> planar_copy = nullptr;  // on the host, of a caller's buffer with interleaved channels
  uint32_t planar_copy_bytes = 0;
  uint32_t converts = 0;
  uint32_t reserved[30] = {};

  auto owned() { return std::array{&staging}; }
  void reset(Reset why);
};
static_assert(sizeof(IoOclEnv) == 324 && offsetof(IoOclEnv, converts) == 200);

extern const OclOperatorClass kInputOclClass, kOutputOclClass;

}  // namespace sumbra
