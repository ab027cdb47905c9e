/*
 * Holds the sums of a few channels in vectors while it runs through the waiting terms, so that
 * they are loaded and stored once for each batch of terms, not once for each term.
 */
#include "ops/cpu/deconv3d/strip.h"

#include "base/simd/blocks.h"

namespace sumbra::strip {

template <class Math>
template <int Channels>
void Sums<Math>::add_terms_to(ptrdiff_t first) {
  using SumVector = simd::Vec<Sum, simd::kWidth>;
  using CellVector = simd::Vec<Cell, simd::kWidth>;
  // Vector i belongs to channel first + i / kVectors. With vectors of 4 and four channels, i = 6
  // is columns 8 to 11 of channel first + 1.
  constexpr int kVectors = kColumns / simd::kWidth, kTile = Channels * kVectors;
  const auto place = [&](int i) { return sums_[first + i / kVectors] + i % kVectors * simd::kWidth; };

  SumVector tile[kTile];
#pragma GCC unroll 16
  for (int i = 0; i < kTile; ++i) tile[i] = simd::load<SumVector>(place(i));
  for (int term = 0; term < terms_; ++term) {
    const Cell* const cells = cells_of(term);
#pragma GCC unroll 16
    for (int i = 0; i < kTile; ++i) {
      tile[i] = Math::add(tile[i], simd::load<CellVector>(cells + i % kVectors * simd::kWidth),
                          weights_[first + i / kVectors][weight_offsets_[term]], weight_zero_);
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < kTile; ++i) simd::store(place(i), tile[i]);
}

template <class Math>
void Sums<Math>::add_terms() {
  simd::in_blocks<4, 1>(
      channels_, [this]<int Channels>(ptrdiff_t first) { this->template add_terms_to<Channels>(first); });
  // Lets new_term fill the cells from the start again.
  terms_ = 0;
}

template void Sums<FusedMath>::add_terms();
template void Sums<UnfusedMath>::add_terms();
template void Sums<ByteMath>::add_terms();

}  // namespace sumbra::strip
