// Drives the six exported functions in any order, with any image, box, orientation, id and count. The models
// are stubs whose outputs the input chooses too, so the geometry meets shapes that no trained net gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "kelcore.h"
#include "picture.h"
#include "stub_models.h"

namespace sumbra::test {
namespace {

// An expression and not a statement, so that process can hand it to return. Unlike assert, it also
// checks in builds with NDEBUG.
#define REQUIRE(condition) \
  ((condition) ? void() : (std::fputs("Broken: " #condition "\n", stderr), std::abort()))

class Input : public FuzzedDataProvider {
 public:
  using FuzzedDataProvider::FuzzedDataProvider;

  // True for 16 of the 256 byte values, so 1 time in 16. Once the input has run out the provider
  // gives 0 here, so later choices take the common branch, and between gives its low end.
  bool rarely() { return ConsumeIntegral<uint8_t>() >= 240; }
  int32_t between(int32_t low, int32_t high) { return ConsumeIntegralInRange(low, high); }
  int32_t usually_between(int32_t low, int32_t high) {
    return rarely() ? ConsumeIntegral<int32_t>() : between(low, high);
  }
  // The common case runs from value - reach to just below value + reach: usually_near(0, 64) gives
  // -64 to 63.5 in steps of a half. The rare case takes any 32 bits as a float, NaN and the
  // infinities included.
  float usually_near(float value, float reach) {
    return rarely() ? std::bit_cast<float>(ConsumeIntegral<uint32_t>())
                    : value + reach * ConsumeIntegral<int8_t>() / 128;
  }
};

StubLandmarks any_landmarks(Input& input) {
  StubLandmarks stub;
  for (int changes = input.between(0, 15); changes > 0; --changes) {
    Shape& shape = input.ConsumeBool() ? stub.initial_offsets : stub.refinement.offsets;
    const Landmark landmark = input.PickValueInArray(
        {kLeftJawEnd, kChin, kRightBrow, kLeftMouthCorner, kLeftEye, kRightEye, kBetweenEyes, kNoseTip});
    // Braces are evaluated from left to right, so one input gives the same point with every
    // compiler. Function arguments would leave that order open.
    shape[landmark] = {input.usually_near(0, 64), input.usually_near(0, 64)};
  }
  stub.refinement.angle = input.usually_near(0, 4);
  stub.refinement.placement = {{input.usually_near(1, 2), input.usually_near(1, 2)},
                               {input.usually_near(0, 64), input.usually_near(0, 64)}};
  stub.refinement.probability.face = input.usually_near(0.5f, 0.5f);
  return stub;
}

// Mostly small, for speed; sometimes wider or higher than 16 bits count.
Picture any_picture(Input& input) {
  const TOL_SB_PixelFormat format = input.PickValueInArray(kAllFormats);
  int width = input.between(2, 80), height = input.between(2, 80);
  if (input.rarely()) {
    // One side can pass 65,535 while the other stays at 8 or less, which caps the picture at
    // 560,000 pixels.
    width = input.between(2, 70'000);
    height = input.between(2, 8);
    if (input.ConsumeBool()) std::swap(width, height);
  } else if (input.rarely()) {
    const Bgr colour = {input.between(0, 255), input.between(0, 255), input.between(0, 255)};
    return Picture(format, {2 * width, 2 * height, [colour](int, int) { return colour; }});
  }
  return Picture(format, width, height, input.between(0, 3));
}

// Breaks one rule of the record, but never claims more memory than there is.
void spoil(Input& input, const Picture& picture, TOL_SB_Image& image) {
  // Steps down from a plane that the format lacks to one that it has. Plane 0 must be set, or the
  // index would run below the array.
  int plane = input.between(0, 2);
  while (!image.planes[plane]) --plane;
  const TOL_SB_PixelFormat format = input.ConsumeIntegral<uint32_t>();
  switch (input.between(0, 5)) {
    case 0:
      // A drawn value that happens to be a real format would break no rule, so 0 takes its place.
      image.format = std::count(std::begin(kAllFormats), std::end(kAllFormats), format) ? 0 : format;
      break;
    case 1: image.width = input.between(INT32_MIN, 1); break;
    case 2: image.width = input.between(image.pitches[0] + 1, INT32_MAX); break;
    case 3: image.height = input.between(INT32_MIN, 1); break;
    case 4: image.planes[plane] = nullptr; break;
    default: image.pitches[plane] -= picture.padding() + input.between(1, INT32_MAX);
  }
}

TOL_SB_FaceList any_faces(Input& input, const TOL_SB_Image& image) {
  TOL_SB_FaceList faces = {};
  faces.faceCount = input.rarely() ? input.usually_between(-1, 11) : input.between(0, 2);
  // Fills only the slots that the array has, while faceCount itself may be negative or far larger.
  for (int i = 0; i < std::min<int>(faces.faceCount, TOL_SB_MAX_FACES); ++i) {
    const int32_t side = input.rarely() ? input.between(0, 1200) : input.between(0, 80);
    // The centre lies in the image but the edges need not: a side of 80 around column 0 runs from
    // -40 to 40.
    const int32_t left = input.between(0, image.width) - side / 2,
                  top = input.between(0, image.height) - side / 2;
    // Each edge moves by up to 7 on its own, so a side below 7 can turn inside out: with left 0
    // and side 0, the left edge may be 7 and the right one 0.
    const auto near = [&](int32_t edge) { return input.usually_between(edge, edge + 7); };
    faces.faceRects[i] = {near(left), near(top), near(left + side), near(top + side)};
    faces.faceOrients[i] = input.rarely() ? input.usually_between(0, 13) : input.between(1, 4);
    faces.faceIds[i] = input.usually_between(0, 2);
  }
  return faces;
}

void check_result(const TOL_SB_Result& result) {
  for (int i = 0; i < result.resultCount; ++i) {
    // The OR with 1 lets only 0 and 1 pass: 2 becomes 3, and -1 stays -1.
    const bool estimated = result.ages[i] >= 1 && result.ages[i] <= 80 && (result.genders[i] | 1) == 1;
    REQUIRE(estimated || (result.ages[i] == -1 && result.genders[i] == -1));
    REQUIRE(result.ageConfidences[i] >= 0 && result.genderConfidences[i] >= 0);
  }
}

void process(Input& input, TOL_SB_Handle handle) {
  const Picture picture = any_picture(input);
  TOL_SB_Image image = picture.image();
  // Drawn before spoil changes the image, because between aborts when its high end is below its
  // low end, as with a negative width.
  const TOL_SB_FaceList faces = any_faces(input, image);
  const bool spoilt = input.rarely();
  if (spoilt) spoil(input, picture, image);
  const int null_argument = input.rarely() ? input.between(1, 3) : 0;

  for (int frames = input.rarely() ? 7 : 1; frames > 0; --frames) {  // seven outlast the hold and the warm-up
    // Nothing is set here, so the count of 0 that is required after a refusal has to come from
    // TOL_SB_Process.
    TOL_SB_Result result;
    const TOL_SB_Status status =
        TOL_SB_Process(handle, null_argument == 1 ? nullptr : &image, null_argument == 2 ? nullptr : &faces,
                       null_argument == 3 ? nullptr : &result);
    if (!handle || null_argument) return REQUIRE(status == TOL_SB_ERR_INVALID_PARAM);
    const bool refused = status == TOL_SB_ERR_INVALID_PARAM || status == TOL_SB_ERR_NOT_READY;
    // Odd faces or an early call may get a good picture refused, but a spoilt picture must be
    // refused.
    REQUIRE(refused || (!spoilt && (status == TOL_SB_OK || status == VEK_NOT_FOUND)));
    REQUIRE(result.resultCount == (status == TOL_SB_OK ? faces.faceCount : 0));
    check_result(result);
  }
}

void restart(Input& input, TOL_SB_Handle& handle) {
  TOL_SB_Uninit(&handle);
  // Init has to accept any second argument, not only 0 and 1.
  REQUIRE(TOL_SB_Init(&handle, input.usually_between(0, 1)) == TOL_SB_OK);
  if (!input.rarely()) wait_until_ready(handle);
}

void drive(Input& input) {
  use_stub_models(any_landmarks(input));
  TOL_SB_Handle handles[2] = {};
  restart(input, handles[0]);
  for (int calls = 0; calls < 12 && input.remaining_bytes() > 0; ++calls) {
    // The second handle starts null and is drawn 1 time in 16, so the calls below meet a null
    // handle until case 1 starts it.
    TOL_SB_Handle& handle = handles[input.rarely()];
    switch (input.rarely() ? input.between(1, 5) : 0) {
      case 0: process(input, handle); break;
      case 1: restart(input, handle); break;
      case 2: REQUIRE(TOL_SB_Uninit(&handle) == TOL_SB_OK && !handle); break;
      case 3:
        REQUIRE(TOL_SB_SetCallback(
                    handle, [](void*) { std::abort(); }, &input) == TOL_SB_OK);
        break;
      case 4: REQUIRE(TOL_SB_GetVersion()->major == 1 && TOL_SB_GetVersionStatus() == TOL_SB_OK); break;
      default:
        REQUIRE(TOL_SB_Init(nullptr, 0) == TOL_SB_ERR_INVALID_PARAM && TOL_SB_Uninit(nullptr) == TOL_SB_OK);
    }
  }
  // A handle left open would keep its pool taken, and a later input could then fail the check in
  // __wrap_KMemAlloc.
  for (TOL_SB_Handle& handle : handles) TOL_SB_Uninit(&handle);
}

}  // namespace
}  // namespace sumbra::test

// The sanitizer takes far longer to map a fresh pool than to run a frame, so the pools of the two handles are
// kept from one input to the next. The manager still marks which of their bytes may be touched.
namespace {
struct {
  void* memory;
  bool taken;
} pools[2];
}  // namespace

extern "C" {
// The linker's wrap option sends calls of KMemAlloc to __wrap_KMemAlloc and keeps the real
// function under this name.
decltype(KMemAlloc) __real_KMemAlloc;
decltype(KMemFree) __real_KMemFree;

void* __wrap_KMemAlloc(KMemMgr* manager, size_t size) {
  if (manager || size < 1 << 20) return __real_KMemAlloc(manager, size);
  // The flag serves as the index: the second pool is used only while the first is taken, and a
  // third live pool aborts.
  auto& pool = pools[pools[0].taken];
  REQUIRE(!pool.taken);
  // A mapped pool is handed out again without a look at the size, so later requests must fit the
  // first one.
  pool = {pool.memory ? pool.memory : __real_KMemAlloc(nullptr, size), true};
  return pool.memory;
}

void __wrap_KMemFree(KMemMgr* manager, void* block) {
  if (manager || (block != pools[0].memory && block != pools[1].memory))
    return __real_KMemFree(manager, block);
  pools[block == pools[1].memory].taken = false;
}

[[gnu::visibility("default")]] const char* __asan_default_options() {
  // One shadow byte covers 8 bytes, so for blocks below 128 MiB the shadow is cleared by writing
  // to it and not by mapping it afresh.
  return "clear_shadow_mmap_threshold=16777216";
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sumbra::test::Input input(data, size);
  sumbra::test::drive(input);
  return 0;
}
