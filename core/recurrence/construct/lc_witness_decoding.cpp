/*
 * Turns raw template rows for LC colour witnesses, source seeds and coupling orders into typed
 * values. Integer codes are checked before they become enums, and IDs are resolved through the
 * catalogs, with failures reported as exceptions. A witness is assembled in stages: its two flat
 * sequences become pairings and bindings, these become a checked wiring, and the wiring joins the
 * factor and proof digest in one contract. The other decoders work independently of that path.
 */
#include "recurrence/construct/lc_witness_decoding.hpp"

#include <algorithm>
#include <optional>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/lc_witness_steps.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {
namespace {

// These two values mark an absent component kind and an absent result shape; they decode to an
// empty optional rather than to a code or string ID.
constexpr std::uint8_t kNoWitnessComponentKind = 0xFF;
constexpr std::uint32_t kNoWitnessResultShape = 0xFFFFFFFF;

std::optional<LCColorComponentKind> witness_component_kind(std::uint8_t value) {
  // The marker must be tested before the range check, which would otherwise refuse it as a code
  // above 2.
  if (value == kNoWitnessComponentKind) return std::nullopt;
  if (value > 2) fail(ErrorKind::InvalidArgument, "unsupported LC color component kind {}", value);
  return static_cast<LCColorComponentKind>(value);
}

}  // namespace

// The result is a window into the view's own witness table, not a copy, so it is valid only as
// long as that table is.
std::span<const TemplateLcColorTransitionWitnessRecord> color_contraction_witness_rows(const RecurrenceTemplateView& view,
                                                                                      std::uint32_t id) {
  if (id >= view.color_contraction_records.size()) {
    throw invalid_argument_error("color-contraction template is absent");
  }
  const TemplateColorContractionRecord& contraction = view.color_contraction_records[id];
  // The range is checked against the table size first, because `subspan` does no portable bounds
  // checking of its own.
  const TableRange range = checked_table_range(contraction.witness_start, contraction.witness_count,
                                               view.lc_color_transition_witness_records.size(), "LC witnesses");
  return view.lc_color_transition_witness_records.subspan(range.start, range.size());
}

// Decodes one witness row and returns it together with its contract, so a caller can still read
// the raw IDs. The template view must be set in `catalogs`, since it is dereferenced
// unconditionally.
LCColorTransitionWitness decode_lc_color_witness(const TemplateCatalogView& catalogs,
                                                 const TemplateLcColorTransitionWitnessRecord& row) {
  if (row.input_permutation > 1) fail(ErrorKind::InvalidArgument, "invalid LC witness permutation {}", row.input_permutation);
  const std::optional<LCColorComponentKind> kind = witness_component_kind(row.result_component_kind);
  std::optional<std::uint32_t> result_shape;
  if (row.result_shape_string_id != kNoWitnessResultShape) result_shape = row.result_shape_string_id;

  const RecurrenceTemplateView& view = *catalogs.template_view;
  const auto pairing_values =
      u32_sequence_catalog_get(view, "LC witness input-port pairings", row.input_port_pairing_sequence_id);
  // The loop below takes four values at a time, so a remainder would make its last step read past
  // the end. Eight values give two pairings, starting at offsets 0 and 4; an empty sequence gives
  // none.
  if (pairing_values.size() % 4 != 0) {
    throw invalid_argument_error("LC witness input-port pairing sequence is not divisible by four");
  }
  std::vector<LCPortPairing> pairings;
  pairings.reserve(pairing_values.size() / 4);
  for (std::size_t k = 0; k < pairing_values.size(); k += 4) {
    pairings.push_back(next_lc_witness_port_pair(pairing_values.subspan(k).first<4>()));
  }
  const auto binding_values =
      u32_sequence_catalog_get(view, "LC witness result-port bindings", row.result_port_binding_sequence_id);
  // Bindings follow the same scheme with two values each, so six values give three bindings.
  if (binding_values.size() % 2 != 0) {
    throw invalid_argument_error("LC witness result-port binding sequence is not divisible by two");
  }
  std::vector<LCPortBinding> bindings;
  bindings.reserve(binding_values.size() / 2);
  for (std::size_t k = 0; k < binding_values.size(); k += 2) {
    bindings.push_back(next_lc_witness_port_pairing(binding_values.subspan(k).first<2>()));
  }
  // Despite their names, these two calls return the decoded enum values that the contract check
  // uses.
  const LCComponentOperation operation = err_unsupported_lc_color_component_operation(row.component_operation);
  const LCComponentRole role = err_unsupported_lc_color_component_role(row.result_component_role);
  // Code 0 keeps the parents in order as {0, 1} and code 1 swaps them to {1, 0}. The check at the
  // top has ruled out other codes, so two cases suffice.
  const std::array<std::uint8_t, 2> permutation =
      row.input_permutation == 0 ? std::array<std::uint8_t, 2>{0, 1} : std::array<std::uint8_t, 2>{1, 0};
  // The pairings and bindings are moved into the wiring here and must not be read afterwards.
  LCColorWiring wiring = check_lc_parent_port_pairing(permutation, std::move(pairings), std::move(bindings));
  const ExactComplexRational factor = exact_factor_catalog_get(catalogs.exact_factors, "LC witness", row.exact_factor_id);
  const Sha256Digest proof = digest_catalog_get(catalogs.digests, "LC witness proof", row.proof_digest_id);
  return {row, check_lc_witness_contract(permutation, row.reverse_parent_mask, operation, kind, role, result_shape,
                                         std::move(wiring), factor, proof)};
}

// Decodes the colour seed of a source row. The operation and role codes are range-checked before
// their casts, since a cast would accept any number. The last two checks then tie the fields
// together: a singleton carries both kind and role, an empty seed neither.
LcColorSourceSeed decode_lc_color_source_records(std::span<const Sha256Digest> digests, const TemplateSourceRecord& row) {
  if (row.lc_color_seed_operation > 1) {
    fail(ErrorKind::InvalidArgument, "unsupported LC source seed operation {}", row.lc_color_seed_operation);
  }
  const std::optional<LCColorComponentKind> kind = witness_component_kind(row.lc_color_seed_component_kind);
  if (row.lc_color_seed_component_role > 2) {
    fail(ErrorKind::InvalidArgument, "unsupported LC color component role {}", row.lc_color_seed_component_role);
  }
  LcColorSourceSeed seed;
  seed.proof_digest = digest_catalog_get(digests, "source color proof", row.lc_color_seed_proof_digest_id);
  seed.shape_kind = row.lc_color_seed_shape_string_id;
  seed.component_kind = kind;
  seed.component_role = static_cast<LCComponentRole>(row.lc_color_seed_component_role);
  seed.operation = static_cast<LcSourceSeedOperation>(row.lc_color_seed_operation);
  const bool has_role = seed.component_role != LCComponentRole::None;
  // Having just one of kind and role is refused for either operation: a singleton lacks the other,
  // and an empty seed may have none.
  if (seed.operation == LcSourceSeedOperation::Singleton && (!kind || !has_role)) {
    throw invalid_argument_error("a singleton LC source seed requires component kind and role");
  }
  if (seed.operation == LcSourceSeedOperation::Empty && (kind || has_role)) {
    throw invalid_argument_error("an empty LC source seed cannot declare a component");
  }
  return seed;
}

// Expands a sparse list of named powers into a dense vector with one slot per entry of
// `coupling_order_names`, in that order. Names the set does not mention stay at 0. If the names
// were QCD and QED and the set held only QED with power 2, the result would be [0, 2].
std::vector<std::uint32_t> decode_coupling_order_set(const TemplateCatalogView& catalogs, std::uint32_t set_id) {
  const RecurrenceTemplateView& view = *catalogs.template_view;
  if (set_id >= view.coupling_order_ranges.size()) fail(ErrorKind::InvalidArgument, "coupling-order set {} is absent", set_id);
  const TemplateIdentifiedRange& set = view.coupling_order_ranges[set_id];
  const TableRange range = checked_table_range(set.start, set.count, view.coupling_order_terms.size(), "coupling-order set");
  std::vector<std::uint32_t> orders(catalogs.coupling_order_names.size(), 0);
  for (std::uint64_t t = range.start; t < range.end; ++t) {
    const TemplateCouplingOrderTermRecord& term = view.coupling_order_terms[t];
    const std::string_view name = string_catalog_get(catalogs.strings, "coupling-order term", term.name_string_id);
    // The binary search needs `coupling_order_names` sorted ascending. It yields the first name
    // not less than the one sought, which may be a different name, hence the equality test after
    // the end check.
    const auto found =
        std::lower_bound(catalogs.coupling_order_names.begin(), catalogs.coupling_order_names.end(), name);
    if (found == catalogs.coupling_order_names.end() || *found != name) {
      throw invalid_argument_error("coupling-order name disappeared");
    }
    // The power is assigned, not added, so if a name occurs twice in a set the later term decides.
    orders[static_cast<std::size_t>(found - catalogs.coupling_order_names.begin())] = term.power;
  }
  return orders;
}

}  // namespace trindle
