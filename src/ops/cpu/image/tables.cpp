/*
 * Maps each output index to the two source samples around it and the weight of the second, in
 * float for both tables, the fixed-point one scaling that weight by 2^shift.
 */
#include "ops/cpu/image/tables.h"

#include "base/arithmetic.h"

namespace sumbra {
namespace {

BilinearEntry<float> entry_of(int32_t i, const AxisMapping& axis) {
  const auto index = static_cast<float>(i);
  const float position = axis.half_pixel ? (index + 0.5f) * axis.scale - 0.5f : index * axis.scale;
  // Rounds down where the cast would round towards zero. Index 0 at scale 0.5 with half_pixel lies
  // at -0.25, so `below` is -1 and both indices clamp to 0.
  const int64_t below = static_cast<int64_t>(position) - (position < 0);
  return {clamp_index(below, axis.source_size), clamp_index(below + 1, axis.source_size),
          position - static_cast<float>(below)};
}

}  // namespace

void fill_table(BilinearEntry<float>* table, int32_t count, const AxisMapping& axis) {
  for (int32_t i = 0; i < count; ++i) table[i] = entry_of(i, axis);
}

void fill_table(TolN_BilinearCoef* table, int32_t count, const AxisMapping& axis, int shift) {
  const auto one = static_cast<float>(int64_t{1} << shift);
  for (int32_t i = 0; i < count; ++i) {
    const auto [i0, i1, frac] = entry_of(i, axis);
    table[i] = {i0, i1, saturate_cast<int32_t>(frac * one)};
  }
}

}  // namespace sumbra
