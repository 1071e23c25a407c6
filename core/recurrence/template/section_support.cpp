/*
 * Gives the section readers bounds-checked access to catalogs and sequences, and fails with the
 * caller's label when a value breaks a rule. Catalog lookups go through one index check, and
 * sequence lookups resolve an id to a range and then to a view of the input's values.
 * TemplateRegisters carries state from one section to the next, so a template string or semantic
 * digest claimed in one is refused in another. The remaining functions check a value by itself:
 * decimal texts, colour shapes, permutations and key/value lists.
 */
#include "recurrence/template/section_support.hpp"

#include <array>

#include "common/text.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/column_checks.hpp"

namespace trindle {
namespace {

// Indexed by the enumerator's number, so the order must follow TemplateStringOwner: owner 3 prints
// "RuntimeHelicity". A new enumerator needs an entry at the same position.
constexpr std::array<std::string_view, 12> kTemplateStringOwnerNames = {
    "Parameter",  "CurrentState", "Source",     "RuntimeHelicity", "QuantumFlow", "ContactOrbitCertificate",
    "ContactOrbitStep", "Transition", "Propagator", "Closure",   "ColorContraction", "SymmetryProof"};

struct ShapeOfRepresentation {
  std::int32_t representation;
  std::string_view shape;
};

// One-to-one, and read both ways: by shape to test that a name is known, and by representation to
// find the shape it requires. The first match decides, so a representation must not appear twice.
constexpr std::array<ShapeOfRepresentation, 4> kLcShapes = {{{1, "singlet-forest"},
                                                             {8, "adjoint-segment"},
                                                             {3, "fundamental-open-string"},
                                                             {-3, "antifundamental-open-string"}}};

[[noreturn]] void fail_template_index(std::string_view label, std::uint64_t id, std::uint64_t length) {
  fail(ErrorKind::InvalidArgument, "{} id {} exceeds target length {}", label, id, length);
}

// Two-step lookup: the id selects a range and the range selects the values, so {start 4, count 3}
// gives values 4, 5 and 6. The result is a view into the input's table and must not outlive it.
template <typename Value>
std::span<const Value> support_sequence(std::span<const TemplateIdentifiedRange> ranges, std::span<const Value> values,
                                        std::uint32_t id, std::string_view label) {
  if (id >= ranges.size()) fail_template_index(label, id, ranges.size());
  const TableRange range = checked_table_range(ranges[id].start, ranges[id].count, values.size(), label);
  return values.subspan(range.start, range.size());
}

}  // namespace

// The cast is not checked, so the argument must be a real enumerator; the registers' kNoOwner byte
// would index past the table.
std::string_view template_string_owner_name(TemplateStringOwner owner) noexcept {
  return kTemplateStringOwnerNames[static_cast<std::size_t>(owner)];
}

// The largest accepted count is 4294967295; one more fails instead of wrapping to zero in the
// cast.
std::uint32_t template_count_u32(std::uint64_t count, std::string_view label) {
  if (count > 0xFFFFFFFFull) fail(ErrorKind::InvalidArgument, "{} count {} exceeds u32", label, count);
  return static_cast<std::uint32_t>(count);
}

// Hands the id back as size_t so that the call can stand inside a subscript. With a length of zero
// every id fails.
std::size_t template_index_check(std::uint32_t id, std::uint64_t length, std::string_view label) {
  if (id >= length) fail_template_index(label, id, length);
  return id;
}

std::string_view template_string_get(std::span<const std::string_view> strings, std::uint32_t id, std::string_view label) {
  return strings[template_index_check(id, strings.size(), label)];
}

// The reference points into the caller's catalog and stays valid as long as those elements do.
const Sha256Digest& template_digest_get(std::span<const Sha256Digest> digests, std::uint32_t id, std::string_view label) {
  return digests[template_index_check(id, digests.size(), label)];
}

const ExactComplexRational& template_factor_get(std::span<const ExactComplexRational> factors, std::uint32_t id,
                                                std::string_view label) {
  return factors[template_index_check(id, factors.size(), label)];
}

std::span<const std::uint32_t> template_sequence_get(const RecurrenceTemplateInput& input, std::uint32_t id,
                                                     std::string_view label) {
  return support_sequence(std::span<const TemplateIdentifiedRange>(input.u32_sequence_ranges),
                          std::span<const std::uint32_t>(input.u32_sequence_values), id, label);
}

std::span<const std::int32_t> template_i32_sequence_get(const RecurrenceTemplateInput& input, std::uint32_t id,
                                                        std::string_view label) {
  return support_sequence(std::span<const TemplateIdentifiedRange>(input.i32_sequence_ranges),
                          std::span<const std::int32_t>(input.i32_sequence_values), id, label);
}

std::span<const std::int32_t> template_flavour_flow_get(const RecurrenceTemplateInput& input, std::uint32_t id,
                                                        std::string_view label) {
  return support_sequence(std::span<const TemplateIdentifiedRange>(input.flavour_flow_ranges),
                          std::span<const std::int32_t>(input.flavour_flow_values), id, label);
}

// A differing text is a Compatibility error, while an id outside the catalog is still
// InvalidArgument from the lookup.
void expect_template_string(std::span<const std::string_view> strings, std::uint32_t id, std::string_view expected,
                            std::string_view label) {
  const std::string_view found = template_string_get(strings, id, label);
  if (found != expected) {
    fail(ErrorKind::Compatibility, "unsupported {} {}; expected {}", label, quoted(found), quoted(expected));
  }
}

// Ids below the catalog size are answered from the flat table and the rest from the map.
// Default-constructed registers have empty flat tables, so all their ids go through the map.
std::optional<TemplateStringOwner> TemplateRegisters::owner_of(std::uint32_t id) const {
  if (id < owners_.size()) {
    if (owners_[id] == kNoOwner) return std::nullopt;
    return static_cast<TemplateStringOwner>(owners_[id]);
  }
  const auto found = other_owners_.find(id);
  if (found == other_owners_.end()) return std::nullopt;
  return found->second;
}

// The cast turns the vector<bool> proxy into a plain bool, so both branches have the same type.
bool TemplateRegisters::digest_used(std::uint32_t id) const {
  return id < digests_.size() ? static_cast<bool>(digests_[id]) : other_digests_.contains(id);
}

// The first claim wins. A refused claim keeps the earlier owner, which claim_template_string then
// reads for its message; emplace likewise leaves an existing map entry alone.
bool TemplateRegisters::claim_owner(std::uint32_t id, TemplateStringOwner owner) {
  if (id < owners_.size()) {
    if (owners_[id] != kNoOwner) return false;
    owners_[id] = static_cast<std::uint8_t>(owner);
    return true;
  }
  return other_owners_.emplace(id, owner).second;
}

bool TemplateRegisters::claim_digest(std::uint32_t id) {
  if (id < digests_.size()) {
    if (digests_[id]) return false;
    digests_[id] = true;
    return true;
  }
  return other_digests_.insert(id).second;
}

// The side map holds ids at or past the flat table's size, so the two sources cannot collide, and
// the map puts the result in id order.
std::map<std::uint32_t, TemplateStringOwner> TemplateRegisters::owners() const {
  std::map<std::uint32_t, TemplateStringOwner> all = other_owners_;
  for (std::size_t id = 0; id < owners_.size(); ++id) {
    if (owners_[id] != kNoOwner) all.emplace(static_cast<std::uint32_t>(id), static_cast<TemplateStringOwner>(owners_[id]));
  }
  return all;
}

std::set<std::uint32_t> TemplateRegisters::digests() const {
  std::set<std::uint32_t> all = other_digests_;
  for (std::size_t id = 0; id < digests_.size(); ++id) {
    if (digests_[id]) all.insert(static_cast<std::uint32_t>(id));
  }
  return all;
}

void claim_template_string(TemplateRegisters& registers, std::uint32_t id, TemplateStringOwner owner,
                           std::string_view label) {
  // Dereferencing owner_of is valid here because claim_owner refuses an id just when it already
  // has an owner.
  if (!registers.claim_owner(id, owner)) {
    fail(ErrorKind::InvalidArgument, "{} reuses global template string id {} already owned by {}", label, id,
         template_string_owner_name(*registers.owner_of(id)));
  }
}

// The register keeps a flag per digest and no owner, so the message can name the second claimant
// but not the first.
void claim_semantic_digest(TemplateRegisters& registers, std::uint32_t id, std::string_view label) {
  if (!registers.claim_digest(id)) fail(ErrorKind::InvalidArgument, "{} reuses semantic digest id {}", label, id);
}

// Works through sign, digits, canonical form, the excluded minimum and then positivity, so the
// first rule broken determines the message.
ExactInteger parse_exact_decimal_i128(std::string_view text, bool require_positive, std::string_view label) {
  std::size_t position = 0;
  bool negative = false;
  // A leading plus is accepted at this point, so "+5" parses and is then reported as not canonical
  // rather than as outside the domain.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    position = 1;
  }
  // Catches the empty text and a lone sign, which have no digits for the loop to reject.
  if (position == text.size()) fail(ErrorKind::InvalidArgument, "{} {} is outside the i128 domain", label, quoted(text));
  // Computed in the unsigned type because 2^127 does not fit the signed one; the minimum is then
  // derived without overflow.
  constexpr ExactInteger kMax = static_cast<ExactInteger>((static_cast<unsigned __int128>(1) << 127) - 1);
  constexpr ExactInteger kMin = -kMax - 1;
  ExactInteger value = 0;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (c < '0' || c > '9') fail(ErrorKind::InvalidArgument, "{} {} is outside the i128 domain", label, quoted(text));
    const int digit = c - '0';
    // Negative values accumulate downwards, so that the whole range parses.
    if (negative ? value < (kMin + digit) / 10 : value > (kMax - digit) / 10) {
      fail(ErrorKind::InvalidArgument, "{} {} is outside the i128 domain", label, quoted(text));
    }
    // The test above comes before the multiplication because signed overflow is undefined. On a
    // scale of -128 to 127, "128" stops at value 12, as (127 - 8) / 10 is 11, while "-128"
    // continues at -12, as (-128 + 8) / 10 is -12.
    value = negative ? value * 10 - digit : value * 10 + digit;
  }
  // Printing the value and comparing catches every other spelling of a number: "007", "+5" and
  // "-0" all parse but print differently.
  if (exact_integer_decimal_text(value) != text) {
    fail(ErrorKind::InvalidArgument, "{} {} is not a canonical decimal integer", label, quoted(text));
  }
  // The minimum is parsed first so that it gets its own message. Its negation does not fit in an
  // i128.
  if (value == kMin) {
    fail(ErrorKind::InvalidArgument, "{} cannot use i128::MIN in the symmetric exact-rational domain", label);
  }
  // Zero is refused here too, not just negative values.
  if (require_positive && value <= 0) fail(ErrorKind::InvalidArgument, "{} must be positive", label);
  return value;
}

// Dense ids are what allow the sequence lookups to use an id directly as a row number in the range
// table.
void check_sequence_catalog(std::string_view label, std::span<const TemplateIdentifiedRange> ranges,
                            std::uint64_t value_count) {
  std::vector<ColumnRange> packed;
  packed.reserve(ranges.size());
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    if (ranges[r].id != r) fail(ErrorKind::InvalidArgument, "{} row {} has noncanonical id {}", label, r, ranges[r].id);
    packed.push_back({ranges[r].start, ranges[r].count});
  }
  check_packed_ranges(label, packed, value_count);
}

// Tests that the name is known, without relating it to a representation.
void check_lc_color_shape(std::string_view shape, std::string_view label) {
  for (const ShapeOfRepresentation& entry : kLcShapes) {
    if (entry.shape == shape) return;
  }
  fail(ErrorKind::InvalidArgument, "{} has unsupported LC color shape {}", label, quoted(shape));
}

// The shape is tested before the representation, so when both are unknown the shape is reported.
void check_lc_shape_representation(std::string_view shape, std::int32_t representation, std::string_view label) {
  check_lc_color_shape(shape, label);
  for (const ShapeOfRepresentation& entry : kLcShapes) {
    if (entry.representation != representation) continue;
    // Representation 3 with "antifundamental-open-string" fails here, expecting
    // "fundamental-open-string", although both names are known.
    if (entry.shape != shape) {
      fail(ErrorKind::InvalidArgument, "{} maps LC representation {} to {}, expected {}", label, representation,
           quoted(shape), quoted(entry.shape));
    }
    return;
  }
  fail(ErrorKind::InvalidArgument, "{} uses unsupported LC representation {}", label, representation);
}

// With the length equal to the arity, values in range and none repeated, each number below the
// arity must occur once. For arity 3, {2, 0, 1} passes and {0, 0, 2} fails; an empty list passes
// for arity 0.
void check_permutation(std::span<const std::uint32_t> values, std::uint32_t arity, std::string_view label) {
  if (values.size() != arity) {
    fail(ErrorKind::InvalidArgument, "{} length {} does not match arity {}", label, values.size(), arity);
  }
  std::vector<bool> seen(arity, false);
  for (const std::uint32_t value : values) {
    // The range test comes first because it guards the subscript of seen. The upper bound in the
    // message is exclusive.
    if (value >= arity || seen[value]) fail(ErrorKind::InvalidArgument, "{} is not a permutation of 0..{}", label, arity);
    seen[value] = true;
  }
}

void check_key_value_pairs(std::span<const std::string_view> strings, std::span<const std::uint32_t> values,
                           std::string_view label) {
  if (values.size() % 2 != 0) fail(ErrorKind::InvalidArgument, "{} must contain key/value pairs", label);
  // Built once as owned strings, since the lookups take views of them on every pass.
  const std::string key_label = std::string(label) + " key";
  const std::string value_label = std::string(label) + " value";
  std::string_view previous;
  for (std::size_t k = 0; k < values.size(); k += 2) {
    const std::string_view key = template_string_get(strings, values[k], key_label);
    (void)template_string_get(strings, values[k + 1], value_label);
    // The order is that of the key texts, not of their ids, and strict comparison rules out
    // duplicates. The first pair is skipped because previous is still empty then, and an empty
    // first key would otherwise fail.
    if (k > 0 && !(previous < key)) fail(ErrorKind::InvalidArgument, "{} keys must be sorted and unique", label);
    previous = key;
  }
}

}  // namespace trindle
