// The host's image: the one check that makes it safe to read, and access to its planes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tol_sb.h"

namespace sumbra {

// Whether the format is known, the size at least 2 x 2, and every plane present with a pitch that holds a
// row.
bool is_valid(const TOL_SB_Image& image);

// Faces in these formats are estimated from luma alone.
constexpr bool is_one_channel(TOL_SB_PixelFormat format) {
  return format == TOL_SB_FORMAT_GRAY || format == TOL_SB_FORMAT_UYVY;
}

struct ImagePlane {
  const uint8_t* bytes;
  ptrdiff_t pitch;

  const uint8_t* row(ptrdiff_t y) const { return bytes + y * pitch; }
};

// Plane `index`, from byte `first` of every row on.
inline ImagePlane plane_of(const TOL_SB_Image& image, int index, int first = 0) {
  return {image.planes[index] + first, image.pitches[index]};
}

}  // namespace sumbra
