/*
 * Moves data across the two ends of a net that runs on an OpenCL device. Prepare checks the
 * caller's buffer against the tensor, makes a conversion kernel and a staging object where the
 * data types differ, and reserves a planar host copy for interleaved channels. Forward then walks
 * the chain: an input is rearranged, written to the device and converted, and an output takes the
 * same stages backwards. An End is built anew for each call, so what lasts between calls is in
 * IoOclEnv, and Forward relies on a Prepare that succeeded for the same buffer.
 */
#include "backends/opencl/ops/io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/layers/io.h"

namespace sumbra {
namespace {

using InputOp = OclOp<TolN_InputLayer, IoOclEnv>;
using OutputOp = OclOp<TolN_OutputLayer, IoOclEnv>;

enum class Direction { In, Out };

// A four-byte integer type that only GPU outputs have.
constexpr DataType kU32{116};

constexpr bool is_float(DataType type) { return type == DataType::F32 || type == DataType::F16; }
constexpr bool is_convertible(DataType type) { return is_float(type) || type == DataType::U8; }
constexpr bool is_integer_output(DataType type) {
  return type == DataType::S32 || type == DataType::U16 || type == DataType::S16 || type == kU32;
}

// For two different types; null when no kernel converts them.
const char* conversion_kernel(Direction direction, DataType caller, DataType tensor) {
  if (!is_convertible(caller) || !is_float(tensor)) return nullptr;
  if (caller == DataType::U8) return direction == Direction::In ? "uchar2dt" : "dt2uchar";
  // Both types are floats here and they differ, so the source alone names the kernel: an F16
  // tensor read into an F32 buffer takes half2float.
  const DataType source = direction == Direction::In ? caller : tensor;
  return source == DataType::F32 ? "float2half" : "half2float";
}

template <size_t Bytes>
void copy_strided(std::byte* to, int64_t to_step, const std::byte* from, int64_t from_step, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    std::memcpy(to + i * to_step * Bytes, from + i * from_step * Bytes, Bytes);
}

// One end of a net: a caller's buffer, a tensor, and what stands between them.
class End {
 public:
  explicit End(const InputOp& op)
      : End(op, op.env(), op.layer().caller, *op.output_tensor(), Direction::In) {}
  explicit End(const OutputOp& op)
      : End(op, op.env(), op.layer().caller, *op.input_tensor(), Direction::Out) {}

  bool layouts_agree() const { return !is_semi_planar(tensor_.layout) || caller_.layout == tensor_.layout; }

  TolN_Status prepare() {
    const auto& align = caller_.align;
    // Pitches are rounded up to these, so each must be at least 1. The fourth is used only for
    // interleaved buffers, whose pixel pitch takes the first one, and goes unchecked for other
    // layouts.
    if (std::min({align[0], align[1], align[2], interleaved() ? align[3] : 1}) < 1) return kInvalidArgument;
    if (!fits_in(tensor_)) return kInvalidArgument;
    // Comes before the staging check, because it decides whether a staging object is needed and
    // allocates it.
    TOLN_TRY(choose_conversion());
    if (env_.converts != 0) {
      if (!fits_in(env_.staging.tensor())) return kInvalidArgument;
      TOLN_TRY(set_conversion_arguments());
    }
    return interleaved() ? reserve_planar_copy() : kOk;
  }

  TolN_Status upload() const {
    if (interleaved()) TOLN_TRY(rearrange());
    const TolN_Tensor target = device_side();
    const auto write = is_semi_planar(caller_.layout) ? OclWriteSemiPlanar : OclWriteTensor;
    if (!write(shape(target), host_side(), host_pitches(), data_of(target), pitches_in(target)))
      return kNotLoaded;
    return op_.run({0});
  }

  TolN_Status download() const {
    // The kernel fills the staging object that is read next, and rearrange in turn needs the
    // finished read, so this order is fixed.
    TOLN_TRY(op_.run({0}));
    const TolN_Tensor source = device_side();
    const auto read = is_semi_planar(caller_.layout) ? OclReadSemiPlanar : OclReadTensor;
    if (!read(shape(source), data_of(source), pitches_in(source), host_side(), host_pitches()))
      return kNotLoaded;
    return interleaved() ? rearrange() : kOk;
  }

 private:
  End(const OclOpBase& op, IoOclEnv& env, const CallerBuffer& caller, const TolN_Tensor& tensor,
      Direction direction)
      : op_(op), env_(env), caller_(caller), tensor_(tensor), direction_(direction) {}

  bool interleaved() const { return caller_.layout == Layout::NHWC || caller_.layout == Layout::NDHWC; }
  void* host_side() const { return interleaved() ? static_cast<std::byte*>(env_.planar_copy) : caller_.data; }
  // With a conversion the host exchanges data with the staging object alone, and the kernel moves
  // it from or to the tensor.
  TolN_Tensor device_side() const { return env_.converts != 0 ? env_.staging.tensor() : tensor_; }
  static CopyPitches pitches_in(const TolN_Tensor& tensor) { return device_pitches(tensor, tensor.dims.d); }

  CopyShape shape(const TolN_Tensor& device) const {
    const auto& [n, c, h, w, d] = caller_.dims;
    // A semi-planar picture is copied as one block; otherwise each channel of each batch is a
    // block, so n = 2 and c = 3 give 6.
    return {element_bytes(device.type), w, h, d, is_semi_planar(caller_.layout) ? n : size_product(c, n)};
  }

  // The pitch of `count` things of `size` elements, under one of the caller's alignments.
  int64_t pitch(int64_t count, int64_t size, size_t alignment) const {
    return round_up<int64_t>(size_product(count, size), caller_.align[alignment]);
  }

  CopyPitches host_pitches() const {
    // Each pitch builds on the one before and counts elements. With w = 5, h = 3, d = 1 and
    // alignments 4, 1, 1 the row is 8 and the plane and the block are 24.
    const int64_t row = pitch(caller_.dims.w, 1, 0), plane = pitch(caller_.dims.h, row, 1);
    return {row, plane, pitch(caller_.dims.d, plane, 2)};
  }

  bool fits_in(const TolN_Tensor& device) const {
    return is_semi_planar(caller_.layout)
               ? fits_semi_planar(shape(device), host_pitches(), data_of(device), pitches_in(device))
               : fits(shape(device), data_of(device), pitches_in(device));
  }

  // The tensor's type never changes, so what was made for the caller's type stays right.
  TolN_Status choose_conversion() {
    // A repeated Prepare with the same caller's type keeps the kernel and the staging object.
    if (env_.converts != 0 && env_.staging.type == caller_.type) return kOk;
    drop_conversion();
    if (caller_.type == tensor_.type) {
      const bool known =
          is_convertible(caller_.type) || (direction_ == Direction::Out && is_integer_output(caller_.type));
      return known ? kOk : kInvalidArgument;
    }
    const char* const kernel = conversion_kernel(direction_, caller_.type, tensor_.type);
    if (kernel == nullptr) return kInvalidArgument;
    if (!OclCreateKernel(env_.kernels[0], kernel, tensor_.type)) return kNoBackend;

    env_.staging.type = caller_.type;
    // Sized by the staging's stored dims, not the caller's, so that callers of different sizes can
    // share the object. Bytes are staged in a buffer, floats in a 3D image.
    const OclGeometry geometry = {caller_.type, volume_extents(env_.staging.dims), {kTexel, kTexel, 1}};
    const TolN_Status status = env_.staging.own(caller_.type == DataType::U8 ? OclCreateBuffer(geometry)
                                                                             : OclCreateImage3D(geometry));
    // Set before the status is looked at; on failure drop_conversion puts it back to 0, and the
    // next Prepare starts afresh.
    env_.converts = 1;
    if (status != kOk) drop_conversion();
    return status;
  }

  void drop_conversion() {
    OclDestroyKernel(env_.kernels[0]);
    OclReleaseData(std::exchange(env_.staging.data, nullptr));
    env_.converts = 0;
  }

  TolN_Status set_conversion_arguments() const {
    OclOperand from = OclOperand::with_object_pitches(env_.staging.tensor());
    OclOperand to = OclOperand::with_object_pitches(tensor_);
    // Swapped before the record is built, so that the arguments and the pitches are both in the
    // order source, target.
    if (direction_ == Direction::Out) std::swap(from, to);
    return op_.set(0, {from, to, record<4>({from.pitches, to.pitches})}, tensor_.dims);
  }

  TolN_Status reserve_planar_copy() {
    // Pitches count elements, hence the element size: n = 1, c = 3, a block of 24 and F32 need 288
    // bytes.
    const int64_t bytes =
        size_product(caller_.dims.n, caller_.dims.c, host_pitches().block, element_bytes(caller_.type));
    if (bytes <= env_.planar_copy_bytes) return kOk;
    // The size is kept in 32 bits, so a larger one is refused. The old copy is freed only after
    // the new one is allocated, and stays usable if that fails.
    void* const copy = bytes <= UINT32_MAX ? std::calloc(bytes, 1) : nullptr;
    if (copy == nullptr) return kFailure;
    std::free(std::exchange(env_.planar_copy, static_cast<std::byte*>(copy)));
    env_.planar_copy_bytes = static_cast<uint32_t>(bytes);
    return kOk;
  }

  // Between the caller's interleaved buffer and its planar copy.
  TolN_Status rearrange() const {
    if (!is_convertible(caller_.type)) return kInvalidArgument;
    const Dims& dims = caller_.dims;
    const int64_t size = element_bytes(caller_.type);
    const auto copy = size == 4 ? copy_strided<4> : size == 2 ? copy_strided<2> : copy_strided<1>;
    // Strides of the caller's buffer in elements, innermost first. With c = 3, w = 2 and
    // alignments of 1, a pixel takes 3 and a row 6.
    const int64_t pixel = pitch(dims.c, 1, 0), row = pitch(dims.w, pixel, 1), plane = pitch(dims.h, row, 2);
    const int64_t batch = pitch(dims.d, plane, 3);
    const CopyPitches planar = host_pitches();

    // A block is one channel of one batch: with c = 3, block 4 is channel 1 of batch 1. The
    // channel only shifts the start, and the pixel stride then steps over the other channels.
    for (int64_t block = 0; block < int64_t{dims.n} * dims.c; ++block) {
      for (int64_t z = 0; z < dims.d; ++z) {
        for (int64_t y = 0; y < dims.h; ++y) {
          std::byte* const ours =
              env_.planar_copy + (block * planar.block + z * planar.plane + y * planar.row) * size;
          std::byte* const theirs = static_cast<std::byte*>(caller_.data) +
                                    (block / dims.c * batch + z * plane + y * row + block % dims.c) * size;
          direction_ == Direction::In ? copy(ours, 1, theirs, pixel, dims.w)
                                      : copy(theirs, pixel, ours, 1, dims.w);
        }
      }
    }
    return kOk;
  }

  const OclOpBase& op_;
  IoOclEnv& env_;
  const CallerBuffer& caller_;
  const TolN_Tensor& tensor_;
  Direction direction_;
};

// A capacity with a zero in it sets no limit.
bool within_capacity(const Dims& dims, const Dims& capacity) {
  const auto& [n, c, h, w, d] = capacity;
  if (n == 0 || c == 0 || h == 0 || w == 0 || d == 0) return true;
  // Channels must match exactly, while the other sizes may be smaller than the capacity.
  return dims.n <= n && dims.c == c && dims.h <= h && dims.w <= w && dims.d <= d;
}

// Shape, capacity and layout are checked even without a caller's buffer; a null pointer skips only
// the rest, and Forward then uploads nothing.
TolN_Status mf_TolN_Input_OCL_Prepare(const InputOp& op) {
  const CallerBuffer& caller = op.layer().caller;
  if (caller.dims != op.output_tensor()->dims) return kShapeMismatch;
  End end(op);
  if (!within_capacity(caller.dims, op.env().staging.dims) || !end.layouts_agree()) return kInvalidArgument;
  return caller.data != nullptr ? end.prepare() : kOk;
}

TolN_Status mf_TolN_Input_OCL_Forward(const InputOp& op) {
  return op.layer().caller.data != nullptr ? End(op).upload() : kOk;
}

TolN_Status mf_TolN_Output_OCL_Prepare(const OutputOp& op) {
  if (op.layer().caller.data == nullptr) return kOk;
  End end(op);
  return end.layouts_agree() ? end.prepare() : kInvalidArgument;
}

TolN_Status mf_TolN_Output_OCL_Forward(const OutputOp& op) {
  return op.layer().caller.data != nullptr ? End(op).download() : kOk;
}

}  // namespace

// Frees the planar copy only on Release; for another reason the pointer is just forgotten. With
// converts at 0, the next choose_conversion makes its kernel and staging object anew.
void IoOclEnv::reset(Reset why) {
  if (why == Reset::Release) std::free(planar_copy);
  planar_copy = nullptr;
  planar_copy_bytes = 0;
  converts = 0;
}

// BindMem has nothing to make: which kernel is needed depends on the caller's data type.
constinit const OclOperatorClass kInputOclClass =
    ocl_class<nullptr, mf_TolN_Input_OCL_Prepare, mf_TolN_Input_OCL_Forward>({.inputs = 0});
constinit const OclOperatorClass kOutputOclClass =
    ocl_class<nullptr, mf_TolN_Output_OCL_Prepare, mf_TolN_Output_OCL_Forward>({.outputs = 0});

}  // namespace sumbra
