/*
 * Compares the keys of a JSON object with a required and an optional name list and gathers both
 * kinds of difference before failing, so one error lists them together. The overload without
 * optional names forwards to the full one with an empty list.
 */
#include "recurrence/builder_bridge/direct_template_fields.hpp"

#include <algorithm>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"

namespace trindle::builder_bridge {

void check_direct_template_fields(const JsonObject& object, std::span<const std::string_view> required,
                                  std::span<const std::string_view> optional, std::string_view label) {
  const auto listed = [](std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string_view> unexpected;
  for (const JsonMember& member : object) {
    if (!listed(required, member.first) && !listed(optional, member.first)) unexpected.push_back(member.first);
  }
  std::vector<std::string_view> missing;
  for (const std::string_view name : required) {
    const bool present =
        std::any_of(object.begin(), object.end(), [&](const JsonMember& member) { return member.first == name; });
    if (!present) missing.push_back(name);
  }
  if (missing.empty() && unexpected.empty()) return;
  // Sorting frees the message from member order and puts equal keys side by side, which
  // std::unique needs. With `b` required and keys z, a, z, unexpected goes from [z, a, z] to [a,
  // z, z] to [a, z], and missing is [b].
  std::sort(missing.begin(), missing.end());
  std::sort(unexpected.begin(), unexpected.end());
  // A read-ahead object may hold a key twice; the list names it once.
  unexpected.erase(std::unique(unexpected.begin(), unexpected.end()), unexpected.end());
  fail(ErrorKind::InvalidArgument, "{} fields do not match direct-template-v1; missing={}, unexpected={}", label,
       quoted_list(missing), quoted_list(unexpected));
}

// The span borrows the initializer list's array, which lives until the call returns.
void check_direct_template_fields(const JsonObject& object, std::initializer_list<std::string_view> required,
                                  std::string_view label) {
  check_direct_template_fields(object, std::span<const std::string_view>(required.begin(), required.size()), {},
                               label);
}

}  // namespace trindle::builder_bridge
