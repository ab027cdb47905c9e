// A picture as three plain planes, its encodings as callers hold them, and what each sampler makes of it.
#pragma once

#include "support/test_net.h"

namespace sumbra::test {

struct Picture {
  // Random; planar RGB for NCHW, else YUV with the chroma resolution of the layout.
  Picture(Layout form, int batch, int h, int w);

  // The nearest sample of a plane.
  int at(int n, int plane, int64_t y, int64_t x) const;
  int x_shift(int plane) const { return plane > 0 && layout != Layout::NCHW; }
  int y_shift(int plane) const { return x_shift(plane) && !is_packed() && layout != Layout::YUV422P; }
  bool is_packed() const { return layout == Layout::YUYV || layout == Layout::UYVY; }

  Operand as_one_tensor() const;
  std::vector<std::vector<Operand>> encodings() const;  // that, and a tensor for each plane

  Layout layout;
  Dims dims;
  std::vector<Values> planes;
};

// Each answers three planes of the given size.
Values nearest(const Picture& picture, CropWindow crop, Size2 size);
Values bilinear(const Picture& picture, CropWindow crop, Size2 size);
Values whole(const Picture& picture);

struct Turn {
  CropWindow crop;
  int angle;
  PixelPoint source_center, out_center;
  float scale;
  Size2 size;
};
inline constexpr double kOutside = -1;
Values rotated(const Picture& picture, const Turn& turn);

// These turn kOutside into 0.
Values first_planes(const Values& planes, int count);
Values to_rgb(const Values& yuv, ChannelOrder order);

int64_t lerp(int64_t a, int64_t b, int64_t weight, int shift);

// The neighbours of output index i, and the weight of the second.
struct Taps {
  int first, second;
  float weight;
};
Taps taps(int i, int source_size, float scale, bool half_pixel);

}  // namespace sumbra::test
