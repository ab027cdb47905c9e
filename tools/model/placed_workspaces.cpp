// The general operators whose environments hold places without sizes.
#include "engine/layers/normalization.h"
#include "model/workspaces.h"
#include "ops/cpu/general/placed_scratch.h"

namespace sumbra::model {
namespace {

// The word for a workspace of `count` elements.
template <class Env>
uint32_t place(const WorkspaceRequest& request, int64_t count, DataType type = DataType::F32) {
  // When the gate says that this net has no planned workspace, the word is 0 and no block is
  // taken.
  return has_planned_workspace(*request.net, Env::kGate)
             ? request.take(size_product(count, element_bytes(type)))
             : 0;
}

}  // namespace

// The scratch is counted in elements of the input's type, so an 8-bit input needs a quarter of a
// float one's bytes for the same count.
void plan_reshape(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_ReshapeLayer, ReshapeEnv>();
  op.env().workspace = place<ReshapeEnv>(
      request, reshape_scratch(op.layer(), op.input().dims, op.output().dims), op.input().type);
}

// The first block has the input's type, the second is float. For a count of 8, an 8-bit input
// takes 8 and 32 bytes.
void plan_instance_norm(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_InstanceNormLayer, InstanceNormEnv>();
  op.env().workspace = place<InstanceNormEnv>(request, one_per_channel(op.input()), op.input().type);
  op.env().second_workspace = place<InstanceNormEnv>(request, one_per_channel(op.input()));
}

// Both blocks are float, whatever the input's type.
void plan_max_sum_norm(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_MaxSumNormLayer, MaxSumNormEnv>();
  op.env().workspace = place<MaxSumNormEnv>(request, one_per_position(op.input()));
  op.env().second_workspace = place<MaxSumNormEnv>(request, one_per_position(op.input()));
}

void plan_normalize_nn(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_NormalizeNNLayer, NormalizeNNEnv>();
  op.env().workspace = place<NormalizeNNEnv>(request, one_plane(op.input()));
}

// The priors are the last input, so the layer needs at least one. The second block has a four-byte
// element for each candidate: a limit of 200 takes 800 bytes.
void plan_detection_output(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_DetectionOutputLayer, DetectionOutputEnv>();
  const Dims& priors = op.input(op.input_count() - 1).dims;
  op.env().workspace = place<DetectionOutputEnv>(request, detection_scratch(op.layer(), priors));
  op.env().second_workspace = place<DetectionOutputEnv>(request, op.layer().candidate_limit);
}

// A single block, in the input's own type.
void plan_channel_max_mask(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_ChannelMaxMaskLayer, ChannelMaxMaskEnv>();
  op.env().workspace = place<ChannelMaxMaskEnv>(request, one_per_position(op.input()), op.input().type);
}

// The count comes from the whole operator and is taken as floats, even for an 8-bit input.
void plan_mat_mul(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_MatMulLayer, MatMulEnv>();
  op.env().workspace = place<MatMulEnv>(request, mat_mul_scratch(op));
}

}  // namespace sumbra::model
