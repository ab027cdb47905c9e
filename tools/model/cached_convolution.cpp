/*
 * Reorders weights from natural order into the order that the grouped kernels read, for float and
 * 8-bit layers. Both entry points check the shape first, since the packers index without checks of
 * their own. The 1 x 1 and direct layouts only move values; Winograd's computes kWinogradPositions
 * values from each nine taps and packs one position after another. Every path goes through the
 * same walk, which asks a callback for one weight at a time.
 */
#include "model/cached_convolution.h"

#include <array>
#include <stdexcept>

#include "ops/cpu/conv/cached.h"

namespace sumbra::model {
namespace {

// `weight(channel, step)` is asked for the real ones only; filler is 0.
template <class T>
void append_packed(std::vector<T>& packed, const WeightPacking& packing, int channels, auto weight) {
  for (int64_t group = 0; group < packing.groups; ++group) {
    for (int64_t step = 0; step < packing.group_steps; ++step) {
      for (int64_t channel = group * kChannelGroup; channel < (group + 1) * kChannelGroup; ++channel) {
        // Filler is decided before the callback is asked, so a last group that is only partly
        // filled does not read past the natural weights.
        packed.push_back(channel < channels && step < packing.steps ? weight(channel, step) : T{});
      }
    }
  }
  // The last `singles` channels follow one by one, each with its steps side by side and without
  // filler steps.
  for (int64_t channel = channels - packing.singles; channel < channels; ++channel) {
    for (int64_t step = 0; step < packing.steps; ++step) packed.push_back(weight(channel, step));
  }
}

// Element `i` of G times a column of three.
float winograd_weight(int i, float a, float b, float c) {
  // A column of 1, 2, 3 becomes 1, 3, 1, 3.
  return std::array{a, (a + b + c) / 2, (a - b + c) / 2, c}[i];
}

// One position of G g G^T, for the nine taps g.
float winograd_weight(int position, const float* taps) {
  // The row of G comes from position / 4 and the column from position % 4. For nine taps of 1,
  // position 6 takes row 1, so each column gives 1.5, and then element 2, which is (1.5 - 1.5 +
  // 1.5) / 2 = 0.75.
  const auto column = [&](int kx) {
    return winograd_weight(position / 4, taps[kx], taps[3 + kx], taps[6 + kx]);
  };
  return winograd_weight(position % 4, column(0), column(1), column(2));
}

template <class T>
void check_shape(const std::vector<T>& natural, const Dims& dims, Layout layout) {
  // The range test needs the four cached layouts to stay consecutive in the enumeration, with
  // these two at its ends.
  if (layout < Layout::Cached1x1 || layout > Layout::CachedWinograd) {
    throw std::invalid_argument("not a layout of the cached convolution");
  }
  const int size = layout == Layout::Cached1x1 ? 1 : 3;
  if (dims.h != size || dims.w != size || std::ssize(natural) != volume(dims)) {
    throw std::invalid_argument("the weights do not have the layout's shape");
  }
}

template <class T>
Constant pack_reordered(const std::vector<T>& natural, const Dims& dims, Layout layout) {
  const auto packing = layout == Layout::Cached1x1 ? pointwise_packing : direct_packing;
  std::vector<T> packed;
  // A step runs through all of one output's weights, input by input and tap by tap.
  append_packed(packed, packing(dims.c, dims.n), dims.n, [&](int64_t channel, int64_t step) {
    return natural[channel * dims.c * dims.h * dims.w + step];
  });
  return {packed, dims, layout};
}

template <class T>
Constant pack_transformed(const std::vector<float>& natural, const Dims& dims, float factor) {
  std::vector<T> packed;
  for (int position = 0; position < kWinogradPositions; ++position) {
    append_packed(packed, winograd_packing(dims.c, dims.n), dims.n, [&](int64_t channel, int64_t input) {
      // With 3 inputs, channel 2 and input 1 read the nine taps from (2 * 3 + 1) * 9 = 63.
      return static_cast<T>(factor * winograd_weight(position, &natural[(channel * dims.c + input) * 9]));
    });
  }
  return {packed, dims, Layout::CachedWinograd};
}

}  // namespace

Constant pack_cached_weights(const std::vector<float>& natural, const Dims& dims, Layout layout) {
  check_shape(natural, dims, layout);
  return layout == Layout::CachedWinograd ? pack_transformed<float>(natural, dims, 1)
                                          : pack_reordered(natural, dims, layout);
}

Constant pack_cached_weights(const std::vector<uint8_t>& natural, const Dims& dims, Layout layout,
                             uint8_t zero_point) {
  check_shape(natural, dims, layout);
  if (layout != Layout::CachedWinograd) return pack_reordered(natural, dims, layout).quantised(1, zero_point);

  // The transform of small integers is exact in floats, and four times it is whole.
  std::vector<float> centred(natural.begin(), natural.end());
  for (float& weight : centred) weight -= zero_point;
  // Each of the two passes halves at most once, hence the factor 4. The largest magnitude is 255 *
  // 1.5 * 1.5 * 4 = 2295, which fits 16 bits.
  return pack_transformed<int16_t>(centred, dims, 4).quantised(1, zero_point);
}

}  // namespace sumbra::model
