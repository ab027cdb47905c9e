// Turns the normalisation statistics of a run option from the DSP's form into the host's. Both forms are a
// TolN_RunOption with a table of entries, each of which has a value array and a scale array. Every offset
// counts from the start of its option.
#pragma once

#include <cstddef>
#include <span>

#include "base/status.h"

namespace sumbra::dsp {

// kNotSupported when the two do not belong together or no entry has types that can be converted;
// kInvalidArgument when an entry's lengths differ or an offset leads outside. A refusal writes nothing.
TolN_Status export_statistics(std::span<const std::byte> from_dsp, std::span<std::byte> to_host);

}  // namespace sumbra::dsp
