#include "model/workspaces.h"

#include <stdexcept>

#include "engine/classes.h"
#include "engine/cpu/memory.h"
#include "ops/cpu/conv/conv.h"

namespace sumbra::model {
namespace {

// A per-channel layer's constants are its weights, bias, multipliers, shifts and weight zero points. The
// operator finds the third and the fourth through its environment.
void link_channel_constants(TolN_Net* net, uint32_t layer) {
  const ConvOp op(net, net->layer(layer).env, layer);
  const auto constants = net->elements(op.layer().head.constants);
  if (!has_shaped_inputs(op) || op.input().type != DataType::U8 || op.layer().per_channel != 1 ||
      constants.size() < 4) {
    return;
  }
  op.env().multipliers = constants[2];
  op.env().shifts = constants[3];
}

}  // namespace

void plan_workspaces(TolN_Net* net, uint32_t layer, const std::function<uint32_t(int64_t bytes)>& take) {
  const TolN_OpEnvClass* env = env_class(net, layer);
  if (env == nullptr || env->Workspaces == nullptr) return;
  WorkspaceNeeds needs;
  env->Workspaces(net, net->layer(layer).env, layer, needs);
  if (needs.overflowed())
    throw std::length_error("a layer asks for more workspaces than WorkspaceNeeds holds");
  for (const WorkspaceNeed& need : needs.all()) {
    // A word that BindMem leaves as it is allows for where the engine will put the planned block.
    *need.place = take(need.bytes) + (need.rebased ? 0 : kBaseBias - plan_bias(net));
    if (need.size != nullptr) *need.size = saturate_cast<uint32_t>(need.bytes);
  }
  if (find_class(net->at<uint32_t>(net->layer(layer).env))->id == ClassId::Conv)
    link_channel_constants(net, layer);
}

}  // namespace sumbra::model
