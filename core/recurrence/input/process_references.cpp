/*
 * Checks that IDs stored across the sections of a builder input point at existing catalog rows,
 * and that the selected flows and source states fit the process. The reference check gathers IDs
 * from several sections into one buffer per target table and tests each batch against the size of
 * that table. The coverage check walks its rows directly, because it also needs order and per-slot
 * limits. Neither function changes the input or returns a value.
 */
#include "recurrence/input/process_references.hpp"

#include <vector>

#include "common/error.hpp"
#include "recurrence/input/catalog_lookup.hpp"
#include "recurrence/input/column_checks.hpp"

namespace trindle {

// Each batch may hold only IDs that refer to the same table, since a single limit applies to the
// whole batch. An ID column added to a section must be pushed before the check call of its own
// table.
void check_process_references(const RecurrenceBuilderInputView& input, const ProcessCatalogs& catalogs) {
  std::vector<std::uint32_t> ids;
  const auto check = [&](std::string_view label, std::uint64_t target) {
    check_column_references(label, ids, target);
    // Clearing empties the shared buffer for the next batch. Without it, string IDs would be
    // tested against the number of digests. The capacity survives, so later batches can reuse the
    // allocation.
    ids.clear();
  };

  ids.reserve(input.coupling_limits.size());
  for (const auto& row : input.coupling_limits) ids.push_back(row.name_string_id);
  check("coupling-limit names", catalogs.strings.size());

  // The factor 2 matches the two string IDs pushed per sector. With 3 sectors, 2 flows, 1
  // partition, 1 normalization row and 4 parameters, 14 IDs are collected.
  ids.reserve(2 * input.physical_lc_sectors.size() + input.public_lc_flows.size() + input.replay_partitions.size() +
              input.normalization.size() + input.parameter_projection.size());
  for (const auto& row : input.physical_lc_sectors) {
    ids.push_back(row.public_id_string_id);
    ids.push_back(row.closure_proof_algorithm_string_id);
  }
  for (const auto& row : input.public_lc_flows) ids.push_back(row.public_id_string_id);
  for (const auto& row : input.replay_partitions) ids.push_back(row.proof_algorithm_string_id);
  for (const auto& row : input.normalization) ids.push_back(row.convention_string_id);
  for (const auto& row : input.parameter_projection) ids.push_back(row.runtime_name_string_id);
  check("process string references", catalogs.strings.size());

  // These go into the same digest table as the last batch below but are checked separately, so
  // that a failure carries the sector proof label.
  for (const auto& row : input.physical_lc_sectors) ids.push_back(row.closure_proof_digest_id);
  check("physical LC closure proof digests", catalogs.digests.size());

  const std::uint64_t sequences = input.u32_sequence_ranges.size();
  // The multipliers follow the pushes below: two sequences per open string, three per sector, two
  // per flow and two per replay target. Change them together with the loops.
  ids.reserve(2 * input.lc_open_strings.size() + 3 * input.physical_lc_sectors.size() + 2 * input.public_lc_flows.size() +
              2 * input.replay_targets.size());
  for (const auto& row : input.lc_open_strings) {
    ids.push_back(row.adjoint_sequence_id);
    ids.push_back(row.singlet_sequence_id);
  }
  for (const auto& row : input.physical_lc_sectors) {
    ids.push_back(row.trace_sequence_id);
    ids.push_back(row.singlet_sequence_id);
    ids.push_back(row.word_sequence_id);
  }
  for (const auto& row : input.public_lc_flows) {
    ids.push_back(row.word_sequence_id);
    ids.push_back(row.source_slot_permutation_sequence_id);
  }
  for (const auto& row : input.replay_targets) {
    ids.push_back(row.external_permutation_sequence_id);
    ids.push_back(row.source_slot_permutation_sequence_id);
  }
  check("process u32-sequence references", sequences);

  // A leg contributes both its momentum mask and its support mask, a sector just its support mask;
  // they share one bitset table.
  for (const auto& row : input.external_legs) {
    ids.push_back(row.momentum_mask_id);
    ids.push_back(row.support_mask_id);
  }
  for (const auto& row : input.physical_lc_sectors) ids.push_back(row.support_mask_id);
  check("process bitset references", input.bitset_ranges.size());

  ids.reserve(input.source_states.size() + input.public_lc_flows.size() + input.replay_targets.size() +
              input.normalization.size());
  for (const auto& row : input.source_states) ids.push_back(row.crossing_phase_factor_id);
  for (const auto& row : input.public_lc_flows) ids.push_back(row.reduction_weight_factor_id);
  for (const auto& row : input.replay_targets) ids.push_back(row.amplitude_phase_factor_id);
  for (const auto& row : input.normalization) ids.push_back(row.factor_id);
  check("process exact-factor references", catalogs.factors.size());

  for (const auto& row : input.normalization) ids.push_back(row.semantic_digest_id);
  for (const auto& row : input.replay_partitions) ids.push_back(row.proof_digest_id);
  check("process semantic-digest references", catalogs.digests.size());
}

// Empty flow coverage is accepted in either mode. Empty source coverage passes when the source
// mode is off; when it is on, it fails as soon as the process has an external leg.
void check_selected_coverage(const RecurrenceBuilderInputView& input, bool selected_source_mode) {
  const auto flows = input.selected_public_flow_coverage;
  if (!flows.empty()) {
    for (std::size_t r = 1; r < flows.size(); ++r) {
      // Equal neighbours fail too, so a flow cannot be selected twice: 0, 2, 2 is rejected at row
      // 2.
      if (flows[r] <= flows[r - 1]) {
        fail(ErrorKind::InvalidArgument, "{} is not in strict ascending order at row {}", "selected public-flow coverage",
             r);
      }
    }
    check_column_references("selected public-flow coverage", flows, input.public_lc_flows.size());
  }
  std::vector<bool> covered(input.external_legs.size(), false);
  const auto sources = input.selected_source_coverage;
  for (std::size_t r = 0; r < sources.size(); ++r) {
    const BuilderSelectedSourceRow& row = sources[r];
    // Order is by slot and then state: (0,1), (0,3), (1,0) passes, whereas (1,0), (0,3) fails.
    if (r > 0 && !(std::pair(sources[r - 1].source_slot, sources[r - 1].source_state_index) <
                   std::pair(row.source_slot, row.source_state_index))) {
      fail(ErrorKind::InvalidArgument, "selected source coverage is not in strict canonical order at row {}", r);
    }
    // This must precede the two uses of the slot as an index, into the external legs and into the
    // covered flags.
    check_id_reference(row.source_slot, input.external_legs.size(), "selected source slot");
    // The state index counts within its own slot, so a slot with 2 states admits 0 and 1. Reading
    // the leg by slot number relies on source slots being equal to their row numbers.
    if (row.source_state_index >= input.external_legs[row.source_slot].source_state_count) {
      fail(ErrorKind::InvalidArgument, "selected source coverage row {} references absent state {} for source slot {}", r,
           row.source_state_index, row.source_slot);
    }
    covered[row.source_slot] = true;
  }
  if (selected_source_mode) {
    // One selected state is enough to cover a slot. With three legs and rows for slots 0 and 2,
    // slot 1 stays false and the input is rejected.
    for (const bool slot_covered : covered) {
      if (!slot_covered) {
        fail(ErrorKind::InvalidArgument,
             "selected source coverage must retain at least one state for every external source slot");
      }
    }
  }
}

}  // namespace trindle
