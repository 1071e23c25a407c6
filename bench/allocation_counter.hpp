// A count of the global allocations of a benchmark program: including this header (in exactly one
// source file of the program) replaces the global operator new and delete with ones that count
// the allocations. The blocks come from and go back to malloc out of line, so that the compiler
// never pairs a new expression with the free inside.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace trindle::bench {

inline std::atomic<std::uint64_t> bench_allocation_count{0};

// The allocations so far.
inline std::uint64_t allocations() noexcept { return bench_allocation_count.load(std::memory_order_relaxed); }

[[gnu::noinline]] inline void* counted_allocate(std::size_t size) {
  bench_allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] inline void counted_release(void* block) noexcept { std::free(block); }

}  // namespace trindle::bench

void* operator new(std::size_t size) { return trindle::bench::counted_allocate(size); }
void* operator new[](std::size_t size) { return trindle::bench::counted_allocate(size); }
void operator delete(void* block) noexcept { trindle::bench::counted_release(block); }
void operator delete[](void* block) noexcept { trindle::bench::counted_release(block); }
void operator delete(void* block, std::size_t) noexcept { trindle::bench::counted_release(block); }
void operator delete[](void* block, std::size_t) noexcept { trindle::bench::counted_release(block); }
