#include "model/workspaces.h"

namespace sumbra::model {

void plan_workspace(const WorkspaceRequest& request) {
  TolN_Net* const net = request.net;
  switch (find_class(net->at<uint32_t>(net->layer(request.layer).env))->id) {
      // General operators.

      // Convolution.

      // Image operators.

      // Deconvolution and the 3-D family.

    default: return;
  }
}

}  // namespace sumbra::model
