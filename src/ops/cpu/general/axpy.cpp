// a * x + y, where a is the first element of each of its planes and y may be missing.
#include "base/simd/vector.h"
#include "engine/layers/elementwise.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

using AxpyOp = Op<TolN_AxpyLayer>;

// The order of the layer's inputs. The optional y has to stay last, since has_y decides by the
// input count alone.
enum Input : size_t { kA, kX, kY };

bool has_y(const Operands& op) { return op.input_count() > kY; }

TolN_Status check_shapes(const char* who, const Operands& op) {
  const Dims &a = op.input(kA).dims, &out = op.output().dims;
  if (a.h != 1 && a.w != 1) {
    return TOLN_FAIL_AS(who, kNotSupported, "[ERROR] The H&W of the first input should be 1 in Axpy.");
  }
  // Only a is broadcast: it needs the output's batch and channels and at least one element in each
  // plane, because that element is read without a further test. x and y must have exactly the
  // output's dims.
  const bool fit = a.n == out.n && a.c == out.c && a.h > 0 && a.w > 0 && op.input(kX).dims == out &&
                   (!has_y(op) || op.input(kY).dims == out);
  return fit ? kOk : kInvalidArgument;
}

TolN_Status mf_TolN_Axpy_Quant_OpEnv_Neon_FL(const AxpyOp& op) {
  if (check_operands(op, kOneType) != kOk) {
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] The data type is wrong in Axpy(FL).");
  }
  TOLN_TRY(check_shapes(__func__, op));
  const auto out = op.out<float>();
  const auto slopes = op.constant<float>(0);
  // Comes before the planes are computed, so that an activation refused here leaves the output
  // unwritten.
  TOLN_CHECK_HERE(check_fused_activation(out, slopes, op.layer().activation),
                  "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in Axpy.");

  // Without a y, ys is only a placeholder that keeps input kY from being asked for; the loop below
  // then never reads it.
  const auto as = op.in<float>(kA), xs = op.in<float>(kX), ys = has_y(op) ? op.in<float>(kY) : xs;
  for_each_plane(out.dims, [&](int n, int c) {
    const float a = *as.plane(n, c);
    if (has_y(op)) {
      simd::transform(
          out.plane(n, c), out.area(), [a](auto x, auto y) { return y + a * x; }, xs.plane(n, c),
          ys.plane(n, c));
    } else {
      simd::transform(
          out.plane(n, c), out.area(), [a](auto x) { return a * x; }, xs.plane(n, c));
    }
  });
  // The activation runs in place over the finished sums, as a second pass.
  return mf_TolN_Neon_Relu_For_NonReluOp_FL(out, slopes, op.layer().activation);
}

TolN_Status mf_TolN_Axpy_Quant_OpEnv_Neon_U8(const AxpyOp& op) {
  if (check_operands(op, kOneType) != kOk) return kInvalidArgument;
  TOLN_TRY(check_shapes(__func__, op));
  // Without a y, x stands in for it with a multiplier of 0.
  const Input y_input = has_y(op) ? kY : kX;
  const int64_t m1 = op.layer().multiplier1, m2 = has_y(op) ? op.layer().multiplier2 : 0;
  const int32_t a_zero = op.input(kA).zero_point, x_zero = op.input(kX).zero_point;
  const int32_t y_zero = op.input(y_input).zero_point, out_zero = op.output().zero_point;
  const int shift = op.layer().shift;
  // Within this range a byte less its zero point is at most 33023 in magnitude, so the product of
  // two such differences stays below 2^31 before the multiplier comes in.
  for (const int32_t zero : {a_zero, x_zero, y_zero}) {
    if (!std::in_range<int16_t>(zero)) return kInvalidArgument;  // the sum could leave 64 bits
  }
  if (!is_valid_shift(shift)) return kInvalidArgument;

  const auto as = op.in<uint8_t>(kA), xs = op.in<uint8_t>(kX), ys = op.in<uint8_t>(y_input);
  const auto out = op.out<uint8_t>();
  for_each_row(out.dims, [&](int n, int c, int row) {
    // The factor that is constant over the plane, kept out of the pixel loop and in 64 bits. With
    // m1 = 2, a = 13 and a_zero = 10 it is 6; an x that is 5 above its zero point then adds 30 to
    // the sum.
    const int64_t a = m1 * (*as.plane(n, c) - a_zero);
    const uint8_t* const x_row = xs.row(n, c, row);
    std::transform(x_row, x_row + out.dims.w, ys.row(n, c, row), out.row(n, c, row), [=](int x, int y) {
      // Both products are summed at full precision and rounded once. The output's zero point is
      // added after the shift, as it is already in output units, and only then is the result
      // clamped to a byte.
      return saturate_cast<uint8_t>(out_zero + rounding_shift(a * (x - x_zero) + m2 * (y - y_zero), shift));
    });
  });
  return kOk;
}

TolN_Status mf_TolN_Axpy_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const AxpyOp op(net, env, layer);
  // Must come before any input is looked at: from here on kA and kX exist, and has_y means exactly
  // three inputs.
  if (op.input_count() != 2 && op.input_count() != 3) {
    return TOLN_FAIL(kInvalidArgument, "[ERROR] The number of input (%d) is wrong.\n",
                     static_cast<int>(op.input_count()));
  }
  // The type of a alone chooses the path; each path checks its operands before it touches their
  // data.
  switch (op.input(kA).type) {
    case DataType::F32:
      TOLN_CHECK(mf_TolN_Axpy_Quant_OpEnv_Neon_FL(op), "[ERROR] mf_TolN_Axpy_Quant_OpEnv_Neon_FL.");
      return kOk;
    case DataType::U8:
      TOLN_CHECK(mf_TolN_Axpy_Quant_OpEnv_Neon_U8(op), "[ERROR] mf_TolN_Axpy_Quant_OpEnv_Neon_U8.");
      return kOk;
    default: return TOLN_FAIL(kNotSupported, "[ERROR] Unsupported data type in Axpy.");
  }
}

using AxpyEnv = PlainEnv<ClassId::Axpy, 36>;

constexpr ObjectSlot mf_TolN_Axpy_Init = init_env<AxpyEnv>;
constexpr RunSlot mf_TolN_Axpy_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kAxpyClass = cpu_class<TolN_AxpyLayer, AxpyEnv>({
    .Init = mf_TolN_Axpy_Init,
    .Prepare = mf_TolN_Axpy_Prepare,
    .Forward = checked<mf_TolN_Axpy_Forward, kData | kPlanar>,
});

}  // namespace sumbra
