// A count of the global allocations of a benchmark program: including this header (in exactly one
// source file of the program) replaces the global operator new with one that counts its calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// The delete operators free what the counting operator new returned.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace trindle::bench {

inline std::atomic<std::uint64_t> bench_allocation_count{0};

// The allocations so far.
inline std::uint64_t allocations() noexcept { return bench_allocation_count.load(std::memory_order_relaxed); }

}  // namespace trindle::bench

void* operator new(std::size_t size) {
  trindle::bench::bench_allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
