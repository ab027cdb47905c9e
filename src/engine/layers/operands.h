// What a shape rule works with: the tensors of one layer, and arithmetic on extents that cannot go wrong.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "base/status.h"
#include "engine/records.h"

namespace sumbra {

// A 32-bit integer that an overflow or a division by zero leaves invalid, with all that is computed from
// it. So a rule is written as plain arithmetic, and checked once, where its result is stored.
class Extent {
 public:
  constexpr Extent(int64_t value) : value_(std::in_range<int32_t>(value) ? value : kInvalid) {}
  static constexpr Extent invalid() { return kInvalid; }

  constexpr bool valid() const { return value_ != kInvalid; }
  constexpr int32_t value() const { return static_cast<int32_t>(value_); }

  friend constexpr Extent operator+(Extent a, Extent b) {
    return both(a, b) ? a.value_ + b.value_ : kInvalid;
  }
  friend constexpr Extent operator-(Extent a, Extent b) {
    return both(a, b) ? a.value_ - b.value_ : kInvalid;
  }
  friend constexpr Extent operator*(Extent a, Extent b) {
    return both(a, b) ? a.value_ * b.value_ : kInvalid;
  }
  friend constexpr Extent operator/(Extent a, Extent b) {
    return both(a, b) && b.value_ != 0 ? a.value_ / b.value_ : kInvalid;
  }

  // Invalid unless it leaves no remainder.
  friend constexpr Extent exact_quotient(Extent a, Extent b) {
    const Extent quotient = a / b;
    return (quotient * b).value_ == a.value_ ? quotient : invalid();
  }
  friend constexpr Extent quotient_or_zero(Extent a, Extent b) { return b.value_ == 0 ? 0 : a / b; }

 private:
  static constexpr int64_t kInvalid = std::numeric_limits<int64_t>::min();
  static constexpr bool both(Extent a, Extent b) { return a.valid() && b.valid(); }

  int64_t value_;
};

// Dims in the making.
struct Extents {
  Extent n, c, h, w, d;

  static constexpr Extents of(const Dims& dims) { return {dims.n, dims.c, dims.h, dims.w, dims.d}; }
  constexpr Extent& operator[](int axis) { return *std::array{&n, &c, &h, &w, &d}[axis]; }
  constexpr bool valid() const { return n.valid() && c.valid() && h.valid() && w.valid() && d.valid(); }
};

// The forms in which a YUV image may come besides a single tensor: its Y plane, followed by these.
enum ChromaInputs : uint32_t { kChromaPairs = 1 << 0, kChromaUThenV = 1 << 1, kChromaVThenU = 1 << 2 };

// The tensors that a layer class takes.
struct Arity {
  static constexpr uint32_t kMany = std::numeric_limits<uint32_t>::max();

  uint32_t min_inputs = 1;
  uint32_t max_inputs = min_inputs;
  uint32_t min_outputs = 1;
  uint32_t max_outputs = min_outputs;
  uint32_t chroma = 0;  // ChromaInputs bits; 0 when the inputs are not the planes of an image
};

class ShapeOperands {
 public:
  ShapeOperands(TolN_Net* net, TolN_Layer& layer);

  // When it holds, every input and output exists.
  bool match(const Arity& arity) const;

  size_t input_count() const { return inputs_.size(); }
  size_t output_count() const { return outputs_.size(); }

  // Copies, since an output may be the very tensor that is an input.
  Dims input(size_t index = 0) const { return net_->tensor(inputs_[index]).dims; }
  Dims output() const { return net_->tensor(outputs_[0]).dims; }

  // Null when the layer has none.
  const Dims* first_constant() const;

  // Each refuses an invalid extent. Given four extents, the output keeps its depth.
  TolN_Status set_output(const Extents& shape, size_t index = 0) const;
  TolN_Status set_output(Extent n, Extent c, Extent h, Extent w) const;

  // For layers whose second output, if there is one, goes with the first.
  TolN_Status set_output_pair(const Extents& shape) const;

 private:
  uint32_t chroma_inputs() const;

  TolN_Net* net_;
  std::span<const uint32_t> inputs_, outputs_, constants_;
};

}  // namespace sumbra
