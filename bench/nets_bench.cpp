// The built-in nets against their arithmetic floors. A floor counts every convolution as if it were computed
// directly, so Winograd layers can come in below theirs.
#include <deque>

#include "bench/nets.h"
#include "engine/classes.h"
#include "engine/storage.h"
#include "model/builtin_models.h"

namespace sumbra::bench {
namespace {

using model::BuiltinModel;
using model::kBuiltinModels;

// Each weight is used once for each place of an output plane.
double multiply_adds(TolN_Net& net) {
  int64_t count = 0;
  for (const uint32_t offset : net.elements(net.layers.middle)) {
    const OpType op = layer_class(&net, offset).op;
    if (op != OpType::Convolution && op != OpType::InnerProduct) continue;
    TolN_Layer& layer = net.layer(offset);
    const Dims& out = net.tensor(layer.outputs, 0)->dims;
    count += volume(net.tensor(layer.constants, 0)->dims) * out.h * out.w;
  }
  return static_cast<double>(count);
}

// One after the other, as for a face: each finds the caches full of the others' weights.
void nets(benchmark::State& state, std::vector<BuiltinModel> builtins) {
  std::deque<BoundNet> bound;
  double work = 0;
  for (const BuiltinModel& builtin : builtins) {
    model::Model model = builtin.build(model::seeded_constants(1));
    work += multiply_adds(model.net());
    bound.emplace_back(std::move(model));
  }
  measure_against_floor(
      state, [&] { std::ranges::for_each(bound, &BoundNet::forward); }, work);
}

// The attribute net's cached convolutions alone.
void cached_layers(benchmark::State& state) {
  model::Model model = model::attribute_model(model::seeded_constants(1));
  TolN_Net& net = model.net();
  BoundNet bound(std::move(model));  // the description stays where it is
  const auto layers = net.elements(net.layers.middle);
  const auto others = std::ranges::stable_partition(layers, [&](uint32_t layer) {
    return find_class(net.at<uint32_t>(net.layer(layer).env))->id == ClassId::ConvCached;
  });
  net.layers.middle.count -= others.size();
  measure_against_floor(
      state, [&] { bound.forward_middle(); }, multiply_adds(net));
  net.layers.middle.count += others.size();
}

BENCHMARK_CAPTURE(nets, attribute, {kBuiltinModels[0]});
BENCHMARK_CAPTURE(nets, landmark_initial, {kBuiltinModels[1]});
BENCHMARK_CAPTURE(nets, landmark_refine, {kBuiltinModels[2]});
BENCHMARK_CAPTURE(nets, all_three, {kBuiltinModels.begin(), kBuiltinModels.end()});
BENCHMARK(cached_layers)->Name("nets/attribute_cached_layers");

}  // namespace

double multiply_adds_of_a_face() {
  double count = 0;
  for (const BuiltinModel& builtin : kBuiltinModels)
    count += multiply_adds(builtin.build(model::seeded_constants(1)).net());
  return count;
}

}  // namespace sumbra::bench
