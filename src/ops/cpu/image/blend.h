// Bilinear blending: across two rows first, then down between the results. Integer steps round down.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/arithmetic.h"
#include "ops/cpu/image/strips.h"
#include "ops/cpu/image/tables.h"

namespace sumbra {

// Bytes, with weights from 0 to 1 that have at most kMaxShift fraction bits. Others give nonsense, safely.
struct ByteBlend {
  static constexpr int kMaxShift = 23;
  using Sample = uint8_t;
  using Weight = int32_t;
  int shift;

  int32_t operator()(int32_t a, int32_t b, int32_t weight) const {
    return wrapping_add(a, wrapping_mul(wrapping_add(b, wrapping_mul(-1, a)), weight) >> shift);
  }
  static Sample narrow(int32_t value) { return static_cast<Sample>(value); }
};

// Integers, with any weight and up to kMaxShift fraction bits.
template <class T>
struct WideBlend {
  static constexpr int kMaxShift = 31;
  using Sample = T;
  using Weight = int32_t;
  int shift;

  int32_t operator()(int32_t a, int32_t b, int32_t weight) const {
    constexpr int64_t kLimit = int64_t{1} << 30;  // keeps the next product inside 64 bits
    return static_cast<int32_t>(std::clamp(a + ((int64_t{b} - a) * weight >> shift), -kLimit, kLimit));
  }
  static Sample narrow(int32_t value) { return saturate_cast<Sample>(value); }
};

struct FloatBlend {
  using Sample = float;
  using Weight = float;

  float operator()(float a, float b, float weight) const { return a + weight * (b - a); }
  static Sample narrow(float value) { return value; }
};

// a b are the upper neighbours and c d the lower ones; wx and wy weigh the right and the lower ones.
template <class Blend, class Sample = typename Blend::Sample>
Sample blend_four(Sample a, Sample b, Sample c, Sample d, int32_t wx, int32_t wy, int shift) {
  const Blend blend{shift};
  return Blend::narrow(blend(blend(a, b, wx), blend(c, d, wx), wy));
}
inline constexpr auto mf_TolN_Bilinear_Sample_U8 = blend_four<ByteBlend>;
inline constexpr auto mf_TolN_Bilinear_Sample_U16 = blend_four<WideBlend<uint16_t>>;

// Where the columns of a strip lie in a source row.
template <class Weight>
struct BilinearColumns {
  int count;
  uint32_t left[kStripColumns], right[kStripColumns];
  Weight weight[kStripColumns];

  // `offset_of` must keep any index inside the row: a broken plan can lay a tensor over the table.
  void load(const BilinearEntry<Weight>* entries, int length, auto offset_of) {
    count = length;
    for (int i = 0; i < length; ++i) {
      left[i] = offset_of(entries[i].i0);
      right[i] = offset_of(entries[i].i1);
      weight[i] = entries[i].frac;
    }
  }
};

// Makes the output rows of one strip of one plane. It keeps the last two source rows blended across,
// since the next output row often needs them again.
template <class Blend>
class RowBlender {
 public:
  using Sample = typename Blend::Sample;
  using Weight = typename Blend::Weight;

  void blend_rows(Blend blend, const BilinearColumns<Weight>& columns, const Sample* upper,
                  const Sample* lower, Weight weight, Sample* to) {
    const Weight* const top = across(blend, columns, upper, lower);
    const Weight* const bottom = across(blend, columns, lower, upper);
    for (int i = 0, count = columns.count; i < count; ++i) {
      to[i] = Blend::narrow(blend(top[i], bottom[i], weight));
    }
  }

 private:
  struct Line {
    const Sample* source = nullptr;
    Weight values[kStripColumns];
  };

  const Weight* across(Blend blend, const BilinearColumns<Weight>& columns, const Sample* row,
                       const Sample* row_to_keep) {
    for (const Line& line : lines_) {
      if (line.source == row) return line.values;
    }
    Line& line = lines_[lines_[0].source == row_to_keep];
    line.source = row;
    const int count = columns.count;
    Sample left[kStripColumns], right[kStripColumns];
    gather(row, columns.left, count, left);
    gather(row, columns.right, count, right);
    for (int i = 0; i < count; ++i) line.values[i] = blend(left[i], right[i], columns.weight[i]);
    return line.values;
  }

  Line lines_[2];
};

}  // namespace sumbra
