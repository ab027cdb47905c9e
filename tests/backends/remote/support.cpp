/*
 * Builds table models and holds a net whose buffers lie where its backend wants them. RemoteNet's
 * constructor copies the model into allocated memory and creates the net, and bind adds inputs and
 * outputs. After a forward, expect_outputs_of_the_cpu runs the same model on the same inputs and
 * compares the bytes, so bind and the forward have to come first.
 */
#include "support.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "backends/remote/vpu/registry.h"
#include "engine/io.h"
#include "engine/storage.h"

namespace sumbra::test {
namespace {

// The VPU backend's initialiser looks for the libraries' files in the working directory. This runs before it,
// in the programs that have the stand-ins.
extern "C" [[gnu::weak, gnu::visibility("default")]] int mt_ion_open(const char*);

// The weak symbol is null in a program without the simulated driver, and the directory then stays
// as it is. 101 is the first priority that is not reserved for the implementation.
[[gnu::constructor(101)]] void enter_stand_in_directory() {
  if (mt_ion_open != nullptr && chdir(STAND_IN_DIR) != 0) std::abort();
}

size_t bytes_of(const CallerBuffer& caller) { return volume(caller.dims) * element_bytes(caller.type); }

}  // namespace

Model table_model(BackendType backend, int inputs, int outputs) {
  Builder builder({.backend = backend});
  std::vector<Tensor> tensors;
  for (int i = 0; i < inputs; ++i) {
    tensors.push_back(builder.input(
        {.dims = kTableDims, .type = DataType::U8, .scale = kInputScale, .zero_point = kInputZeroPoint}));
  }
  for (int i = 0; i < outputs; ++i) {
    TolN_SigmoidLayer layer;
    // The tables differ by i, so swapped outputs are noticed. Values wrap at 256: 3 * 100 is
    // stored as 44.
    for (int x = 0; x < 256; ++x) layer.table[x] = static_cast<uint8_t>(3 * x + i);
    // With 2 inputs, outputs 0 to 4 read inputs 1, 0, 1, 0, 1.
    const Tensor looked_up = builder.add(layer, {tensors[inputs - 1 - i % inputs]},
                                         {.outputs = {bytes(kOutputScale, kOutputZeroPoint)}});
    if (i == 0) builder.make_tunable(kFirstEntryId, offsetof(TolN_SigmoidLayer, table));
    builder.output(looked_up);
  }
  return builder.build();
}

Words words_in(const Bytes& bytes) {
  Words words(bytes.size() / sizeof(uint32_t));
  std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
  return words;
}

RemoteNet::RemoteNet(const Model& model) : model_(model) {
  description = allocate(model.description.size());
  weights = allocate(model.weights.size());
  // A work buffer is given for the VPU alone; for the DSP the span stays empty, as its create
  // refuses one.
  if (model_.net().backend == BackendType::Vpu) work = allocate(model_.net().work_size);
  std::ranges::copy(model.description, description.begin());
  std::ranges::copy(model.weights, weights.begin());
  created = Quil_Net_Create(&net, description.data(), description.size(), weights.data(), weights.size(),
                            work.data(), work.size(), 0);
}

RemoteNet::~RemoteNet() {
  // The net is destroyed before the buffers that it was given are freed.
  if (net != nullptr) {
    EXPECT_EQ(Quil_Net_Destroy(net), kOk);
  }
  for (void* buffer : shared_) vpu::ion_buffer_free(buffer);
}

std::span<std::byte> RemoteNet::allocate(size_t size) {
  void* const shared = model_.net().backend == BackendType::Vpu ? vpu::ion_buffer_alloc(size) : nullptr;
  // Plain memory serves when there is no shared buffer. Earlier spans stay valid as plain_ grows,
  // since moving a vector keeps its storage.
  if (shared == nullptr) return plain_.emplace_back(size);
  return {static_cast<std::byte*>(shared_.emplace_back(shared)), size};
}

void RemoteNet::bind() {
  // Sizes come from the stored model, so shape changes made on the net do not alter them.
  TolN_Net* const stored = &model_.net();
  for (uint32_t i = 0; i < stored->layers.inputs.count; ++i) {
    const CallerBuffer& caller = InputEnd::caller(stored, InputEnd::find(stored, i));
    std::byte* const data = inputs.emplace_back(allocate(bytes_of(caller))).data();
    if (caller.type == DataType::F32) {
      std::ranges::copy(random_values(caller.dims).as<float>(), reinterpret_cast<float*>(data));
    } else {
      std::ranges::copy(random_bytes(caller.dims).as<uint8_t>(), reinterpret_cast<uint8_t*>(data));
    }
    Quil_Net_SetInputData(net, i, data);
  }
  for (uint32_t i = 0; i < stored->layers.outputs.count; ++i) {
    const size_t size = bytes_of(OutputEnd::caller(stored, OutputEnd::find(stored, i)));
    Quil_Net_SetOutputData(net, i, outputs.emplace_back(allocate(size)).data());
  }
}

void RemoteNet::expect_outputs_of_the_cpu() {
  Model for_cpu = model_;
  for_cpu.net().backend = BackendType::Cpu;
  const TestNet cpu(for_cpu);
  std::vector<Bytes> expected, got;
  for (uint32_t i = 0; i < inputs.size(); ++i) Quil_Net_SetInputData(cpu.get(), i, inputs[i].data());
  for (uint32_t i = 0; i < outputs.size(); ++i) {
    Quil_Net_SetOutputData(cpu.get(), i, expected.emplace_back(outputs[i].size()).data());
    got.emplace_back(outputs[i].begin(), outputs[i].end());
  }
  ASSERT_EQ(Quil_Net_Forward(cpu.get(), nullptr), kOk);
  EXPECT_TRUE(got == expected);
}

}  // namespace sumbra::test
