// The 3-D operators that only move elements: Reshape3D and Permute3D. Neither touches a row's padding.
#include <algorithm>

#include "engine/layers/shape.h"
#include "ops/cpu/deconv3d/classes.h"
#include "ops/cpu/deconv3d/volumes.h"

namespace sumbra {
namespace {

using Reshape3DOp = Op<TolN_ReshapeLayer, Reshape3DEnv>;
using Permute3DEnv = PlainEnv<ClassId::Permute3D, 40>;

// Packs the input's rows into staging without gaps, then cuts that sequence into rows of the
// output's width. Element order is kept while widths and padding may differ: rows (0 1 2)(3 4 5)
// become (0 1)(2 3)(4 5).
template <class T>
TolN_Status reshape(const Reshape3DOp& op, const char* who) {
  const TolN_Tensor &input = op.input(), &output = op.output();
  // The input's layout decides the direction. One side must be NCDHW and the other NCHW, so two
  // tensors of the same layout are refused by the test below.
  const bool flattens = input.layout == Layout::NCDHW;
  const TolN_Tensor &deep = flattens ? input : output, &planar = flattens ? output : input;
  if (deep.layout != Layout::NCDHW || planar.layout != Layout::NCHW) {
    return TOLN_FAIL_AS(who, kNotSupported, "Error: Unsupported Data layout.");
  }
  const int64_t count = volume(input.dims);
  // Equal volumes let both passes share one count: the first fills staging exactly and the second
  // uses it up.
  if (count != volume(output.dims) || (input.type == DataType::F32 && planar.dims.d > 1))
    return kInvalidArgument;
  // Must come before the staging request, since no workspace is reserved for an empty input.
  if (count == 0) return kOk;
  T* const staging = work_at<T>(op.net(), op.env().workspace, count);
  if (staging == nullptr) return kInvalidArgument;

  const View<const T> in = op.in<T>();
  const View<T> out = op.out<T>();
  T* next = staging;
  for_each_volume_row(
      in.dims, [&](int n, int c, int z, int y) { next = std::copy_n(in.row(n, c, z, y), in.dims.w, next); });
  // Back to the start of staging for the second pass.
  next = staging;
  for_each_volume_row(out.dims, [&](int n, int c, int z, int y) {
    std::copy_n(next, out.dims.w, out.row(n, c, z, y));
    next += out.dims.w;
  });
  return kOk;
}

TolN_Status mf_TolN_3DCNN_Reshape_FL_Imp(const Reshape3DOp& op) { return reshape<float>(op, __func__); }
TolN_Status mf_TolN_3DCNN_Reshape_U8_Imp(const Reshape3DOp& op) { return reshape<uint8_t>(op, __func__); }

TolN_Status mf_TolN_Reshape3D_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Reshape3DOp op(net, env, layer);
  // Settled before the kernel is chosen, because everything that is not F32 is then handled as
  // bytes.
  const DataType type = common_type(op);
  if (type == DataType::None) return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  if (op.input().data == op.output().data) {
    return TOLN_FAIL(kNotSupported, "Error: Unsupported Inplace Operation in reshape.");
  }
  return type == DataType::F32 ? mf_TolN_3DCNN_Reshape_FL_Imp(op) : mf_TolN_3DCNN_Reshape_U8_Imp(op);
}

// Axis p of the output is axis order[p] of the input. The output is walked row by row while the
// input is read with the pitches in permuted order. For an unpadded input of 1x2x3x4x5 and order
// {0, 2, 3, 4, 1}, the output is 1x3x4x5x2 and neighbours in its rows lie 3 * 4 * 5 = 60 elements
// apart in the input.
template <class T>
TolN_Status permute(const View<const T>& in, const View<T>& out,
                    const std::array<int32_t, Dims::kRank>& order) {
  constexpr std::array kPlaces = {0, 1, 2, 3, 4};
  // Has to precede the loop below, which uses the entries of `order` as indices. Repeated or
  // out-of-range axes end here.
  if (!std::is_permutation(order.begin(), order.end(), kPlaces.begin())) return kInvalidArgument;
  // Listed in the order batch, channel, depth, row, column, the same as the loop variables further
  // down. Neighbours in a row are one element apart.
  const std::array<int64_t, Dims::kRank> pitches = {in.pitch.batch, in.pitch.plane, in.pitch.slice,
                                                    in.pitch.row, 1};
  std::array<int64_t, Dims::kRank> steps{};
  for (const int place : kPlaces) {
    if (out.dims[kVolumeAxes[place]] != in.dims[kVolumeAxes[order[place]]]) return kInvalidArgument;
    steps[place] = pitches[order[place]];
  }
  for_each_volume_row(out.dims, [&](int n, int c, int z, int y) {
    // Pitches include the padding, so the input's padding is stepped over and never copied.
    const T* const from = in.data + n * steps[0] + c * steps[1] + z * steps[2] + y * steps[3];
    T* const to = out.row(n, c, z, y);
    for (int64_t x = 0, width = out.dims.w, step = steps[4]; x < width; ++x) to[x] = from[x * step];
  });
  return kOk;
}

TolN_Status mf_TolN_Permute3D_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_TransposeLayer> op(net, env, layer);
  switch (common_type(op)) {
    case DataType::F32: return permute(op.in<float>(), op.out<float>(), op.layer().order);
    case DataType::U8: return permute(op.in<uint8_t>(), op.out<uint8_t>(), op.layer().order);
    default: return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  }
}

constexpr ObjectSlot mf_TolN_Reshape3D_Init = init_env<Reshape3DEnv>;
constexpr RunSlot mf_TolN_Reshape3D_Prepare = nothing_to_do;

// The input without its padding.
void mf_TolN_Reshape3D_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const Reshape3DOp op(net, env, layer);
  // Without shapes there is no size to plan, so nothing is reserved.
  if (!has_shaped_operands(op)) return;
  // Must cover the count that reshape asks for. A float input of 1x2x3x4x5 has 120 elements and
  // needs 480 bytes.
  const int64_t bytes = size_product(volume(op.input().dims), element_bytes(op.input().type));
  if (bytes > 0) needs.add({&op.env().workspace, bytes});
}

constexpr ObjectSlot mf_TolN_Permute3D_Init = init_env<Permute3DEnv>;
constexpr RunSlot mf_TolN_Permute3D_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kReshape3DClass = cpu_class<TolN_ReshapeLayer, Reshape3DEnv>({
    .Init = mf_TolN_Reshape3D_Init,
    .Memory = planned_workspace<Reshape3DEnv>,
    .Prepare = mf_TolN_Reshape3D_Prepare,
    .Forward = checked<mf_TolN_Reshape3D_Forward, kData>,
    .Workspaces = mf_TolN_Reshape3D_Workspaces,
});

// Permute3D copies straight from input to output, so unlike Reshape3D it lists no workspace.
constinit const TolN_OpEnvClass kPermute3DClass = cpu_class<TolN_TransposeLayer, Permute3DEnv>({
    .Init = mf_TolN_Permute3D_Init,
    .Prepare = mf_TolN_Permute3D_Prepare,
    .Forward = checked<mf_TolN_Permute3D_Forward, kData>,
});

}  // namespace sumbra
