// Keeps each benchmark's time per iteration so that a program can print ratios against the
// bare path measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <ctime>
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

/// Processor time of one call of `f`, in milliseconds.
template <class F>
double CpuMilliseconds(F&& f) {
  timespec start{}, end{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  f();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
}

/// Runs the bare path and ours one after the other, `pairs` times, and prints the ratio of the
/// fastest run of each: a neighbour that slows the machine down for a while then slows both
/// paths alike, where the benchmark library times all runs of one path before the other.
template <class Bare, class Ours>
void PrintAlternatingRatio(const char* label, int pairs, Bare&& bare, Ours&& ours) {
  double fastest_bare = 0, fastest_ours = 0;
  for (int i = 0; i < pairs; ++i) {
    const double b = CpuMilliseconds(bare);
    const double o = CpuMilliseconds(ours);
    if (i == 0 || b < fastest_bare) fastest_bare = b;
    if (i == 0 || o < fastest_ours) fastest_ours = o;
  }
  std::printf("%s, fastest of %d alternating runs each: %.3f ms against %.3f ms, %.2fx\n", label, pairs, fastest_ours,
              fastest_bare, fastest_ours / fastest_bare);
}

inline bool RunBenchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace bench
