// Heap use of the code under test. The test program replaces the global operator new and delete
// (heap_meter.cpp) to weigh every block by its usable size, so a test can bound the peak of what a
// piece of work keeps live at once, and can make large requests fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace trindle::test {

// The peak, over the run of `work`, of the bytes live on the heap above what was live when it
// began. Not for work that allocates on other threads.
std::size_t heap_peak_of(const std::function<void()>& work);

// The bytes live on the heap now.
std::int64_t heap_live_bytes();

// Runs `work` with every ordinary heap request above `bytes` failing as the heap would when
// exhausted (std::bad_alloc, or null from the nothrow forms); the limit is lifted afterwards, also
// when `work` throws. Not for work that allocates on other threads.
void with_allocation_limit(std::size_t bytes, const std::function<void()>& work);

}  // namespace trindle::test
