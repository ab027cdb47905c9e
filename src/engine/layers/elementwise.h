// Layers that work element by element. A member's initialiser is the value a newly built layer has.
#pragma once

#include <array>

#include "engine/ids.h"
#include "engine/records.h"

namespace sumbra {

// An activation that an operator applies to its own float output. PReLU's slopes are one of the layer's
// constants, as a rule the last.
enum class Activation : int32_t { None = 0, ReLU = 1, ReLU6 = 2, PReLU = 3 };

struct TolN_ReLULayer {
  static constexpr OpType kOp = OpType::ReLU;
  TolN_Layer head = {};
  uint32_t reserved[11] = {};
};
static_assert(sizeof(TolN_ReLULayer) == 76);

struct TolN_ReLU6Layer {
  static constexpr OpType kOp = OpType::ReLU6;
  TolN_Layer head = {};
  uint32_t reserved[11] = {};
};
static_assert(sizeof(TolN_ReLU6Layer) == 76);

// Constant 0: a slope for each channel; for 8-bit data, the multiplier of its negative side.
struct TolN_PReLULayer {
  static constexpr OpType kOp = OpType::PReLU;
  TolN_Layer head = {};
  int32_t positive_multiplier = 0;  // 8-bit path
  int32_t shift = 0;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_PReLULayer) == 72);

struct TolN_SigmoidLayer {
  static constexpr OpType kOp = OpType::Sigmoid;
  TolN_Layer head = {};
  std::array<uint8_t, 256> table = {};  // 8-bit path: the output for each input byte
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_SigmoidLayer) == 320);

// Constants: the scale, then the bias.
struct TolN_ScaleLayer {
  static constexpr OpType kOp = OpType::Scale;
  TolN_Layer head = {};
  uint32_t reserved0 = 0;
  int32_t multiplier = 0;  // 8-bit path
  int32_t shift = 0;
  Activation activation = Activation::None;
  uint32_t reserved1[8] = {};
};
static_assert(sizeof(TolN_ScaleLayer) == 80 && offsetof(TolN_ScaleLayer, activation) == 44);

}  // namespace sumbra
