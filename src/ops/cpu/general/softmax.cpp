// Softmax along the channels, the height or the width. Floats in whole blocks of four along memory use the
// vector exponential and the rest double precision, so a value's last bits depend on its place.
//
// A few lines along the axis are finished at a time, so their maxima and sums stay in registers and the
// buffers that models plan for them go unused.
#include <algorithm>
#include <cmath>

#include "base/simd/blocks.h"
#include "base/simd/float.h"
#include "engine/layers/reduction.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/combining.h"

namespace sumbra {
namespace {

using simd::F32x4;
using SoftmaxOp = Op<TolN_SoftmaxLayer, SoftmaxEnv>;

// The maximum starts here rather than at 0, which would win over a line of negative values only.
constexpr float kLowest = std::numeric_limits<float>::lowest();

// The elements along the axis that start at one place.
template <class T>
struct Line {
  // Position i lies at in[i * in_step] and out[i * out_step]. The steps count elements and differ
  // if the two sides are padded differently.
  const T* in;
  T* out;
  ptrdiff_t length, in_step, out_step;
};

// Two overloads of one name let the same kernel body work on four lanes or on one.
F32x4 exponential(F32x4 x) { return simd::exp(x); }
float exponential(float x) { return static_cast<float>(std::exp(double{x})); }

// `count` lines that lie side by side in memory.
void softmax_across(const Line<float>& line, ptrdiff_t count) {
  // Lines are taken four at a time and then singly, so 10 lines run as 4, 4, 1 and 1.
  simd::in_blocks<4, 1>(count, [&]<int Lanes>(ptrdiff_t start) {
    using T = simd::Floats<Lanes>;
    const auto input = [&](ptrdiff_t i) {
      return simd::load_floats<Lanes>(line.in + start + i * line.in_step);
    };
    const auto output = [&](ptrdiff_t i) { return line.out + start + i * line.out_step; };
    T largest = simd::broadcast<T>(kLowest), sum = {};
    for (ptrdiff_t i = 0; i < line.length; ++i) largest = simd::max(largest, input(i));
    for (ptrdiff_t i = 0; i < line.length; ++i) {
      // Subtracting the maximum makes the largest exponent 0, so no weight overflows. Two inputs
      // of 1000 give weights of 1 and 1, a sum of 2 and results of 0.5, while e^1000 itself does
      // not fit a float.
      const T weight = exponential(input(i) - largest);
      simd::store_floats(output(i), weight);
      sum += weight;
    }
    for (ptrdiff_t i = 0; i < line.length; ++i) {
      // The output holds the weights between the two passes, which is why no buffer is needed. The
      // division has to wait until the whole line is summed.
      simd::store_floats(output(i), simd::load_floats<Lanes>(output(i)) / sum);
    }
  });
}

// Along the width a line's elements are neighbours, so the four lanes belong to one line and must
// be added together. In softmax_across each lane is a line of its own.
void softmax_row(const float* in, float* out, ptrdiff_t width) {
  float largest = kLowest;
  for (ptrdiff_t x = 0; x < width; ++x) largest = simd::max(largest, in[x]);
  F32x4 lanes = {};
  ptrdiff_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const F32x4 weights = exponential(simd::load<F32x4>(in + x) - largest);
    simd::store(out + x, weights);
    lanes += weights;
  }
  // The lanes are folded into one sum before the leftovers are added. The order of additions
  // affects a float sum's last bits, so changing it changes results.
  float sum = simd::add_lanes_in_order(lanes);
  for (; x < width; ++x) sum += out[x] = exponential(in[x] - largest);
  simd::transform(
      out, width, [sum](auto weight) { return weight / sum; }, out);
}

TolN_Status mf_TolN_Softmax_Neon_Outplace_Img_FL(const View<const float>& in, const View<float>& out,
                                                 int axis) {
  const Dims& dims = out.dims;
  switch (axis) {
    case kAxisC:
      // Along the channels a line starts at each place of plane 0, so one call covers an image
      // with as many lines as the plane's area.
      for (int n = 0; n < dims.n; ++n) {
        softmax_across({in.plane(n, 0), out.plane(n, 0), dims.c, in.pitch.plane, out.pitch.plane},
                       out.area());
      }
      return kOk;
    case kAxisH:
      for_each_plane(dims, [&](int n, int c) {
        // Along the height each plane is separate and has one line per column.
        softmax_across({in.plane(n, c), out.plane(n, c), dims.h, in.pitch.row, out.pitch.row}, dims.w);
      });
      return kOk;
    case kAxisW:
      for_each_row(dims,
                   [&](int n, int c, int y) { softmax_row(in.row(n, c, y), out.row(n, c, y), dims.w); });
      return kOk;
    default: return TOLN_FAIL_HERE(kNotSupported, "Error: Unsupported Softmax Type.");
  }
}

// `Count` lines side by side. The layer's table stands for the exponential, and one fixed-point reciprocal
// a line for the division.
template <int Count>
void softmax_bytes(const Line<uint8_t>& line, const SoftmaxOp& op) {
  const auto& table = op.layer().table;
  std::array<uint8_t, Count> largest = {};
  std::array<int64_t, Count> sums = {};
  // Visits position by position, and within each all the lines, so neighbouring bytes are handled
  // together. The input byte is passed by value and the output byte by reference, so only a
  // visitor that assigns to it writes.
  const auto for_each_byte = [&line](auto visit) {
    for (ptrdiff_t i = 0; i < line.length; ++i) {
      for (int j = 0; j < Count; ++j)
        visit(j, line.in[i * line.in_step + j], line.out[i * line.out_step + j]);
    }
  };
  // The cast matters only when the output overlaps the input.
  const auto weight = [&](int j, uint8_t q) { return table[static_cast<uint8_t>(largest[j] - q)]; };
  for_each_byte([&](int j, uint8_t q, uint8_t&) { largest[j] = std::max(largest[j], q); });
  // Needs the final maxima, so it cannot be merged with the pass before it.
  for_each_byte([&](int j, uint8_t q, uint8_t&) { sums[j] += weight(j, q); });

  std::array<Requantiser, Count> normalise;
  for (int j = 0; j < Count; ++j) {
    // Combines the division by the sum with the output's scale. For a sum of 400 and a scale of
    // 1/256 the factor is 0.64, so a weight of 100 lands 64 above the zero point, which stands for
    // 0.25, or 100 / 400.
    const float reciprocal = (1 << kScaleFractionBits) / (op.output().scale * static_cast<float>(sums[j]));
    normalise[j] = {saturate_cast<int32_t>(reciprocal), kScaleFractionBits, op.output().zero_point};
  }
  // Looks the weights up again from the input instead of storing them, as the sums can exceed what
  // an output byte could hold.
  for_each_byte([&](int j, uint8_t q, uint8_t& result) { result = normalise[j](weight(j, q)); });
}

template <Axis Along>
void softmax_quantised(const SoftmaxOp& op) {
  const View<const uint8_t> in = op.in<uint8_t>();
  const View<uint8_t> out = op.out<uint8_t>();
  const auto step = [](const Pitches& pitch) {
    return Along == kAxisC ? pitch.plane : Along == kAxisH ? pitch.row : 1;
  };
  // With the axis reduced to one position, the loop visits each line's start once. Along the
  // height, 1x3x4x5 becomes 1x3x1x5, or three rows of five lines.
  Dims starts = out.dims;
  starts[Along] = 1;
  for_each_row(starts, [&](int n, int c, int y) {
    // Sixteen lines at a time, then singly. Along the width each row has just one start, so lines
    // there always go singly.
    simd::in_blocks<16, 1>(starts.w, [&]<int Count>(ptrdiff_t x) {
      softmax_bytes<Count>(
          {in.row(n, c, y) + x, out.row(n, c, y) + x, out.dims[Along], step(in.pitch), step(out.pitch)}, op);
    });
  });
}

constexpr auto mf_TolN_Softmax_Chl_Neon_Quant = softmax_quantised<kAxisC>;
constexpr auto mf_TolN_Softmax_Height_Neon_Quant = softmax_quantised<kAxisH>;
constexpr auto mf_TolN_Softmax_Width_Neon_Quant = softmax_quantised<kAxisW>;

TolN_Status mf_TolN_Softmax_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const SoftmaxOp op(net, env, layer);
  const DataType type = op.input().type;
  const int axis = op.layer().axis;
  if (type != DataType::F32 && type != DataType::U8) {
    return TOLN_FAIL(kNotSupported, "Error: Unsupported data element type.");
  }
  // Bytes need the axis in range because it indexes kByAxis below. A float layer with a planned
  // workspace passes even with another axis: the kernel's default case then refuses it, unless the
  // output is empty and kOk comes first.
  if ((axis < kAxisC || axis > kAxisW) &&
      (type == DataType::U8 || !has_planned_workspace(*net, kFloatSoftmaxGate))) {
    return TOLN_FAIL(kNotSupported, "Error: Unsupported softmax.");
  }
  if (volume(op.output().dims) == 0) return kOk;
  if (type == DataType::F32) {
    TOLN_CHECK(mf_TolN_Softmax_Neon_Outplace_Img_FL(op.in<float>(), op.out<float>(), axis),
               "Error: mf_TolN_Softmax_Neon_Outplace_Img_FL.");
  } else {
    // The order must stay C, H, W, since the index is the axis minus kAxisC.
    constexpr std::array kByAxis = {mf_TolN_Softmax_Chl_Neon_Quant, mf_TolN_Softmax_Height_Neon_Quant,
                                    mf_TolN_Softmax_Width_Neon_Quant};
    kByAxis[axis - kAxisC](op);
  }
  return kOk;
}

constexpr ObjectSlot mf_TolN_Softmax_Init = init_env<SoftmaxEnv>;
constexpr RunSlot mf_TolN_Softmax_Prepare = nothing_to_do;

// A maximum and a sum for each line along the axis of one image. The kernels keep both in registers.
void mf_TolN_Softmax_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const SoftmaxOp op(net, env, layer);
  if (!has_shaped_operands(op)) return;
  const TolN_Tensor& in = op.input();
  // Which gate decides on the plan depends on the input's type.
  if (!has_planned_workspace(*net, in.type == DataType::U8 ? Gate::Revision60 : kFloatSoftmaxGate)) return;
  const int axis = op.layer().axis;
  // The channel axis counts a plane with its padding, the other two only real elements. For an
  // image of 3x4x5 that is 15 lines along the height and 12 along the width.
  const int64_t lines =
      axis == kAxisC ? pitches_of(in).plane : size_product(in.dims.c, axis == kAxisH ? in.dims.w : in.dims.h);
  // Maxima are sized by the input's type, sums as floats for both types. Both are marked untouched
  // because no kernel here writes to them.
  needs.add(
      {.place = &op.env().maxima, .bytes = size_product(lines, element_bytes(in.type)), .touched = false});
  needs.add({.place = &op.env().sums, .bytes = size_product(lines, sizeof(float)), .touched = false});
}

}  // namespace

// The kernels take their loop bounds from the output's dims for both sides, which relies on
// kOneShape being asked for here.
constinit const TolN_OpEnvClass kSoftmaxClass = cpu_class<TolN_SoftmaxLayer, SoftmaxEnv>({
    .Init = mf_TolN_Softmax_Init,
    .Memory = planned_offsets<SoftmaxEnv, &SoftmaxEnv::maxima, &SoftmaxEnv::sums>,
    .Prepare = mf_TolN_Softmax_Prepare,
    .Forward = checked<mf_TolN_Softmax_Forward, kData | kPlanar | kOneType | kOneShape>,
    .Workspaces = mf_TolN_Softmax_Workspaces,
});

}  // namespace sumbra
