/*
 * Tells whether an image's size, planes and pitches suit its format, so that its pixels can be
 * read by row and column.
 */
#include "pipeline/image.h"

#include "base/arithmetic.h"

namespace sumbra {

bool is_valid(const TOL_SB_Image& image) {
  if (image.width < 2 || image.height < 2) return false;
  // An odd last column still needs a whole pair: width 5 makes 3 pairs, so YUYV rows take 12 bytes
  // and NV12 chroma rows 6.
  const int64_t width = image.width, pairs = divide_up(width, 2);
  const auto holds = [&](int plane, int64_t row_bytes) {
    return image.planes[plane] != nullptr && image.pitches[plane] >= row_bytes;
  };
  switch (image.format) {
    case TOL_SB_FORMAT_BGR24: return holds(0, 3 * width);
    case TOL_SB_FORMAT_YUYV:
    case TOL_SB_FORMAT_UYVY: return holds(0, 4 * pairs);
    case TOL_SB_FORMAT_I420:
    case TOL_SB_FORMAT_YV12: return holds(0, width) && holds(1, pairs) && holds(2, pairs);
    case TOL_SB_FORMAT_GRAY: return holds(0, width);
    case TOL_SB_FORMAT_NV12:
    case TOL_SB_FORMAT_NV21: return holds(0, width) && holds(1, 2 * pairs);
    default: return false;
  }
}

}  // namespace sumbra
