// A console reporter that also remembers each benchmark's fastest time per iteration, so that a
// benchmark program can print ratios of rows measured in the same run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

namespace trindle::bench {

class TimingReporter : public benchmark::ConsoleReporter {
 public:
  explicit TimingReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0) {
        const double time = run.real_accumulated_time / static_cast<double>(run.iterations);
        auto [it, inserted] = times_.emplace(run.run_name.function_name, time);
        if (!inserted) it->second = std::min(it->second, time);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The fastest time per iteration of the benchmark `name` (its function name), if it ran.
  std::optional<double> time_of(const std::string& name) const {
    const auto it = times_.find(name);
    if (it == times_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, double> times_;
};

// Prints "{text}: {ratio} (goal: at most {goal})", the time of `slow` over that of `fast` in this
// run, when both ran.
inline void print_ratio(const TimingReporter& reporter, const std::string& slow, const std::string& fast,
                        const char* text, double goal) {
  const auto a = reporter.time_of(slow);
  const auto b = reporter.time_of(fast);
  if (a && b) std::printf("%s: %.2f (goal: at most %g)\n", text, *a / *b, goal);
}

// Initializes the library; false when the arguments hold one it does not know. A reporter of our
// own does not see --benchmark_color, so it is read here into `color`.
inline bool initialize_benchmarks(int& argc, char** argv, bool& color) {
  color = ::isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") color = false;
    if (arg == "--benchmark_color=true" || arg == "--benchmark_color=yes") color = true;
  }
  benchmark::Initialize(&argc, argv);
  return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

}  // namespace trindle::bench
