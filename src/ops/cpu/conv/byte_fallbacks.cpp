/*
 * Computes 8-bit convolutions that have no fixed-shape kernel, by two separate paths. A depthwise
 * window as large as its input is one dot product per channel. Any other shape is first unrolled:
 * each input channel and tap gets a plane with the byte it meets at each output position, which
 * uses up stride, dilation, pads and border mode. What remains is a pointwise product, run group
 * by group through convolve_bytes, or through a slower wide loop when 32-bit sums could overflow.
 */
#include "ops/cpu/conv/byte_fallbacks.h"

#include <algorithm>
#include <cstdlib>

#include "base/simd/blocks.h"

namespace sumbra::conv {
namespace {

constexpr int64_t kOutside = -1;

// The element that stands at `index` of an axis of `size`.
int64_t resolve(int64_t index, int64_t size, BorderMode mode) {
  if (index >= 0 && index < size) return index;
  // The index is folded back once, so a mirrored pad must be smaller than the axis, as
  // ByteBorder::suits demands. For size 5, index -2 gives 2 under Reflect and 1 under Symmetric,
  // and index 5 gives 3 and 4.
  switch (mode) {
    case BorderMode::Reflect: return index < 0 ? -index : 2 * size - 2 - index;
    case BorderMode::Symmetric: return index < 0 ? -index - 1 : 2 * size - 1 - index;
    case BorderMode::Replicate: return index < 0 ? 0 : size - 1;
    default: return kOutside;
  }
}

// What tap (ky, kx) of channel `c` meets at each output position.
void fill_patch(const ByteJob& job, const ByteBorder& border, int c, int64_t ky, int64_t kx, uint8_t* to) {
  const Size2 stride = job.window.stride, dilation = job.window.dilation;
  const int64_t top = ky * dilation.h - border.pads.top, left = kx * dilation.w - border.pads.left;
  const int64_t width = job.out.dims.w, in_width = job.in.dims.w;
  const BorderMode mode = border.mode;
  for (int64_t y = 0; y < job.out.dims.h; ++y, to += width) {
    const int64_t row = resolve(top + y * stride.h, job.in.dims.h, mode);
    if (row == kOutside) {
      std::fill_n(to, width, border.value);
      continue;
    }
    const uint8_t* const from = job.in.row(0, c, static_cast<int>(row));
    for (int64_t x = 0; x < width; ++x) {
      const int64_t column = resolve(left + x * stride.w, in_width, mode);
      to[x] = column != kOutside ? from[column] : border.value;
    }
  }
}

// This path's sums have 64 bits. Those of any real model fit in 32, which is much faster.
bool sums_fit_32_bits(const ByteJob& job) {
  // Takes each product at its largest, 255 * 255 = 65025, which holds only for a zero point that
  // is itself a byte. Without a bias 33025 steps fit, as 2147450625, and one more does not.
  const int64_t products = size_product(job.steps(), 255, 255);
  for (int o = 0; o < job.out.dims.c; ++o) {
    if (!std::in_range<uint8_t>(job.numbers.weight_zero_point(o))) return false;
    if (!std::in_range<int32_t>(std::abs(int64_t{job.numbers.bias(o)}) + products)) return false;
  }
  return true;
}

// For a window of one tap.
void multiply_in_64_bits(const ByteJob& job) {
  for_each_row(job.out.dims, [&job](int, int o, int y) {
    const uint8_t* const weights = job.weights + o * job.steps();
    const int64_t zero_point = job.numbers.weight_zero_point(o);
    const Requantiser requantiser = job.numbers.requantiser(o);
    for (int x = 0; x < job.out.dims.w; ++x) {
      __int128_t sum = job.numbers.bias(o);
      for (int k = 0; k < job.in.dims.c; ++k)
        sum += __int128_t{weights[k] - zero_point} * job.in.row(0, k, y)[x];
      // Adding half the divisor rounds to nearest with ties upwards: at shift 1 a scaled sum of 5
      // becomes 3 and -5 becomes -2. The shift must be at least 1.
      const __int128_t half = int64_t{1} << (requantiser.shift - 1);
      const __int128_t value =
          ((sum * requantiser.multiplier + half) >> requantiser.shift) + requantiser.zero_point;
      job.out.row(0, o, y)[x] = static_cast<uint8_t>(std::clamp<__int128_t>(value, 0, 255));
    }
  });
}

}  // namespace

void convolve_bytes_full_size(const ByteJob& job) {
  // Runs on through all channels without a reset, as the weights have no gaps between rows or
  // channels, unlike the input, whose rows are found by pitch.
  const uint8_t* weights = job.weights;
  for (int c = 0; c < job.out.dims.c; ++c) {
    const int32_t zero_point = job.numbers.weight_zero_point(c);
    int32_t sum = job.numbers.bias(c);
    for (int y = 0; y < job.in.dims.h; ++y, weights += job.in.dims.w) {
      const uint8_t* const row = job.in.row(0, c, y);
      simd::in_blocks<simd::kRun, 1>(job.in.dims.w, [&]<int Size>(ptrdiff_t x) {
        for (int i = 0; i < Size; ++i)
          sum = wrapping_add(sum, row[x + i] * centred(weights[x + i], zero_point));
      });
    }
    *job.out.plane(0, c) = job.numbers.requantiser(c)(sum);
  }
}

bool ByteBorder::suits(const Dims& input) const {
  switch (mode) {
    case BorderMode::Constant: return true;
    case BorderMode::Replicate: return input.h > 0 && input.w > 0;
    case BorderMode::Reflect:
    case BorderMode::Symmetric:
      // A pad of 3 on an axis of 3 would send Reflect to element 3, one past the end.
      return std::max(pads.top, pads.bottom) < input.h && std::max(pads.left, pads.right) < input.w;
  }
  return false;
}

// Each row of the patch matrix is a plane of the output's size, so the layer becomes a 1 x 1 convolution.
void convolve_bytes_generic(const ByteJob& job, int groups, const ByteBorder& border, uint8_t* patches) {
  const Dims& out = job.out.dims;
  const ptrdiff_t area = job.out.area();
  int rows = 0;
  // This order must be that of the weights, which are passed on as they are. With a 3 x 3 kernel,
  // tap (1, 2) of channel 1 fills row 9 + 5 = 14.
  for (int c = 0; c < job.in.dims.c; ++c) {
    for (int ky = 0; ky < job.window.kernel.h; ++ky) {
      for (int kx = 0; kx < job.window.kernel.w; ++kx)
        fill_patch(job, border, c, ky, kx, patches + area * rows++);
    }
  }
  const ByteJob pointwise{
      dense_view<const uint8_t>(patches, {1, rows, out.h, out.w}), job.out, {}, job.weights, job.numbers};
  for (int g = 0; g < groups; ++g) {
    const ByteJob group = pointwise.group(g, groups);
    sums_fit_32_bits(group) ? convolve_bytes(group, natural_packing(group.out.dims.c, group.steps()))
                            : multiply_in_64_bits(group);
  }
}

}  // namespace sumbra::conv
