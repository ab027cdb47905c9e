// The anchor boxes of a detector: the same few boxes around every position of a feature map, in fractions
// of the image. Plane 0 of the output holds their corners and plane 1 their variances.
#include <algorithm>
#include <cmath>

#include "engine/layers/detection.h"
#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"

namespace sumbra {
namespace {

constexpr int kMostListed = std::tuple_size_v<decltype(TolN_PriorBoxLayer::min_sizes)>;
constexpr int kValuesPerBox = 4;
constexpr float kNegligible = 1e-6f;

// Half the widths and heights of one position's boxes, in pixels.
struct Shapes {
  struct Half {
    float w, h;
  };
  std::array<Half, kMostListed*(2 + kMostListed)> halves;
  int count = 0;

  void add(float w, float h) { halves[count++] = {w * 0.5f, h * 0.5f}; }
};

bool has_sound_lists(const TolN_PriorBoxLayer& layer) {
  const auto [least, most] =
      std::minmax({layer.min_size_count, layer.max_size_count, layer.aspect_ratio_count});
  return least >= 0 && most <= kMostListed &&
         (layer.max_size_count == 0 || layer.max_size_count == layer.min_size_count);
}

Shapes shapes_of(const TolN_PriorBoxLayer& layer) {
  Shapes shapes;
  for (int i = 0; i < layer.min_size_count; ++i) {
    const float size = layer.min_sizes[i];
    shapes.add(size, size);
    if (layer.max_size_count > 0) {
      const float between = std::sqrt(size * layer.max_sizes[i]);
      shapes.add(between, between);
    }
    for (const float ratio : std::span(layer.aspect_ratios).first(layer.aspect_ratio_count)) {
      if (std::fabs(ratio - 1.0f) < kNegligible) continue;
      const double root = std::sqrt(double{ratio});
      shapes.add(static_cast<float>(root * size), static_cast<float>(size / root));
    }
  }
  return shapes;
}

// Along the height or the width.
struct Ruler {
  Ruler(int32_t stored_extent, int32_t image_extent, float stored_step, int32_t positions)
      : extent(static_cast<float>(stored_extent != 0 ? stored_extent : image_extent)),
        step(std::fabs(stored_step) < kNegligible ? extent / static_cast<float>(positions) : stored_step) {}

  float extent, step;  // in pixels
};

void write_corners(const Shapes& shapes, const Dims& map, Ruler down, Ruler across, float offset, float* to) {
  for (int y = 0; y < map.h; ++y) {
    for (int x = 0; x < map.w; ++x) {
      const float cy = down.step * (static_cast<float>(y) + offset);
      const float cx = across.step * (static_cast<float>(x) + offset);
      for (const auto [w, h] : std::span(shapes.halves).first(shapes.count)) {
        *to++ = (cx - w) / across.extent;
        *to++ = (cy - h) / down.extent;
        *to++ = (cx + w) / across.extent;
        *to++ = (cy + h) / down.extent;
      }
    }
  }
}

TolN_Status make_priors(const TolN_PriorBoxLayer& layer, const Dims& map, const Dims& image,
                        const View<float>& out) {
  if (!has_sound_lists(layer)) return kInvalidArgument;
  const Shapes shapes = shapes_of(layer);
  const Ruler down(layer.image_size.h, image.h, layer.step_h, map.h);
  const Ruler across(layer.image_size.w, image.w, layer.step_w, map.w);
  const int values = out.dims.h;
  if (shapes.count != layer.priors_per_position ||
      values != size_product(kValuesPerBox, map.h, map.w, shapes.count) || out.dims != Dims{1, 2, values} ||
      down.extent == 0 || across.extent == 0) {
    return kInvalidArgument;
  }
  float *const corners = out.plane(0, 0), *const variances = out.plane(0, 1);
  write_corners(shapes, map, down, across, layer.offset, corners);
  if (layer.clip != 0) {
    for (float& corner : std::span(corners, values)) corner = std::clamp(corner, 0.0f, 1.0f);
  }
  for (int i = 0; i < values; ++i)
    variances[i] = layer.variances[layer.variance_count == 1 ? 0 : i % kValuesPerBox];
  return kOk;
}

TolN_Status mf_TolN_PriorBox_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const Op<TolN_PriorBoxLayer> op(net, env, layer);
  if (op.output().type != DataType::F32) {
    return TOLN_FAIL(kNotSupported, "Error: Unsupported Data Type (U8) in priorbox.");
  }
  if (op.output().data == op.input().data) {
    return TOLN_FAIL(kNotSupported, "Error: Unsupported Inplace Operation in priorbox.");
  }
  if (op.input_count() != 2 || op.output().data == nullptr) return kInvalidArgument;
  return make_priors(op.layer(), op.input(0).dims, op.input(1).dims, op.out<float>());
}

using PriorBoxEnv = PlainEnv<ClassId::PriorBox, 36>;

constexpr ObjectSlot mf_TolN_PriorBox_Init = init_env<PriorBoxEnv>;
constexpr RunSlot mf_TolN_PriorBox_Prepare = nothing_to_do;

}  // namespace

constinit const TolN_OpEnvClass kPriorBoxClass = cpu_class<TolN_PriorBoxLayer, PriorBoxEnv>({
    .Init = mf_TolN_PriorBox_Init,
    .Prepare = mf_TolN_PriorBox_Prepare,
    .Forward = checked<mf_TolN_PriorBox_Forward, kPlanar>,
});

}  // namespace sumbra
