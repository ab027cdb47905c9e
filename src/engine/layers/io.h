// The layers at a net's two ends. Each describes one buffer of the caller.
#pragma once

#include "engine/ids.h"
#include "engine/records.h"

namespace sumbra {

struct TolN_InputLayer {
  static constexpr OpType kOp = OpType::Input;
  TolN_Layer head = {};
  CallerBuffer caller = {};
  uint32_t reserved[2] = {};
  float scale = 0.0f;  // the quantisation the caller should apply
  int32_t zero_point = 0;
};
static_assert(sizeof(TolN_InputLayer) == 104 && offsetof(TolN_InputLayer, scale) == 96);

struct TolN_OutputLayer {
  static constexpr OpType kOp = OpType::Output;
  TolN_Layer head = {};
  CallerBuffer caller = {};
};
static_assert(sizeof(TolN_OutputLayer) == 88 && offsetof(TolN_OutputLayer, caller) == 32);

}  // namespace sumbra
