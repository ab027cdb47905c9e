// The direct and the transposed convolutions. A window's shape is part of the kernel's name, so every shape
// is a program of its own. The constants are the weights, the bias and a third one, which may be absent. The
// words that are named for their place in a kernel's arguments are the model's, and mean something only to
// the kernel.
#pragma once

#include "backends/opencl/ops/border.h"

namespace sumbra {

// Which kernel a layer with several groups takes. Any other value is Depthwise too, but like Grouped gives
// way to the kernel for a window that covers the whole input.
enum class GroupKernel : uint32_t { Grouped = 0, Depthwise = 1 };

// Of Convolution and Conv3D.
struct ConvolutionOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[2] = {};
  OptionalTemporary padded = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  GroupKernel group_kernel = GroupKernel::Grouped;  // not read by Conv3D
  uint32_t reserved[31] = {};
};
static_assert(sizeof(ConvolutionOclEnv) == 404 && offsetof(ConvolutionOclEnv, record_word) == 268);

struct DeConvolutionOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[2] = {};
  OptionalTemporary padded = {};
  Pads input_pads = {};
  OclKernelSlot detached_kernel = {};  // makes the output from the uncropped result
  OptionalTemporary uncropped = {};
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t reserved0 = 0;
  Pads crops = {};  // negative where the output is larger than the result
  uint32_t reserved1[27] = {};
};
static_assert(sizeof(DeConvolutionOclEnv) == 612 && offsetof(DeConvolutionOclEnv, detached_kernel) == 284 &&
              offsetof(DeConvolutionOclEnv, crops) == 488);

// The weights are the second input, so the constants begin with the bias.
struct ConvRuntimeWeightOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[3] = {};
  OptionalTemporary padded = {};
  Temporary weights = {};  // in the order that the convolution reads; filled on every run
  uint32_t reserved0 = 0;
  GroupKernel group_kernel = GroupKernel::Grouped;
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t reserved1[32] = {};

  auto owned() { return std::array{&weights}; }
  auto planned() { return std::array{&padded.record}; }
};
static_assert(sizeof(ConvRuntimeWeightOclEnv) == 596 && offsetof(ConvRuntimeWeightOclEnv, weights) == 340 &&
              offsetof(ConvRuntimeWeightOclEnv, group_kernel) == 456);

extern const OclOperatorClass kConvolutionOclClass, kConv3DOclClass, kDeConvolutionOclClass,
    kConvRuntimeWeightOclClass;

}  // namespace sumbra
