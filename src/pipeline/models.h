// The three models in the library's read-only data. built_in_models is defined in a target of its own,
// sumbra_models, so that a test can link the pipeline to models whose outputs it knows.
#pragma once

#include <cstddef>
#include <span>

namespace sumbra {

struct ModelPair {
  std::span<const std::byte> description;
  std::span<const std::byte> weights;
};

struct BuiltInModels {
  ModelPair attribute;
  ModelPair landmark_initial;
  ModelPair landmark_refine;
};

BuiltInModels built_in_models();

}  // namespace sumbra
