// Pooling, and the reductions that share its global kernels.
#pragma once

#include "backends/opencl/ops/border.h"

namespace sumbra {

struct PoolingOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[2] = {};  // pooling, padding
  OptionalTemporary padded = {};
  std::array<int32_t, 4> window = {};  // means something only to the kernel
  PadPair pads_w = {}, pads_h = {};
  uint32_t whole_rows = 0;  // 1: each window is a row of the input
  uint32_t reserved[31] = {};

  auto planned() { return std::array{&padded.record}; }
};
static_assert(sizeof(PoolingOclEnv) == 428 && offsetof(PoolingOclEnv, pads_w) == 284);

struct Pooling3DOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[2] = {};
  OptionalTemporary padded = {};
  std::array<int32_t, 6> window = {};
  PadPair pads_w = {}, pads_h = {}, pads_d = {};
  uint32_t reserved[32] = {};

  auto planned() { return std::array{&padded.record}; }
};
static_assert(sizeof(Pooling3DOclEnv) == 444 && offsetof(Pooling3DOclEnv, pads_w) == 292);

enum class ReducedExtent : uint32_t { Volume = 0, Channels = 1 };

struct ReductionOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  ReducedExtent extent = ReducedExtent::Volume;
  float scale = 1.0f;  // of the sum; a maximum or minimum is passed whatever this holds
  uint32_t reserved[30] = {};

  void reset(Reset why) {
    if (why == Reset::Release) scale = 1.0f;
  }
};
static_assert(sizeof(ReductionOclEnv) == 204);

extern const OclOperatorClass kPoolingOclClass, kPooling3DOclClass, kReductionOclClass;

}  // namespace sumbra
