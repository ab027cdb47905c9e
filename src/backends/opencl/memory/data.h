// Device memory with its geometry; a GPU tensor's data word points to one of these. Pitches count elements.
// Those of an image are the driver's and may exceed the padded extents, so nothing is addressed by extents.
#pragma once

#include "backends/opencl/runtime/runtime.h"
#include "engine/records.h"

namespace sumbra {

// Extents or their alignments, innermost first.
struct Triple {
  int64_t d0, d1, d2;
};

struct OclGeometry {
  DataType type;
  Triple extents;
  Triple align = {1, 1, 1};
};

// The operations that answer a bool answer whether they succeeded. A failed Unmap or Release keeps what it
// could not give back, so that it can be tried again.
class OclData {
 public:
  OclData() = default;
  OclData(const OclData&) = delete;
  OclData& operator=(const OclData&) = delete;
  virtual ~OclData();

  // Neither changes an object that exists. Where a class cannot lie inside a buffer, it stands alone, and
  // then InParent() says so: its bytes are not the parent's.
  bool Create(const OclGeometry& geometry);
  bool CreateInParent(const OclGeometry& geometry, size_t byte_offset, cl::Mem parent);
  bool InParent() const { return in_parent_; }
  virtual bool Release();

  // Waits for all that was enqueued. Null on failure.
  std::byte* Map();
  virtual bool Unmap();
  bool Clear();

  // The object's first bytes; nothing is copied when it has fewer.
  virtual bool Write(const void* source, int64_t bytes);
  virtual bool Read(void* destination, int64_t bytes);

  cl::Mem GetMem() const { return mem_; }
  virtual cl::Mem GetBufferMem() { return mem_; }
  int64_t GetByteSize() const;
  int64_t GetRowPitch() const { return row_pitch_; }
  int64_t GetPlanePitch() const { return plane_pitch_; }

 protected:
  virtual bool allocate() = 0;
  virtual bool allocate_inside(size_t byte_offset, cl::Mem parent) = 0;
  virtual void* map() = 0;

  bool holds(int64_t bytes) const { return mem_ != nullptr && bytes >= 0 && bytes <= GetByteSize(); }

  const OclRuntime& runtime_ = OclRuntime::instance();
  cl::Mem mem_ = nullptr;
  std::byte* mapped_ = nullptr;
  DataType type_ = DataType::None;
  Triple padded_ = {};
  int64_t row_pitch_ = 0, plane_pitch_ = 0;
  bool in_parent_ = false;

 private:
  bool measure(const OclGeometry& geometry);
};

class OclDataBuffer final : public OclData {
 public:
  bool Write(const void* source, int64_t bytes) override;
  bool Read(void* destination, int64_t bytes) override;

 private:
  bool allocate() override;
  bool allocate_inside(size_t byte_offset, cl::Mem parent) override;
  void* map() override;
};

// RGBA images: a texel holds four consecutive elements.
class OclDataImage : public OclData {
 public:
  ~OclDataImage() override;
  bool Release() override;
  cl::Mem GetBufferMem() override;  // only Qualcomm has such a view; null elsewhere

 protected:
  virtual cl::ImageFormat format() const = 0;
  virtual cl::ImageDescription description() const = 0;
  virtual void set_pitches(size_t row_bytes, size_t slice_bytes) = 0;

  bool allocate() override;
  bool query_pitches();

 private:
  void* map() override;

  cl::Mem buffer_view_ = nullptr;
};

// One image row for each plane.
class OclDataImage2D final : public OclDataImage {
  cl::ImageFormat format() const override;
  cl::ImageDescription description() const override;
  void set_pitches(size_t row_bytes, size_t slice_bytes) override;
  bool allocate_inside(size_t byte_offset, cl::Mem parent) override;
};

// One layer of an image array for each plane.
class OclDataImage3D final : public OclDataImage {
  cl::ImageFormat format() const override;
  cl::ImageDescription description() const override;
  void set_pitches(size_t row_bytes, size_t slice_bytes) override;
  bool allocate_inside(size_t, cl::Mem) override { return allocate(); }
};

// Shared virtual memory, whose address stands in for the handle. No tensor is stored this way.
class OclDataSVM final : public OclData {
 public:
  ~OclDataSVM() override { Release(); }
  bool Release() override;
  bool Unmap() override;
  bool Write(const void*, int64_t) override { return false; }
  bool Read(void*, int64_t) override { return false; }

 private:
  bool allocate() override;
  bool allocate_inside(size_t, cl::Mem) override { return false; }
  void* map() override;
};

}  // namespace sumbra
