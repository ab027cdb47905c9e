// Operators that join or split tensors, with one kernel for each part after the first. The words that are
// named for their place in a kernel's arguments are the model's, and mean something only to the kernel.
#pragma once

#include "backends/opencl/ops/driver.h"

namespace sumbra {

struct ConcatOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[16] = {};
  uint32_t reserved0[12] = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t appends_constant = 0;  // 1: constant 0 is the last part
  uint32_t part_count = 0;        // set by BindMem
  uint32_t reserved1[30] = {};
};
static_assert(sizeof(ConcatOclEnv) == 1340 && offsetof(ConcatOclEnv, record_word) == 1204);

struct SliceOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[18] = {};
  uint32_t reserved[8] = {};
};
static_assert(sizeof(SliceOclEnv) == 1332);

// The inputs are folded from left to right; every kernel but the last writes a partial result.
struct ShuffleChannelConcatOclEnv {
  static constexpr size_t kKernels = 7;

  uint32_t class_word = 0;
  OclKernelSlot kernels[kKernels] = {};
  Temporary partials[kKernels - 1] = {};
  uint32_t partial_storages[kKernels - 1] = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t reserved[32] = {};
};
static_assert(sizeof(ShuffleChannelConcatOclEnv) == 1340 &&
              offsetof(ShuffleChannelConcatOclEnv, record_word) == 1204);

extern const OclOperatorClass kConcatOclClass, kSliceOclClass, kShuffleChannelConcatOclClass;

}  // namespace sumbra
