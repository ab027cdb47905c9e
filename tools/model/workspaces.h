// How much workspace each CPU operator needs, and which words of its environment say so.
#pragma once

#include <functional>

#include "engine/classes.h"
#include "ops/cpu/common/op.h"

namespace sumbra::model {

// A layer whose tensors have their shapes. A rule must bear with words that its operator will refuse.
struct WorkspaceRequest {
  TolN_Net* net;
  uint32_t layer;
  std::function<uint32_t(int64_t bytes)> take;  // answers the planned offset of a new block

  template <class Layer, class Env>
  Op<Layer, Env> op() const {
    return {net, net->layer(layer).env, layer};
  }

  // For an environment with the members `workspace` and `workspace_bytes`. No bytes, no workspace.
  template <class Env>
  void reserve(Env& env, Gate gate, int64_t bytes) const {
    if (bytes <= 0 || !has_planned_workspace(*net, gate)) return;
    env.workspace = take(bytes);
    env.workspace_bytes = saturate_cast<uint32_t>(bytes);
  }
};

void plan_inner_product(const WorkspaceRequest& request);
void plan_softmax(const WorkspaceRequest& request);
void plan_eltwise(const WorkspaceRequest& request);
void plan_pooling(const WorkspaceRequest& request);

void plan_reshape(const WorkspaceRequest& request);
void plan_instance_norm(const WorkspaceRequest& request);
void plan_max_sum_norm(const WorkspaceRequest& request);
void plan_normalize_nn(const WorkspaceRequest& request);
void plan_detection_output(const WorkspaceRequest& request);
void plan_channel_max_mask(const WorkspaceRequest& request);
void plan_mat_mul(const WorkspaceRequest& request);

void plan_conv(const WorkspaceRequest& request);

// Does nothing for an operator without a workspace.
void plan_workspace(const WorkspaceRequest& request);

}  // namespace sumbra::model
