// Every class a stored model can name. Adding an operator is adding its row here.
#include <algorithm>

#include "backends/opencl/memory/manager.h"
#include "backends/opencl/ops/convolutions.h"
#include "backends/opencl/ops/elementwise.h"
#include "backends/opencl/ops/images.h"
#include "backends/opencl/ops/io.h"
#include "backends/opencl/ops/joins.h"
#include "backends/opencl/ops/matrices.h"
#include "backends/opencl/ops/moves.h"
#include "backends/opencl/ops/norms.h"
#include "backends/opencl/ops/pooling.h"
#include "backends/opencl/ops/special.h"
#include "backends/opencl/ops/winograd.h"
#include "engine/classes.h"
#include "engine/cpu/memory.h"
#include "engine/layers/layer_classes.h"
#include "ops/cpu/conv/classes.h"
#include "ops/cpu/deconv3d/classes.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/image/classes.h"

namespace sumbra {
namespace {

// Builds, at compile time, one table of class records sorted by id, from which a class id leads to
// its memory manager, layer class or operator environment. Two hand-written lists pair ids with
// environment records, one for the CPU and one for the GPU. The function sorted_rows adds the two
// memory managers and one row for each layer type, tags every row it writes with its kind, and
// sorts the whole. The result initialises the registry directly, so nothing is registered at run
// time and no call has to come first.
struct EnvRow {
  ClassId id;
  // Not owned. The pointer is copied into the registry as it stands, and since the lists are
  // constexpr it has to be the address of an object with static storage.
  const TolN_OpEnvClass* record;
};

// The order of rows is free, because the registry is sorted afterwards; the groups are for the
// reader. What counts is that an id appears once across all sources of rows, and that the number
// of rows fits the fixed size of the registry. This list supplies 82 of them.
constexpr EnvRow kCpuEnvs[] = {
    // General operators.
    {ClassId::Input, &kInputClass},
    {ClassId::Output, &kOutputClass},
    {ClassId::ReLU, &kReLUClass},
    {ClassId::PReLU, &kPReLUClass},
    {ClassId::Sigmoid, &kSigmoidClass},
    {ClassId::ReLU6, &kReLU6Class},
    {ClassId::Scale, &kScaleClass},

    {ClassId::Pooling, &kPoolingClass},
    {ClassId::Concat, &kConcatClass},
    {ClassId::Eltwise, &kEltwiseClass},
    {ClassId::InnerProduct, &kInnerProductClass},
    {ClassId::Softmax, &kSoftmaxClass},

    {ClassId::PassThrough, &kPassThroughClass},
    {ClassId::Flatten, &kFlattenClass},
    {ClassId::Permute, &kPermuteClass},
    {ClassId::Reshape, &kReshapeClass},
    {ClassId::Slice, &kSliceClass},
    {ClassId::UpSample, &kUpSampleClass},
    {ClassId::ChannelShuffle, &kChannelShuffleClass},
    {ClassId::Reduction, &kReductionClass},
    {ClassId::PriorBox, &kPriorBoxClass},
    {ClassId::DetectionOutput, &kDetectionOutputClass},
    {ClassId::Normalize, &kNormalizeClass},
    {ClassId::MaxSumNorm, &kMaxSumNormClass},
    {ClassId::Transpose, &kTransposeClass},
    {ClassId::DepthToSpace, &kDepthToSpaceClass},
    {ClassId::InstanceNorm, &kInstanceNormClass},
    {ClassId::ShuffleChannelConcat, &kShuffleChannelConcatClass},
    {ClassId::TanH, &kTanHClass},
    {ClassId::ChannelMaxMask, &kChannelMaxMaskClass},
    {ClassId::HardSwish, &kHardSwishClass},
    {ClassId::Clamp, &kClampClass},
    {ClassId::EqualSelect, &kEqualSelectClass},
    {ClassId::Axpy, &kAxpyClass},
    {ClassId::NormalizeNN, &kNormalizeNNClass},
    {ClassId::FixPoint, &kFixPointClass},
    {ClassId::UnfixPoint, &kUnfixPointClass},
    {ClassId::Placeholder, &kPlaceholderClass},
    {ClassId::MatMul, &kMatMulClass},
    {ClassId::Dequantize, &kDequantizeClass},
    {ClassId::Unpooling, &kUnpoolingClass},
    {ClassId::Tile, &kTileClass},
    {ClassId::HardSigmoid, &kHardSigmoidClass},
    {ClassId::ArgMax, &kArgMaxClass},

    // Convolution.
    {ClassId::Conv, &kConvClass},
    {ClassId::ConvCached, &kConvCachedClass},

    // Image operators.
    {ClassId::ResizeBilinear, &kResizeBilinearClass},
    {ClassId::ResizeNearestNeighbor, &kResizeNearestNeighborClass},
    {ClassId::Crop, &kCropClass},
    {ClassId::NV21ToRGB, &kNV21ToRGBClass},
    {ClassId::YV12ToRGB, &kYV12ToRGBClass},
    {ClassId::Crop_YV12ToRGB_Resize, &kCropYV12ToRGBResizeClass},
    {ClassId::Crop_Resize, &kCropResizeClass},
    {ClassId::RGBToYV12, &kRGBToYV12Class},
    {ClassId::RGBToI420, &kRGBToI420Class},
    {ClassId::RGBToYUV422P, &kRGBToYUV422PClass},
    {ClassId::I420ToRGB, &kI420ToRGBClass},
    {ClassId::YUV422PToRGB, &kYUV422PToRGBClass},
    {ClassId::RGBToNV21, &kRGBToNV21Class},
    {ClassId::RGBToYUYV, &kRGBToYUYVClass},
    {ClassId::YUYVToRGB, &kYUYVToRGBClass},
    {ClassId::Crop_I420ToRGB_Resize, &kCropI420ToRGBResizeClass},
    {ClassId::Crop_Rotate_Resize, &kCropRotateResizeClass},
    {ClassId::Crop_NV21ToRGB_Resize, &kCropNV21ToRGBResizeClass},
    {ClassId::Crop_NV21ToRGB_Rotate_Resize, &kCropNV21ToRGBRotateResizeClass},
    {ClassId::Crop_YV12ToRGB_Rotate_Resize, &kCropYV12ToRGBRotateResizeClass},
    {ClassId::Crop_YUV422PToRGB_Resize, &kCropYUV422PToRGBResizeClass},
    {ClassId::Crop_YUV422PToRGB_Rotate_Resize, &kCropYUV422PToRGBRotateResizeClass},
    {ClassId::Crop_YUYVToRGB_Resize, &kCropYUYVToRGBResizeClass},
    {ClassId::Crop_YUYVToRGB_Rotate_Resize, &kCropYUYVToRGBRotateResizeClass},
    {ClassId::Crop_I420ToRGB_Rotate_Resize, &kCropI420ToRGBRotateResizeClass},
    {ClassId::Crop_RGBToGray_Rotate_Resize, &kCropRGBToGrayRotateResizeClass},
    {ClassId::Crop_YPlaneToGray_Rotate_Resize, &kCropYPlaneToGrayRotateResizeClass},
    {ClassId::Crop_YUYVToGray_Rotate_Resize, &kCropYUYVToGrayRotateResizeClass},
    {ClassId::Crop_UYVYToI444_Resize, &kCropUYVYToI444ResizeClass},
    {ClassId::Crop_NV21ToI444_Resize, &kCropNV21ToI444ResizeClass},

    // Deconvolution and the 3-D family.
    {ClassId::DeConv, &kDeConvClass},
    {ClassId::Conv3D, &kConv3DClass},
    {ClassId::Pooling3D, &kPooling3DClass},
    {ClassId::Reshape3D, &kReshape3DClass},
    {ClassId::Eltwise3D, &kEltwise3DClass},
    {ClassId::Permute3D, &kPermute3DClass},
};

// An operator that runs on both processors has two ids and two rows, such as ReLU in the list
// above and ReLU_OCL here. Id and record are tied by the row alone, not by their names:
// MaxSelect_OCL, for one, leads to kChannelMaxMaskOclClass. This list supplies 73 rows.
constexpr EnvRow kGpuEnvs[] = {
    // The two ends, element-wise arithmetic and activations.
    {ClassId::Input_OCL, &kInputOclClass},
    {ClassId::Output_OCL, &kOutputOclClass},
    {ClassId::Eltwise_OCL, &kEltwiseOclClass},
    {ClassId::ReLU_OCL, &kReLUOclClass},
    {ClassId::ReLU6_OCL, &kReLU6OclClass},
    {ClassId::PReLU_OCL, &kPReLUOclClass},
    {ClassId::Sigmoid_OCL, &kSigmoidOclClass},
    {ClassId::TanH_OCL, &kTanHOclClass},
    {ClassId::HardSwish_OCL, &kHardSwishOclClass},
    {ClassId::Softplus_OCL, &kSoftplusOclClass},
    {ClassId::MaxSelect_OCL, &kChannelMaxMaskOclClass},
    {ClassId::Elu_OCL, &kEluOclClass},
    {ClassId::MathFunction_OCL, &kMathFunctionOclClass},
    {ClassId::Clamp_OCL, &kClampOclClass},
    {ClassId::EqualSelect_OCL, &kEqualSelectOclClass},
    {ClassId::Scale_OCL, &kScaleOclClass},
    {ClassId::Normalize_OCL, &kNormalizeOclClass},
    {ClassId::UnfixPoint_OCL, &kUnfixPointOclClass},

    // Convolutions.
    {ClassId::Convolution_OCL, &kConvolutionOclClass},
    {ClassId::Conv3D_OCL, &kConv3DOclClass},
    {ClassId::Winograd_OCL, &kWinogradOclClass},
    {ClassId::Winograd3D_OCL, &kWinograd3DOclClass},
    {ClassId::DeConvolution_OCL, &kDeConvolutionOclClass},
    {ClassId::ConvRuntimeWeight_OCL, &kConvRuntimeWeightOclClass},

    // Pooling, reductions and normalisations.
    {ClassId::Pooling_OCL, &kPoolingOclClass},
    {ClassId::Pooling3D_OCL, &kPooling3DOclClass},
    {ClassId::Reduction_OCL, &kReductionOclClass},
    {ClassId::InstanceNorm_OCL, &kInstanceNormOclClass},
    {ClassId::GroupNorm_OCL, &kGroupNormOclClass},
    {ClassId::LayerNorm_OCL, &kLayerNormOclClass},
    {ClassId::InstanceNormMad_OCL, &kInstanceNormMadOclClass},
    {ClassId::MaxSumNorm_OCL, &kMaxSumNormOclClass},
    {ClassId::NormalizeNN_OCL, &kNormalizeNNOclClass},
    {ClassId::BatchNorm_OCL, &kBatchNormOclClass},

    // Matrices, selection and recurrence.
    {ClassId::InnerProduct_OCL, &kInnerProductOclClass},
    {ClassId::MatMul_OCL, &kMatMulOclClass},
    {ClassId::Softmax_OCL, &kSoftmaxOclClass},
    {ClassId::ArgMax_OCL, &kArgMaxOclClass},
    {ClassId::ArgMin_OCL, &kArgMinOclClass},
    {ClassId::TopK_OCL, &kTopKOclClass},
    {ClassId::CostVolume_OCL, &kCostVolumeOclClass},
    {ClassId::Lstm_OCL, &kLstmOclClass},

    // Layout, padding, images and the rest.
    {ClassId::Concat_OCL, &kConcatOclClass},
    {ClassId::DepthToSpace_OCL, &kDepthToSpaceOclClass},
    {ClassId::Dropout_OCL, &kDropoutOclClass},
    {ClassId::Flatten_OCL, &kFlattenOclClass},
    {ClassId::Permute_OCL, &kPermuteOclClass},
    {ClassId::PriorBox_OCL, &kPriorBoxOclClass},
    {ClassId::Reshape_OCL, &kReshapeOclClass},
    {ClassId::ResizeBilinear_OCL, &kResizeBilinearOclClass},
    {ClassId::ShuffleChannel_OCL, &kShuffleChannelOclClass},
    {ClassId::Slice_OCL, &kSliceOclClass},
    {ClassId::SpaceToDepth_OCL, &kSpaceToDepthOclClass},
    {ClassId::Transpose_OCL, &kTransposeOclClass},
    {ClassId::UpSample_OCL, &kUpSampleOclClass},
    {ClassId::Unpooling_OCL, &kUnpoolingOclClass},
    {ClassId::ResizeNearestNeighbor_OCL, &kResizeNearestNeighborOclClass},
    {ClassId::Tile_OCL, &kTileOclClass},
    {ClassId::Gman_OCL, &kGmanOclClass},
    {ClassId::BilateralSliceApply_OCL, &kBilateralSliceApplyOclClass},
    {ClassId::UpSample3D_OCL, &kUpSample3DOclClass},
    {ClassId::ConstExpand_OCL, &kConstExpandOclClass},
    {ClassId::NV21ToRGB_OCL, &kNV21ToRGBOclClass},
    {ClassId::RGBToNV21_OCL, &kRGBToNV21OclClass},
    {ClassId::ShuffleChannelConcat_OCL, &kShuffleChannelConcatOclClass},
    {ClassId::BatchToSpace_OCL, &kBatchToSpaceOclClass},
    {ClassId::SpaceToBatch_OCL, &kSpaceToBatchOclClass},
    {ClassId::Pad_OCL, &kPadOclClass},
    {ClassId::Padding_OCL, &kPaddingOclClass},
    {ClassId::StridedSlice_OCL, &kStridedSliceOclClass},
    {ClassId::GridSample_OCL, &kGridSampleOclClass},
    {ClassId::Gather_OCL, &kGatherOclClass},
    {ClassId::Crop_OCL, &kCropOclClass},
};

// Fills the array front to back through one moving pointer, then sorts it. Being consteval, it
// turns mistakes into compile errors: a row written past the end of the array is not a constant
// expression, so a list that outgrows the registry stops the build instead of damaging memory.
consteval auto sorted_rows() {
  // The type, and with it the size, comes from the declaration of the registry that a header has
  // already made. Nothing is filled in here, so rows that are not assigned below hold just what
  // the default member initialisers of TolN_Class give them.
  std::remove_const_t<decltype(TolN_ClassRegistry)> rows;
  // Row 0 is skipped and keeps its defaults. The sort still reads its id, which in a constant
  // expression must have been initialised, and may move the row according to that value.
  auto* next = rows.begin() + 1;
  *next++ = {.id = ClassId::CpuMem, .kind = ClassKind::CpuMem, .manager = &kCpuMemClass};
  *next++ = {.id = ClassId::OclMem, .kind = ClassKind::GpuMem, .manager = &kOclMemClass};
  // Here `op` is both the layer type and the index into kLayerClasses, so that array must follow
  // the numbering of OpType. Before the sort, type 0 lands in row 3, behind the blank row and the
  // two memory managers.
  for (uint32_t op = 0; op < kOpTypeCount; ++op) {
    *next++ = {.id = layer_class_id(OpType{op}), .kind = ClassKind::Layer, .layer = &kLayerClasses[op]};
  }
  // The kind comes from the list a row stands in, as EnvRow has no field for it. A GPU record put
  // in the CPU list would compile and be tagged CpuEnv.
  for (const auto& [id, env] : kCpuEnvs) *next++ = {.id = id, .kind = ClassKind::CpuEnv, .env = env};
  for (const auto& [id, env] : kGpuEnvs) *next++ = {.id = id, .kind = ClassKind::GpuEnv, .env = env};
  // Ascending ids allow a binary search. The sort is not stable and nothing here looks for
  // duplicates, so two rows with the same id would end up side by side in no particular order.
  std::sort(rows.begin(), rows.end(), [](const TolN_Class& a, const TolN_Class& b) { return a.id < b.id; });
  return rows;
}

}  // namespace

// The size must match the header's declaration and grow with the lists. One blank row, 2 memory
// managers, 82 CPU rows and 73 GPU rows make 158, which leaves 285 - 158 = 127 places for layer
// types. One row too many fails to compile; a size too large leaves further default rows that are
// sorted in among the real ones. As the initialisation is constant, static initialisers in other
// source files can already read the table.
constinit const std::array<TolN_Class, 285> TolN_ClassRegistry = sorted_rows();

}  // namespace sumbra
