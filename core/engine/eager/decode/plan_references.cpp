/*
 * Walks a decoded plan's tables and throws on the first row whose IDs, ranges, tags or layout do
 * not fit the rest of the plan. validate_eager_plan_references takes the catalog sizes once, then
 * runs two passes. The first covers the computation tables from currents to direct coefficients
 * and returns the number of distinct amplitude indices; the second needs that number to check the
 * reduction entries and so must run after it. Nothing is modified or repaired: the passes share
 * only read-only inputs and local running totals. Errors differ by kind: Integrity for rows that
 * contradict each other, Compatibility for unsupported codes, Artifact for totals that overflow.
 */
#include "engine/eager/decode/plan_references.hpp"

#include <cstddef>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "engine/eager/decode/decode_checks.hpp"
#include "engine/eager/decode/member_access.hpp"
#include "engine/eager/decode/selector_decoders.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers carry names no other unit uses.
namespace {

// An ID into a table or catalog of `length` rows.
void check_plan_reference(std::uint32_t id, std::uint64_t length, std::string_view label) {
  // The bound is exclusive, so an empty catalog refuses even ID 0. With a length of 3, IDs 0 to 2
  // pass and 3 throws.
  if (id >= length) fail(ErrorKind::Integrity, "{} {} is outside a catalog of length {}", label, id, length);
}

// The same, the missing ID passing.
void check_optional_plan_reference(std::uint32_t id, std::uint64_t length, std::string_view label) {
  // Use this only where an absent reference is legal. A mandatory field must go through
  // check_plan_reference, which treats the missing ID like any other number and compares it with
  // the length.
  if (id != kEagerMissingId) check_plan_reference(id, length, label);
}

// Row `id` of `rows`, an ID the checks before have already held to the table.
template <typename Row>
const Row& referenced_plan_row(const std::vector<Row>& rows, std::uint32_t id) {
  // A failure here means a caller skipped its own reference check, not that the input is bad. Call
  // check_plan_reference on the same ID first, as the value and source loops do.
  TRINDLE_INVARIANT(id < rows.size(), "eager plan reference");
  return rows[id];
}

// Rows carry their own ID and tile a component space from 0, each with a positive width; the total
// is the space the metadata declares.
template <typename Row>
void check_component_layout(const std::vector<Row>& rows, std::uint32_t Row::*id, std::uint64_t declared_total,
                            std::string_view name) {
  // Running end of the rows seen so far, and therefore the offset the next row must start at. Rows
  // of 4 and 2 components need offsets 0 and 4 and a declared total of 6; an offset of 5 in the
  // second row would leave a gap and throws.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // IDs are 32-bit, so a row past that range could not carry its own index. Testing first gives
    // that case its own error instead of a misleading layout one.
    if (i > UINT32_MAX) fail_eager_id_exceeds_u32(name);
    const Row& row = rows[i];
    // The ID test makes an ID double as a row index, which later lookups by ID depend on. A zero
    // width is refused because such a row would share its offset with the row after it.
    if (row.*id != i || row.component_offset != total || row.component_count == 0) {
      fail(ErrorKind::Integrity, "{} component layout is not dense and contiguous", name);
    }
    // The sum is advanced only after the row has passed, and an overflow stops the walk before a
    // wrapped total could be compared with the next offset.
    if (!checked_add(total, row.component_count, total)) fail(ErrorKind::Artifact, "{} components exceed u64", name);
  }
  // Comparing totals catches rows missing from the end, which the row-by-row test cannot see. An
  // empty table passes only when the metadata declares zero components.
  if (total != declared_total) fail(ErrorKind::Integrity, "{} component layout total disagrees with metadata", name);
}

// Returns the running total after one more stage; the result is both the end of this stage's range
// and the required start of the next. The label names the table in the overflow error.
std::uint64_t advance_stage_total(std::uint64_t total, std::uint64_t count, std::string_view label) {
  if (!checked_add(total, count, total)) fail(ErrorKind::Artifact, "{} range exceeds u64", label);
  return total;
}

// Moves the membership cursor past one domain. A domain with no members leaves it in place, so the
// following domain must then start at the same position.
std::uint64_t advance_selector_domain_cursor(std::uint64_t position, std::uint64_t count) {
  if (!checked_add(position, count, position)) {
    fail(ErrorKind::Artifact, "{} range exceeds u64", "selector-domain memberships");
  }
  return position;
}

// Gathers the IDs into a set that serves two purposes: its size, compared with the row count,
// reveals repeats, and it later answers whether a membership or a contraction names a known group.
std::unordered_set<std::uint32_t> collect_coherent_group_ids(std::span<const EagerReductionGroupRow> groups) {
  std::unordered_set<std::uint32_t> ids;
  ids.reserve(groups.size());
  for (const EagerReductionGroupRow& group : groups) ids.insert(group.coherent_group_id);
  return ids;
}

// Compares the stored byte with the enumerator's value rather than casting the byte to the enum,
// so an unknown tag simply matches no kind.
bool is_reduction_entry_of(const EagerReductionEntryRow& entry, EagerReductionEntryKind kind) {
  return entry.entry_kind == static_cast<std::uint8_t>(kind);
}

// Lengths against which IDs are bounded, taken once so both passes use the same limits. For
// bitsets and sequences the length is the number of ranges, since an ID picks a whole range and
// not one element.
struct PlanCatalogSizes {
  std::uint64_t strings = 0;
  std::uint64_t exact_ir = 0;
  std::uint64_t bitsets = 0;
  std::uint64_t u32_sequences = 0;
  std::uint64_t i32_sequences = 0;
  std::uint64_t exact_factors = 0;
};

// The DAG tables, from the component layouts to the direct coefficients. Returns the number of
// distinct amplitude indices of the closures.
std::uint32_t check_plan_dag_references(const EagerPlanMetadata& metadata, const EagerPlanV3& plan,
                                        const PlanCatalogSizes& sizes, std::uint64_t interaction_count,
                                        std::span<const EagerPreparedKernel> kernels) {
  // These three layouts come first because the loops below look up currents and values by ID,
  // which is only right once row i is known to carry ID i.
  check_component_layout(plan.currents, &EagerCurrentRow::current_id, metadata.current_component_count, "current");
  check_component_layout(plan.values, &EagerValueSlotRow::slot_id, metadata.value_component_count, "value");
  check_component_layout(plan.momenta, &EagerMomentumSlotRow::slot_id, metadata.momentum_component_count,
                         "momentum");

  for (const EagerCurrentRow& current : plan.currents) {
    check_plan_reference(current.momentum_slot_id, plan.momenta.size(), "current momentum slot");
    // Flags up to the source flag are accepted; a larger value is reported as Compatibility,
    // unlike the dangling references around it, because it is an unknown code and not a
    // contradiction between rows.
    if (current.flags > kEagerCurrentFlagSource) throw TrindleError::compatibility("unknown eager current flags");
  }
  for (const EagerValueSlotRow& value : plan.values) {
    check_plan_reference(value.current_id, plan.currents.size(), "value current");
    // A value slot must be as wide as the current it belongs to: a slot of 2 components on a
    // current of 4 throws. The reference check just above is what makes this row access valid.
    if (referenced_plan_row(plan.currents, value.current_id).component_count != value.component_count) {
      throw TrindleError::integrity("value/current component counts disagree");
    }
  }
  for (const EagerMomentumSlotRow& momentum : plan.momenta) {
    check_plan_reference(momentum.bitset_id, sizes.bitsets, "momentum bitset");
  }

  check_eager_dense_ids(plan.sources, &EagerSourceRow::source_id, "source");
  for (const EagerSourceRow& source : plan.sources) {
    check_plan_reference(source.current_id, plan.currents.size(), "source current");
    check_plan_reference(source.value_slot_id, plan.values.size(), "source value slot");
    check_plan_reference(source.input_momentum_slot, plan.momenta.size(), "source input momentum");
    check_plan_reference(source.source_ir_id, sizes.exact_ir, "source exact IR");
    check_plan_reference(source.crossing_ir_id, sizes.exact_ir, "source crossing IR");
    check_factor_reference(source.crossing_factor_id, sizes.exact_factors, "source crossing factor");
    // Both ends must agree that they are sources: the current's flags must equal the source flag
    // exactly, and the value slot must have the source kind. Valid IDs alone would let a source
    // point at a computed current.
    if (referenced_plan_row(plan.currents, source.current_id).flags != kEagerCurrentFlagSource ||
        referenced_plan_row(plan.values, source.value_slot_id).kind !=
            static_cast<std::uint8_t>(EagerValueSlotKind::Source)) {
      throw TrindleError::integrity("source row does not reference source current/value slots");
    }
  }

  check_eager_dense_ids(plan.parameters, &EagerParameterRow::parameter_id, "parameter");
  for (const EagerParameterRow& parameter : plan.parameters) {
    check_plan_reference(parameter.name_string_id, sizes.strings, "parameter name");
    check_plan_reference(parameter.kind_string_id, sizes.strings, "parameter kind");
    check_optional_plan_reference(parameter.runtime_name_string_id, sizes.strings, "parameter runtime name");
    check_factor_reference(parameter.default_factor_id, sizes.exact_factors, "parameter default factor");
    // A component is either absent, 0 or 1, and flags are 0 or 1. The missing ID is tested first
    // because it would otherwise count as a component above 1.
    if ((parameter.component != kEagerMissingId && parameter.component > 1) || parameter.flags > 1) {
      throw TrindleError::compatibility("unsupported eager parameter component or flags");
    }
  }

  // Establishes how the stages divide the invocation, attachment and finalization tables; the
  // references inside those rows are checked separately in the loops below.
  check_eager_stage_descriptors(plan.stages, plan.invocations, plan.attachments, plan.finalizations);

  check_eager_dense_ids(plan.couplings, &EagerCouplingRow::coupling_id, "coupling");
  for (const EagerCouplingRow& coupling : plan.couplings) {
    // The two parameters are independently optional, so a coupling may name both, one or neither.
    check_optional_plan_reference(coupling.real_parameter_id, plan.parameters.size(), "coupling real parameter");
    check_optional_plan_reference(coupling.imaginary_parameter_id, plan.parameters.size(),
                                  "coupling imaginary parameter");
    check_factor_reference(coupling.constant_factor_id, sizes.exact_factors, "coupling constant factor");
  }

  // Built once for the invocation, finalization and closure loops, which look up the same kernels
  // but each demand a different contract. Repeated kernel IDs throw here, before any lookup could
  // be ambiguous.
  const EagerPreparedKernelRoles roles = prepared_kernel_roles(kernels);

  check_invocation_evaluation_groups(plan.invocations, interaction_count);
  for (const EagerInvocationRow& invocation : plan.invocations) {
    check_prepared_kernel_reference(roles, invocation.kernel_id, EagerKernelContract::Vertex);
    check_plan_reference(invocation.left_value_slot_id, plan.values.size(), "invocation left value");
    check_plan_reference(invocation.right_value_slot_id, plan.values.size(), "invocation right value");
    check_plan_reference(invocation.left_momentum_slot_id, plan.momenta.size(), "invocation left momentum");
    check_plan_reference(invocation.right_momentum_slot_id, plan.momenta.size(), "invocation right momentum");
    check_optional_plan_reference(invocation.coupling_id, plan.couplings.size(), "invocation coupling");
    // Runs after the coupling ID has been bounded, since some source codes are legal only when a
    // coupling is present.
    check_output_factor_source(invocation.output_factor_source, invocation.coupling_id);
    check_eager_range(plan.attachments.size(), invocation.attachment_start, invocation.attachment_count,
                      "invocation attachments");
    check_plan_reference(invocation.selector_domain_id, plan.selector_domains.size(), "invocation selector");
  }

  for (const EagerAttachmentRow& attachment : plan.attachments) {
    check_plan_reference(attachment.result_current_id, plan.currents.size(), "attachment result current");
    check_factor_reference(attachment.color_factor_id, sizes.exact_factors, "attachment color factor");
    check_factor_reference(attachment.evaluation_factor_id, sizes.exact_factors, "attachment evaluation factor");
    check_factor_reference(attachment.normalization_factor_id, sizes.exact_factors,
                           "attachment normalization factor");
    check_factor_reference(attachment.representative_factor_id, sizes.exact_factors,
                           "attachment representative factor");
    check_plan_reference(attachment.selector_domain_id, plan.selector_domains.size(), "attachment selector");
  }

  for (const EagerFinalizationRow& finalization : plan.finalizations) {
    check_plan_reference(finalization.current_id, plan.currents.size(), "finalization current");
    check_optional_plan_reference(finalization.unpropagated_value_slot_id, plan.values.size(),
                                  "finalization unpropagated value");
    check_optional_plan_reference(finalization.propagated_value_slot_id, plan.values.size(),
                                  "finalization propagated value");
    check_plan_reference(finalization.momentum_slot_id, plan.momenta.size(), "finalization momentum");
    check_plan_reference(finalization.unpropagated_selector_domain_id, plan.selector_domains.size(),
                         "finalization unpropagated selector");
    check_plan_reference(finalization.propagated_selector_domain_id, plan.selector_domains.size(),
                         "finalization propagated selector");
    // A finalization may omit its kernel only if it also has no propagated value slot. With a
    // kernel present, the kernel must have the propagator contract, and the propagated slot may
    // still be absent.
    if (finalization.kernel_id != kEagerMissingId) {
      check_prepared_kernel_reference(roles, finalization.kernel_id, EagerKernelContract::Propagator);
    } else if (finalization.propagated_value_slot_id != kEagerMissingId) {
      throw TrindleError::integrity("propagated finalization lacks a prepared kernel");
    }
  }

  check_eager_dense_ids(plan.closures, &EagerClosureRow::root_id, "closure root");
  // The distinct amplitude indices: dense from zero exactly when every index lies below the
  // number of closures and the largest one is their count less one.
  std::vector<bool> amplitude_seen(plan.closures.size(), false);
  std::uint64_t amplitude_indices = 0;
  std::uint32_t largest_amplitude = 0;
  bool amplitude_beyond = false;
  for (const EagerClosureRow& closure : plan.closures) {
    check_plan_reference(closure.left_value_slot_id, plan.values.size(), "closure left value");
    check_plan_reference(closure.right_value_slot_id, plan.values.size(), "closure right value");
    // There cannot be more distinct indices than closures, so an index at or above the closure
    // count already rules out a dense set. It is recorded instead of used, as it would fall
    // outside the bit vector. Repeats are legal: several closures may share one amplitude, and it
    // is counted once.
    if (closure.amplitude_index >= amplitude_seen.size()) {
      amplitude_beyond = true;
    } else if (!amplitude_seen[closure.amplitude_index]) {
      amplitude_seen[closure.amplitude_index] = true;
      ++amplitude_indices;
    }
    largest_amplitude = std::max(largest_amplitude, closure.amplitude_index);
    check_optional_plan_reference(closure.coupling_id, plan.couplings.size(), "closure coupling");
    check_factor_reference(closure.coupling_factor_id, sizes.exact_factors, "closure coupling factor");
    check_factor_reference(closure.color_factor_id, sizes.exact_factors, "closure color factor");
    check_factor_reference(closure.normalization_factor_id, sizes.exact_factors, "closure normalization factor");
    check_output_factor_source(closure.output_factor_source, closure.coupling_id);
    check_eager_range(plan.direct_coefficients.size(), closure.direct_coefficient_start,
                      closure.direct_coefficient_count, "closure direct coefficients");
    // A closure is evaluated in exactly one of two ways: a prepared kernel with no direct
    // coefficients, or no kernel and at least one coefficient. Having both or neither throws.
    if (closure.kernel_id != kEagerMissingId) {
      check_prepared_kernel_reference(roles, closure.kernel_id, EagerKernelContract::Closure);
      if (closure.direct_coefficient_count != 0) {
        throw TrindleError::integrity("prepared eager closure also has direct coefficients");
      }
    } else if (closure.direct_coefficient_count == 0) {
      throw TrindleError::integrity("direct eager closure has no coefficients");
    }
    check_plan_reference(closure.selector_domain_id, plan.selector_domains.size(), "closure selector");
  }
  const std::uint32_t amplitude_count = narrow_count_to_u32(amplitude_indices, "amplitude count");
  // Indices 0, 1, 1 give two distinct values and a largest of 1, so 1 + 1 equals 2 and they pass;
  // 0, 2, 2 also give two values, but 2 + 1 is 3 and they throw. The sum is widened to 64 bits so
  // that the largest 32-bit index cannot wrap to 0. No closures at all passes with a count of
  // zero.
  if (amplitude_beyond || (amplitude_indices != 0 && std::uint64_t{largest_amplitude} + 1 != amplitude_indices)) {
    throw TrindleError::integrity("closure amplitude indices are not dense");
  }

  for (const EagerDirectCoefficientRow& coefficient : plan.direct_coefficients) {
    check_plan_reference(coefficient.contraction_ir_id, sizes.exact_ir, "direct coefficient IR");
    check_factor_reference(coefficient.factor_id, sizes.exact_factors, "direct coefficient factor");
  }
  return amplitude_count;
}

// The selector, reduction and exact-factor tables.
void check_plan_selection_references(const EagerPlanMetadata& metadata, const EagerPlanV3& plan,
                                     const PlanCatalogSizes& sizes, std::uint32_t amplitude_count) {
  const std::unordered_set<std::uint32_t> coherent_groups = collect_coherent_group_ids(plan.reduction_groups);
  // A set smaller than its table means some ID occurred twice. Uniqueness matters below, where an
  // entry's owner is matched by this ID: with repeats, two groups could claim the same entries.
  if (coherent_groups.size() < plan.reduction_groups.size()) {
    throw TrindleError::integrity("reduction groups repeat coherent-group IDs");
  }

  // Domains must tile the membership list in table order. Counts 2, 0 and 3 need starts 0, 2 and 2
  // and a list of exactly 5; a longer list would hold members that no domain reaches.
  std::uint64_t position = 0;
  for (const EagerSelectorDomainRow& domain : plan.selector_domains) {
    if (domain.member_start != position) throw TrindleError::integrity("selector-domain ranges are not contiguous");
    position = advance_selector_domain_cursor(position, domain.member_count);
  }
  if (position != plan.selector_memberships.size()) {
    throw TrindleError::integrity("selector-domain ranges do not cover the membership catalog");
  }
  // Each membership is a coherent-group ID, not a row index, so it is looked up in the set rather
  // than compared with the number of groups.
  for (const std::uint32_t group : plan.selector_memberships) {
    if (!coherent_groups.contains(group)) {
      throw TrindleError::integrity("selector domain references an unknown coherent group");
    }
  }

  check_eager_dense_ids(plan.helicity_selectors, &EagerHelicitySelectorRow::helicity_selector_id,
                        "helicity selector");
  for (const EagerHelicitySelectorRow& selector : plan.helicity_selectors) {
    check_plan_reference(selector.values_sequence_id, sizes.i32_sequences, "helicity values sequence");
    check_plan_reference(selector.representative_sequence_id, sizes.i32_sequences,
                         "helicity representative sequence");
    check_factor_reference(selector.coefficient_factor_id, sizes.exact_factors, "helicity coefficient factor");
  }
  check_eager_dense_ids(plan.color_selectors, &EagerColorSelectorRow::color_selector_id, "color selector");
  for (const EagerColorSelectorRow& selector : plan.color_selectors) {
    check_plan_reference(selector.word_sequence_id, sizes.u32_sequences, "color word sequence");
    check_plan_reference(selector.representative_word_sequence_id, sizes.u32_sequences,
                         "color representative sequence");
    check_factor_reference(selector.coefficient_factor_id, sizes.exact_factors, "color coefficient factor");
  }

  const std::span<const EagerReductionEntryRow> entries(plan.reduction_entries);
  // One byte per reduction entry, zero until a checked range claims it. The group loop and the
  // contraction loop both mark it, and the sweep after them looks for rows left at zero.
  std::vector<std::uint8_t> owned = reserve_eager_member_rows<std::uint8_t>("reduction entry coverage", entries.size());
  owned.resize(entries.size(), 0);
  // Marks a group's run of entries owned; each must be of `kind` and owned by the group.
  const auto own_group_run = [&](const EagerReductionGroupRow& group, std::uint64_t start, std::uint64_t count,
                                 EagerReductionEntryKind kind, std::string_view label, auto&& check_entry) {
    // The range is held to the table before the loop, because the loop indexes the entries
    // directly. A run of zero entries claims nothing.
    const std::uint64_t end = check_eager_range(entries.size(), start, count, label);
    for (std::uint64_t i = start; i < end; ++i) {
      const EagerReductionEntryRow& entry = entries[i];
      // The tag and the owner together keep runs apart: an amplitude run cannot take selector
      // entries, nor one group take another's. They are tested before check_entry because the
      // meaning of the entry's numbered fields depends on its kind.
      if (!is_reduction_entry_of(entry, kind) || entry.owner_group_id != group.coherent_group_id) {
        fail(ErrorKind::Integrity, "{} have inconsistent tags/owners", label);
      }
      check_entry(entry);
      owned[i] = 1;
    }
  };
  for (const EagerReductionGroupRow& group : plan.reduction_groups) {
    own_group_run(group, group.amplitude_entry_start, group.amplitude_entry_count, EagerReductionEntryKind::Amplitude,
                  "amplitude reduction entries", [&](const EagerReductionEntryRow& entry) {
                    // For an amplitude entry the first field is an amplitude index, held to the
                    // count derived from the closures in the first pass.
                    check_reduction_amplitude_index(entry.first, amplitude_count);
                  });
    own_group_run(group, group.selector_entry_start, group.selector_entry_count, EagerReductionEntryKind::Selector,
                  "selector reduction entries", [&](const EagerReductionEntryRow& entry) {
                    check_reduction_selector_references(entry, plan.helicity_selectors.size(),
                                                        plan.color_selectors.size());
                  });
    check_factor_reference(group.helicity_weight_factor_id, sizes.exact_factors, "reduction helicity weight");
    check_factor_reference(group.all_sector_weight_factor_id, sizes.exact_factors, "reduction all-sector weight");
  }

  // Contraction entries belong to no single group, so their one range comes from the metadata and
  // is walked outside the group loop.
  const std::uint64_t contraction_end =
      check_eager_range(entries.size(), metadata.color_contraction_entry_start,
                        metadata.color_contraction_entry_count, "color contraction entries");
  for (std::uint64_t i = metadata.color_contraction_entry_start; i < contraction_end; ++i) {
    const EagerReductionEntryRow& entry = entries[i];
    if (!is_reduction_entry_of(entry, EagerReductionEntryKind::ColorContraction)) {
      throw TrindleError::integrity("color contraction range contains another entry kind");
    }
    owned[i] = 1;
    // In a contraction entry the first and second fields are coherent-group IDs, while the third
    // and fourth refer to exact factors. The groups may be the same or different; each only has to
    // exist.
    if (!coherent_groups.contains(entry.first) || !coherent_groups.contains(entry.second)) {
      throw TrindleError::integrity("color contraction references an unknown coherent group");
    }
    check_factor_reference(entry.third, sizes.exact_factors, "color contraction factor");
    check_symmetry_factor_reference(entry.fourth, sizes.exact_factors);
  }
  // This must stay after both the group runs and the contraction range. If ten entries are claimed
  // only as 0 to 5 and 6 to 8, entry 9 is still zero and the plan is refused.
  for (const std::uint8_t flag : owned) {
    if (flag == 0) throw TrindleError::integrity("reduction entry catalog contains unowned rows");
  }

  check_eager_dense_ids(plan.exact_factors, &EagerExactFactorRow::factor_id, "exact factor");
  // The checks before this one were given only the size of the factor table; here its own rows are
  // examined. The canonical string is mandatory, while either IR reference may be absent.
  for (const EagerExactFactorRow& factor : plan.exact_factors) {
    check_plan_reference(factor.canonical_string_id, sizes.strings, "exact factor canonical string");
    check_optional_plan_reference(factor.exact_ir_id, sizes.exact_ir, "exact factor IR");
    check_optional_plan_reference(factor.source_ir_id, sizes.exact_ir, "exact factor source IR");
  }
}

}  // namespace

void validate_eager_plan_references(const EagerPlanMetadata& metadata, const EagerPlanV3& plan,
                                    std::uint64_t interaction_count, std::span<const EagerPreparedKernel> kernels) {
  // The sizes are taken from the plan's own tables, not from counts declared in the metadata, so
  // an ID that passes is within what was actually decoded.
  const PlanCatalogSizes sizes{
      .strings = plan.strings.size(),
      .exact_ir = plan.exact_ir.size(),
      .bitsets = plan.bitsets.ranges.size(),
      .u32_sequences = plan.u32_sequences.ranges.size(),
      .i32_sequences = plan.i32_sequences.ranges.size(),
      .exact_factors = plan.exact_factors.size(),
  };
  const std::uint32_t amplitude_count = check_plan_dag_references(metadata, plan, sizes, interaction_count, kernels);
  check_plan_selection_references(metadata, plan, sizes, amplitude_count);
}

// Checks that stages are numbered from 1, have strictly rising keys and cut the three tables into
// consecutive ranges without gap or overlap. Only the sizes of the tables are used, not their
// rows. With no stages, all three tables must be empty.
void check_eager_stage_descriptors(std::span<const EagerStageRow> stages, std::span<const EagerInvocationRow> invocations,
                                   std::span<const EagerAttachmentRow> attachments,
                                   std::span<const EagerFinalizationRow> finalizations) {
  std::uint64_t invocation_total = 0;
  std::uint64_t attachment_total = 0;
  std::uint64_t finalization_total = 0;
  std::uint32_t previous_subset_size = 0;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const std::uint32_t stage_index = narrow_count_to_u32(std::uint64_t{i} + 1, "stage index");
    const EagerStageRow& stage = stages[i];
    // Invocation counts of 3 and 2 require starts 0 and 3. The previous key begins at 0, so the
    // first stage key must be at least 1, and an equal or smaller key in a later stage throws. The
    // starts are compared before the totals advance, since each total is still the end of the
    // preceding stage.
    if (stage.stage_index != stage_index || stage.stage_key <= previous_subset_size ||
        stage.invocation_start != invocation_total || stage.attachment_start != attachment_total ||
        stage.finalization_start != finalization_total) {
      throw TrindleError::integrity("eager stage descriptors are not canonical and contiguous");
    }
    invocation_total = advance_stage_total(invocation_total, stage.invocation_count, "stage invocations");
    attachment_total = advance_stage_total(attachment_total, stage.attachment_count, "stage attachments");
    finalization_total = advance_stage_total(finalization_total, stage.finalization_count, "stage finalizations");
    previous_subset_size = stage.stage_key;
  }
  // Matching starts do not show that the last stage reaches the end of each table, so the final
  // totals are compared with the table sizes; leftover rows would belong to no stage.
  if (invocation_total != invocations.size() || attachment_total != attachments.size() ||
      finalization_total != finalizations.size()) {
    throw TrindleError::integrity("eager stage ranges do not cover their complete tables");
  }
}

EagerPreparedKernelRoles prepared_kernel_roles(std::span<const EagerPreparedKernel> kernels) {
  EagerPreparedKernelRoles roles;
  for (const EagerPreparedKernel& kernel : kernels) roles.emplace(kernel.kernel_id, kernel.contract);
  // Inserting an ID that is already present adds no entry, so fewer roles than kernels means a
  // repeat. Three kernels with IDs 4, 7 and 4 leave two roles and throw.
  if (roles.size() < kernels.size()) throw TrindleError::integrity("prepared kernel specs repeat a kernel ID");
  return roles;
}

// Reports two separate failures: an ID that no prepared kernel has, and a kernel whose contract
// differs from the one this use needs. Kernel IDs are keys and need not be dense, hence the lookup
// instead of a bound.
void check_prepared_kernel_reference(const EagerPreparedKernelRoles& roles, std::uint32_t kernel_id,
                                     EagerKernelContract expected) {
  const auto found = roles.find(kernel_id);
  if (found == roles.end()) fail(ErrorKind::Integrity, "eager plan references missing prepared kernel {}", kernel_id);
  if (found->second != expected) {
    fail(ErrorKind::Integrity, "prepared kernel {} has role {}, expected {}", kernel_id,
         eager_kernel_role_name(found->second), eager_kernel_role_name(expected));
  }
}

void check_output_factor_source(std::uint8_t source, std::uint32_t coupling_id) {
  // Source 0 passes with or without a coupling. Sources 1 and 2 need one, so either of them with
  // the missing ID throws, as does any code from 3 upwards whatever the coupling.
  if (source == 0 || ((source == 1 || source == 2) && coupling_id != kEagerMissingId)) return;
  throw TrindleError::compatibility("unsupported eager output-factor source");
}

}  // namespace trindle
