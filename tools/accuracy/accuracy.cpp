// Measures the built library on the validation set of a data folder, prints the tables of the model card, and
// fails if a figure is worse than the shipped weights reach, less a small margin. Given the same pictures at
// native resolution, it holds them to the same limits and sees how far their ages lie from the usual ones.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "labelled_faces.h"
#include "pipeline/context.h"

namespace sumbra::accuracy {
namespace {

constexpr int kSkipped = 77;  // SKIP_RETURN_CODE of the test

// At most this far, in years either way, may the ages of native pictures lie from those of the usual ones on
// average: the nets should not care how many pixels a face had before it was cropped.
constexpr double kMostMeanAgeChange = 0.3;

// First and last ages of the decoder's classes, where it puts an age whose class is in doubt.
constexpr int kClassEdges[] = {1, 5, 6, 15, 16, 25, 26, 35, 36, 45, 46, 60, 61, 80};

class Mean {
 public:
  void add(double value) { sum_ += value, ++count_; }
  int count() const { return count_; }
  double value() const { return sum_ / count_; }
  double percent() const { return 100 * value(); }

 private:
  double sum_ = 0;
  int count_ = 0;
};

struct Outcome {
  int age = -1, gender = -1;
  float age_confidence = 0;
  Shape initial_shape = {}, refined_shape = {};
};

// An adult taken for a child is the worst answer the library can give, the more so when it is sure.
constexpr int kAdult = 20, kChild = 12;
constexpr float kSure = 0.8F;

// Mean distance from the labelled five points, in sides of the squared box.
double point_error(const LabelledFace& face, const Shape& shape) {
  Mean distance;
  for (size_t i = 0; i < kFivePoints.size(); ++i) {
    const Point found = shape[kFivePoints[i]], label = face.points->at(i);
    distance.add(std::hypot(found.x - label.x, found.y - label.y));
  }
  return distance.value() / std::min(face.box.right - face.box.left, face.box.bottom - face.box.top);
}

// A face without a result counts as wrong; it has no miss, class edge or points.
struct Tally {
  Mean results, gender, in_range, below, above, estimate, miss, on_edge, children, initial_points,
      refined_points;
  int adults = 0, adults_taken_for_children = 0;  // the latter: sure of it
  float surest_adult_child = 0;  // the highest age confidence of an adult given an age under kChild

  void add(const LabelledFace& face, const Outcome& outcome) {
    const bool found = outcome.age >= 0;
    const int years_off = std::abs(outcome.age - std::clamp(outcome.age, face.age.first, face.age.last));
    results.add(found);
    gender.add(outcome.gender == face.gender);
    in_range.add(found && years_off == 0);
    if (face.age.last < 10) children.add(found && outcome.age < 16);
    if (!found) return;
    below.add(outcome.age < face.age.first);
    above.add(outcome.age > face.age.last);
    estimate.add(outcome.age);
    if (face.age.first >= kAdult) {
      const bool child = outcome.age < kChild;
      ++adults;
      adults_taken_for_children += child && outcome.age_confidence > kSure;
      if (child) surest_adult_child = std::max(surest_adult_child, outcome.age_confidence);
    }
    miss.add(years_off);
    on_edge.add(std::count(std::begin(kClassEdges), std::end(kClassEdges), outcome.age) != 0);
    if (!face.points) return;
    initial_points.add(point_error(face, outcome.initial_shape));
    refined_points.add(point_error(face, outcome.refined_shape));
  }
};

struct Camera {
  const char* name;
  TOL_SB_PixelFormat format;
  TOL_SB_Orientation orientation = TOL_SB_ORIENT_0;
};

constexpr Camera kReference = {"BGR24", TOL_SB_FORMAT_BGR24};
constexpr Camera kOtherCameras[] = {
    {"YUYV", TOL_SB_FORMAT_YUYV},
    {"I420", TOL_SB_FORMAT_I420},
    {"YV12", TOL_SB_FORMAT_YV12},
    {"NV12", TOL_SB_FORMAT_NV12},
    {"NV21", TOL_SB_FORMAT_NV21},
    {"UYVY (gray)", TOL_SB_FORMAT_UYVY},
    {"GRAY", TOL_SB_FORMAT_GRAY},
    {"BGR24 turned by 90", TOL_SB_FORMAT_BGR24, TOL_SB_ORIENT_90},
    {"BGR24 turned by 180", TOL_SB_FORMAT_BGR24, TOL_SB_ORIENT_180},
    {"BGR24 turned by 270", TOL_SB_FORMAT_BGR24, TOL_SB_ORIENT_270},
};

class Library {
 public:
  Library() {
    if (TOL_SB_Init(&handle_, TOL_SB_MODE_IMAGE) != TOL_SB_OK) throw std::runtime_error("TOL_SB_Init failed");
  }
  Library(const Library&) = delete;
  ~Library() { TOL_SB_Uninit(&handle_); }

  Outcome estimate(const LabelledFace& face, const Camera& camera) {
    const test::Picture picture(camera.format, face.scene.turned(camera.orientation));
    TOL_SB_FaceList faces = test::face_list({face.scene.turned(face.box, camera.orientation)}, next_id_++);
    faces.faceOrients[0] = camera.orientation;
    TOL_SB_Result result;
    if (TOL_SB_Process(handle_, &picture.image(), &faces, &result) != TOL_SB_OK) return {};
    // The interface gives no landmarks, but the context still holds those of the last face.
    const vek_Slot& slot = static_cast<const TOL_SB_Context*>(handle_)->engine->tracker->slot;
    return {result.ages[0], result.genders[0], result.ageConfidences[0], slot.initial_shape,
            slot.image_shape};
  }

 private:
  TOL_SB_Handle handle_ = nullptr;
  int32_t next_id_ = 0;
};

void print_heading(const char* subject) {
  std::printf("\n| %s | faces | gender | age in range | mean miss |\n|---|--:|--:|--:|--:|\n", subject);
}

void print_row(const std::string& name, const Tally& tally) {
  std::printf("| %s | %d | %.1f%% | %.1f%% | %.2f |\n", name.c_str(), tally.results.count(),
              tally.gender.percent(), tally.in_range.percent(), tally.miss.value());
}

std::string name_of(const AgeRange& range) {
  const std::string first = std::to_string(range.first);
  return range.last == kNoLastAge ? first + "+" : first + "-" + std::to_string(range.last);
}

struct Summary {
  Tally all;
  double worst_group = 100;             // gender, percent
  double colour_gap = 0, gray_gap = 0;  // the widest in gender from the reference camera, points
  std::vector<int> ages;                // the reference camera's, face by face; -1 without a result
};

void measure_by_label(Library& library, const std::vector<LabelledFace>& faces, bool tables,
                      Summary& summary) {
  std::map<std::string, Tally> groups;
  std::map<AgeRange, Tally> ages;
  for (const LabelledFace& face : faces) {
    const Outcome outcome = library.estimate(face, kReference);
    for (Tally* tally : {&summary.all, &groups[face.group], &ages[face.age]}) tally->add(face, outcome);
    summary.ages.push_back(outcome.age);
  }
  for (const auto& [group, tally] : groups) {
    summary.worst_group = std::min(summary.worst_group, tally.gender.percent());
  }
  if (!tables) return;
  print_heading("group");
  for (const auto& [group, tally] : groups) print_row(group, tally);
  std::printf(
      "\n| labelled age | faces | gender | age in range | below | above | mean age | mean miss |\n"
      "|---|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const auto& [range, tally] : ages) {
    std::printf("| %s | %d | %.1f%% | %.1f%% | %.1f%% | %.1f%% | %.1f | %.2f |\n", name_of(range).c_str(),
                tally.results.count(), tally.gender.percent(), tally.in_range.percent(),
                tally.below.percent(), tally.above.percent(), tally.estimate.value(), tally.miss.value());
  }
  const Tally& all = summary.all;
  std::printf(
      "\nAdults (%d or over) given under %d at an age confidence above %.1f: %d of %d; the surest at %.2f\n",
      kAdult, kChild, double{kSure}, all.adults_taken_for_children, all.adults,
      double{all.surest_adult_child});
}

void measure_by_camera(Library& library, const std::vector<LabelledFace>& faces, bool tables,
                       Summary& summary) {
  if (tables) {
    print_heading("image");
    print_row(kReference.name, summary.all);
  }
  for (const Camera& camera : kOtherCameras) {
    Tally tally;
    for (const LabelledFace& face : faces) tally.add(face, library.estimate(face, camera));
    if (tables) print_row(camera.name, tally);
    const bool gray = camera.format == TOL_SB_FORMAT_GRAY || camera.format == TOL_SB_FORMAT_UYVY;
    double& gap = gray ? summary.gray_gap : summary.colour_gap;
    gap = std::max(gap, std::abs(tally.gender.percent() - summary.all.gender.percent()));
  }
}

bool check_limits(const Summary& summary) {
  enum Side { kAtLeast, kAtMost };
  const Tally& all = summary.all;
  const struct {
    const char* name;
    double value;
    Side side;
    double limit;
  } figures[] = {
      {"faces with a result, %", all.results.percent(), kAtLeast, 99.5},
      {"gender, %", all.gender.percent(), kAtLeast, 91.0},
      {"gender in the worst group, %", summary.worst_group, kAtLeast, 87},
      {"age in the labelled range, %", all.in_range.percent(), kAtLeast, 50.5},
      {"mean miss, years", all.miss.value(), kAtMost, 3.0},
      {"under-tens given less than 16, %", all.children.percent(), kAtLeast, 92.5},
      {"ages on a class edge, %", all.on_edge.percent(), kAtMost, 25},
      {"adults given under 12 at an age confidence above 0.8, %",
       100.0 * all.adults_taken_for_children / all.adults, kAtMost, 1.0},
      {"five points' error, % of the box side", all.refined_points.percent(), kAtMost, 1.72},
      {"the same before refinement", all.initial_points.percent(), kAtLeast, all.refined_points.percent()},
      {"widest gender gap to another colour format or turn, points", summary.colour_gap, kAtMost, 1.2},
      {"widest gender gap to a gray format, points", summary.gray_gap, kAtMost, 2.0},
  };
  bool passed = true;
  std::printf("\n| figure | measured | limit |\n|---|--:|---|\n");
  for (const auto& [name, value, side, limit] : figures) {
    const bool met = side == kAtLeast ? value >= limit : value <= limit;
    std::printf("| %s | %.2f | at %s %.2f%s |\n", name, value, side == kAtLeast ? "least" : "most", limit,
                met ? "" : " FAILED");
    passed = passed && met;
  }
  return passed;
}

// Prints the tables by group, labelled age and camera if `tables`.
Summary summarise(Library& library, const std::vector<LabelledFace>& faces, bool tables) {
  Summary summary;
  measure_by_label(library, faces, tables, summary);
  measure_by_camera(library, faces, tables, summary);
  return summary;
}

// Native less usual, over the faces with an age in both.
bool check_age_change(const Summary& usual, const Summary& native) {
  Mean change, absolute;
  for (size_t i = 0; i < usual.ages.size(); ++i) {
    if (usual.ages[i] < 0 || native.ages[i] < 0) continue;
    change.add(native.ages[i] - usual.ages[i]);
    absolute.add(std::abs(native.ages[i] - usual.ages[i]));
  }
  const bool met = std::abs(change.value()) <= kMostMeanAgeChange;
  std::printf(
      "\n| age change from the usual pictures, over %d faces | measured | limit |\n|---|--:|---|\n"
      "| mean, years | %+.2f | at most %.2f either way%s |\n| mean absolute, years | %.2f | |\n",
      change.count(), change.value(), kMostMeanAgeChange, met ? "" : " FAILED", absolute.value());
  return met;
}

bool measure(const std::filesystem::path& folder, const std::filesystem::path& native) {
  Library library;
  const Summary usual = summarise(library, read_validation_set(folder), true);
  bool passed = check_limits(usual);
  if (native.empty()) return passed;
  std::printf("\nAt native resolution:\n");
  const Summary at_native = summarise(library, read_validation_set(folder, native), false);
  passed = check_limits(at_native) && passed;
  return check_age_change(usual, at_native) && passed;
}

}  // namespace
}  // namespace sumbra::accuracy

// NATIVE_FOLDER holds validation/ with the same pictures at native resolution.
int main(int argc, char** argv) try {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: accuracy DATA_FOLDER [NATIVE_FOLDER]\n");
    return 2;
  }
  if (!std::filesystem::exists(argv[1])) {
    std::printf("Accuracy check skipped: there is no folder %s\n", argv[1]);
    return sumbra::accuracy::kSkipped;
  }
  std::filesystem::path native = argc == 3 ? argv[2] : "";
  if (!native.empty() && !std::filesystem::exists(native)) {
    std::printf("Native resolution skipped: there is no folder %s\n", argv[2]);
    native.clear();
  }
  return sumbra::accuracy::measure(argv[1], native) ? 0 : 1;
} catch (const std::runtime_error& error) {
  std::fprintf(stderr, "accuracy: %s\n", error.what());
  return 1;
}
