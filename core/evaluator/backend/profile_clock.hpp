// Wall-clock intervals of the profiled evaluator calls: measured with the monotonic clock, summed
// as whole seconds and nanoseconds, and reported as binary64 seconds. An interval whose clock went
// back counts as zero.
#pragma once

#include <chrono>
#include <cstdint>

namespace trindle {

class ElapsedSum {
 public:
  void add(std::chrono::steady_clock::duration elapsed) noexcept {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (nanoseconds <= 0) return;
    nanoseconds_ += static_cast<std::uint64_t>(nanoseconds);
    seconds_ += nanoseconds_ / kNanosecondsPerSecond;
    nanoseconds_ %= kNanosecondsPerSecond;
  }
  void add(const ElapsedSum& other) noexcept {
    seconds_ += other.seconds_;
    nanoseconds_ += other.nanoseconds_;
    seconds_ += nanoseconds_ / kNanosecondsPerSecond;
    nanoseconds_ %= kNanosecondsPerSecond;
  }
  // Whole seconds plus nanoseconds / 10^9.
  double seconds() const noexcept {
    return static_cast<double>(seconds_) + static_cast<double>(nanoseconds_) / 1e9;
  }

 private:
  static constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
  std::uint64_t seconds_ = 0;
  std::uint64_t nanoseconds_ = 0;
};

// Reads the clock only when profiling: `add_to` adds the time since the start (or since the last
// `add_to`) to a sum and starts the next interval.
class ProfileInterval {
 public:
  explicit ProfileInterval(bool active) noexcept : active_(active) {
    if (active_) start_ = std::chrono::steady_clock::now();
  }
  void add_to(ElapsedSum& sum) noexcept {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    sum.add(now - start_);
    start_ = now;
  }
  void restart() noexcept {
    if (active_) start_ = std::chrono::steady_clock::now();
  }

 private:
  bool active_;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace trindle
