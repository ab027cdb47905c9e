// The exported functions on a photograph, and the image work between the nets. Every ratio
// is to the floor of the three nets of one face, times the faces.
#include <cstdlib>
#include <stdexcept>

#include "bench/nets.h"
#include "kelcore.h"
#include "pipeline/attribute/align.h"
#include "pipeline/tracker/crop.h"
#include "pipeline/tracker/exposure.h"
#include "portrait.h"

namespace {
// Both only ever grow in the wrappers below, and nothing is subtracted on release. A benchmark
// must set its counter to 0 just before the calls it wants to count.
size_t system_allocations = 0, pool_bytes = 0;
}

// The linker sends the library's calls here.
extern "C" {
void* __real_malloc(size_t size);
void* __wrap_malloc(size_t size) {
  ++system_allocations;
  return __real_malloc(size);
}
void* __real_KMemAlloc(KMemMgr* manager, size_t size);
// Requests without a manager are passed on uncounted, so pool_bytes holds only what was asked of a
// pool.
void* __wrap_KMemAlloc(KMemMgr* manager, size_t size) {
  if (manager != nullptr) pool_bytes += size;
  return __real_KMemAlloc(manager, size);
}
}

namespace sumbra::bench {
namespace {

using test::kPortraitFace;

struct Frame {
  TOL_SB_PixelFormat format;
  int width, height;

  // The portrait at its own size in the top left corner, and repeated from there.
  test::Picture picture() const {
    const test::Scene& portrait = test::portrait();
    // The remainders tile the portrait over a larger frame. The first copy keeps its coordinates,
    // so a face box measured on the portrait fits every frame size.
    const auto colour = [&](int x, int y) {
      return portrait.colour(x % portrait.width, y % portrait.height);
    };
    return {format, test::Scene{width, height, colour}};
  }
};

constexpr Frame kSmallNv21 = {TOL_SB_FORMAT_NV21, 640, 480}, kLargeNv21 = {TOL_SB_FORMAT_NV21, 1920, 1080};
constexpr Frame kSmallBgr = {TOL_SB_FORMAT_BGR24, 640, 480}, kLargeBgr = {TOL_SB_FORMAT_BGR24, 1920, 1080};

// Throwing ends the run, so that a call that failed early is not reported as a fast one.
void expect_ok(TOL_SB_Status status) {
  if (status != TOL_SB_OK)
    throw std::runtime_error("the library failed with status " + std::to_string(status));
}

void Process(benchmark::State& state, Frame frame) {
  const test::Picture picture = frame.picture();
  // The benchmark's argument is the number of faces, all in the same place. The floor below grows
  // with it, which keeps the ratios for 1 and 10 faces comparable.
  const TOL_SB_FaceList faces = test::face_list(std::vector(state.range(), kPortraitFace));
  TOL_SB_Handle handle = nullptr;
  expect_ok(TOL_SB_Init(&handle, TOL_SB_MODE_IMAGE));
  TOL_SB_Result result;
  const auto process = [&] { expect_ok(TOL_SB_Process(handle, &picture.image(), &faces, &result)); };
  measure_against_floor(state, process, multiply_adds_of_a_face() * faces.faceCount);

  // By now measure has run the handle at least once, so this counts the allocations of a repeated
  // call and not those of a first one.
  system_allocations = 0;
  process();
  state.counters["allocations"] = static_cast<double>(system_allocations);
  TOL_SB_Uninit(&handle);
}

void Init(benchmark::State& state) {
  const auto init_and_uninit = [] {
    // The reset belongs inside the timed work: after any number of rounds the counter holds the
    // requests of the last round alone.
    pool_bytes = 0;
    TOL_SB_Handle handle = nullptr;
    expect_ok(TOL_SB_Init(&handle, TOL_SB_MODE_IMAGE));
    TOL_SB_Uninit(&handle);
  };
  measure_against_floor(state, init_and_uninit, multiply_adds_of_a_face());
  state.counters["pool_bytes"] = static_cast<double>(pool_bytes);
}

// Both planes of the tracker, of a face that leans a little, and the second one's exposure correction.
void crops(benchmark::State& state, Frame frame) {
  const test::Picture picture = frame.picture();
  const Box box = {kPortraitFace.left - 20, kPortraitFace.top - 10, 230, 230};
  // The planes live outside the timed work, so each round reuses their storage.
  InitialPlane initial;
  WorkingPlane working;
  // A generic lambda, because the two planes are of different types and each brings its own kSize.
  const auto crop = [&](auto& plane, float angle) {
    expect_ok(crop_luma(plane, picture.image(),
                        box_transform(box, plane.kSize) * rotation_about_centre(angle, plane.kSize)));
  };
  // The order matters: the working plane is cropped afresh in each round before its exposure is
  // corrected, so no round starts from a plane that is already corrected.
  const auto work = [&] {
    crop(initial, 0.0f);
    crop(working, 0.1f);
    correct_exposure(working);
  };
  measure_against_floor(state, work, multiply_adds_of_a_face());
}

void warp(benchmark::State& state, Frame frame) {
  const test::Picture picture = frame.picture();
  // Fixed pixel positions on the portrait in the top left corner. No tracker runs here, so only
  // the warp is timed.
  const AlignmentPoints points = {{{222, 192}, {300, 188}, {263, 238}, {232, 275}, {296, 272}}};
  qelpImage crop;
  measure_against_floor(
      state, [&] { expect_ok(qelpAlignFace(picture.image(), points, crop)); }, multiply_adds_of_a_face());
}

BENCHMARK_CAPTURE(crops, nv21, kSmallNv21);
BENCHMARK_CAPTURE(crops, bgr24, kSmallBgr);
BENCHMARK_CAPTURE(warp, nv21, kSmallNv21);
BENCHMARK_CAPTURE(warp, bgr24, kSmallBgr);
// Each Arg makes a run of its own and reaches Process through state.range(). Ten is the most that
// a face list can hold.
BENCHMARK_CAPTURE(Process, nv21_640x480, kSmallNv21)->ArgName("faces")->Arg(1)->Arg(10);
BENCHMARK_CAPTURE(Process, nv21_1920x1080, kLargeNv21)->ArgName("faces")->Arg(1)->Arg(10);
BENCHMARK_CAPTURE(Process, bgr24_640x480, kSmallBgr)->ArgName("faces")->Arg(1)->Arg(10);
BENCHMARK_CAPTURE(Process, bgr24_1920x1080, kLargeBgr)->ArgName("faces")->Arg(1)->Arg(10);
BENCHMARK(Init);

}  // namespace
}  // namespace sumbra::bench
