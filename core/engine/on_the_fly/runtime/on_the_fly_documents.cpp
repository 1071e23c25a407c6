#include "engine/on_the_fly/runtime/on_the_fly_documents.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "engine/physics/physics_json.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/on_the_fly/selected_ordinals.hpp"
#include "recurrence/on_the_fly/selection_ids.hpp"

namespace trindle {
namespace on_the_fly_document_rules {

// The text without surrounding ASCII whitespace.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The value of a benchmark colour selector that is a decimal ordinal: after an optional "+" only
// digits, a value that fits u64, and the value printed equal to the selector without surrounding
// whitespace (so "+1" and "01" are not ordinals).
std::optional<std::uint64_t> decimal_ordinal(std::string_view selector) {
  std::string_view digits = selector;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (fmt::format("{}", value) != trimmed(selector)) return std::nullopt;
  return value;
}

// The canonical LC colour ID a benchmark colour selector names.
std::string benchmark_color_id(const OnTheFlySelectorDomain& domain, const std::string& selector) {
  if (const std::optional<std::uint64_t> ordinal = decimal_ordinal(selector)) {
    if (*ordinal == 0 || *ordinal > domain.lc_color_count) {
      fail(ErrorKind::Selector, "color-flow ordinal {} is out of range; choose 1..{} or a stable color component ID",
           selector, domain.lc_color_count);
    }
    return public_lc_color_entry(domain, std::nullopt, *ordinal - 1);
  }
  static_cast<void>(lc_color_ordinal_from_id(domain, selector));
  return selector;
}

JsonValue ordinal_list(std::span<const std::uint64_t> ordinals) {
  JsonArray values;
  values.reserve(ordinals.size());
  for (const std::uint64_t ordinal : ordinals) values.emplace_back(ordinal);
  return JsonValue(std::move(values));
}

}  // namespace on_the_fly_document_rules

std::string write_on_the_fly_document(const JsonObject& document, std::string_view what) {
  std::string out;
  const JsonValue value(document);
  if (const std::string_view reason = allocation_failure([&] { json_write_value(out, value); }); !reason.empty()) {
    fail(ErrorKind::Serialization, "could not serialize {}: {}", what, reason);
  }
  return out;
}

std::uint64_t resolve_helicity_id_ordinal(const OnTheFlySelectorDomain& domain, std::string_view id) {
  const SelectedOrdinals selected =
      resolve_selected_ordinals(domain, std::set<std::string>{std::string(id)}, std::nullopt);
  return selected_ordinal_at(selected.helicity_ordinals, domain.public_helicity_count, 0, "helicity");
}

std::uint64_t resolve_color_id_ordinal(const OnTheFlySelectorDomain& domain, std::string_view id) {
  const SelectedOrdinals selected =
      resolve_selected_ordinals(domain, std::nullopt, std::set<std::string>{std::string(id)});
  return selected_ordinal_at(selected.lc_color_ordinals, domain.lc_color_count, 0, "color");
}

std::string on_the_fly_selector_ordinals_json(const OnTheFlySelectorDomain& domain, bool contracted,
                                              RequestedSelection helicity_ids, RequestedSelection color_ids) {
  using on_the_fly_document_rules::ordinal_list;
  if (contracted && color_ids) {
    throw TrindleError(ErrorKind::Selector, "on-the-fly contracted color does not expose color selector ordinals");
  }
  std::optional<std::vector<std::uint64_t>> helicities;
  if (helicity_ids) {
    helicities.emplace();
    for (const std::string& id : *helicity_ids) helicities->push_back(resolve_helicity_id_ordinal(domain, id));
  }
  std::optional<std::vector<std::uint64_t>> colors;
  if (color_ids) {
    colors.emplace();
    for (const std::string& id : *color_ids) colors->push_back(resolve_color_id_ordinal(domain, id));
  }
  JsonObject document;
  document.emplace_back("color_ordinals", colors ? ordinal_list(*colors) : JsonValue(JsonNull{}));
  document.emplace_back("helicity_ordinals", helicities ? ordinal_list(*helicities) : JsonValue(JsonNull{}));
  return write_on_the_fly_document(document, "on-the-fly selector ordinals");
}

std::string on_the_fly_benchmark_context_json(const OnTheFlyDocumentIdentity& identity,
                                              const OnTheFlySelectorDomain& domain, bool contracted,
                                              RequestedSelection color_selectors) {
  if (contracted && color_selectors) {
    throw TrindleError(ErrorKind::Selector, "on-the-fly contracted color does not expose benchmark color selectors");
  }
  JsonArray selected;
  if (color_selectors) {
    if (const std::string_view reason = allocation_failure([&] { selected.reserve(color_selectors->size()); });
        !reason.empty()) {
      fail(ErrorKind::InvalidArgument, "on-the-fly benchmark selector allocation failed: {}", reason);
    }
    for (const std::string& selector : *color_selectors) {
      selected.emplace_back(on_the_fly_document_rules::benchmark_color_id(domain, selector));
    }
  }
  JsonObject document;
  document.emplace_back("color_accuracy", JsonValue(std::string(identity.color_accuracy)));
  document.emplace_back("color_count", JsonValue(contracted ? std::uint64_t{1} : domain.lc_color_count));
  document.emplace_back("helicity_count", JsonValue(domain.public_helicity_count));
  document.emplace_back("process_expression", JsonValue(std::string(identity.process_expression)));
  document.emplace_back("process_id", JsonValue(std::string(identity.process_id)));
  document.emplace_back("selected_color_ids", JsonValue(std::move(selected)));
  return write_on_the_fly_document(document, "on-the-fly benchmark context");
}

}  // namespace trindle
