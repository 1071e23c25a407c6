/*
 * Resolves helicity data against the process and template catalogs along two paths. One takes a
 * runtime-helicity contract, sorts its variants, checks that they agree with each other and with
 * the template, derives a spin class and then resolves the variants one by one. The other takes an
 * assignment of one source state per external slot, reads the public helicity of each state, and
 * has a separate check that packs assignment and values into a resolved helicity. Slot order
 * matters on the second path, since position in the assignment and slot number must coincide. No
 * state is kept between calls.
 */
#include "recurrence/construct/runtime_helicity_sources.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/helicity_support/all_flow_helicity_support.hpp"

namespace trindle {

namespace {

// The largest u32 stands for a missing ID, so it cannot serve as a real one in a resolved variant.
constexpr std::uint32_t kRuntimeSourceMissing = std::numeric_limits<std::uint32_t>::max();

// The columns a crossing may change are the chirality, the basis, the tensor ordering, the
// dimension and the identifiers; the particle and everything else must be kept.
bool runtime_helicity_crossing_compatible(const TemplateCurrentStateRecord& a,
                                          const TemplateCurrentStateRecord& b) noexcept {
  // The string columns are compared by their IDs, without looking up the text.
  return a.particle_id == b.particle_id && a.anti_particle_id == b.anti_particle_id &&
         a.species_string_id == b.species_string_id && a.orientation == b.orientation &&
         a.statistics == b.statistics && a.color_representation == b.color_representation &&
         a.lc_color_shape_string_id == b.lc_color_shape_string_id &&
         a.auxiliary_kind_string_id == b.auxiliary_kind_string_id && a.mass_parameter_id == b.mass_parameter_id &&
         a.width_parameter_id == b.width_parameter_id;
}

std::span<const std::int32_t> runtime_helicity_flavour_flow(const RecurrenceTemplateView& view, std::uint32_t id) {
  return sequence_slice_get(view.flavour_flow_ranges, view.flavour_flow_values, "runtime source flavour flow", id);
}

}  // namespace

// The record's own ID and its state template are left out of the comparison, so variants of one
// contract may use different source rows and states as long as these columns agree.
bool same_runtime_source_semantics(const TemplateSourceRecord& a, const TemplateSourceRecord& b) noexcept {
  return a.crossing_string_id == b.crossing_string_id &&
         a.wavefunction_family_string_id == b.wavefunction_family_string_id &&
         a.flavour_flow_id == b.flavour_flow_id && a.quantum_number_flow_id == b.quantum_number_flow_id &&
         a.lc_color_seed_shape_string_id == b.lc_color_seed_shape_string_id &&
         a.lc_color_seed_operation == b.lc_color_seed_operation &&
         a.lc_color_seed_component_kind == b.lc_color_seed_component_kind &&
         a.lc_color_seed_component_role == b.lc_color_seed_component_role &&
         a.lc_color_seed_provenance_sequence_id == b.lc_color_seed_provenance_sequence_id &&
         a.mass_parameter_id == b.mass_parameter_id && a.width_parameter_id == b.width_parameter_id;
}

// Resolves one variant without looking at its siblings; agreement between variants and with the
// template is checked by resolve_runtime_helicity_contracts before it calls this.
ResolvedRuntimeSourceVariant resolve_runtime_source_variant(const RuntimeSourceVariant& variant,
                                                            std::span<const ExactComplexRational> crossing_factors) {
  if (variant.crossing_phase_factor >= crossing_factors.size()) {
    fail(ErrorKind::InvalidArgument, "runtime source crossing phase factor {} is absent", variant.crossing_phase_factor);
  }
  // Refusing the sentinel in these four IDs keeps a resolved variant from looking like a missing
  // one.
  if (variant.process_state_template == kRuntimeSourceMissing || variant.variant_id == kRuntimeSourceMissing ||
      variant.source_template == kRuntimeSourceMissing || variant.source_state_template == kRuntimeSourceMissing) {
    fail(ErrorKind::InvalidArgument, "runtime source variant reserves the u32 missing-value sentinel");
  }
  const ExactComplexRational& factor = crossing_factors[variant.crossing_phase_factor];
  // After this check a resolved variant carries a nonzero crossing factor.
  if (factor.is_zero()) fail(ErrorKind::InvalidArgument, "runtime source variant requires a nonzero crossing factor");
  ResolvedRuntimeSourceVariant resolved;
  resolved.crossing_factor = factor;
  // Packs two values into one 64-bit key: the process source state in the low half and the
  // helicity's two's-complement bits in the high half. State 5 with helicity -1 gives
  // 0xFFFFFFFF00000005, and with helicity 1 it gives 0x0000000100000005. The widening to 64 bits
  // must come before the shift, as a 32-bit value cannot be shifted by 32.
  resolved.source_state_key = variant.process_source_state |
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(variant.public_helicity)) << 32);
  resolved.variant_id = variant.variant_id;
  resolved.source_template = variant.source_template;
  // `state` is the state of the source template, while `crossed_state` below is the state it takes
  // in the process; the two may differ in the columns a crossing can change.
  resolved.state = variant.source_state_template;
  resolved.crossed_state = variant.process_state_template;
  resolved.crossed_spin_state = variant.spin_value;
  return resolved;
}

// The contract is taken by value because its variants are sorted in place. It must have at least
// one variant, as the first one supplies the reference source and momentum sign.
ResolvedRuntimeHelicityContract resolve_runtime_helicity_contracts(RuntimeHelicityContract contract,
                                                                   const RecurrenceTemplateView& view,
                                                                   std::span<const ExactComplexRational> crossing_factors) {
  std::vector<RuntimeSourceVariant>& variants = contract.variants;
  TRINDLE_INVARIANT(!variants.empty(), "runtime-helicity contract variants");
  // Sorting puts equal process source states side by side, so the loop below need only compare
  // neighbours: 2, 0, 2 becomes 0, 2, 2 and fails at k = 2. It also fixes the order of the
  // resolved variants.
  std::stable_sort(variants.begin(), variants.end(), [](const RuntimeSourceVariant& a, const RuntimeSourceVariant& b) {
    return a.process_source_state < b.process_source_state;
  });
  for (std::size_t k = 1; k < variants.size(); ++k) {
    if (variants[k].process_source_state == variants[k - 1].process_source_state) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity contract {} has an ambiguous process source-state mapping",
           contract.contract_id);
    }
  }
  const std::span<const TemplateCurrentStateRecord> states = view.current_state_records;
  if (contract.full_state_template >= states.size()) {
    fail(ErrorKind::InvalidArgument, "runtime-helicity full state is absent");
  }
  const TemplateCurrentStateRecord& full_state = states[contract.full_state_template];
  const std::span<const TemplateSourceRecord> sources = view.source_records;
  TRINDLE_INVARIANT(variants.front().source_index < sources.size(), "runtime source variant template source");
  // After the sort this is the source of the variant with the lowest process source state. The
  // others are compared with it, and it becomes the source of the resolved contract.
  const TemplateSourceRecord& reference = sources[variants.front().source_index];
  const std::int32_t momentum_sign = variants.front().momentum_sign;
  for (const RuntimeSourceVariant& variant : variants) {
    TRINDLE_INVARIANT(variant.source_index < sources.size(), "runtime source variant template source");
    const TemplateSourceRecord& source = sources[variant.source_index];
    // A variant repeats IDs that its template source row also holds. They must agree, because the
    // resolved variant is later filled from the variant's copies and not from the row.
    if (variant.contract_id != contract.contract_id || variant.source_template != source.id ||
        variant.source_state_template != source.state_template_id) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity variant {} is inconsistent with source template {}",
           variant.variant_id, source.id);
    }
    // Checked before the state is used as an index in the crossing test below.
    if (variant.process_state_template >= states.size()) {
      fail(ErrorKind::InvalidArgument, "runtime source effective state is absent");
    }
    if (!runtime_helicity_crossing_compatible(full_state, states[variant.process_state_template])) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity full state {} is not crossing-compatible with process state {}",
           contract.full_state_template, variant.process_state_template);
    }
    // The columns are compared first, and the flavour flows are looked up in the view only when
    // they agree.
    bool same = same_runtime_source_semantics(reference, source);
    if (same) {
      const std::span<const std::int32_t> reference_flavour = runtime_helicity_flavour_flow(view, reference.flavour_flow_id);
      const std::span<const std::int32_t> flavour = runtime_helicity_flavour_flow(view, source.flavour_flow_id);
      same = std::equal(reference_flavour.begin(), reference_flavour.end(), flavour.begin(), flavour.end());
    }
    if (!same) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity contract {} mixes incompatible source semantics",
           contract.contract_id);
    }
    // The resolved contract stores a single momentum sign, so one variant with the opposite sign
    // cannot be represented.
    if (variant.momentum_sign != momentum_sign) {
      fail(ErrorKind::InvalidArgument, "runtime-helicity contract {} mixes source momentum signs", contract.contract_id);
    }
  }

  // The spin classes come first from the quantum flows that produce the full state; the set
  // reduces repeated spins to one class.
  std::set<std::int32_t> spin_classes;
  for (const TemplateQuantumFlowRecord& flow : view.quantum_flow_records) {
    if (flow.result_state_template_id == contract.full_state_template) spin_classes.insert(flow.result_spin_state);
  }
  // When no quantum flow results in the full state, the spins of the variants themselves are used
  // instead.
  if (spin_classes.empty()) {
    for (const RuntimeSourceVariant& variant : variants) spin_classes.insert(variant.spin_value);
  }
  if (spin_classes.empty()) {
    fail(ErrorKind::InvalidArgument, "runtime-helicity contract {} has no full-state spin class", contract.contract_id);
  }
  // The sentinel is used below to mean that several spins are possible, so a real spin with that
  // value would make the resolved class ambiguous.
  if (spin_classes.contains(kRuntimeChosenSpin)) {
    fail(ErrorKind::InvalidArgument, "runtime-helicity contract {} contains the reserved dynamic source-spin sentinel",
         contract.contract_id);
  }

  ResolvedRuntimeHelicityContract resolved;
  resolved.variants.reserve(variants.size());
  // Runs after the contract-wide checks and keeps the sorted order, so resolved variant k comes
  // from sorted variant k.
  for (const RuntimeSourceVariant& variant : variants) {
    resolved.variants.push_back(resolve_runtime_source_variant(variant, crossing_factors));
  }
  resolved.source = reference;
  resolved.contract_id = contract.contract_id;
  resolved.full_state_template = contract.full_state_template;
  // A single class is stored as it is, so {1} gives 1; more than one, such as {-1, 1}, gives
  // kRuntimeChosenSpin.
  resolved.spin_class = spin_classes.size() == 1 ? *spin_classes.begin() : kRuntimeChosenSpin;
  resolved.momentum_sign = momentum_sign;
  return resolved;
}

// Handles one pair of an assignment and advances the caller's counter. The counter must start at 0
// and be passed on unchanged between calls, since it supplies the slot expected next.
std::int32_t next_resolved_helicity_source_state(const RecurrenceSourceState& pair, std::uint64_t& running_slot,
                                                 std::span<const BuilderExternalLegRow> sources,
                                                 std::span<const BuilderSourceStateRow> source_states) {
  const std::uint64_t slot = running_slot++;
  if (pair.slot != slot) fail(ErrorKind::InvalidArgument, "resolved-helicity source-state ancestry is not canonical");
  TRINDLE_INVARIANT(pair.slot < sources.size(), "resolved-helicity source slot");
  const BuilderExternalLegRow& source = sources[pair.slot];
  // `pair.state` counts within the leg's own states, not within the whole table: a leg with 2
  // states accepts 0 and 1.
  if (pair.state >= source.source_state_count) {
    fail(ErrorKind::InvalidArgument, "resolved helicity references absent state {} for source slot {}", pair.state,
         pair.slot);
  }
  std::uint64_t row = 0;
  // The table row is the leg's start plus the local state, so start 4 and state 1 give row 5. The
  // checked addition keeps a huge start from wrapping round to a small row that would pass the
  // bound below.
  if (!checked_add(source.source_state_start, pair.state, row)) {
    fail(ErrorKind::InvalidArgument, "resolved-helicity source-state index overflows");
  }
  if (row >= source_states.size()) fail(ErrorKind::InvalidArgument, "resolved-helicity source state is absent");
  const BuilderSourceStateRow& state = source_states[row];
  // The row must name the same slot and state as the pair, which catches a leg whose range points
  // at another leg's states.
  if (state.source_slot != pair.slot || state.state_index != pair.state) {
    fail(ErrorKind::InvalidArgument, "resolved-helicity source-state catalog is inconsistent");
  }
  return state.public_helicity;
}

// The size check together with the running slot forces the assignment to list slots 0 to n-1 once
// each and in order: a repeated, skipped or swapped slot fails at the first position that departs
// from this. The values come back in the same order.
std::vector<std::int32_t> resolve_helicity_source_states(const RecurrenceProcess& process,
                                                         std::span<const RecurrenceSourceState> assignment) {
  const std::span<const BuilderExternalLegRow> sources = process.input.external_legs;
  if (assignment.size() != sources.size()) {
    fail(ErrorKind::InvalidArgument, "resolved helicity does not cover every external source slot");
  }
  std::vector<std::int32_t> values;
  values.reserve(assignment.size());
  std::uint64_t running_slot = 0;
  for (const RecurrenceSourceState& pair : assignment) {
    values.push_back(next_resolved_helicity_source_state(pair, running_slot, sources, process.input.source_states));
  }
  return values;
}

// Takes both vectors by value and moves them into the result. Public value i belongs to assignment
// entry i, so the lengths must match, and an empty assignment is refused.
RecurrenceResolvedHelicity check_resolved_helicity_source_states(std::uint32_t id, SourceStateAssignment assignment,
                                                                 std::vector<std::int32_t> public_values) {
  if (assignment.empty() || assignment.size() != public_values.size()) {
    fail(ErrorKind::InvalidArgument, "resolved helicity requires one public value per source-state assignment");
  }
  for (std::size_t i = 0; i < assignment.size(); ++i) {
    // Slots 0, 1, 2 pass, while 0, 2, 1 fails at i = 1.
    if (assignment[i].slot != i) {
      fail(ErrorKind::InvalidArgument, "resolved-helicity source states must cover every source slot in order");
    }
  }
  // Asks the vectors to drop spare capacity before they are stored; the standard lets the library
  // ignore the request, so nothing may depend on it.
  assignment.shrink_to_fit();
  public_values.shrink_to_fit();
  return {id, std::move(assignment), std::move(public_values)};
}

}  // namespace trindle
