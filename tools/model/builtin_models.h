// The layer lists of the three models that are compiled into the library.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "model/builder.h"

namespace sumbra::model {

enum class ConstantRole { Weights, Bias, Slopes, Scale };

// Answers the values of the next constant, in natural order: [out][in][kh][kw] for a convolution's weights,
// [out][in] for an inner product's. It is asked layer by layer, and within a layer for the weights or the
// scale, then the bias, then the slopes.
using ConstantSource = std::function<std::vector<float>(ConstantRole role, const Dims& dims)>;

// Age, gender and three further attributes, from a 60 x 60 crop in B, G, R planes.
Model attribute_model(const ConstantSource& source);

// 226 landmarks from a 64 x 64 grey crop.
Model landmark_initial_model(const ConstantSource& source);

// The same landmarks, and what the tracker judges them by, from a 128 x 128 grey crop.
Model landmark_refine_model(const ConstantSource& source);

struct BuiltinModel {
  const char* name;  // of its files
  Model (*build)(const ConstantSource&);
};

inline constexpr std::array<BuiltinModel, 3> kBuiltinModels = {{
    {"attribute", attribute_model},
    {"landmark_initial", landmark_initial_model},
    {"landmark_refine", landmark_refine_model},
}};

// Random constants that keep activations at an everyday size. They are the same bits on every build.
ConstantSource seeded_constants(uint32_t seed);

}  // namespace sumbra::model
