/*
 * Gives device memory one interface over OpenCL buffers, images and shared virtual memory.
 * Creation measures the padded geometry first and then lets the concrete class allocate from it;
 * image classes replace the measured pitches with the driver's, both when they are allocated and
 * when they are mapped. A null mem_ means that no object exists, and a non-null mapped_ that a
 * mapping is open. The general Write, Read and Clear copy through a mapping and close it again,
 * while buffers enqueue blocking transfers instead.
 */
#include "backends/opencl/memory/data.h"

#include <algorithm>
#include <cstring>

#include "base/arithmetic.h"

namespace sumbra {
namespace {

constexpr cl::Bits kMappable = cl::kMemReadWrite | cl::kMemAllocHostPointer;
constexpr cl::Bits kMapBoth = cl::kMapRead | cl::kMapWrite;
constexpr size_t kTexelElements = 4;

// A null handle counts as released. When OpenCL refuses, the handle stays, so the caller can
// repeat the call.
bool release(cl::Mem& mem) {
  if (mem != nullptr && ocl_clReleaseMemObject(mem) != cl::kSuccess) return false;
  mem = nullptr;
  return true;
}

// OpenCL wants the offset aligned to the device's base address alignment and the region inside the
// parent; otherwise this yields null. The new object keeps the parent alive.
cl::Mem sub_buffer(cl::Mem parent, size_t byte_offset, int64_t bytes) {
  const cl::BufferRegion region = {byte_offset, static_cast<size_t>(bytes)};
  return ocl_clCreateSubBuffer(parent, cl::kMemReadWrite, cl::kBufferRegion, &region, nullptr);
}

}  // namespace

// OpenCL answers a null object exactly when it reports an error, and a missing entry point answers null and
// reports none. So here the object is what is tested.

OclData::~OclData() { OclData::Release(); }

// Starts from a buffer's pitches. Kernels index with 32 bits.
bool OclData::measure(const OclGeometry& geometry) {
  const auto& [type, extents, align] = geometry;
  // Nothing is stored before this test, so a refused geometry leaves the fields as they were.
  if (std::min({extents.d0, extents.d1, extents.d2, align.d0, align.d1, align.d2}) < 1) return false;
  type_ = type;
  // Extents {10, 6, 3} aligned to {4, 4, 1} become {12, 8, 3}: a row pitch of 12, a plane pitch of
  // 96 and, with four-byte elements, 1152 bytes.
  padded_ = {round_up(extents.d0, align.d0), round_up(extents.d1, align.d1), round_up(extents.d2, align.d2)};
  row_pitch_ = padded_.d0;
  plane_pitch_ = size_product(padded_.d0, padded_.d1);
  return GetByteSize() > 0 && GetByteSize() <= UINT32_MAX;
}

bool OclData::Create(const OclGeometry& geometry) {
  // Measuring must come first, because allocation takes its size or image description from the
  // fields that it sets.
  return mem_ != nullptr || (measure(geometry) && allocate());
}

bool OclData::CreateInParent(const OclGeometry& geometry, size_t byte_offset, cl::Mem parent) {
  return mem_ != nullptr || (measure(geometry) && allocate_inside(byte_offset, parent));
}

bool OclData::Release() {
  // The mapping is given back while its object still exists. The calls are qualified because the
  // destructor comes through here too, when the derived part is already gone.
  OclData::Unmap();
  if (!release(mem_)) return false;
  mapped_ = nullptr;
  in_parent_ = false;
  return true;
}

std::byte* OclData::Map() {
  // A second call returns the open mapping instead of enqueuing another, so one Unmap ends it
  // however often Map was called.
  if (mapped_ == nullptr && mem_ != nullptr) mapped_ = static_cast<std::byte*>(map());
  return mapped_;
}

bool OclData::Unmap() {
  // Without an open mapping this succeeds and enqueues nothing, which lets callers unmap
  // unconditionally.
  if (mapped_ != nullptr &&
      ocl_clEnqueueUnmapMemObject(runtime_.queue(), mem_, mapped_, 0, nullptr, nullptr) != cl::kSuccess) {
    return false;
  }
  mapped_ = nullptr;
  return true;
}

bool OclData::Clear() {
  if (Map() == nullptr) return false;
  // The size is read after mapping and includes the padding, so that is zeroed as well.
  std::memset(mapped_, 0, GetByteSize());
  return Unmap();
}

// A map can change an image's pitches, so its size is asked afterwards.
bool OclData::Write(const void* source, int64_t bytes) {
  const bool possible = Map() != nullptr && holds(bytes);
  if (possible) std::memcpy(mapped_, source, bytes);
  // Unmap stands first so that a refused copy still closes the mapping. This also ends a mapping
  // the caller had opened before, whose pointer must not be used again.
  return Unmap() && possible;
}

bool OclData::Read(void* destination, int64_t bytes) {
  const bool possible = Map() != nullptr && holds(bytes);
  if (possible) std::memcpy(destination, mapped_, bytes);
  return Unmap() && possible;
}

// Counted from the plane pitch, so the driver's padding is included. The value outlives Release,
// which is why holds() tests mem_ too.
int64_t OclData::GetByteSize() const { return size_product(plane_pitch_, padded_.d2, element_bytes(type_)); }

bool OclDataBuffer::allocate() {
  mem_ = ocl_clCreateBuffer(runtime_.context(), kMappable, GetByteSize(), nullptr, nullptr);
  return mem_ != nullptr;
}

bool OclDataBuffer::allocate_inside(size_t byte_offset, cl::Mem parent) {
  mem_ = sub_buffer(parent, byte_offset, GetByteSize());
  // Set only once the sub-buffer exists; after a failure the object does not claim to share its
  // parent's bytes.
  in_parent_ = mem_ != nullptr;
  return in_parent_;
}

void* OclDataBuffer::map() {
  return ocl_clEnqueueMapBuffer(runtime_.queue(), mem_, cl::kBlocking, kMapBoth, 0, GetByteSize(), 0, nullptr,
                                nullptr, nullptr);
}

bool OclDataBuffer::Write(const void* source, int64_t bytes) {
  // Zero bytes succeed without a call to OpenCL, even before the buffer is created. Other writes
  // block, so the source may be reused on return.
  if (bytes == 0) return true;
  return holds(bytes) && ocl_clEnqueueWriteBuffer(runtime_.queue(), mem_, cl::kBlocking, 0, bytes, source, 0,
                                                  nullptr, nullptr) == cl::kSuccess;
}

bool OclDataBuffer::Read(void* destination, int64_t bytes) {
  if (bytes == 0) return true;
  return holds(bytes) && ocl_clEnqueueReadBuffer(runtime_.queue(), mem_, cl::kBlocking, 0, bytes, destination,
                                                 0, nullptr, nullptr) == cl::kSuccess;
}

// The base destructor cannot reach the view, so it is released here, before the image itself.
OclDataImage::~OclDataImage() { release(buffer_view_); }

// If only the view fails to go, mem_ is already null, and a repeated call passes the base and
// tries the view again.
bool OclDataImage::Release() { return OclData::Release() && release(buffer_view_); }

cl::Mem OclDataImage::GetBufferMem() {
  // Made on first use and kept until Release. It belongs to this object, so callers must not
  // release it.
  if (buffer_view_ == nullptr && runtime_.vendor() == Vendor::Qualcomm) {
    buffer_view_ = ocl_clCreateBufferFromImageQCOM(mem_, cl::kMemReadWrite, nullptr);
  }
  return buffer_view_;
}

// Only Qualcomm tells an image's pitches without mapping it.
bool OclDataImage::allocate() {
  const cl::ImageFormat texel = format();
  const cl::ImageDescription image = description();
  mem_ = ocl_clCreateImage(runtime_.context(), kMappable, &texel, &image, nullptr, nullptr);
  if (mem_ == nullptr) return false;
  // Elsewhere the image is mapped and unmapped at once, just for the pitches that map() records on
  // the way.
  if (runtime_.vendor() == Vendor::Qualcomm ? query_pitches() : Map() != nullptr && Unmap()) return true;
  // An image whose pitches are unknown could not be addressed, so it is not kept.
  Release();
  return false;
}

// Works from the description alone and needs no image, so allocate_inside can call it before there
// is one.
bool OclDataImage::query_pitches() {
  const cl::ImageFormat texel = format();
  const cl::ImageDescription image = description();
  const auto query = [&](cl::Uint what, size_t& bytes) {
    return ocl_clGetDeviceImageInfoQCOM(runtime_.device(), image.width, image.height, &texel, what,
                                        sizeof bytes, &bytes, nullptr) == cl::kSuccess;
  };
  // For a 2D image the slice size stays 0, and its set_pitches ignores that argument.
  size_t row_bytes = 0, slice_bytes = 0;
  if (!query(cl::kImageRowBytes, row_bytes)) return false;
  if (image.type == cl::kImage2DArray && !query(cl::kImageSliceBytes, slice_bytes)) return false;
  set_pitches(row_bytes, slice_bytes);
  return true;
}

void* OclDataImage::map() {
  const cl::ImageDescription image = description();
  // A 2D image has no layers, yet OpenCL wants a depth of one in its region.
  const size_t origin[3] = {}, region[3] = {image.width, image.height, std::max<size_t>(image.array_size, 1)};
  size_t row_bytes = 0, slice_bytes = 0;
  void* const pointer = ocl_clEnqueueMapImage(runtime_.queue(), mem_, cl::kBlocking, kMapBoth, origin, region,
                                              &row_bytes, &slice_bytes, 0, nullptr, nullptr, nullptr);
  if (pointer != nullptr) set_pitches(row_bytes, slice_bytes);
  return pointer;
}

cl::ImageFormat OclDataImage2D::format() const {
  return {cl::kRgba, type_ == DataType::F16 ? cl::kHalfFloat : cl::kFloat};
}

cl::ImageDescription OclDataImage2D::description() const {
  // A whole plane is laid out along one image row. Padded extents {12, 16, 32} give 12 * 16 / 4 =
  // 48 texels by 32 rows.
  return {.type = cl::kImage2D,
          .width = divide_up<size_t>(padded_.d0 * padded_.d1, kTexelElements),
          .height = static_cast<size_t>(padded_.d2)};
}

void OclDataImage2D::set_pitches(size_t row_bytes, size_t) {
  // Only the plane pitch changes, since the rows of a plane follow each other without gaps. If
  // those 48 half-float texels, 384 bytes, get a pitch of 512 bytes, the plane pitch becomes 256
  // elements and the row pitch stays 12.
  plane_pitch_ = static_cast<int64_t>(row_bytes) / element_bytes(type_);
}

bool OclDataImage2D::allocate_inside(size_t byte_offset, cl::Mem parent) {
  if (runtime_.vendor() != Vendor::Qualcomm) return allocate();
  // The pitches must be known before anything is made: both the image's row pitch and the size of
  // the sub-buffer depend on them.
  if (!query_pitches()) return false;
  const cl::ImageFormat texel = format();
  cl::ImageDescription image = description();
  image.row_pitch = plane_pitch_ * element_bytes(type_);
  image.buffer = sub_buffer(parent, byte_offset, GetByteSize());
  if (image.buffer == nullptr) return false;
  mem_ = ocl_clCreateImage(runtime_.context(), cl::kMemReadWrite, &texel, &image, nullptr, nullptr);
  release(image.buffer);  // the image keeps a reference of its own
  in_parent_ = mem_ != nullptr;
  return in_parent_;
}

cl::ImageFormat OclDataImage3D::format() const {
  // Two-byte integers use half-float channels, which have the same width, so byte pitches still
  // divide into whole elements.
  const bool narrow = type_ == DataType::F16 || type_ == DataType::U16 || type_ == DataType::S16;
  return {cl::kRgba, narrow ? cl::kHalfFloat : cl::kFloat};
}

cl::ImageDescription OclDataImage3D::description() const {
  // Padded extents {12, 8, 3} give 3 texels by 8 rows in 3 layers.
  return {.type = cl::kImage2DArray,
          .width = divide_up<size_t>(padded_.d0, kTexelElements),
          .height = static_cast<size_t>(padded_.d1),
          .array_size = static_cast<size_t>(padded_.d2)};
}

void OclDataImage3D::set_pitches(size_t row_bytes, size_t slice_bytes) {
  row_pitch_ = static_cast<int64_t>(row_bytes) / element_bytes(type_);
  plane_pitch_ = static_cast<int64_t>(slice_bytes) / element_bytes(type_);
}

bool OclDataSVM::allocate() {
  // What is stored is an address, not a memory object, so it must not reach the base's map, unmap
  // or release calls; this class overrides each of them.
  mem_ = static_cast<cl::Mem>(ocl_clSVMAlloc(runtime_.context(), cl::kMemReadWrite, GetByteSize(), 0));
  return mem_ != nullptr;
}

void* OclDataSVM::map() {
  const cl::Status status = ocl_clEnqueueSVMMap(runtime_.queue(), cl::kBlocking, kMapBoth, mem_,
                                                GetByteSize(), 0, nullptr, nullptr);
  // Mapping does not move shared memory, so the address itself is the mapped pointer.
  return status == cl::kSuccess ? mem_ : nullptr;
}

bool OclDataSVM::Unmap() {
  if (mapped_ != nullptr &&
      ocl_clEnqueueSVMUnmap(runtime_.queue(), mem_, 0, nullptr, nullptr) != cl::kSuccess) {
    return false;
  }
  mapped_ = nullptr;
  return true;
}

// Unlike the release of a handle, freeing does not wait for what is enqueued.
bool OclDataSVM::Release() {
  if (mem_ == nullptr) return true;
  Unmap();
  // This also waits for the unmap just enqueued.
  OclFinish();
  ocl_clSVMFree(runtime_.context(), mem_);
  // With this null, the base destructor that runs afterwards finds nothing to release.
  mem_ = nullptr;
  mapped_ = nullptr;
  return true;
}

}  // namespace sumbra
