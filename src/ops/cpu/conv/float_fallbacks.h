// Float convolutions for the shapes without a kernel. They leave the job's activation to their caller.
#pragma once

#include "ops/cpu/common/border.h"
#include "ops/cpu/conv/float_job.h"

namespace sumbra {

struct ReferenceBorder {
  Pads pads = {};  // not used at all unless one is positive
  BorderFill type = BorderFill::Constant;
  float value = 0.0f;
};

// The bytes of mf_TolN_Conv_C_FL's two buffers.
int64_t reference_table_bytes(const ConvWindow& window);
int64_t reference_copy_bytes(const Dims& input, const Pads& pads);

// One group of any shape, with a rounded product for each tap. It allocates a buffer that is null.
TolN_Status mf_TolN_Conv_C_FL(const FloatConvJob& job, const ReferenceBorder& border, int32_t* tap_table,
                              std::byte* bordered_copy);

// One group whose kernel is as large as its input, as dot products. A depthwise group, which is one channel,
// also gets its bias in the padding of its output plane.
TolN_Status mf_TolN_Conv_Full_Neon_FL(const FloatConvJob& job, bool depthwise);

// The scalar form of the depthwise case, for all channels. `output` gets one value for each.
TolN_Status mf_TolN_FullConv_C_FL(const View<const float>& input, float* output, Size2 kernel,
                                  const float* weights, const float* bias);

}  // namespace sumbra
