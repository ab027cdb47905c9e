// The remote interface "quil_1_1" as both sides see it. The first input buffer of a call is a record of the
// method's scalar arguments, and the first output buffer its reply. Padding is sent as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/records.h"

namespace sumbra::dsp {

inline constexpr char kInterfaceName[] = "quil_1_1";

enum class Method : uint32_t {
  Method0 = 0,
  Create = 1,
  Forward1 = 2,
  Forward4 = 3,
  Forward8 = 4,
  Destroy = 5,
  GetDescriptors = 6,
  SetRunOption = 7,
  ExportRunOption = 8,
  SetRunFlag = 9,
  SetParam = 10,
};

constexpr uint32_t scalars_of(Method method, uint32_t input_buffers, uint32_t output_buffers) {
  return static_cast<uint32_t>(method) << 24 | input_buffers << 16 | output_buffers << 8;
}
static_assert(scalars_of(Method::Forward8, 10, 9) == 0x040a0900);

// The caller's buffer for one input or output of a net.
struct TolN_HvxTensorDesc {
  void* data = nullptr;
  Dims dims = {0, 0, 0, 0, 0};
  std::array<int32_t, 4> align = {};  // pitch multiples, innermost first
  DataType type = DataType::None;
  Layout layout = Layout::NCHW;
  float scale = 0;
  int32_t zero_point = 0;
  uint32_t pad = 0;
};
static_assert(sizeof(TolN_HvxTensorDesc) == 64 && offsetof(TolN_HvxTensorDesc, dims) == 8 &&
              offsetof(TolN_HvxTensorDesc, align) == 28 && offsetof(TolN_HvxTensorDesc, type) == 44 &&
              offsetof(TolN_HvxTensorDesc, scale) == 52);

using NetId = uint64_t;

struct CreateCall {
  uint32_t description_size;
  uint32_t weights_size;
  uint32_t work_size;
};
static_assert(sizeof(CreateCall) == 12);

struct CreateReply {
  NetId id;
  int32_t result;
  uint32_t pad;
};
static_assert(sizeof(CreateReply) == 16);

template <size_t Buffers>
struct ForwardCall {
  NetId id = 0;
  uint32_t descriptor_count = 0;
  std::array<uint32_t, Buffers> input_sizes = {};
  std::array<uint32_t, Buffers> output_sizes = {};
  uint32_t pad = 0;
};
static_assert(sizeof(ForwardCall<1>) == 24 && sizeof(ForwardCall<4>) == 48 && sizeof(ForwardCall<8>) == 80 &&
              offsetof(ForwardCall<8>, output_sizes) == 44);

// With a flag, or with the length of a buffer that is sent.
struct WordCall {
  NetId id;
  uint32_t word;
  uint32_t pad = 0;
};
static_assert(sizeof(WordCall) == 16);

// With an array that is sent and comes back rewritten; the lengths count its elements.
struct ExchangeCall {
  NetId id;
  uint32_t sent_length;
  uint32_t returned_length;
};
static_assert(sizeof(ExchangeCall) == 16);

struct SetParamCall {
  NetId id = 0;
  uint32_t parameter = 0;
  uint32_t pad0 = 0;
  uint64_t value = 0;  // the parameter's bytes, zero-extended
  DataType type = DataType::None;
  uint32_t pad1 = 0;
};
static_assert(sizeof(SetParamCall) == 32 && offsetof(SetParamCall, value) == 16 &&
              offsetof(SetParamCall, type) == 24);

}  // namespace sumbra::dsp
