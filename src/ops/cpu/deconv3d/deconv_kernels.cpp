/*
 * Computes deconvolution outputs by gathering, along two routes that read the same KernelParam.
 * fixed_kernel looks up undilated square shapes in a table, and the kernels it returns run
 * by_phases, which works on strips of channels and columns. Other shapes go through the two
 * reference functions into any_shape, where sum_at builds one element at a time. On both routes
 * the output position is first shifted by origin into the full result, and bytes are requantised
 * after their integer sum is complete.
 */
#include "ops/cpu/deconv3d/deconv.h"
#include "ops/cpu/deconv3d/strip.h"

namespace sumbra::deconv {
namespace {

template <class T>
using Sums = strip::Sums<std::conditional_t<std::is_integral_v<T>, strip::ByteMath, strip::FusedMath>>;

// No fixed kernel is more than four times as large as its stride.
constexpr int kMostTaps = 4 * 4;

// Every stride-th column of a row meets the same taps, at neighbouring inputs. This adds the terms of
// such columns from (y, x) of the full result on.
template <class T>
void add_phase(const KernelParam<T>& p, int kernel, int stride, int64_t y, int64_t x, Sums<T>& sums) {
  // Rows are checked before a tap is listed, but columns are not: `column` belongs to the first
  // output column of the run and may be negative. That is why gather also gets the row's width and
  // the input zero point.
  struct Tap {
    int64_t row, column, weight;
  } taps[kMostTaps];
  int count = 0;
  // The largest tap that shares the position's remainder modulo the stride. With kernel 3 and
  // stride 2, position 4 gives tap 2 and position 5 gives tap 1. The kernel must be at least as
  // large as the stride, or this could be negative.
  const auto last_tap = [=](int64_t at) { return kernel - 1 - (kernel - 1 - at % stride) % stride; };
  for (int64_t u = last_tap(y); u >= 0; u -= stride) {
    // The division is exact, since y and u have the same remainder. Position 4 with taps 2 and 0
    // yields rows 1 and 2, so falling taps visit rising inputs. Position 0 with tap 2 yields row
    // -1, which is skipped.
    const int64_t row = (y - u) / stride;
    if (row < 0 || row >= p.in.dims.h) continue;
    for (int64_t v = last_tap(x); v >= 0; v -= stride) {
      taps[count++] = {row * p.in.pitch.row, (x - v) / stride, u * kernel + v};
    }
  }
  const View<const T> in = p.in;
  for (int c = 0; c < in.dims.c; ++c) {
    // Terms go in by input channel, then by rising row and column. Float sums depend on this
    // order.
    for (const Tap& tap : std::span(taps, count)) {
      strip::gather(sums.new_term(c * p.input_pitch + tap.weight), in.plane(0, c) + tap.row, in.dims.w,
                    tap.column, 1, p.input_zero, {});
    }
  }
  sums.add_terms();
}

void store_spread(const TolN_DeConvKnlParamFL&, const float* sums, float* to, int count, ptrdiff_t stride) {
  for (int i = 0; i < count; ++i) to[i * stride] = sums[i];
}

void store_spread(const TolN_DeConvKnlParamU8& p, const int32_t* sums, uint8_t* to, int count,
                  ptrdiff_t stride) {
  // The whole block is requantised whatever `count` is, so a row of sums must have kColumns
  // readable entries. Only the first `count` bytes reach the output.
  uint8_t bytes[strip::kColumns];
  requantise_row(p.requantise, sums, bytes, strip::kColumns);
  for (int i = 0; i < count; ++i) to[i * stride] = bytes[i];
}

// Output columns are handled in `stride` interleaved phases, because columns a stride apart use
// the same taps. A row of 7 with stride 3 is split into columns 0, 3, 6, then 1, 4, then 2, 5.
template <class T>
[[gnu::noinline]] void by_phases(const KernelParam<T>& p, int kernel, int stride) {
  const Dims& out = p.out.dims;
  strip::in_runs<strip::kChannels>(out.c, [&](int first, int channels) {
    // Built once per run of output channels and used again for all its rows; start() must
    // therefore come before the terms of each strip.
    Sums<T> sums(channels, p.weight_zero, [&](int c) { return p.weights + (first + c) * p.output_pitch; });
    for (int y = 0; y < out.h; ++y) {
      // An output narrower than the stride has fewer phases, so that none begins past the end of
      // the row.
      for (int phase = 0; phase < std::min(stride, out.w); ++phase) {
        strip::in_runs<strip::kColumns>(divide_up(out.w - phase, stride), [&](int start, int count) {
          // `start` counts columns within the phase, not columns of the output.
          const int x = phase + start * stride;
          sums.start(p.bias != nullptr ? p.bias + first : nullptr);
          add_phase(p, kernel, stride, int64_t{y} + p.origin.h, int64_t{x} + p.origin.w, sums);
          for (int c = 0; c < channels; ++c)
            store_spread(p, sums.row(c), p.out.row(0, first + c, y) + x, count, stride);
        });
      }
    }
  });
}

template <class T, int Size, int Stride>
void fixed(const KernelParam<T>* param) {
  // The first condition keeps last_tap from going negative, the second keeps the taps within their
  // array. Size 4 with stride 1 needs 4 * 4 = 16 entries and just fits.
  static_assert(Size >= Stride && divide_up(Size, Stride) * divide_up(Size, Stride) <= kMostTaps);
  by_phases(*param, Size, Stride);
}

constexpr auto mf_TolN_DeConv2x2s2_Neon_FL = fixed<float, 2, 2>;
constexpr auto mf_TolN_DeConv3x3s2_Neon_FL = fixed<float, 3, 2>;
constexpr auto mf_TolN_DeConv3x3s1_Neon_assembly_FL_64 = fixed<float, 3, 1>;
constexpr auto mf_TolN_DeConv4x4s4_Neon_FL = fixed<float, 4, 4>;
constexpr auto mf_TolN_DeConv4x4s2_Neon_FL = fixed<float, 4, 2>;
constexpr auto mf_TolN_DeConv4x4s1_Neon_FL = fixed<float, 4, 1>;
constexpr auto mf_TolN_DeConv8x8s8_Neon_FL = fixed<float, 8, 8>;
constexpr auto mf_TolN_DeConv2x2s2_Neon_Quant = fixed<uint8_t, 2, 2>;
constexpr auto mf_TolN_DeConv3x3s2_Neon_Quant = fixed<uint8_t, 3, 2>;
constexpr auto mf_TolN_DeConv3x3s1_Neon_Quant = fixed<uint8_t, 3, 1>;
constexpr auto mf_TolN_DeConv4x4s4_Neon_Quant = fixed<uint8_t, 4, 4>;
constexpr auto mf_TolN_DeConv4x4s2_Neon_Quant = fixed<uint8_t, 4, 2>;
constexpr auto mf_TolN_DeConv4x4s1_Neon_Quant = fixed<uint8_t, 4, 1>;

// A null entry makes fixed_kernel return null, which sends that type to the reference path, as for
// bytes at 8x8 with stride 8.
struct KernelRow {
  int size, stride;
  Kernel<float> floats;
  Kernel<uint8_t> bytes;
};

constexpr KernelRow kKernels[] = {
    {2, 2, mf_TolN_DeConv2x2s2_Neon_FL, mf_TolN_DeConv2x2s2_Neon_Quant},
    {3, 2, mf_TolN_DeConv3x3s2_Neon_FL, mf_TolN_DeConv3x3s2_Neon_Quant},
    {3, 1, mf_TolN_DeConv3x3s1_Neon_assembly_FL_64, mf_TolN_DeConv3x3s1_Neon_Quant},
    {4, 4, mf_TolN_DeConv4x4s4_Neon_FL, mf_TolN_DeConv4x4s4_Neon_Quant},
    {4, 2, mf_TolN_DeConv4x4s2_Neon_FL, mf_TolN_DeConv4x4s2_Neon_Quant},
    {4, 1, mf_TolN_DeConv4x4s1_Neon_FL, mf_TolN_DeConv4x4s1_Neon_Quant},
    {8, 8, mf_TolN_DeConv8x8s8_Neon_FL, nullptr},
};

// Calls `visit(input, first_tap, end_tap)` for the inputs along one axis that reach position `at` of the
// full result, in ascending order. Without dilation all taps of an input land on one place.
void for_each_source(int64_t at, int inputs, int kernel, int stride, int dilation, auto visit) {
  const int64_t reach = dilation * (int64_t{kernel} - 1);
  // The first input whose last tap still reaches `at`. For kernel 3, dilation 2 and stride 3,
  // position 4 has reach 4 and starts at input 0, which meets tap 2; input 1 is at distance 1,
  // between two taps, and is skipped. With stride 0 all inputs start at place 0, so none can be
  // ruled out by division.
  const int64_t first = stride != 0 ? divide_up<int64_t>(std::max<int64_t>(at - reach, 0), stride) : 0;
  for (int64_t input = first; input < inputs && input * stride <= at; ++input) {
    const int64_t distance = at - input * stride;
    if (distance > reach || (dilation != 0 && distance % dilation != 0)) continue;
    const int64_t tap = dilation != 0 ? distance / dilation : 0;
    visit(static_cast<int>(input), tap, dilation != 0 ? tap + 1 : kernel);
  }
}

template <class T>
auto sum_at(const KernelParam<T>& p, int channel, int64_t y, int64_t x) {
  typename KernelParam<T>::Sum sum = p.bias != nullptr ? p.bias[channel] : 0;
  const auto add = [&](T value, T weight) {
    if constexpr (std::is_integral_v<T>) {
      // Both differences are taken in int and lie within 255 of zero, so the product fits; the
      // running sum wraps on overflow.
      sum = wrapping_add(sum, (value - p.input_zero) * (weight - p.weight_zero));
    } else {
      sum += value * weight;
    }
  };
  const Dims& in = p.in.dims;
  for_each_source(y, in.h, p.kernel.h, p.stride.h, p.dilation.h, [&](int row, int64_t top, int64_t bottom) {
    for_each_source(x, in.w, p.kernel.w, p.stride.w, p.dilation.w,
                    [&](int column, int64_t left, int64_t right) {
                      for (int c = 0; c < in.c; ++c) {
                        // Kernels are found by output channel first, then input channel, each
                        // through its own pitch.
                        const T* const taps = p.weights + channel * p.output_pitch + c * p.input_pitch;
                        for (int64_t u = top; u < bottom; ++u) {
                          for (int64_t v = left; v < right; ++v)
                            add(p.in.row(0, c, row)[column], taps[u * p.kernel.w + v]);
                        }
                      }
                    });
  });
  return sum;
}

// `finish` turns a sum into an element: the identity for floats, the requantiser for bytes. The
// image index is ignored because the parameters describe one image.
template <class T>
void any_shape(const KernelParam<T>& p, auto finish) {
  for_each_row(p.out.dims, [&](int, int c, int y) {
    T* const to = p.out.row(0, c, y);
    for (int64_t x = 0; x < p.out.dims.w; ++x)
      to[x] = finish(sum_at(p, c, int64_t{y} + p.origin.h, x + p.origin.w));
  });
}

}  // namespace

template <class T>
Kernel<T> fixed_kernel(const TolN_DeConvolutionLayer& layer) {
  const Size2 kernel = layer.kernel, stride = layer.stride, dilation = layer.dilation;
  // add_phase has no dilation in its tap arithmetic, so any other dilation must not get a fixed
  // kernel.
  if (dilation != Size2{1, 1}) return nullptr;
  for (const KernelRow& row : kKernels) {
    if (kernel != Size2{row.size, row.size} || stride != Size2{row.stride, row.stride}) continue;
    if constexpr (std::is_integral_v<T>) {
      return row.bytes;
    } else {
      return row.floats;
    }
  }
  return nullptr;
}
// The header only declares the template, so callers in other sources link against these two
// instantiations.
template Kernel<float> fixed_kernel<float>(const TolN_DeConvolutionLayer&);
template Kernel<uint8_t> fixed_kernel<uint8_t>(const TolN_DeConvolutionLayer&);

void mf_TolN_DeConv_C_FL(const TolN_DeConvKnlParamFL* param) {
  any_shape(*param, [](float sum) { return sum; });
}

void mf_TolN_DeConv_C_Qua(const TolN_DeConvKnlParamU8* param) { any_shape(*param, param->requantise); }

}  // namespace sumbra::deconv
