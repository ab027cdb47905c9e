// Times mean little between machines, or between runs on a busy one. So every benchmark also reports a
// ratio to something measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "engine/quil.h"
#include "model/model.h"

namespace sumbra::bench {

// Multiply-adds a second of one core's native float vectors, with nothing else to do.
double peak_fma_rate();

// The shortest of many runs, in seconds: the one that was disturbed least.
double best_seconds(const std::function<void()>& work);

// Runs `work` as the benchmark's body. Reports its best time, and that time divided by `yardstick_seconds`
// under the name `ratio`.
void measure(benchmark::State& state, const std::function<void()>& work, const char* ratio,
             double yardstick_seconds);

// The ratio is to the arithmetic floor: the time that `multiply_adds` take at the peak rate.
void measure_against_floor(benchmark::State& state, const std::function<void()>& work, double multiply_adds);

// A created net with buffers bound to all its inputs and outputs.
class BoundNet {
 public:
  explicit BoundNet(model::Model model);
  ~BoundNet();
  BoundNet(const BoundNet&) = delete;
  BoundNet& operator=(const BoundNet&) = delete;

  void forward();

  // Without the copies of the Input and Output operators.
  void forward_middle();

 private:
  model::Model model_;
  TolN_Net* net_ = nullptr;
  std::vector<std::vector<float>> buffers_;
};

}  // namespace sumbra::bench
