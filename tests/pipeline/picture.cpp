#include "picture.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

namespace sumbra::test {
namespace {

using Component = Picture::Component;

std::vector<Component> components_of(TOL_SB_PixelFormat format) {
  switch (format) {
    case TOL_SB_FORMAT_BGR24: return {{0, 0, 3}, {0, 1, 3}, {0, 2, 3}};
    case TOL_SB_FORMAT_YUYV: return {{0, 0, 2}, {0, 1, 4, 2}, {0, 3, 4, 2}};
    case TOL_SB_FORMAT_UYVY: return {{0, 1, 2}, {0, 0, 4, 2}, {0, 2, 4, 2}};
    case TOL_SB_FORMAT_I420: return {{0, 0, 1}, {1, 0, 1, 2, 2}, {2, 0, 1, 2, 2}};
    case TOL_SB_FORMAT_YV12: return {{0, 0, 1}, {2, 0, 1, 2, 2}, {1, 0, 1, 2, 2}};
    case TOL_SB_FORMAT_NV12: return {{0, 0, 1}, {1, 0, 2, 2, 2}, {1, 1, 2, 2, 2}};
    case TOL_SB_FORMAT_NV21: return {{0, 0, 1}, {1, 1, 2, 2, 2}, {1, 0, 2, 2, 2}};
    default: return {{0, 0, 1}};
  }
}

size_t offset_of(const TOL_SB_Image& image, const Component& c, int x, int y) {
  return size_t(y / c.down) * image.pitches[c.plane] + x / c.across * c.step + c.first;
}

Bgr to_yuv(const Bgr& bgr) {
  const double y = 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
  const auto byte = [](double value) { return std::clamp<int>(std::lround(value), 0, 255); };
  return {byte(y), byte(128 + (bgr[0] - y) / 1.772), byte(128 + (bgr[2] - y) / 1.402)};
}

}  // namespace

Scene Scene::turned(TOL_SB_Orientation orientation) const {
  const int right = width - 1, bottom = height - 1;
  const auto upright = colour;
  switch (orientation) {
    case TOL_SB_ORIENT_90: return {height, width, [=](int x, int y) { return upright(right - y, x); }};
    case TOL_SB_ORIENT_180:
      return {width, height, [=](int x, int y) { return upright(right - x, bottom - y); }};
    case TOL_SB_ORIENT_270: return {height, width, [=](int x, int y) { return upright(y, bottom - x); }};
    default: return *this;
  }
}

TOL_SB_Rect Scene::turned(const TOL_SB_Rect& box, TOL_SB_Orientation orientation) const {
  switch (orientation) {
    case TOL_SB_ORIENT_90: return {box.top, width - box.right, box.bottom, width - box.left};
    case TOL_SB_ORIENT_180:
      return {width - box.right, height - box.bottom, width - box.left, height - box.top};
    case TOL_SB_ORIENT_270: return {height - box.bottom, box.left, height - box.top, box.right};
    default: return box;
  }
}

Picture::Picture(TOL_SB_PixelFormat format, int width, int height, int padding)
    : image_{format, width, height, {}, {}}, padding_(padding), components_(components_of(format)) {
  std::minstd_rand random(width);
  for (const Component& c : components_) {
    const int row_bytes = (width + c.across - 1) / c.across * c.step, rows = (height + c.down - 1) / c.down;
    if (row_bytes + padding <= image_.pitches[c.plane]) continue;
    image_.pitches[c.plane] = row_bytes + padding;
    std::vector<uint8_t>& plane = planes_[c.plane];
    plane = std::vector<uint8_t>(size_t(rows) * (row_bytes + padding) - padding);
    std::generate(plane.begin(), plane.end(), [&] { return random() >> 8; });
    image_.planes[c.plane] = plane.data();
  }
}

Picture::Picture(TOL_SB_PixelFormat format, const Scene& scene)
    : Picture(format, scene.width, scene.height, 3) {
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      const Bgr samples = format == TOL_SB_FORMAT_BGR24 ? scene.colour(x, y) : to_yuv(scene.colour(x, y));
      for (size_t i = 0; i < components_.size(); ++i) {
        planes_[components_[i].plane][offset_of(image_, components_[i], x, y)] =
            static_cast<uint8_t>(samples[i]);
      }
    }
  }
}

uint8_t Picture::at(int x, int y, int component) const {
  const Component& c = components_.at(component);
  return planes_[c.plane].at(offset_of(image_, c, x, y));
}

TOL_SB_FaceList face_list(const std::vector<TOL_SB_Rect>& boxes, int32_t first_id) {
  TOL_SB_FaceList faces = {};
  for (const TOL_SB_Rect& box : boxes) {
    faces.faceRects[faces.faceCount] = box;
    faces.faceOrients[faces.faceCount] = TOL_SB_ORIENT_0;
    faces.faceIds[faces.faceCount] = first_id + faces.faceCount;
    ++faces.faceCount;
  }
  return faces;
}

void wait_until_ready(TOL_SB_Handle handle) {
  const Picture picture(TOL_SB_FORMAT_GRAY, 2, 2);
  const TOL_SB_FaceList nobody = {};
  TOL_SB_Result result;
  while (TOL_SB_Process(handle, &picture.image(), &nobody, &result) == TOL_SB_ERR_NOT_READY) {
    std::this_thread::yield();
  }
}

}  // namespace sumbra::test
