// Heap use of the code under test. The test program replaces the global operator new and delete
// (heap_meter.cpp) to weigh every block by its usable size, so a test can bound the peak of what a
// piece of work keeps live at once.
#pragma once

#include <cstddef>
#include <functional>

namespace trindle::test {

// The peak, over the run of `work`, of the bytes live on the heap above what was live when it
// began. Not for work that allocates on other threads.
std::size_t heap_peak_of(const std::function<void()>& work);

}  // namespace trindle::test
