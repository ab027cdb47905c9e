// The validation set of a data folder: validation.csv, and the pictures that it names in validation/, either
// the folder's own or those of a folder of the same pictures at native resolution.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "picture.h"
#include "pipeline/tracker/geometry.h"

namespace sumbra::accuracy {

struct AgeRange {
  int first, last;

  auto operator<=>(const AgeRange&) const = default;
};

inline constexpr int kNoLastAge = 999;  // of the range "70+"

inline constexpr std::array kFivePoints = {kLeftEye, kRightEye, kNoseTip, kLeftMouthCorner,
                                           kRightMouthCorner};

struct LabelledFace {
  test::Scene scene;
  TOL_SB_Rect box;
  AgeRange age;
  int gender;
  std::string group;
  std::optional<std::array<Point, kFivePoints.size()>> points;
};

// With `native`, the pictures of native/validation/, and the box and points moved into them. Throws
// std::runtime_error, naming the file or the row that cannot be read.
std::vector<LabelledFace> read_validation_set(const std::filesystem::path& folder,
                                              const std::filesystem::path& native = {});

}  // namespace sumbra::accuracy
