// The two ways in which the fixed-shape float kernels do their work. Both keep a tile of sums in registers
// while they walk a table of tap offsets, so neither is compiled for any particular window.
//
// Every output is its bias, then one fused multiply-add for each weight in stored order, then the
// activation. So the choice between the two, their tiles and the vector width never change a bit.
#pragma once

#include "ops/cpu/conv/float_job.h"

namespace sumbra {

// The length of a table of tap offsets. No window may have more taps.
inline constexpr int kTapTableSize = 256;

// Vectors run along rows. The faster way for few channels, if rows are long enough.
bool suits_row_tiles(const FloatConvJob& job);
void convolve_in_row_tiles(const FloatConvJob& job);

// Vectors run across output channels. Serves any job.
void convolve_in_channel_tiles(const FloatConvJob& job);

// Calls `visit(first)` for runs of `length` that cover `count`, which is no less. The last run overlaps the
// one before it: computing an output twice is cheaper than code for the remainder.
template <std::integral T>
SUMBRA_INLINE void for_each_run(T count, int length, auto visit) {
  for (T next = 0; next < count; next += length) visit(std::min(next, count - length));
}

}  // namespace sumbra
