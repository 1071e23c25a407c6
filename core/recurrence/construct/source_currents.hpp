// Source currents: the support-size-1 currents of the external sources, from which every other
// current of a construction is built. A process source state is checked against the template's
// current-state templates, its source's LC colour state is built from the template's LC seed and
// interned, and the current is entered into the pending state, merged with an equal-keyed one.
//
// Every failure is InvalidArgument, unprefixed, or the failure of a called step unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/sha256.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/builder_input.hpp"
#include "recurrence/process/fermion_pairing_tables.hpp"
#include "recurrence/template/template_records.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// Checks source-state row `row` of a source (an initial-state leg when `is_initial`) against the
// canonical current-state template of its source template, in this order: "source canonical
// current-state template is absent", "source effective current-state template is absent",
// "process source chirality {} does not match effective current-state chirality {}", then "source
// template {} and effective current-state template {} are not crossing-compatible" (the row's
// source template and effective template) unless the two templates agree in every column but
// their identifiers (ID, template string, semantic digest) and chirality; an initial-state leg may
// also change its particle codes (particle and antiparticle).
void process_source_matches_current_state(bool is_initial, const BuilderSourceStateRow& row,
                                          std::uint32_t canonical_current_state_template,
                                          std::span<const TemplateCurrentStateRecord> current_states);

// The dynamic colour-state ID of the source in `source_slot` filled by template source `source`:
// its LC seed decoded (with the digests of `digests`), "source current-state template is absent"
// for a source whose canonical current-state template is not a row, the state built for the
// template's colour representation and interned.
std::uint32_t intern_source_color_state(std::uint32_t source_slot, const TemplateSourceRecord& source,
                                        std::span<const TemplateCurrentStateRecord> current_states,
                                        std::span<const Sha256Digest> digests, DynamicLcColorStateInterner& interner);

// What a source current is made of, apart from the construction's context and coupling orders.
struct SourceCurrentInput {
  std::uint32_t current_state_template = 0;
  std::uint32_t color_state = 0;
  std::uint32_t source_slot = 0;
  std::int32_t momentum_sign = 0;
  HelicityAncestry helicity_ancestry;
  std::uint32_t flavour_flow = 0;  // an ID of the template's flavour-flow catalog
  std::uint32_t quantum_number_flow = 0;
  std::optional<CurrentReflectionProof> reflection_proof;
  SourceBinding source_binding;
  std::optional<ExactComplexRational> crossing_phase;
};

// Enters the source current `source` (support [source slot], momentum [(slot, sign)], the flavour
// flow's values copied, `coupling_orders` copied, no template tag) with the fermion-pairing rules
// its state admits. A current with an equal key absorbs it instead: their crossing phases must be
// equal or both absent ("equivalent source currents have different exact factors"), the proofs
// are merged and the pairing rules joined. Otherwise the current gets the next ID ("recurrence
// current count exceeds u32") and joins the size-1 list. Failures besides: the momentum terms'
// ("momentum term 0 has zero coefficient"), "source flavour flow sequence {} is absent" and the
// range messages under "source flavour flow", the key's, the pairing support's and the proof
// merge's. A state without a size-1 list is Internal "{}: internal invariant violated".
void insert_source_current(const Sha256Digest& context_digest, SourceCurrentInput source,
                           std::span<const std::uint32_t> coupling_orders, const FermionPairingTables* fermion_pairing,
                           const RecurrenceTemplateView& view, PendingConstructionState& state);

}  // namespace trindle
