// Tiny models with known outputs, which a test program links in place of the built-in ones.
//
// The landmark models ignore their input. The attribute model looks at the centre pixel of its crop, with
// B, G and R in 256ths: the last age class has the probability B, female G and male R.
#pragma once

#include "pipeline/models.h"
#include "pipeline/tracker/stages.h"

namespace sumbra::test {

// By default both stages answer with the mean shape.
struct StubLandmarks {
  Shape initial_offsets = {};
  RefinementOutputs refinement = {
      {}, 0, {.scale = {1, 1}, .shift = {0, 0}}, {.background = 0, .face = 1}, {}};
};

// Decides what built_in_models() answers from now on, and lets the caller tamper with that. No set-up may
// be under way.
BuiltInModels& use_stub_models(const StubLandmarks& landmarks = {});

}  // namespace sumbra::test
