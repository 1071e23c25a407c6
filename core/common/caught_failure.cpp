/*
 * Rethrows a captured exception locally so that typed handlers can extract its text, with one
 * fixed text for everything else.
 */
#include "common/caught_failure.hpp"

#include <string_view>

namespace trindle {

std::string caught_failure_text(const std::exception_ptr& failure) {
  constexpr std::string_view kNonText = "non-string panic payload";
  // std::rethrow_exception must not be given a null pointer.
  if (!failure) return std::string(kNonText);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string(kNonText);
  } catch (...) {
  }
  return std::string(kNonText);
}

}  // namespace trindle
