#include "backends/remote/dsp/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/arithmetic.h"
#include "engine/options.h"
#include "engine/records.h"

namespace sumbra::dsp {
namespace {

using Bytes = std::span<const std::byte>;

constexpr uint32_t kHostForm = 3;  // TolN_RunOption::kind
constexpr int64_t kDataAlignment = 128;

struct Entry {
  uint32_t count;
  uint32_t reserved;
  uint32_t values;  // offsets of its two arrays' records
  uint32_t scales;
};

struct HostArray {
  uint32_t reserved0[2];
  uint32_t data;  // the elements start at the next multiple of kDataAlignment
  uint32_t reserved1;
  DataType type;

  int64_t start() const { return round_up<int64_t>(data, kDataAlignment); }
};
static_assert(offsetof(HostArray, data) == 8 && offsetof(HostArray, type) == 16);

struct DspArray {
  HostArray head;
  uint32_t reserved0[7];
  DataType stored_type;  // values are 16 bits wide either way; U8 has 8 fraction bits
  uint32_t reserved1[3];
  float scale;
  int32_t zero_point;
};
static_assert(offsetof(DspArray, stored_type) == 48 && offsetof(DspArray, scale) == 64 &&
              sizeof(DspArray) == 72);

template <class T>
T element(Bytes option, int64_t start, int64_t index) {
  T value;
  std::memcpy(&value, option.data() + start + index * sizeof(T), sizeof(T));
  return value;
}

bool holds(Bytes option, int64_t start, int64_t count, size_t element_size) {
  return lies_within(start, size_product(count, element_size), std::ssize(option));
}

template <class T>
bool read(Bytes option, int64_t offset, T& out) {
  if (!holds(option, offset, 1, sizeof(T))) return false;
  out = element<T>(option, offset, 0);
  return true;
}

bool read_entry(Bytes option, const TolN_RunOption& head, uint32_t index, Entry& out) {
  uint32_t offset = 0;
  return read(option, head.entry_table + int64_t{index} * int64_t{sizeof offset}, offset) &&
         read(option, offset, out);
}

// IEEE 754 half precision, rounded to nearest even.
uint16_t half_bits(float x) {
  constexpr int kFractionBits = 10, kLeastExponent = -14;
  constexpr uint16_t kNan = 0x7fff, kInfinity = 0x7c00, kSign = 0x8000;
  if (std::isnan(x)) return kNan;
  const uint16_t sign = std::signbit(x) ? kSign : 0;
  const float magnitude = std::fabs(x);
  if (magnitude >= 65520.0f) return sign | kInfinity;
  // Counts units in the last place. The leading one, and a carry out of rounding, add to the exponent field.
  const int exponent = magnitude != 0 ? std::max(std::ilogb(magnitude), kLeastExponent) : kLeastExponent;
  const auto units = static_cast<int>(std::nearbyint(std::ldexp(magnitude, kFractionBits - exponent)));
  return static_cast<uint16_t>(sign | (((exponent - kLeastExponent) << kFractionBits) + units));
}

void store(std::span<std::byte> option, const HostArray& array, int64_t index, float value) {
  std::byte* const to = option.data() + array.start() + index * element_bytes(array.type);
  if (array.type == DataType::F32) {
    std::memcpy(to, &value, sizeof value);
  } else {
    const uint16_t half = half_bits(value);
    std::memcpy(to, &half, sizeof half);
  }
}

// The DSP keeps the scales in blocks of 32: the even ones, then the odd ones.
int64_t stored_index(int64_t k) {
  constexpr int64_t kBlock = 32;
  return k / kBlock * kBlock + k % 2 * (kBlock / 2) + k % kBlock / 2;
}

// One entry in both forms.
struct Conversion {
  int64_t count = 0;
  DspArray values = {}, scales = {};
  HostArray host_values = {}, host_scales = {};

  bool is_supported() const {
    return host_values.type == host_scales.type &&
           (host_values.type == DataType::F32 || host_values.type == DataType::F16) &&
           (values.stored_type == DataType::U16 || values.stored_type == DataType::U8);
  }

  bool fits(Bytes from, Bytes to) const {
    const int64_t stored_scales =
        count < 2 ? count : std::max(stored_index(count - 1), stored_index(count - 2)) + 1;
    const int width = element_bytes(host_values.type);
    return count == 0 ||
           (holds(from, values.head.start(), count, sizeof(uint16_t)) &&
            holds(from, scales.head.start(), stored_scales, sizeof(float)) &&
            holds(to, host_values.start(), count, width) && holds(to, host_scales.start(), count, width));
  }

  float value_of(uint16_t stored) const {
    if (values.stored_type == DataType::U16) {
      return values.scale * static_cast<float>(int64_t{stored} - values.zero_point);
    }
    return static_cast<float>((stored / 256.0 - values.zero_point) * values.scale);
  }

  void run(Bytes from, std::span<std::byte> to) const {
    for (int64_t k = 0; k < count; ++k) {
      store(to, host_values, k, value_of(element<uint16_t>(from, values.head.start(), k)));
      const float stored_scale = element<float>(from, scales.head.start(), stored_index(k));
      store(to, host_scales, k, 1.0f / (scales.scale * stored_scale));
    }
  }
};

enum class Pass { Check, Write };

// Both passes check, because what one entry writes may lie over the records of the next.
TolN_Status convert(Bytes from, std::span<std::byte> to, Pass pass) {
  TolN_RunOption from_head, to_head;
  if (!read(from, 0, from_head) || !read(to, 0, to_head)) return kInvalidArgument;
  if (from_head.entry_count != to_head.entry_count || to_head.kind != kHostForm) return kNotSupported;

  TolN_Status status = kNotSupported;
  for (uint32_t i = 0; i < from_head.entry_count; ++i) {
    Entry source, target;
    Conversion entry;
    const bool readable =
        read_entry(from, from_head, i, source) && read_entry(to, to_head, i, target) &&
        read(from, source.values, entry.values) && read(from, source.scales, entry.scales) &&
        read(to, target.values, entry.host_values) && read(to, target.scales, entry.host_scales);
    if (!readable || source.count != target.count) return kInvalidArgument;
    entry.count = source.count;
    if (!entry.is_supported()) continue;
    if (!entry.fits(from, to)) return kInvalidArgument;
    if (pass == Pass::Write) entry.run(from, to);
    status = kOk;
  }
  return status;
}

}  // namespace

TolN_Status export_statistics(std::span<const std::byte> from_dsp, std::span<std::byte> to_host) {
  TOLN_TRY(convert(from_dsp, to_host, Pass::Check));
  return convert(from_dsp, to_host, Pass::Write);
}

}  // namespace sumbra::dsp
