// Where the first maximum lies along the channels or along a row, as a float or as an integer.
#include <cstdio>

#include "engine/layers/reduction.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

// 0 when nothing is above the lowest float.
int first_maximum(const float* values, int count, ptrdiff_t step) {
  float best = std::numeric_limits<float>::lowest();
  int index = 0;
  for (int i = 0; i < count; ++i) {
    if (values[i * step] > best) {
      best = values[i * step];
      index = i;
    }
  }
  return index;
}

template <class Index>
void arg_max(const View<const float>& in, const View<Index>& out, Axis axis) {
  const ptrdiff_t step = axis == kAxisC ? in.pitch.plane : 1;
  for_each_row(out.dims, [&](int n, int c, int y) {
    for (int x = 0; x < out.dims.w; ++x) {
      out.row(n, c, y)[x] = static_cast<Index>(first_maximum(in.row(n, c, y) + x, in.dims[axis], step));
    }
  });
}

TolN_Status mf_TolN_ArgMax_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_ArgMaxLayer> op(net, env, layer);
  const DataType type = op.output().type;
  if (op.layer().axis != ArgAxis::Channel && op.layer().axis != ArgAxis::Width) return kNotSupported;
  if (op.input().type != DataType::F32 || (type != DataType::F32 && type != DataType::S32))
    return kNotSupported;
  const Axis axis = op.layer().axis == ArgAxis::Channel ? kAxisC : kAxisW;
  Dims reduced = op.input().dims;
  reduced[axis] = 1;
  if (op.output().dims != reduced) return kInvalidArgument;

  if (type == DataType::F32) {
    arg_max(op.in<float>(), op.out<float>(), axis);
  } else {
    constexpr int kS32Code = 4, kF32Code = 1;  // the high four bits of the two data types
    std::printf("argmax: out:%d in:%d  axis: %d \n", kS32Code, kF32Code, axis);
    arg_max(op.in<float>(), op.out<int32_t>(), axis);
  }
  return kOk;
}

using ArgMaxEnv = PlainEnv<ClassId::ArgMax, 36>;

constexpr ObjectSlot mf_TolN_ArgMax_Init = init_env<ArgMaxEnv>;
constexpr RunSlot mf_TolN_ArgMax_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kArgMaxClass = cpu_class<TolN_ArgMaxLayer, ArgMaxEnv>({
    .Init = mf_TolN_ArgMax_Init,
    .Prepare = mf_TolN_ArgMax_Prepare,
    .Forward = checked<mf_TolN_ArgMax_Forward, kData | kPlanar>,
});

}  // namespace sumbra
