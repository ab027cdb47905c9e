// The weights of a cached convolution (ops/cpu/conv/cached.h), packed as its kernels read them.
#pragma once

#include <vector>

#include "model/builder.h"

namespace sumbra::model {

// `natural` is [out][in][kh][kw] with those `dims`, which the constant keeps whatever its packed size.
// `layout` is one of the four cached layouts, and suits the kernel's size.
Constant pack_cached_weights(const std::vector<float>& natural, const Dims& dims, Layout layout);

// The same for an 8-bit layer. Winograd's weights become 16-bit values that have lost the zero point.
Constant pack_cached_weights(const std::vector<uint8_t>& natural, const Dims& dims, Layout layout,
                             uint8_t zero_point);

}  // namespace sumbra::model
