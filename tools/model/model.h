// A finished model, as the builder hands it over.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/records.h"

namespace sumbra::model {

// Bytes of the weights or of the work buffer, counted from the buffer's start.
struct Extent {
  size_t offset, size;
};

struct Model {
  std::vector<std::byte> description, weights;

  // What the constants, and the tensors and workspaces, really occupy; tests watch the rest.
  std::vector<Extent> weights_in_use, work_in_use;

  // The stored records, for looking at and for spoiling. Indexes count the middle layers.
  TolN_Net& net() { return *reinterpret_cast<TolN_Net*>(description.data()); }
  uint32_t layer_offset(size_t index = 0) { return net().elements(net().layers.middle)[index]; }
  template <class Layer = TolN_Layer>
  Layer& layer(size_t index = 0) {
    return net().at<Layer>(layer_offset(index));
  }
  template <class Env>
  Env& env(size_t index = 0) {
    return net().at<Env>(layer(index).env);
  }
};

}  // namespace sumbra::model
