// Feeds description and weights images to Quil_Net_Create and Quil_Net_Destroy, in buffers that are exactly
// as long as declared. GPU models meet the fake driver, on which every program exists.
// DSP models meet the FastRPC stand-in. VPU models are validated, and then find no device.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "engine/quil.h"
#include "model_input.h"
#include "support/opencl/gpu_case.h"

namespace sumbra::test {
namespace {

constexpr uint32_t kLargestBuffer = 4 << 20;

struct Buffer {
  uint32_t size;
  std::unique_ptr<uint8_t, void (*)(void*)> bytes;

  explicit Buffer(uint32_t wanted, std::span<const uint8_t> start = {})
      : size(std::min(wanted, kLargestBuffer)),
        bytes(static_cast<uint8_t*>(std::calloc(size, 1)), std::free) {
    std::copy_n(start.begin(), std::min<size_t>(size, start.size()), bytes.get());
  }
};

void create_and_destroy(const ModelInputHead& head, std::span<const uint8_t> images) {
  const Buffer description(std::min<size_t>(head.description_size, images.size()), images);
  const Buffer weights(head.weights_size, images.subspan(description.size));
  const bool has_header = description.size >= Quil_Model_GetHeaderSize();
  const uint32_t work_size =
      has_header ? Quil_Model_GetInfo(description.bytes.get(), ModelInfo::WorkSize) : 0;
  const uint32_t misalignment = head.work_misalignment % 16;
  const Buffer work(std::min(work_size, kLargestBuffer - 16) + misalignment);

  const FakeGpu gpu(head.work_misalignment / 16 % 2 ? kImageVendor : kBufferVendor);

  // A destroyed net is a description again, so the second round meets what the first left in it.
  for (int round = 0; round < 2; ++round) {
    TolN_Net* net = nullptr;
    if (head.own_work_buffer % 2 && work_size <= kLargestBuffer) {
      Quil_Net_CreateOwnBuffer(&net, description.bytes.get(), description.size, weights.bytes.get(),
                               weights.size, 0);
    } else {
      Quil_Net_Create(&net, description.bytes.get(), description.size, weights.bytes.get(), weights.size,
                      work.bytes.get() + misalignment, work.size - misalignment, 0);
    }
    if (!net) return;
    Quil_Net_Destroy(net);
    if (gpu->live_objects != 0 || !gpu->mistakes.empty()) std::abort();
  }
}

// Records name each other by offset, so an edit that moves bytes breaks everything at once. This one changes
// a word in place: to another word of the input, a neighbouring value, an offset, or an extreme.
void mutate_word(std::span<uint32_t> words, std::minstd_rand& random) {
  const auto any_word = [&]() -> uint32_t& {
    constexpr size_t kHeaderWords = (sizeof(ModelInputHead) + sizeof(TolN_Net)) / sizeof(uint32_t);
    return words[random() % (random() % 4 == 0 ? std::min(kHeaderWords, words.size()) : words.size())];
  };
  uint32_t& word = any_word();
  const auto small = static_cast<uint32_t>(random() % 17 - 8);
  switch (random() % 7) {
    case 0: word = any_word(); break;
    case 1: word += small; break;
    case 2: word += small * 8; break;
    case 3: word = small; break;
    case 4: word = random() % words.size_bytes() / 8 * 8; break;
    case 5: word ^= 1u << random() % 32; break;
    default: word = (1u << random() % 32) + small;
  }
}

}  // namespace
}  // namespace sumbra::test

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  std::minstd_rand random(seed);
  if (size < sizeof(uint32_t) || random() % 8 == 0) return LLVMFuzzerMutate(data, size, max_size);
  sumbra::test::mutate_word({reinterpret_cast<uint32_t*>(data), size / sizeof(uint32_t)}, random);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sumbra::test::ModelInputHead head;
  if (size < sizeof head) return 0;
  std::memcpy(&head, data, sizeof head);
  sumbra::test::create_and_destroy(head, {data + sizeof head, size - sizeof head});
  return 0;
}
