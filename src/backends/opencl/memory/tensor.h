// Tensors on the device: which memory object a layout gets, the pitches that kernels and copies must use,
// and the copies between host and device.
#pragma once

#include <bit>

#include "backends/opencl/memory/data.h"
#include "base/arithmetic.h"

namespace sumbra {

// Rows and planes are padded to whole texels.
inline constexpr int32_t kTexel = 4;

// Two more forms of weights, which only GPU models have.
inline constexpr Layout kGpuWeights15{15}, kGpuWeights20{20};

enum class LayoutGroup {
  None,
  Volume,  // activations
  Sheet,   // weights
  Line,    // always a buffer
};
LayoutGroup group_of(Layout layout);

// Each answers a new object, or null. The images are buffers in buffer mode, and OclCreateImage2D takes an
// alignment of 0 to ask for those of a sheet.
OclData* OclCreateTensorData(Layout layout, DataType type, const Triple& extents);
OclData* OclCreateTensorSubData(const OclData* parent, size_t byte_offset, Layout layout, DataType type,
                                const Triple& extents);
OclData* OclCreateBuffer(const OclGeometry& geometry);
OclData* OclCreateImage2D(OclGeometry geometry);
OclData* OclCreateImage3D(const OclGeometry& geometry);

inline void OclReleaseData(OclData* data) { delete data; }
inline cl::Mem OclGetMem(const OclData* data) { return data != nullptr ? data->GetMem() : nullptr; }
inline OclData* data_of(const TolN_Tensor& tensor) { return static_cast<OclData*>(tensor.data); }

// W, H and all planes.
inline Triple volume_extents(const Dims& dims) {
  return {dims.w, dims.h, size_product(dims.d, dims.c, dims.n)};
}

// On the GPU a tensor's first alignment words are no multiples but its room: the elements of a row, the
// rows of a plane, and the planes.
struct Room {
  int32_t row = 1, rows = 1, planes = 1;
  int32_t reserved[2] = {1, 1};
};
inline Room room_of(const TolN_Tensor& tensor) { return std::bit_cast<Room>(tensor.align); }

// 0 for a tensor without an object.
int64_t OclGetRowPitch(const TolN_Tensor& tensor);
int64_t OclGetSlicePitch(const TolN_Tensor& tensor);

// What a copy moves: blocks of planes of rows.
struct CopyShape {
  int64_t element_bytes, w, h, planes, blocks;
};

// Of one side of a copy, in elements.
struct CopyPitches {
  int64_t row, plane, block;
  friend bool operator==(const CopyPitches&, const CopyPitches&) = default;
};

// Of a tensor on the device whose blocks have so many planes.
CopyPitches device_pitches(const TolN_Tensor& tensor, int64_t planes);

// Whether the pitches leave room for the shape, and the object for both.
bool fits(const CopyShape& shape, const OclData* data, const CopyPitches& device);

// How far a copy reaches into host memory.
int64_t host_bytes(const CopyShape& shape, const CopyPitches& host, const CopyPitches& device);

// Each answers whether it copied. A write between different pitches zeroes the device's padding, and such a
// read leaves the host's alone; between equal ones the padding is copied too.
bool OclWriteTensor(const CopyShape& shape, const void* source, const CopyPitches& host, OclData* data,
                    const CopyPitches& device);
bool OclReadTensor(const CopyShape& shape, OclData* data, const CopyPitches& device, void* destination,
                   const CopyPitches& host);

// Semi-planar 4:2:0 frames, one for each block. On the host they have no padding; on the device the luma and
// the chroma each take a plane.
bool fits_semi_planar(const CopyShape& shape, const CopyPitches& host, const OclData* data,
                      const CopyPitches& device);
bool OclWriteSemiPlanar(const CopyShape& shape, const void* source, const CopyPitches& host, OclData* data,
                        const CopyPitches& device);
bool OclReadSemiPlanar(const CopyShape& shape, OclData* data, const CopyPitches& device, void* destination,
                       const CopyPitches& host);

}  // namespace sumbra
