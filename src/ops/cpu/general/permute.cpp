// Reorders the axes C, H and W.
#include <algorithm>

#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/kernel_checks.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

using PermuteOp = Op<TolN_PermuteLayer>;

constexpr AxisOrder kUnchanged = {kAxisN, kAxisC, kAxisH, kAxisW};

bool names_axes(const TolN_PermuteLayer& layer) { return layer.axis_count >= 1 && layer.axis_count <= 4; }

// The first `axis_count` axes of the order, followed by the others as they stand in the input.
AxisOrder arrangement(const TolN_PermuteLayer& layer) {
  if (!names_axes(layer)) return kUnchanged;
  AxisOrder order = layer.order;
  const auto named = order.begin() + layer.axis_count;
  std::copy_if(kUnchanged.begin(), kUnchanged.end(), named,
               [&](int32_t axis) { return std::find(order.begin(), named, axis) == named; });
  return order;
}

TolN_Status permute(const char* who, const char* data_names, const PermuteOp& op) {
  const Selection in = Selection::of(op.input()), out = Selection::of(op.output());
  TOLN_TRY(check_data(who, data_names, in.data, out.data));
  if (!is_permutation(op.layer().order)) return kInvalidArgument;
  const Selection arranged = in.permuted(arrangement(op.layer()));
  if (arranged.dims != out.dims) return kInvalidArgument;
  copy(arranged, out);
  return kOk;
}

TolN_Status check_batch_stays(const char* who, const TolN_PermuteLayer& layer) {
  if (!names_axes(layer) || layer.order[0] == kAxisN) return kOk;
  return TOLN_FAIL_AS(who, kNotSupported, "Error: Permute with N not supported.");
}

TolN_Status mf_TolN_Permute_C_FL(const PermuteOp& op) { return permute(__func__, kFloatData, op); }
TolN_Status mf_TolN_Permute_C_Qua(const PermuteOp& op) { return permute(__func__, kByteData, op); }

TolN_Status mf_TolN_Permute_OpEnv_C_FL(const PermuteOp& op) {
  TOLN_TRY(check_batch_stays(__func__, op.layer()));
  TOLN_CHECK_HERE(mf_TolN_Permute_C_FL(op), "Error: mf_TolN_Permute_C_FL.");
  return kOk;
}

TolN_Status mf_TolN_Permute_OpEnv_C_Qua(const PermuteOp& op) {
  TOLN_TRY(check_batch_stays(__func__, op.layer()));
  TOLN_CHECK_HERE(mf_TolN_Permute_C_Qua(op), "Error: mf_TolN_Permute_C_Qua.");
  return kOk;
}

TolN_Status mf_TolN_Permute_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const PermuteOp op(net, env, layer);
  switch (op.input().type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_Permute_OpEnv_C_FL(op), "Error: mf_TolN_Permute_OpEnv_C_FL.");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_Permute_OpEnv_C_Qua(op), "Error: mf_TolN_Permute_OpEnv_C_Qua.");
      return kOk;
    default: return kNotSupported;
  }
}

using PermuteEnv = PlainEnv<ClassId::Permute, 4>;

constexpr ObjectSlot mf_TolN_Permute_Init = init_env<PermuteEnv>;
constexpr RunSlot mf_TolN_Permute_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kPermuteClass = cpu_class<TolN_PermuteLayer, PermuteEnv>({
    .Init = mf_TolN_Permute_Init,
    .Prepare = mf_TolN_Permute_Prepare,
    .Forward = checked<mf_TolN_Permute_Forward, kPlanar | kOneType>,
});

}  // namespace sumbra
