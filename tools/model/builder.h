// Writes a model's description and weights from a list of layers, with the engine's own heaps,
// constructors, shape rules, choice of operators and memory planning:
//
//   Builder builder;
//   const Tensor x = builder.input({.dims = {1, 3, 8, 8}});
//   builder.output(builder.add(TolN_PReLULayer{}, {x}, {.constants = {slopes}}));
//   Model model = builder.build();
//
// Misuse throws. A layer that its shape rule refuses is still written, so that tests can see the engine
// refuse it too.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine/gpu_records.h"
#include "engine/ids.h"
#include "engine/records.h"
#include "model/model.h"

namespace sumbra::model {

template <class T>
inline constexpr DataType kDataType = DataType::None;
template <>
inline constexpr DataType kDataType<float> = DataType::F32;
template <>
inline constexpr DataType kDataType<uint8_t> = DataType::U8;
template <>
inline constexpr DataType kDataType<int32_t> = DataType::S32;
template <>
inline constexpr DataType kDataType<uint16_t> = DataType::U16;
template <>
inline constexpr DataType kDataType<int16_t> = DataType::S16;

// An activation tensor. What a layer's output leaves open follows the layer's first input.
struct Format {
  Dims dims = {};  // of an output: only what the shape rule does not set
  std::optional<DataType> type = {};
  std::optional<Layout> layout = {};
  std::optional<Dims> align = {};  // default: the CPU's preset for the type and layout
  float scale = 1.0f;
  int32_t zero_point = 0;
  uint32_t least_bytes = 0;  // for a form that takes more room than its dims and alignments tell
};

// A parameter tensor with its data.
struct Constant {
  template <class T>
  Constant(const std::vector<T>& values, const Dims& shape, Layout form)
      : type(kDataType<T>), layout(form), dims(shape) {
    const auto raw = std::as_bytes(std::span(values));
    bytes.assign(raw.begin(), raw.end());
  }
  // Biases, scales, slopes.
  template <class T>
  Constant(const std::vector<T>& values)
      : Constant(values, {static_cast<int32_t>(values.size())}, Layout::Vector) {}

  Constant quantised(float new_scale, int32_t new_zero_point) const {
    Constant copy = *this;
    copy.scale = new_scale;
    copy.zero_point = new_zero_point;
    return copy;
  }

  DataType type;
  Layout layout;
  Dims dims;
  float scale = 1.0f;
  int32_t zero_point = 0;
  std::vector<std::byte> bytes;
};

struct LayerOptions {
  std::vector<Constant> constants = {};
  std::vector<Format> outputs = std::vector<Format>(1);
  ClassId env =
      ClassId::None;      // default: the CPU operator that the engine chooses; a GPU layer names its own
  bool in_place = false;  // the first output takes the place of the first input
};

struct ModelOptions {
  BackendType backend = BackendType::Cpu;  // models for the DSP and the VPU are built as for the CPU
  uint32_t revision = 300;
  uint32_t header_revision = 2;
  uint32_t flag_word = 0;
  uint64_t id = 1;
  bool records_producers = true;
  uint32_t cache_bytes = 0;  // of the tensor that cached convolutions share

  // Exact sizes for the description to reach by leaving gaps; default: as small as it can be.
  uint32_t used_end = 0;
  uint32_t description_size = 0;

  // For tests: keeps this many bytes free after every constant, tensor and workspace, and reuses no place.
  uint32_t guard_bytes = 0;
};

// An activation tensor of the model being built.
struct Tensor {
  uint32_t offset = 0;
  friend auto operator<=>(const Tensor&, const Tensor&) = default;
};

class Builder {
 public:
  explicit Builder(const ModelOptions& options = {});

  // The caller's buffers default to the tensor's own type and layout, without padding.
  Tensor input(const Format& format);
  void output(Tensor tensor);

  // Answers the layer's first output.
  template <class Layer>
  Tensor add(const Layer& record, const std::vector<Tensor>& inputs, const LayerOptions& options = {}) {
    return add(Layer::kOp, std::as_bytes(std::span(&record, 1)), inputs, options);
  }
  Tensor add(OpType op, std::span<const std::byte> record, const std::vector<Tensor>& inputs,
             const LayerOptions& options);

  // Of the layer added last.
  uint32_t last_layer() const { return middle_.back(); }
  Tensor last_output(size_t index) { return {net().elements(net().layer(last_layer()).outputs)[index]}; }

  // Registers the word at `byte` of the layer added last for Quil_Net_SetParam; in ascending order of `id`.
  void make_tunable(uint32_t id, size_t byte);

  // GPU: a storage for an operator's temporary. Answers its index; they count from 0.
  uint32_t add_storage(const TolN_OclStorage& storage);

  TolN_Net& net() { return *reinterpret_cast<TolN_Net*>(heap_.data()); }
  const Dims& dims(Tensor tensor) { return net().tensor(tensor.offset).dims; }

  // Call once.
  Model build();

 private:
  bool for_gpu() const { return options_.backend == BackendType::OpenCl; }
  uint32_t new_layer(OpType op, const std::vector<Tensor>& inputs);
  Tensor new_tensor(const Format& format, const TolN_Tensor& like);
  uint32_t new_constant(const Constant& constant);
  void set_outputs(uint32_t layer, const std::vector<Format>& formats, const TolN_Tensor& like);
  void finish_layer(uint32_t layer, ClassId env);
  void add_cache_tensor();
  void fill(TolN_Vector& vector, const std::vector<uint32_t>& words);
  void fill(TolN_List& list, const std::vector<uint32_t>& words);
  void seal_weights();
  void seal_description();

  ModelOptions options_;
  std::vector<std::byte> heap_;
  Model model_;
  std::vector<uint32_t> tensors_, inputs_, middle_, outputs_, in_place_;
  std::map<uint32_t, Format> formats_;
  std::vector<TolN_OclStorage> storages_;
};

}  // namespace sumbra::model
