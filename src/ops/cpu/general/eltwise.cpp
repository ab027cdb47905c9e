// The sum, product or maximum of up to twenty inputs. Each stretch of the output is finished in one pass
// over all inputs, so there is no scratch, and the output may be any of them.
#include <algorithm>
#include <cmath>
#include <functional>

#include "base/simd/blocks.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/combining.h"

namespace sumbra {
namespace {

using EltwiseOp = Op<TolN_EltwiseLayer, EltwiseEnv>;

constexpr size_t kMaxInputs = 20;

// An operand as the output's planes see it. Left uninitialised, since a job has room for twenty.
template <class T>
struct Term {
  const T* data;
  ptrdiff_t batch_pitch, plane_pitch, row_pitch;
  int repeats;     // output channels for each of its own
  bool is_scalar;  // one value a plane

  const T* plane(int n, int c) const {
    return data + n * batch_pitch + (repeats == 1 ? c : c / repeats) * plane_pitch;
  }
};

template <class T>
class Terms {
 public:
  void add(const Term<T>& term) { terms_[count_++] = term; }
  std::span<const Term<T>> all() const { return {terms_.data(), count_}; }

  // What an input may be besides of the output's shape.
  enum Broadcast { kNone, kScalars, kChannels };

  TolN_Status add_inputs(const Operands& op, Broadcast broadcast) {
    const Dims& out = op.output().dims;
    for (size_t j = 0; j < op.input_count(); ++j) {
      const View<const T> in = op.in<T>(j);
      const bool is_scalar = broadcast == kScalars && in.area() == 1;
      const Dims wanted = {out.n, broadcast == kChannels ? in.dims.c : out.c, is_scalar ? 1 : out.h,
                           is_scalar ? 1 : out.w};
      if (in.dims != wanted) return kInvalidArgument;
      add({in.data, in.pitch.batch, in.pitch.plane, in.pitch.row,
           broadcast == kChannels ? out.c / in.dims.c : 1, is_scalar});
    }
    return kOk;
  }

 private:
  std::array<Term<T>, kMaxInputs + 1> terms_;
  size_t count_ = 0;
};

bool has_scalar_input(const Operands& op) {
  const auto is_point = [](const Dims& dims) { return dims.h == 1 && dims.w == 1; };
  for (size_t j = 0; j < op.input_count(); ++j) {
    if (is_point(op.input(j).dims)) return !is_point(op.output().dims);
  }
  return false;
}

// ---- Float ----

struct Source {
  const float* data;
  bool is_scalar;
};

// `Count` vectors of `Lanes` floats from `start` on.
template <class Combine, int Count, int Lanes>
SUMBRA_INLINE void fold_block(std::span<const Source> sources, ptrdiff_t start, Activation kind, float slope,
                              float* out) {
  using T = simd::Floats<Lanes>;
  std::array<T, Count> values;
  const auto take = [&](const Source& source, auto merge) {
    for (int i = 0; i < Count; ++i) {
      values[i] = merge(i, source.is_scalar ? simd::broadcast<T>(*source.data)
                                            : simd::load_floats<Lanes>(source.data + start + i * Lanes));
    }
  };
  take(sources.front(), [](int, T x) { return x; });
  for (const Source& source : sources.subspan(1))
    take(source, [&](int i, T x) { return Combine{}(values[i], x); });
  for (int i = 0; i < Count; ++i) {
    simd::store_floats(out + start + i * Lanes, activate(kind, values[i], simd::broadcast<T>(slope)));
  }
}

// Whether a whole image can be taken as one plane. Padding is then combined like the rest, and ignored.
bool planes_line_up(std::span<const Term<float>> terms, const View<float>& out) {
  return std::all_of(terms.begin(), terms.end(), [&out](const Term<float>& term) {
    return !term.is_scalar && term.repeats == 1 && term.plane_pitch == out.pitch.plane;
  });
}

template <class Combine>
void fold(std::span<const Term<float>> terms, View<float> out, Activation kind,
          std::span<const float> slopes) {
  ptrdiff_t length = out.area();
  if (kind != Activation::PReLU && planes_line_up(terms, out)) {
    length += (out.dims.c - 1) * out.pitch.plane;
    out.dims.c = 1;
  }
  for_each_plane(out.dims, [&](int n, int c) {
    std::array<Source, kMaxInputs + 1> sources;
    for (size_t j = 0; j < terms.size(); ++j) sources[j] = {terms[j].plane(n, c), terms[j].is_scalar};
    const float slope = kind == Activation::PReLU ? slope_of(slopes, c) : 0.0f;
    float* const to = out.plane(n, c);
    simd::in_blocks<4 * simd::kWidth, 4, 1>(length, [&]<int Size>(ptrdiff_t start) {
      constexpr int kLanes = std::min(Size, simd::kWidth);
      fold_block<Combine, Size / kLanes, kLanes>({sources.data(), terms.size()}, start, kind, slope, to);
    });
  });
}

struct Larger {
  template <class T>
  T operator()(T a, T b) const {
    return simd::max(a, b);
  }
};

constexpr auto mf_TolN_EltwiseSum_Neon_FL = fold<std::plus<>>;

bool broadcasts_channels(const Operands& op) {
  if (op.input_count() != 2) return false;
  const int a = op.input(0).dims.c, b = op.input(1).dims.c, channels = op.output().dims.c;
  return a != b && a > 0 && b > 0 && channels % a == 0 && channels % b == 0;
}

TolN_Status gather_terms(const EltwiseOp& op, Terms<float>& terms) {
  using Floats = Terms<float>;
  const TolN_EltwiseMethod method = op.layer().method;
  if (method == TOLN_ELTWISEMETHOD_MAX)
    return op.input_count() > 1 ? terms.add_inputs(op, Floats::kNone) : kInvalidArgument;
  if (op.input_count() == 1) {
    const auto constant = op.constant<float>(0);
    if (!holds(constant, op.output().dims.c)) return kInvalidArgument;
    TOLN_TRY(terms.add_inputs(op, Floats::kNone));
    terms.add({constant.data(), 0, 1, 0, 1, true});
    return kOk;
  }
  const bool is_sum = method == TOLN_ELTWISEMETHOD_SUM;
  if (!is_sum && broadcasts_channels(op)) return terms.add_inputs(op, Floats::kChannels);
  if (!has_scalar_input(op)) return terms.add_inputs(op, Floats::kNone);
  static constexpr float kZero = 0.0f;  // a sum that starts here never gives -0
  if (is_sum) terms.add({&kZero, 0, 0, 0, 1, true});
  return terms.add_inputs(op, Floats::kScalars);
}

TolN_Status mf_TolN_EltwiseCommon_Neon_FL(const EltwiseOp& op) {
  const TolN_EltwiseMethod method = op.layer().method;
  if (method > TOLN_ELTWISEMETHOD_MUL) return TOLN_FAIL_HERE(kNotSupported, "[ERROR] The type of eltwise.");
  const bool takes_constant = op.input_count() == 1;
  if (takes_constant && op.constant_count() == 0) {
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] The input size of eltwise sum.");
  }
  const View<float> out = op.out<float>();
  const Activation kind = op.layer().activation;
  const auto slopes = op.slopes(takes_constant ? 1 : 0);
  TOLN_CHECK_HERE(check_fused_activation(out, slopes, kind),
                  "Error: mf_TolN_Neon_Relu_For_NonReluOp_FL in eltwise.");
  Terms<float> terms;
  TOLN_TRY(gather_terms(op, terms));
  switch (method) {
    case TOLN_ELTWISEMETHOD_SUM: mf_TolN_EltwiseSum_Neon_FL(terms.all(), out, kind, slopes); break;
    case TOLN_ELTWISEMETHOD_MAX: fold<Larger>(terms.all(), out, kind, slopes); break;
    default: fold<std::multiplies<>>(terms.all(), out, kind, slopes); break;
  }
  return kOk;
}

// ---- 8-bit ----

// The two kinds of accumulator: how each holds a multiplier, multiplies, and becomes a byte.
struct ExactArithmetic {
  using Value = int64_t;
  static Value factor(int32_t multiplier, int) { return multiplier; }
  static Value times(Value a, Value b) {
    constexpr Value kLargest = std::numeric_limits<Value>::max();
    Value product = 0;
    return !__builtin_mul_overflow(a, b, &product) ? product : (a < 0) == (b < 0) ? kLargest : -kLargest;
  }
  static uint8_t byte(Value value, int shift, int32_t zero_point) {
    return saturate_cast<uint8_t>(int64_t{zero_point} + saturate_cast<int32_t>(rounding_shift(value, shift)));
  }
};

struct FloatArithmetic {
  using Value = float;
  static Value factor(int32_t multiplier, int shift) {
    return static_cast<float>(multiplier) / static_cast<float>(uint64_t{1} << shift);
  }
  static Value times(Value a, Value b) { return a * b; }
  static uint8_t byte(Value value, int, int32_t zero_point) {
    return saturate_cast<uint8_t>(static_cast<float>(zero_point) + 0.5f + value);
  }
};

template <class Arithmetic, bool IsSum>
void fold_bytes(const EltwiseOp& op, std::span<const Term<uint8_t>> terms) {
  using Value = typename Arithmetic::Value;
  constexpr ptrdiff_t kStretch = 64;
  const View<uint8_t> out = op.out<uint8_t>();
  const int shift = op.layer().shift, out_zero = op.output().zero_point;
  const auto factor = [&](size_t j) { return Arithmetic::factor(op.layer().multipliers[j], shift); };
  for_each_row(out.dims, [&](int n, int c, int y) {
    for (ptrdiff_t start = 0; start < out.dims.w; start += kStretch) {
      const ptrdiff_t count = std::min(kStretch, out.dims.w - start);
      std::array<Value, kStretch> values;
      std::fill_n(values.begin(), count, IsSum ? Value{0} : factor(0));
      for (size_t j = 0; j < terms.size(); ++j) {
        const bool is_scalar = !IsSum && terms[j].is_scalar;
        const uint8_t* const from = terms[j].plane(n, c) + (is_scalar ? 0 : y * terms[j].row_pitch + start);
        const int32_t zero = op.input(j).zero_point;
        const Value weight = IsSum ? factor(j) : 0;
        for (ptrdiff_t x = 0; x < count; ++x) {
          const auto difference = static_cast<Value>(from[is_scalar ? 0 : x] - zero);
          values[x] = IsSum ? values[x] + weight * difference : Arithmetic::times(values[x], difference);
        }
      }
      uint8_t* const to = out.row(n, c, y) + start;
      for (ptrdiff_t x = 0; x < count; ++x) to[x] = Arithmetic::byte(values[x], shift, out_zero);
    }
  });
}

template <bool IsSum, Terms<uint8_t>::Broadcast Broadcast>
TolN_Status combine_bytes(const EltwiseOp& op) {
  Terms<uint8_t> terms;
  TOLN_TRY(terms.add_inputs(op, Broadcast));
  const bool exact = op.input_count() <= 2 || has_planned_workspace(op.net(), kExactEltwiseGate);
  (exact ? fold_bytes<ExactArithmetic, IsSum> : fold_bytes<FloatArithmetic, IsSum>)(op, terms.all());
  return kOk;
}

constexpr auto mf_TolN_EltwiseSum_Neon_Quant = combine_bytes<true, Terms<uint8_t>::kNone>;
constexpr auto mf_TolN_EltwiseMUL_Neon_Quant = combine_bytes<false, Terms<uint8_t>::kNone>;
constexpr auto mf_TolN_EltwiseMUL_Inp1x1_Neon_Quant = combine_bytes<false, Terms<uint8_t>::kScalars>;

// No quantisation has zero points beyond 24 bits, and within them no sum can leave 64.
bool has_sane_zero_points(const Operands& op) {
  for (size_t j = 0; j < op.input_count(); ++j) {
    if (std::abs(int64_t{op.input(j).zero_point}) >= 1 << 24) return false;
  }
  return true;
}

TolN_Status mf_TolN_Eltwise_Neon_Qua(const EltwiseOp& op) {
  const TolN_EltwiseLayer& layer = op.layer();
  if (layer.method > TOLN_ELTWISEMETHOD_MUL)
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] The type of eltwise.");
  if (layer.method == TOLN_ELTWISEMETHOD_MAX) {
    return TOLN_FAIL_HERE(kNotSupported, "[ERROR] Unsupport Eltwise (TOLN_ELTWISEMETHOD_MAX).");
  }
  if (!is_valid_shift(layer.shift) || !has_sane_zero_points(op)) return kInvalidArgument;
  if (layer.method == TOLN_ELTWISEMETHOD_SUM) {
    return op.input_count() <= layer.multipliers.size() ? mf_TolN_EltwiseSum_Neon_Quant(op)
                                                        : kInvalidArgument;
  }
  if (op.input_count() == 1) return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] Unsupported Eltwise Quant.");
  return has_scalar_input(op) ? mf_TolN_EltwiseMUL_Inp1x1_Neon_Quant(op) : mf_TolN_EltwiseMUL_Neon_Quant(op);
}

TolN_Status mf_TolN_Eltwise_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const EltwiseOp op(net, env, layer);
  const DataType type = op.input().type;
  if (type != DataType::F32 && type != DataType::U8)
    return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type.");
  if (op.input_count() > kMaxInputs) return kInvalidArgument;
  if (volume(op.output().dims) == 0) return kOk;
  const bool floats = type == DataType::F32;
  const TolN_Status status = floats ? mf_TolN_EltwiseCommon_Neon_FL(op) : mf_TolN_Eltwise_Neon_Qua(op);
  TOLN_CHECK(status,
             floats ? "Error: mf_TolN_EltwiseCommon_Neon_FL. %d\n" : "Error: mf_TolN_Eltwise_Neon_Qua. %d\n",
             static_cast<int>(status));
  return kOk;
}

constexpr ObjectSlot mf_TolN_Eltwise_Init = init_env<EltwiseEnv>;
constexpr RunSlot mf_TolN_Eltwise_Prepare = nothing_to_do;

// With three or more 8-bit inputs, an accumulator for each element of an output image. The sums are formed
// in registers instead.
void mf_TolN_Eltwise_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const EltwiseOp op(net, env, layer);
  if (!has_shaped_operands(op) || op.input().type != DataType::U8 || op.input_count() < 3) return;
  const size_t accumulator = has_planned_workspace(*net, kExactEltwiseGate) ? sizeof(int64_t) : sizeof(float);
  const int64_t bytes = size_product(pitches_of(op.output()).batch, accumulator) + kScratchSlack;
  need_workspace(needs, *net, Gate::Revision45, op.env(), bytes, /*touched=*/false);
}

}  // namespace

constinit const TolN_OpEnvClass kEltwiseClass = cpu_class<TolN_EltwiseLayer, EltwiseEnv>({
    .Init = mf_TolN_Eltwise_Init,
    .Memory = planned_workspace<EltwiseEnv>,
    .Prepare = mf_TolN_Eltwise_Prepare,
    .Forward = checked<mf_TolN_Eltwise_Forward, kData | kPlanar | kOneType>,
    .Workspaces = mf_TolN_Eltwise_Workspaces,
});

}  // namespace sumbra
