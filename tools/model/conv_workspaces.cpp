#include "model/workspaces.h"
#include "ops/cpu/conv/conv.h"

namespace sumbra::model {

// The size functions know the gates, of which one layer can have several.
void plan_conv(const WorkspaceRequest& request) {
  const ConvOp op = request.op<TolN_ConvolutionLayer, ConvEnv>();
  if (op.input_count() == 0 || op.output_count() == 0) return;
  for (size_t i = 0; i < op.input_count(); ++i) {
    if (!is_well_formed(op.input(i))) return;
  }
  if (op.input().type == DataType::F32)
    request.reserve(op.env(), Gate::Always, float_conv_workspace_bytes(op));
}

}  // namespace sumbra::model
