/*
 * Checks which names pass as portable C identifiers, using one list of accepted and one of refused
 * texts.
 */
#include "common/c_identifier.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace trindle {
namespace {

TEST(PortableCIdentifier, LettersOrUnderscoreFirstThenAlphanumerics) {
  using namespace std::string_view_literals;
  for (const std::string_view name : {"_"sv, "a"sv, "Z9"sv, "_0_"sv, "axpy_direct_application_v1"sv}) {
    EXPECT_TRUE(is_portable_c_identifier(name)) << name;
  }
  // The sv suffix keeps the zero byte in "a\0b"; built from a plain pointer, the view would end at
  // "a", a valid name.
  for (const std::string_view name : {""sv, "9a"sv, "a-b"sv, "a b"sv, "a.b"sv, "a$"sv, "\xc3\xa9"sv, "a\0b"sv}) {
    EXPECT_FALSE(is_portable_c_identifier(name)) << name;
  }
}

}  // namespace
}  // namespace trindle
