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

class Sink {
 public:
  // `out` has the kind's type and channels. `order` is that of the side that is RGB.
  Sink(SinkKind kind, const TolN_Tensor& out, ChannelOrder order)
      : kind_(kind), order_(order), data_(out.data), dims_(out.dims), pitch_(pitches_of(out)) {}

  const Dims& dims() const { return dims_; }

  // The samples of a plane that make a pixel of zeros.
  uint8_t black(int plane) const;

  void write(const PixelRun& run, const Samples& samples) const;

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
