/*
 * Checks the built-in models against a slow reference, against fixed numbers and against the
 * shipped files. For the reference, the test records the constants while the builder asks for
 * them, runs the model in the engine, and then lets PlainNet walk the same layer list. PlainNet
 * takes the recorded constants from the front of a queue, so it has to use them in the order in
 * which the builder asked. The other tests pin header fields, count environment records in the
 * description, and run the shipped weights.
 */
#include "model/builtin_models.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <fstream>
#include <map>

#include "engine/cpu/memory.h"
#include "engine/io.h"
#include "support/convolution.h"
#include "support/test_net.h"

namespace sumbra::test {
namespace {

using model::BuiltinModel;
using model::kBuiltinModels;

// The checksums below depend on this seed and on input_for, so a change to either needs new
// checksums.
constexpr uint32_t kSeed = 7;

// Runs a description's layers by their definitions, in double, on constants in natural order.
class PlainNet {
 public:
  // Keeps a reference to the net but its own copy of the constants, which run uses up. One object
  // therefore serves one run.
  PlainNet(TolN_Net& net, std::deque<Values> constants) : net_(net), constants_(std::move(constants)) {}

  std::vector<Values> run(const Values& input) {
    tensors_[InputEnd::tensor(&net_, InputEnd::find(&net_, 0))] = input;
    // The list must name a layer after those that feed it, because input_of throws for a tensor
    // that has no values yet.
    for (const uint32_t layer : net_.elements(net_.layers.middle)) {
      tensors_[net_.tensor(net_.layer(layer).outputs, 0)] = compute(layer);
    }
    // A constant left over means that a layer took fewer than the builder asked for, even if the
    // outputs happen to agree.
    EXPECT_TRUE(constants_.empty());
    std::vector<Values> outputs;
    for (const uint32_t layer : net_.elements(net_.layers.outputs)) outputs.push_back(input_of(layer, 0));
    return outputs;
  }

 private:
  const Values& input_of(uint32_t layer, size_t i) {
    return tensors_.at(net_.tensor(net_.layer(layer).inputs, i));
  }

  // Returns a copy, since pop_front destroys the element. An empty queue makes at throw.
  Values next_constant() {
    const Values constant = constants_.at(0);
    constants_.pop_front();
    return constant;
  }

  Values activated(const Values& x, Activation kind) {
    return reference::activate(x, kind,
                               kind == Activation::PReLU ? next_constant().data : std::vector<double>());
  }

  Values convolved(const TolN_ConvolutionLayer& layer, const Values& x, Activation kind) {
    // The weights get a statement of their own because two calls of next_constant among the
    // arguments could run in either order. The bias follows, and activated takes the PReLU slopes
    // last.
    const Values weights = next_constant();
    return activated(reference::convolve(layer, x, weights, next_constant().data), kind);
  }

  static Values mapped(Values x, auto f) {
    for (double& value : x.data) value = f(value);
    return x;
  }

  static Values pooled(const Values& x, PoolingMethod method) {
    return generate({1, x.dims.c, x.dims.h / 2, x.dims.w / 2}, [&](int, int c, int row, int column) {
      // The four values of a 2 by 2 block, row by row: i = 2 is the lower left one. Blocks do not
      // overlap, and an odd last row or column is dropped.
      const auto at = [&](int i) { return x.at(0, c, 2 * row + i / 2, 2 * column + i % 2); };
      return method == PoolingMethod::Max ? std::max({at(0), at(1), at(2), at(3)})
                                          : (at(0) + at(1) + at(2) + at(3)) / 4;
    });
  }

  Values compute(uint32_t layer) {
    Values x = input_of(layer, 0);
    switch (layer_class(&net_, layer).op) {
      case OpType::Convolution: {
        const auto& record = net_.at<TolN_ConvolutionLayer>(layer);
        return convolved(record, x, record.activation);
      }
      case OpType::InnerProduct:
        // Flattens the input into channels of one pixel, so that a convolution with default
        // settings becomes the full matrix product: 8 channels of 3 by 3 become 72 channels.
        return convolved({}, {{1, static_cast<int>(x.data.size())}, x.data},
                         net_.at<TolN_InnerProductLayer>(layer).activation);
      // A scale has a factor and a bias for each channel. With a single channel that equals a 1 by
      // 1 convolution, but with more the convolution would mix them.
      case OpType::Scale: return convolved({}, x, Activation::None);  // of one channel
      case OpType::Pooling: return pooled(x, net_.at<TolN_PoolingLayer>(layer).method);
      case OpType::Concat: {
        const Values& second = input_of(layer, 1);
        x.dims.c += second.dims.c;
        // With a batch of one the values lie channel after channel, so appending the second input
        // stacks its channels behind the first.
        x.data.insert(x.data.end(), second.data.begin(), second.data.end());
        return activated(x, net_.at<TolN_ConcatLayer>(layer).activation);
      }
      case OpType::Eltwise: {
        const auto& record = net_.at<TolN_EltwiseLayer>(layer);
        for (size_t i = 1; i < record.head.inputs.count; ++i) {
          // The lambda keeps its own place in the other input and moves on by one for each value
          // of x. Inputs of 1, 5 and 3 give 5 as a maximum and 9 as a sum.
          x = mapped(x, [&, other = input_of(layer, i).data.begin()](double value) mutable {
            return record.method == TOLN_ELTWISEMETHOD_MAX ? std::max(value, *other++) : value + *other++;
          });
        }
        return activated(x, record.activation);
      }
      case OpType::Softmax: {
        double total = 0;
        // Sums over all values and not per pixel, which suits an input that is a single vector of
        // scores.
        for (const double value : x.data) total += std::exp(value);
        return mapped(x, [=](double value) { return std::exp(value) / total; });
      }
      case OpType::Sigmoid: return mapped(x, [](double value) { return 1 / (1 + std::exp(-value)); });
      default: ADD_FAILURE() << "an unexpected layer"; return x;
    }
  }

  TolN_Net& net_;
  std::deque<Values> constants_;
  std::map<const TolN_Tensor*, Values> tensors_;
};

// The values are multiples of 1/256 from -128/256 to 127/256, which a float holds exactly. For c =
// 1, y = 2, x = 3 the sum is 89 + 28 + 117 = 234, which gives 106/256.
Values input_for(Model& model) {
  return generate(
      InputEnd::caller(&model.net(), InputEnd::find(&model.net(), 0)).dims,
      [](int, int c, int y, int x) { return ((c * 89 + y * y * 7 + x * (y + 37)) % 256 - 128) / 256.0; });
}

// FNV-1a over the floats' bits.
uint64_t checksum(const std::vector<Values>& outputs) {
  // Each step mixes in a whole 32-bit word and not a byte, so a bytewise FNV-1a gives another
  // result. Since bits count, 0 and -0 differ.
  uint64_t hash = 0xcbf29ce484222325;
  for (const Values& output : outputs) {
    for (const float value : output.as<float>())
      hash = (hash ^ std::bit_cast<uint32_t>(value)) * 0x100000001b3;
  }
  return hash;
}

// The checksums hold on every processor and compiler. A change that is only meant to be faster keeps them.
TEST(BuiltinModels, AgreeWithThePlainDefinitionAndGiveTheSameBitsOnEveryBuild) {
  constexpr uint64_t kChecksums[] = {13092066185406341819u, 2291968238548135019u, 5200034730469616562u};
  for (size_t i = 0; i < kBuiltinModels.size(); ++i) {
    SCOPED_TRACE(kBuiltinModels[i].name);
    std::deque<Values> constants;
    // Made anew for each model, so that no model's constants depend on those built before it.
    const model::ConstantSource seeded = model::seeded_constants(kSeed);
    Model model = kBuiltinModels[i].build([&](model::ConstantRole role, const Dims& dims) {
      std::vector<float> values = seeded(role, dims);
      constants.emplace_back(dims, std::vector<double>(values.begin(), values.end()));
      return values;
    });
    const Values input = input_for(model);
    TestNet net(model);
    ASSERT_EQ(net.forward({input}), kOk);

    const std::vector<Values> expected = PlainNet(model.net(), constants).run(input);
    ASSERT_EQ(net.outputs().size(), expected.size());
    // The tolerance allows for float rounding against double, while the checksum below notices a
    // single changed bit.
    for (size_t o = 0; o < expected.size(); ++o) EXPECT_THAT(net.outputs()[o], Near(expected[o], 1e-4)) << o;
    EXPECT_EQ(checksum(net.outputs()), kChecksums[i]);
  }
}

TEST(BuiltinModels, HaveTheHeadersThatHostsBudgetFor) {
  const auto header_of = [](Model model) {
    TolN_Net& net = model.net();
    EXPECT_EQ(model.description.size(), net.heap_size);
    EXPECT_EQ(model.weights.size(), net.param_size);
    EXPECT_EQ(net.flags, 0x10000007u);
    EXPECT_EQ(net.backend, BackendType::Cpu);
    // An offset of 0 means that the model has no cache tensor.
    const auto cached = net.cache_tensor != 0 ? net.tensor(net.cache_tensor).use_count : 0;
    // The order has to match the lists below. In all three, the work size is 40 bytes more than
    // the planned bytes: 808760 against 808720 in the first.
    return std::vector{net.heap_size,
                       net.used_end,
                       net.param_size,
                       net.work_size,
                       net.at<TolN_CpuMem>(net.mem_manager).planned_bytes,
                       net.version.flag_word,
                       net.version.revision,
                       net.header_revision,
                       net.tensors.count,
                       net.layers.middle.count,
                       net.layers.outputs.count,
                       cached};
  };
  using testing::ElementsAre;
  EXPECT_THAT(header_of(model::attribute_model(model::seeded_constants(kSeed))),
              ElementsAre(26248, 25864, 853040, 808760, 808720, 0, 300, 2, 45, 43, 5, 17));
  EXPECT_THAT(header_of(model::landmark_initial_model(model::seeded_constants(kSeed))),
              ElementsAre(10280, 10080, 1107232, 86200, 86160, 1, 119, 0, 22, 21, 1, 0));
  EXPECT_THAT(header_of(model::landmark_refine_model(model::seeded_constants(kSeed))),
              ElementsAre(28168, 27744, 2344404, 182344, 182304, 0, 263, 2, 48, 47, 5, 0));
}

// Each cached convolution was given a Conv environment first, which stays in the image, named by no layer.
TEST(BuiltinModels, KeepTheEnvironmentsThatTheirCachedConvolutionsReplaced) {
  Model model = model::attribute_model(model::seeded_constants(kSeed));
  const auto words = std::span(reinterpret_cast<const uint32_t*>(model.description.data()),
                               model.net().used_end / sizeof(uint32_t));
  std::map<ClassId, int> named;
  for (const uint32_t layer : model.net().elements(model.net().layers.middle))
    ++named[find_class(model.net().at<uint32_t>(model.net().layer(layer).env))->id];
  // Counts records in the whole used part, whether a layer names them or not: 25 Conv records less
  // the 8 in use leave 17, one for each ConvCached layer.
  EXPECT_EQ(std::ranges::count(words, class_word(ClassId::Conv)), 25);
  EXPECT_EQ(std::ranges::count(words, class_word(ClassId::ConvCached)), 17);
  EXPECT_EQ(named[ClassId::Conv], 8);
  EXPECT_EQ(named[ClassId::ConvCached], 17);
}

std::vector<std::byte> shipped(const std::string& name) {
  std::ifstream file(SUMBRA_MODELS_DIR "/" + name, std::ios::binary | std::ios::ate);
  // The stream opens at its end, so its position is the size. A file that cannot be opened gives
  // an empty vector, which the comparisons then report.
  std::vector<std::byte> bytes(file ? static_cast<size_t>(file.tellg()) : 0);
  file.seekg(0).read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes));
  return bytes;
}

TEST(BuiltinModels, ShippedDescriptionsAreWhatTheBuilderWrites) {
  for (const BuiltinModel& builtin : kBuiltinModels) {
    SCOPED_TRACE(builtin.name);
    Model model = builtin.build(model::seeded_constants(kSeed));
    // The model was built from seeded constants and not from the shipped weights, so this also
    // requires that the description does not depend on their values.
    EXPECT_TRUE(shipped(builtin.name + std::string(".description")) == model.description)
        << "write the models again with tools/model/write_models";

    const std::vector<std::byte> weights = shipped(builtin.name + std::string(".weights"));
    // Has to stop the test on a mismatch, because the net is about to run on these weights with
    // the sizes that the description declares.
    ASSERT_EQ(weights.size(), model.weights.size());
    model.weights = weights;
    const Values input = input_for(model);
    TestNet net(model);
    ASSERT_EQ(net.forward({input}), kOk);
    for (const Values& output : net.outputs()) {
      // No expected outputs exist for the shipped weights, so the test only asks for finite ones.
      EXPECT_TRUE(std::ranges::all_of(output.data, [](double value) { return std::isfinite(value); }));
    }
  }
}

}  // namespace
}  // namespace sumbra::test
