// Operators made for one kind of net: prior boxes, grid sampling, bilateral slicing, and "gman".
#pragma once

#include "backends/opencl/ops/driver.h"

namespace sumbra {

enum class GridVariant : uint32_t { Planes = 0, Volumes = 1 };
using GridSampleOclEnv = VariantEnv<GridVariant>;

extern const OclOperatorClass kPriorBoxOclClass, kGridSampleOclClass, kBilateralSliceApplyOclClass,
    kGmanOclClass;

}  // namespace sumbra
