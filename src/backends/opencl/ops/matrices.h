// Products of matrices, softmax, selections along an axis, and the LSTM. The words that are named for their
// place in a kernel's arguments are the model's, and mean something only to the kernel.
#pragma once

#include "backends/opencl/ops/driver.h"

namespace sumbra {

// What an inner product sums over.
enum class SummedExtent : uint32_t { Everything = 0, Channels = 1, Row = 2 };

struct InnerProductOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  SummedExtent extent = SummedExtent::Everything;
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t reserved[31] = {};
};
static_assert(sizeof(InnerProductOclEnv) == 212);

struct MatMulOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  uint32_t reserved0[48] = {};
  uint32_t variant = 0;  // no other has a kernel
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t reserved1[31] = {};
};
static_assert(sizeof(MatMulOclEnv) == 404 && offsetof(MatMulOclEnv, variant) == 268);

// BindMem chooses GroupPerRow for long rows, whatever the model stored.
enum class SoftmaxVariant : uint32_t { Plain = 0, GroupPerRow = 3 };
using SoftmaxOclEnv = VariantEnv<SoftmaxVariant>;

struct TopKOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  Temporary scratch = {};
  uint32_t reserved[32] = {};

  auto owned() { return std::array{&scratch}; }
};
static_assert(sizeof(TopKOclEnv) == 316);

struct LstmOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[3] = {};
  Temporary projection = {};  // the input's share of the gates, for every time step
  Temporary gates = {};       // of one time step
  Temporary cells = {};
  uint32_t projection_storage = 0;
  uint32_t reserved[31] = {};

  auto owned() { return std::array{&gates, &cells}; }
  auto planned() { return std::array{&projection}; }
};
static_assert(sizeof(LstmOclEnv) == 684);

extern const OclOperatorClass kInnerProductOclClass, kMatMulOclClass, kSoftmaxOclClass, kArgMaxOclClass,
    kArgMinOclClass, kTopKOclClass, kCostVolumeOclClass, kLstmOclClass;

}  // namespace sumbra
