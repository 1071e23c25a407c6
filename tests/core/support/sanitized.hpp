// Whether the test program runs on the engine built with the address and undefined-behaviour
// sanitizers. The same test objects link into both programs, so this is asked at run time: the
// sanitizers' runtime is linked only into the sanitized one.
#pragma once

extern "C" void __asan_init() __attribute__((weak));

namespace trindle::test {

inline bool sanitized() noexcept { return &__asan_init != nullptr; }

}  // namespace trindle::test
