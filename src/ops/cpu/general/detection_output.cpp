// The end of a detector: moves the anchor boxes by the net's offsets, keeps each class's confident ones
// that overlap no better one, and lists the best of all classes.
#include <algorithm>
#include <cmath>

#include "ops/cpu/common/op.h"
#include "ops/cpu/general/classes.h"
#include "ops/cpu/general/placed_scratch.h"

namespace sumbra {
namespace {

using DetectionOp = Op<TolN_DetectionOutputLayer, DetectionOutputEnv>;

enum Input { kOffsets, kConfidences, kPriors, kInputCount };

constexpr int kValuesPerBox = 4;

struct Box {
  float x1, y1, x2, y2;

  float area() const { return (x2 - x1) * (y2 - y1); }
};

// In the order of an output row, which starts with the image's index.
struct Detection {
  float label, score;
  Box box;
};

// Offsets and confidences are one to a plane.
struct Anchors {
  View<const float> offsets, confidences, priors;

  int count() const { return priors.dims.h / kValuesPerBox; }

  bool are_complete(int classes) const {
    const auto has = [](const View<const float>& view, int64_t planes) {
      return view.dims.c >= planes && volume(view.dims) > 0;
    };
    return count() == 0 || (has(priors, 2) && has(offsets, int64_t{count()} * kValuesPerBox) &&
                            has(confidences, int64_t{count()} * classes));
  }

  Box decode(int anchor) const {
    const int first = anchor * kValuesPerBox;
    const float *const corners = priors.plane(0, 0) + first, *const variances = priors.plane(0, 1) + first;
    const auto offset = [&](int i) { return variances[i] * *offsets.plane(0, first + i); };
    const Box prior{corners[0], corners[1], corners[2], corners[3]};
    const float w = prior.x2 - prior.x1, h = prior.y2 - prior.y1;
    const float cx = 0.5f * (prior.x1 + prior.x2) + w * offset(0);
    const float cy = 0.5f * (prior.y1 + prior.y2) + h * offset(1);
    const float half_w = static_cast<float>(std::exp(double{offset(2)}) * w) * 0.5f;
    const float half_h = static_cast<float>(std::exp(double{offset(3)}) * h) * 0.5f;
    return {cx - half_w, cy - half_h, cx + half_w, cy + half_h};
  }
};

// Best first. The order of equal scores decides which box survives, so it is this very procedure's and not
// a library's. Only the shorter side recurses, which bounds the stack.
void sort_by_score(std::span<Detection> all) {
  while (all.size() > 1) {
    ptrdiff_t i = 0, j = std::ssize(all) - 1;
    const float pivot = all[j / 2].score;
    while (i <= j) {
      while (all[i].score > pivot) ++i;
      while (all[j].score < pivot) --j;
      if (i <= j) std::swap(all[i++], all[j--]);
    }
    std::span<Detection> shorter = all.first(j + 1), longer = all.subspan(i);
    if (shorter.size() > longer.size()) std::swap(shorter, longer);
    sort_by_score(shorter);
    all = longer;
  }
}

// The best of one class, sorted; `room` has a place for every anchor.
std::span<Detection> candidates_of(const TolN_DetectionOutputLayer& layer, const Anchors& anchors, int label,
                                   Detection* room) {
  size_t count = 0;
  for (int a = 0; a < anchors.count(); ++a) {
    const float score = *anchors.confidences.plane(0, a * layer.class_count + label);
    if (score > layer.confidence_threshold)
      room[count++] = {static_cast<float>(label), score, anchors.decode(a)};
  }
  sort_by_score({room, count});
  return {room, std::min<size_t>(count, layer.candidate_limit)};
}

float intersection(const Box& a, const Box& b) {
  if (a.x1 > b.x2 || a.x2 < b.x1 || a.y1 > b.y2 || a.y2 < b.y1) return 0;
  return (std::min(a.x2, b.x2) - std::max(a.x1, b.x1)) * (std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
}

// Writes the survivors from `end` on, and moves it past them.
TolN_Status mf_TolN_NmsSortedBBoxes(const DetectionOp& op, std::span<const Detection> sorted,
                                    Detection*& end) {
  const auto scratch = Scratch<float>::at(op.net(), DetectionOutputEnv::kGate, op.env().second_workspace,
                                          op.layer().candidate_limit);
  if (!scratch)
    return TOLN_FAIL_HERE(kFailure, "[ERROR] mf_TolN_FastMalloc_Align16Byte in detectionoutput (BBox).");
  float* const areas = scratch.data();
  ptrdiff_t kept = 0;
  for (const Detection& candidate : sorted) {
    const float area = candidate.box.area();
    bool suppressed = false;
    for (ptrdiff_t i = 0; i < kept && !suppressed; ++i) {
      const float shared = intersection(candidate.box, end[i].box);
      suppressed = shared / (area + areas[i] - shared) > op.layer().overlap_threshold;
    }
    if (suppressed) continue;
    areas[kept] = area;
    end[kept++] = candidate;
  }
  end += kept;
  return kOk;
}

void write_rows(std::span<const Detection> best, const View<float>& out) {
  constexpr float kImageIndex = 0;  // there is only one
  std::fill_n(out.data, out.area(), 0.0f);
  for (int y = 0; y < out.dims.h && y < std::ssize(best); ++y) {
    const auto [label, score, box] = best[y];
    const std::array row = {kImageIndex, label, score, box.x1, box.y1, box.x2, box.y2};
    std::copy(row.begin(), row.end(), out.row(0, 0, y));
  }
}

bool is_fraction(float x) { return x > 0 && x < 1; }

TolN_Status mf_TolN_DetectionOutput_C_FL(const DetectionOp& op) {
  const TolN_DetectionOutputLayer& layer = op.layer();
  if (op.input_count() != kInputCount || check_operands(op, kData | kOneType) != kOk) return kInvalidArgument;
  if (!is_fraction(layer.overlap_threshold) || !is_fraction(layer.confidence_threshold)) {
    return TOLN_FAIL_HERE(kInvalidArgument, "[ERROR] fNmsThreshold:%f and fConfidenceThreshold:%f.\n",
                          layer.overlap_threshold, layer.confidence_threshold);
  }
  const Anchors anchors{op.in<float>(kOffsets), op.in<float>(kConfidences), op.in<float>(kPriors)};
  if (layer.class_count < 0 || layer.candidate_limit < 0 || !anchors.are_complete(layer.class_count) ||
      op.output().dims != Dims{1, 1, layer.out_rows, TolN_DetectionOutputLayer::kRowLength}) {
    return kInvalidArgument;
  }
  const auto scratch = Scratch<float>::aligned_at(op.net(), DetectionOutputEnv::kGate, op.env().workspace,
                                                  detection_scratch(layer, anchors.priors.dims));
  if (!scratch) return TOLN_FAIL_HERE(kFailure, "[ERROR] Malloc the whole memory in detectionoutput.");

  Detection* const candidates = reinterpret_cast<Detection*>(scratch.data());
  Detection *const merged = candidates + anchors.count(), *end = merged;
  for (int label = 0; label < layer.class_count; ++label) {
    if (label == layer.background_label) continue;
    const auto sorted = candidates_of(layer, anchors, label, candidates);
    if (sorted.empty()) continue;
    TOLN_CHECK_HERE(mf_TolN_NmsSortedBBoxes(op, sorted, end),
                    "[ERROR] mcNmsSortedBBoxes TOLN_ERRCODE_MEMALLOC_FAIL");
  }
  sort_by_score({merged, end});
  write_rows({merged, end}, op.out<float>());
  return kOk;
}

TolN_Status mf_TolN_DetectionOutput_Forward(TolN_Net* net, uint32_t env, uint32_t layer) {
  const DetectionOp op(net, env, layer);
  if (op.output().type != DataType::F32) {
    return TOLN_FAIL(kInvalidArgument, "[ERROR] The data type (U8) is not supported in detectionouput.");
  }
  TOLN_CHECK(mf_TolN_DetectionOutput_C_FL(op), "Error: mf_TolN_DetectionOutput_C_FL.");
  return kOk;
}

constexpr ObjectSlot mf_TolN_DetectionOutput_Init = init_env<DetectionOutputEnv>;
constexpr RunSlot mf_TolN_DetectionOutput_Prepare = nothing_to_do;

// The boxes, by the priors in the last input; then an area for each candidate of a class.
void mf_TolN_DetectionOutput_Workspaces(TolN_Net* net, uint32_t env, uint32_t layer, WorkspaceNeeds& needs) {
  const DetectionOp op(net, env, layer);
  if (op.input_count() == 0) return;
  const Dims& priors = op.input(op.input_count() - 1).dims;
  need_place<DetectionOutputEnv>(needs, *net, op.env().workspace, detection_scratch(op.layer(), priors));
  need_place<DetectionOutputEnv>(needs, *net, op.env().second_workspace, op.layer().candidate_limit);
}

}  // namespace

// What stored models reserve. It has room for a Detection for each anchor and for each box that is kept.
int64_t detection_scratch(const TolN_DetectionOutputLayer& layer, const Dims& priors) {
  constexpr int kPerAnchor = 10, kPerKeptBox = 12;
  static_assert(sizeof(Detection) <= sizeof(float) * std::min(kPerAnchor, kPerKeptBox));
  return size_product(kPerAnchor, priors.h / kValuesPerBox) + layer.class_count + layer.candidate_limit +
         size_product(kPerKeptBox, layer.class_count, layer.candidate_limit);
}

constinit const TolN_OpEnvClass kDetectionOutputClass =
    cpu_class<TolN_DetectionOutputLayer, DetectionOutputEnv>({
        .Init = mf_TolN_DetectionOutput_Init,
        .Memory = planned_both<DetectionOutputEnv>,
        .Prepare = mf_TolN_DetectionOutput_Prepare,
        .Forward = checked<mf_TolN_DetectionOutput_Forward, kPlanar>,
        .Workspaces = mf_TolN_DetectionOutput_Workspaces,
    });

}  // namespace sumbra
