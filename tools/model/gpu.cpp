/*
 * Lays out constants for the device and writes the memory plan of an OpenCL net into its
 * description. A tensor's slot leads to a record with a storage index, and that index to the
 * description of a memory object. The plan walks the layers once to number the storages, stores
 * their list, and then fills in the staging records of the input and output layers.
 */
#include "model/gpu.h"

#include <algorithm>
#include <stdexcept>

#include "backends/opencl/ops/io.h"
#include "engine/heap.h"
#include "engine/passes.h"

namespace sumbra::model {
namespace {

constexpr size_t kSubBufferAlignment = 128;
constexpr uint32_t kGpuWorkBytes = 16;  // enough for the net to get a shared buffer

// Copies a record into the description's heap and answers its offset; offset 0 means that the heap
// had no room.
template <class Record>
uint32_t store(TolN_Net* net, const Record& record) {
  const uint32_t offset = TolN_Heap_Alloc(net, sizeof record);
  if (offset == 0) throw std::length_error("the description is too large");
  net->at<Record>(offset) = record;
  return offset;
}

// Batch, channels and depth are folded into one count of planes: 2 x 3 x 1 gives 6.
TolN_OclStorage storage_for(const TolN_Tensor& tensor) {
  const Room room = room_of(tensor);
  const int64_t planes = size_product(tensor.dims.n, tensor.dims.c, tensor.dims.d);
  // Empty and broken shapes, which an operator will refuse, still get an object.
  return {.type = tensor.type,
          .layout = tensor.layout,
          .w = std::max(room.row, 1),
          .h = std::max(room.rows, 1),
          .planes = planes == 0 || planes > INT32_MAX ? 1 : static_cast<int32_t>(planes)};
}

void describe_staging(TolN_Net* net, uint32_t layer, const TolN_Tensor& tensor) {
  Temporary& staging = net->at<IoOclEnv>(net->layer(layer).env).staging;
  staging = {.room = std::bit_cast<Room>(gpu_alignments(tensor.dims)), .dims = tensor.dims};
}

}  // namespace

// The words are laid out as a Room but travel as Dims, so the two must have the same size. Depth
// is multiplied into the third word.
Dims gpu_alignments(const Dims& dims) {
  return std::bit_cast<Dims>(
      Room{whole_texels(dims.w), whole_texels(dims.h), wrapping_mul(whole_texels(dims.c), dims.d)});
}

std::vector<std::byte> gpu_constant_bytes(const Constant& constant, TolN_Tensor& tensor) {
  const Dims& dims = constant.dims;
  const size_t element = element_bytes(constant.type);
  std::vector<std::byte> bytes = constant.bytes;
  if (group_of(constant.layout) == LayoutGroup::Volume) {
    // The alignment words are set first, so that room_of answers the padded sizes.
    tensor.align = gpu_alignments(dims);
    const Room room = room_of(tensor);
    const size_t row = dims.w * element, rows = bytes.size() / row;
    bytes.assign(rows / dims.h * room.rows * room.row * element, std::byte{});
    for (size_t i = 0; i < rows; ++i) {
      // With 3 rows to a plane, padded to 4, row 7 is row 1 of plane 2 and moves to 2 * 4 + 1 = 9.
      // The padding between stays zero.
      const size_t padded_row = i / dims.h * room.rows + i % dims.h;
      std::copy_n(&constant.bytes[i * row], row, &bytes[padded_row * room.row * element]);
    }
  } else {
    tensor.align = {};
    bytes.resize(size_product(whole_texels(dims.n), dims.c, dims.h, dims.w, dims.d, element));
  }
  // 130 bytes become 256.
  bytes.resize(round_up(bytes.size(), kSubBufferAlignment));
  return bytes;
}

void plan_gpu_memory(TolN_Net* net, std::vector<TolN_OclStorage> temporaries,
                     const std::vector<uint32_t>& in_place_layers) {
  net->mem_manager = store(net, TolN_OclMem{class_word(ClassId::OclMem), {}, {}});
  auto& memory = net->at<TolN_OclMem>(net->mem_manager);
  // The temporaries keep their indexes from 0 up, so the first tensor's storage comes right after
  // them.
  std::vector<TolN_OclStorage> storages = std::move(temporaries);
  TolN_List_Init(net, &memory.slots, net->tensors.count);

  for_each_layer(net, net->layers, [&](uint32_t offset) {
    TolN_Layer& layer = net->layer(offset);
    const bool in_place = std::count(in_place_layers.begin(), in_place_layers.end(), offset) != 0;
    // The input's slot must already be set, so the layer that writes it has to come earlier in the
    // walk.
    if (in_place) net->tensor(layer.outputs, 0)->slot = net->tensor(layer.inputs, 0)->slot;
    for (const uint32_t output : net->elements(layer.outputs).subspan(in_place ? 1 : 0)) {
      // The record holds the index that the push_back below will fill, so these steps must stay
      // together. Slots count from 1: after two temporaries, the first tensor gets slot 1, whose
      // record says 2.
      append(net, &memory.slots, store(net, static_cast<uint32_t>(storages.size())));
      net->tensor(output).slot = memory.slots.count;
      storages.push_back(storage_for(net->tensor(output)));
    }
  });
  // This list waits until the walk has settled how many storages there are.
  TolN_List_Init(net, &memory.storages, static_cast<uint32_t>(storages.size()));
  for (const TolN_OclStorage& storage : storages) append(net, &memory.storages, store(net, storage));

  // Staging follows the tensor on the host's side of the net: an input layer's first output, and
  // below, an output layer's first input.
  for (const uint32_t layer : net->elements(net->layers.inputs)) {
    describe_staging(net, layer, *net->tensor(net->layer(layer).outputs, 0));
  }
  for (const uint32_t layer : net->elements(net->layers.outputs)) {
    describe_staging(net, layer, *net->tensor(net->layer(layer).inputs, 0));
  }
  net->work_size = kGpuWorkBytes;
}

}  // namespace sumbra::model
