// Source states of recurrence construction resolved against the template and the builder input:
// the runtime-helicity contracts of an all-flow-union source (one contract, the process source
// states its variants select, proven to describe one source with one spin class and resolved into
// concrete runtime variants), and the resolved helicities (one local source state per source slot)
// with the public helicities they stand for.
//
// Every failure is InvalidArgument, unprefixed, unless said otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_records.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// One process source state of an all-flow-union source matched to a runtime-helicity variant of
// the template: what the process row says of it and what the template variant certifies.
struct RuntimeSourceVariant {
  std::uint32_t process_source_state = 0;    // the row's local state index; unique within a contract
  std::uint32_t source_index = 0;            // the row's source template (a row of the template's sources)
  std::uint32_t process_state_template = 0;  // the row's effective current-state template
  std::int32_t spin_value = 0;               // the row's spin state
  std::int32_t momentum_sign = 0;
  std::uint32_t crossing_phase_factor = 0;   // a factor ID of the builder input's exact-factor catalog
  std::int32_t public_helicity = 0;          // carried into the resolved variant's source-state key
  std::uint32_t variant_id = 0;
  std::uint32_t contract_id = 0;
  std::uint32_t source_template = 0;         // the variant's source template
  std::uint32_t source_state_template = 0;   // the current-state template the variant was certified for
};

// A runtime-helicity contract with the variants that the selected process source states match, in
// any order; never without variants.
struct RuntimeHelicityContract {
  std::uint32_t contract_id = 0;
  std::uint32_t full_state_template = 0;
  std::vector<RuntimeSourceVariant> variants;
};

// A resolved variant is the runtime variant a dispatch domain carries: its crossing factor (never
// zero), the source-state key (local state index, public helicity in the high half), variant ID,
// source template, certified state (`state`), the process's effective state (`crossed_state`) and
// spin value (`crossed_spin_state`).
using ResolvedRuntimeSourceVariant = RecurrenceRuntimeVariant;

// One runtime source of an all-flow-union slot.
struct ResolvedRuntimeHelicityContract {
  std::vector<ResolvedRuntimeSourceVariant> variants;  // by process source state, ascending
  TemplateSourceRecord source;  // the first variant's template source, which every variant agrees with
  std::uint32_t contract_id = 0;           // also the dispatch domain's ID
  std::uint32_t full_state_template = 0;   // the source current's current-state template
  std::int32_t spin_class = 0;             // kRuntimeChosenSpin for a full state of several spin classes
  std::int32_t momentum_sign = 0;
};

// Whether two template sources have the same source semantics: equal crossing, wavefunction
// family, flavour flow, quantum-number flow, LC colour seed (shape, operation, component kind and
// role, provenance) and mass and width parameters. IDs, names, state templates, helicities, spin
// states, digests and evaluator bindings may differ.
bool same_runtime_source_semantics(const TemplateSourceRecord& a, const TemplateSourceRecord& b) noexcept;

// The variant with its crossing factor resolved in `crossing_factors`, in this order: "runtime
// source crossing phase factor {} is absent", "runtime source variant reserves the u32
// missing-value sentinel" (a process state template, variant ID, source template or source state
// template of 0xFFFFFFFF), "runtime source variant requires a nonzero crossing factor".
ResolvedRuntimeSourceVariant resolve_runtime_source_variant(const RuntimeSourceVariant& variant,
                                                            std::span<const ExactComplexRational> crossing_factors);

// The runtime source of `contract`; the crossing factors are the builder input's exact factors.
// Checks, in this order, the first failure ending it:
//  - the variants sorted stably by process source state: "runtime-helicity contract {} has an
//    ambiguous process source-state mapping" for two with the same state;
//  - "runtime-helicity full state is absent";
//  - per variant, against the first variant's template source: "runtime-helicity variant {} is
//    inconsistent with source template {}" (contract, source template or source state template
//    not those of the variant's template source), "runtime source effective state is absent",
//    "runtime-helicity full state {} is not crossing-compatible with process state {}" (particle
//    codes, species, orientation, statistics, colour, LC shape, auxiliary kind, mass and width),
//    "runtime-helicity contract {} mixes incompatible source semantics" (also after both flavour
//    flows are read under "runtime source flavour flow"), "runtime-helicity contract {} mixes
//    source momentum signs";
//  - the spin class: the result spin states of the quantum flows producing the full state, else
//    the variants' spin values; "runtime-helicity contract {} has no full-state spin class",
//    "runtime-helicity contract {} contains the reserved dynamic source-spin sentinel"; one value
//    is the class, several give kRuntimeChosenSpin;
//  - every variant resolved in order.
// A contract without variants, or a variant naming no template source, is Internal "{}: internal
// invariant violated".
ResolvedRuntimeHelicityContract resolve_runtime_helicity_contracts(RuntimeHelicityContract contract,
                                                                   const RecurrenceTemplateView& view,
                                                                   std::span<const ExactComplexRational> crossing_factors);

// One local source state per external source slot, the i-th for slot i.
using SourceStateAssignment = std::vector<RecurrenceSourceState>;

// One step of resolving a source-state ancestry: the public helicity of pair `pair`, where
// `running_slot` is the number of pairs stepped over before (incremented by every call, also by
// one that fails). Over the process's source ranges (`sources`, one per slot) and source-state
// rows: "resolved-helicity source-state ancestry is not canonical" (the pair's slot is not the
// running slot), "resolved helicity references absent state {} for source slot {}",
// "resolved-helicity source-state index overflows", "resolved-helicity source state is absent",
// "resolved-helicity source-state catalog is inconsistent" (the row names another slot or state).
// A slot beyond `sources` is Internal "{}: internal invariant violated".
std::int32_t next_resolved_helicity_source_state(const RecurrenceSourceState& pair, std::uint64_t& running_slot,
                                                 std::span<const BuilderExternalLegRow> sources,
                                                 std::span<const BuilderSourceStateRow> source_states);

// The public helicity of every source slot, in slot order: "resolved helicity does not cover every
// external source slot" unless the assignment has one pair per source, then the steps above.
std::vector<std::int32_t> resolve_helicity_source_states(const RecurrenceProcess& process,
                                                         std::span<const RecurrenceSourceState> assignment);

// The resolved helicity `id`, both lists trimmed to their length: "resolved helicity requires one
// public value per source-state assignment" (an empty assignment, or lengths that differ),
// "resolved-helicity source states must cover every source slot in order".
RecurrenceResolvedHelicity check_resolved_helicity_source_states(std::uint32_t id, SourceStateAssignment assignment,
                                                                 std::vector<std::int32_t> public_values);

}  // namespace trindle
