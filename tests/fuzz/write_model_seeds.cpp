// write_model_seeds FOLDER: the model fuzzer's first inputs. They are a one-layer model for every operator
// of the CPU and of the GPU, one for each remote backend and header revision, and the built-in models.
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/classes.h"
#include "model/builder.h"
#include "model_input.h"
#include "pipeline/models.h"

namespace sumbra::test {
namespace {

void write_seed(const std::filesystem::path& path, const ModelPair& model, bool own_work_buffer = false) {
  const ModelInputHead head = {.description_size = static_cast<uint32_t>(model.description.size()),
                               .weights_size = static_cast<uint32_t>(model.weights.size()),
                               .work_misalignment = 0,
                               .own_work_buffer = own_work_buffer};
  std::ofstream file(path, std::ios::binary);
  file.exceptions(std::ios::failbit | std::ios::badbit);
  file.write(reinterpret_cast<const char*>(&head), sizeof head);
  file.write(reinterpret_cast<const char*>(model.description.data()), head.description_size);
  file.write(reinterpret_cast<const char*>(model.weights.data()), sizeof(WeightsHeader));
}

// The layer has its default settings, weights and a bias, whether it wants them or not.
model::Model one_layer_model(const model::ModelOptions& options, const TolN_LayerClass& layer, ClassId env) {
  model::Builder builder(options);
  std::vector<std::byte> record(layer.size);
  layer.Construct(&builder.net(), record.data());
  const model::Constant weights(std::vector<float>(4), {1, 4, 1, 1}, Layout::ConvWeights);
  const model::Tensor input = builder.input({.dims = {1, 4, 6, 6}});
  const model::Tensor output =
      builder.add(layer.op, record, {input}, {.constants = {weights, std::vector<float>(1)}, .env = env});
  if (layer.size > sizeof(TolN_Layer)) builder.make_tunable(1, sizeof(TolN_Layer));
  builder.output(output);
  return builder.build();
}

// The first class of a middle layer that the operator serves, or null.
const TolN_LayerClass* layer_served_by(const TolN_OpEnvClass& env) {
  for (const TolN_Class& row : TolN_ClassRegistry) {
    if (row.kind != ClassKind::Layer || row.id == ClassId::BaseLayer) continue;
    const OpType op = row.layer->op;
    if (op != OpType::Input && op != OpType::Output && env.Serves(op)) return row.layer;
  }
  return nullptr;
}

void write_seeds(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (uint32_t count = 0; const TolN_Class& row : TolN_ClassRegistry) {
    if (row.kind != ClassKind::CpuEnv && row.kind != ClassKind::GpuEnv) continue;
    const TolN_LayerClass* layer = layer_served_by(*row.env);
    if (!layer) continue;
    std::vector backends = {row.kind == ClassKind::CpuEnv ? BackendType::Cpu : BackendType::OpenCl};
    if (row.kind == ClassKind::CpuEnv && layer->op == OpType::ReLU) {
      backends.insert(backends.end(), {BackendType::Dsp, BackendType::Vpu});
    }
    for (const BackendType backend : backends) {
      const model::Model model =
          one_layer_model({.backend = backend, .header_revision = count % 3}, *layer, row.id);
      write_seed(folder / std::to_string(count), {model.description, model.weights}, count % 2);
      ++count;
    }
  }
  const BuiltInModels built_in = built_in_models();
  write_seed(folder / "attribute", built_in.attribute);
  write_seed(folder / "landmark_initial", built_in.landmark_initial);
  write_seed(folder / "landmark_refine", built_in.landmark_refine);
}

}  // namespace
}  // namespace sumbra::test

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sumbra::test::write_seeds(argv[1]);
}
