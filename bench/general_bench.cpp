// The layers of the three built-in nets that are not convolutions, each kind as a net of its own. They do
// little arithmetic, so the yardstick is a plain read of as many bytes as they touch.
#include <initializer_list>

#include "base/simd/vector.h"
#include "bench/yardsticks.h"
#include "engine/layers/layers.h"
#include "engine/storage.h"
#include "model/builder.h"

namespace sumbra::bench {
namespace {

using model::Builder;
using model::Tensor;

// Times a sum over at least this many floats. Eight independent sums keep one addition from
// waiting for the one before it, so that reading sets the pace.
double read_seconds(int64_t floats) {
  constexpr int kChains = 8, kStep = kChains * simd::kWidth;
  // Rounding up to whole steps spares the loop a tail. With vectors of 8 floats a step is 64, and
  // 100 floats become 128.
  const std::vector<float> values(round_up<int64_t>(floats, kStep), 1.0f);
  return best_seconds([&values] {
    simd::F32xN sums[kChains] = {};
    for (size_t i = 0; i < values.size(); i += kStep) {
      for (int j = 0; j < kChains; ++j) sums[j] += simd::load<simd::F32xN>(&values[i + j * simd::kWidth]);
    }
    // Without a use of the sums the compiler could drop the loop.
    for (simd::F32xN sum : sums) benchmark::DoNotOptimize(sum);
  });
}

// Layers without planned workspaces, as in the landmark nets, and a count of the floats they touch.
class Layers {
 public:
  Tensor input(const Dims& dims) {
    const Tensor tensor = builder_.input({.dims = dims});
    builder_.output(tensor);  // keeps its place from being reused, and so its values as they are
    return tensor;
  }

  // Adds a layer and counts its constants, inputs and output. A tensor that feeds several layers
  // is counted once for each of them, since each reads it again.
  template <class Layer>
  Tensor add(const Layer& layer, const std::vector<Tensor>& inputs,
             const std::vector<model::Constant>& constants = {}) {
    const Tensor output = builder_.add(layer, inputs, {.constants = constants});
    for (const model::Constant& constant : constants) floats_ += volume(constant.dims);
    for (const Tensor tensor : inputs) floats_ += volume(builder_.dims(tensor));
    floats_ += volume(builder_.dims(output));
    return output;
  }

  // Inner products of these widths, all but the last with `activation`.
  void add_chain(Tensor x, Activation activation, std::initializer_list<int> widths) {
    // The reference matters: the last width is recognized below by its address within the list,
    // which a copy would not have.
    for (const int& width : widths) {
      // The input is taken as flat, so {1, 30, 4, 4} gives 480 inputs. Weights of one over that
      // count make the weighted sum the mean of the inputs, which keeps the values moderate at any
      // width.
      const auto inputs = static_cast<int>(volume(builder_.dims(x)));
      const std::vector<float> weights(static_cast<size_t>(width) * inputs,
                                       1.0f / static_cast<float>(inputs)),
          row(width, 0.25f);
      const TolN_InnerProductLayer layer = {
          .has_bias = 1,
          .out_size = {1, width, 1, 1},
          .activation = &width + 1 == widths.end() ? Activation::None : activation};
      // The output replaces x, so the next width takes its input count from this layer.
      x = add(layer, {x}, {{weights, {width, inputs}, Layout::InnerProductWeights}, row, row});
    }
  }

  // Call this last, when all layers have been added: both the net and the float count are taken as
  // they stand. The inner call needs its qualifier because this method hides the free function of
  // the same name.
  void measure(benchmark::State& state) {
    BoundNet net(builder_.build());
    bench::measure(
        state, [&net] { net.forward_middle(); }, "x_read", read_seconds(floats_));
  }

 private:
  Builder builder_{{.revision = 263}};
  int64_t floats_ = 0;
};

void inner_products(benchmark::State& state) {
  Layers layers;
  const Tensor attribute = layers.input({1, 30, 4, 4}), refinement = layers.input({1, 96, 2, 2});
  // Five chains branch off one shared input, each 480 to 50 to its classes. The input's 480 floats
  // enter the yardstick five times.
  for (const int classes : {7, 2, 4, 2, 1}) layers.add_chain(attribute, Activation::ReLU, {50, classes});
  layers.add_chain(layers.input({1, 64, 2, 2}), Activation::ReLU, {256, 256, 452});
  for (const int last : {452, 2}) layers.add_chain(refinement, Activation::PReLU, {128, 128, 128, last});
  for (const int last : {1, 4}) layers.add_chain(refinement, Activation::PReLU, {128, 128, last});
  layers.add_chain(layers.input({1, 48, 4, 4}), Activation::PReLU, {128, 128, 128, 226});
  layers.measure(state);
}
BENCHMARK(inner_products);

void poolings(benchmark::State& state) {
  Layers layers;
  TolN_PoolingLayer layer = {.kernel = {2, 2}, .stride = {2, 2}};
  // Channels double as the side halves: 3 at 64, 6 at 32, 12 at 16, 24 at 8 and 48 at 4, which
  // makes five layers.
  for (int c = 3, side = 64; side > 2; c *= 2, side /= 2)
    layers.add(layer, {layers.input({1, c, side, side})});
  // The same record goes on with its kernel and stride, so the layers added from here on differ
  // only in their method.
  layer.method = PoolingMethod::Average;
  for (const auto& [c, side] : {std::pair{8, 32}, {16, 16}, {16, 8}, {32, 4}})
    layers.add(layer, {layers.input({1, c, side, side})});
  layers.measure(state);
}
BENCHMARK(poolings);

void eltwises(benchmark::State& state) {
  Layers layers;
  // The last size is listed twice because two layers of it are wanted. Each layer gets three
  // inputs of its own, so none finds its data in the cache because of a shared tensor.
  for (const Dims& dims : {Dims{1, 16, 28, 28}, Dims{1, 28, 14, 14}, Dims{1, 32, 7, 7}, Dims{1, 32, 7, 7}}) {
    layers.add(TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_MAX},
               {layers.input(dims), layers.input(dims), layers.input(dims)});
  }
  layers.add(TolN_EltwiseLayer{.activation = Activation::ReLU},
             {layers.input({1, 16, 8, 8}), layers.input({1, 16, 8, 8})});
  layers.measure(state);
}
BENCHMARK(eltwises);

void concats(benchmark::State& state) {
  Layers layers;
  // The constant holds one value for each channel of the joined output, 2 * 8 = 16 for the first,
  // and is passed with either activation.
  const auto join = [&layers](int c, int side, Activation activation) {
    const Dims dims = {1, c, side, side};
    layers.add(TolN_ConcatLayer{.activation = activation}, {layers.input(dims), layers.input(dims)},
               {std::vector<float>(2 * static_cast<size_t>(c), 0.25f)});
  };
  for (const auto& [c, side] : {std::pair{8, 16}, {16, 4}, {32, 2}}) join(c, side, Activation::ReLU);
  // Runs from 3 channels at side 32 to 48 at side 2, again five layers.
  for (int c = 3, side = 32; side > 1; c *= 2, side /= 2) join(c, side, Activation::PReLU);
  layers.measure(state);
}
BENCHMARK(concats);

void softmaxes(benchmark::State& state) {
  Layers layers;
  // The five layers touch only 2 * 17 = 34 floats in all, so the yardstick is a very short read
  // and the ratio shows mostly the fixed cost of running a layer.
  for (const int classes : {7, 2, 4, 2, 2}) layers.add(TolN_SoftmaxLayer{}, {layers.input({1, classes})});
  layers.measure(state);
}
BENCHMARK(softmaxes);

}  // namespace
}  // namespace sumbra::bench
