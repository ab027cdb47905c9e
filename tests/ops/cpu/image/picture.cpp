#include "picture.h"

#include <algorithm>
#include <cmath>

namespace sumbra::test {
namespace {

Operand tensor(Values values, Layout layout) {
  return {std::move(values), {.type = DataType::U8, .layout = layout}};
}

// The chroma of a semi-planar picture.
Values pairs_of(const Picture& p) {
  const int first = p.layout == Layout::NV21 ? 2 : 1;
  return generate({p.dims.n, 1, p.dims.h / 2, p.dims.w},
                  [&](int n, int, int y, int x) { return p.at(n, x % 2 ? 3 - first : first, y, x / 2); });
}

}  // namespace

Picture::Picture(Layout form, int batch, int h, int w) : layout(form), dims{batch, 3, h, w} {
  for (int p = 0; p < 3; ++p) planes.push_back(random_bytes({batch, 1, h >> y_shift(p), w >> x_shift(p)}));
}

int Picture::at(int n, int plane, int64_t y, int64_t x) const {
  const Values& p = planes[plane];
  return p.at(n, 0, std::clamp<int64_t>(y, 0, p.dims.h - 1), std::clamp<int64_t>(x, 0, p.dims.w - 1));
}

Operand Picture::as_one_tensor() const {
  if (is_packed()) {
    return tensor(generate({dims.n, 1, dims.h, 2 * dims.w},
                           [&](int n, int, int y, int x) {
                             const bool luma = x % 2 == (layout == Layout::UYVY);
                             return luma ? at(n, 0, y, x / 2) : at(n, 1 + x % 4 / 2, y, x / 4);
                           }),
                  layout);
  }
  std::vector<Values> parts = planes;
  if (layout == Layout::YV12) std::swap(parts[1], parts[2]);
  if (layout == Layout::NV21 || layout == Layout::NV12) parts = {planes[0], pairs_of(*this)};
  Values all({dims.n, layout == Layout::NCHW ? 3 : 2, dims.h, dims.w});
  for (int n = 0; n < dims.n; ++n) {
    double* to = &all.at(n, 0, 0, 0);
    for (const Values& part : parts) {
      const size_t area = part.data.size() / dims.n;
      to = std::copy_n(part.data.begin() + n * area, area, to);
    }
  }
  return tensor(all, layout);
}

std::vector<std::vector<Operand>> Picture::encodings() const {
  std::vector<std::vector<Operand>> all = {{as_one_tensor()}};
  const Operand y = tensor(planes[0], Layout::PlaneY), u = tensor(planes[1], Layout::PlaneU);
  Operand v = tensor(planes[2], Layout::PlaneV);
  v.format.align = Dims{.w = 32};
  if (layout == Layout::I420 || layout == Layout::YUV422P) all.push_back({y, u, v});
  if (layout == Layout::YV12) all.push_back({y, v, u});
  if (layout == Layout::NV21 && dims.h % 2 == 0) all.push_back({y, tensor(pairs_of(*this), Layout::PlaneVU)});
  if (layout == Layout::NV12 && dims.h % 2 == 0) all.push_back({y, tensor(pairs_of(*this), Layout::PlaneUV)});
  if (layout == Layout::YUV422P && dims.h % 2 == 0 && dims.w % 2 == 0) {  // two chroma rows to a line
    const Dims folded{dims.n, 1, dims.h / 2, dims.w};
    all.push_back({y, tensor({folded, planes[1].data}, Layout::PlaneU),
                   tensor({folded, planes[2].data}, Layout::PlaneV)});
  }
  return all;
}

int64_t lerp(int64_t a, int64_t b, int64_t weight, int shift) { return a + ((b - a) * weight >> shift); }

Taps taps(int i, int source_size, float scale, bool half_pixel) {
  const float s = half_pixel ? (i + 0.5f) * scale - 0.5f : i * scale;
  const int below = std::floor(s);
  return {std::clamp(below, 0, source_size - 1), std::min(below + 1, source_size - 1), s - below};
}

Values nearest(const Picture& p, CropWindow crop, Size2 size) {
  const auto source = [](int origin, int i, float length, int count) {
    return origin + (i * static_cast<int64_t>(length / count * 65536) >> 16);
  };
  return generate({p.dims.n, 3, size.h, size.w}, [&](int n, int c, int y, int x) {
    return p.at(n, c, source(crop.y, y, crop.h, size.h) >> p.y_shift(c),
                source(crop.x, x, crop.w, size.w) >> p.x_shift(c));
  });
}

Values whole(const Picture& p) { return nearest(p, {0, 0, p.dims.h, p.dims.w}, {p.dims.h, p.dims.w}); }

Values bilinear(const Picture& p, CropWindow crop, Size2 size) {
  return generate({p.dims.n, 3, size.h, size.w}, [&](int n, int c, int y, int x) {
    const Taps ty = taps(y, crop.h, static_cast<float>(crop.h) / size.h, true);
    const Taps tx = taps(x, crop.w, static_cast<float>(crop.w) / size.w, true);
    const auto sample = [&](int64_t row, int64_t column) {
      const int sy = p.y_shift(c), sx = p.x_shift(c);
      return p.at(n, c, (crop.y >> sy) + (row >> sy),
                  p.is_packed() ? (crop.x + column) >> sx : (crop.x >> sx) + (column >> sx));
    };
    const auto across = [&](int row) {
      return lerp(sample(row, tx.first), sample(row, tx.second), tx.weight * 0x1p22f, 22);
    };
    return lerp(across(ty.first), across(ty.second), ty.weight * 0x1p22f, 22);
  });
}

Values rotated(const Picture& p, const Turn& t) {
  const float angle = t.angle * 3.141592653 / 180.0, cs = std::cos(angle), sn = std::sin(angle);
  const float sy = t.scale * t.crop.h / t.size.h, sx = t.scale * t.crop.w / t.size.w;
  const auto fixed = [](float v) { return static_cast<int64_t>(v * 65536); };
  const int64_t row0 = fixed(t.source_center.y - (sy * cs * t.out_center.y + sx * sn * -t.out_center.x));
  const int64_t column0 = fixed(t.source_center.x - (sx * cs * t.out_center.x + sy * sn * t.out_center.y));
  return generate({p.dims.n, 3, t.size.h, t.size.w}, [&](int n, int c, int y, int x) -> double {
    const int64_t row = row0 + y * fixed(sy * cs) - x * fixed(sx * sn);
    const int64_t column = column0 + y * fixed(sy * sn) + x * fixed(sx * cs);
    if (row < 0 || column < 0 || row >> 16 >= p.dims.h - 1 || column >> 16 >= p.dims.w - 1) return kOutside;
    const auto sample = [&](int dy, int dx) {
      return p.at(n, c, ((row >> 16) + dy) >> p.y_shift(c), ((column >> 16) + dx) >> p.x_shift(c));
    };
    const auto across = [&](int dy) { return lerp(sample(dy, 0), sample(dy, 1), column & 0xffff, 16); };
    return lerp(across(0), across(1), row & 0xffff, 16);
  });
}

Values first_planes(const Values& planes, int count) {
  return generate({planes.dims.n, count, planes.dims.h, planes.dims.w},
                  [&](int n, int c, int y, int x) { return std::max(planes.at(n, c, y, x), 0.0); });
}

Values to_rgb(const Values& yuv, ChannelOrder order) {
  return generate(yuv.dims, [&](int n, int c, int y, int x) {
    const int luma = yuv.at(n, 0, y, x), u = yuv.at(n, 1, y, x) - 128, v = yuv.at(n, 2, y, x) - 128;
    const int terms[] = {91881 * v, -22544 * u - 46793 * v, 116130 * u};
    const int value = (luma * 65536 + 32768 + terms[order == ChannelOrder::BGR ? 2 - c : c]) >> 16;
    return luma == kOutside ? 0 : std::clamp(value, 0, 255);
  });
}

}  // namespace sumbra::test
