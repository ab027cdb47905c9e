// Layers that work element by element.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

using TolN_ReLULayer = PlainLayer<OpType::ReLU, 76>;
using TolN_ReLU6Layer = PlainLayer<OpType::ReLU6, 76>;
using TolN_SoftplusLayer = PlainLayer<OpType::LayerOp49, 64>;
using TolN_EqualSelectLayer = PlainLayer<OpType::EqualSelect, 64>;
using TolN_DequantizeLayer = PlainLayer<OpType::Dequantize, 64>;

// Constants: an upper bound for each channel, then a lower one.
using TolN_ClampLayer = PlainLayer<OpType::Clamp, 64>;

// Constant 0: a slope for each channel; for 8-bit data, the multiplier of its negative side.
struct TolN_PReLULayer {
  static constexpr OpType kOp = OpType::PReLU;
  TolN_Layer head = {};
  int32_t positive_multiplier = 0;  // 8-bit path
  int32_t shift = 0;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_PReLULayer) == 72);

template <OpType Op>
struct TableLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  std::array<uint8_t, 256> table = {};  // 8-bit path: the output for each input byte
  uint32_t reserved[8] = {};
};
using TolN_SigmoidLayer = TableLayer<OpType::Sigmoid>;
using TolN_TanHLayer = TableLayer<OpType::TanH>;
static_assert(sizeof(TolN_SigmoidLayer) == 320);

struct TolN_HardSigmoidLayer {
  static constexpr OpType kOp = OpType::HardSigmoid;
  TolN_Layer head = {};
  float alpha = 0.0f;
  float beta = 0.0f;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_HardSigmoidLayer) == 72);

struct TolN_HardSwishLayer {
  static constexpr OpType kOp = OpType::HardSwish;
  TolN_Layer head = {};
  int32_t multiplier2 = 0;  // 8-bit path
  int32_t multiplier1 = 0;
  int32_t shift = 0;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_HardSwishLayer) == 76 && offsetof(TolN_HardSwishLayer, shift) == 40);

struct TolN_EluLayer {
  static constexpr OpType kOp = OpType::LayerOp109;
  TolN_Layer head = {};
  float alpha = 0.0f;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_EluLayer) == 68);

// The codes are the GPU kernel's. It has no Reciprocal, which it is given as Power with a scalar of -1.
enum class MathFunction : int32_t { Power = 5, Reciprocal = 6 };

struct TolN_MathFunctionLayer {
  static constexpr OpType kOp = OpType::LayerOp62;
  TolN_Layer head = {};
  MathFunction function = MathFunction::Power;
  float scalar = 0.0f;
  uint32_t reserved[11] = {};
};
static_assert(sizeof(TolN_MathFunctionLayer) == 84);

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

enum TolN_EltwiseMethod : uint32_t {
  TOLN_ELTWISEMETHOD_PROD = 0,
  TOLN_ELTWISEMETHOD_SUM = 1,
  TOLN_ELTWISEMETHOD_MAX = 2,
  TOLN_ELTWISEMETHOD_MUL = 3,  // the same as PROD
};

struct TolN_EltwiseLayer {
  static constexpr OpType kOp = OpType::Eltwise;
  TolN_Layer head = {};
  TolN_EltwiseMethod method = TOLN_ELTWISEMETHOD_SUM;
  std::array<int32_t, 10> multipliers = {};  // 8-bit path, by input
  int32_t shift = 22;
  Activation activation = Activation::None;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_EltwiseLayer) == 116 && offsetof(TolN_EltwiseLayer, activation) == 80);

// a * x + y, of the inputs in that order; a has one value a channel, and y is optional.
struct TolN_AxpyLayer {
  static constexpr OpType kOp = OpType::Axpy;
  TolN_Layer head = {};
  int32_t multiplier1 = 0;  // 8-bit path
  int32_t multiplier2 = 0;
  int32_t shift = 22;
  Activation activation = Activation::None;  // the slopes are constant 0
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_AxpyLayer) == 80 && offsetof(TolN_AxpyLayer, activation) == 44);

enum class FixPointMode : int32_t {
  Convert = 0,
  Convert1 = 1,  // the same as Convert
  Reorder = 2,   // between planar and channel-last
  Relayout = 3,
  Padded = 4,    // has a shape rule but no operator
  Convert5 = 5,  // the same as Convert
};

template <OpType Op>
struct FixPointLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  int32_t factor = 1;  // FixPoint multiplies by it; UnfixPoint divides by it, read as unsigned
  FixPointMode mode = FixPointMode::Convert;
  int8_t pad_top = 0, pad_bottom = 0, pad_left = 0, pad_right = 0;  // of mode Padded
  uint32_t reserved[6] = {};
};
using TolN_FixPointLayer = FixPointLayer<OpType::FixPoint>;
using TolN_UnfixPointLayer = FixPointLayer<OpType::UnfixPoint>;
static_assert(sizeof(TolN_FixPointLayer) == 68 && offsetof(TolN_FixPointLayer, pad_right) == 43);

}  // namespace sumbra
