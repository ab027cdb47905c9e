// Element-wise arithmetic and activations. The words that are named for their place in a kernel's arguments
// are the model's, and mean something only to the kernel.
#pragma once

#include "backends/opencl/ops/driver.h"

namespace sumbra {

struct ReLUOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  uint32_t argument_word = 0;  // tells the three rectifiers apart
  uint32_t reserved[31] = {};
};
static_assert(sizeof(ReLUOclEnv) == 204);

struct ScaleOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t per_element = 0;  // 1: the scale and the bias are laid out like the output
  uint32_t reserved[29] = {};
};
static_assert(sizeof(ScaleOclEnv) == 204);

// Of Normalize and UnfixPoint, which the GPU computes as a Scale.
struct AffineOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t reserved[32] = {};
};
static_assert(sizeof(AffineOclEnv) == 212);

// What a kernel combines a full-size operand with.
enum class Broadcast : uint32_t { Matrix = 0, Vector = 1, Scalar = 2 };

// One kernel for each input after the first. All but the last write a partial result.
struct EltwiseOclEnv {
  static constexpr size_t kKernels = 7;

  uint32_t class_word = 0;
  OclKernelSlot kernels[kKernels] = {};
  Temporary partials[kKernels - 1] = {};
  uint32_t partial_storages[kKernels - 1] = {};
  Broadcast modes[kKernels] = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t reserved[31] = {};
};
static_assert(sizeof(EltwiseOclEnv) == 1364 && offsetof(EltwiseOclEnv, partial_storages) == 1180 &&
              offsetof(EltwiseOclEnv, record_word) == 1232);

extern const OclOperatorClass kEltwiseOclClass, kReLUOclClass, kReLU6OclClass, kPReLUOclClass,
    kSigmoidOclClass, kTanHOclClass, kHardSwishOclClass, kSoftplusOclClass, kChannelMaxMaskOclClass,
    kEluOclClass, kMathFunctionOclClass, kClampOclClass, kEqualSelectOclClass, kScaleOclClass,
    kNormalizeOclClass, kUnfixPointOclClass;

}  // namespace sumbra
