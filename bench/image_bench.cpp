// The image operators on a camera frame. The yardstick is a memcpy of the frame as RGB.
#include <cstring>

#include "bench/yardsticks.h"
#include "engine/layers/image.h"
#include "model/builder.h"

namespace sumbra::bench {
namespace {

constexpr int kHeight = 1080, kWidth = 1920;

// The frame has 3 * 1080 * 1920 = 6220800 bytes. The target is handed to DoNotOptimize after each
// copy, as nothing else reads it.
double seconds_to_copy_rgb_frame() {
  std::vector<uint8_t> from(3 * kHeight * kWidth, 1), to(from.size());
  return best_seconds([&] {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  });
}

template <class Layer>
void measure_on_frame(benchmark::State& state, const Layer& layer) {
  model::Builder builder;
  const model::Tensor frame =
      builder.input({.dims = {1, 2, kHeight, kWidth}, .type = DataType::U8, .layout = Layout::NV21});
  // Asks for planar output, whatever the layer would choose by itself.
  builder.output(builder.add(layer, {frame}, {.outputs = {{.layout = Layout::NCHW}}}));
  BoundNet net(builder.build());
  measure(
      state, [&] { net.forward_middle(); }, "x_memcpy", seconds_to_copy_rgb_frame());
}

void image_nv21_to_rgb_1080p(benchmark::State& state) {
  constexpr double kBar = 6;
  measure_on_frame(state, TolN_NV21ToRGBLayer{});
  // The bar is only reported beside x_memcpy for the reader to compare. Nothing here fails when it
  // is missed.
  state.counters["bar"] = kBar;
}
BENCHMARK(image_nv21_to_rgb_1080p);

void image_crop_resize_1080p_to_224(benchmark::State& state) {
  // The largest centred square: x is (1920 - 1080) / 2 = 420, so columns 420 to 1499 are used at
  // full height.
  const CropWindow square{.x = (kWidth - kHeight) / 2, .h = kHeight, .w = kHeight};
  // The yardstick remains a copy of the whole frame, although only the square is converted.
  measure_on_frame(state, TolN_Crop_NV21ToRGB_ResizeLayer{.crop = square, .out_w = 224, .out_h = 224});
}
BENCHMARK(image_crop_resize_1080p_to_224);

}  // namespace
}  // namespace sumbra::bench
