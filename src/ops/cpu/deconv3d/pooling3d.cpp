// Maximum and average pooling of volumes. Windows are clipped to the input instead of reading a padded copy:
// a fill never wins a maximum and adds nothing to a float sum, and the 8-bit average adds its fill by count.
#include <limits>

#include "base/simd/vector.h"
#include "engine/layers/window.h"
#include "ops/cpu/deconv3d/classes.h"
#include "ops/cpu/deconv3d/volumes.h"

namespace sumbra {
namespace {

using Pooling3DEnv = WorkspaceEnv<ClassId::Pooling3D, 44>;
using Pooling3DOp = Op<TolN_Pooling3DLayer, Pooling3DEnv>;

// A window along one axis.
struct Clipped {
  // Equal when the window lies wholly outside the input; the loops then read nothing.
  int begin, end;   // within the input
  int64_t counted;  // cells in an average's divisor
};

// Maps output positions along one axis to windows of the input. `extent` is the input's size
// without pads.
struct PoolingAxis {
  WindowAxis window;
  int32_t extent;
  bool counts_pads;

  // In input coordinates, so it is negative for a window that begins in the leading pad.
  int64_t start(int64_t output) const { return output * window.stride - window.pads.before; }

  // For extent 5, kernel 3, stride 2 and pads of 1, output 0 spans -1 to 2: cells 0 and 1 are
  // read, and the divisor is 3 with pads or 2 without.
  Clipped clip(int64_t output) const {
    const int64_t first = start(output), last = first + window.kernel;
    const auto inside = [this](int64_t at) { return static_cast<int>(std::clamp<int64_t>(at, 0, extent)); };
    // Cells beyond the trailing pad are not counted even when pads are. With extent 6, kernel 3,
    // stride 2 and no pads, output 2 spans 4 to 7 and counts 2. The lower bound of 0 covers a
    // window that begins past that pad.
    const int64_t padded = std::max<int64_t>(std::min(last, int64_t{extent} + window.pads.after) - first, 0);
    return {inside(first), inside(last), counts_pads ? padded : inside(last) - inside(first)};
  }
};

// One axis each for depth, height and width, shared by all images and channels. `fill` matters
// only to the 8-bit average.
struct PoolingJob {
  PoolingAxis d, h, w;
  uint8_t fill;
};

// Pools `Lanes` windows of one shape, each `step` columns after the one before.
template <class T, PoolingMethod Method, int Lanes>
SUMBRA_INLINE void pool_windows(const View<const T>& plane, const Clipped& d, const Clipped& h,
                                const Clipped& w, ptrdiff_t step, uint8_t fill, T* to) {
  using Value = std::conditional_t<std::is_integral_v<T>, uint32_t, float>;
  using Values = simd::Vec<Value, Lanes>;
  constexpr bool kAverage = Method == PoolingMethod::Average;
  // A maximum starts from the lowest finite float, or from 0 for bytes. A window without any cell
  // inside keeps this value.
  auto values = simd::splat<Values>(kAverage ? 0 : std::numeric_limits<Value>::lowest());
  for (int z = d.begin; z < d.end; ++z) {
    for (int y = h.begin; y < h.end; ++y) {
      // The view is already narrowed to one image and one channel, hence the two zeros.
      const T* const row = plane.row(0, 0, z, y);
      for (int x = w.begin; x < w.end; ++x) {
        const Values cells = [&]<int... I>(std::integer_sequence<int, I...>) {
          return Values{row[x + I * step]...};
        }
        (std::make_integer_sequence<int, Lanes>());
        values = kAverage ? values + cells : simd::max(values, cells);
      }
    }
  }
  const int64_t counted = size_product(d.counted, h.counted, w.counted);
  // A divisor of zero would give an infinite reciprocal, so an empty average is multiplied by 1
  // instead.
  const float reciprocal = kAverage && counted > 0 ? 1.0f / static_cast<float>(counted) : 1.0f;
  if constexpr (kAverage && std::is_integral_v<T>) {
    const int64_t real = size_product(d.end - d.begin, h.end - h.begin, w.end - w.begin);
    // Pad cells that count in the divisor were never read, so their fill is added here. With 27
    // counted cells, 18 of them real, and a fill of 10, this adds 90. When pads are not counted
    // the difference is 0.
    values += static_cast<uint32_t>(counted - real) * fill;
    // The half is added ahead of the integer conversion for rounding: a sum of 10 over 4 cells
    // goes in as 3.0. The clamp keeps the value within a byte.
    const auto means = simd::convert<float>(values) * reciprocal + 0.5f;
    values = simd::convert<uint32_t>(simd::clamp(means, 0.0f, 255.0f));
  } else if constexpr (kAverage) {
    values *= reciprocal;
  }
  simd::store(to, simd::convert<T>(values));
}

// `Stride` is the layer's along W, or 0 for any.
template <class T, PoolingMethod Method, int Stride = 0>
void pool(const PoolingJob& job, const View<const T>& in, const View<T>& out) {
  constexpr int kLanes = 4;
  // A nonzero `Stride` makes the step a compile-time constant and must equal the layer's stride,
  // since clip still works from the layer's.
  const ptrdiff_t step = Stride != 0 ? Stride : job.w.window.stride;
  for_each_volume_row(out.dims, [&](int n, int c, int z, int y) {
    const View<const T> plane = in.image(n).channels(c, 1);
    // Depth and height clips are the same for the whole output row.
    const Clipped d = job.d.clip(z), h = job.h.clip(y);
    T* const to = out.row(n, c, z, y);
    for (int64_t x = 0; x < out.dims.w;) {
      // Four windows can share one clip only if none is cut along W. Starts rise with x, so
      // testing the first start and the last end is enough. With extent 10, kernel 3, stride 2 and
      // pads of 1, the starts are -1, 1, 3, 5, 7: output 0 goes alone, and outputs 1 to 4 go
      // together, ending exactly at 10.
      const bool whole = x + kLanes <= out.dims.w && job.w.start(x) >= 0 &&
                         job.w.start(x + kLanes - 1) + job.w.window.kernel <= job.w.extent;
      if (whole) {
        pool_windows<T, Method, kLanes>(plane, d, h, job.w.clip(x), step, job.fill, to + x);
      } else {
        pool_windows<T, Method, 1>(plane, d, h, job.w.clip(x), step, job.fill, to + x);
      }
      x += whole ? kLanes : 1;
    }
  });
}

constexpr auto mf_TolN_Pooling3D_Max_Neon_FL = pool<float, PoolingMethod::Max>;
constexpr auto mf_TolN_Pooling3D_MaxUnrolledA_Neon_FL = pool<float, PoolingMethod::Max, 1>;
constexpr auto mf_TolN_Pooling3D_MaxUnrolledB_Neon_FL = pool<float, PoolingMethod::Max, 2>;
constexpr auto mf_TolN_Pooling3D_Ave_Neon_FL = pool<float, PoolingMethod::Average>;
constexpr auto mf_TolN_Pooling3D_Max_Neon_U8 = pool<uint8_t, PoolingMethod::Max>;
constexpr auto mf_TolN_Pooling3D_Ave_Neon_U8 = pool<uint8_t, PoolingMethod::Average>;

// The fixed strides 1 and 2 exist for the float maximum alone. Averages take the general kernel at
// any stride.
auto float_kernel(const TolN_Pooling3DLayer& layer) {
  if (layer.method == PoolingMethod::Average) return mf_TolN_Pooling3D_Ave_Neon_FL;
  if (layer.stride.w == 1) return mf_TolN_Pooling3D_MaxUnrolledA_Neon_FL;
  return layer.stride.w == 2 ? mf_TolN_Pooling3D_MaxUnrolledB_Neon_FL : mf_TolN_Pooling3D_Max_Neon_FL;
}

TolN_Status mf_TolN_Pooling3D_Batch_forward(const Pooling3DOp& op) {
  const TolN_Pooling3DLayer& layer = op.layer();
  const Dims &in = op.input().dims, &out = op.output().dims;
  if (in.n != out.n)
    return TOLN_FAIL_HERE(kInvalidArgument, "Error: The batch size of input and output is not equal.");
  // Every pad mode but ByPadType puts the pads into the average's divisor.
  const bool counts_pads = layer.pad_mode != PoolingPadMode::ByPadType;
  const PoolingJob job{
      {{layer.kernel.d, layer.stride.d, 1, {layer.pad_front, layer.pad_back}}, in.d, counts_pads},
      {{layer.kernel.h, layer.stride.h, 1, {layer.pads.top, layer.pads.bottom}}, in.h, counts_pads},
      {{layer.kernel.w, layer.stride.w, 1, {layer.pads.left, layer.pads.right}}, in.w, counts_pads},
      border_byte(layer.border_value)};
  for (const PoolingAxis& axis : {job.d, job.h, job.w}) {
    const WindowAxis& window = axis.window;
    // Negative values are refused before any window is formed; the test for whole groups of
    // windows relies on starts that do not fall.
    if (std::min({window.kernel, window.stride, window.pads.before, window.pads.after}) < 0)
      return kInvalidArgument;
    // The ceiling rule extends the input as far as its windows reach.
    if (layer.pad_mode != PoolingPadMode::Ceil && window.travel(axis.extent) < 0) return kInvalidArgument;
  }
  // Channels are pooled independently, so their numbers must agree.
  if (in.c != out.c) return kInvalidArgument;
  if (op.input().type == DataType::F32) {
    float_kernel(layer)(job, op.in<float>(), op.out<float>());
  } else {
    // Any method other than Average is treated as Max, here and in float_kernel.
    const bool average = layer.method == PoolingMethod::Average;
    (average ? mf_TolN_Pooling3D_Ave_Neon_U8 : mf_TolN_Pooling3D_Max_Neon_U8)(job, op.in<uint8_t>(),
                                                                              op.out<uint8_t>());
  }
  return kOk;
}

TolN_Status mf_TolN_Pooling3D_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Pooling3DOp op(net, env, layer);
  // Must come before the batch function, which takes whatever is not F32 for bytes.
  if (common_type(op) == DataType::None) return TOLN_FAIL(kNotSupported, "[Error]: Unsupported Data Type.");
  TOLN_CHECK(mf_TolN_Pooling3D_Batch_forward(op), "[ERROR] mf_TolN_Pooling_FLOAT_OpEnv_KnlSlide");
  return kOk;
}

constexpr ObjectSlot mf_TolN_Pooling3D_Init = init_keeping_size<Pooling3DEnv>;
constexpr RunSlot mf_TolN_Pooling3D_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kPooling3DClass = cpu_class<TolN_Pooling3DLayer, Pooling3DEnv>({
    .Init = mf_TolN_Pooling3D_Init,
    .Memory = planned_workspace<Pooling3DEnv>,
    .Prepare = mf_TolN_Pooling3D_Prepare,
    .Forward = checked<mf_TolN_Pooling3D_Forward, kData>,
});

}  // namespace sumbra
