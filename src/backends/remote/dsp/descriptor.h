// How much of the caller's memory a tensor descriptor stands for. Counts that cannot be right, because they
// overflow or come from negative words, are far beyond 32 bits.
#pragma once

#include "backends/remote/dsp/wire.h"

namespace sumbra::dsp {

// A layout that only the DSP knows: the batch is padded to whole blocks.
inline constexpr Layout kBlockedBatch{22};
inline constexpr int32_t kBatchBlock = 128;

// In elements: of a pixel where channels are innermost, of a pixel of a block for kBlockedBatch, else of a
// batch item. 0 for a layout that the DSP does not take.
int64_t hvx_tensor_pitch(const TolN_HvxTensorDesc& tensor);

// The elements of one batch item, which in an 8-bit tensor are its bytes.
int64_t hvx_tensor_bytes(const TolN_HvxTensorDesc& tensor);

int64_t buffer_bytes(const TolN_HvxTensorDesc& tensor);

// The DSP leaves a float output as bytes in the last quarter of each batch item; this makes floats of them.
void dequantise_in_place(const TolN_HvxTensorDesc& output);

}  // namespace sumbra::dsp
