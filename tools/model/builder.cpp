/*
 * Builds a model's description inside heap_, where objects refer to each other by offset, while
 * the constants' bytes grow in model_.weights. Each layer is created with its inputs, then given
 * its constants and outputs, and only then finished, because the shape rule and the choice of
 * operator work on the complete record. The offsets of tensors and layers are collected in plain
 * vectors until build() writes them into the header's lists. build() then plans the memory, seals
 * the weights and finally copies the used part of the heap into the model.
 */
#include "model/builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/arithmetic.h"
#include "engine/classes.h"
#include "engine/cpu/backend.h"
#include "engine/cpu/generate.h"
#include "engine/heap.h"
#include "engine/io.h"
#include "engine/partial.h"
#include "model/gpu.h"
#include "model/planner.h"

namespace sumbra::model {
namespace {

// The limit while building; seal_description cuts the result down to what is used.
constexpr uint32_t kHeapBytes = 256 * 1024;
constexpr uint32_t kRegionBytes = 0xc0000000;

// Offset 0 is the header itself, so no object can have it, and the heap's functions answer it for
// failure.
uint32_t allocated(uint32_t offset) {
  if (offset == 0)
    throw std::length_error("the description is too large, or names a class that does not exist");
  return offset;
}

CallerBuffer caller_for(const TolN_Tensor& tensor) {
  return {.type = tensor.type, .layout = tensor.layout, .dims = tensor.dims};
}

}  // namespace

Builder::Builder(const ModelOptions& options) : options_(options), heap_(kHeapBytes) {
  TolN_Net* const header = TolN_Heap_Init(heap_.data(), kHeapBytes);
  // Claims the rest of the header, whose length depends on its revision. This has to be the first
  // allocation, or an object would lie where those fields belong.
  TolN_Heap_Alloc(header, header_bytes(options.header_revision) - offsetof(TolN_Net, ops));
  header->version = {kEngineVersion.major, kEngineVersion.minor, options.flag_word, options.revision};
  header->model_id = options.id;
  header->backend = options.backend;
  header->header_revision = options.header_revision;
  header->flags = kInputsChanged | kOutputsChanged | kNeedsPrepare | kConfigurable;
  TolN_RegionHeap_Init(header, kParamHeap, kBaseBias, kRegionBytes);
  TolN_RegionHeap_Init(header, kWorkHeap, kBaseBias, kRegionBytes);
  // Keeps room for the WeightsHeader that seal_weights writes last. The heap and model_.weights
  // advance together, so that a slot less kBaseBias is an index into the weights.
  TolN_RegionHeap_Alloc(header, kParamHeap, kWeightsDataStart);
  model_.weights.resize(kWeightsDataStart);
  model_.weights_in_use.push_back({0, kWeightsDataStart});
}

Tensor Builder::input(const Format& format) {
  const uint32_t layer = inputs_.emplace_back(new_layer(OpType::Input, {}));
  // An input has no earlier tensor to follow, so a type or layout that the format leaves open
  // comes from a blank one.
  set_outputs(layer, {format}, TolN_Tensor{});
  // References into the description outlast later allocations, since heap_ gets its full size in
  // the constructor and is not resized.
  TolN_Tensor& tensor = *InputEnd::tensor(&net(), layer);
  tensor.role |= kNetInput;
  auto& record = net().at<TolN_InputLayer>(layer);
  record.caller = caller_for(tensor);
  record.scale = format.scale;
  record.zero_point = format.zero_point;
  finish_layer(layer, for_gpu() ? ClassId::Input_OCL : ClassId::Input);
  return {net().offset_of(&tensor)};
}

void Builder::output(Tensor tensor) {
  const uint32_t layer = outputs_.emplace_back(new_layer(OpType::Output, {tensor}));
  net().tensor(tensor.offset).role |= kNetOutput;
  OutputEnd::caller(&net(), layer) = caller_for(net().tensor(tensor.offset));
  finish_layer(layer, for_gpu() ? ClassId::Output_OCL : ClassId::Output);
}

Tensor Builder::add(OpType op, std::span<const std::byte> record, const std::vector<Tensor>& inputs,
                    const LayerOptions& options) {
  const uint32_t layer = middle_.emplace_back(new_layer(op, inputs));
  // The record is copied over the new object byte by byte, so its size must be exactly that of the
  // class which the op type selects.
  if (record.size() != layer_class(&net(), layer).size)
    throw std::invalid_argument("not this layer's record");
  // The common head is skipped: new_layer has already put the class word and the inputs there, and
  // the caller's copy would wipe them.
  std::ranges::copy(record.subspan(sizeof(TolN_Layer)), &net().at<std::byte>(layer + sizeof(TolN_Layer)));

  std::vector<uint32_t> constants;
  for (const Constant& constant : options.constants) constants.push_back(new_constant(constant));
  fill(net().layer(layer).constants, constants);
  set_outputs(layer, options.outputs, inputs.empty() ? TolN_Tensor{} : net().tensor(inputs.front().offset));
  if (options.in_place) in_place_.push_back(layer);
  finish_layer(layer, options.env);
  return options.outputs.empty() ? Tensor{} : last_output(0);
}

void Builder::make_tunable(uint32_t id, size_t byte) {
  if (TolN_Net_AddParamId(&net(), id) != kOk) throw std::invalid_argument("the parameter id is taken");
  // A place is an offset from the start of the description: byte 32 of a layer at 1000 is 1032.
  TolN_Net_AddParamPlace(&net(), last_layer() + static_cast<uint32_t>(byte));
}

uint32_t Builder::add_storage(const TolN_OclStorage& storage) {
  storages_.push_back(storage);
  return static_cast<uint32_t>(storages_.size() - 1);
}

// The order matters. The cache tensor must exist before tensors_ is written out, planning needs
// the finished lists, and seal_weights must set param_size before seal_description copies the
// header. The model is moved out and the class words are rewritten, so the builder is spent
// afterwards.
Model Builder::build() {
  if (options_.cache_bytes != 0) add_cache_tensor();
  fill(net().tensors, tensors_);
  fill(net().layers.inputs, inputs_);
  fill(net().layers.middle, middle_);
  fill(net().layers.outputs, outputs_);
  TolN_Net_InitPartialLists(&net());

  PlanRequest request{.in_place_layers = in_place_, .least_bytes = {}, .guard_bytes = options_.guard_bytes};
  for (const auto& [tensor, format] : formats_) request.least_bytes[tensor] = format.least_bytes;
  if (for_gpu()) {
    plan_gpu_memory(&net(), storages_, in_place_);
  } else {
    model_.work_in_use = plan_memory(&net(), request);
  }

  seal_weights();
  seal_description();
  return std::move(model_);
}

uint32_t Builder::new_layer(OpType op, const std::vector<Tensor>& inputs) {
  const uint32_t layer = allocated(TolN_Object_New(&net(), class_word(layer_class_id(op))));
  std::vector<uint32_t> offsets;
  for (const Tensor input : inputs) {
    offsets.push_back(input.offset);
    // Counts uses, not layers: a tensor listed twice among the inputs counts twice.
    ++net().tensor(input.offset).use_count;
  }
  fill(net().layer(layer).inputs, offsets);
  return layer;
}

Tensor Builder::new_tensor(const Format& format, const TolN_Tensor& like) {
  const uint32_t offset = tensors_.emplace_back(allocated(TolN_Tensor_Create(&net())));
  TolN_Tensor& tensor = net().tensor(offset);
  tensor.role = kActivation;
  tensor.type = format.type.value_or(like.type);
  tensor.layout = format.layout.value_or(like.layout);
  // Comes after type and layout, on which the preset depends.
  tensor.align = format.align.value_or(preset_alignments(tensor.type, tensor.layout));
  tensor.dims = format.dims;
  tensor.scale = format.scale;
  tensor.zero_point = format.zero_point;
  // Kept because two of its fields are needed later: align in finish_layer, and least_bytes when
  // build() plans the memory.
  formats_[offset] = format;
  return {offset};
}

uint32_t Builder::new_constant(const Constant& constant) {
  const uint32_t offset = allocated(TolN_Tensor_Create(&net()));
  TolN_Tensor& tensor = net().tensor(offset);
  const std::vector<std::byte> bytes = for_gpu() ? gpu_constant_bytes(constant, tensor) : constant.bytes;
  const auto size = static_cast<uint32_t>(bytes.size());
  // The guard bytes belong to the slot but not to the size recorded in weights_in_use.
  tensor.slot = TolN_RegionHeap_Alloc(&net(), kParamHeap, size + options_.guard_bytes);
  tensor.type = constant.type;
  tensor.layout = constant.layout;
  tensor.dims = constant.dims;
  tensor.scale = constant.scale;
  tensor.zero_point = constant.zero_point;

  // Fills the gap up to the slot with zeros: with 100 bytes stored and a slot at 128 past
  // kBaseBias, 28 are added. This relies on slots being handed out in ascending order, as a lower
  // one would cut off earlier constants.
  model_.weights.resize(tensor.slot - kBaseBias);
  model_.weights_in_use.push_back({model_.weights.size(), size});
  model_.weights.insert(model_.weights.end(), bytes.begin(), bytes.end());
  return offset;
}

void Builder::set_outputs(uint32_t layer, const std::vector<Format>& formats, const TolN_Tensor& like) {
  std::vector<uint32_t> offsets;
  for (const Format& format : formats) {
    TolN_Tensor& tensor = net().tensor(offsets.emplace_back(new_tensor(format, like).offset));
    // new_layer adds one for each use, so an output that two layers read ends at 3.
    tensor.use_count = 1;
    tensor.producer = options_.records_producers ? layer : 0;
  }
  fill(net().layer(layer).outputs, offsets);
}

// Runs the shape rule, attaches the operator's environment and then settles the outputs'
// alignments. The answer of Reshape is deliberately not checked, so a refused layer stays in the
// model.
void Builder::finish_layer(uint32_t layer, ClassId env) {
  const TolN_LayerClass& record = layer_class(&net(), layer);
  record.Reshape(&net(), layer);
  TolN_Layer& head = net().layer(layer);
  if (env != ClassId::None) {
    head.env = allocated(TolN_Object_New(&net(), class_word(env)));
  } else if (for_gpu()) {
    throw std::invalid_argument("a GPU layer must name its operator");
  } else if (kCpuPrepOps.GenerateOpEnv(nullptr, &net(), layer) != kOk) {
    throw std::invalid_argument("no CPU operator for op type " + std::to_string(to_underlying(record.op)));
  }
  for (const uint32_t output : net().elements(head.outputs)) {
    // Needs the dims that Reshape has just set. An alignment given in the format is applied last
    // and so wins over this one and over the operator's choice.
    if (for_gpu()) net().tensor(output).align = gpu_alignments(net().tensor(output).dims);
    if (const auto& align = formats_[output].align) net().tensor(output).align = *align;
  }
}

void Builder::add_cache_tensor() {
  const Format format{.dims = {.w = static_cast<int32_t>(options_.cache_bytes)},
                      .type = DataType::U8,
                      .layout = Layout::Vector,
                      .align = Dims{}};
  net().cache_tensor = new_tensor(format, {}).offset;
  // Set by counting the convolutions that ended up cached, since they reach this tensor through
  // the header and not through their inputs, where new_layer would count them.
  net().tensor(net().cache_tensor).use_count =
      static_cast<uint32_t>(std::ranges::count_if(middle_, [this](uint32_t layer) {
        return find_class(net().at<uint32_t>(net().layer(layer).env))->id == ClassId::ConvCached;
      }));
}

void Builder::fill(TolN_Vector& vector, const std::vector<uint32_t>& words) {
  TolN_Vector_Init(&net(), &vector, static_cast<uint32_t>(words.size()));
  // A single word is stored in value itself, so value is an offset that can fail only from two
  // words up.
  if (words.size() > 1) allocated(vector.value);
  std::ranges::copy(words, net().elements(vector).begin());
}

void Builder::fill(TolN_List& list, const std::vector<uint32_t>& words) {
  TolN_List_Init(&net(), &list, static_cast<uint32_t>(words.size()));
  // An empty list allocates nothing, and its offset says nothing about failure.
  if (!words.empty()) allocated(list.offset);
  for (const uint32_t word : words) append(&net(), &list, word);
}

// The stored size is where the parameter heap's free space starts, which leaves kBaseBias spare bytes.
void Builder::seal_weights() {
  net().param_size = net().elements<FreeBlock>(net().param_heap).front().base;
  model_.weights.resize(net().param_size);
  // Repeats the description's version and model id, in the bytes that the constructor reserved.
  const WeightsHeader header{net().version, net().model_id};
  std::memcpy(model_.weights.data(), &header, sizeof header);
}

// A stored description has class ids in its class words, and one free block; smaller ones become gaps.
void Builder::seal_description() {
  const auto unresolve = [this](uint32_t object) {
    uint32_t& word = net().at<uint32_t>(object);
    word = class_word(find_class(word)->id);
  };
  unresolve(net().mem_manager);
  for_each_layer(&net(), net().layers, [&](uint32_t layer) {
    unresolve(net().layer(layer).env);
    unresolve(layer);
  });
  // Every free block but the last is cleared, so that leftovers of freed objects do not reach the
  // stored description.
  for (uint32_t i = 0; i + 1 < net().free_count; ++i) {
    std::fill_n(&net().at<std::byte>(free_block(&net(), i).base), free_block(&net(), i).size, std::byte{});
  }

  // The last free block starts where the used part ends, gaps included.
  const uint32_t needed = free_block(&net(), net().free_count - 1).base;
  const uint32_t used_end = options_.used_end != 0 ? options_.used_end : needed;
  constexpr uint32_t kSpareBytes = 64;
  const uint32_t size = options_.description_size != 0 ? options_.description_size : used_end + kSpareBytes;
  // Requested sizes may only add room: used_end must cover what is needed, and the free block's
  // own record must fit behind it.
  if (used_end < needed || size < used_end + sizeof(FreeBlock)) {
    throw std::length_error("the description needs " + std::to_string(needed) + " bytes");
  }
  model_.description.assign(heap_.begin(), heap_.begin() + needed);
  // The bytes from needed to the new end are zero.
  model_.description.resize(size);
  TolN_Net& stored = model_.net();
  stored.heap_size = size;
  stored.used_end = used_end;
  stored.free_count = 1;
  // With used_end 25864 and size 26248, the block gets the 384 bytes between them, less its own
  // record.
  free_block(&stored, 0) = {used_end, size - used_end - uint32_t{sizeof(FreeBlock)}};
}

}  // namespace sumbra::model
