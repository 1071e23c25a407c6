/*
 * Routes the global operator new and delete through allocate and release, which keep one running
 * total of live bytes for the whole process. That total is kept whether or not a measurement runs:
 * heap_peak_of only resets the peak to it, turns peak tracking on around the work and reports the
 * difference. with_allocation_limit sets a threshold that allocate checks before it asks malloc.
 */
#include "support/heap_meter.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace trindle::test {
namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};
std::atomic<bool> g_metering{false};
std::atomic<std::size_t> g_request_limit{SIZE_MAX};

}  // namespace

namespace heap_meter_detail {

void* allocate(std::size_t size) noexcept {
  if (size > g_request_limit.load(std::memory_order_relaxed)) return nullptr;
  // malloc may return null for zero bytes, which would read as a failure here, so one byte is
  // requested instead.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  const auto weight = static_cast<std::int64_t>(malloc_usable_size(block));
  const std::int64_t live = g_live.fetch_add(weight, std::memory_order_relaxed) + weight;
  if (g_metering.load(std::memory_order_relaxed)) {
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  // The usable size has to be read before the block is freed. It equals the weight added in
  // allocate, so the total balances without storing sizes.
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace heap_meter_detail

std::size_t heap_peak_of(const std::function<void()>& work) {
  const std::int64_t base = g_live.load();
  // Starting at base keeps the result from going negative: with 1000 bytes live at the start and a
  // high point of 1600, the result is 600.
  g_peak.store(base);
  g_metering.store(true);
  try {
    work();
  } catch (...) {
    g_metering.store(false);
    throw;
  }
  g_metering.store(false);
  return static_cast<std::size_t>(g_peak.load() - base);
}

std::int64_t heap_live_bytes() { return g_live.load(); }

void with_allocation_limit(std::size_t bytes, const std::function<void()>& work) {
  struct Lift {
    ~Lift() { g_request_limit.store(SIZE_MAX); }
  } lift;
  g_request_limit.store(bytes);
  work();
}

}  // namespace trindle::test

// Every ordinary form is replaced, so that no block crosses to another allocator (the sanitizer
// runtime brings its own); the aligned forms keep theirs, which pair among themselves. Kept out
// of line, so that the compiler never pairs a new expression with the free inside.
using trindle::test::heap_meter_detail::allocate;
using trindle::test::heap_meter_detail::release;

[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
[[gnu::noinline]] void operator delete(void* block) noexcept { release(block); }
[[gnu::noinline]] void operator delete[](void* block) noexcept { release(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { release(block); }
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept { release(block); }
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
[[gnu::noinline]] void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
