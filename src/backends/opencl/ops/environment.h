// What the stored environments of GPU operators are made of. Each is a struct that begins with its class
// word and its `kernels`, an array of slots. One with temporaries also names them, for the driver to clear
// when a net is created and to release when it is destroyed:
//
//   auto owned() { return std::array{&gates, &cells}; }  // BindMem makes their objects
//   auto planned() { return std::array{&padded}; }       // their objects are the memory manager's
//   void reset(Reset why);                               // anything else, done after those
//
// A last slot that the stored format puts among the other words is called `detached_kernel`.
#pragma once

#include <bit>

#include "backends/opencl/memory/tensor.h"
#include "backends/opencl/runtime/kernel.h"
#include "base/status.h"

namespace sumbra {

enum class Reset {
  Forget,   // pointer words hold whatever the model stored
  Release,  // they hold what was made, or null
};

// A tensor record inside an environment, where it is only 4-byte aligned.
struct Temporary {
  uint32_t reserved0[4] = {};
  DataType type = DataType::F32;
  Layout layout = Layout::NCHW;
  Room room = {};
  Dims dims = {};
  uint32_t reserved1[4] = {};
  Unaligned<OclData*> data = nullptr;
  uint32_t reserved2[6] = {};

  static Temporary copy_of(const TolN_Tensor& tensor) { return std::bit_cast<Temporary>(tensor); }
  TolN_Tensor tensor() const { return std::bit_cast<TolN_Tensor>(*this); }

  // Takes a new object; kFailure for null.
  TolN_Status own(OclData* object) {
    OclReleaseData(std::exchange(data, object));
    return object != nullptr ? kOk : kFailure;
  }

  // Takes a new buffer as large as its room.
  TolN_Status own_buffer() { return own(OclCreateBuffer({type, {room.row, room.rows, room.planes}})); }
};
static_assert(alignof(Temporary) == 4 && offsetof(Temporary, data) == offsetof(TolN_Tensor, data));

struct NoKernelEnv {
  uint32_t class_word = 0;
};

// One kernel and no word that anything reads.
struct SingleKernelEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  uint32_t reserved[32] = {};
};
static_assert(sizeof(SingleKernelEnv) == 204);

// One kernel, of which the model chose a form.
template <class Variant>
struct VariantEnv {
  uint32_t class_word = 0;
  OclKernelSlot kernels[1] = {};
  Variant variant = {};
  uint32_t reserved[31] = {};
};

}  // namespace sumbra
