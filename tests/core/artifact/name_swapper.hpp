// Renaming races for the suites of the readers of files inside an artifact: two names exchanged
// atomically, once or over and over on a thread of their own while a reader opens a path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>

#include <fcntl.h>

namespace trindle::test {

// Exchanges what the names `a` and `b` lead to, in one step; false where the file system cannot.
inline bool exchange_names(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Exchanges `a` and `b` without pause from its construction to its destruction, which leaves each
// name leading where it led before.
class NameSwapper {
 public:
  NameSwapper(std::filesystem::path a, std::filesystem::path b)
      : a_(std::move(a)), b_(std::move(b)), thread_([this] {
          while (!stop_.load(std::memory_order_relaxed)) swaps_ += exchange_names(a_, b_) ? 1 : 0;
        }) {}
  ~NameSwapper() {
    stop_ = true;
    thread_.join();
    if (swaps_ % 2 != 0) exchange_names(a_, b_);
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

 private:
  std::filesystem::path a_;
  std::filesystem::path b_;
  std::atomic<bool> stop_{false};
  std::uint64_t swaps_ = 0;
  std::thread thread_;  // last: started once the rest is set
};

// Calls `attempt` `attempts` times, or fewer when `budget` runs out first; returns how many calls
// were made. Racing tests assert on every call made, never on how many there were.
template <typename Attempt>
int attempt_for(int attempts, std::chrono::milliseconds budget, Attempt&& attempt) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  int made = 0;
  while (made < attempts && std::chrono::steady_clock::now() < deadline) {
    attempt();
    ++made;
  }
  return made;
}

}  // namespace trindle::test
