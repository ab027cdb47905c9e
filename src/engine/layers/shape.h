// Layers that move elements without computing: reshapes, reorderings, joins, cuts, pads and repeats.
#pragma once

#include "engine/layers/fields.h"

namespace sumbra {

using TolN_DropoutLayer = PlainLayer<OpType::Dropout, 68>;

#pragma pack(push, 1)
struct TolN_FlattenLayer {
  static constexpr OpType kOp = OpType::Flatten;
  TolN_Layer head = {};
  uint8_t reserved[37] = {};
};
static_assert(sizeof(TolN_FlattenLayer) == 69);
#pragma pack(pop)

struct TolN_PlaceholderLayer {
  static constexpr OpType kOp = OpType::LayerOp64;
  TolN_Layer head = {};
  int32_t mode = 0;
  uint32_t reserved[12] = {};
};
static_assert(sizeof(TolN_PlaceholderLayer) == 84);

struct TolN_ReshapeLayer {
  static constexpr OpType kOp = OpType::Reshape;
  static constexpr int32_t kKeep = 0;    // as a target: the input's extent
  static constexpr int32_t kInfer = -1;  // as a target: what the others leave of the element count
  TolN_Layer head = {};
  Size4 target = {1, 1, 1, 1};
  Layout layout = Layout::NCHW;  // NHWC: elements are taken and placed in that order
  int32_t target_depth = 1;      // multiplied into C unless the layout has a depth
  uint32_t reserved[7] = {};
};
static_assert(sizeof(TolN_ReshapeLayer) == 84 && offsetof(TolN_ReshapeLayer, target_depth) == 52);

struct TolN_PermuteLayer {
  static constexpr OpType kOp = OpType::Permute;
  TolN_Layer head = {};
  std::array<int32_t, 4> order = {kAxisN, kAxisH, kAxisW, kAxisC};  // the input axis of each output axis
  Size4 input_pitches = {};  // these three are the shape rule's, in elements and without padding
  Size4 output_pitches = {};
  int32_t element_count = 0;
  int32_t axis_count = 4;
  int32_t reserved0 = 1;
  uint32_t reserved1[8] = {};
};
static_assert(sizeof(TolN_PermuteLayer) == 124 && offsetof(TolN_PermuteLayer, axis_count) == 84);

struct TolN_TransposeLayer {
  static constexpr OpType kOp = OpType::Transpose;
  TolN_Layer head = {};
  uint32_t reserved0[2] = {};
  std::array<int32_t, 5> order = {};  // of N, C, H, W and then 0; or of N, C, D, H, W
  uint32_t reserved1 = 0;
  Size2 channel_grid = {};  // five axes on a tensor of four: the extents of axes 1 and 2,
  Size2 plane_grid = {};    // and of axes 3 and 4
  uint32_t reserved2[8] = {};
};
static_assert(sizeof(TolN_TransposeLayer) == 112 && offsetof(TolN_TransposeLayer, plane_grid) == 72);

struct TolN_ShuffleChannelLayer {
  static constexpr OpType kOp = OpType::ShuffleChannel;
  TolN_Layer head = {};
  int32_t group = 1;
  uint32_t reserved0[2] = {};
  int32_t kernel_argument = 0;  // GPU: passed on as it is
  int32_t kernel_divisor = 0;   // GPU: the kernel is given the channel count divided by it
  uint32_t reserved1[6] = {};
};
static_assert(sizeof(TolN_ShuffleChannelLayer) == 76 &&
              offsetof(TolN_ShuffleChannelLayer, kernel_divisor) == 48);

struct TolN_ConcatLayer {
  static constexpr OpType kOp = OpType::Concat;
  TolN_Layer head = {};
  int32_t axis = kAxisC;
  std::array<int32_t, 10> multipliers = {};  // 8-bit path, by input
  int32_t shift = 22;
  Activation activation = Activation::None;
  int32_t appends_constant = 0;  // 1: constant 0 follows the inputs, as it always does a single one
  uint32_t reserved[7] = {};
};
static_assert(sizeof(TolN_ConcatLayer) == 116 && offsetof(TolN_ConcatLayer, appends_constant) == 84);

struct TolN_ShuffleChannelConcatLayer {
  static constexpr OpType kOp = OpType::ShuffleChannelConcat;
  TolN_Layer head = {};
  int32_t axis = kAxisC;
  std::array<int32_t, 10> multipliers = {};  // 8-bit path, by input
  int32_t shift = 22;
  uint32_t reserved[9] = {};
};
static_assert(sizeof(TolN_ShuffleChannelConcatLayer) == 116 &&
              offsetof(TolN_ShuffleChannelConcatLayer, shift) == 76);

struct TolN_SliceLayer {
  static constexpr OpType kOp = OpType::Slice;
  TolN_Layer head = {};
  int32_t axis = kAxisN;
  std::array<int32_t, 10> points = {};  // when the first two are 0 the slices are equal
  std::array<int32_t, 10> sizes = {};   // the shape rule sets the last one, or all if they are equal
  int32_t outer = 0;                    // set by the shape rule
  int32_t inner = 0;
  int32_t count = 0;  // of sizes
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_SliceLayer) == 160 && offsetof(TolN_SliceLayer, count) == 124);

struct TolN_StridedSliceLayer {
  static constexpr OpType kOp = OpType::LayerOp61;
  static constexpr int32_t kNoAxis = -1;
  // What a begin or an end stands for.
  static constexpr int64_t position(int32_t word, int64_t extent) {
    return word < 0 ? word + extent + 1 : word;
  }

  TolN_Layer head = {};
  std::array<int32_t, 5> axes = {kNoAxis, kNoAxis, kNoAxis, kNoAxis, kNoAxis};  // those that are cut
  std::array<int32_t, 5> begins = {};  // by axis; -1 is the end of the input
  std::array<int32_t, 5> ends = {};
  std::array<int32_t, 5> steps = {1, 1, 1, 1, 1};
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_StridedSliceLayer) == 144 && offsetof(TolN_StridedSliceLayer, steps) == 92);

// Inputs: the data, then the indexes.
struct TolN_GatherLayer {
  static constexpr OpType kOp = OpType::LayerOp111;
  TolN_Layer head = {};
  int32_t axis = kAxisN;
  Layout layout = Layout::NCHW;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_GatherLayer) == 72);

struct TolN_TileLayer {
  static constexpr OpType kOp = OpType::Tile;
  TolN_Layer head = {};
  Size4 out_size = {};  // with out_depth, the output when all multiples are 0
  uint32_t reserved0 = 0;
  Size4 multiples = {};
  int32_t depth_multiple = 0;
  int32_t out_depth = 0;
  uint32_t reserved1[2] = {};
};
static_assert(sizeof(TolN_TileLayer) == 84 && offsetof(TolN_TileLayer, out_depth) == 72);

// Which varies slowest in the channel index: the place in the block (DCR) or the channel (CRD).
enum class BlockOrder : int32_t { DCR = 0, CRD = 1 };

template <OpType Op>
struct DepthBlockLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  uint32_t reserved0 = 0;
  int32_t block = 1;
  int32_t variant = 0;  // the shape rules take 0, DepthToSpace's anything below 2
  BlockOrder mode = BlockOrder::DCR;
  uint32_t reserved1[7] = {};
};
using TolN_DepthToSpaceLayer = DepthBlockLayer<OpType::DepthToSpace>;
using TolN_SpaceToDepthLayer = DepthBlockLayer<OpType::LayerOp29>;
static_assert(sizeof(TolN_DepthToSpaceLayer) == 76 && offsetof(TolN_DepthToSpaceLayer, mode) == 44);

template <OpType Op, size_t Bytes>
struct BatchBlockLayer {
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  int32_t block = 1;
  int32_t kernel_argument = 0;  // GPU: lies where a DepthBlockLayer has its block
  uint32_t reserved0 = 0;
  BlockOrder mode = BlockOrder::DCR;
  uint32_t reserved1[(Bytes - 48) / 4] = {};
};
using TolN_BatchToSpaceLayer = BatchBlockLayer<OpType::BatchToSpace, 68>;
using TolN_SpaceToBatchLayer = BatchBlockLayer<OpType::LayerOp87, 72>;
static_assert(sizeof(TolN_BatchToSpaceLayer) == 68 && sizeof(TolN_SpaceToBatchLayer) == 72);

struct TolN_UpSampleLayer {
  static constexpr OpType kOp = OpType::UpSample;
  TolN_Layer head = {};
  float scale = 1.0f;  // of the values
  int32_t factor = 2;  // of the height and the width
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_UpSampleLayer) == 72);

struct TolN_UpSample3DLayer {
  static constexpr OpType kOp = OpType::LayerOp56;
  TolN_Layer head = {};
  int32_t factor_d = 1;
  int32_t factor_w = 1;
  int32_t factor_h = 1;
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_UpSample3DLayer) == 76 && offsetof(TolN_UpSample3DLayer, factor_h) == 40);

struct TolN_PadLayer {
  static constexpr OpType kOp = OpType::Pad;
  TolN_Layer head = {};
  BorderMode border_mode = BorderMode::Constant;
  PadPair n = {}, h = {}, w = {}, c = {};
  float border_value = 0.0f;
  PadPair d = {};
  uint32_t reserved[6] = {};
};
static_assert(sizeof(TolN_PadLayer) == 104 && offsetof(TolN_PadLayer, d) == 72);

struct TolN_PaddingLayer {
  static constexpr OpType kOp = OpType::LayerOp68;
  TolN_Layer head = {};
  BorderMode border_mode = BorderMode::Constant;
  float border_value = 0.0f;
  PadPair n = {}, c = {}, h = {}, w = {};
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_PaddingLayer) == 104 && offsetof(TolN_PaddingLayer, w) == 64);

// Appends channels that hold one value.
struct TolN_ConstExpandLayer {
  static constexpr OpType kOp = OpType::LayerOp58;
  TolN_Layer head = {};
  float value = 0.0f;
  int32_t added_channels = 1;
  int32_t axis = kAxisN;  // must be set to kAxisC
  uint32_t reserved[8] = {};
};
static_assert(sizeof(TolN_ConstExpandLayer) == 76 && offsetof(TolN_ConstExpandLayer, axis) == 40);

}  // namespace sumbra
