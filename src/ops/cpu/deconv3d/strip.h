// The multiply-adds of deconvolution and direct 3-D convolution. A strip is up to 16 columns of one output
// row in up to 64 channels. Its sums are built from terms: 16 input values, gathered once for all channels,
// and where their weight lies. Borders, strides, weight layouts and the order of summation are thus the
// caller's business, the inner loop is always the same, and it all fits on the stack.
#pragma once

#include <algorithm>

#include "base/simd/float.h"
#include "base/simd/unpaired.h"

namespace sumbra::strip {

inline constexpr int kColumns = 16;
inline constexpr int kChannels = 64;

template <bool Fused>
struct FloatMath {
  using Element = float;  // of tensors and weights
  using Cell = float;     // a gathered input value
  using Sum = float;
  SUMBRA_INLINE static simd::F32xN add(simd::F32xN sum, simd::F32xN cells, float weight, float) {
    const auto weights = simd::splat<simd::F32xN>(weight);
    return Fused ? simd::fma(cells, weights, sum) : sum + cells * weights;
  }
};
using FusedMath = FloatMath<true>;
using UnfusedMath = FloatMath<false>;

struct ByteMath {
  using Element = uint8_t;
  using Cell = int16_t;
  using Sum = int32_t;
  SUMBRA_INLINE static simd::I32xN add(simd::I32xN sum, simd::I16xN cells, uint8_t weight, uint8_t zero) {
    return simd::widening_multiply_add(sum, cells, static_cast<int16_t>(weight - zero));
  }
};

// Cell i becomes row[first + i * step] - zero, or `outside` where the row has no such element. May also
// write kColumns cells before and after the kColumns that it is asked for.
template <class Cell, class T>
SUMBRA_INLINE void gather(Cell* __restrict cells, const T* __restrict row, int64_t width, int64_t first,
                          int64_t step, T zero, Cell outside) {
  const auto cell = [zero](T x) { return std::is_integral_v<T> ? static_cast<Cell>(x - zero) : Cell(x); };
  for (int i = 0; i < kColumns; ++i) cells[i] = outside;
  if (step == 1 && width >= kColumns && first > -kColumns && first < width) {
    // At the row's ends, a whole run that lies inside it is stored askew.
    const int64_t inside = std::clamp<int64_t>(first, 0, width - kColumns);
    for (int i = 0; i < kColumns; ++i) cells[inside - first + i] = cell(row[inside + i]);
    return;
  }
  for (int i = 0; i < kColumns; ++i) {
    const int64_t x = first + i * step;
    if (x >= 0 && x < width) cells[i] = cell(row[x]);
  }
}

template <class Math>
class Sums {
 public:
  using Element = typename Math::Element;
  using Cell = typename Math::Cell;
  using Sum = typename Math::Sum;

  // `weights_of(c)` is where the weights of channel c start.
  Sums(int channels, Element weight_zero, auto weights_of) : channels_(channels), weight_zero_(weight_zero) {
    for (int c = 0; c < channels; ++c) weights_[c] = weights_of(c);
  }

  // `bias` is null, or has a value for each channel.
  void start(const Sum* bias) {
    for (int c = 0; c < channels_; ++c) std::fill_n(sums_[c], kColumns, bias != nullptr ? bias[c] : Sum{});
  }

  // Answers the cells of the next term, for `gather` to fill. `weight` counts from each channel's start.
  SUMBRA_INLINE Cell* new_term(ptrdiff_t weight) {
    if (terms_ == kTerms) add_terms();
    weight_offsets_[terms_] = weight;
    return cells_of(terms_++);
  }

  // Adds the terms that are still waiting, in their order.
  void add_terms();

  Sum* row(int channel) { return sums_[channel]; }

 private:
  static constexpr int kTerms = 96;

  // The gaps between terms take what `gather` spills.
  Cell* cells_of(int term) { return cells_ + (2 * term + 1) * kColumns; }

  template <int Channels>
  void add_terms_to(ptrdiff_t first);

  alignas(64) Cell cells_[(2 * kTerms + 1) * kColumns];
  alignas(64) Sum sums_[kChannels][kColumns];
  const Element* weights_[kChannels];
  ptrdiff_t weight_offsets_[kTerms];
  int terms_ = 0;
  int channels_;
  Element weight_zero_;
};

// Calls `visit(first, count)` for runs of at most `Size` that cover [0, total).
template <int Size>
void in_runs(int64_t total, auto visit) {
  for (int64_t first = 0; first < total; first += Size) {
    visit(static_cast<int>(first), static_cast<int>(std::min<int64_t>(Size, total - first)));
  }
}

}  // namespace sumbra::strip
