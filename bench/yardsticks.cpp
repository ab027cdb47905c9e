/*
 * Turns run times into ratios that can be compared between machines. The peak rate comes from a
 * loop of multiply-adds, is measured on first use and then kept, and turns a count of
 * multiply-adds into a floor in seconds. measure keeps the best run and divides it by such a
 * yardstick. BoundNet supplies the usual work: its constructor creates the net, binds filled
 * buffers and runs it once, after which the middle layers can be timed alone.
 */
#include "bench/yardsticks.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "base/simd/float.h"
#include "engine/io.h"
#include "engine/storage.h"

namespace sumbra::bench {
namespace {

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kChains = 12, kSteps = 20000;

// Enough independent chains to hide the instruction's latency.
void run_fma_chains() {
  // Reading through a volatile keeps the compiler from working out the sums in advance.
  static volatile float source = 0.5f;
  const auto factor = simd::splat<simd::F32xN>(source);
  simd::F32xN sums[kChains];
  for (simd::F32xN& sum : sums) sum = simd::splat<simd::F32xN>(source);
  for (int step = 0; step < kSteps; ++step) {
#pragma GCC unroll 12
    // Each step adds 0.5 * 0.5 = 0.25, so a sum ends at 0.5 + 20000 * 0.25 = 5000.5, far from
    // overflow.
    for (simd::F32xN& sum : sums) sum = simd::fma(factor, factor, sum);
  }
  float total = 0;
  for (const simd::F32xN& sum : sums) total += sum[0];
  benchmark::DoNotOptimize(total);
}

void expect_ok(TolN_Status status) {
  if (status != kOk) throw std::runtime_error("the net failed with status " + std::to_string(status));
}

}  // namespace

// Repeats until the runs add up to 0.2 seconds, so work of 1 ms runs about 200 times. Work that
// takes longer than that still runs once.
double best_seconds(const std::function<void()>& work) {
  constexpr double kPatience = 0.2;
  double best = kPatience * 100;
  for (double spent = 0; spent < kPatience;) {
    const double seconds = seconds_of(work);
    best = std::min(best, seconds);
    spent += seconds;
  }
  return best;
}

double peak_fma_rate() {
  static const double rate = double{kChains} * kSteps * simd::kWidth / best_seconds(run_fma_chains);
  return rate;
}

void measure(benchmark::State& state, const std::function<void()>& work, const char* ratio,
             double yardstick_seconds) {
  // One run before the loop warms the caches and gives best a first value. It counts like the
  // others.
  double best = seconds_of(work);
  for (auto _ : state) best = std::min(best, seconds_of(work));
  state.counters["best_us"] = best * 1e6;
  state.counters[ratio] = best / yardstick_seconds;
}

void measure_against_floor(benchmark::State& state, const std::function<void()>& work, double multiply_adds) {
  measure(state, work, "x_floor", multiply_adds / peak_fma_rate());
}

BoundNet::BoundNet(model::Model model) : model_(std::move(model)) {
  expect_ok(Quil_Net_CreateOwnBuffer(&net_, model_.description.data(), model_.description.size(),
                                     model_.weights.data(), model_.weights.size(), 0));
  // Floats of everyday size, whose bytes vary enough to serve as 8-bit data too.
  const auto buffer_for = [this](const CallerBuffer& caller) {
    // The pointer handed out stays valid when buffers_ grows, because moving a vector keeps its
    // storage. One float for each element also leaves room enough for byte data.
    std::vector<float>& buffer = buffers_.emplace_back(volume(caller.dims));
    // 37 and 251 have no common factor, so 251 different values from 0 to 250/251 appear before
    // the pattern repeats.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i * 37 % 251) / 251;
    return buffer.data();
  };
  // An offset of 0 means that there is no further input, which ends the loop.
  for (uint32_t i = 0; const uint32_t layer = InputEnd::find(net_, i); ++i) {
    Quil_Net_SetInputData(net_, i, buffer_for(InputEnd::caller(net_, layer)));
  }
  for (uint32_t i = 0; const uint32_t layer = OutputEnd::find(net_, i); ++i) {
    Quil_Net_SetOutputData(net_, i, buffer_for(OutputEnd::caller(net_, layer)));
  }
  // forward_middle skips the Input operators, so this full run is what puts data into the tensors
  // that it reads.
  forward();
}

BoundNet::~BoundNet() { Quil_Net_Destroy(net_); }

void BoundNet::forward() { expect_ok(Quil_Net_Forward(net_, nullptr)); }

void BoundNet::forward_middle() {
  // The list of middle layers is read anew on each call, so a caller that shortens it in the net's
  // description changes what the next run executes.
  expect_ok(run_layers(net_, nullptr, {.inputs = {}, .middle = net_->layers.middle, .outputs = {}}));
}

}  // namespace sumbra::bench
