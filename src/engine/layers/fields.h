// What the records of several layers are made of. In every record a member's initialiser is the value a
// newly built layer has; in a stored one any member, an enumeration too, can hold any value.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine/ids.h"
#include "engine/records.h"

namespace sumbra {

// An activation that an operator applies to its own float output. PReLU's slopes are one of the layer's
// constants, as a rule the last.
enum class Activation : int32_t { None = 0, ReLU = 1, ReLU6 = 2, PReLU = 3 };

// Where a window's pads come from. Same and Valid make the shape rule overwrite the stored ones.
enum class PadMode : int32_t { Explicit = 0, Same = 1, Valid = 2, Custom = 3 };

// What lies outside a plane a b c: v v | a b c, c b | a b c, b a | a b c, a a | a b c.
enum class BorderMode : int32_t { Constant = 0, Reflect = 1, Symmetric = 2, Replicate = 3 };

// Values of axis words, and indexes of Dims. On a tensor with depth, some layers count N, C, D, H, W.
enum Axis : int32_t { kAxisN = 0, kAxisC = 1, kAxisH = 2, kAxisW = 3, kAxisD = 4 };

// The axes of a tensor with depth, from the outermost in memory.
inline constexpr std::array<Axis, Dims::kRank> kVolumeAxes = {kAxisN, kAxisC, kAxisD, kAxisH, kAxisW};

struct Size2 {
  int32_t h = 0, w = 0;
  friend constexpr bool operator==(Size2, Size2) = default;
};

struct Size3 {
  int32_t d = 0, h = 0, w = 0;
  friend constexpr bool operator==(Size3, Size3) = default;
};

struct Size4 {
  int32_t n = 0, c = 0, h = 0, w = 0;
  friend constexpr bool operator==(Size4, Size4) = default;
};

struct Pads {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  friend constexpr bool operator==(Pads, Pads) = default;
};

// The pads of one axis.
struct PadPair {
  int32_t before = 0, after = 0;
  friend constexpr bool operator==(PadPair, PadPair) = default;
};

// The 8-bit paths take a border value's lowest byte, whatever float the word spells.
constexpr uint8_t border_byte(float value) { return static_cast<uint8_t>(std::bit_cast<uint32_t>(value)); }
constexpr float border_value_of_byte(uint8_t byte) { return std::bit_cast<float>(uint32_t{byte}); }

// A member at an odd offset. It converts to and from T, so no reference to a T can bind to it.
template <class T>
class Unaligned {
 public:
  constexpr Unaligned(T value = {}) : bytes_(std::bit_cast<Bytes>(value)) {}
  constexpr operator T() const { return std::bit_cast<T>(bytes_); }

 private:
  using Bytes = std::array<uint8_t, sizeof(T)>;
  Bytes bytes_;
};

// A layer with no word that anything reads.
template <OpType Op, size_t Bytes>
struct PlainLayer {
  static_assert(Bytes % 4 == 0);
  static constexpr OpType kOp = Op;
  TolN_Layer head = {};
  uint32_t reserved[(Bytes - sizeof(TolN_Layer)) / 4] = {};
};

}  // namespace sumbra
