// Normalisations. The GPU's GroupNorm, LayerNorm and InstanceNormMad serve whichever layer a model gives
// them; their records here are those of the classes that fit.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

using TolN_BatchNormLayer = PlainLayer<OpType::BatchNorm, 68>;

// Any other value counts as None.
enum class AffineMode : int32_t { None = 0, ScaleAndBias = 4 };

struct TolN_InstanceNormLayer {
  static constexpr OpType kOp = OpType::InstanceNorm;
  TolN_Layer head = {};
  float epsilon = 0.0f;
  AffineMode affine = AffineMode::None;  // gamma is constant 0, beta constant 1
  Activation activation = Activation::None;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_InstanceNormLayer) == 76 && offsetof(TolN_InstanceNormLayer, activation) == 40);

struct TolN_GroupNormLayer {
  static constexpr OpType kOp = OpType::LayerOp47;
  TolN_Layer head = {};
  float epsilon = 0.0f;
  int32_t group = 1;
  uint32_t reserved[10] = {};
};
static_assert(sizeof(TolN_GroupNormLayer) == 80);

struct TolN_LayerNormLayer {
  static constexpr OpType kOp = OpType::LayerOp115;
  TolN_Layer head = {};
  float epsilon = 0.0f;
  int32_t over_planes = 0;  // 0: over rows
  uint32_t reserved[11] = {};
};
static_assert(sizeof(TolN_LayerNormLayer) == 84);

// An instance normalisation whose scale and bias are inputs 1 and 2.
struct TolN_InstanceNormMadLayer {
  static constexpr OpType kOp = OpType::LayerOp105;
  TolN_Layer head = {};
  int32_t mode = 0;  // only 0 is computed
  float epsilon = 0.0f;
  uint32_t reserved[10] = {};
};
static_assert(sizeof(TolN_InstanceNormMadLayer) == 80);

struct TolN_GmanLayer {
  static constexpr OpType kOp = OpType::LayerOp53;
  TolN_Layer head = {};
  int32_t length = 0;  // the kernel is given it divided by the channel count
  uint32_t reserved[9] = {};
};
static_assert(sizeof(TolN_GmanLayer) == 72);

struct TolN_MaxSumNormLayer {
  static constexpr OpType kOp = OpType::MaxSumNorm;
  TolN_Layer head = {};
  uint32_t reserved0 = 0;
  float epsilon = 0.0f;
  float threshold = 0.0f;
  uint32_t reserved1[8] = {};
};
static_assert(sizeof(TolN_MaxSumNormLayer) == 76 && offsetof(TolN_MaxSumNormLayer, threshold) == 40);

// Divides by the p-norm along an axis.
struct TolN_NormalizeNNLayer {
  static constexpr OpType kOp = OpType::NormalizeNN;
  TolN_Layer head = {};
  float p = 2.0f;
  int32_t axis = kAxisC;
  float epsilon = 1e-12f;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_NormalizeNNLayer) == 76 && offsetof(TolN_NormalizeNNLayer, epsilon) == 40);

struct TolN_NormalizeLayer {
  static constexpr OpType kOp = OpType::Normalize;
  TolN_Layer head = {};
  std::array<float, 4> mean = {};  // by channel
  std::array<float, 4> scale = {};
  uint32_t reserved[9] = {};
};
static_assert(sizeof(TolN_NormalizeLayer) == 100 && offsetof(TolN_NormalizeLayer, scale) == 48);

}  // namespace sumbra
