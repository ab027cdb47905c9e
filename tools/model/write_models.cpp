// write_models <weights folder> <models folder>
//
// Turns <name>.f32 into <name>.description and <name>.weights for each built-in model. A .f32 file is the
// model's constants as raw little-endian floats, back to back in the order of a ConstantSource.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "model/builtin_models.h"

namespace sumbra::model {
namespace {

namespace fs = std::filesystem;

Model build_from(const BuiltinModel& builtin, const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path.string());
  Model model = builtin.build([&](ConstantRole, const Dims& dims) {
    std::vector<float> values(size_t{1} * dims.n * dims.c * dims.h * dims.w);
    file.read(reinterpret_cast<char*>(values.data()), std::ssize(std::as_bytes(std::span(values))));
    if (!file) throw std::runtime_error(path.string() + " is too short");
    return values;
  });
  if (file.peek() != EOF) throw std::runtime_error(path.string() + " is too long");
  return model;
}

void write(const fs::path& path, const std::vector<std::byte>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// All three are built before any file is replaced.
void write_models(const fs::path& from, const fs::path& to) {
  std::map<std::string, Model> models;
  for (const BuiltinModel& builtin : kBuiltinModels) {
    models[builtin.name] = build_from(builtin, from / (builtin.name + std::string(".f32")));
  }
  fs::create_directories(to);
  for (const auto& [name, model] : models) {
    write(to / (name + ".description"), model.description);
    write(to / (name + ".weights"), model.weights);
  }
}

}  // namespace
}  // namespace sumbra::model

int main(int argc, char** argv) try {
  if (argc != 3) throw std::invalid_argument("usage: write_models <weights folder> <models folder>");
  sumbra::model::write_models(argv[1], argv[2]);
} catch (const std::exception& error) {
  std::fprintf(stderr, "%s\n", error.what());
  return 1;
}
