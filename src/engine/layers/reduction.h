// Layers that combine the elements along an axis: products of matrices, softmax, reductions, selections.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

using TolN_ChannelMaxMaskLayer = PlainLayer<OpType::ChannelMaxMask, 68>;

// Constants: the weights, then the bias if there is one; slopes come last.
struct TolN_InnerProductLayer {
  static constexpr OpType kOp = OpType::InnerProduct;
  TolN_Layer head = {};
  int32_t multiplier = 0;  // 8-bit path
  int32_t shift = 0;
  int32_t out_count = 1;
  int32_t has_bias = 0;
  Size4 out_size = {1, 1, 1, 1};  // its n is not read
  Activation activation = Activation::None;
  int32_t row_length = 0;  // an input of this width keeps its shape, with rows of out_count
  uint32_t reserved[6] = {};
};
static_assert(sizeof(TolN_InnerProductLayer) == 96 && offsetof(TolN_InnerProductLayer, row_length) == 68);

// Of the product A x B.
enum class MatMulOperands : int32_t { Inputs = 0, ConstantFirst = 1, ConstantSecond = 2 };

struct TolN_MatMulLayer {
  static constexpr OpType kOp = OpType::MatMul;
  TolN_Layer head = {};
  Activation activation = Activation::None;
  MatMulOperands operands = MatMulOperands::Inputs;
  int32_t constant_extent = 0;  // the output's rows for a constant A, its columns for a constant B
  uint32_t reserved[5] = {};
};
static_assert(sizeof(TolN_MatMulLayer) == 64 && offsetof(TolN_MatMulLayer, constant_extent) == 40);

struct TolN_SoftmaxLayer {
  static constexpr OpType kOp = OpType::Softmax;
  TolN_Layer head = {};
  int32_t axis = kAxisC;
  int32_t inner = 1;  // set by the shape rule
  int32_t outer = 1;
  uint32_t reserved0 = 0;
  std::array<uint16_t, 256> table = {};  // 8-bit path: the weight of a byte this far below the maximum
  uint32_t reserved1[8] = {};
};
static_assert(sizeof(TolN_SoftmaxLayer) == 592 && offsetof(TolN_SoftmaxLayer, table) == 48);

enum class ReductionMethod : int32_t { Mean = 0, Sum = 1, Max = 5, Min = 6 };

struct TolN_ReductionLayer {
  static constexpr OpType kOp = OpType::Reduction;
  TolN_Layer head = {};
  ReductionMethod method = ReductionMethod::Mean;
  std::array<int32_t, 5> reduces = {};  // 1 for each axis that goes
  uint32_t reserved[9] = {};
};
static_assert(sizeof(TolN_ReductionLayer) == 92 && offsetof(TolN_ReductionLayer, reduces) == 36);

// Volume is depth, height and width together; its result is three coordinates.
enum class ArgAxis : int32_t { None = 0, Channel = 1, Width = 3, Volume = 7 };

template <OpType Op>
struct ArgLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  ArgAxis axis = ArgAxis::None;
  uint32_t reserved[8] = {};
};
using TolN_ArgMaxLayer = ArgLayer<OpType::ArgMax>;
using TolN_ArgMinLayer = ArgLayer<OpType::ArgMin>;
static_assert(sizeof(TolN_ArgMaxLayer) == 68);

// Outputs: the values and their indexes.
struct TolN_TopKLayer {
  static constexpr OpType kOp = OpType::LayerOp112;
  TolN_Layer head = {};
  int32_t axis = kAxisN;
  int32_t k = 0;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_TopKLayer) == 72);

struct TolN_CostVolumeLayer {
  static constexpr OpType kOp = OpType::LayerOp113;
  TolN_Layer head = {};
  uint32_t reserved0 = 0;
  int32_t kernel_argument = 0;  // passed on as it is
  int32_t out_channels = 0;
  uint32_t reserved1[12] = {};
};
static_assert(sizeof(TolN_CostVolumeLayer) == 92 && offsetof(TolN_CostVolumeLayer, out_channels) == 40);

struct TolN_LstmLayer {
  static constexpr OpType kOp = OpType::LayerOp82;
  TolN_Layer head = {};
  uint32_t reserved0 = 0;
  int32_t out_width = 0;
  uint32_t reserved1[9] = {};
};
static_assert(sizeof(TolN_LstmLayer) == 76);

}  // namespace sumbra
