/*
 * Walks spans one element at a time and turns each element into a checked value. A step first
 * shrinks the iterator's span and advances its index, then tests what it took, so state moves on
 * even when the test fails. An empty result means either the end or a bad element, and just the
 * error slot tells the two apart. That is why the collecting loop must look at the slot once it
 * stops, before it uses the values.
 */
#include "recurrence/numerical_evidence/checked_iterators.hpp"

#include <limits>

#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"

namespace trindle {
namespace checked_iterators {

// The next element and its index, or none at the end; advances past it.
template <typename Iterator>
auto take(Iterator& iterator, std::uint64_t& index) -> decltype(&iterator.elements.front()) {
  if (iterator.elements.empty()) return nullptr;
  const auto* element = &iterator.elements.front();
  iterator.elements = iterator.elements.subspan(1);
  // The index handed out is that of the element just taken. If the third element is bad, the
  // message says 2 while the iterator already holds 3.
  index = iterator.index++;
  return element;
}

template <typename Iterator>
void store(Iterator& iterator, TrindleError error) {
  // Without a slot the error would be lost, and the empty result that follows would look like a
  // normal end of the list.
  TRINDLE_INVARIANT(iterator.error_slot != nullptr, "checked list iterator without error slot");
  *iterator.error_slot = std::move(error);
}

}  // namespace checked_iterators

std::optional<std::uint32_t> direct_template_parent_components_next(JsonElementIterator& iterator) {
  std::uint64_t i = 0;
  const JsonValue* element = checked_iterators::take(iterator, i);
  if (element == nullptr) return std::nullopt;
  // The type test comes first, so the value is read as unsigned only when it is one. 4294967295
  // passes and 4294967296 is refused, which keeps the narrowing cast below lossless.
  if (!element->is_unsigned() || element->as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
    checked_iterators::store(iterator, make_error(ErrorKind::InvalidArgument, "{} parent component {} must be a nonnegative u32",
                                                  iterator.label, i));
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(element->as_unsigned());
}

std::optional<UnboundedRational> evidence_parameter_rationals_next(JsonElementIterator& iterator) {
  std::uint64_t i = 0;
  const JsonValue* element = checked_iterators::take(iterator, i);
  if (element == nullptr) return std::nullopt;
  if (!element->is_string()) {
    checked_iterators::store(iterator,
                             make_error(ErrorKind::InvalidArgument, "{} parameter {} is not a string", iterator.label, i));
    return std::nullopt;
  }
  const std::string_view text = element->as_string();
  // The text is tested without a label first; the throwing check runs for a refused text to supply
  // the error, so the label is formatted only then.
  if (!canonical_decimal_parts(text)) {
    try {
      check_canonical_decimal(text, fmt::format("{} parameter {}", iterator.label, i));
    } catch (const TrindleError& error) {
      checked_iterators::store(iterator, error);
      return std::nullopt;
    }
  }
  // Checked above: the label is never used.
  return parse_canonical_decimal_rational(text, {});
}

std::optional<std::vector<std::int32_t>> direct_resolved_helicities_next(ResolvedHelicityIterator& iterator) {
  if (iterator.rows.empty()) return std::nullopt;
  const DirectResolvedHelicity& row = iterator.rows.front();
  iterator.rows = iterator.rows.subspan(1);
  const std::uint64_t i = iterator.index++;
  // IDs must equal positions, so rows with IDs 0, 2 fail at index 1, as does a repeated ID.
  if (row.id != i) {
    checked_iterators::store(iterator, make_error(ErrorKind::InvalidArgument,
                                                  "direct resolved helicity {} has non-canonical ID {}", i, row.id));
    return std::nullopt;
  }
  std::uint64_t end = 0;
  // The sum is checked before the bounds test. A start of 2^64 - 1 with a count of 2 would
  // otherwise wrap to an end of 1 and could pass as in range.
  if (!checked_add(row.public_value_start, row.public_value_count, end)) {
    checked_iterators::store(iterator, err_direct_resolved_helicity_range_overflow());
    return std::nullopt;
  }
  // The end is exclusive: with 5 entries, start 3 and count 2 give 5 and pass, while start 4 gives
  // 6 and fails.
  if (end > iterator.entries.size()) {
    checked_iterators::store(iterator,
                             TrindleError::invalid_argument("direct resolved-helicity range is out of bounds"));
    return std::nullopt;
  }
  const auto range = iterator.entries.subspan(row.public_value_start, row.public_value_count);
  return std::vector<std::int32_t>(range.begin(), range.end());
}

std::optional<std::string> sha256_hex_array_next(JsonElementIterator& iterator) {
  std::uint64_t i = 0;
  const JsonValue* element = checked_iterators::take(iterator, i);
  if (element == nullptr) return std::nullopt;
  if (!element->is_string()) {
    checked_iterators::store(iterator, make_error(ErrorKind::InvalidArgument, "{} {}[{}] is not a string",
                                                  iterator.label, iterator.member, i));
    return std::nullopt;
  }
  const std::string& text = element->as_string();
  // Only a text of 64 characters is decoded; another length counts as a failed decode and takes
  // the error path below.
  const std::optional<Sha256Digest> digest = text.size() == 64 ? sha256_from_lower_hex(text) : std::nullopt;
  if (!digest || *digest == Sha256Digest{}) {
    // The parser's own refusal, under the element's name (built only for a bad element).
    try {
      builder_bridge::parse_nonzero_sha256_hex(text, fmt::format("{} {}[{}]", iterator.label, iterator.member, i));
    } catch (const TrindleError& error) {
      checked_iterators::store(iterator, error);
      return std::nullopt;
    }
  }
  return text;
}

TrindleError err_direct_resolved_helicity_range_overflow() {
  return TrindleError::invalid_argument("direct resolved-helicity range exceeds usize");
}

std::vector<UnboundedRational> collect_evidence_parameter_rationals(std::span<const JsonValue> entries,
                                                                    std::string_view label) {
  std::optional<TrindleError> slot;
  // The iterator points at the local slot, so both must live through the collection. The member
  // name stays empty because this step names elements by label alone.
  JsonElementIterator iterator{.elements = entries, .index = 0, .label = label, .member = {}, .error_slot = &slot};
  return collect_checked_list(iterator, slot, evidence_parameter_rationals_next);
}

}  // namespace trindle
