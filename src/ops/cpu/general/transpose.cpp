// Reorders four-byte elements: any order of four axes, or one of two swaps among five. Those five lie in
// the tensor as a grid of slices, and the swap transposes the grid.
#include <algorithm>

#include "engine/layers/shape.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/selection.h"

namespace sumbra {
namespace {

using TransposeOp = Op<TolN_TransposeLayer>;

// Reorders by walking the source with permuted dims and steps while the target is walked in its
// own order, so both routes end in one copy between selections of equal dims. Forward chooses the
// route from the layer's order: four axes are permuted directly, while the two five-axis swaps
// view each tensor as a grid of slices. Values are moved without being interpreted, which is why
// only the element size is tested.
TolN_Status transpose_axes(const TransposeOp& op) {
  TOLN_TRY(check_operands(op, kPlanar));
  AxisOrder order;
  std::copy_n(op.layer().order.begin(), order.size(), order.begin());
  // Must come before the order is used: {0, 1, 1, 3} names one axis twice and loses another.
  if (!is_permutation(order)) return kInvalidArgument;
  const Selection in = Selection::of(op.input()).permuted(order), out = Selection::of(op.output());
  if (in.dims != out.dims) return kInvalidArgument;
  copy(in, out);
  return kOk;
}

bool is_grid_of(const TolN_Tensor& tensor, Size2 grid, Size2 slice) {
  const Dims& dims = tensor.dims;
  // Without the sign test, sides of -2 and -3 would multiply to 6 and match six slices. The
  // products are taken in 64 bits so that they cannot wrap.
  return std::min({grid.h, grid.w, slice.h, slice.w}) > 0 &&
         int64_t{dims.c} * dims.d == int64_t{grid.h} * grid.w &&
         int64_t{dims.h} * dims.w == int64_t{slice.h} * slice.w;
}

// The grid's rows and columns as the axes C and H, and each slice as a row.
Selection grid_of(const TolN_Tensor& tensor, int rows, int columns) {
  const Pitches pitch = pitches_of(tensor);
  Selection grid = Selection::of(tensor);
  grid.dims = {tensor.dims.n, rows, columns, saturate_cast<int32_t>(int64_t{tensor.dims.h} * tensor.dims.w)};
  // Slices are numbered row by row, so a step down the grid skips `columns` slices. With 3
  // columns, row 1 and column 2 is slice 5.
  grid.steps = {pitch.batch, size_product(columns, pitch.slice), pitch.slice, 1};
  return grid;
}

TolN_Status transpose_grid(const TransposeOp& op, Size2 grid, Size2 slice) {
  const TolN_Tensor &in = op.input(), &out = op.output();
  if (in.layout == Layout::NCDHW || out.layout == Layout::NCDHW) return kNotSupported;
  if (in.dims.n != out.dims.n || !is_grid_of(in, grid, slice) || !is_grid_of(out, grid, slice)) {
    return kInvalidArgument;
  }
  // The target grid has its sides exchanged. In a grid of 2 by 3, slice 1 (row 0, column 1) goes
  // to row 1, column 0 of a 3 by 2 grid, which is slice 2.
  copy(grid_of(in, grid.h, grid.w).permuted({kAxisN, kAxisH, kAxisC, kAxisW}), grid_of(out, grid.w, grid.h));
  return kOk;
}

TolN_Status mf_TolN_Transpose_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const TransposeOp op(net, env, layer);
  if (element_bytes(op.input().type) != sizeof(uint32_t)) return kNotSupported;
  const TolN_TransposeLayer& record = op.layer();
  // A last entry of 0 marks a four-axis order. The two five-axis orders accepted below end in 3
  // and 4, so they never match.
  if (record.order.back() == 0) return transpose_axes(op);
  if (record.order == std::array{0, 1, 2, 4, 3})
    return transpose_grid(op, record.plane_grid, record.channel_grid);
  if (record.order == std::array{0, 2, 1, 3, 4})
    return transpose_grid(op, record.channel_grid, record.plane_grid);
  return TOLN_FAIL(kInvalidArgument, "Unsupported perm in Transpose op.");
}

using TransposeEnv = PlainEnv<ClassId::Transpose, 40>;

constexpr ObjectSlot mf_TolN_Transpose_Init = init_env<TransposeEnv>;
constexpr RunSlot mf_TolN_Transpose_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kTransposeClass = cpu_class<TolN_TransposeLayer, TransposeEnv>({
    .Init = mf_TolN_Transpose_Init,
    .Prepare = mf_TolN_Transpose_Prepare,
    .Forward = checked<mf_TolN_Transpose_Forward, kData | kOneType>,
});

}  // namespace sumbra
