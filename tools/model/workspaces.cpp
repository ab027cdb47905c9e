#include "model/workspaces.h"

#include "model/cached_convolution.h"
#include "model/deconv3d.h"
#include "model/image_workspaces.h"

namespace sumbra::model {

void plan_workspace(const WorkspaceRequest& request) {
  TolN_Net* const net = request.net;
  switch (find_class(net->at<uint32_t>(net->layer(request.layer).env))->id) {
      // General operators.
    case ClassId::Reshape: return plan_reshape(request);
    case ClassId::InstanceNorm: return plan_instance_norm(request);
    case ClassId::MaxSumNorm: return plan_max_sum_norm(request);
    case ClassId::NormalizeNN: return plan_normalize_nn(request);
    case ClassId::DetectionOutput: return plan_detection_output(request);
    case ClassId::ChannelMaxMask: return plan_channel_max_mask(request);
    case ClassId::MatMul: return plan_mat_mul(request);
    case ClassId::InnerProduct: return plan_inner_product(request);
    case ClassId::Softmax: return plan_softmax(request);
    case ClassId::Eltwise: return plan_eltwise(request);
    case ClassId::Pooling:
      return plan_pooling(request);

      // Convolution.
    case ClassId::ConvCached: return plan_cached_convolution(request);
    case ClassId::Conv:
      return plan_conv(request);

      // Image operators.
    case ClassId::ResizeBilinear: return plan_resize_tables(request);
    case ClassId::Crop_Resize: return plan_crop_tables(request, /*nearest_arrays=*/1);
    case ClassId::Crop_I420ToRGB_Resize:
    case ClassId::Crop_YV12ToRGB_Resize:
    case ClassId::Crop_YUV422PToRGB_Resize:
    case ClassId::Crop_NV21ToRGB_Resize:
    case ClassId::Crop_YUYVToRGB_Resize:
    case ClassId::Crop_NV21ToI444_Resize:
    case ClassId::Crop_UYVYToI444_Resize:
      return plan_crop_tables(request, /*nearest_arrays=*/2);

      // Deconvolution and the 3-D family.
    case ClassId::DeConv: return plan_deconv(request);
    case ClassId::Conv3D: return plan_conv3d(request);
    case ClassId::Reshape3D: return plan_reshape3d(request);

    default: return;
  }
}

}  // namespace sumbra::model
