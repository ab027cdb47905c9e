// A x B for each plane; one of the two may be a constant. B is transposed into the workspace, so that every
// result is the dot product of two runs. An A of 1 x 1 planes counts as one row of its channels.
#include <algorithm>
#include <optional>

#include "base/simd/blocks.h"
#include "engine/layers/reduction.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/placed_scratch.h"

namespace sumbra {
namespace {

using MatMulOp = Op<TolN_MatMulLayer, MatMulEnv>;
using simd::F32x4;

// How a dot product's four lanes are added up; results depend on it.
enum class LaneOrder { InOrder, Crosswise };

// Both a and b hold runs of `depth` values without gaps.
struct Product {
  // Row i of A starts at a + i * depth, and column j of B at b + j * depth, B being already
  // transposed. The output may have gaps: out_pitch is the distance in floats from one row to the
  // next.
  const float *a, *b;
  float* out;
  int rows, columns, depth;
  ptrdiff_t out_pitch;
  LaneOrder order;
};

// Computes Rows x Columns dot products side by side. Each has its own four lanes and its own sum,
// so a result does not depend on the size of the block it was computed in.
template <int Rows, int Columns>
void multiply_block(const Product& p, ptrdiff_t row, ptrdiff_t column) {
  // A depth of 10 puts 8 values through the lanes and leaves the last 2 to the scalar loop.
  const ptrdiff_t depth = p.depth, in_lanes = depth / 4 * 4;
  const float *const a = p.a + row * depth, *const b = p.b + column * depth;
  F32x4 lanes[Rows][Columns] = {};
  for (ptrdiff_t k = 0; k < in_lanes; k += 4) {
    for (int i = 0; i < Rows; ++i) {
      for (int j = 0; j < Columns; ++j) {
        lanes[i][j] += simd::load<F32x4>(a + i * depth + k) * simd::load<F32x4>(b + j * depth + k);
      }
    }
  }
  float sums[Rows][Columns];
  for (int i = 0; i < Rows; ++i) {
    for (int j = 0; j < Columns; ++j) {
      // The two orders add the same four numbers but round differently, so a caller's choice shows
      // in the last digits.
      const F32x4 v = lanes[i][j];
      sums[i][j] =
          p.order == LaneOrder::InOrder ? simd::add_lanes_in_order(v) : (v[0] + v[2]) + (v[1] + v[3]);
    }
  }
  // The leftovers join after the lanes have been added up. Mixing them in earlier would alter the
  // rounding.
  for (ptrdiff_t k = in_lanes; k < depth; ++k) {
    for (int i = 0; i < Rows; ++i) {
      for (int j = 0; j < Columns; ++j) sums[i][j] += a[i * depth + k] * b[j * depth + k];
    }
  }
  for (int i = 0; i < Rows; ++i) std::copy_n(sums[i], Columns, p.out + (row + i) * p.out_pitch + column);
}

// Covers one band of rows with blocks four columns wide, then single columns: 6 columns are done
// as 4, 1, 1. The rows of the whole product are split the same way in multiply.
template <int Rows>
void multiply_rows(const Product& p, ptrdiff_t row) {
  simd::in_blocks<4, 1>(
      p.columns, [&]<int Columns>(ptrdiff_t column) { multiply_block<Rows, Columns>(p, row, column); });
}

void multiply(const Product& p) {
  simd::in_blocks<4, 1>(p.rows, [&]<int Rows>(ptrdiff_t row) { multiply_rows<Rows>(p, row); });
}

// Writes B's columns one after another without gaps, whatever the pitch of the source. The rows 1
// 2 3 and 4 5 6 become 1 4 2 5 3 6. The target needs room for rows * columns floats.
void transpose(const float* from, ptrdiff_t rows, ptrdiff_t columns, ptrdiff_t pitch, float* to) {
  for (ptrdiff_t x = 0; x < columns; ++x) {
    for (ptrdiff_t y = 0; y < rows; ++y) *to++ = from[y * pitch + x];
  }
}

bool is_vector_form(const MatMulOp& op) {
  const Dims& in = op.input().dims;
  return op.layer().operands == MatMulOperands::ConstantSecond && in.h == 1 && in.w == 1;
}

// Where B's columns start in the workspace: after the vector form's rows, on a 16-byte boundary.
int64_t columns_offset(const MatMulOp& op) {
  // Three images of 5 channels take 15 floats, so the columns start at 16. Both mat_mul_scratch
  // and the kernel use this offset, which keeps the size and the split of the workspace in step.
  return is_vector_form(op) ? round_up<int64_t>(volume(op.input().dims), 4) : 0;
}

struct Factors {
  View<const float> a, b;
};

// A constant with a single image or channel serves all of the output's.
std::optional<View<const float>> constant_factor(const Operands& op) {
  // Without a planar float constant there is no factor, and the kernel then refuses the layer.
  const TolN_Tensor* const tensor = op.constant_tensor(0);
  if (tensor == nullptr || tensor->type != DataType::F32 || tensor->layout == Layout::NCDHW) return {};
  const float* const data = parameter_at<float>(op.net(), tensor->slot, planar_bytes(*tensor) / 4);
  if (data == nullptr) return {};
  View<const float> view{data, tensor->dims, pitches_of(*tensor)};
  for (const auto& [axis, pitch] : {std::pair{kAxisN, &view.pitch.batch}, {kAxisC, &view.pitch.plane}}) {
    if (view.dims[axis] != 1) continue;
    // The view takes on the output's size along this axis while its pitch becomes 0, so every
    // index leads to the same data. The shape test in yields can then compare dims directly, and
    // multiply_planes can recognise a repeated plane by its address.
    view.dims[axis] = op.output().dims[axis];
    *pitch = 0;
  }
  return view;
}

// Settles which side is A and which is B; the order matters, as the product does not commute. With
// ConstantFirst the layer's input becomes B.
std::optional<Factors> factors_of(const Operands& op, MatMulOperands operands) {
  const auto first = op.in<float>();
  if (operands == MatMulOperands::Inputs) {
    return op.input_count() == 2 ? std::optional(Factors{first, op.in<float>(1)}) : std::nullopt;
  }
  const auto constant = constant_factor(op);
  if (!constant) return {};
  if (operands == MatMulOperands::ConstantFirst) return Factors{*constant, first};
  return Factors{first, *constant};
}

// The inner sizes must agree and the output must be exactly the product's shape. In the vector
// form, an A of 8 x 16 x 1 x 1 and a B of 16 rows and 10 columns need an output of 8 x 1 x 1 x 10.
// Otherwise 2 x 3 x 4 x 5 times 2 x 3 x 5 x 6 gives 2 x 3 x 4 x 6.
bool yields(const Factors& f, const Dims& out, bool vector_form) {
  const Dims &a = f.a.dims, &b = f.b.dims;
  if (vector_form) return volume(b) > 0 && b.h == a.c && b.d == 1 && out == Dims{a.n, 1, 1, b.w};
  return a == Dims{out.n, out.c, out.h, a.w} && b == Dims{out.n, out.c, a.w, out.w};
}

// An image's channels lie in separate planes, so they are first gathered into one run of depth
// values per image. The images then act as the rows of a single product, which is why the output
// steps by its batch pitch.
void multiply_vectors(const Factors& f, const View<float>& out, float* rows, float* columns) {
  const int depth = f.a.dims.c;
  for_each_plane(f.a.dims, [&](int n, int c) { rows[ptrdiff_t{n} * depth + c] = *f.a.plane(n, c); });
  transpose(f.b.data, depth, out.dims.w, f.b.pitch.row, columns);
  multiply({rows, columns, out.data, out.dims.n, out.dims.w, depth, out.pitch.batch, LaneOrder::InOrder});
}

void multiply_planes(const Factors& f, const View<float>& out, float* columns) {
  const int depth = f.a.dims.w;
  const float* transposed = nullptr;
  for_each_plane(out.dims, [&](int n, int c) {
    const float* const b = f.b.plane(n, c);
    // B is transposed again only when its plane differs from the last one. A constant that serves
    // 2 x 3 output planes is transposed once, not six times. Starting from null makes the first
    // plane go through.
    if (std::exchange(transposed, b) != b) transpose(b, depth, out.dims.w, f.b.pitch.row, columns);
    multiply({f.a.plane(n, c), columns, out.plane(n, c), out.dims.h, out.dims.w, depth, out.pitch.row,
              LaneOrder::Crosswise});
  });
}

// All refusals come before the first write to the output, shapes and activation included. The
// activation then runs in place over the finished product.
TolN_Status mf_TolN_MatMul_OpEnv_Neon_FL(const MatMulOp& op) {
  const MatMulOperands operands = op.layer().operands;
  if (op.input().layout != Layout::NCHW || check_operands(op, kOneType) != kOk) {
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] Wrong input data type or layout in mf_TolN_MatMul");
  }
  if (operands < MatMulOperands::Inputs || operands > MatMulOperands::ConstantSecond) {
    return TOLN_FAIL_HERE(kNotSupported, "[ERROR] Unsupported matmul_input_order in MatMulOp_compute_dims");
  }
  const auto out = op.out<float>();
  const bool vector_form = is_vector_form(op);
  const std::optional<Factors> factors = factors_of(op, operands);
  if (!factors || !yields(*factors, out.dims, vector_form)) return kInvalidArgument;
  // A constant matrix takes slot 0, which moves the slopes to slot 1.
  const auto slopes = op.slopes(operands == MatMulOperands::Inputs ? 0 : 1);
  TOLN_CHECK_HERE(check_fused_activation(out, slopes, op.layer().activation), "%s",
                  vector_form ? "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in MatMul(H1W1)."
                              : "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in MatMul.");
  const auto scratch =
      Scratch<float>::aligned_at(op.net(), MatMulEnv::kGate, op.env().workspace, mat_mul_scratch(op));
  if (!scratch) return kFailure;

  if (vector_form) {
    multiply_vectors(*factors, out, scratch.data(), scratch.data() + columns_offset(op));
  } else {
    multiply_planes(*factors, out, scratch.data());
  }
  return mf_TolN_Neon_Relu_For_NonReluOp_FL(out, slopes, op.layer().activation);
}

TolN_Status mf_TolN_MatMul_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const MatMulOp op(net, env, layer);
  if (op.input().type != DataType::F32) {
    return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported Data Type (%d) in MatMul.\n",
                     to_underlying(op.input().type));
  }
  TOLN_CHECK(mf_TolN_MatMul_OpEnv_Neon_FL(op), "[ERROR] mf_TolN_MatMul_OpEnv_Neon_FL");
  return kOk;
}

constexpr ObjectSlot mf_TolN_MatMul_Init = init_env<MatMulEnv>;
constexpr RunSlot mf_TolN_MatMul_Prepare = nothing_to_do;

void mf_TolN_MatMul_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const MatMulOp op(net, env, layer);
  if (op.input_count() != 0) need_place<MatMulEnv>(needs, *net, op.env().workspace, mat_mul_scratch(op));
}

}  // namespace

// Room for one image of B, which covers the one transposed plane held at a time, plus the gathered
// rows in the vector form. Without padding, 3 images of 5 channels and a 5 x 10 constant need 16 +
// 50 = 66 floats.
int64_t mat_mul_scratch(const Op<TolN_MatMulLayer, MatMulEnv>& op) {
  const MatMulOperands operands = op.layer().operands;
  // Counting back from input_count() gives the second of two inputs and stays in range when there
  // is only one. That matters because workspaces are sized without the check in factors_of.
  const TolN_Tensor* const b = operands == MatMulOperands::ConstantSecond
                                   ? op.constant_tensor(0)
                                   : &op.input(operands == MatMulOperands::Inputs ? op.input_count() - 1 : 0);
  return b != nullptr ? columns_offset(op) + pitches_of(*b).batch : 0;
}

// The flags leave out kOneType because the kernel makes that check itself, under its own message.
constinit const TolN_OpEnvClass kMatMulClass = cpu_class<TolN_MatMulLayer, MatMulEnv>({
    .Init = mf_TolN_MatMul_Init,
    .Memory = planned_workspace<MatMulEnv>,
    .Prepare = mf_TolN_MatMul_Prepare,
    .Forward = checked<mf_TolN_MatMul_Forward, kData | kPlanar>,
    .Workspaces = mf_TolN_MatMul_Workspaces,
});

}  // namespace sumbra
