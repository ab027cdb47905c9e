/*
 * Fills the class record of the Conv operator. Its Forward slot refuses null data, then picks the
 * float or the 8-bit branch by the type that input and output share. Its Workspaces slot picks the
 * matching size function by the input's type alone, so a branch and its size function have to
 * agree on what scratch is used.
 */
#include "ops/cpu/conv/conv.h"

#include "ops/cpu/conv/classes.h"

namespace sumbra {
namespace {

TolN_Status mf_TolN_Conv_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const ConvOp op(net, env, layer);
  const TolN_Tensor &input = op.input(), &output = op.output();
  if (input.data == nullptr || output.data == nullptr) {
    return TOLN_FAIL(kNotLoaded, "Error: In Ptr:%p, Out Ptr:%p.\n", input.data, output.data);
  }
  // Both types have to match: an F32 input with a U8 output fails this test and the next, and ends
  // in kNotSupported.
  if (input.type == DataType::F32 && output.type == input.type) {
    TOLN_CHECK(mf_TolN_Conv_FLOAT_OpEnv_KnlSlide(op), "[ERROR] mf_TolN_Conv_FLOAT_OpEnv_KnlSlide");
    return kOk;
  }
  if (input.type == DataType::U8 && output.type == input.type) {
    TOLN_CHECK(mf_TolN_Conv_Quant_OpEnv_KnlSlide(op), "[ERROR] mf_TolN_Conv_Quant_OpEnv_KnlSlide");
    return kOk;
  }
  return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
}

constexpr ObjectSlot mf_TolN_Conv_Init = init_keeping_size<ConvEnv>;
constexpr RunSlot mf_TolN_Conv_Prepare = nothing_to_do;

// The size functions know the gates, of which one layer can have several.
void mf_TolN_Conv_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const ConvOp op(net, env, layer);
  // The sizes derive from the input's dimensions, so without shapes nothing is requested.
  if (!has_shaped_inputs(op)) return;
  const DataType type = op.input().type;
  if (type == DataType::F32)
    need_workspace(needs, *net, Gate::Always, op.env(), float_conv_workspace_bytes(op));
  if (type == DataType::U8)
    need_workspace(needs, *net, Gate::Always, op.env(), byte_conv_workspace_bytes(op));
}

}  // namespace

constinit const TolN_OpEnvClass kConvClass = cpu_class<TolN_ConvolutionLayer, ConvEnv>({
    .Init = mf_TolN_Conv_Init,
    .Memory = planned_workspace<ConvEnv>,
    .Prepare = mf_TolN_Conv_Prepare,
    .Forward = checked<mf_TolN_Conv_Forward, kPlanar>,
    .Workspaces = mf_TolN_Conv_Workspaces,
});

}  // namespace sumbra
