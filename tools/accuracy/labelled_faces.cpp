#include "labelled_faces.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "portrait.h"

namespace sumbra::accuracy {
namespace {

enum Column { kFile, kAge, kGender, kGroup, kLeft, kTop, kRight, kBottom, kYaw, kPitch, kFirstPoint };

AgeRange parse_range(const std::string& text) {
  const size_t dash = text.find('-');
  return {std::stoi(text), dash == std::string::npos ? kNoLastAge : std::stoi(text.substr(dash + 1))};
}

LabelledFace parse_row(const std::string& row, const std::filesystem::path& pictures) {
  std::vector<std::string> cells;
  std::istringstream stream(row);
  for (std::string cell; std::getline(stream, cell, ',');) cells.push_back(cell);
  const auto edge = [&](Column column) { return std::stoi(cells.at(column)); };

  const std::optional<test::Scene> scene = test::read_jpeg((pictures / cells.at(kFile)).c_str());
  if (!scene) throw std::runtime_error("cannot read " + (pictures / cells[kFile]).string());
  LabelledFace face = {*scene,
                       {edge(kLeft), edge(kTop), edge(kRight), edge(kBottom)},
                       parse_range(cells.at(kAge)),
                       cells.at(kGender) == "male",
                       cells.at(kGroup),
                       std::nullopt};
  if (!cells.at(kFirstPoint).empty()) {
    for (size_t column = kFirstPoint; Point & point : face.points.emplace()) {
      point = {std::stof(cells.at(column)), std::stof(cells.at(column + 1))};
      column += 2;
    }
  }
  return face;
}

}  // namespace

std::vector<LabelledFace> read_validation_set(const std::filesystem::path& folder) {
  const std::filesystem::path table = folder / "validation.csv";
  std::ifstream file(table);
  std::vector<LabelledFace> faces;
  std::string row;
  std::getline(file, row);  // the columns' names
  while (std::getline(file, row)) {
    try {
      faces.push_back(parse_row(row, folder / "validation"));
    } catch (const std::logic_error&) {
      throw std::runtime_error(table.string() + " has a malformed row: " + row);
    }
  }
  if (faces.empty()) throw std::runtime_error("no faces in " + table.string());
  return faces;
}

}  // namespace sumbra::accuracy
