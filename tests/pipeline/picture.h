// Images for the pipeline's tests. Every plane is an allocation of its own that ends with its last pixel,
// so the sanitizer sees any read beyond it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "tol_sb.h"

namespace sumbra::test {

inline constexpr TOL_SB_PixelFormat kAllFormats[] = {
    TOL_SB_FORMAT_BGR24, TOL_SB_FORMAT_YUYV, TOL_SB_FORMAT_UYVY, TOL_SB_FORMAT_I420,
    TOL_SB_FORMAT_YV12,  TOL_SB_FORMAT_GRAY, TOL_SB_FORMAT_NV12, TOL_SB_FORMAT_NV21};

inline constexpr TOL_SB_Orientation kQuarterTurns[] = {TOL_SB_ORIENT_0, TOL_SB_ORIENT_90, TOL_SB_ORIENT_180,
                                                       TOL_SB_ORIENT_270};

using Bgr = std::array<int, 3>;

// The colour at each pixel of an upright scene.
struct Scene {
  int width, height;
  std::function<Bgr(int x, int y)> colour;

  // The scene as a camera shows it whose faces have that orientation, and where a box of it then lies.
  Scene turned(TOL_SB_Orientation orientation) const;
  TOL_SB_Rect turned(const TOL_SB_Rect& box, TOL_SB_Orientation orientation) const;
};

class Picture {
 public:
  // Where a format keeps one component: every `step` bytes from byte `first` of a plane's rows.
  struct Component {
    int plane, first, step;
    int across = 1, down = 1;  // pixels that share a sample
  };

  // Noise. Pitches are `padding` bytes longer than the rows.
  Picture(TOL_SB_PixelFormat format, int width, int height, int padding = 0);
  Picture(TOL_SB_PixelFormat format, const Scene& scene);
  Picture(Picture&&) = default;

  const TOL_SB_Image& image() const { return image_; }
  int padding() const { return padding_; }

  // Sample `component` of a pixel: B, G, R in BGR24 and Y, U, V elsewhere. GRAY has only Y.
  uint8_t at(int x, int y, int component) const;

 private:
  TOL_SB_Image image_;
  int padding_;
  std::vector<Component> components_;
  std::array<std::vector<uint8_t>, 3> planes_;
};

// Upright faces with the ids `first_id` and up.
TOL_SB_FaceList face_list(const std::vector<TOL_SB_Rect>& boxes, int32_t first_id = 0);

// Returns once a preview context has finished its set-up, which must not fail.
void wait_until_ready(TOL_SB_Handle handle);

}  // namespace sumbra::test
