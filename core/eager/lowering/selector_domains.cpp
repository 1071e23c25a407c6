#include "eager/lowering/selector_domains.hpp"

#include "common/error.hpp"
#include "eager/plan/plan_v3.hpp"
#include "evaluator/allocation_failure.hpp"

namespace trindle::eager {

std::uint32_t selector_domain_candidate_id(std::uint64_t count) {
  if (count > UINT32_MAX) fail(ErrorKind::InvalidArgument, "{} exceeds u32", "selector domain ID");
  if (count == kEagerMissingId) {
    fail(ErrorKind::InvalidArgument, "{} collides with the missing-ID sentinel", "selector domain ID");
  }
  return static_cast<std::uint32_t>(count);
}

std::uint32_t intern_selector_domain(SelectorDomainTable& table, std::span<const std::uint32_t> members) {
  if (const auto found = table.ids.find(members); found != table.ids.end()) return found->second;
  const std::uint32_t id = selector_domain_candidate_id(table.domains.size());
  std::vector<std::uint32_t> owned;
  const std::string_view failure = allocation_failure([&] { owned.reserve(members.size()); });
  if (!failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve {} ({} rows): {}", "selector domain members", members.size(),
         failure);
  }
  owned.assign(members.begin(), members.end());
  // Both containers take the list, or neither does.
  table.domains.push_back(owned);
  try {
    table.ids.emplace(std::move(owned), id);
  } catch (...) {
    table.domains.pop_back();
    throw;
  }
  return id;
}

void union_selector_domain(std::vector<std::uint32_t>& target, std::span<const std::uint32_t> addition) {
  if (addition.empty()) return;
  if (target.empty()) {
    const std::string_view failure = allocation_failure([&] { target.reserve(addition.size()); });
    if (!failure.empty()) fail(ErrorKind::InvalidArgument, "could not reserve selector domain: {}", failure);
    target.assign(addition.begin(), addition.end());
    return;
  }
  std::vector<std::uint32_t> merged;
  const std::string_view failure = allocation_failure([&] { merged.reserve(target.size() + addition.size()); });
  if (!failure.empty()) {
    fail(ErrorKind::InvalidArgument, "could not reserve {} ({} rows): {}", "selector domain union",
         target.size() + addition.size(), failure);
  }
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < target.size() && j < addition.size()) {
    if (target[i] < addition[j]) {
      merged.push_back(target[i++]);
    } else if (addition[j] < target[i]) {
      merged.push_back(addition[j++]);
    } else {
      merged.push_back(target[i++]);
      ++j;
    }
  }
  merged.insert(merged.end(), target.begin() + static_cast<std::ptrdiff_t>(i), target.end());
  merged.insert(merged.end(), addition.begin() + static_cast<std::ptrdiff_t>(j), addition.end());
  target = std::move(merged);
}

}  // namespace trindle::eager
