// scale * (x - mean) for each of an image's up to four channels, from floats or bytes to floats.
#include <cstring>

#include "base/simd/vector.h"
#include "engine/layers/normalization.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

void normalise_floats(const TolN_NormalizeLayer& layer, const View<const float>& in, const View<float>& out) {
  for_each_plane(out.dims, [&](int n, int c) {
    const float mean = layer.mean[c], scale = layer.scale[c];
    if (mean == 0.0f && scale == 1.0f) {
      std::memmove(out.plane(n, c), in.plane(n, c), out.area() * sizeof(float));
    } else {
      simd::transform(
          out.plane(n, c), out.area(), [=](auto x) { return scale * (x - mean); }, in.plane(n, c));
    }
  });
}

// Whole blocks of eight multiply first, which rounds differently.
void normalise_bytes(const TolN_NormalizeLayer& layer, const View<const uint8_t>& in,
                     const View<float>& out) {
  const int width = out.dims.w, in_blocks = width / 8 * 8;
  for_each_row(out.dims, [&](int n, int c, int y) {
    const float mean = layer.mean[c], scale = layer.scale[c], offset = -(mean * scale);
    const uint8_t* const from = in.row(n, c, y);
    float* const to = out.row(n, c, y);
    for (int x = 0; x < in_blocks; ++x) to[x] = scale * from[x] + offset;
    for (int x = in_blocks; x < width; ++x) to[x] = scale * (from[x] - mean);
  });
}

TolN_Status mf_TolN_Normalize_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_NormalizeLayer> op(net, env, layer);
  const DataType type = op.input().type;
  if (type != DataType::F32 && type != DataType::U8) {
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported Data Type (%d) of input in Normalize.\n",
                     to_underlying(type));
  }
  if (op.output().type != DataType::F32 || op.input().dims.c > std::ssize(op.layer().mean))
    return kNotSupported;
  if (type == DataType::F32) {
    normalise_floats(op.layer(), op.in<float>(), op.out<float>());
  } else {
    normalise_bytes(op.layer(), op.in<uint8_t>(), op.out<float>());
  }
  return kOk;
}

using NormalizeEnv = PlainEnv<ClassId::Normalize, 36>;

constexpr ObjectSlot mf_TolN_Normalize_Init = init_env<NormalizeEnv>;
constexpr RunSlot mf_TolN_Normalize_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kNormalizeClass = cpu_class<TolN_NormalizeLayer, NormalizeEnv>({
    .Init = mf_TolN_Normalize_Init,
    .Prepare = mf_TolN_Normalize_Prepare,
    .Forward = checked<mf_TolN_Normalize_Forward, kData | kPlanar | kOneShape>,
});

}  // namespace sumbra
