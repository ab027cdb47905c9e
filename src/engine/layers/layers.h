// The records of all layers that an operator computes.
#pragma once

#include "engine/layers/convolution.h"
#include "engine/layers/detection.h"
#include "engine/layers/elementwise.h"
#include "engine/layers/image.h"
#include "engine/layers/io.h"
#include "engine/layers/normalization.h"
#include "engine/layers/pooling.h"
#include "engine/layers/reduction.h"
#include "engine/layers/shape.h"
