/*
 * Runs the benchmarks that registered themselves before main, after refusing unknown arguments
 * with status 2 and adding the peak rate to the report's context.
 */
#include <string>

#include "bench/yardsticks.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::AddCustomContext("Peak rate, G multiply-adds a second",
                              std::to_string(sumbra::bench::peak_fma_rate() / 1e9));
  benchmark::SetDefaultTimeUnit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
