// An input of the model fuzzer: this head, the description, then the leading bytes of the weights. The rest
// of the weights is zero, so that a large model is still a small input.
#pragma once

#include <cstdint>

namespace sumbra::test {

struct ModelInputHead {
  uint32_t description_size;
  uint32_t weights_size;
  uint32_t work_misalignment;
  uint32_t own_work_buffer;  // if odd
};

}  // namespace sumbra::test
