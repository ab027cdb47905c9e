/*
 * Maps layers that rearrange or select elements onto OpenCL kernels. A bind step picks a kernel
 * name from the layer or from the variant in its env, and a prepare step then passes the operands
 * with a packed record of extents, pitches and parameters. Both steps have to read the same
 * choice, because the record must fit the kernel that was bound. Some layers borrow another
 * layer's kernel by restating their shape in its terms: a crop becomes a slice with unit steps,
 * and batch blocks become channel blocks. The class objects at the end pair the steps, or give a
 * fixed kernel name where there is nothing to choose.
 */
#include "backends/opencl/ops/moves.h"

#include <algorithm>

#include "backends/opencl/runtime/runtime.h"
#include "engine/layers/image.h"
#include "engine/layers/layer_classes.h"
#include "engine/layers/shape.h"

namespace sumbra {
namespace {

// ---- Reshapes and permutations ----

TolN_Status mf_TolN_Reshape_OCL_BindMem(const OclOp<TolN_ReshapeLayer>& op) {
  // NHWC alone gets the hwc kernel; every other layout value takes the chw one.
  return op.make(0, op.layer().layout == Layout::NHWC ? "reshape_hwc" : "reshape_chw");
}

template <class Layer>
TolN_Status prepare_reshape(const OclOp<Layer>& op) {
  const OclOperand in = op.input(), out = op.output();
  // Input and output can differ in every extent, so the record carries all five of both sides. The
  // output, passed last to set, gives the extents of the run.
  const auto shape =
      record<16>({in.w, in.h, in.d, in.c, in.n, in.pitches, out.w, out.h, out.d, out.c, out.n, out.pitches});
  return op.set(0, {in, out, shape}, out);
}

// The record has five places for the order whatever the number of axes. A caller with fewer pads
// it, as Permute does with a zero, and the count travels beside it.
TolN_Status set_permute(const OclOpBase& op, const std::array<int32_t, 5>& order, int32_t axis_count) {
  const OclOperand in = op.input(), out = op.output();
  const auto shape = record<16>({in.d, in.c, in.pitches, out.d, out.c, out.pitches, order[0], order[1],
                                 order[2], order[3], order[4], axis_count});
  return op.set(0, {in, out, shape}, out);
}

TolN_Status mf_TolN_Permute_OCL_Prepare(const OclOp<TolN_PermuteLayer>& op) {
  const auto& order = op.layer().order;
  return set_permute(op, {order[0], order[1], order[2], order[3], 0}, op.layer().axis_count);
}

using TransposeOp = OclOp<TolN_TransposeLayer, TransposeOclEnv>;

TolN_Status mf_TolN_Transpose_OCL_BindMem(const TransposeOp& op) {
  // The two channel variants share one kernel and differ only in the last two words that the
  // prepare step passes.
  switch (op.env().variant) {
    case TransposeVariant::ChannelGrid:
    case TransposeVariant::ChannelsWithDepth: return op.make(0, "transpose_axis_c");
    case TransposeVariant::Planes: return op.make(0, "transpose_axis_hw");
    default: return op.make(0, "permute");
  }
}

TolN_Status mf_TolN_Transpose_OCL_Prepare(const TransposeOp& op) {
  const OclOperand in = op.input(), out = op.output();
  // The short record: after the pitches come two extents, whose source is all that separates the
  // variants using it.
  const auto set = [&](int32_t x, int32_t y) {
    return op.set(0, {in, out, record<8>({in.pitches, out.pitches, x, y})}, out);
  };
  switch (op.env().variant) {
    case TransposeVariant::Planes: return set(in.w, in.h);
    case TransposeVariant::ChannelsWithDepth: return set(in.d, in.c);
    case TransposeVariant::General:
      // The general case needs the long permute record. The axis count is looked up by the layer's
      // offset in the net, which is why the offset is computed from the layer's address here.
      return set_permute(op, op.layer().order,
                         mf_TolN_Transpose_Layer_GetDims(op.net(), op.net()->offset_of(&op.layer())));
    // ChannelGrid lands here and takes its two extents from the layer, not from the input's
    // dimensions.
    default: return set(op.layer().plane_grid.w, op.layer().plane_grid.h);
  }
}

using TileOp = OclOp<TolN_TileLayer, TileOclEnv>;

TolN_Status mf_TolN_Tile_OCL_BindMem(const TileOp& op) {
  switch (op.env().variant) {
    case TileVariant::Planes: return op.make(0, "tile_axis_hw");
    case TileVariant::Channels: return op.make(0, "tile_axis_c");
    default: return op.make(0, "tile_common");
  }
}

TolN_Status mf_TolN_Tile_OCL_Prepare(const TileOp& op) {
  const OclOperand in = op.input(), out = op.output();
  // One record serves all three tile kernels, so this step does not look at the variant.
  return op.set(
      0, {in, out, record<16>({in.w, in.h, in.d, in.c, in.n, in.pitches, out.d, out.c, out.pitches})}, out);
}

TolN_Status mf_TolN_ShuffleChannel_OCL_Prepare(const OclOp<TolN_ShuffleChannelLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  const TolN_ShuffleChannelLayer& layer = op.layer();
  // The divisor is a word of its own, separate from the group that is also passed: 12 channels
  // with a divisor of 3 put 4 in the record.
  const auto shape = record<8>({in.pitches, out.pitches, quotient_or_zero(in.c, layer.kernel_divisor),
                                layer.group, layer.kernel_argument});
  return op.set(0, {in, out, shape}, out);
}

// ---- Between space and channels, or space and the batch ----

// The kernels of this block size serve the batch forms too, which count its four places as channels.
constexpr int32_t kFixedBlock = 2, kBlockPlaces = kFixedBlock * kFixedBlock;

TolN_Status mf_TolN_DepthToSpace_OCL_BindMem(const OclOp<TolN_DepthToSpaceLayer>& op) {
  // A block of 2 has a dedicated kernel and any other size goes to the common one. The record
  // holds the block either way, so the prepare step need not know which was bound.
  return op.make(0, op.layer().block == kFixedBlock ? "depth2space" : "depth2space_common");
}

TolN_Status mf_TolN_SpaceToDepth_OCL_BindMem(const OclOp<TolN_SpaceToDepthLayer>& op) {
  return op.make(0, op.layer().block == kFixedBlock ? "space2depth" : "space2depth_common");
}

template <class Layer>
TolN_Status prepare_depth_block(const OclOp<Layer>& op) {
  const OclOperand in = op.input(), out = op.output();
  return op.set(
      0, {in, out, record<8>({in.c, in.pitches, out.c, out.pitches, op.layer().mode, op.layer().block})},
      out);
}

template <class Layer>
TolN_Status bind_batch_block(const OclOp<Layer>& op) {
  // Only the fixed block kernels are used for the batch forms, so any other size is refused before
  // a kernel is made.
  if (op.layer().block != kFixedBlock) return kInvalidArgument;
  return op.make(0, Layer::kOp == OpType::BatchToSpace ? "depth2space" : "space2depth");
}

template <class Layer>
TolN_Status prepare_batch_block(const OclOp<Layer>& op) {
  // The folding below counts in fours, which holds only for a block of 2, so the check is repeated
  // here and does not rely on the bind step.
  if (op.layer().block != kFixedBlock) return kInvalidArgument;
  OclOperand in = op.input(), out = op.output();
  // The side with the larger batch is the input when going to space and the output when coming
  // from it. Both operands are local copies, so changing them leaves the tensors' own extents
  // alone.
  OclOperand& batched = Layer::kOp == OpType::BatchToSpace ? in : out;
  // Batch places are restated as channels: a batch of 8 with 3 channels becomes a batch of 2 with
  // 12. When the output is the folded side, the run is sized by the folded extents as well.
  batched.c = wrapping_mul(batched.c, kBlockPlaces);
  batched.n /= kBlockPlaces;
  return op.set(0, {in, out, record<8>({in.c, in.pitches, out.c, out.pitches, op.layer().kernel_argument})},
                out);
}

// ---- Selections ----

OclArgument volume_shapes(const OclOperand& in, const OclOperand& out) {
  return record<8>({in.d, in.c, in.pitches, out.d, out.c, out.pitches});
}

TolN_Status set_strided_slice(const OclOpBase& op, const std::array<int32_t, 5>& begins,
                              const std::array<int32_t, 5>& steps) {
  const OclOperand in = op.input(), out = op.output();
  // Five begins come first, then five steps, both in the same axis order. In Crop's call index 2
  // is the row and index 3 the column.
  const auto slice = record<16>({begins[0], begins[1], begins[2], begins[3], begins[4], steps[0], steps[1],
                                 steps[2], steps[3], steps[4]});
  return op.set(0, {in, out, volume_shapes(in, out), slice}, out);
}

// An image's sampler keeps reads inside it; nothing does that for a buffer.
TolN_Status mf_TolN_Crop_OCL_Prepare(const OclOp<TolN_CropLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  // A negative offset counts as zero. The clamp comes before the bounds test, so it is the clamped
  // offset that must fit: in buffer mode an offset of 3 with an output height of 8 is refused for
  // an input height of 10.
  const int32_t y = std::max(op.layer().crop.y, 0), x = std::max(op.layer().crop.x, 0);
  if (OclIsBufferMode() && !(lies_within(y, out.h, in.h) && lies_within(x, out.w, in.w)))
    return kInvalidArgument;
  return set_strided_slice(op, {0, 0, y, x, 0}, {1, 1, 1, 1, 1});
}

TolN_Status mf_TolN_StridedSlice_OCL_Prepare(const OclOp<TolN_StridedSliceLayer>& op) {
  const OclOperand in = op.input();
  // This is a copy, so the layer keeps the begins it was given. Resolving them in place would
  // resolve them a second time at the next prepare.
  std::array<int32_t, 5> begins = op.layer().begins;
  for (int named = 0; named < Dims::kRank; ++named) {
    // A begin must be resolved against the extent of the axis it names. With a depth of 1 the
    // index names the axis directly, otherwise kVolumeAxes translates it.
    const int32_t extent = in[in.d == 1 ? named : kVolumeAxes[named]];
    begins[named] = saturate_cast<int32_t>(TolN_StridedSliceLayer::position(begins[named], extent));
  }
  return set_strided_slice(op, begins, op.layer().steps);
}

TolN_Status mf_TolN_Gather_OCL_Prepare(const OclOp<TolN_GatherLayer>& op) {
  constexpr int32_t kAxisCount = 4;
  const OclOperand data = op.input(0), indexes = op.input(1), out = op.output();
  const Layout layout = op.layer().layout;
  const DataType index_type = op.input_tensor(1)->type;
  const int32_t channels_last = layout == Layout::NHWC || layout == Layout::NDHWC;
  // The kernel has to know how to read the indexes, and both float widths share this one flag. The
  // type comes from the tensor itself.
  const int32_t float_indexes = index_type == DataType::F32 || index_type == DataType::F16;
  const auto shape = record<16>({data.d, data.c, data.pitches, out.d, out.c, out.pitches, indexes.pitches,
                                 channels_last, op.layer().axis, float_indexes, kAxisCount});
  // The output stands before the indexes here, although the indexes are the layer's second input.
  return op.set(0, {data, out, indexes, shape}, out);
}

TolN_Status mf_TolN_ConstExpand_OCL_BindMem(const OclOp<TolN_ConstExpandLayer>& op) {
  // Only expansion along the channels has a kernel, so other axes fail at binding and never reach
  // the prepare step.
  return op.layer().axis == kAxisC ? op.make(0, "constexpand_axis_c") : kInvalidArgument;
}

TolN_Status mf_TolN_ConstExpand_OCL_Prepare(const OclOp<TolN_ConstExpandLayer>& op) {
  const OclOperand in = op.input(), out = op.output();
  return op.set(0, {in, out, op.layer().value, volume_shapes(in, out)}, out);
}

// No program computes it.
TolN_Status mf_TolN_Unpooling_OCL_BindMem(const OclOp<TolN_Layer, NoKernelEnv>&) { return kNoBackend; }

// The two directions share the prepare step and differ in how they name the kernel, so the bind
// function is a template argument.
template <class Layer, auto BindMem>
constexpr OclOperatorClass depth_block_class() {
  return ocl_class<BindMem, prepare_depth_block<Layer>>();
}

// The layer type alone is enough, because both steps read the direction from its kOp.
template <class Layer>
constexpr OclOperatorClass batch_block_class() {
  return ocl_class<bind_batch_block<Layer>, prepare_batch_block<Layer>>();
}

}  // namespace

// constinit makes the compiler reject any of these objects that would need code at start-up, so
// other translation units can use them during their own initialisation.
constinit const OclOperatorClass kReshapeOclClass =
    ocl_class<mf_TolN_Reshape_OCL_BindMem, prepare_reshape<TolN_ReshapeLayer>>();
// Flatten has no layout choice and always takes the chw kernel, with the same record as Reshape.
constinit const OclOperatorClass kFlattenOclClass =
    ocl_class<prepare_reshape<TolN_FlattenLayer>>("reshape_chw");
constinit const OclOperatorClass kPermuteOclClass = ocl_class<mf_TolN_Permute_OCL_Prepare>("permute");
constinit const OclOperatorClass kTransposeOclClass =
    ocl_class<mf_TolN_Transpose_OCL_BindMem, mf_TolN_Transpose_OCL_Prepare>();
constinit const OclOperatorClass kTileOclClass =
    ocl_class<mf_TolN_Tile_OCL_BindMem, mf_TolN_Tile_OCL_Prepare>();
constinit const OclOperatorClass kShuffleChannelOclClass =
    ocl_class<mf_TolN_ShuffleChannel_OCL_Prepare>("shuffle_channel");
constinit const OclOperatorClass kDepthToSpaceOclClass =
    depth_block_class<TolN_DepthToSpaceLayer, mf_TolN_DepthToSpace_OCL_BindMem>();
constinit const OclOperatorClass kSpaceToDepthOclClass =
    depth_block_class<TolN_SpaceToDepthLayer, mf_TolN_SpaceToDepth_OCL_BindMem>();
constinit const OclOperatorClass kBatchToSpaceOclClass = batch_block_class<TolN_BatchToSpaceLayer>();
constinit const OclOperatorClass kSpaceToBatchOclClass = batch_block_class<TolN_SpaceToBatchLayer>();
constinit const OclOperatorClass kCropOclClass = ocl_class<mf_TolN_Crop_OCL_Prepare>("strided_slice");
constinit const OclOperatorClass kStridedSliceOclClass =
    ocl_class<mf_TolN_StridedSlice_OCL_Prepare>("strided_slice");
// The prepare step reads input 1 as well, hence the two inputs.
constinit const OclOperatorClass kGatherOclClass =
    ocl_class<mf_TolN_Gather_OCL_Prepare>("gather", {.inputs = 2});
constinit const OclOperatorClass kConstExpandOclClass =
    ocl_class<mf_TolN_ConstExpand_OCL_BindMem, mf_TolN_ConstExpand_OCL_Prepare>();
// No bind step and nothing to prepare: no kernel is made for this layer here.
constinit const OclOperatorClass kDropoutOclClass =
    ocl_class<nullptr, prepare_nothing>({.layer = serves<OpType::Dropout>});
constinit const OclOperatorClass kUnpoolingOclClass =
    ocl_class<mf_TolN_Unpooling_OCL_BindMem, prepare_nothing>({.layer = serves<OpType::Unpooling>});

}  // namespace sumbra
