#include "pipeline/tracker/crop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/arithmetic.h"
#include "base/simd/vector.h"
#include "pipeline/image.h"
#include "pipeline/status.h"

namespace sumbra {
namespace {

using simd::kWidth;
using simd::U32xN;

constexpr int kFractionBits = 16;  // of a position
constexpr int kWeightBits = 10;    // of a bilinear weight

// A position or a step in the image.
struct Fixed {
  int64_t x, y;

  // The limit is far outside any image, and leaves room for a row of steps.
  static int64_t from(float pixels) {
    constexpr int64_t kLimit = int64_t{1} << 54;
    return std::clamp(saturate_cast<int64_t>(pixels * (1 << kFractionBits)), -kLimit, kLimit);
  }
  Fixed after(int steps, Fixed step) const { return {x + steps * step.x, y + steps * step.y}; }
  int64_t column() const { return x >> kFractionBits; }
  int64_t row() const { return y >> kFractionBits; }
};

// A format says how long a pixel is, and where its luma is in a word whose low bytes are the pixel.
template <int Bytes, int LumaByte, bool Bilinear = true>
struct YuvFormat {
  static constexpr int kBytes = Bytes;
  static constexpr bool kBilinear = Bilinear;
  SUMBRA_INLINE static U32xN luma(U32xN pixel) { return pixel >> 8 * LumaByte & 255; }
};

using SemiPlanarFormat = YuvFormat<1, 0, /*Bilinear=*/false>;

struct BgrFormat {
  static constexpr int kBytes = 3;
  static constexpr bool kBilinear = true;
  SUMBRA_INLINE static U32xN luma(U32xN pixel) {
    return (117 * (pixel & 255) + 601 * (pixel >> 8 & 255) + 306 * (pixel >> 16 & 255)) >> 10;
  }
};

// Each lane works on one pixel of the plane, and has a window of its own in the image.
using Windows = std::array<const uint8_t*, kWidth>;

template <class Word, size_t... Lanes>
SUMBRA_INLINE U32xN gather(const Windows& windows, ptrdiff_t offset, std::index_sequence<Lanes...>) {
  const auto load = [offset](const uint8_t* window) {
    Word word;
    std::memcpy(&word, window + offset, sizeof word);
    return uint32_t{word};
  };
  return U32xN{load(windows[Lanes])...};
}

// The luma of `Count` pixels side by side, fetched in whole words that stay within those pixels.
template <class Format, int Count>
SUMBRA_INLINE std::array<U32xN, Count> load_luma(const Windows& windows, ptrdiff_t offset) {
  constexpr int kBytes = Count * Format::kBytes;
  using Word = std::conditional_t<(kBytes < 4), uint16_t, uint32_t>;
  constexpr int kPerWord = sizeof(Word) / Format::kBytes;
  std::array<U32xN, Count> luma;
  U32xN word = {};
#pragma GCC unroll 6
  for (int i = 0; i < Count; ++i) {
    const int first = std::min<int>(i / kPerWord * kPerWord * Format::kBytes, kBytes - sizeof(Word));
    if (i % kPerWord == 0) word = gather<Word>(windows, offset + first, std::make_index_sequence<kWidth>());
    luma[i] = Format::luma(word >> 8 * (i * Format::kBytes - first));
  }
  return luma;
}

// The weight of the nearer-left or upper sample. Only the low bits count, so the lanes may wrap.
SUMBRA_INLINE U32xN first_weights(int64_t start, int64_t step) {
  constexpr uint32_t kOne = 1 << kFractionBits;
  U32xN lanes;
  for (int i = 0; i < kWidth; ++i) lanes[i] = i;
  const U32xN positions = static_cast<uint32_t>(start) + lanes * static_cast<uint32_t>(step);
  return (kOne - positions % kOne) >> (kFractionBits - kWeightBits);
}

SUMBRA_INLINE U32xN blend(U32xN first, U32xN second, U32xN first_weight) {
  return (second << kWeightBits) + first_weight * (first - second);
}

// kWidth pixels of the plane, `step` apart, each the mean of Taps x Taps samples from `corner` on.
template <class Format, int Taps>
SUMBRA_INLINE U32xN sample(ImagePlane source, Fixed corner, Fixed step) {
  Windows windows;
  Fixed at = corner;
#pragma GCC unroll 8
  for (const uint8_t*& window : windows) {
    window = source.row(at.row()) + at.column() * Format::kBytes;
    at = at.after(1, step);
  }
  U32xN sum = {};
  if constexpr (Format::kBilinear) {
    const U32xN left_weight = first_weights(corner.x, step.x), upper_weight = first_weights(corner.y, step.y);
    std::array<U32xN, Taps> above = {};
    for (int row = 0; row <= Taps; ++row) {
      const auto luma = load_luma<Format, Taps + 1>(windows, row * source.pitch);
#pragma GCC unroll 5
      for (int i = 0; i < Taps; ++i) {
        const U32xN here = blend(luma[i], luma[i + 1], left_weight);
        if (row > 0) sum += blend(above[i], here, upper_weight) >> 2 * kWeightBits;
        above[i] = here;
      }
    }
  } else {
    for (int row = 0; row < Taps; ++row) {
      const auto luma = load_luma<Format, Taps + 1>(windows, row * source.pitch);
      for (int i = 0; i < Taps; ++i) sum += luma[i];
    }
  }
  return sum / (Taps * Taps);
}

// `count` pixels whose windows all lie inside the image.
template <class Format, int Taps>
void sample_run(uint8_t* out, int count, ImagePlane source, Fixed corner, Fixed step) {
  // No lane may step beyond the run: the last vector overlaps the one before, and a run shorter than a
  // vector goes pixel by pixel with all lanes in one place.
  const int stride = count >= kWidth ? kWidth : 1;
  const Fixed lane_step = count >= kWidth ? step : Fixed{0, 0};
  std::array<uint32_t, kFrameSize> means;
  for (int next = 0; next < count; next += stride) {
    const int i = std::min(next, count - stride);
    simd::store(&means[i], sample<Format, Taps>(source, corner.after(i, step), lane_step));
  }
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(means[i]);
}

// With one tap and no interpolation there is nothing for vectors to do.
template <>
void sample_run<SemiPlanarFormat, 1>(uint8_t* out, int count, ImagePlane source, Fixed corner, Fixed step) {
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i, corner = corner.after(1, step))
    out[i] = source.row(corner.row())[corner.column()];
}

using RunSampler = void (*)(uint8_t* out, int count, ImagePlane source, Fixed corner, Fixed step);

template <class Format>
RunSampler sampler_for(int taps) {
  return taps == 1 ? sample_run<Format, 1> : taps == 3 ? sample_run<Format, 3> : sample_run<Format, 5>;
}

RunSampler sampler_for(TOL_SB_PixelFormat format, int taps) {
  switch (format) {
    case TOL_SB_FORMAT_BGR24: return sampler_for<BgrFormat>(taps);
    case TOL_SB_FORMAT_YUYV: return sampler_for<YuvFormat<2, 0>>(taps);
    case TOL_SB_FORMAT_UYVY: return sampler_for<YuvFormat<2, 1>>(taps);
    case TOL_SB_FORMAT_I420:
    case TOL_SB_FORMAT_YV12:
    case TOL_SB_FORMAT_GRAY: return sampler_for<YuvFormat<1, 0>>(taps);
    case TOL_SB_FORMAT_NV12:
    case TOL_SB_FORMAT_NV21: return sampler_for<SemiPlanarFormat>(taps);
    default: return nullptr;
  }
}

int taps_for(const Transform& to_image) {
  const float scale = std::sqrt(to_image.m0 * to_image.m0 + to_image.m1 * to_image.m1);
  return scale > 5.5f ? 5 : scale > 3 ? 3 : 1;
}

template <QuarterTurn Turn>
void turn_into(uint8_t* __restrict to, const uint8_t* __restrict from) {
  struct Index {
    int x, y;
  };
  for (int y = 0; y < kFrameSize; ++y) {
    for (int x = 0; x < kFrameSize; ++x) {
      const Index source = turned_back(Index{x, y}, Turn, kFrameSize);
      to[y * kFrameSize + x] = from[source.y * kFrameSize + source.x];
    }
  }
}

}  // namespace

TOL_SB_Status crop_luma(uint8_t* samples, int size, const TOL_SB_Image& image, const Transform& to_image) {
  const int taps = taps_for(to_image);
  const RunSampler sampler = sampler_for(image.format, taps);
  if (!sampler) return VEK_ERR_INPUT;

  const Fixed step = {Fixed::from(to_image.m0), Fixed::from(-to_image.m1)};
  const int64_t reach = int64_t{taps / 2} << kFractionBits;
  std::fill_n(samples, size * size, 0);
  for (int row = 0; row < size; ++row) {
    const float down = static_cast<float>(row);
    const Fixed corner = {Fixed::from(to_image.m2 + down * to_image.m1) - reach,
                          Fixed::from(to_image.m5 + down * to_image.m0) - reach};
    const auto is_inside = [&](int i) {
      const Fixed at = corner.after(i, step);
      return lies_within(at.column(), taps + 1, image.width) && lies_within(at.row(), taps + 1, image.height);
    };
    // A straight line meets the image in one run, so only its ends need testing.
    int first = 0, end = size;
    while (first < end && !is_inside(first)) ++first;
    while (first < end && !is_inside(end - 1)) --end;
    sampler(samples + row * size + first, end - first, plane_of(image, 0), corner.after(first, step), step);
  }
  return TOL_SB_OK;
}

void turn_upright(WorkingPlane& plane, QuarterTurn turn, WorkingPlane& scratch) {
  uint8_t *to = scratch.samples.data(), *from = plane.samples.data();
  switch (turn) {
    case QuarterTurn::None: return;
    case QuarterTurn::ChinRight: turn_into<QuarterTurn::ChinRight>(to, from); break;
    case QuarterTurn::ChinLeft: turn_into<QuarterTurn::ChinLeft>(to, from); break;
    case QuarterTurn::ChinUp: turn_into<QuarterTurn::ChinUp>(to, from); break;
  }
  plane = scratch;
}

}  // namespace sumbra
