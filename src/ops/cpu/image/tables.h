// The coordinate tables of the resizing operators, and the environments that say where they lie. A table
// maps each output column or row to its source; it is rebuilt on every call.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/arithmetic.h"
#include "engine/ids.h"
#include "engine/records.h"

namespace sumbra {

template <class Weight>
struct BilinearEntry {
  int32_t i0, i1;
  Weight frac;  // of i1: a float, or a fixed-point integer
};
using TolN_BilinearCoef = BilinearEntry<int32_t>;
static_assert(sizeof(TolN_BilinearCoef) == 12 && sizeof(BilinearEntry<float>) == 12);

// Fraction bits of the crops' weights, and of source positions that advance by steps.
inline constexpr int kTableShift = 22;
inline constexpr int kPositionShift = 16;

// Output index i lies at i * scale in the source; with `half_pixel`, that holds for the pixels' centres.
struct AxisMapping {
  int32_t source_size;  // at least 1
  float scale;
  bool half_pixel;
};

void fill_table(BilinearEntry<float>* table, int32_t count, const AxisMapping& axis);
void fill_table(TolN_BilinearCoef* table, int32_t count, const AxisMapping& axis, int shift);

inline void mf_TolN_Bilinear_CoefTable(int32_t source_size, int32_t count, TolN_BilinearCoef* table,
                                       int shift, float scale) {
  fill_table(table, count, {source_size, scale, /*half_pixel=*/true}, shift);
}

// The x table, then the y table.
constexpr int64_t bilinear_entries(const Dims& out) { return int64_t{out.w} + out.h; }
constexpr int64_t bilinear_table_bytes(const Dims& out) {
  return size_product(bilinear_entries(out), sizeof(TolN_BilinearCoef));
}

// Nearest tables start on such a boundary. Models reserve up to two words for each column of the pitch.
inline constexpr uintptr_t kNearestTableAlignment = 16;

template <ClassId Id>
struct CropEnv {
  static constexpr ClassId kId = Id;
  uint32_t class_word;
  uint32_t workspace;  // as stored, a planned offset; after BindMem, an offset from the work base
  uint32_t shifted;    // while bound, what BindMem added to `workspace`; else 0, as models store it
  uint32_t reserved[7];
};

struct ResizeBilinearEnv {
  static constexpr ClassId kId = ClassId::ResizeBilinear;
  uint32_t class_word;
  uint32_t stored_tables;  // from the parameter base; used when there is no workspace
  uint32_t workspace;      // from the work base, already as stored
  uint32_t reserved[7];
};
static_assert(sizeof(CropEnv<ClassId::Crop_Resize>) == 40 && sizeof(ResizeBilinearEnv) == 40);

// The index nearest to `i` on an axis of at least one element.
constexpr int32_t clamp_index(int64_t i, int32_t size) {
  return static_cast<int32_t>(std::clamp<int64_t>(i, 0, size - 1));
}

}  // namespace sumbra
