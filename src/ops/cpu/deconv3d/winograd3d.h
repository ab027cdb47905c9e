// The transforms of Winograd's F(2 x 2 x 2, 3 x 3 x 3): the one-dimensional F(2, 3) along W, H and then D.
#pragma once

#include <algorithm>
#include <array>

#include "base/simd/vector.h"

namespace sumbra::conv3d {

template <class V>
SUMBRA_INLINE std::array<V, 4> input_axis(V d0, V d1, V d2, V d3) {
  return {d0 - d2, d1 + d2, d2 - d1, d1 - d3};
}

template <class V>
SUMBRA_INLINE std::array<V, 2> output_axis(V m0, V m1, V m2, V m3) {
  return {m0 + m1 + m2, m1 - m2 - m3};
}

// Takes the middle axis of from[Outer][4][Inner] through `Axis`.
template <auto Axis, int Outer, int Inner, class V>
SUMBRA_INLINE void transform_axis(const V* from, V* to) {
  for (int outer = 0; outer < Outer; ++outer) {
    for (int inner = 0; inner < Inner; ++inner) {
      const V* const line = from + outer * 4 * Inner + inner;
      const auto result = Axis(line[0], line[Inner], line[2 * Inner], line[3 * Inner]);
      for (size_t i = 0; i < result.size(); ++i) to[(outer * result.size() + i) * Inner + inner] = result[i];
    }
  }
}

// From 4 x 4 x 4 values to Size x Size x Size.
template <auto Axis, int Size, class V>
void transform_tile(const V* from, V* to) {
  V rows[16 * Size], slices[4 * Size * Size];
  transform_axis<Axis, 16, 1>(from, rows);
  transform_axis<Axis, 4, Size>(rows, slices);
  transform_axis<Axis, 1, Size * Size>(slices, to);
}

// The integer forms take their two's-complement values as unsigned ones, which wrap.
inline constexpr auto mf_TolN_Conv3D_WinoOutTrans_FL =
    transform_tile<output_axis<simd::F32x4>, 2, simd::F32x4>;
inline constexpr auto mf_TolN_Conv3D_WinoOutTrans_S32 =
    transform_tile<output_axis<simd::U32x4>, 2, simd::U32x4>;
inline constexpr auto mf_TolN_Conv3D_WinoRowOut_FL = transform_axis<output_axis<float>, 2, 1, float>;
inline constexpr auto mf_TolN_Conv3D_WinoRowOut_S32 = transform_axis<output_axis<uint32_t>, 2, 1, uint32_t>;

// The 4 x 4 x 16 block of a volume that has its border in memory, less `zero`; what is not copied is 0.
template <class T, class Cell>
void gather_block(const T* from, int planes, int rows, int columns, ptrdiff_t plane_pitch,
                  ptrdiff_t row_pitch, Cell* block, T zero) {
  constexpr int kSide = 4, kColumns = 16;
  std::fill_n(block, kSide * kSide * kColumns, Cell{});
  for (int z = 0; z < std::min(planes, kSide); ++z) {
    for (int y = 0; y < std::min(rows, kSide); ++y) {
      for (int x = 0; x < std::min(columns, kColumns); ++x) {
        block[(z * kSide + y) * kColumns + x] =
            static_cast<Cell>(from[z * plane_pitch + y * row_pitch + x] - zero);
      }
    }
  }
}
inline constexpr auto mf_TolN_Conv3D_WinoGather_U8 = gather_block<uint8_t, int16_t>;
inline void mf_TolN_Conv3D_WinoGather_FL(const float* from, int planes, int rows, int columns,
                                         ptrdiff_t plane_pitch, ptrdiff_t row_pitch, float* block) {
  gather_block(from, planes, rows, columns, plane_pitch, row_pitch, block, 0.0f);
}

}  // namespace sumbra::conv3d
