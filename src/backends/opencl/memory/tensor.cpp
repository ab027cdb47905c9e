/*
 * Creates device objects to suit a tensor's layout, and copies tensors between host and device
 * memory that are spaced differently. The layout picks a group, and the group together with buffer
 * mode picks the class and the alignments. A copy is described by one shape and two sets of
 * pitches, all in elements, and is checked against the object before data moves. Equal pitches
 * allow a single transfer; otherwise the object is mapped and copied row by row. Semi-planar
 * frames run the same row loop twice, for luma and for chroma.
 */
#include "backends/opencl/memory/tensor.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sumbra {
namespace {

// Lines are buffers in both modes, and buffer mode makes everything else one too. Null means an
// unsupported layout or no host memory.
std::unique_ptr<OclData> new_object(LayoutGroup group) {
  OclData* data = nullptr;
  if (group == LayoutGroup::None) return nullptr;
  if (group == LayoutGroup::Line || OclIsBufferMode()) {
    data = new (std::nothrow) OclDataBuffer;
  } else if (group == LayoutGroup::Sheet) {
    data = new (std::nothrow) OclDataImage2D;
  } else {
    data = new (std::nothrow) OclDataImage3D;
  }
  return std::unique_ptr<OclData>(data);
}

OclData* create(LayoutGroup group, const OclGeometry& geometry) {
  auto data = new_object(group);
  // The caller owns the result only if creation succeeds; otherwise the half-made object is
  // destroyed here.
  return data != nullptr && data->Create(geometry) ? data.release() : nullptr;
}

Triple alignments_of(LayoutGroup group, const Triple& extents) {
  if (group == LayoutGroup::Volume) return {kTexel, kTexel, kTexel};
  // With a kTexel of 4, a sheet {9, 16, 30} is padded to {12, 16, 32} as an image and {9, 16, 32}
  // as a buffer. Rows of one element stay unpadded so that the second extent fills the texels: {1,
  // 16, 32} needs 4 texels a row instead of 16.
  const bool pads_rows = group == LayoutGroup::Sheet && !OclIsBufferMode() && extents.d0 != 1;
  return {pads_rows ? kTexel : 1, 1, kTexel};
}

// In buffer mode a volume may lie in the copy of the weights, so its pitches come from the tensor
// and not from the object.
bool has_own_pitches(const TolN_Tensor& tensor) {
  return group_of(tensor.layout) == LayoutGroup::Volume && OclIsBufferMode();
}

// Counts full blocks, including the padding behind the last row.
int64_t padded_bytes(const CopyShape& shape, const CopyPitches& pitches) {
  return size_product(shape.blocks, pitches.block, shape.element_bytes);
}

// Calls `copy(device bytes, host byte offset, byte count)` for each row of a mapped object.
void for_each_row(const CopyShape& shape, std::byte* mapped, const CopyPitches& device,
                  const CopyPitches& host, auto copy) {
  for (int64_t block = 0; block < shape.blocks; ++block) {
    for (int64_t plane = 0; plane < shape.planes; ++plane) {
      for (int64_t y = 0; y < shape.h; ++y) {
        // Both sides use the same indices with their own pitches. For pitches of row 8, plane 32
        // and block 64 and two-byte elements, block 1, plane 0, row 2 starts at (64 + 16) * 2 =
        // 160 bytes.
        const auto offset = [&](const CopyPitches& p) {
          return (block * p.block + plane * p.plane + y * p.row) * shape.element_bytes;
        };
        copy(mapped + offset(device), offset(host), shape.w * shape.element_bytes);
      }
    }
  }
}

// A map can change an image's pitches, so whether the copy fits is asked afterwards.
bool while_mapped(const CopyShape& shape, OclData* data, const CopyPitches& device, auto work) {
  std::byte* const mapped = data != nullptr ? data->Map() : nullptr;
  if (mapped == nullptr) return false;
  const bool possible = fits(shape, data, device);
  if (possible) work(mapped);
  // Unmapping comes first so that it happens even when the copy was refused.
  return data->Unmap() && possible;
}

// The frames as the device holds them, at the width of the chroma rows.
struct Frames {
  // Chroma comes in pairs, so a width of 5 needs rows of 6. Luma and chroma take one device plane
  // each, which makes a block two planes long.
  Frames(const CopyShape& shape, const CopyPitches& pitches)
      : whole{shape.element_bytes, round_up(shape.w, 2), shape.h, 2, shape.blocks},
        device{pitches.row, pitches.plane, size_product(2, pitches.plane)} {}

  CopyShape whole;
  CopyPitches device;
};

bool copy_semi_planar(const CopyShape& shape, const CopyPitches& host, OclData* data,
                      const CopyPitches& device, auto copy) {
  if (!fits_semi_planar(shape, host, data, device)) return false;
  const Frames frames(shape, device);
  const CopyShape luma = {shape.element_bytes, shape.w, shape.h, 1, shape.blocks};
  const CopyShape chroma = {shape.element_bytes, frames.whole.w, divide_up(shape.h, 2), 1, shape.blocks};
  // Host frames are packed. At 5 by 3, luma has 15 elements and chroma 6 * 2 = 12, so the next
  // frame starts at 27.
  const int64_t frame = host.plane + chroma.w * chroma.h;
  return while_mapped(frames.whole, data, frames.device, [&](std::byte* mapped) {
    for_each_row(luma, mapped, frames.device, {luma.w, 0, frame}, copy);
    // Chroma starts one plane further on the device but directly behind luma on the host, so each
    // side gets its own shift.
    for_each_row(chroma, mapped + device.plane * shape.element_bytes, frames.device, {chroma.w, 0, frame},
                 [&](std::byte* row, int64_t offset, int64_t bytes) {
                   copy(row, offset + host.plane * shape.element_bytes, bytes);
                 });
  });
}

// This and rows_to take the same arguments, so one loop serves both directions. The caller's
// memory must outlive the returned function.
auto rows_from(const void* source) {
  return [source](std::byte* row, int64_t offset, int64_t bytes) {
    std::memcpy(row, static_cast<const std::byte*>(source) + offset, bytes);
  };
}

auto rows_to(void* destination) {
  return [destination](const std::byte* row, int64_t offset, int64_t bytes) {
    std::memcpy(static_cast<std::byte*>(destination) + offset, row, bytes);
  };
}

}  // namespace

// None marks layouts without a device form; creating an object for one yields null.
LayoutGroup group_of(Layout layout) {
  if (layout == kGpuWeights15 || layout == kGpuWeights20) return LayoutGroup::Sheet;
  switch (layout) {
    case Layout::NCHW:
    case Layout::NHWC:
    case Layout::NV21:
    case Layout::NV12:
    case Layout::NCDHW:
    case Layout::NDHWC: return LayoutGroup::Volume;
    case Layout::ConvWeights:
    case Layout::InnerProductWeights: return LayoutGroup::Sheet;
    case Layout::Vector: return LayoutGroup::Line;
    default: return LayoutGroup::None;
  }
}

OclData* OclCreateTensorData(Layout layout, DataType type, const Triple& extents) {
  return create(group_of(layout), {type, extents, alignments_of(group_of(layout), extents)});
}

OclData* OclCreateTensorSubData(const OclData* parent, size_t byte_offset, Layout layout, DataType type,
                                const Triple& extents) {
  // Luma and chroma would need two planes per frame at fixed distances, which a part of a parent
  // is not laid out for here.
  if (is_semi_planar(layout)) return nullptr;
  const LayoutGroup group = group_of(layout);
  OclGeometry geometry = {type, extents, alignments_of(group, extents)};
  // Inside a parent the planes are not padded, so the region does not extend over rows of planes
  // that the tensor lacks.
  if (group == LayoutGroup::Volume) geometry.align.d2 = 1;
  auto data = new_object(group);
  return data != nullptr && data->CreateInParent(geometry, byte_offset, OclGetMem(parent)) ? data.release()
                                                                                           : nullptr;
}

OclData* OclCreateBuffer(const OclGeometry& geometry) { return create(LayoutGroup::Line, geometry); }

OclData* OclCreateImage2D(OclGeometry geometry) {
  Triple& align = geometry.align;
  // A single zero replaces all three alignments with the defaults; left in place, it would make
  // creation fail.
  if (align.d0 == 0 || align.d1 == 0 || align.d2 == 0)
    align = alignments_of(LayoutGroup::Sheet, geometry.extents);
  return create(LayoutGroup::Sheet, geometry);
}

OclData* OclCreateImage3D(const OclGeometry& geometry) { return create(LayoutGroup::Volume, geometry); }

int64_t OclGetRowPitch(const TolN_Tensor& tensor) {
  // A pitch of 0 makes fits() refuse the copy, so callers need no check of their own.
  if (tensor.data == nullptr || group_of(tensor.layout) == LayoutGroup::None) return 0;
  return has_own_pitches(tensor) ? room_of(tensor).row : data_of(tensor)->GetRowPitch();
}

int64_t OclGetSlicePitch(const TolN_Tensor& tensor) {
  if (tensor.data == nullptr || group_of(tensor.layout) == LayoutGroup::None) return 0;
  const Room room = room_of(tensor);
  // Widened before multiplying, so the product is formed in 64 bits.
  return has_own_pitches(tensor) ? int64_t{room.row} * room.rows : data_of(tensor)->GetPlanePitch();
}

CopyPitches device_pitches(const TolN_Tensor& tensor, int64_t planes) {
  const int64_t plane = OclGetSlicePitch(tensor);
  return {OclGetRowPitch(tensor), plane, size_product(planes, plane)};
}

// Each level must fit in the pitch of the next, so rows cannot overlap. Width 10, height 6 and 3
// planes pass pitches {12, 96, 288}, as 10 <= 12, 72 <= 96 and 288 <= 288; one block of four-byte
// elements then needs 1152 bytes.
bool fits(const CopyShape& shape, const OclData* data, const CopyPitches& device) {
  return data != nullptr &&
         std::min({shape.element_bytes, shape.w, shape.h, shape.planes, shape.blocks}) > 0 &&
         shape.w <= device.row && size_product(shape.h, device.row) <= device.plane &&
         size_product(shape.planes, device.plane) <= device.block &&
         padded_bytes(shape, device) <= data->GetByteSize();
}

int64_t host_bytes(const CopyShape& shape, const CopyPitches& host, const CopyPitches& device) {
  // Equal pitches lead to one transfer that includes the padding, so the host must have that too.
  if (host == device) return padded_bytes(shape, host);
  // Otherwise the last row ends the copy. For w = 9, h = 16, 32 blocks of one plane and host
  // pitches {12, 192, 192}, that is 31 * 192 + 15 * 12 + 9 = 6141 elements, not 6144.
  const int64_t last_row = size_product(shape.blocks - 1, host.block) +
                           size_product(shape.planes - 1, host.plane) + size_product(shape.h - 1, host.row);
  return size_product(last_row + shape.w, shape.element_bytes);
}

bool OclWriteTensor(const CopyShape& shape, const void* source, const CopyPitches& host, OclData* data,
                    const CopyPitches& device) {
  if (source == nullptr || !fits(shape, data, device)) return false;
  if (host == device) return data->Write(source, padded_bytes(shape, device));
  return while_mapped(shape, data, device, [&](std::byte* mapped) {
    std::byte* done = mapped;
    for_each_row(shape, mapped, device, host, [&](std::byte* row, int64_t offset, int64_t bytes) {
      // Zeroes the gap since the previous row, so that padding holds no stale data. This relies on
      // rows arriving in ascending device order, which the bounds check ensures.
      std::memset(done, 0, row - done);
      rows_from(source)(row, offset, bytes);
      done = row + bytes;
    });
    // The padding behind the last row has no row after it to clear it.
    std::memset(done, 0, mapped + padded_bytes(shape, device) - done);
  });
}

bool OclReadTensor(const CopyShape& shape, OclData* data, const CopyPitches& device, void* destination,
                   const CopyPitches& host) {
  if (destination == nullptr || !fits(shape, data, device)) return false;
  // This path fills the destination's padding as well; the row-by-row one leaves it as it was.
  if (host == device) return data->Read(destination, padded_bytes(shape, device));
  return while_mapped(shape, data, device, [&](std::byte* mapped) {
    for_each_row(shape, mapped, device, host, rows_to(destination));
  });
}

bool fits_semi_planar(const CopyShape& shape, const CopyPitches& host, const OclData* data,
                      const CopyPitches& device) {
  // The host side must be packed, because the copy derives the place of chroma from the luma size
  // alone.
  if (shape.w < 1 || host.row != shape.w || host.plane != size_product(shape.h, shape.w)) return false;
  const Frames frames(shape, device);
  return fits(frames.whole, data, frames.device);
}

bool OclWriteSemiPlanar(const CopyShape& shape, const void* source, const CopyPitches& host, OclData* data,
                        const CopyPitches& device) {
  // Only rows are written; unlike OclWriteTensor, this leaves the device's padding as it is.
  return source != nullptr && copy_semi_planar(shape, host, data, device, rows_from(source));
}

bool OclReadSemiPlanar(const CopyShape& shape, OclData* data, const CopyPitches& device, void* destination,
                       const CopyPitches& host) {
  return destination != nullptr && copy_semi_planar(shape, host, data, device, rows_to(destination));
}

}  // namespace sumbra
