#include "model/image_workspaces.h"

#include "ops/cpu/image/tables.h"

namespace sumbra::model {
namespace {

int64_t bilinear_bytes(const TolN_Tensor& out) {
  return size_product(bilinear_entries(out.dims), sizeof(TolN_BilinearCoef));
}

// The luma's columns and, for a YUV source, the chroma's.
int64_t nearest_bytes(const TolN_Tensor& out, int arrays) {
  return kNearestTableAlignment - 1 + size_product(arrays, pitches_of(out).row, sizeof(int32_t));
}

const TolN_Tensor* well_formed_output(const Operands& op) {
  return op.output_count() > 0 && is_well_formed(op.output()) ? &op.output() : nullptr;
}

}  // namespace

// Room for either mode, since a host can change it at run time.
void plan_crop_tables(const WorkspaceRequest& request, int nearest_arrays) {
  const auto op = request.op<TolN_Layer, CropEnv<ClassId::Crop_Resize>>();
  if (const TolN_Tensor* out = well_formed_output(op)) {
    op.env().workspace = request.take(std::max(bilinear_bytes(*out), nearest_bytes(*out, nearest_arrays)));
  }
}

// Nothing rebases this word, so it allows for where the engine will put the planned block.
void plan_resize_tables(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_Layer, ResizeBilinearEnv>();
  if (const TolN_Tensor* out = well_formed_output(op)) {
    op.env().workspace = request.take(bilinear_bytes(*out)) + kBaseBias - plan_bias(request.net);
  }
}

}  // namespace sumbra::model
