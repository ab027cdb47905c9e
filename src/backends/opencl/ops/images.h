// Operators that change the size or the colours of planes: padding, up-sampling, resizing, NV21.
#pragma once

#include "backends/opencl/ops/driver.h"

namespace sumbra {

extern const OclOperatorClass kPaddingOclClass, kPadOclClass, kUpSampleOclClass, kUpSample3DOclClass,
    kResizeBilinearOclClass, kResizeNearestNeighborOclClass, kNV21ToRGBOclClass, kRGBToNV21OclClass;

}  // namespace sumbra
