/*
 * Ties each model's description and weights to the bytes that lie between two linker symbols, so a
 * model's size is the distance between its symbols and no byte is copied.
 */
#include "pipeline/models.h"

// Defined in models.S.
extern "C" {
// Only the addresses count here: an `_end` symbol marks the place just past the last byte, so it
// bounds a span and must not be read through.
extern const std::byte sumbra_attribute_description[], sumbra_attribute_description_end[];
extern const std::byte sumbra_attribute_weights[], sumbra_attribute_weights_end[];
extern const std::byte sumbra_initial_description[], sumbra_initial_description_end[];
extern const std::byte sumbra_initial_weights[], sumbra_initial_weights_end[];
extern const std::byte sumbra_refine_description[], sumbra_refine_description_end[];
extern const std::byte sumbra_refine_weights[], sumbra_refine_weights_end[];
}

namespace sumbra {

BuiltInModels built_in_models() {
  return {
      .attribute = {{sumbra_attribute_description, sumbra_attribute_description_end},
                    {sumbra_attribute_weights, sumbra_attribute_weights_end}},
      .landmark_initial = {{sumbra_initial_description, sumbra_initial_description_end},
                           {sumbra_initial_weights, sumbra_initial_weights_end}},
      .landmark_refine = {{sumbra_refine_description, sumbra_refine_description_end},
                          {sumbra_refine_weights, sumbra_refine_weights_end}},
  };
}

}  // namespace sumbra
