// Runs small models through the Quil_ functions. Every buffer is exactly as long as it need be, and what lies
// between tensors, workspaces and constants is poisoned: the address sanitizer sees any access to it, and
// every build sees a write. Padding inside tensors starts as 0xff, which as a float is NaN.
#pragma once

#include <string>

#include "engine/layers/layers.h"
#include "engine/quil.h"
#include "model/builder.h"
#include "support/values.h"

namespace sumbra::test {

using model::Builder;
using model::Constant;
using model::Format;
using model::LayerOptions;
using model::Model;
using model::ModelOptions;
using model::Tensor;

inline constexpr uint32_t kGuardBytes = 64;

// The options with guard bytes, as every model under test should have them.
ModelOptions guarded(ModelOptions options = {});

// A created net with its own copies of a model's images.
class TestNet {
 public:
  explicit TestNet(Model model);
  ~TestNet();
  TestNet(const TestNet&) = delete;
  TestNet& operator=(const TestNet&) = delete;

  TolN_Status creation_status() const { return creation_status_; }
  TolN_Net* get() const { return net_; }
  TolN_Net* operator->() const { return net_; }
  Model& model() { return model_; }

  // One forward, through dense buffers of the callers' data types; the results are in outputs().
  TolN_Status forward(const std::vector<Values>& inputs);
  const std::vector<Values>& outputs() const { return outputs_; }

  // The first output of a forward that is expected to succeed.
  Values run(const std::vector<Values>& inputs);

  // As forward, but straight into and out of the tensors, for types and forms that the Input and Output
  // operators do not take. Inputs that are not given stay poisoned.
  TolN_Status forward_middle(const std::vector<Values>& inputs = {});

 private:
  Model model_;
  std::vector<std::byte> work_;
  TolN_Net* net_ = nullptr;
  TolN_Status creation_status_;
  std::vector<std::vector<std::byte>> buffers_;
  std::vector<Values> outputs_;
};

// An input of a one-layer net.
struct Operand {
  Operand(Values v, Format f = {}) : values(std::move(v)), format(f) { format.dims = values.dims; }
  Values values;
  Format format;
};

inline Format bytes(float scale = 1, int32_t zero_point = 0) {
  return {.type = DataType::U8, .scale = scale, .zero_point = zero_point};
}

// One layer between inputs and outputs.
struct LayerCase {
  template <class Layer>
  LayerCase(const Layer& layer, std::vector<Operand> operands, LayerOptions options = {},
            ModelOptions whole = {})
      : op(Layer::kOp),
        record(reinterpret_cast<const std::byte*>(&layer), reinterpret_cast<const std::byte*>(&layer + 1)),
        inputs(std::move(operands)),
        layer_options(std::move(options)),
        model_options(whole) {}

  Model build() const;
  std::vector<Values> input_values() const;

  OpType op;
  std::vector<std::byte> record;
  std::vector<Operand> inputs;
  LayerOptions layer_options;
  ModelOptions model_options;
};

// The layer's first output, or all of them; it is expected to succeed.
Values run_layer(const LayerCase& layer);
std::vector<Values> run_layer_outputs(const LayerCase& layer);

// What a layer that is expected to fail answers and prints. Its outputs must stay unwritten.
struct Refusal {
  TolN_Status status;
  std::string messages;
};
Refusal refusal_of(const LayerCase& layer);
Refusal refusal_of(Model model, const std::vector<Values>& inputs = {});

void PrintTo(const Refusal& refusal, std::ostream* out);
testing::Matcher<const Refusal&> Is(TolN_Status status, const std::string& part_of_message = "");

}  // namespace sumbra::test
