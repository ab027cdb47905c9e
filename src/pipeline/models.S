#include "pipeline/embed.inc"

embed sumbra_attribute_description, attribute.description
embed sumbra_attribute_weights, attribute.weights
embed sumbra_initial_description, landmark_initial.description
embed sumbra_initial_weights, landmark_initial.weights
embed sumbra_refine_description, landmark_refine.description
embed sumbra_refine_weights, landmark_refine.weights
