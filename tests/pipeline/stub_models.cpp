#include "stub_models.h"

#include <cstring>
#include <vector>

#include "engine/layers/reduction.h"
#include "model/builder.h"
#include "pipeline/attribute/align.h"

namespace sumbra::test {
namespace {

using model::Builder;
using model::Model;
using model::Tensor;
using Floats = std::vector<float>;

Tensor inner_product(Builder& builder, Tensor input, const Floats& weights, const Floats& bias) {
  const auto rows = static_cast<int32_t>(bias.size()), columns = static_cast<int32_t>(weights.size()) / rows;
  return builder.add(TolN_InnerProductLayer{.out_count = rows, .has_bias = 1, .out_size = {1, rows, 1, 1}},
                     {input}, {.constants = {{weights, {rows, columns}, Layout::InnerProductWeights}, bias}});
}

// Each of `outputs` is a record of floats, and becomes the bias behind weights that are all zero.
Model constant_model(int size, const auto&... outputs) {
  Builder builder;
  const Tensor zero =
      inner_product(builder, builder.input({.dims = {1, 1, size, size}}), Floats(size * size), {0});
  const auto add_output = [&](const auto& record) {
    Floats bias(sizeof record / sizeof(float));
    std::memcpy(bias.data(), &record, sizeof record);
    builder.output(inner_product(builder, zero, Floats(bias.size()), bias));
  };
  (add_output(outputs), ...);
  return builder.build();
}

Model attribute_model() {
  constexpr int kSize = qelpImage::kSize, kPlane = kSize * kSize, kCentre = kPlane / 2 + kSize / 2;
  Floats pick_centre(3 * 3 * kPlane);
  for (int channel = 0; channel < 3; ++channel) pick_centre[channel * (3 * kPlane + kPlane) + kCentre] = 1;
  Floats blue_as_last_age(7 * 3);
  blue_as_last_age[6 * 3] = 1;

  Builder builder;
  const Tensor bgr =
      inner_product(builder, builder.input({.dims = {1, 3, kSize, kSize}}), pick_centre, Floats(3));
  builder.output(inner_product(builder, bgr, blue_as_last_age, Floats(7)));
  builder.output(inner_product(builder, bgr, {0, 1, 0, 0, 0, 1}, Floats(2)));
  for (const int count : {4, 2, 1})
    builder.output(inner_product(builder, bgr, Floats(count * 3), Floats(count)));
  return builder.build();
}

BuiltInModels current_models;

}  // namespace

BuiltInModels& use_stub_models(const StubLandmarks& landmarks) {
  static const Model attribute = attribute_model();
  static Model initial, refine;
  const RefinementOutputs& out = landmarks.refinement;
  initial = constant_model(InitialPlane::kSize, landmarks.initial_offsets);
  refine =
      constant_model(WorkingPlane::kSize, out.offsets, out.angle, out.placement, out.probability, out.scores);
  return current_models = {{attribute.description, attribute.weights},
                           {initial.description, initial.weights},
                           {refine.description, refine.weights}};
}

}  // namespace sumbra::test

sumbra::BuiltInModels sumbra::built_in_models() { return test::current_models; }
