// The two ways to compute an 8-bit layer that has no fixed-shape kernel.
#pragma once

#include "ops/cpu/conv/byte_job.h"

namespace sumbra::conv {

// For a depthwise kernel as large as the input: one dot product for each channel.
void convolve_bytes_full_size(const ByteJob& job);

// What lies around an input that has no border. Negative pads crop.
struct ByteBorder {
  Pads pads;
  BorderMode mode;
  uint8_t value;

  // Whether the mode is known, and finds an element of `input` for every place in the pads.
  bool suits(const Dims& input) const;
};

// For any shape. `patches` has room for a byte for each input channel, tap and output position.
void convolve_bytes_generic(const ByteJob& job, int groups, const ByteBorder& border, uint8_t* patches);

}  // namespace sumbra::conv
