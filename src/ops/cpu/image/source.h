// An 8-bit image as the samplers see it: one or three planes, each described by a few strides. Every
// camera format is a choice of those strides, so nothing past this point knows of formats. Only real
// samples are read: a tensor may point at a caller's 4:2:0 frame, which ends with its chroma.
#pragma once

#include <array>

#include "ops/cpu/common/op.h"
#include "ops/cpu/image/tables.h"

namespace sumbra {

enum class ImageFormat : uint8_t {
  Gray,  // the first plane of any tensor
  Planar,
  I420,
  YV12,
  YUV422P,
  NV21,
  NV12,
  YUYV,
  YUYVLuma,
  UYVY,
};

struct Plane {
  const uint8_t* data = nullptr;
  int64_t batch = 0;
  int64_t two_rows = 0, odd_row = 0;  // planar 4:2:2 chroma has two rows side by side in one pitch
  int32_t rows = 0, columns = 0;      // only whole samples count, so an odd last row has no chroma
  int step = 1;                       // bytes from a sample to the next
  int y_shift = 0, x_shift = 0;       // 1 where a sample serves two rows or columns of pixels

  const uint8_t* row(int n, int32_t y) const {
    return data + n * batch + (y >> 1) * two_rows + (y & 1) * odd_row;
  }

  // These two lead to the nearest sample of a plane that is not empty.
  const uint8_t* nearest_row(int n, int64_t y) const { return row(n, clamp_index(y, rows)); }
  uint32_t nearest_offset(int64_t x) const { return static_cast<uint32_t>(clamp_index(x, columns) * step); }

  bool empty() const { return rows == 0 || columns == 0; }
};

struct Source {
  int plane_count = 0;
  std::array<Plane, 3> planes;  // Y, U, V in this order, whatever the format's

  const Plane& luma() const { return planes[0]; }
  bool has_empty_plane() const { return planes[0].empty() || planes[plane_count - 1].empty(); }
};

// The image in a layer's inputs, whose number suits the format and whose batch is not empty. It is `height`
// rows high, at most its tensor's height. kInvalidArgument unless every plane lies inside its tensor.
TolN_Status open_source(const Operands& op, ImageFormat format, int32_t height, Source& source);

}  // namespace sumbra
