// What every part of template validation shares: bounded lookups into the template's catalogs and
// sequences, the two template-wide registers (template-string owners and semantic digests), the
// canonical decimal parser of exact factors, and the checks of ABI strings, sequence catalogs, LC
// colour shapes, permutations and key/value string lists. Each takes the caller's label.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_input.hpp"

namespace trindle {

// The kind of record owning a global template string; messages print the enumerator names.
enum class TemplateStringOwner : std::uint8_t {
  Parameter = 0,
  CurrentState = 1,
  Source = 2,
  RuntimeHelicity = 3,
  QuantumFlow = 4,
  ContactOrbitCertificate = 5,
  ContactOrbitStep = 6,
  Transition = 7,
  Propagator = 8,
  Closure = 9,
  ColorContraction = 10,
  SymmetryProof = 11,
};

std::string_view template_string_owner_name(TemplateStringOwner owner) noexcept;

// The working registers of one validation, shared by every record section: the owner of every
// claimed template string and the semantic digests already used. IDs inside the catalogs live in
// flat tables; the few past them (claimed by a row about to fail its bounds check) on the side.
class TemplateRegisters {
 public:
  TemplateRegisters() = default;
  TemplateRegisters(std::size_t string_count, std::size_t digest_count)
      : owners_(string_count, kNoOwner), digests_(digest_count, false) {}

  std::optional<TemplateStringOwner> owner_of(std::uint32_t id) const;
  bool digest_used(std::uint32_t id) const;
  // Both return false when the ID was already claimed (and leave it as it was).
  bool claim_owner(std::uint32_t id, TemplateStringOwner owner);
  bool claim_digest(std::uint32_t id);
  // Every claim, in ID order.
  std::map<std::uint32_t, TemplateStringOwner> owners() const;
  std::set<std::uint32_t> digests() const;

 private:
  static constexpr std::uint8_t kNoOwner = 0xFF;
  std::vector<std::uint8_t> owners_;
  std::map<std::uint32_t, TemplateStringOwner> other_owners_;
  std::vector<bool> digests_;
  std::set<std::uint32_t> other_digests_;
};

// The catalogs the section readers read: strings (views into the input's bytes), digests, exact
// factors.
struct TemplateCatalogs {
  std::vector<std::string_view> strings;
  std::vector<Sha256Digest> digests;
  std::vector<ExactComplexRational> exact_factors;
};

// "{label} count {} exceeds u32".
std::uint32_t template_count_u32(std::uint64_t count, std::string_view label);
// "{label} id {} exceeds target length {}".
std::size_t template_index_check(std::uint32_t id, std::uint64_t length, std::string_view label);
std::string_view template_string_get(std::span<const std::string_view> strings, std::uint32_t id, std::string_view label);
const Sha256Digest& template_digest_get(std::span<const Sha256Digest> digests, std::uint32_t id, std::string_view label);
const ExactComplexRational& template_factor_get(std::span<const ExactComplexRational> factors, std::uint32_t id,
                                                std::string_view label);
// A u32 sequence of the input: the index message, then the range messages under `label`.
std::span<const std::uint32_t> template_sequence_get(const RecurrenceTemplateInput& input, std::uint32_t id,
                                                     std::string_view label);
// The same for the i32 sequence catalog, and for the flavour-flow catalog.
std::span<const std::int32_t> template_i32_sequence_get(const RecurrenceTemplateInput& input, std::uint32_t id,
                                                        std::string_view label);
std::span<const std::int32_t> template_flavour_flow_get(const RecurrenceTemplateInput& input, std::uint32_t id,
                                                        std::string_view label);

// Compatibility "unsupported {label} {found}; expected {expected}" (both quoted) for another text.
void expect_template_string(std::span<const std::string_view> strings, std::uint32_t id, std::string_view expected,
                            std::string_view label);
// "{label} reuses global template string id {} already owned by {}".
void claim_template_string(TemplateRegisters& registers, std::uint32_t id, TemplateStringOwner owner,
                           std::string_view label);
// "{label} reuses semantic digest id {}".
void claim_semantic_digest(TemplateRegisters& registers, std::uint32_t id, std::string_view label);

// The canonical decimal text of an i128 other than -2^127 (positive with `require_positive`):
// "{label} {text} is outside the i128 domain", "... is not a canonical decimal integer", "{label}
// cannot use i128::MIN in the symmetric exact-rational domain", "{label} must be positive".
ExactInteger parse_exact_decimal_i128(std::string_view text, bool require_positive, std::string_view label);

// Dense range IDs, then the packing of the ranges over the value table.
void check_sequence_catalog(std::string_view label, std::span<const TemplateIdentifiedRange> ranges,
                            std::uint64_t value_count);

// "singlet-forest", "adjoint-segment", "fundamental-open-string", "antifundamental-open-string".
void check_lc_color_shape(std::string_view shape, std::string_view label);
// The shape of representation 1, 3, -3 or 8.
void check_lc_shape_representation(std::string_view shape, std::int32_t representation, std::string_view label);
// "{label} length {} does not match arity {}", "{label} is not a permutation of 0..{}".
void check_permutation(std::span<const std::uint32_t> values, std::uint32_t arity, std::string_view label);
// (key, value) string-ID pairs with strictly ascending keys.
void check_key_value_pairs(std::span<const std::string_view> strings, std::span<const std::uint32_t> values,
                           std::string_view label);

// The (start, count) pairs of one range column pair of a section, in row order.
template <typename Row, typename Start, typename Count>
std::vector<ColumnRange> section_ranges(std::span<const Row> rows, Start Row::*start, Count Row::*count) {
  std::vector<ColumnRange> ranges;
  ranges.reserve(rows.size());
  for (const Row& row : rows) ranges.push_back({row.*start, row.*count});
  return ranges;
}

// The two rules every record section opens with, each over all rows: the `id` column equals the
// row ("{label} row {} has noncanonical id {}"), then the identity strings ascend strictly
// ("{label} records are not in strict semantic-identity order at row {}").
template <typename Row>
void check_record_section_order(std::string_view label, std::span<const Row> rows,
                                std::uint32_t Row::*identity = &Row::template_string_id) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].id != r) fail(ErrorKind::InvalidArgument, "{} row {} has noncanonical id {}", label, r, rows[r].id);
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (!(rows[r].*identity > rows[r - 1].*identity)) {
      fail(ErrorKind::InvalidArgument, "{} records are not in strict semantic-identity order at row {}", label, r);
    }
  }
}

}  // namespace trindle
