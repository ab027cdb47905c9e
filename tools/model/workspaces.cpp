#include "model/workspaces.h"

namespace sumbra::model {

void plan_workspace(const WorkspaceRequest& request) {
  TolN_Net* const net = request.net;
  switch (find_class(net->at<uint32_t>(net->layer(request.layer).env))->id) {
      // General operators.
    case ClassId::InnerProduct: return plan_inner_product(request);
    case ClassId::Softmax: return plan_softmax(request);
    case ClassId::Eltwise: return plan_eltwise(request);
    case ClassId::Pooling:
      return plan_pooling(request);

      // Convolution.
    case ClassId::Conv:
      return plan_conv(request);

      // Image operators.

      // Deconvolution and the 3-D family.

    default: return;
  }
}

}  // namespace sumbra::model
