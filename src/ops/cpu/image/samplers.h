// The four ways in which output pixels are taken from a source. Each fills small row buffers and hands
// them to the sink, so samplers, formats and sinks combine at run time, outside the pixel loops.
#pragma once

#include "ops/cpu/image/sinks.h"
#include "ops/cpu/image/source.h"

namespace sumbra {

// A crop window of at least one pixel, and room for the tables of one mode.
struct TolN_CropResizeParam {
  CropWindow crop;
  TolN_BilinearCoef* bilinear_tables = nullptr;  // bilinear_entries() of them
  int32_t* nearest_table = nullptr;              // an entry for each output column
};

// These three need a source without empty planes, and continue each plane beyond its edges.
void sample_copy(const Source& source, PixelPoint origin, const Sink& sink);
void sample_nearest(const Source& source, const TolN_CropResizeParam& param, const Sink& sink);
void sample_bilinear(const Source& source, const TolN_CropResizeParam& param, const Sink& sink);

// `size` source pixels, times `scale`, span the output; the two centres meet.
struct Rotation {
  Size2 size = {};
  int32_t degrees = 0;
  PixelPoint source_center = {}, out_center = {};
  float scale = 0;
};

// A pixel that lacks one of its four neighbours in the source becomes 0.
void sample_rotated(const Source& source, const Rotation& rotation, const Sink& sink);
void sample_rotated(const View<const uint16_t>& in, const Rotation& rotation, const View<uint16_t>& out);

}  // namespace sumbra
