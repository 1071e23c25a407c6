// The colour contractions with their LC colour transition witnesses and Nc polynomial terms: the
// colour rule of every recurrence step, and how the parents' open colour ports are paired or kept.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kColorContractionLabel = "color contraction";

// `kClose` must stay the highest value: `check_witness` refuses operations above it, and the
// `default` branch of `check_witness_operation` treats whatever is not listed there as a closure.
// A new operation needs its own case, or it would be held to the closure rules.
enum : std::uint8_t {
  kConcatenateJoin = 0,
  kConcatenateKeep = 1,
  kInheritLeft = 2,
  kInheritRight = 3,
  kEmpty = 4,
  kClose = 5,
};
// 255 lies outside the run 0 to 2, so the range test in `check_witness` has to let
// `kNoComponentKind` through before comparing with `kTrace`.
enum : std::uint8_t { kOpenString = 0, kAdjointSegment = 1, kTrace = 2, kNoComponentKind = 255 };
enum : std::uint8_t { kActive = 0, kPassive = 1, kNoRole = 2 };

// These are the same four values for which `port_count_of` has an answer; the two lists need to
// change together.
bool is_standard_representation(std::int32_t representation) noexcept {
  return representation == 1 || representation == 3 || representation == -3 || representation == 8;
}

bool is_fundamental(std::int32_t representation) noexcept { return representation == 3 || representation == -3; }

// The open colour ports of one LC representation, or none for another value.
std::optional<std::uint32_t> port_count_of(std::int32_t representation) noexcept {
  // Representation 1 has a real count of 0, so an unknown representation needs a separate answer;
  // callers turn the empty optional into an error.
  switch (representation) {
    case 1: return 0;
    case 3:
    case -3: return 1;
    case 8: return 2;
    default: return std::nullopt;
  }
}

// The operation's component kind and role.
void check_witness_operation(const TemplateLcColorTransitionWitnessRecord& witness,
                             std::span<const std::int32_t> representations, std::int32_t output_representation) {
  // Expects a checked operation code and, for a closure, exactly two representations.
  // `check_witness` tests both before it calls this.
  const std::uint8_t kind = witness.result_component_kind;
  const std::uint8_t role = witness.result_component_role;
  switch (witness.component_operation) {
    case kConcatenateJoin:
      if (kind == kNoComponentKind || role == kNoRole) {
        fail(ErrorKind::InvalidArgument, "LC color join witness requires component kind and role");
      }
      // The conditional covers the whole `||` test: output 1 or -1 demands a passive component,
      // while 3 or 8 demands an active one.
      if (role != (output_representation == 1 || output_representation == -1 ? kPassive : kActive)) {
        fail(ErrorKind::InvalidArgument, "LC color join role does not match its output representation");
      }
      return;
    case kConcatenateKeep:
    case kInheritLeft:
    case kInheritRight:
    case kEmpty: {
      if (kind != kNoComponentKind) {
        fail(ErrorKind::InvalidArgument, "only LC color join/closure witnesses may declare a component kind");
      }
      const bool inherits = witness.component_operation == kInheritLeft || witness.component_operation == kInheritRight;
      if (role != (inherits ? kActive : kNoRole)) {
        fail(ErrorKind::InvalidArgument, "LC color witness result role does not match its operation");
      }
      return;
    }
    default: {  // close
      if (role != kNoRole) fail(ErrorKind::InvalidArgument, "LC color closure result role must be none");
      const std::int32_t left = representations[0];
      const std::int32_t right = representations[1];
      // The kind follows from the input pair: (3, -3) in either order gives an open string, (8, 8)
      // a trace, and two singlets no component. Other pairs such as (3, 3) or (3, 8) are refused.
      std::uint8_t expected = kNoComponentKind;
      if ((left == 1 || left == -1) && (right == 1 || right == -1)) {
        expected = kNoComponentKind;
      } else if ((left == 3 && right == -3) || (left == -3 && right == 3)) {
        expected = kOpenString;
      } else if (left == 8 && right == 8) {
        expected = kTrace;
      } else {
        fail(ErrorKind::InvalidArgument, "LC color closure has unsupported input representations");
      }
      if (kind != expected) fail(ErrorKind::InvalidArgument, "LC color closure component kind does not match its inputs");
      return;
    }
  }
}

// The port pairings and result-port bindings name every port of the two parents exactly once.
void check_witness_ports(std::span<const std::uint32_t> pairings, std::span<const std::uint32_t> bindings,
                         std::span<const std::int32_t> representations) {
  // A parent has at most two ports: bit 2 * parent + port.
  std::uint32_t seen = 0;
  std::uint32_t distinct = 0;
  // Marks one (parent, port) pair as used. The parent is tested before it indexes
  // `representations`, and the port is tested against that parent's own count, so port 1 exists
  // for 8 but not for 3.
  const auto consume = [&](std::uint32_t parent, std::uint32_t port) {
    if (parent > 1) throw err_lc_witness_port_absent_parent();
    const std::optional<std::uint32_t> ports = port_count_of(representations[parent]);
    if (!ports) fail(ErrorKind::InvalidArgument, "LC color witness port uses an unsupported representation");
    if (port >= *ports) fail(ErrorKind::InvalidArgument, "LC color witness port references an absent local port");
    // Parent 0 uses bits 0 and 1, parent 1 bits 2 and 3. Port 1 of parent 1 gives 1 << 3 = 8, so
    // two different ports never share a bit.
    const std::uint32_t bit = 1u << (2 * parent + port);
    if ((seen & bit) != 0) fail(ErrorKind::InvalidArgument, "LC color witness consumes one parent port more than once");
    seen |= bit;
    ++distinct;
  };
  // Both lists are flat runs of (parent, port) pairs, and a pairing is two such pairs in a row.
  // For example {0, 1, 1, 0} uses port 1 of parent 0 and port 0 of parent 1.
  for (std::size_t k = 0; k + 1 < pairings.size(); k += 2) consume(pairings[k], pairings[k + 1]);
  for (std::size_t k = 0; k + 1 < bindings.size(); k += 2) consume(bindings[k], bindings[k + 1]);
  // Repeats were refused above, so equal totals mean that no port is left over. Two octets need
  // four distinct ports; two singlets need none, and then both lists must be empty.
  if (distinct != lc_representation_port_count(representations)) {
    fail(ErrorKind::InvalidArgument, "LC color witness does not consume every parent port exactly once");
  }
}

// Checks witness `j`, counted from the start of contraction `k`'s own range. The caller must have
// bounds-checked that range, since the table is indexed directly here. Later steps rely on earlier
// ones: the number of representations is tested before they are indexed, and the code ranges
// before the operation rules.
void check_witness(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                   const TemplateColorContractionRecord& contraction, std::span<const std::int32_t> representations,
                   std::uint64_t k, std::uint64_t j) {
  const TemplateLcColorTransitionWitnessRecord& witness = input.lc_color_transition_witnesses[contraction.witness_start + j];
  const std::span<const std::string_view> strings = catalogs.strings;
  if (witness.color_contraction_id != k) {
    fail(ErrorKind::InvalidArgument, "LC color witness names contraction {}, expected {}", witness.color_contraction_id,
         k);
  }
  if (witness.ordinal != j) {
    fail(ErrorKind::InvalidArgument, "LC color witness for contraction {} has ordinal {}, expected {}", k,
         witness.ordinal, j);
  }
  const std::string_view left = template_string_get(strings, witness.left_shape_string_id, "LC color witness left shape");
  const std::string_view right =
      template_string_get(strings, witness.right_shape_string_id, "LC color witness right shape");
  check_lc_color_shape(left, "LC color witness left shape");
  check_lc_color_shape(right, "LC color witness right shape");
  if (representations.size() != 2) {
    fail(ErrorKind::InvalidArgument, "LC color witness for contraction {} requires exactly two input representations", k);
  }
  // Only the range of the permutation is tested. It is not applied here: the left shape is
  // compared with input 0 and the right with input 1 even when the value is 1.
  if (witness.input_permutation > 1) {
    fail(ErrorKind::InvalidArgument, "LC color witness input permutation must be 0 or 1, found {}",
         witness.input_permutation);
  }
  check_lc_shape_representation(left, representations[0], "LC color witness input");
  check_lc_shape_representation(right, representations[1], "LC color witness input");
  if (witness.reverse_parent_mask > 3) {
    fail(ErrorKind::InvalidArgument, "LC color witness reverse-parent mask {} exceeds two inputs",
         witness.reverse_parent_mask);
  }
  // Must come before `check_witness_operation`, whose `default` branch would take an unknown code
  // for a closure.
  if (witness.component_operation > kClose) {
    fail(ErrorKind::InvalidArgument, "LC color witness operation {} is not supported", witness.component_operation);
  }
  if (witness.result_component_kind != kNoComponentKind && witness.result_component_kind > kTrace) {
    fail(ErrorKind::InvalidArgument, "unsupported LC color component kind {}", witness.result_component_kind);
  }
  if (witness.result_component_role > kNoRole) {
    fail(ErrorKind::InvalidArgument, "unsupported LC color component role {}", witness.result_component_role);
  }
  const bool has_output = contraction.has_output_representation != 0;
  check_witness_operation(witness, representations, contraction.output_representation);
  // A closure ends with no colour output, so both the output and the result shape must be absent;
  // the other operations need an output whose representation fits the result shape. A join without
  // an output can reach this point with payload 0 and is refused here.
  if (witness.component_operation != kClose) {
    if (!has_output) fail(ErrorKind::InvalidArgument, "non-closure LC color witness requires an output representation");
    check_lc_shape_representation(
        template_string_get(strings, witness.result_shape_string_id, "LC color witness result shape"),
        contraction.output_representation, "LC color witness result");
  } else if (has_output || witness.result_shape_string_id != kTemplateNone) {
    fail(ErrorKind::InvalidArgument,
         "LC color closure witness must have neither an output representation nor a result shape");
  }
  if (template_factor_get(catalogs.exact_factors, witness.exact_factor_id, "LC color witness factor").is_zero()) {
    fail(ErrorKind::InvalidArgument, "LC color witness factor must be nonzero");
  }
  template_digest_get(catalogs.digests, witness.proof_digest_id, "LC color witness proof");
  const auto pairings =
      template_sequence_get(input, witness.input_port_pairing_sequence_id, "LC color witness input-port pairings");
  // Four numbers make one pairing, that is two (parent, port) ends. `check_witness_ports` steps by
  // two and would not notice half a pairing, for example in a list of 6 numbers.
  if (pairings.size() % 4 != 0) {
    fail(ErrorKind::InvalidArgument, "LC color witness input-port pairings are not divisible by four");
  }
  const auto bindings =
      template_sequence_get(input, witness.result_port_binding_sequence_id, "LC color witness result-port bindings");
  if (bindings.size() % 2 != 0) {
    fail(ErrorKind::InvalidArgument, "LC color witness result-port bindings are not divisible by two");
  }
  check_witness_ports(pairings, bindings, representations);
  check_key_value_pairs(strings,
                        template_sequence_get(input, witness.provenance_sequence_id, "LC color witness provenance"),
                        "LC color witness provenance");
}

// Checks the contraction's slice of the Nc table as a sparse polynomial: one row per power, lowest
// first, without zero coefficients. An empty slice leaves the loop with nothing to check.
void check_nc_terms(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                    const TemplateColorContractionRecord& contraction, std::uint64_t k) {
  const TableRange range = checked_table_range(contraction.nc_term_start, contraction.nc_term_count,
                                               input.color_nc_terms.size(), "color Nc terms");
  for (std::uint64_t t = range.start; t < range.end; ++t) {
    const TemplateColorNcTermRecord& term = input.color_nc_terms[t];
    if (term.color_contraction_id != k) {
      fail(ErrorKind::InvalidArgument, "color Nc term names contraction {}, expected {}", term.color_contraction_id, k);
    }
    if (term.exponent < 0) fail(ErrorKind::InvalidArgument, "color contraction {} has a negative Nc exponent", k);
    // The first term is exempt because the row before it lies outside this range. Exponents 0, 2,
    // 3 pass with a gap, while 0, 2, 2 fails at the third.
    if (t > range.start && term.exponent <= input.color_nc_terms[t - 1].exponent) {
      fail(ErrorKind::InvalidArgument, "color contraction {} Nc powers are not strictly ordered", k);
    }
    if (template_factor_get(catalogs.exact_factors, term.factor_id, "color Nc coefficient").is_zero()) {
      fail(ErrorKind::InvalidArgument, "color contraction {} retains an exact-zero Nc term", k);
    }
  }
}

}  // namespace

// Adds up the ports of all the parents: 3 and 8 give 1 + 2 = 3, and an empty span gives 0. One
// unsupported value fails the whole call instead of counting as 0.
std::uint32_t lc_representation_port_count(std::span<const std::int32_t> representations) {
  std::uint32_t total = 0;
  for (const std::int32_t representation : representations) {
    const std::optional<std::uint32_t> ports = port_count_of(representation);
    if (!ports) fail(ErrorKind::InvalidArgument, "LC color witness uses an unsupported representation");
    total += *ports;
  }
  return total;
}

TrindleError err_lc_witness_port_absent_parent() {
  return TrindleError::invalid_argument("LC color witness port references an absent parent");
}

// Checks the contraction rows with their witnesses and Nc terms, changing no argument but the
// registers. The whole-table checks on both child ranges run before the rows are visited one by
// one.
void read_color_contractions(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                             TemplateRegisters& registers) {
  const std::span<const TemplateColorContractionRecord> rows = input.color_contractions;
  check_record_section_order(kColorContractionLabel, rows);
  check_packed_ranges("color Nc polynomial",
                      section_ranges(rows, &TemplateColorContractionRecord::nc_term_start,
                                     &TemplateColorContractionRecord::nc_term_count),
                      input.color_nc_terms.size());
  check_packed_ranges("LC color transition witnesses",
                      section_ranges(rows, &TemplateColorContractionRecord::witness_start,
                                     &TemplateColorContractionRecord::witness_count),
                      input.lc_color_transition_witnesses.size());
  const std::size_t strings = catalogs.strings.size();
  for (std::uint64_t k = 0; k < rows.size(); ++k) {
    const TemplateColorContractionRecord& row = rows[k];
    claim_template_string(registers, row.template_string_id, TemplateStringOwner::ColorContraction,
                          kColorContractionLabel);
    claim_semantic_digest(registers, row.semantic_digest_id, kColorContractionLabel);
    template_index_check(row.template_string_id, strings, "color template");
    template_index_check(row.rule_kind_string_id, strings, "color rule kind");
    const auto representations =
        template_i32_sequence_get(input, row.input_representation_sequence_id, "color input representations");
    if (row.has_output_representation > 1) {
      fail(ErrorKind::InvalidArgument, "{} must be encoded as 0 or 1, found {}", "color output-representation presence",
           row.has_output_representation);
    }
    const bool has_output = row.has_output_representation != 0;
    // With the flag at 0 the payload must be 0 too, so an absent output has just one encoding.
    if (!has_output && row.output_representation != 0) {
      fail(ErrorKind::InvalidArgument, "color contraction {} has no output representation but carries nonzero payload {}",
           k, row.output_representation);
    }
    // An open string needs two ends, and each input and the output offers one slot. Two inputs
    // with an output make 3 slots, and 3 / 2 = 1, so an arity of 2 is refused.
    const std::uint64_t slots = representations.size() + (has_output ? 1 : 0);
    if (slots / 2 < row.ordered_open_string_arity) {
      fail(ErrorKind::InvalidArgument,
           "color contraction {} declares {} ordered open strings but has only {} endpoint slots", k,
           row.ordered_open_string_arity, slots);
    }
    const bool standard = std::all_of(representations.begin(), representations.end(), is_standard_representation) &&
                          (!has_output || is_standard_representation(row.output_representation));
    if (standard) {
      // Only 3 and -3 count as string ends. Inputs 3 and 8 with output 3 give 2 fundamentals,
      // enough for one string, while inputs 8 and 8 with output 8 give 0 and force an arity of 0.
      const std::uint64_t fundamentals =
          static_cast<std::uint64_t>(std::count_if(representations.begin(), representations.end(), is_fundamental)) +
          (has_output && is_fundamental(row.output_representation) ? 1 : 0);
      if (fundamentals / 2 < row.ordered_open_string_arity) {
        fail(ErrorKind::InvalidArgument,
             "color contraction {} declares {} ordered open strings but its standard representations provide only {} "
             "fundamental endpoints",
             k, row.ordered_open_string_arity, fundamentals);
      }
    }
    const TableRange witnesses = checked_table_range(row.witness_start, row.witness_count,
                                                     input.lc_color_transition_witnesses.size(),
                                                     "LC color transition witnesses");
    // Each contraction needs at least one witness, and `check_witness` insists on two input
    // representations, so a row with any other number of inputs cannot pass.
    if (witnesses.empty()) fail(ErrorKind::InvalidArgument, "color contraction {} has no executable LC transition witness", k);
    for (std::uint64_t j = 0; j < witnesses.size(); ++j) check_witness(input, catalogs, row, representations, k, j);
    template_factor_get(catalogs.exact_factors, row.exact_coefficient_factor_id, "color exact coefficient");
    template_digest_get(catalogs.digests, row.expression_digest_id, "color expression");
    template_digest_get(catalogs.digests, row.semantic_digest_id, "color semantic digest");
    check_nc_terms(input, catalogs, row, k);
  }
}

}  // namespace trindle
