// Images are worked on in strips of columns, so that row buffers have a fixed size, fit the stack and stay
// in the first cache.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/records.h"

namespace sumbra {

inline constexpr int kStripColumns = 256;

// Calls `visit(x, count)`.
void for_each_strip(int width, int columns, auto visit) {
  for (int x = 0, count; x < width; x += count) {
    count = std::min(columns, width - x);
    visit(x, count);
  }
}

// `count` output pixels from column x of row y of image n.
struct PixelRun {
  int n, y, x, count;
};

// Runs of at most `length` pixels, in reading order.
void for_each_run(const Dims& out, int length, auto visit) {
  for (int n = 0; n < out.n; ++n) {
    for (int y = 0; y < out.h; ++y)
      for_each_strip(out.w, length, [&](int x, int count) { visit(PixelRun{n, y, x, count}); });
  }
}

template <class T>
void gather(const T* row, const uint32_t* offsets, int count, T* to) {
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) to[i] = row[offsets[i]];
}

}  // namespace sumbra
