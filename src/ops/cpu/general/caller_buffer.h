// How a caller's buffer and a tensor hold the same data, for the Input and Output operators. An array is
// described by one stride for each axis and a camera image by its planes; either way, moving data is a
// copy between two descriptions, and equal descriptions mean that the buffer can be shared.
#pragma once

#include <array>

#include "base/status.h"
#include "ops/cpu/common/view.h"

namespace sumbra {

// In elements.
struct Strides {
  int64_t n = 0, c = 0, d = 0, h = 0, w = 0;
  friend bool operator==(const Strides&, const Strides&) = default;
};

Strides strides_of(const TolN_Tensor& tensor);

// For the layouts NCHW, NHWC, NCDHW and NDHWC.
Strides strides_of(const CallerBuffer& caller);

// kInvalidArgument for a missing buffer or one whose size makes no sense. Then strides_of may be asked.
TolN_Status check_pitches(const CallerBuffer& caller);

// As check_pitches, and kInvalidArgument for a buffer of other dims than the tensor's; kNotSupported when
// its layout has no room for the tensor's depth.
TolN_Status check_caller(const CallerBuffer& caller, const TolN_Tensor& tensor);

// to = convert(from), element by element.
template <class To, class From>
void copy_array(void* to, const Strides& ts, const void* from, const Strides& fs, const Dims& dims,
                auto convert) {
  // Constant pixel strides let the compiler use its de-interleaving loads.
  const auto copy_rows = [&](auto to_step, auto from_step) {
    for_each_row(dims, [&](int n, int c, int y) {
      for (int z = 0; z < dims.d; ++z) {
        To* const t = static_cast<To*>(to) + n * ts.n + c * ts.c + z * ts.d + y * ts.h;
        const From* const f = static_cast<const From*>(from) + n * fs.n + c * fs.c + z * fs.d + y * fs.h;
        for (int x = 0, width = dims.w; x < width; ++x) t[x * to_step] = convert(f[x * from_step]);
      }
    });
  };
  constexpr std::integral_constant<int64_t, 1> kOne;
  constexpr std::integral_constant<int64_t, 3> kThree;
  if (ts.w == 1 && fs.w == 1) return copy_rows(kOne, kOne);
  if (ts.w == 1 && fs.w == 3) return copy_rows(kOne, kThree);
  copy_rows(ts.w, fs.w);
}

// Elements of 1, 2 or 4 bytes, unchanged.
void copy_array(void* to, const Strides& ts, const void* from, const Strides& fs, const Dims& dims,
                DataType type);

// In bytes. The chroma of a 4:2:2 tensor lies two rows to a luma row, so its even and its odd rows count
// as planes of their own.
struct ImagePlanes {
  struct Plane {
    int64_t offset = 0, pitch = 0;
    int rows = 0, width = 0;
    int step = 1;  // from a sample to the next of its kind
    friend bool operator==(const Plane&, const Plane&) = default;
  };
  std::array<Plane, 5> planes;
  int64_t item = 0;
};

// The image operators read 4:2:0 chroma planes at half the luma's pitch and write them at the full one.
enum class ChromaPitch { Half, Full };

// The caller's layout is an image layout and says what the tensor holds too. A caller's 4:2:0 chroma rows
// are W / 2 samples or W bytes of pairs long; a tensor's hold a whole sample for an odd last pixel as well
// wherever their pitch has room, as the image operators read them.
ImagePlanes planes_of(const CallerBuffer& caller);
ImagePlanes planes_of(const TolN_Tensor& tensor, Layout layout, ChromaPitch chroma);

// `swap_chroma` turns NV21 into NV12, or back. A sample that `from` lacks repeats the last of its kind in
// the row, or is that of gray where the row has none; a row of pairs without a whole one is all gray.
void copy_image(void* to, const ImagePlanes& to_planes, const void* from, const ImagePlanes& from_planes,
                int count, bool swap_chroma);

}  // namespace sumbra
