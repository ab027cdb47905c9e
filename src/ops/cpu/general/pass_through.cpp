// The two operators that compute nothing: Dropout's, which is the identity at inference, and the
// placeholder for a part of the net that runs elsewhere.
#include "engine/layers/elementwise.h"
#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

TolN_Status mf_TolN_PassThrough_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  TOLN_TRY(check_operands(op, 0));
  if (op.input().data == op.output().data) return kOk;
  TOLN_TRY(check_operands(op, kData | kPlanar | kOneType | kOneShape));
  copy(Selection::of(op.input()), Selection::of(op.output()));
  return kOk;
}

TolN_Status mf_TolN_Placeholder_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  // The mode is that of the FixPoint and UnfixPoint layers around it.
  const int32_t mode = net->at<TolN_PlaceholderLayer>(layer).mode;
  switch (FixPointMode{mode}) {
    case FixPointMode::Convert:
    case FixPointMode::Convert1:
    case FixPointMode::Relayout:
    case FixPointMode::Convert5: return kOk;
    case FixPointMode::Padded: return TOLN_FAIL(kOk, "Don't support Layer %d \n", mode);
    default: return kInvalidArgument;
  }
}

using PassThroughEnv = PlainEnv<ClassId::PassThrough, 36>;
using PlaceholderEnv = WorkspaceEnv<ClassId::Placeholder, 40>;

constexpr ObjectSlot mf_TolN_PassThrough_Init = init_env<PassThroughEnv>;
constexpr RunSlot mf_TolN_PassThrough_Prepare = nothing_to_do;

constexpr ObjectSlot mf_TolN_Placeholder_Init = init_env<PlaceholderEnv>;
constexpr RunSlot mf_TolN_Placeholder_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kPassThroughClass = cpu_class<TolN_DropoutLayer, PassThroughEnv>({
    .Init = mf_TolN_PassThrough_Init,
    .Prepare = mf_TolN_PassThrough_Prepare,
    .Forward = mf_TolN_PassThrough_Forward,
});

constinit const TolN_OpEnvClass kPlaceholderClass = cpu_class<TolN_PlaceholderLayer, PlaceholderEnv>({
    .Init = mf_TolN_Placeholder_Init,
    .Memory = planned_workspace<PlaceholderEnv>,
    .Prepare = mf_TolN_Placeholder_Prepare,
    .Forward = mf_TolN_Placeholder_Forward,
});

}  // namespace sumbra
