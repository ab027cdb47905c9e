/*
 * Brings a net's constants and its run option to the device. Binding a tensor first makes sure
 * that the shared buffer exists, then creates the tensor's object inside it or alone, and uploads
 * the data unless the shared copy of the weights already holds it. The run option's buffer is made
 * in one step and filled in another. Both buffers are known only by pointers kept in the caller's
 * memory, which are read to see whether a buffer exists and cleared when it is released.
 */
#include "backends/opencl/memory/preparation.h"

#include "backends/opencl/memory/tensor.h"
#include "engine/layers/fields.h"
#include "engine/storage.h"

namespace sumbra {
namespace {

// Both such words lie in memory of the caller's, at any address.
using BufferWord = Unaligned<OclData*>;

// Null for a net with too small a work buffer; its constants stand alone.
BufferWord* shared_buffer_word(const TolN_Net* net) {
  // The pointer sits at the start of the work buffer, the block that the memory manager asks the
  // work heap for, so that no tensor data is placed over it.
  constexpr uint32_t kLeastWorkSize = 16;
  return net->work_size >= kLeastWorkSize ? reinterpret_cast<BufferWord*>(net->work_base + kBaseBias)
                                          : nullptr;
}

bool has_run_option(const TolN_Net* net) { return net->takes_run_option() && net->run_option != nullptr; }

// Null when the word would lie outside the option.
BufferWord* run_option_word(const TolN_Net* net) {
  if (!has_run_option(net)) return nullptr;
  TolN_RunOption* const option = net->run_option;
  // The offset is read from the option itself, so the whole word is checked against the option's
  // size before it is touched.
  if (!lies_within(option->device_buffer, sizeof(BufferWord), option->size)) return nullptr;
  return reinterpret_cast<BufferWord*>(reinterpret_cast<std::byte*>(option) + option->device_buffer);
}

bool wants_option_buffer(const TolN_Net* net) {
  return has_run_option(net) && (net->run_option->needs & kNeedsDeviceBuffer) != 0;
}

OclData* held_by(const BufferWord* word) { return word != nullptr ? static_cast<OclData*>(*word) : nullptr; }

void release(BufferWord* word) {
  // The word is cleared as it is read, so a later release or bind does not meet the old pointer.
  if (word != nullptr) OclReleaseData(std::exchange(*word, nullptr));
}

TolN_Status make_bytes(BufferWord& word, uint32_t bytes) {
  // One row of bytes with alignments of 1 gets no padding, so the buffer has exactly this size.
  // Zero bytes are refused by the geometry check and end as a failure.
  word = OclCreateBuffer({DataType::U8, {bytes, 1, 1}});
  return held_by(&word) != nullptr ? kOk : kFailure;
}

TolN_Status upload_bytes(const void* source, int64_t bytes, OclData* data) {
  // Equal pitches on both sides make OclWriteTensor copy everything in one transfer.
  const CopyPitches dense = {bytes, bytes, bytes};
  return OclWriteTensor({1, bytes, 1, 1, 1}, source, dense, data, dense) ? kOk : kFailure;
}

TolN_Status make_shared_buffer(TolN_Net* net) {
  BufferWord* const word = shared_buffer_word(net);
  // The first bind makes the buffer and later ones find it. Having no place for the pointer is no
  // error.
  if (word == nullptr || held_by(word) != nullptr) return kOk;
  if (!OclIsBufferMode()) {
    // In image mode the buffer is only created here; each constant writes its own part when it is
    // bound.
    const bool wanted = net->takes_run_option() && net->extra_buffer_bytes != 0;
    return wanted ? make_bytes(*word, net->extra_buffer_bytes) : kOk;
  }
  const int64_t bytes = int64_t{net->param_size} - kWeightsDataStart;
  if (bytes <= 0) return kFailure;
  TOLN_TRY(make_bytes(*word, net->param_size));
  // Byte 0 of the buffer is the first byte of weight data, not of the parameters. BindTensor
  // subtracts the same start from a tensor's slot.
  return upload_bytes(parameter_at<std::byte>(*net, kBaseBias + kWeightsDataStart, bytes), bytes, *word);
}

bool is_volume_constant(const TolN_Tensor& tensor) {
  return group_of(tensor.layout) == LayoutGroup::Volume && !is_semi_planar(tensor.layout);
}

// Weights with h = 3, w = 3, d = 1, c = 16 and n = 32 become {9, 16, 32}: the kernel is one row,
// and each output a plane.
Triple constant_extents(const TolN_Tensor& tensor) {
  const Dims& dims = tensor.dims;
  return is_volume_constant(tensor) ? volume_extents(dims)
                                    : Triple{size_product(dims.h, dims.w, dims.d), dims.c, dims.n};
}

// The alignment words of a volume are its pitches in the weights, those of the others their multiples.
TolN_Status upload_constant(const TolN_Net& net, const TolN_Tensor& tensor) {
  const Triple extents = constant_extents(tensor);
  const Room room = room_of(tensor);
  // Both words serve as pitches or multiples below, where zero would make no sense.
  if (room.row < 1 || room.rows < 1) return kFailure;
  const bool volume = is_volume_constant(tensor);
  // For extents {9, 16, 32} and words 4 and 128, the row is 12 and the plane 12 * 16 = 192 rounded
  // up to 256. The second word thus counts elements here, but rows for a volume.
  const int64_t row = volume ? room.row : round_up<int64_t>(extents.d0, room.row);
  const int64_t plane =
      volume ? row * room.rows : round_up<int64_t>(size_product(row, extents.d1), room.rows);

  // The third extent goes in as blocks of one plane each, so the block pitch equals the plane
  // pitch on both sides.
  const CopyShape shape = {element_bytes(tensor.type), extents.d0, extents.d1, 1, extents.d2};
  const CopyPitches host = {row, plane, plane}, device = device_pitches(tensor, 1);
  const auto* source = parameter_at<std::byte>(net, tensor.slot, host_bytes(shape, host, device));
  return OclWriteTensor(shape, source, host, data_of(tensor), device) ? kOk : kFailure;
}

TolN_Status OclBackend_BindTensor(TolN_PrepInstance*, TolN_Net* net, uint32_t offset) {
  TOLN_TRY(make_shared_buffer(net));
  if (net->mem_manager == 0) return kOk;
  TolN_Tensor& tensor = net->tensor(offset);
  const Triple extents = constant_extents(tensor);
  const OclData* const shared = held_by(shared_buffer_word(net));

  if (shared != nullptr && OclIsBufferMode()) {
    // Turns the slot into an offset in the shared copy. The bytes are already there, so this path
    // uploads nothing.
    const int64_t place = int64_t{tensor.slot} - kBaseBias - kWeightsDataStart;
    if (place >= 0) tensor.data = OclCreateTensorSubData(shared, place, tensor.layout, tensor.type, extents);
    return tensor.data != nullptr ? kOk : kFailure;
  }
  if (shared != nullptr) {
    // The upload below is needed even here: the buffer was created without contents, and some
    // objects stand alone in spite of the parent.
    tensor.data =
        OclCreateTensorSubData(shared, tensor.extra_buffer_offset, tensor.layout, tensor.type, extents);
  } else if (is_volume_constant(tensor)) {
    // OclCreateTensorData would round the planes up to kTexel as well; a constant has a fixed
    // number of them.
    tensor.data = OclCreateImage3D({tensor.type, extents, {kTexel, kTexel, 1}});
  } else {
    tensor.data = OclCreateTensorData(tensor.layout, tensor.type, extents);
  }
  return tensor.data != nullptr ? upload_constant(*net, tensor) : kFailure;
}

void OclBackend_UnbindTensor(TolN_PrepInstance*, TolN_Net* net, uint32_t offset) {
  // The shared buffers go with the first tensor unbound, and an offset of 0 releases nothing else.
  release_shared_buffers(net);
  if (offset != 0) OclReleaseData(static_cast<OclData*>(std::exchange(net->tensor(offset).data, nullptr)));
}

TolN_Status OclBackend_AllocRunOption(TolN_PrepInstance*, TolN_Net* net) {
  if (!has_run_option(net)) return kNotSupported;
  if (!wants_option_buffer(net)) return kOk;
  BufferWord* const word = run_option_word(net);
  if (word == nullptr) return kInvalidArgument;
  // A buffer that is already there is kept, whatever its size.
  return held_by(word) != nullptr ? kOk : make_bytes(*word, net->run_option->size);
}

TolN_Status OclBackend_UploadRunOption(TolN_PrepInstance*, TolN_Net* net) {
  if (!has_run_option(net)) return kNotSupported;
  OclData* const buffer = run_option_buffer(net);
  if (!wants_option_buffer(net) || buffer == nullptr) return kOk;
  // The option is copied whole, its header included. If it has outgrown the buffer, the bounds
  // check in OclWriteTensor makes this fail.
  return upload_bytes(net->run_option, net->run_option->size, buffer);
}

// One instance serves all callers; GetInstance ignores its arguments.
constinit TolN_PrepInstance gpu_instance = {&OclBackend, BackendType::OpenCl};

TolN_PrepInstance* OclBackend_GetInstance(const TolN_PrepOps*, BackendType) { return &gpu_instance; }
TolN_Status OclBackend_Init(TolN_PrepInstance*) { return OclRuntime_Acquire() ? kOk : kNoOpenCl; }
void OclBackend_Release(TolN_PrepInstance*) { OclRuntime_Release(); }

}  // namespace

constinit const TolN_PrepOps OclBackend = {
    .GetInstance = OclBackend_GetInstance,
    .Init = OclBackend_Init,
    .Release = OclBackend_Release,
    .BindTensor = OclBackend_BindTensor,
    .UnbindTensor = OclBackend_UnbindTensor,
    .AllocRunOption = OclBackend_AllocRunOption,
    .UploadRunOption = OclBackend_UploadRunOption,
};

OclData* run_option_buffer(const TolN_Net* net) { return held_by(run_option_word(net)); }

void release_shared_buffers(TolN_Net* net) {
  // An option that asks for no device buffer is left untouched, whatever its word contains.
  if (wants_option_buffer(net)) release(run_option_word(net));
  release(shared_buffer_word(net));
}

}  // namespace sumbra
