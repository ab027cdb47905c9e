// Where the first maximum lies along the channels or along a row, as a float or as an integer.
#include <algorithm>
#include <cstdio>

#include "base/simd/vector.h"
#include "engine/layers/reduction.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

constexpr float kLowest = std::numeric_limits<float>::lowest();

// 0 when nothing is above the lowest float.
int first_maximum(const float* values, int count, ptrdiff_t step) {
  float best = kLowest;
  int index = 0;
  for (int i = 0; i < count; ++i) {
    // The strict comparison keeps the first of equal maxima, and passes over a NaN because it
    // compares false.
    if (values[i * step] > best) {
      best = values[i * step];
      index = i;
    }
  }
  return index;
}

// The same for neighbouring values, whose maximum can be had a vector at a time.
int first_maximum_of_row(const float* row, int count) {
  auto lanes = simd::splat<simd::F32xN>(kLowest);
  int i = 0;
  // Takes whole vectors only; the elements left over, fewer than kWidth, are taken one by one
  // below.
  for (; i <= count - simd::kWidth; i += simd::kWidth)
    lanes = simd::max(lanes, simd::load<simd::F32xN>(row + i));
  float best = kLowest;
  for (int lane = 0; lane < simd::kWidth; ++lane) best = std::max(best, lanes[lane]);
  for (; i < count; ++i) best = std::max(best, row[i]);
  // The lanes give the value but not its place, so a second pass looks for it: in {1, 5, 5} the
  // best is 5 and the answer is 1. The search is skipped when best is still kLowest, because a row
  // of nothing but -infinity does not contain that value and std::find would run to the end and
  // answer count.
  return best > kLowest ? static_cast<int>(std::find(row, row + count, best) - row) : 0;
}

template <class Index>
void arg_max(const View<const float>& in, const View<Index>& out, Axis axis) {
  for_each_row(out.dims, [&](int n, int c, int y) {
    for (int x = 0; x < out.dims.w; ++x) {
      const float* const from = in.row(n, c, y) + x;
      // The reduced axis has size 1 in `out`, so its loop index stays 0 and `from` is the first
      // element of the line to search. Channels lie a plane pitch apart, the elements of a row
      // side by side.
      out.row(n, c, y)[x] = static_cast<Index>(axis == kAxisC ? first_maximum(from, in.dims.c, in.pitch.plane)
                                                              : first_maximum_of_row(from, in.dims.w));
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
  // The output keeps every other dimension: 8 channels of 4 x 5 become one channel of 4 x 5 along
  // C, or 8 channels of 4 x 1 along W.
  reduced[axis] = 1;
  if (op.output().dims != reduced) return kInvalidArgument;

  if (type == DataType::F32) {
    arg_max(op.in<float>(), op.out<float>(), axis);
  } else {
    // Both can be constants, because the type checks above leave only S32 output and F32 input for
    // this branch.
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
