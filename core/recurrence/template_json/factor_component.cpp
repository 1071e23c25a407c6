/*
 * Turns a signed decimal text into a 128-bit integer by collecting the magnitude unsigned and
 * applying the sign last; every rejection goes through one error, which must not return.
 */
#include "recurrence/template_json/factor_component.hpp"

#include "common/error.hpp"

namespace trindle {

ExactInteger parse_factor_component_i128(std::string_view text, std::string_view label) {
  __extension__ using ComponentMagnitude = unsigned __int128;
  const auto outside = [&]() { fail(ErrorKind::InvalidArgument, "{} is outside the exact i128 domain", label); };
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) outside();
  // The magnitude of -2^127 is the largest accepted; a positive value stops one below it.
  const ComponentMagnitude limit = ComponentMagnitude{1} << 127;
  ComponentMagnitude magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') outside();
    const auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so the magnitude never passes 2^127, which ends in 8: after its
    // leading digits a final 8 is accepted, a 9 refused.
    if (magnitude > (limit - digit) / 10) outside();
    magnitude = magnitude * 10 + digit;
  }
  if (!negative && magnitude == limit) outside();
  // Negated while unsigned, since +2^127 has no signed form.
  return negative ? static_cast<ExactInteger>(ComponentMagnitude{0} - magnitude) : static_cast<ExactInteger>(magnitude);
}

}  // namespace trindle
