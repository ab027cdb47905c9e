// Models for the remote backends, and nets of them whose buffers lie where each backend wants them.
#pragma once

#include <span>

#include "support/test_net.h"

namespace sumbra::test {

using Bytes = std::vector<std::byte>;
using Words = std::vector<uint32_t>;

inline constexpr Dims kTableDims = {2, 1, 2, 5};
inline constexpr float kInputScale = 0.5f, kOutputScale = 0.1f;
inline constexpr int32_t kInputZeroPoint = 3, kOutputZeroPoint = 77;

// The first output's value for an input of 0.
inline constexpr uint32_t kFirstEntryId = 9;

// An 8-bit model whose outputs each look an input up in a table of their own, from the last input backwards.
Model table_model(BackendType backend, int inputs = 1, int outputs = 1);

Words words_in(const Bytes& bytes);

class RemoteNet {
 public:
  // For the VPU, every buffer comes from the ION registry if that has any to give.
  explicit RemoteNet(const Model& model);
  ~RemoteNet();
  RemoteNet(const RemoteNet&) = delete;
  RemoteNet& operator=(const RemoteNet&) = delete;

  operator TolN_Net*() const { return net; }

  std::span<std::byte> allocate(size_t size);

  // Gives every input random bytes, or floats, and every output a buffer, in the model's own shapes.
  void bind();

  // Runs the same model on the CPU with the same inputs.
  void expect_outputs_of_the_cpu();

  std::span<std::byte> description, weights, work;
  std::vector<std::span<std::byte>> inputs, outputs;
  TolN_Net* net = nullptr;
  TolN_Status created;

 private:
  Model model_;
  std::vector<void*> shared_;
  std::vector<Bytes> plain_;
};

}  // namespace sumbra::test
