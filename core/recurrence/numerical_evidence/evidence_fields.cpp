/*
 * Compares an object's member names with a required list in both directions by linear search, and
 * collects all differences first, so that one error names them together instead of stopping at the
 * first.
 */
#include "recurrence/numerical_evidence/evidence_fields.hpp"

#include <algorithm>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"

namespace trindle {

void check_evidence_fields(const JsonObject& object, std::initializer_list<std::string_view> required,
                           std::string_view label) {
  const auto is_required = [&](std::string_view name) {
    return std::find(required.begin(), required.end(), name) != required.end();
  };
  std::vector<std::string_view> unexpected;
  for (const JsonMember& member : object) {
    if (!is_required(member.first)) unexpected.push_back(member.first);
  }
  std::vector<std::string_view> missing;
  for (const std::string_view name : required) {
    const bool present = std::any_of(object.begin(), object.end(), [&](const JsonMember& m) { return m.first == name; });
    if (!present) missing.push_back(name);
  }
  if (missing.empty() && unexpected.empty()) return;
  std::sort(missing.begin(), missing.end());
  std::sort(unexpected.begin(), unexpected.end());
  // The object is a list of members and can hold a name twice. After the sort equal names are
  // neighbours, so each is listed once: x, a, x gives ["a", "x"].
  unexpected.erase(std::unique(unexpected.begin(), unexpected.end()), unexpected.end());
  fail(ErrorKind::InvalidArgument, "{} fields do not match direct-template-v1; missing={}, unexpected={}", label,
       quoted_list(missing), quoted_list(unexpected));
}

}  // namespace trindle
