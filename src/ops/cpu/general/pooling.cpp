// Maximum and average pooling. The common windows have kernels of their own, which read a copy of the
// input with a border and so never clip; every other window is clipped to the input, one at a time.
// An average's last bits depend on its kernel and, for floats, on whether it falls in a block of four.
#include <algorithm>

#include "base/simd/blocks.h"
#include "base/simd/float.h"
#include "engine/layers/window.h"
#include "ops/cpu/common/border.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/combining.h"

namespace sumbra {
namespace {

using simd::F32x4;
using PoolingOp = Op<TolN_PoolingLayer, PoolingEnv>;

constexpr const char* kFloatDriver = "mf_TolN_PoolingCommon_Neon_FL";
constexpr const char* kByteDriver = "mf_TolN_PoolingCommon_Neon_Qua";
constexpr float kLowest = std::numeric_limits<float>::lowest();

// ---- Where the windows lie ----

struct Span {
  int64_t begin, end;
  int64_t size() const { return std::max<int64_t>(end - begin, 0); }
};

struct PoolingAxis {
  int64_t input, kernel, stride, pad;
  PadPair counted;

  Span window(int64_t output, int64_t low, int64_t high) const {
    const int64_t start = output * stride - pad;
    return {std::max(start, low), std::min(start + kernel, high)};
  }
  Span inside(int64_t output) const { return window(output, 0, input); }
  int64_t count(int64_t output) const {
    return window(output, -int64_t{counted.before}, input + counted.after).size();
  }
};

// One image. For a specialised kernel, `in` includes the border.
template <class T>
struct Job {
  View<const T> in;
  View<T> out;
  PoolingAxis rows, columns;
  PoolingMethod method;
  uint8_t padding;   // what 8-bit averages see outside the input
  bool counts_vary;  // some window counts fewer elements than it has
};

template <class T>
using Kernel = void (*)(const Job<T>&);

// ---- Generic kernels ----

// Calls `visit(value, y, x)` for the part of output (oy, ox)'s window that lies inside the input.
template <class T>
SUMBRA_INLINE void for_each_inside(const Job<T>& job, int c, int oy, int ox, auto visit) {
  const Span rows = job.rows.inside(oy), columns = job.columns.inside(ox);
  for (int64_t y = rows.begin; y < rows.end; ++y) {
    const T* const row = job.in.row(0, c, static_cast<int>(y));
    for (int64_t x = columns.begin; x < columns.end; ++x) visit(row[x], y, x);
  }
}

// Every output is `f(c, oy, ox)`.
template <class T>
SUMBRA_INLINE void fill_outputs(const Job<T>& job, auto f) {
  for_each_row(job.out.dims, [&](int, int c, int oy) {
    for (int ox = 0; ox < job.out.dims.w; ++ox) job.out.row(0, c, oy)[ox] = f(c, oy, ox);
  });
}

template <class T>
void clipped_maximum(const Job<T>& job) {
  fill_outputs(job, [&](int c, int oy, int ox) {
    T largest = std::numeric_limits<T>::lowest();
    for_each_inside(job, c, oy, ox, [&](T value, int64_t, int64_t) { largest = simd::max(largest, value); });
    return largest;
  });
}

void mf_TolN_Pooling_C_FL(const Job<float>& job) {
  if (job.method == PoolingMethod::Max) return clipped_maximum(job);
  fill_outputs(job, [&](int c, int oy, int ox) {
    float sum = 0;
    for_each_inside(job, c, oy, ox, [&](float value, int64_t, int64_t) { sum += value; });
    const int64_t count = job.rows.count(oy) * job.columns.count(ox);
    return count != 0 ? sum / static_cast<float>(count) : 0.0f;
  });
}

// Both are exact, so they serve as the global kernels too.
constexpr Kernel<uint8_t> mf_TolN_MaxPoolingCommon_C_Qua = clipped_maximum<uint8_t>;

void mf_TolN_AvePoolingCommon_C_Qua(const Job<uint8_t>& job) {
  fill_outputs(job, [&](int c, int oy, int ox) {
    const int64_t count = job.rows.count(oy) * job.columns.count(ox);
    const int64_t inside = job.rows.inside(oy).size() * job.columns.inside(ox).size();
    int64_t sum = job.padding * std::max<int64_t>(count - inside, 0);
    for_each_inside(job, c, oy, ox, [&](uint8_t value, int64_t, int64_t) { sum += value; });
    return saturate_cast<uint8_t>(count != 0 ? (count + 2 * sum) / (2 * count) : 0);
  });
}

// The mask holds the first maximum's index in its plane; -1 for a window outside the input.
void maximum_with_mask(const Job<float>& job, const View<float>& mask) {
  fill_outputs(job, [&](int c, int oy, int ox) {
    float largest = kLowest;
    int64_t index = -1;
    for_each_inside(job, c, oy, ox, [&](float value, int64_t y, int64_t x) {
      if (value > largest || index < 0) index = y * job.in.dims.w + x;
      largest = simd::max(largest, value);
    });
    mask.row(0, c, oy)[ox] = static_cast<float>(index);
    return largest;
  });
}

// In eight lanes, then the rest in order. Needs eight values.
float reduce_plane(const float* values, ptrdiff_t count, auto combine) {
  F32x4 low = simd::load<F32x4>(values), high = simd::load<F32x4>(values + 4);
  ptrdiff_t i = 8;
  for (; i + 8 <= count; i += 8) {
    low = combine(low, simd::load<F32x4>(values + i));
    high = combine(high, simd::load<F32x4>(values + i + 4));
  }
  const F32x4 lanes = combine(low, high);
  float result = combine(combine(combine(lanes[0], lanes[1]), lanes[2]), lanes[3]);
  for (; i < count; ++i) result = combine(result, values[i]);
  return result;
}

constexpr auto kAdd = [](auto a, auto b) { return a + b; };
constexpr auto kLarger = [](auto a, auto b) { return simd::max(a, b); };

void mf_TolN_GlobalPooling_Neon_FL(const Job<float>& job) {
  const ptrdiff_t area = job.in.area();
  fill_outputs(job, [&](int c, int, int) {
    const float* const plane = job.in.plane(0, c);
    return job.method == PoolingMethod::Max ? reduce_plane(plane, area, kLarger)
                                            : reduce_plane(plane, area, kAdd) / static_cast<float>(area);
  });
}

// ---- Specialised kernels ----

struct Shape {
  int h, w, stride;
  constexpr int area() const { return h * w; }
  friend constexpr bool operator==(Shape, Shape) = default;
};

// Element `Index`, counted by rows, of `Lanes` windows side by side. Reads nothing after the last window.
template <Shape S, int Lanes, int Index, class T>
SUMBRA_INLINE auto tap(const T* corner, ptrdiff_t pitch) {
  constexpr int kColumn = Index % S.w;
  const T* const row = corner + Index / S.w * pitch;
  if constexpr (std::is_same_v<T, float>) {
    constexpr int kFirst = std::min(kColumn / S.stride * S.stride, S.w - S.stride);
    return simd::load_every<Lanes, S.stride, kColumn - kFirst>(row + kFirst);
  } else {
    return row[kColumn];
  }
}

// Combines the first `Count` elements in order.
template <Shape S, int Lanes, int Count = S.area(), class T>
SUMBRA_INLINE auto reduce_window(const T* corner, ptrdiff_t pitch, auto combine) {
  const auto last = tap<S, Lanes, Count - 1>(corner, pitch);
  if constexpr (Count == 1) {
    return last;
  } else {
    return combine(reduce_window<S, Lanes, Count - 1>(corner, pitch, combine), last);
  }
}

// Calls `visit(top row of the windows, input pitch, output row, its width, oy)`.
template <Shape S, class T>
SUMBRA_INLINE void for_each_window_row(const Job<T>& job, auto visit) {
  const View<const T> in = job.in;
  const View<T> out = job.out;
  for (int c = 0; c < out.dims.c; ++c) {
    for (int oy = 0; oy < out.dims.h; ++oy)
      visit(in.row(0, c, oy * S.stride), in.pitch.row, out.row(0, c, oy), out.dims.w, oy);
  }
}

template <Shape S>
void maximum(const Job<float>& job) {
  for_each_window_row<S>(job, [](const float* top, ptrdiff_t pitch, float* to, int width, int) {
    simd::in_blocks<simd::kWidth, 4, 1>(width, [=]<int Lanes>(ptrdiff_t x) {
      simd::store_floats(to + x, reduce_window<S, Lanes>(top + x * S.stride, pitch, kLarger));
    });
  });
}

template <Shape S>
void maximum(const Job<uint8_t>& job) {
  for_each_window_row<S>(job, [](const uint8_t* top, ptrdiff_t pitch, uint8_t* to, int width, int) {
    for (ptrdiff_t x = 0; x < width; ++x) to[x] = reduce_window<S, 1>(top + x * S.stride, pitch, kLarger);
  });
}

// This kernel's divisor ignores the padding.
constexpr Shape kFixedDivisor = {3, 3, 1};

// At least 1: a window that counts nothing has a sum of 0.
template <class T>
int count_at(const Job<T>& job, int oy, ptrdiff_t ox) {
  return std::max(static_cast<int>(job.rows.count(oy) * job.columns.count(ox)), 1);
}

template <Shape S, int Lanes>
SUMBRA_INLINE simd::Floats<Lanes> window_sum(const float* corner, ptrdiff_t pitch) {
  if constexpr (S.area() == 4 && Lanes > 1) {
    return reduce_window<S, Lanes, 2>(corner, pitch, kAdd) +
           reduce_window<S, Lanes, 2>(corner + pitch, pitch, kAdd);
  } else {
    return reduce_window<S, Lanes>(corner, pitch, kAdd);
  }
}

// Blocks of four multiply by the refined estimate of a reciprocal; the rest of a row divides.
template <Shape S>
void average(const Job<float>& job) {
  const F32x4 full = simd::splat<F32x4>(S.area()), full_factor = simd::reciprocal_of_count(full);
  const auto factors_at = [&](int oy, ptrdiff_t x) {
    const F32x4 counts = simd::convert<float>(simd::I32x4{
        count_at(job, oy, x), count_at(job, oy, x + 1), count_at(job, oy, x + 2), count_at(job, oy, x + 3)});
    return counts[0] == S.area() && counts[3] == S.area() ? full_factor : simd::reciprocal_of_count(counts);
  };
  const bool counts_vary = job.counts_vary;
  for_each_window_row<S>(job, [&](const float* top, ptrdiff_t pitch, float* to, int width, int oy) {
    simd::in_blocks<4, 1>(width, [&]<int Lanes>(ptrdiff_t x) {
      const auto sum = window_sum<S, Lanes>(top + x * S.stride, pitch);
      if constexpr (S == kFixedDivisor) {
        simd::store_floats(to + x, sum * (Lanes > 1 ? 0.111111f : 0.11111f));  // stored models depend on both
      } else if constexpr (Lanes > 1) {
        simd::store(to + x, sum * (counts_vary ? factors_at(oy, x) : full_factor));
      } else {
        to[x] = sum / static_cast<float>(counts_vary ? count_at(job, oy, x) : S.area());
      }
    });
  });
}

// Rounds sum / count, each kernel in its own way.
template <Shape S>
class ByteDivider {
 public:
  explicit ByteDivider(int count)
      : count_(count),
        factor_(kEstimates ? simd::reciprocal_of_count(simd::splat<F32x4>(static_cast<float>(2 * count)))[0]
                           : 1.0f / static_cast<float>(count)) {}

  uint8_t operator()(int sum) const {
    const float mean = kEstimates ? static_cast<float>(2 * sum + count_) * factor_
                                  : static_cast<float>(sum) * factor_ + 0.5f;
    return static_cast<uint8_t>(std::clamp(static_cast<int>(mean), 0, 255));
  }

 private:
  static constexpr bool kEstimates = S == Shape{4, 4, 4};
  int count_;
  float factor_;
};

template <Shape S>
void average(const Job<uint8_t>& job) {
  const ByteDivider<S> full(S.area());
  for_each_window_row<S>(
      job, [&job, full](const uint8_t* top, ptrdiff_t pitch, uint8_t* to, int width, int oy) {
        const auto sum_at = [=](ptrdiff_t x) { return reduce_window<S, 1>(top + x * S.stride, pitch, kAdd); };
        for (ptrdiff_t x = 0; x < width; ++x) to[x] = full(sum_at(x));
        if (S == kFixedDivisor || !job.counts_vary) return;

        // The windows at the edges, again without the padding that they do not count.
        for (ptrdiff_t x = 0; x < width; ++x) {
          const int count = static_cast<int>(job.rows.count(oy) * job.columns.count(x));
          if (count == S.area()) continue;
          to[x] = count != 0 ? ByteDivider<S>(count)(sum_at(x) - job.padding * (S.area() - count)) : 0;
        }
      });
}

template <class T>
struct KernelRow {
  PoolingMethod method;
  Shape shape;
  Kernel<T> kernel;
};

template <class T, Shape S>
constexpr KernelRow<T> kMaximum = {PoolingMethod::Max, S, maximum<S>};
template <class T, Shape S>
constexpr KernelRow<T> kAverage = {PoolingMethod::Average, S, average<S>};

// Null when there is none.
template <class T>
Kernel<T> specialised_kernel(const TolN_PoolingLayer& layer) {
  static constexpr KernelRow<T> kRows[] = {
      kMaximum<T, Shape{2, 2, 2}>, kAverage<T, Shape{2, 2, 2}>, kMaximum<T, Shape{3, 3, 1}>,
      kAverage<T, Shape{3, 3, 1}>, kMaximum<T, Shape{3, 3, 2}>, kAverage<T, Shape{3, 3, 2}>,
      kMaximum<T, Shape{5, 5, 1}>, kAverage<T, Shape{5, 4, 4}>,
  };
  if (layer.stride.h != layer.stride.w) return nullptr;
  const Shape shape = {layer.kernel.h, layer.kernel.w, layer.stride.w};
  for (const KernelRow<T>& row : kRows) {
    if (row.method == layer.method && row.shape == shape) return row.kernel;
  }
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (layer.method == PoolingMethod::Average && shape == Shape{4, 4, 4}) return average<Shape{4, 4, 4}>;
  }
  return nullptr;
}

// ---- Drivers ----

BorderFill fill_for(PoolingMethod method) {
  return method == PoolingMethod::Max ? BorderFill::Replicate : BorderFill::Constant;
}

TolN_Status make_border(const Job<float>& job, const View<const float>& image, const Pads& pads,
                        const View<float>& to) {
  const TolN_MakeBorderParamFL fill = {image, fill_for(job.method), pads, 0.0f, to.pitch.plane, to.data};
  return mf_TolN_MakeBorder3D_Neon_FL(&fill);
}

TolN_Status make_border(const Job<uint8_t>& job, const View<const uint8_t>& image, const Pads& pads,
                        const View<uint8_t>& to) {
  const TolN_MakeBorderParamU8 fill = {image, to, pads.top, pads.left, job.padding, fill_for(job.method)};
  return mf_TolN_MakeBorder3D_neon_qua(&fill);
}

// One call of the operator.
template <class T>
class Pooling {
 public:
  explicit Pooling(const PoolingOp& op)
      : op_(op),
        in_(op.in<T>()),
        out_(op.out<T>()),
        pads_(mf_TolN_Pooling_GetPads(op.layer(), in_.dims, out_.dims)),
        reached_(pads_reached(op.layer(), in_.dims, out_.dims)) {}

  bool is_global() const { return op_.layer().kernel == Size2{in_.dims.h, in_.dims.w}; }
  bool has_border() const { return any_positive(pads_.border); }
  bool has_impossible_border() const { return has_border() && any_negative(pads_.border); }

  Job<T> job(int n) const {
    const TolN_PoolingLayer& layer = op_.layer();
    const Pads &border = pads_.border, &count = pads_.count;
    return {.in = in_.image(n),
            .out = out_.image(n),
            .rows = {in_.dims.h, layer.kernel.h, layer.stride.h, border.top, {count.top, count.bottom}},
            .columns = {in_.dims.w, layer.kernel.w, layer.stride.w, border.left, {count.left, count.right}},
            .method = layer.method,
            .padding = border_byte(layer.border_value),
            .counts_vary = reached_.top > count.top || reached_.left > count.left ||
                           reached_.bottom > count.bottom || reached_.right > count.right};
  }

  // `fallback` takes the windows that have no kernel of their own.
  TolN_Status run(Kernel<T> fallback) const {
    const bool plain = !is_global() && reached_.top >= 0 && reached_.left >= 0 && in_.area() != 0;
    const Kernel<T> kernel = plain ? specialised_kernel<T>(op_.layer()) : nullptr;
    if (kernel != nullptr && any_positive(reached_)) return run_bordered(kernel);
    for (int n = 0; n < out_.dims.n; ++n) (kernel != nullptr ? kernel : fallback)(job(n));
    return kOk;
  }

 private:
  // With a rounded-up output the last window can pass the border that the model planned for; the wider
  // one then comes from the system.
  TolN_Status run_bordered(Kernel<T> kernel) const {
    const Pads pads = {reached_.top, reached_.left, std::max(reached_.bottom, 0),
                       std::max(reached_.right, 0)};
    const bool planned =
        has_border() && pads.bottom <= pads_.border.bottom && pads.right <= pads_.border.right;
    View<T> bordered = view_of<T>(bordered_image(op_.input(), pads));
    const Scratch<T> scratch = planned ? op_.workspace(kPoolingGate).template take<T>(bordered.pitch.batch)
                                       : Scratch<T>::from_system(bordered.pitch.batch);
    if (!scratch) {
      return std::is_same_v<T, float> ? TOLN_FAIL_AS(kFloatDriver, kFailure, "Fast Malloc Error!")
                                      : TOLN_FAIL_AS(kByteDriver, kFailure, "[ERROR]: Fast Malloc Error!");
    }
    bordered.data = scratch.data();
    for (int n = 0; n < out_.dims.n; ++n) {
      Job<T> image = job(n);
      TOLN_TRY(make_border(image, image.in, pads, bordered));
      image.in = bordered;
      kernel(image);
    }
    return kOk;
  }

  const PoolingOp& op_;
  View<const T> in_;
  View<T> out_;
  PoolingPads pads_;
  Pads reached_;
};

bool is_known(PoolingMethod method) {
  return method == PoolingMethod::Max || method == PoolingMethod::Average;
}

TolN_Status pool_with_mask(const PoolingOp& op, const Pooling<float>& pooling) {
  if (op.layer().method != PoolingMethod::Max) {
    return TOLN_FAIL_AS(kFloatDriver, kNotSupported,
                        "[ERROR] Unsupported pooling method for unpooling in pooling.");
  }
  const View<float> mask = op.out<float>(1);
  const Dims& out = op.output().dims;
  if (mask.dims != out) {
    return TOLN_FAIL_AS(kFloatDriver, kInvalidArgument,
                        "[ERROR] The shape between output(n:%d c:%d h:%d w:%d) and mask(n:%d c:%d h:%d w:%d) "
                        "in pooling (FL).\n",
                        out.n, out.c, out.h, out.w, mask.dims.n, mask.dims.c, mask.dims.h, mask.dims.w);
  }
  for (int n = 0; n < out.n; ++n) maximum_with_mask(pooling.job(n), mask.image(n));
  return kOk;
}

TolN_Status mf_TolN_PoolingCommon_Neon_FL(const PoolingOp& op) {
  const Pooling<float> pooling(op);
  if (op.output_count() > 1) return pool_with_mask(op, pooling);
  if (!is_known(op.layer().method)) return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] The type of pooling");
  if (pooling.has_impossible_border()) {
    TOLN_LOG_AS("mf_TolN_Neon_MakeBorder_Run_FL", "[ERROR] mf_TolN_MakeBorder3D_Neon_FL");
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] mf_TolN_Neon_MakeBorder_Run_FL.");
  }
  const bool is_max = op.layer().method == PoolingMethod::Max;
  if (pooling.is_global() && pooling.has_border()) {
    return TOLN_FAIL_HERE(kInvalidArgument, is_max ? "Global MaxPooling Error" : "Global AvePooling Error");
  }
  const Dims &in = op.input().dims, &out = op.output().dims;
  const bool whole_planes =
      pooling.is_global() && out.h == 1 && out.w == 1 && std::min(in.h, in.w) >= (is_max ? 5 : 4);
  return pooling.run(whole_planes ? mf_TolN_GlobalPooling_Neon_FL : mf_TolN_Pooling_C_FL);
}

TolN_Status mf_TolN_PoolingCommon_Neon_Qua(const PoolingOp& op) {
  if (op.output_count() > 1) return kNotSupported;
  if (!is_known(op.layer().method))
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] The type of pooling is wrong.");
  const Pooling<uint8_t> pooling(op);
  if (pooling.has_impossible_border()) return kInvalidArgument;
  const bool is_max = op.layer().method == PoolingMethod::Max;
  if (pooling.is_global() && pooling.has_border()) {
    return TOLN_FAIL_HERE(kInvalidArgument,
                          is_max ? "[ERROR]: Global Pooling Max Error" : "[ERROR]: Global Pooling Ave Error");
  }
  return pooling.run(is_max ? mf_TolN_MaxPoolingCommon_C_Qua : mf_TolN_AvePoolingCommon_C_Qua);
}

bool has_sound_window(const TolN_PoolingLayer& layer) {
  const int64_t area = size_product(layer.kernel.h, layer.kernel.w);
  return area > 0 && std::in_range<int32_t>(area) && layer.stride.h >= 0 && layer.stride.w >= 0;
}

TolN_Status mf_TolN_Pooling_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const PoolingOp op(net, env, layer);
  const DataType type = op.input().type;
  if (type != DataType::F32 && type != DataType::U8) return kNotSupported;
  const Dims &in = op.input().dims, &out = op.output().dims;
  if (in.n != out.n || in.c != out.c || volume(out) == 0 || op.output_count() > 2 ||
      !has_sound_window(op.layer())) {
    return kInvalidArgument;
  }
  return type == DataType::F32 ? mf_TolN_PoolingCommon_Neon_FL(op) : mf_TolN_PoolingCommon_Neon_Qua(op);
}

constexpr ObjectSlot mf_TolN_Pooling_Init = init_env<PoolingEnv>;
constexpr RunSlot mf_TolN_Pooling_Prepare = nothing_to_do;

// One bordered image of the input.
void mf_TolN_Pooling_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const PoolingOp op(net, env, layer);
  if (!has_shaped_operands(op) || op.output_count() != 1) return;
  const Pads border = mf_TolN_Pooling_GetPads(op.layer(), op.input().dims, op.output().dims).border;
  if (!any_positive(border)) return;
  need_workspace(needs, *net, kPoolingGate, op.env(),
                 storage_bytes(bordered_image(op.input(), border)) + kScratchSlack);
}

}  // namespace

constinit const TolN_OpEnvClass kPoolingClass = cpu_class<TolN_PoolingLayer, PoolingEnv>({
    .Init = mf_TolN_Pooling_Init,
    .Memory = planned_workspace<PoolingEnv>,
    .Prepare = mf_TolN_Pooling_Prepare,
    .Forward = checked<mf_TolN_Pooling_Forward, kData | kPlanar | kOneType>,
    .Workspaces = mf_TolN_Pooling_Workspaces,
});

}  // namespace sumbra
