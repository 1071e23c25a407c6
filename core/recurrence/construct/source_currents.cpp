/*
 * Turns one external source state into a pending size-1 current. A row is first compared with the
 * template's current states; the source's LC seed then yields an interned colour state whose ID
 * goes into the current's key; last, the current is looked up by that key and either merged into
 * its equal or appended. The key table, the current list and the size lists in the pending state
 * change together, since an ID is the position of its current in the list.
 */
#include "recurrence/construct/source_currents.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/momentum_terms.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"

namespace trindle {

namespace {

// Every column but the identifiers and the chirality; the particle codes only when `with_particle`.
bool source_currents_crossing_compatible(const TemplateCurrentStateRecord& a, const TemplateCurrentStateRecord& b,
                                         bool with_particle) noexcept {
  // Particle codes count only on request, because crossing an initial-state leg may exchange
  // particle and antiparticle.
  if (with_particle && (a.particle_id != b.particle_id || a.anti_particle_id != b.anti_particle_id)) return false;
  return a.species_string_id == b.species_string_id && a.orientation == b.orientation &&
         a.statistics == b.statistics && a.color_representation == b.color_representation &&
         a.basis_string_id == b.basis_string_id && a.tensor_ordering_sequence_id == b.tensor_ordering_sequence_id &&
         a.dimension == b.dimension && a.lc_color_shape_string_id == b.lc_color_shape_string_id &&
         a.auxiliary_kind_string_id == b.auxiliary_kind_string_id && a.mass_parameter_id == b.mass_parameter_id &&
         a.width_parameter_id == b.width_parameter_id;
}

}  // namespace

void process_source_matches_current_state(bool is_initial, const BuilderSourceStateRow& row,
                                          std::uint32_t canonical_current_state_template,
                                          std::span<const TemplateCurrentStateRecord> current_states) {
  // Both IDs are range-checked before either is used as an index, the canonical one first, so that
  // one is reported when both are absent.
  if (canonical_current_state_template >= current_states.size()) {
    fail(ErrorKind::InvalidArgument, "source canonical current-state template is absent");
  }
  if (row.current_state_template_id >= current_states.size()) {
    fail(ErrorKind::InvalidArgument, "source effective current-state template is absent");
  }
  const TemplateCurrentStateRecord& canonical = current_states[canonical_current_state_template];
  const TemplateCurrentStateRecord& effective = current_states[row.current_state_template_id];
  // Chirality is compared with the effective template only. The canonical template may have
  // another chirality, which is why the column comparison below leaves it out.
  if (row.chirality != effective.chirality) {
    fail(ErrorKind::InvalidArgument, "process source chirality {} does not match effective current-state chirality {}",
         row.chirality, effective.chirality);
  }
  // With canonical codes (11, -11) and effective codes (-11, 11), and all other compared columns
  // equal, an initial-state leg passes and a final-state leg fails.
  if (!source_currents_crossing_compatible(canonical, effective, !is_initial)) {
    fail(ErrorKind::InvalidArgument, "source template {} and effective current-state template {} are not crossing-compatible",
         row.source_template_id, row.current_state_template_id);
  }
}

std::uint32_t intern_source_color_state(std::uint32_t source_slot, const TemplateSourceRecord& source,
                                        std::span<const TemplateCurrentStateRecord> current_states,
                                        std::span<const Sha256Digest> digests, DynamicLcColorStateInterner& interner) {
  // Decoding comes before the state-template check, so a bad seed is reported ahead of an absent
  // template.
  const LcColorSourceSeed seed = decode_lc_color_source_records(digests, source);
  if (source.state_template_id >= current_states.size()) {
    fail(ErrorKind::InvalidArgument, "source current-state template is absent");
  }
  const std::int32_t representation = current_states[source.state_template_id].color_representation;
  return intern_dynamic_lc_color_state(interner, lc_singleton_source_component(seed, representation, source_slot));
}

void insert_source_current(const Sha256Digest& context_digest, SourceCurrentInput source,
                           std::span<const std::uint32_t> coupling_orders, const FermionPairingTables* fermion_pairing,
                           const RecurrenceTemplateView& view, PendingConstructionState& state) {
  std::vector<RecurrenceMomentumTerm> momentum = validate_momentum_terms({{source.source_slot, source.momentum_sign}});
  const std::span<const std::int32_t> flavour_values =
      sequence_slice_get(view.flavour_flow_ranges, view.flavour_flow_values, "source flavour flow", source.flavour_flow);
  // Flavour flows hold signed particle codes; keys carry their bit patterns.
  std::vector<std::uint32_t> flavour_flow;
  flavour_flow.reserve(flavour_values.size());
  // The cast is modulo 2^32, so distinct codes stay distinct: -11 becomes 4294967285.
  for (const std::int32_t code : flavour_values) flavour_flow.push_back(static_cast<std::uint32_t>(code));
  // Ancestry and binding are moved out of the input here; the crossing phase and reflection proof
  // stay in it, as they are not part of the key and are needed below.
  RecurrenceKey key = RecurrenceKey::create(
      context_digest, false, source.current_state_template, source.color_state, {source.source_slot},
      std::move(momentum), std::move(source.helicity_ancestry), std::move(flavour_flow), source.quantum_number_flow,
      std::vector<std::uint32_t>(coupling_orders.begin(), coupling_orders.end()), std::move(source.source_binding),
      std::nullopt);
  // Read from the key while it is still whole; the append path below moves it away.
  const std::vector<std::uint32_t> pairing = fermion_pairing_endpoint_pairs_for_sources(
      fermion_pairing, view.state_templates, key.current_state_template(), key.support_source_slots());

  if (const std::optional<std::uint32_t> found = state.keys.find(key)) {
    TRINDLE_INVARIANT(*found < state.currents.size(), "source current key table entry");
    PendingCurrent& current = state.currents[*found];
    // Equal keys do not imply equal phases, so they are compared. Two absent phases are equal,
    // while one absent and one present is a mismatch, and the stored current is then left
    // unchanged.
    if (source.crossing_phase != current.crossing_phase) {
      fail(ErrorKind::InvalidArgument, "equivalent source currents have different exact factors");
    }
    merge_current_reflection_proof(current.reflection_proof, source.reflection_proof);
    // Set insertion drops repeats: {1, 4} joined with {4, 7} gives {1, 4, 7}.
    current.fermion_pairing_support.insert(pairing.begin(), pairing.end());
    return;
  }

  TRINDLE_INVARIANT(!state.support_size_lists.empty(), "source current support-size list");
  // Checked before the narrowing cast: a size of 4294967296 would wrap to ID 0, which is already
  // taken.
  if (state.currents.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "recurrence current count exceeds u32");
  }
  const auto id = static_cast<std::uint32_t>(state.currents.size());
  // The table must receive the key before the next statement moves it into the current.
  state.keys.insert(key, id);
  state.currents.push_back(PendingCurrent{std::move(source.crossing_phase), std::move(source.reflection_proof),
                                          std::move(key), std::nullopt, {},
                                          std::set<std::uint32_t>(pairing.begin(), pairing.end())});
  // The front list holds the currents of support size 1.
  state.support_size_lists.front().push_back(id);
}

}  // namespace trindle
