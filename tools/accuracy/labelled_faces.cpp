/*
 * Reads a comma-separated table row by row and turns each row into a decoded picture with its
 * labels. read_validation_set settles the picture folder and the mapping once, and parse_row
 * applies them to every box and point. Missing cells and bad numbers surface as logic errors,
 * which become one error that quotes the row; a picture that fails throws a runtime error naming
 * its file, which passes through unchanged.
 */
#include "labelled_faces.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "portrait.h"

namespace sumbra::accuracy {
namespace {

// kYaw and kPitch hold places 8 and 9, so that the points start at 10.
enum Column { kFile, kAge, kGender, kGroup, kLeft, kTop, kRight, kBottom, kYaw, kPitch, kFirstPoint };

// Where the pictures are, and how a position of the table, which is in the usual pictures, maps into them.
struct Pictures {
  std::filesystem::path folder;
  int side = 0;  // pixels, or 0 for the pictures' own size
  // Applied about pixel centres: with zoom 384 / 224 and margin 32, position 0 becomes 0.5 x 1.714
  // - 0.5 + 32 = 32.36, and 223 becomes 414.64.
  double zoom = 1, margin = 0;

  // The identity when zoom is 1 and margin 0, to the bit.
  double place(double position) const { return (position + 0.5) * zoom - 0.5 + margin; }
};

// The usual pictures are the middle 384 x 384 of the native 448 x 448 ones, scaled to 224 x 224.
constexpr int kNativeSide = 448, kNativeMiddle = 384, kUsualSide = 224;

// stoi stops at the first character that is no digit: "20-29" gives 20 and 29, while "70+" has no
// dash and gives 70 and kNoLastAge.
AgeRange parse_range(const std::string& text) {
  const size_t dash = text.find('-');
  return {std::stoi(text), dash == std::string::npos ? kNoLastAge : std::stoi(text.substr(dash + 1))};
}

LabelledFace parse_row(const std::string& row, const Pictures& pictures) {
  std::vector<std::string> cells;
  std::istringstream stream(row);
  for (std::string cell; std::getline(stream, cell, ',');) cells.push_back(cell);
  const auto edge = [&](Column column) {
    return static_cast<int32_t>(std::lround(pictures.place(std::stoi(cells.at(column)))));
  };

  const std::filesystem::path file = pictures.folder / cells.at(kFile);
  const std::optional<test::Scene> scene = test::read_jpeg(file.c_str());
  if (!scene) throw std::runtime_error("cannot read " + file.string());
  // A picture of another size would decode as well, but zoom and margin would misplace its box and
  // points.
  if (pictures.side && (scene->width != pictures.side || scene->height != pictures.side)) {
    throw std::runtime_error(file.string() + " is not " + std::to_string(pictures.side) + " pixels square");
  }
  LabelledFace face = {*scene,
                       {edge(kLeft), edge(kTop), edge(kRight), edge(kBottom)},
                       parse_range(cells.at(kAge)),
                       cells.at(kGender) == "male",
                       cells.at(kGroup),
                       std::nullopt};
  // An empty first cell means a row without points. Otherwise they take columns 10 and 11, then 12
  // and 13, up to 18 and 19.
  if (!cells.at(kFirstPoint).empty()) {
    for (size_t column = kFirstPoint; Point & point : face.points.emplace()) {
      point = {static_cast<float>(pictures.place(std::stof(cells.at(column)))),
               static_cast<float>(pictures.place(std::stof(cells.at(column + 1))))};
      column += 2;
    }
  }
  return face;
}

}  // namespace

std::vector<LabelledFace> read_validation_set(const std::filesystem::path& folder,
                                              const std::filesystem::path& native) {
  const std::filesystem::path table = folder / "validation.csv";
  const Pictures pictures =
      native.empty() ? Pictures{folder / "validation"}
                     : Pictures{native / "validation", kNativeSide, double{kNativeMiddle} / kUsualSide,
                                (kNativeSide - kNativeMiddle) / 2.0};
  std::ifstream file(table);
  std::vector<LabelledFace> faces;
  std::string row;
  std::getline(file, row);  // the columns' names
  while (std::getline(file, row)) {
    try {
      faces.push_back(parse_row(row, pictures));
    } catch (const std::logic_error&) {
      throw std::runtime_error(table.string() + " has a malformed row: " + row);
    }
  }
  // A table that cannot be opened yields no rows and ends here too.
  if (faces.empty()) throw std::runtime_error("no faces in " + table.string());
  return faces;
}

}  // namespace sumbra::accuracy
