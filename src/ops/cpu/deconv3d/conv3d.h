// What the 3-D convolution's operator, its kernels and the model builder's packers share. No kernel makes
// a bordered copy of its input: the border is read where the rows are gathered.
#pragma once

#include "engine/layers/convolution.h"
#include "ops/cpu/common/activation.h"
#include "ops/cpu/common/requantise.h"
#include "ops/cpu/deconv3d/classes.h"
#include "ops/cpu/deconv3d/strip.h"

namespace sumbra::conv3d {

using Conv3DOp = Op<TolN_Conv3DLayer, Conv3DEnv>;

// Values of the weights' layout word.
enum class WeightLayout : uint32_t { Plain = 20, Blocked = 32, Winograd = 44, Columns = 45 };

// Channels lie side by side in fours.
inline constexpr int kBlock = 4;

// Of a transformed 4 x 4 x 4 tile.
inline constexpr int kPoints = 64;

// Every layout keeps a weight at output(group, channel) + input(channel) + tap * tap_pitch, with channels
// counted within their group. Winograd's taps are its points.
struct WeightOrder {
  // For sizes whose product is at most kHugeSize.
  WeightOrder(WeightLayout layout, DataType type, int groups, int outputs, int inputs, int64_t taps);

  int64_t output(int group, int channel) const {
    const int64_t place = group * group_channels + channel;
    return place / kBlock * output_block_pitch + place % kBlock * output_pitch;
  }
  int64_t input(int channel) const {
    return channel / kBlock * input_block_pitch + channel % kBlock * input_pitch;
  }

  int64_t group_channels;  // stored ones, with those that only fill a block
  int64_t output_block_pitch, output_pitch = 1;
  int64_t input_block_pitch, input_pitch;
  int64_t tap_pitch = kBlock;
  int64_t size;  // of all weights, in elements
};

// The bytes that a model must reserve: for a bordered copy of one image, and Winograd's two buffers.
int64_t workspace_need(const Conv3DOp& op, WeightLayout layout);

// The position that `at` stands for on an axis of `extent`; outside it for the constant.
inline int64_t fold(int64_t at, int64_t extent, Conv3DBorderMode mode) {
  if (mode == Conv3DBorderMode::Constant || (at >= 0 && at < extent)) return at;
  if (mode == Conv3DBorderMode::Replicate) return at < 0 ? 0 : extent - 1;
  const int repeated = mode == Conv3DBorderMode::Symmetric ? 1 : 0;
  return at < 0 ? -at - repeated : 2 * (extent - 1) + repeated - at;
}

// One image with its border.
template <class T>
struct TolN_Conv3DBorderDesc {
  using Cell = std::conditional_t<std::is_integral_v<T>, int16_t, float>;

  View<const T> view;
  Conv3DBorderMode mode;
  Pads3 pads;
  T fill;

  // As strip::gather, at bordered coordinates.
  SUMBRA_INLINE void gather(Cell* cells, int c, int64_t z, int64_t y, int64_t x, int64_t step, T zero) const {
    const Dims& dims = view.dims;
    z = fold(z - pads.front, dims.d, mode);
    y = fold(y - pads.top, dims.h, mode);
    x -= pads.left;
    const auto outside = static_cast<Cell>(fill - zero);
    if (z < 0 || z >= dims.d || y < 0 || y >= dims.h) {
      std::fill_n(cells, strip::kColumns, outside);
      return;
    }
    const T* const row = view.row(0, c, static_cast<int>(z), static_cast<int>(y));
    strip::gather(cells, row, dims.w, x, step, zero, outside);
    if (mode != Conv3DBorderMode::Constant) fold_ends(cells, row, x, step, zero);
  }

 private:
  [[gnu::noinline]] void fold_ends(Cell* cells, const T* row, int64_t x, int64_t step, T zero) const {
    const int64_t width = view.dims.w;
    if (x >= 0 && x + (strip::kColumns - 1) * step < width) return;
    for (int i = 0; i < strip::kColumns; ++i) {
      const int64_t source = fold(x + i * step, width, mode);
      if (source >= 0 && source < width) cells[i] = static_cast<Cell>(row[source] - zero);
    }
  }
};

// One image of a checked layer.
template <class T>
struct Job {
  using Sum = std::conditional_t<std::is_integral_v<T>, int32_t, float>;

  TolN_Conv3DBorderDesc<T> in;
  View<T> out;
  int groups;
  Size3 kernel, stride, dilation;
  WeightOrder order;
  const void* weights = nullptr;  // T, but int16_t for 8-bit Winograd
  const Sum* bias = nullptr;
  Activation activation = Activation::None;  // these two: float
  std::span<const float> slopes = {};
  T input_zero = 0, weight_zero = 0;  // these three: 8-bit
  Requantiser requantise = {};
  void* workspace = nullptr;

  // Activates or requantises `count` sums of an output channel.
  void finish(int channel, const Sum* sums, T* to, int count) const {
    if constexpr (std::is_integral_v<T>) {
      requantise_row(requantise, sums, to, count);
    } else {
      const float slope = activation == Activation::PReLU ? slope_of(slopes, channel) : 0.0f;
      const auto f = [kind = activation, slope]<class V>(V x) {
        return activate(kind, x, simd::broadcast<V>(slope));
      };
      simd::transform(to, count, f, sums);
    }
  }
};
using TolN_Conv3DParamFL = Job<float>;
using TolN_Conv3DParamU8 = Job<uint8_t>;

template <class T>
using Kernel = void (*)(const Job<T>*);

// For the layouts other than Winograd; null when the plain layout has no kernel for the shape.
template <class T>
Kernel<T> direct_kernel(WeightLayout layout, const TolN_Conv3DLayer& layer, bool depthwise);

template <class T>
void winograd(const Job<T>* job);

}  // namespace sumbra::conv3d
