// Moves a stack of planes into a larger buffer with a border around each (fill), and back out (cut).
// Every routine works on image 0 of its views, by their own pitches, and writes no padding. A refused
// call writes nothing.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "engine/layers/fields.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

enum class BorderFill : uint32_t { Constant = 0, Replicate = 1 };

constexpr bool any_positive(const Pads& p) { return p.top > 0 || p.left > 0 || p.bottom > 0 || p.right > 0; }
constexpr bool any_negative(const Pads& p) { return p.top < 0 || p.left < 0 || p.bottom < 0 || p.right < 0; }

// The float copy of one image with `pads` around it, still without memory: it takes pitch.batch elements.
// That is kHugeSize, which no allocation grants, when an extent is negative or does not fit its word.
View<float> bordered_layout(const Dims& image, const Pads& pads, int32_t plane_alignment);

struct TolN_MakeBorderParamFL {
  View<const float> source;
  BorderFill mode = BorderFill::Constant;
  Pads pads = {};
  float value = 0.0f;
  int64_t destination_plane = 0;  // its rows are dense
  float* destination = nullptr;
};

struct TolN_MakeBorderParamU8 {
  View<const uint8_t> source;
  View<uint8_t> destination;  // its size gives the bottom and right borders
  int32_t top = 0, left = 0;
  uint8_t value = 0;
  BorderFill mode = BorderFill::Constant;
};

// Without any border these succeed and write nothing: the caller goes on with the source.
TolN_Status mf_TolN_MakeBorder3D_Neon_FL(const TolN_MakeBorderParamFL* fill);
TolN_Status mf_TolN_MakeBorder3D_neon_qua(const TolN_MakeBorderParamU8* fill);

// Rows and columns of the bottom and right border that the destination keeps.
struct CutAdjustment {
  uint8_t height1 = 0, width2 = 0, height2 = 0, width1 = 0;
};

template <class T>
struct CutBorderParam {
  View<const T> source;
  View<T> destination;
  Pads cut = {};
  CutAdjustment adjustment = {};
};
using TolN_CutBorderParamFL = CutBorderParam<float>;
using TolN_CutBorderParamU8 = CutBorderParam<uint8_t>;

// All cuts answer kInvalidArgument unless the sizes agree and what is kept lies inside the source.
TolN_Status mf_TolN_CutBorder3D_Neon_FL(const TolN_CutBorderParamFL* cut);
TolN_Status mf_TolN_CutBorder3D_Neon_Quant(const TolN_CutBorderParamU8* cut);

// The same as steps of an operator, which add a line to a failure. `job` is not read.
TolN_Status mf_TolN_Neon_CutBorder_Run_FL(int job, const TolN_CutBorderParamFL* cut);
TolN_Status mf_TolN_Neon_CutBorder_Run_U8(int job, const TolN_CutBorderParamU8* cut);

// The same with the messages of the reference routines.
TolN_Status mf_TolN_CutBorder3D_C_FL(const View<const float>& source, const View<float>& destination,
                                     const Pads& cut, CutAdjustment adjustment);
TolN_Status mf_TolN_CutBorder3D_C_Qua(const View<const uint8_t>& source, const View<uint8_t>& destination,
                                      const Pads& cut, CutAdjustment adjustment);

}  // namespace sumbra
