// Fills the output by repeating the input along all five axes; the last repeat of an axis may be cut short.
#include <algorithm>
#include <cstring>

#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// Builds every output row from a single input row, found by taking the output's batch, channel,
// depth and row modulo the input's sizes. The row is then laid down again and again until the
// output's width is filled. Forward must refuse an empty input first, since a size of 0 would
// divide by zero here or keep the copy from advancing.
void repeat_row(const float* from, int length, float* to, int width) {
  for (ptrdiff_t x = 0; x < width; x += length) {
    // With length 3 and width 8 the copies hold 3, 3 and 2 elements.
    std::memmove(to + x, from, sizeof(float) * std::min<size_t>(length, width - x));
  }
}

void tile(const View<const float>& in, const View<float>& out) {
  const Dims& period = in.dims;
  for_each_row(out.dims, [&](int n, int c, int y) {
    for (int z = 0; z < out.dims.d; ++z) {
      repeat_row(in.row(n % period.n, c % period.c, z % period.d, y % period.h), period.w,
                 out.row(n, c, z, y), out.dims.w);
    }
  });
}

TolN_Status mf_TolN_Tile_Forward(TolN_Net* net, uint32_t, uint32_t layer) {
  const Operands op(net, layer);
  if (op.input().type != DataType::F32) {
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported Data Type (%d).\n", to_underlying(op.input().type));
  }
  // The order matters: an empty output succeeds even if the input is empty too.
  if (volume(op.output().dims) == 0) return kOk;
  if (volume(op.input().dims) == 0) return kInvalidArgument;
  tile(op.in<float>(), op.out<float>());
  return kOk;
}

using TileEnv = PlainEnv<ClassId::Tile, 36>;

constexpr ObjectSlot mf_TolN_Tile_Init = init_env<TileEnv>;
constexpr RunSlot mf_TolN_Tile_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kTileClass = cpu_class<TolN_TileLayer, TileEnv>({
    .Init = mf_TolN_Tile_Init,
    .Prepare = mf_TolN_Tile_Prepare,
    .Forward = checked<mf_TolN_Tile_Forward, kData | kOneType>,
});

}  // namespace sumbra
