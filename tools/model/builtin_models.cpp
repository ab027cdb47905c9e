/*
 * Describes three networks layer by layer, one with five small classifying or single-value heads
 * and two that end in 452 values, and supplies seeded constants to fill them. Layers turns each
 * step into a Builder layer, asking the constant source for weights, biases, scales and slopes as
 * the layer is added. The order of the calls is therefore the order in which the source is asked,
 * and with a seeded source a reordered layer changes the constants of those after it. Shapes need
 * no bookkeeping, because a tensor's dims are known as soon as its layer has been added.
 */
#include "model/builtin_models.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include "engine/classes.h"
#include "engine/layers/layers.h"
#include "model/cached_convolution.h"
#include "ops/cpu/conv/cached.h"

namespace sumbra::model {
namespace {

constexpr Activation kLinear = Activation::None, kReLU = Activation::ReLU, kPReLU = Activation::PReLU;

struct Convolution {
  int channels, size;
  int stride = 1;
  // For odd sizes this makes the output planes independent of the size: with division rounding
  // down, 14 at stride 2 gives 13 / 2 + 1 = 7 for sizes 1, 3 and 5. Branches that are joined by
  // maximum or concat depend on that.
  int pad = size / 2;
  Activation activation = kReLU;
  Layout layout = Layout::ConvWeights;  // any other is the cached convolution's
  // For example 288, one more input channel for 8 outputs: 8 x 3 x 3 floats of 4 bytes.
  size_t unread_bytes = 0;              // stored after the weights
};

// A builder that speaks in the few kinds of layer these models have, and fetches their constants.
class Layers : public Builder {
 public:
  Layers(const ModelOptions& options, const ConstantSource& source) : Builder(options), source_(source) {}

  // Asks for the weights in their natural order, outputs first, and packs them only for a cached
  // layout, so a source need not know about layouts.
  Tensor convolution(Tensor x, const Convolution& c) {
    const Dims shape{c.channels, dims(x).c, c.size, c.size};
    const std::vector<float> natural = source_(ConstantRole::Weights, shape);
    const bool cached = c.layout != Layout::ConvWeights;
    Constant weights =
        cached ? pack_cached_weights(natural, shape, c.layout) : Constant(natural, shape, c.layout);
    // Adds zeros behind the weights; the dims stay as they are.
    weights.bytes.resize(weights.bytes.size() + c.unread_bytes);
    const TolN_ConvolutionLayer layer{.out_channels = c.channels,
                                      .kernel = {c.size, c.size},
                                      .stride = {c.stride, c.stride},
                                      .pads = {c.pad, c.pad, c.pad, c.pad},
                                      .has_bias = 1,
                                      .activation = c.activation};
    // A cached one is chosen as the engine chooses, which leaves the Conv environment it upgrades behind.
    const Tensor y =
        add(layer, {x},
            {.constants = with_bias(weights, c.activation), .env = cached ? ClassId::None : ClassId::Conv});
    // Weights packed for the cached operator would not suit another one, so a different choice by
    // the engine must stop the build.
    if (cached && find_class(net().at<uint32_t>(net().layer(last_layer()).env))->id != ClassId::ConvCached)
      throw std::invalid_argument("the engine would not run this convolution cached");
    return y;
  }

  // Flattens x: 30 channels of 4 x 4 make 480 inputs for each of the count outputs.
  Tensor inner_product(Tensor x, int count, Activation activation) {
    const Dims shape{count, dims(x).c * dims(x).h * dims(x).w};
    const Constant weights(source_(ConstantRole::Weights, shape), shape, Layout::InnerProductWeights);
    const TolN_InnerProductLayer layer{
        .out_count = count, .has_bias = 1, .out_size = {1, count, 1, 1}, .activation = activation};
    return add(layer, {x}, {.constants = with_bias(weights, activation)});
  }

  // Inner products of the `hidden` sizes, then a linear one.
  Tensor head(Tensor x, std::initializer_list<int> hidden, Activation activation, int outputs) {
    for (const int count : hidden) x = inner_product(x, count, activation);
    return inner_product(x, outputs, kLinear);
  }

  // The result takes the place of x, so no other layer should read x as it was. Both landmark nets
  // scale their input tensor and do not use it again.
  Tensor scale(Tensor x) {
    const int channels = dims(x).c;
    return add(TolN_ScaleLayer{}, {x},
               {.constants = {fetch(ConstantRole::Scale, channels), fetch(ConstantRole::Bias, channels)},
                .in_place = true});
  }

  Tensor halve(Tensor x, PoolingMethod method) {
    return add(TolN_PoolingLayer{.kernel = {2, 2}, .stride = {2, 2}, .method = method}, {x});
  }

  // The activation runs on the joined tensor, so PReLU needs a slope for every channel of all
  // parts: two parts of 8 take 16.
  Tensor concat(const std::vector<Tensor>& parts, Activation activation) {
    int channels = 0;
    for (const Tensor part : parts) channels += dims(part).c;
    LayerOptions options;
    if (activation == kPReLU) options.constants.push_back(fetch(ConstantRole::Slopes, channels));
    return add(TolN_ConcatLayer{.activation = activation}, parts, options);
  }

  Tensor maximum(const std::vector<Tensor>& x) {
    return add(TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_MAX}, x);
  }
  Tensor softmax(Tensor x) { return add(TolN_SoftmaxLayer{}, {x}); }

  // The model's outputs are numbered in the order of this list.
  Model finish(const std::vector<Tensor>& outputs) {
    for (const Tensor x : outputs) output(x);
    return build();
  }

 private:
  Constant fetch(ConstantRole role, int channels) const { return source_(role, {channels}); }

  // The order is fixed, weights, bias, then slopes, since a layer's constants are told apart by
  // position. PReLU alone adds the third.
  std::vector<Constant> with_bias(const Constant& weights, Activation activation) const {
    std::vector<Constant> constants = {weights, fetch(ConstantRole::Bias, weights.dims.n)};
    if (activation == kPReLU) constants.push_back(fetch(ConstantRole::Slopes, weights.dims.n));
    return constants;
  }

  // Held by reference, so the source has to outlive this object.
  const ConstantSource& source_;
};

// ---- The attribute net's blocks: the largest of three branches that see windows of 1, 3 and 5 ----

Tensor squeeze(Layers& net, Tensor x, int channels) {
  return net.convolution(x, {.channels = channels, .size = 1, .layout = Layout::Cached1x1});
}

// Answers 16 channels with planes of the same size as those of x. The window of 5 is made of two
// convolutions of 3 in a row.
Tensor keeping_block(Layers& net, Tensor x) {
  constexpr Convolution kWinograd{.channels = 16, .size = 3, .layout = Layout::CachedWinograd};
  const Tensor one = squeeze(net, x, 16);
  const Tensor three = net.convolution(squeeze(net, x, 8), kWinograd);
  const Tensor five = net.convolution(net.convolution(squeeze(net, x, 8), kWinograd), kWinograd);
  return net.maximum({one, three, five});
}

// Halves the planes in all three branches, so that maximum gets equal shapes. The branch of 1
// reads every second position only, and the window of 5 is one real convolution here, not two of
// 3.
Tensor halving_block(Layers& net, Tensor x, int channels, int before_three, int before_five) {
  const Tensor one = net.convolution(x, {.channels = channels, .size = 1, .stride = 2});
  const Tensor three =
      net.convolution(squeeze(net, x, before_three),
                      {.channels = channels, .size = 3, .stride = 2, .layout = Layout::Cached3x3S2});
  const Tensor five =
      net.convolution(squeeze(net, x, before_five), {.channels = channels, .size = 5, .stride = 2});
  return net.maximum({one, three, five});
}

// ---- The landmark nets' block: a pooling and two convolutions, either of which halves the planes ----

std::vector<Tensor> halving_branches(Layers& net, Tensor x, PoolingMethod method, Activation activation) {
  const int channels = net.dims(x).c;
  // Taken before x is replaced, as pooling must see the full planes.
  const Tensor pooled = net.halve(x, method);
  x = net.convolution(x, {.channels = channels, .size = 3, .stride = 2, .activation = activation});
  // Left linear because the caller applies the activation after joining the branches. Both have
  // the channels of x, so a concat doubles them and a sum keeps them.
  return {pooled, net.convolution(x, {.channels = channels, .size = 3, .activation = kLinear})};
}

// Doubles the channels and halves the planes; the closing 1 x 1 convolution mixes the pooled
// channels with the convolved ones.
Tensor refining_block(Layers& net, Tensor x) {
  x = net.concat(halving_branches(net, x, PoolingMethod::Max, kPReLU), kPReLU);
  return net.convolution(x, {.channels = net.dims(x).c, .size = 1, .activation = kPReLU});
}

}  // namespace

Model attribute_model(const ConstantSource& source) {
  Layers net({.revision = 300,
              .id = 0x53756d6272610001,
              .cache_bytes = kPointwiseCacheBytes,
              .used_end = 25864,
              .description_size = 26248},
             source);
  Tensor x = net.input({.dims = {1, 3, 60, 60}});
  // Its weights have room for a fourth input channel.
  x = net.convolution(
      x, {.channels = 8, .size = 3, .pad = 0, .layout = Layout::Cached3x3S1, .unread_bytes = 288});
  // With division rounding down, the planes go from 60 to 58 and here to 28, then through the
  // halving blocks to 14 and 7, and to 4 at the last convolutions.
  x = net.convolution(x, {.channels = 16, .size = 3, .stride = 2, .pad = 0, .layout = Layout::Cached3x3S2});
  x = halving_block(net, keeping_block(net, x), 28, 16, 16);
  // The two calls look alike but fetch their own constants, so the heads split here into two
  // separate branches.
  Tensor first = halving_block(net, x, 32, 24, 28);
  Tensor second = halving_block(net, x, 32, 24, 28);
  first = net.convolution(first, {.channels = 30, .size = 1, .stride = 2});
  second = net.convolution(second, {.channels = 30, .size = 1, .stride = 2});

  const auto head = [&](Tensor features, int outputs) { return net.head(features, {50}, kReLU, outputs); };
  // A braced list is evaluated from left to right, which fixes the order in which the heads fetch
  // their constants as well as that of the outputs.
  return net.finish({net.softmax(head(first, 7)), net.softmax(head(first, 2)), net.softmax(head(second, 4)),
                     net.softmax(head(second, 2)), head(first, 1)});
}

// Uses no cached convolution, and so leaves cache_bytes at 0 and gets no cache tensor.
Model landmark_initial_model(const ConstantSource& source) {
  Layers net({.revision = 119,
              .header_revision = 0,
              .flag_word = 1,
              .id = 0x53756d6272610002,
              .records_producers = false,
              .used_end = 10080,
              .description_size = 10280},
             source);
  const auto branches = [&](Tensor x) { return halving_branches(net, x, PoolingMethod::Average, kReLU); };
  Tensor x = net.scale(net.input({.dims = {1, 1, 64, 64}}));
  // From here the planes go 32, 16, 8, 4, 2 and the channels 8, 16, 16, 32, 64; the sum is the
  // step that does not double them. The head reads 64 x 2 x 2 = 256 values.
  x = net.convolution(x, {.channels = 8, .size = 3, .stride = 2});
  x = net.concat(branches(x), kReLU);
  x = net.add(TolN_EltwiseLayer{.method = TOLN_ELTWISEMETHOD_SUM, .activation = kReLU}, branches(x));
  x = net.concat(branches(x), kReLU);
  x = net.concat(branches(x), kReLU);
  return net.finish({net.head(x, {256, 256}, kReLU, 452)});
}

Model landmark_refine_model(const ConstantSource& source) {
  Layers net({.revision = 263, .id = 0x53756d6272610003, .used_end = 27744, .description_size = 28168},
             source);
  Tensor x = net.scale(net.input({.dims = {1, 1, 128, 128}}));
  x = net.convolution(x, {.channels = 3, .size = 3, .stride = 2, .activation = kPReLU});
  // Takes 3 channels of 64 x 64 to 48 of 4 x 4. The fifth block is kept apart because the sigmoid
  // head reads x, 768 values, while the other heads read the 96 x 2 x 2 = 384 of last.
  for (int block = 0; block < 4; ++block) x = refining_block(net, x);
  const Tensor last = refining_block(net, x);
  return net.finish({net.head(last, {128, 128, 128}, kPReLU, 452), net.head(last, {128, 128}, kPReLU, 1),
                     net.head(last, {128, 128}, kPReLU, 4),
                     net.softmax(net.head(last, {128, 128, 128}, kPReLU, 2)),
                     net.add(TolN_SigmoidLayer{}, {net.head(x, {128, 128, 128}, kPReLU, 226)})});
}

// The generator lives in the returned function and moves on with every call, so repeating a
// model's constants takes a new source with the same seed, not the one already used.
ConstantSource seeded_constants(uint32_t seed) {
  return [random = std::mt19937(seed)](ConstantRole role, const Dims& dims) mutable {
    const float centre = role == ConstantRole::Scale ? 1.0f : role == ConstantRole::Slopes ? 0.25f : 0.0f;
    const auto inputs = static_cast<float>(dims.c * dims.h * dims.w);
    // A uniform value within this reach has a variance of 5 / (3 x inputs), so the spread of a
    // weighted sum does not grow with the number of inputs. With 45 inputs the reach is 1/3.
    const float reach = role == ConstantRole::Weights ? std::sqrt(5 / inputs) : 0.125f;
    std::vector<float> values(volume(dims));
    // The top 24 bits, which a float holds exactly, scaled by 2^-23 and less 1 lie in [-1, 1):
    // slopes fall in [0.125, 0.375). The engine's raw output is fixed by the standard, unlike the
    // library's distributions, so a seed gives the same numbers everywhere.
    for (float& value : values) value = centre + reach * (static_cast<float>(random() >> 8) * 0x1p-23f - 1);
    return values;
  };
}

}  // namespace sumbra::model
