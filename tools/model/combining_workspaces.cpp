// The workspaces of InnerProduct, Softmax, Eltwise and Pooling, in the sizes that stored models reserve.
#include "engine/layers/layers.h"
#include "engine/layers/window.h"
#include "model/workspaces.h"
#include "ops/cpu/common/border.h"
#include "ops/cpu/general/combining.h"

namespace sumbra::model {
namespace {

bool has_tensors(const Operands& op) {
  return op.input_count() != 0 && op.output_count() != 0 && is_well_formed(op.input()) &&
         is_well_formed(op.output());
}

}  // namespace

// The input without padding, then one image of the output.
void plan_inner_product(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_InnerProductLayer, InnerProductEnv>();
  if (!has_tensors(op)) return;
  const int64_t elements = volume(op.input().dims) + image_size(op.output().dims);
  request.reserve(op.env(), kInnerProductGate,
                  size_product(elements, element_bytes(op.input().type)) + 2 * kScratchSlack);
}

// A maximum and a sum for each line along the axis of one image.
void plan_softmax(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_SoftmaxLayer, SoftmaxEnv>();
  if (!has_tensors(op)) return;
  const TolN_Tensor& in = op.input();
  if (!has_planned_workspace(op.net(), in.type == DataType::U8 ? Gate::Revision60 : kFloatSoftmaxGate))
    return;
  const int axis = op.layer().axis;
  const int64_t lines =
      axis == kAxisC ? pitches_of(in).plane : size_product(in.dims.c, axis == kAxisH ? in.dims.w : in.dims.h);
  op.env().maxima = request.take(size_product(lines, element_bytes(in.type)));
  op.env().sums = request.take(size_product(lines, sizeof(float)));
}

// With three or more 8-bit inputs, an accumulator for each element of an output image.
void plan_eltwise(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_EltwiseLayer, EltwiseEnv>();
  if (!has_tensors(op) || op.input().type != DataType::U8 || op.input_count() < 3) return;
  const size_t accumulator =
      has_planned_workspace(op.net(), kExactEltwiseGate) ? sizeof(int64_t) : sizeof(float);
  request.reserve(op.env(), Gate::Revision45,
                  size_product(pitches_of(op.output()).batch, accumulator) + kScratchSlack);
}

void plan_pooling(const WorkspaceRequest& request) {
  const auto op = request.op<TolN_PoolingLayer, PoolingEnv>();
  if (!has_tensors(op) || op.output_count() != 1) return;
  const Pads border = mf_TolN_Pooling_GetPads(op.layer(), op.input().dims, op.output().dims).border;
  if (!any_positive(border)) return;
  request.reserve(op.env(), kPoolingGate, storage_bytes(bordered_image(op.input(), border)) + kScratchSlack);
}

}  // namespace sumbra::model
