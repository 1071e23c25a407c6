/*
 * Checks what text is recovered from a caught exception, for several thrown types.
 */
#include "common/caught_failure.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace trindle {
namespace {

TEST(CaughtFailureText, TextPayloadsKeepTheirText) {
  const auto text_of = [](auto&& thrown) {
    try {
      // Throwing the array "borrowed text" decays it to const char*, so this covers C strings; the
      // integer carries no text and gets the fixed fallback.
      throw thrown;
    } catch (...) {
      return caught_failure_text(std::current_exception());
    }
  };
  EXPECT_EQ(text_of(std::runtime_error("kernel exploded")), "kernel exploded");
  EXPECT_EQ(text_of(std::string("owned text")), "owned text");
  EXPECT_EQ(text_of("borrowed text"), "borrowed text");
  EXPECT_EQ(text_of(42), "non-string panic payload");
}

}  // namespace
}  // namespace trindle
