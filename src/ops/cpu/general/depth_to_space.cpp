// Spreads b x b channels over a block of b x b positions of one.
#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

bool fills_blocks(const Dims& in, const Dims& out, int b) {
  return b > 0 && in.n == out.n && in.c == size_product(out.c, b, b) && out.h == size_product(in.h, b) &&
         out.w == size_product(in.w, b);
}

void depth_to_space(const Selection& in, const Selection& out, int b, BlockOrder mode) {
  if (volume(out.dims) == 0) return;
  const int channels = out.dims.c;
  for (int place = 0; place < b * b; ++place) {
    copy(mode == BlockOrder::DCR ? in.along(kAxisC, place * channels, channels)
                                 : in.along(kAxisC, place, channels, b * b),
         out.along(kAxisH, place / b, in.dims.h, b).along(kAxisW, place % b, in.dims.w, b));
  }
}

TolN_Status mf_TolN_DepthToSpace_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_DepthToSpaceLayer> op(net, env, layer);
  const BlockOrder mode = op.layer().mode;
  const int block = op.layer().block;
  if (op.input().type != DataType::F32) {
    return TOLN_FAIL(kNotSupported, "[ERROR]: Unsupported data type in depth2space.");
  }
  if (mode != BlockOrder::DCR && mode != BlockOrder::CRD) {
    return TOLN_FAIL(kNotSupported, "[ERROR]: Unsupported Mode:%d.\n", to_underlying(mode));
  }
  if (mode == BlockOrder::DCR && block != 2) {
    return TOLN_FAIL(kNotSupported, "[ERROR]: Unsupported block size = %d in depth2space Mode DCR.\n", block);
  }
  if (!fills_blocks(op.input().dims, op.output().dims, block)) return kInvalidArgument;
  depth_to_space(Selection::of(op.input()), Selection::of(op.output()), block, mode);
  return kOk;
}

using DepthToSpaceEnv = PlainEnv<ClassId::DepthToSpace, 36>;

constexpr ObjectSlot mf_TolN_DepthToSpace_Init = init_env<DepthToSpaceEnv>;
constexpr RunSlot mf_TolN_DepthToSpace_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kDepthToSpaceClass = cpu_class<TolN_DepthToSpaceLayer, DepthToSpaceEnv>({
    .Init = mf_TolN_DepthToSpace_Init,
    .Prepare = mf_TolN_DepthToSpace_Prepare,
    .Forward = checked<mf_TolN_DepthToSpace_Forward, kData | kPlanar | kOneType>,
});

}  // namespace sumbra
