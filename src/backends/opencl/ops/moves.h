// Operators that move elements without arithmetic, each with one kernel or none.
#pragma once

#include "backends/opencl/ops/driver.h"

namespace sumbra {

// Any other value names the kernel "permute" too, but with the short record.
enum class TransposeVariant : uint32_t { ChannelGrid = 0, Planes = 1, ChannelsWithDepth = 2, General = 9 };
using TransposeOclEnv = VariantEnv<TransposeVariant>;

enum class TileVariant : uint32_t { Planes = 0, Channels = 1, Common = 2 };  // any other value: Common
using TileOclEnv = VariantEnv<TileVariant>;

extern const OclOperatorClass kReshapeOclClass, kFlattenOclClass, kPermuteOclClass, kTransposeOclClass,
    kTileOclClass, kShuffleChannelOclClass, kDepthToSpaceOclClass, kSpaceToDepthOclClass,
    kBatchToSpaceOclClass, kSpaceToBatchOclClass, kCropOclClass, kStridedSliceOclClass, kGatherOclClass,
    kConstExpandOclClass, kDropoutOclClass, kUnpoolingOclClass;

}  // namespace sumbra
