/*
 * Turns the selected public LC flows into replay targets, in flow order. The build first reduces
 * the source states of each external leg to one momentum sign, then collects the construction
 * sectors that the selected flows name. From the replay partitions it fills a map from sector to
 * permutation, materialized sector and phase, and sectors left without a row get an identity
 * entry. Only then is each flow composed with its sector's entry, because a sector missing from
 * the map is an error at that point. The sign vector and the map are shared by all the flows and
 * only read while they are composed.
 */
#include "recurrence/construct/replay_targets.hpp"

#include <set>

#include "recurrence/construct/catalog_lookups.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {
namespace {

bool is_unit_sign(std::int32_t sign) noexcept { return sign == 1 || sign == -1; }

}  // namespace

// The result holds references into `process.input`, so the process must outlive it. Under mode 0
// the coverage list has no influence; under mode 1 an empty list selects nothing.
std::vector<std::reference_wrapper<const BuilderPublicFlowRow>> select_public_lc_flows(const RecurrenceProcess& process) {
  TRINDLE_INVARIANT(process.input.header.size() == 1, "builder input header");
  const std::uint8_t mode = process.input.header[0].selected_flow_mode;
  if (mode > 1) fail(ErrorKind::InvalidArgument, "{} must be zero or one, found {}", "header.selected_flow_mode", mode);
  const std::set<std::uint32_t> selected(process.input.selected_public_flow_coverage.begin(),
                                         process.input.selected_public_flow_coverage.end());
  std::vector<std::reference_wrapper<const BuilderPublicFlowRow>> flows;
  for (const BuilderPublicFlowRow& flow : process.input.public_lc_flows) {
    if (mode == 0 || selected.contains(flow.flow_id)) flows.emplace_back(flow);
  }
  return flows;
}

// Gathers the signs of the leg's whole state range in a set, so equal signs collapse. States with
// signs 1, 1 leave {1} and return 1; states with 1, -1 leave two elements and fail.
std::int32_t external_source_momentum_signs(const BuilderExternalLegRow& source, std::uint32_t slot,
                                            std::span<const BuilderSourceStateRow> source_states) {
  const TableRange range = checked_table_range(source.source_state_start, source.source_state_count,
                                               source_states.size(), "external source momentum signs");
  std::set<std::int32_t> signs;
  for (std::uint64_t r = range.start; r < range.end; ++r) {
    const BuilderSourceStateRow& state = source_states[r];
    // A row naming another slot means the leg's range reaches into states that are not its own.
    if (state.source_slot != slot || !is_unit_sign(state.momentum_sign)) {
      fail(ErrorKind::InvalidArgument, "source slot {} has an invalid momentum-sign contract", slot);
    }
    signs.insert(state.momentum_sign);
  }
  // An empty range also ends here, since no state leaves the set with size 0; past this check the
  // dereference below has an element to read.
  if (signs.size() != 1) fail(ErrorKind::InvalidArgument, "source slot {} has helicity-dependent momentum crossing", slot);
  return *signs.begin();
}

// `permutation[i]` is read without a bound check, so the caller must keep `i` below the
// permutation's size. The slot it yields is checked against the signs.
std::int32_t next_relative_source_sign(std::size_t i, std::span<const std::uint32_t> permutation,
                                       std::span<const std::int32_t> momentum_signs) {
  if (i >= momentum_signs.size() || !is_unit_sign(momentum_signs[i])) {
    throw invalid_argument_error("representative source momentum sign is absent");
  }
  const std::uint32_t target = permutation[i];
  if (target >= momentum_signs.size() || !is_unit_sign(momentum_signs[target])) {
    throw invalid_argument_error("public source momentum sign is absent");
  }
  // The product of two unit signs is 1 when they agree and -1 when they differ: signs {1, -1} with
  // permutation {1, 0} give 1 x -1 = -1 at position 0.
  return momentum_signs[i] * momentum_signs[target];
}

RecurrenceReplayTarget public_lc_flow_replay_permutation(const BuilderPublicFlowRow& flow, std::uint64_t index,
                                                         const std::map<std::uint32_t, ConstructionReplayEntry>& entries,
                                                         const RecurrenceProcess& process,
                                                         std::span<const std::int32_t> momentum_signs) {
  const auto entry = entries.find(flow.construction_sector_id);
  if (entry == entries.end()) throw invalid_argument_error("public flow construction replay target is absent");
  const auto p = construction_sequence_get(process, "public LC flow source permutation",
                                           flow.source_slot_permutation_sequence_id);
  const std::vector<std::uint32_t>& c = entry->second.source_permutation;
  // Equal sizes alone do not make the composition valid; each position is still checked below
  // before it indexes `p`.
  if (c.size() != p.size()) {
    throw invalid_argument_error("public LC flow and construction replay permutations have different sizes");
  }
  std::vector<std::uint32_t> q;
  q.reserve(c.size());
  for (const std::uint32_t position : c) {
    if (position >= p.size()) throw invalid_argument_error("construction replay permutation is out of range");
    // The construction permutation is applied first and the flow's second. With C = {2, 0, 1} and
    // P = {1, 0, 2}, Q is {P[2], P[0], P[1]} = {2, 1, 0}.
    q.push_back(p[position]);
  }
  std::vector<std::int32_t> relative;
  relative.reserve(q.size());
  // The signs follow the composed order, so they are computed from `q` while it still holds its
  // values; it is moved into the target below.
  for (std::size_t i = 0; i < q.size(); ++i) relative.push_back(next_relative_source_sign(i, q, momentum_signs));
  if (index > UINT32_MAX) throw invalid_argument_error("replay-target count exceeds u32");
  return replay_target_momentum_maps(static_cast<std::uint32_t>(index), entry->second.materialized_sector,
                                     flow.flow_id, std::move(q), std::move(relative),
                                     entry->second.phase);
}

std::vector<RecurrenceReplayTarget> build_replay_targets(RecurrenceStrategy layout, const RecurrenceProcess& process,
                                                         const ProcessCatalogView& catalogs) {
  const RecurrenceBuilderInput& input = process.input;
  // Returns before any sign or catalog lookup, so bad source states raise no error here under
  // these layouts.
  if (layout == RecurrenceStrategy::AllFlowUnion ||
      (layout == RecurrenceStrategy::ContractedColorUnion && input.replay_partitions.empty())) {
    return {};
  }
  std::vector<std::int32_t> momentum_signs;
  momentum_signs.reserve(input.external_legs.size());
  for (std::size_t slot = 0; slot < input.external_legs.size(); ++slot) {
    // Pushed in slot order, so the vector's index is the slot number that the relative signs look
    // up.
    momentum_signs.push_back(
        external_source_momentum_signs(input.external_legs[slot], static_cast<std::uint32_t>(slot), input.source_states));
  }
  const auto flows = select_public_lc_flows(process);
  std::set<std::uint32_t> sectors;
  for (const BuilderPublicFlowRow& flow : flows) sectors.insert(flow.construction_sector_id);

  std::map<std::uint32_t, ConstructionReplayEntry> entries;
  for (const BuilderReplayPartitionRow& partition : input.replay_partitions) {
    const TableRange targets = checked_table_range(partition.target_start, partition.target_count,
                                                   input.replay_targets.size(), "recurrence replay targets");
    for (std::uint64_t t = targets.start; t < targets.end; ++t) {
      const BuilderReplayTargetRow& target = input.replay_targets[t];
      // Targets of sectors that no selected flow names are passed over before their phase and
      // permutation are looked up.
      if (!sectors.contains(target.sector_id)) continue;
      ExactComplexRational phase = exact_factor_catalog_get(catalogs.exact_factors, "recurrence replay amplitude phase",
                                                            target.amplitude_phase_factor_id);
      // The fermion sign is folded into the phase here, so an entry carries a single factor: a
      // phase of 1 with sign -1 is stored as -1.
      if (target.fermion_sign == -1) phase = ExactComplexRational::checked_neg(phase);
      const auto permutation = construction_sequence_get(process, "recurrence replay source permutation",
                                                         target.source_slot_permutation_sequence_id);
      ConstructionReplayEntry entry{{permutation.begin(), permutation.end()}, partition.materialized_sector_id, phase};
      // The map spans all partitions, so a sector targeted twice fails even when the two rows
      // belong to different partitions.
      if (!entries.emplace(target.sector_id, std::move(entry)).second) {
        fail(ErrorKind::InvalidArgument, "construction sector {} has multiple recurrence replay targets", target.sector_id);
      }
    }
  }
  if (input.external_legs.size() > UINT32_MAX) throw invalid_argument_error("source-slot count exceeds u32");
  std::vector<std::uint32_t> identity(input.external_legs.size());
  for (std::size_t slot = 0; slot < identity.size(); ++slot) identity[slot] = static_cast<std::uint32_t>(slot);
  for (const std::uint32_t sector : sectors) {
    // `try_emplace` leaves entries read from partitions untouched. A sector without one replays
    // itself, with slots in place and phase one, so every flow's lookup finds an entry.
    entries.try_emplace(sector, ConstructionReplayEntry{identity, sector, ExactComplexRational::one()});
  }
  std::vector<RecurrenceReplayTarget> replay_targets;
  replay_targets.reserve(flows.size());
  for (std::size_t k = 0; k < flows.size(); ++k) {
    // `k` becomes the target's index, so targets are numbered from 0 in the order of the selected
    // flows.
    replay_targets.push_back(public_lc_flow_replay_permutation(flows[k], k, entries, process, momentum_signs));
  }
  return replay_targets;
}

}  // namespace trindle
