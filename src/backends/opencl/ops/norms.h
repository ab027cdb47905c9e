// Normalisations. Most take two steps: one reduces each group of channels to two statistics, the other
// applies them. The words that are named for their place in a kernel's arguments are the model's, and mean
// something only to the kernel.
#pragma once

#include "backends/opencl/ops/driver.h"

namespace sumbra {

// Of InstanceNorm and GroupNorm.
struct InstanceNormOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[2] = {};
  uint32_t reserved0[36] = {};
  Temporary first = {};  // the statistics
  uint32_t reserved1[56] = {};
  Temporary second = {};
  uint32_t reserved2[2] = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t option_offsets[2] = {};  // of the statistics in a run option's buffer, in bytes
  uint32_t has_statistics = 0;      // set at run time, once they were measured or supplied
  uint32_t reserved3[27] = {};

  auto owned() { return std::array{&first, &second}; }
  void reset(Reset) { has_statistics = 0; }
};
static_assert(sizeof(InstanceNormOclEnv) == 876 && offsetof(InstanceNormOclEnv, first) == 292 &&
              offsetof(InstanceNormOclEnv, second) == 628 &&
              offsetof(InstanceNormOclEnv, record_word) == 748);

struct LayerNormOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[2] = {};
  Temporary first = {}, second = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  int32_t group = 0;
  uint32_t reserved[31] = {};

  auto owned() { return std::array{&first, &second}; }
};
static_assert(sizeof(LayerNormOclEnv) == 508);

struct InstanceNormMadOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[2] = {};
  Temporary first = {}, second = {};
  uint32_t option_offsets[2] = {};
  uint32_t argument_words[2] = {};
  uint32_t has_statistics = 0;  // set at run time, once they were measured or supplied
  uint32_t reserved[31] = {};

  auto owned() { return std::array{&first, &second}; }
  void reset(Reset) { has_statistics = 0; }
};
static_assert(sizeof(InstanceNormMadOclEnv) == 516);

struct MaxSumNormOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[2] = {};
  Temporary selected = {};  // the values that passed the threshold
  uint32_t selected_storage = 0;
  uint32_t reserved[31] = {};

  auto planned() { return std::array{&selected}; }
};
static_assert(sizeof(MaxSumNormOclEnv) == 388);

extern const OclOperatorClass kInstanceNormOclClass, kGroupNormOclClass, kLayerNormOclClass,
    kInstanceNormMadOclClass, kMaxSumNormOclClass, kNormalizeNNOclClass, kBatchNormOclClass;

}  // namespace sumbra
