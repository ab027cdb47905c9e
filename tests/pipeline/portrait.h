// A public-domain photograph from a Debian package, for the tests of the shipped models.
#pragma once

#include <optional>

#include "picture.h"

namespace sumbra::test {

inline constexpr TOL_SB_Rect kPortraitFace = {170, 125, 360, 335};

const Scene& portrait();

// Any other photograph; nothing if the file cannot be read.
std::optional<Scene> read_jpeg(const char* path);

}  // namespace sumbra::test
