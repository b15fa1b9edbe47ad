// Keeps each benchmark's time per iteration so that a program can print ratios against the
// bare path measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the fastest repetition counts: on a shared machine the
    // others mostly measure the neighbours.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        Keep(real_, run.benchmark_name(), run.GetAdjustedRealTime());
        Keep(cpu_, run.benchmark_name(), run.GetAdjustedCPUTime());
      }
    ConsoleReporter::ReportRuns(runs);
  }
  /// Times in the benchmark's own unit, per iteration; processor time is steadier on a busy machine.
  const std::map<std::string, double>& RealTimes() const { return real_; }
  const std::map<std::string, double>& CpuTimes() const { return cpu_; }

  /// Prints "name: R x the time of <base>" for each name measured; false when the base is missing.
  bool PrintRatios(const char* base, std::initializer_list<const char*> names, const char* base_label) const {
    const auto b = cpu_.find(base);
    if (b == cpu_.end()) return false;
    for (const char* name : names) {
      const auto it = cpu_.find(name);
      if (it == cpu_.end()) continue;
      std::printf("%s: %.2fx the processor time of %s\n", name, it->second / b->second, base_label);
    }
    return true;
  }

 private:
  static void Keep(std::map<std::string, double>& times, const std::string& name, double t) {
    const auto [it, fresh] = times.emplace(name, t);
    if (!fresh && t < it->second) it->second = t;
  }
  std::map<std::string, double> real_, cpu_;
};

/// Documents of a few megabytes sit right at glibc's adaptive mmap threshold: depending on the
/// exact growth steps a path would get fresh pages from the kernel on every iteration while
/// another reuses the heap. Fixed thresholds give every path the same allocator.
inline void FixAllocatorThresholds() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

inline bool RunBenchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace bench
