#include "model/workspaces.h"
#include "ops/cpu/conv/conv.h"

namespace sumbra::model {
namespace {

// A per-channel layer's constants are its weights, bias, multipliers, shifts and weight zero points. The
// operator finds the third and the fourth through its environment.
void plan_byte_conv(const WorkspaceRequest& request, const ConvOp& op) {
  request.reserve(op.env(), Gate::Always, byte_conv_workspace_bytes(op));
  const auto constants = op.net().elements(op.layer().head.constants);
  if (op.layer().per_channel != 1 || constants.size() < 4) return;
  op.env().multipliers = constants[2];
  op.env().shifts = constants[3];
}

}  // namespace

// The size functions know the gates, of which one layer can have several.
void plan_conv(const WorkspaceRequest& request) {
  const ConvOp op = request.op<TolN_ConvolutionLayer, ConvEnv>();
  if (op.input_count() == 0 || op.output_count() == 0) return;
  for (size_t i = 0; i < op.input_count(); ++i) {
    if (!is_well_formed(op.input(i))) return;
  }
  if (op.input().type == DataType::F32)
    request.reserve(op.env(), Gate::Always, float_conv_workspace_bytes(op));
  if (op.input().type == DataType::U8) plan_byte_conv(request, op);
}

}  // namespace sumbra::model
