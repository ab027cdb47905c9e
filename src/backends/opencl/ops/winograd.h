// 3 x 3 convolutions by the Winograd method, which computes each 4 x 4 tile of output from 6 x 6 of input as
// 36 independent products over the channels. The weights are transformed once, on the device, when the net is
// created. Winograd3D does the same for each depth tap of its kernel.
#pragma once

#include "backends/opencl/ops/border.h"

namespace sumbra {

// The words that are named for their place in a kernel's arguments are the model's, and mean something only
// to the kernel.
struct WinogradOclEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[5] = {};
  OptionalTemporary padded = {};
  Temporary transformed_weights = {};
  Temporary input_tiles = {};  // the model sizes both kinds of tiles
  Temporary product_tiles = {};
  uint32_t input_tiles_storage = 0;
  uint32_t product_tiles_storage = 0;
  uint32_t record_word = 0;
  uint32_t argument_word = 0;
  uint32_t reserved[32] = {};

  auto owned() { return std::array{&transformed_weights}; }
  auto planned() { return std::array{&padded.record, &input_tiles, &product_tiles}; }
  void reset(Reset) {
    transformed_weights = std::bit_cast<Temporary>(std::array<std::byte, sizeof(Temporary)>{});
  }
};
static_assert(sizeof(WinogradOclEnv) == 964 && offsetof(WinogradOclEnv, transformed_weights) == 484 &&
              offsetof(WinogradOclEnv, record_word) == 828);

extern const OclOperatorClass kWinogradOclClass, kWinograd3DOclClass;

}  // namespace sumbra
