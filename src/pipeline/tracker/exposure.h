// Exposure correction of the refinement crop: a mostly dark or mostly bright crop goes through a tone curve
// that spreads its values out.
#pragma once

#include "pipeline/tracker/crop.h"

namespace sumbra {

void correct_exposure(WorkingPlane& plane);

}  // namespace sumbra
