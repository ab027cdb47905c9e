#pragma once

#include "bench/yardsticks.h"

namespace sumbra::bench {

// Of the three built-in nets together.
double multiply_adds_of_a_face();

}  // namespace sumbra::bench
