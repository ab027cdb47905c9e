// The last stage of an image operator: takes sampled pixels, a run of one row at a time, and stores them.
#pragma once

#include <array>

#include "engine/layers/image.h"
#include "ops/cpu/common/view.h"
#include "ops/cpu/image/strips.h"

namespace sumbra {

// A run's samples of each source plane, one for each pixel.
using Samples = std::array<const uint8_t*, 3>;

enum class SinkKind : uint8_t { Plane, ThreePlanes, YuvToRgb, YuvToFloatRgb, RgbToGray };

constexpr int channels_of(SinkKind kind) {
  return kind == SinkKind::Plane || kind == SinkKind::RgbToGray ? 1 : 3;
}
constexpr DataType type_of(SinkKind kind) {
  return kind == SinkKind::YuvToFloatRgb ? DataType::F32 : DataType::U8;
}

// Long enough for a camera's rows, which memory delivers fastest in one piece.
inline constexpr int kLongRunColumns = 2048;

// A run from an even column, in one row or in two, whose pixels share their chroma in pairs.
struct SharedChroma {
  int rows;
  const uint8_t* luma[2];
  const uint8_t *u, *v;  // one sample for each pair
};

class Sink {
 public:
  // `out` has the kind's type and channels. `order` is that of the side that is RGB.
  Sink(SinkKind kind, const TolN_Tensor& out, ChannelOrder order)
      : kind_(kind), order_(order), data_(out.data), dims_(out.dims), pitch_(pitches_of(out)) {}

  const Dims& dims() const { return dims_; }

  // The samples of a plane that make a pixel of zeros.
  uint8_t black(int plane) const;

  void write(const PixelRun& run, const Samples& samples) const;

  // Converting to RGB takes a fraction of the work when chroma is not handed over once for each pixel.
  bool takes_shared_chroma() const { return kind_ == SinkKind::YuvToRgb; }
  void write(const PixelRun& run, const SharedChroma& block) const;

 private:
  template <class T>
  View<T> view() const {
    return {static_cast<T*>(data_), dims_, pitch_};
  }

  SinkKind kind_;
  ChannelOrder order_;
  void* data_;
  Dims dims_;
  Pitches pitch_;
};

}  // namespace sumbra
