// The records of a model description. A description is a ready image of one net's object heap: the
// TolN_Net header at offset 0, then layers, tensors and operator environments that name each other by
// byte offsets from the header (0 is none). The engine uses the image in place, so every struct here is a
// stored format, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sumbra {

struct TolN_NetOps;
struct TolN_PrepInstance;
struct TolN_ForwardOption;
struct TolN_RunOption;

static_assert(sizeof(void*) == 8, "stored records hold 64-bit pointers");

enum class TolN_BackendType : uint32_t { None = 0, Cpu = 2, OpenCl = 3, Dsp = 4, Vpu = 6 };

// The low four bits are the bytes of one element.
enum class TolN_DataType : uint32_t { None = 0, F32 = 20, F16 = 34, U8 = 49, S32 = 68, U16 = 82, S16 = 98 };

enum class TolN_Layout : uint32_t {
  NCHW = 0,
  ConvWeights = 1,
  Vector = 2,  // biases, scales, slopes
  InnerProductWeights = 3,
  NHWC = 4,

  NV21 = 16,  // Y plane, then V, U pairs
  NV12 = 17,  // Y plane, then U, V pairs
  NCDHW = 18,
  NDHWC = 19,
  YV12 = 23,
  I420 = 24,
  YUV422P = 25,
  YUYV = 26,
  UYVY = 46,

  // Packed weights of the cached convolution.
  Cached1x1 = 35,
  Cached3x3S1 = 36,
  Cached3x3S2 = 37,
  CachedWinograd = 38,

  // One plane of an image, given as an input of its own.
  PlaneY = 39,
  PlaneU = 40,
  PlaneV = 41,
  PlaneUV = 42,
  PlaneVU = 43,
};

using BackendType = TolN_BackendType;
using DataType = TolN_DataType;
using Layout = TolN_Layout;

constexpr int element_bytes(DataType type) { return static_cast<int>(static_cast<uint32_t>(type) & 15); }

constexpr bool is_semi_planar(Layout layout) { return layout == Layout::NV21 || layout == Layout::NV12; }

// Extents, or the alignments that pair with them. Axis words of layers index it in this order.
struct Dims {
  static constexpr int kRank = 5;

  int32_t n = 1, c = 1, h = 1, w = 1, d = 1;

  constexpr int32_t& operator[](int axis) { return this->*kAxes[axis]; }
  constexpr int32_t operator[](int axis) const { return this->*kAxes[axis]; }
  friend constexpr bool operator==(const Dims&, const Dims&) = default;

 private:
  static constexpr int32_t Dims::*kAxes[kRank] = {&Dims::n, &Dims::c, &Dims::h, &Dims::w, &Dims::d};
};
static_assert(sizeof(Dims) == 20);

// A fixed number of words. A single one stands in `value`; more stand in an array at that offset.
struct TolN_Vector {
  uint32_t value = 0;
  uint32_t count = 0;
};

// A growing array of words; as a region heap's descriptor, of FreeBlocks.
struct TolN_List {
  uint32_t capacity = 0;
  uint32_t count = 0;
  uint32_t offset = 0;
};

struct FreeBlock {
  uint32_t base;
  uint32_t size;
  friend constexpr bool operator==(const FreeBlock&, const FreeBlock&) = default;
};

enum TensorRole : uint32_t { kActivation = 1 << 0, kNetInput = 1 << 1, kNetOutput = 1 << 2 };

struct TolN_Tensor {
  uint32_t role = 0;  // TensorRole bits; 0 for a parameter tensor
  uint32_t use_count = 0;
  uint32_t slot = 0;  // activation: 1-based index of its planned place; parameter: offset from param_base
  uint32_t reserved0 = 0;
  DataType type = DataType::F32;
  Layout layout = Layout::NCHW;
  Dims align;
  Dims dims;
  float scale = 1.0f;  // an 8-bit value q stands for scale * (q - zero_point)
  int32_t zero_point = 0;
  uint32_t reserved1[2] = {};
  void* data = nullptr;  // host memory, or the GPU's memory object; the CPU leaves it null for parameters
  uint32_t producer = 0;
  uint32_t extra_buffer_offset = 0;  // GPU image mode: a constant's place in the net's extra device buffer
  uint32_t reserved2[4] = {};
};
static_assert(sizeof(TolN_Tensor) == 112 && offsetof(TolN_Tensor, dims) == 44 &&
              offsetof(TolN_Tensor, data) == 80 && offsetof(TolN_Tensor, extra_buffer_offset) == 92);

// The head of every layer record.
struct TolN_Layer {
  uint32_t class_word = 0;
  uint32_t env = 0;
  TolN_Vector outputs;
  TolN_Vector inputs;
  TolN_Vector constants;  // the parameter tensors it owns: weights first, then bias and the rest
};
static_assert(sizeof(TolN_Layer) == 32);

// What an Input or Output layer knows of the caller's buffer.
struct CallerBuffer {
  void* data = nullptr;
  DataType type = DataType::F32;
  Layout layout = Layout::NCHW;
  std::array<int32_t, 5> align = {1, 1, 1, 1, 1};  // pitch multiples, innermost first
  Dims dims;
};
static_assert(sizeof(CallerBuffer) == 56);

// The first bytes of both images of a model; a description and its weights agree on all of them.
struct ModelVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t flag_word = 0;
  uint32_t revision = 0;  // of the model tools; decides where operators take scratch memory from
  friend constexpr bool operator==(const ModelVersion&, const ModelVersion&) = default;
};

struct WeightsHeader {
  ModelVersion version;
  uint64_t model_id = 0;
};

enum NetFlag : uint32_t {
  kInputsChanged = 1u << 0,
  kOutputsChanged = 1u << 1,
  kNeedsPrepare = 1u << 2,
  kOwnsWorkBuffer = 1u << 5,
  kPartialRun = 1u << 7,
  kMemoryBound = 1u << 8,       // the memory manager's AllocAll has been called
  kWorkRealigned = 1u << 9,     // aligning the work buffer cost bytes that work_size counts
  kOperatorsBound = 1u << 10,   // every BindMem has succeeded
  kHoldsSharedWord = 1u << 11,  // GPU: the work heap has given out the first word
  kConfigurable = 1u << 28,
};

// Offset of the first byte of the weights and of the work buffer from their bases, so that 0 means none.
inline constexpr uint32_t kBaseBias = 8;

// Offset of the first parameter tensor's data in the weights.
inline constexpr uint32_t kWeightsDataStart = 128;

struct LayerLists {
  TolN_List inputs, middle, outputs;
};

struct TolN_Net {
  uint32_t heap_size;  // bytes of the whole description
  uint32_t free_count;
  const TolN_NetOps* ops;
  ModelVersion version;
  uint64_t model_id;
  uint32_t used_end;
  BackendType backend;
  TolN_PrepInstance* prep;
  uintptr_t param_base;
  uintptr_t work_base;
  uint32_t param_size;
  TolN_List param_heap;
  uint32_t work_size;
  TolN_List work_heap;
  TolN_List tensors;  // the activation tensors
  LayerLists layers;
  uint32_t mem_manager;
  uint32_t flags;  // NetFlag bits
  const TolN_ForwardOption* forward_option;
  uint32_t header_revision;
  TolN_List param_ids;  // tunable parameters, ascending
  TolN_List param_places;
  union {
    uint32_t cache_tensor;        // CPU: the scratch that cached convolutions share
    uint32_t extra_buffer_bytes;  // GPU image mode
  };
  // A header ends here at revision 0 and other records follow, so ask before touching the rest.
  TolN_RunOption* run_option;
  LayerLists partial_layers;

  bool has(NetFlag flag) const { return (flags & flag) != 0; }
  void set(NetFlag flag, bool on = true) { flags = on ? flags | flag : flags & ~flag; }
  void clear(NetFlag flag) { set(flag, false); }

  bool takes_run_option() const { return has(kConfigurable) && header_revision >= 1; }
  bool takes_partial_run() const { return has(kConfigurable) && header_revision >= 2; }

  template <class T>
  T& at(uint32_t offset) {
    return *reinterpret_cast<T*>(reinterpret_cast<std::byte*>(this) + offset);
  }
  TolN_Tensor& tensor(uint32_t offset) { return at<TolN_Tensor>(offset); }
  TolN_Layer& layer(uint32_t offset) { return at<TolN_Layer>(offset); }

  uint32_t offset_of(const void* record) const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record) - reinterpret_cast<uintptr_t>(this));
  }

  std::span<uint32_t> elements(TolN_Vector& vector) {
    return {vector.count > 1 ? &at<uint32_t>(vector.value) : &vector.value, vector.count};
  }
  template <class T = uint32_t>
  std::span<T> elements(const TolN_List& list) {
    return list.count > 0 ? std::span<T>(&at<T>(list.offset), list.count) : std::span<T>();
  }

  // The tensor that element `index` of a layer's vector names; null when there are fewer.
  TolN_Tensor* tensor(TolN_Vector& vector, size_t index) {
    return index < vector.count ? &tensor(elements(vector)[index]) : nullptr;
  }
};
static_assert(sizeof(TolN_Net) == 248 && offsetof(TolN_Net, param_size) == 72 &&
              offsetof(TolN_Net, layers) == 116 && offsetof(TolN_Net, forward_option) == 160 &&
              offsetof(TolN_Net, run_option) == 200 && offsetof(TolN_Net, partial_layers) == 208);

constexpr uint32_t header_bytes(uint32_t header_revision) {
  if (header_revision >= 2) return sizeof(TolN_Net);
  return header_revision == 1 ? offsetof(TolN_Net, partial_layers) : offsetof(TolN_Net, run_option);
}

}  // namespace sumbra
