/*
 * Flattens resolved helicities and replay targets into tables whose rows point into shared vectors
 * by start and count. Helicities are either copied from a fixed list or enumerated as the product
 * of the choices at each source slot. For replay, each target's source permutation is applied to
 * each resolved helicity, and the result is looked up among the same helicities to give an index
 * map. A row's start is the vector's size before its entries are appended, so starts must be taken
 * first and the entries of one row must stay together.
 */
#include "recurrence/direct_lowering/resolved_helicities.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "recurrence/direct_lowering/lowering_checks.hpp"

namespace trindle {
namespace {

std::uint32_t single_source_slot(const RecurrenceCurrent& current) {
  if (current.support_source_slots.size() != 1) {
    fail_direct_lowering("source current {} does not cover exactly one source slot", current.id);
  }
  return current.support_source_slots[0];
}

// The (slot, state) <-> template catalog of the source currents of a replay program.
struct ReplaySlotCatalog {
  // The two maps are inverse to each other within a slot. Replay needs both: the first turns a
  // state into its template, the second finds the state with that template at another slot.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> template_of_state;  // (slot, state)
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> state_of_template;  // (slot, template)
};

ReplaySlotCatalog build_replay_slot_catalog(const RecurrenceProgram& program) {
  ReplaySlotCatalog catalog;
  for (const RecurrenceCurrent& current : program.currents) {
    if (current.kind != 0) continue;
    const std::uint32_t slot = single_source_slot(current);
    if (current.source_kind != kRecurrenceFixedSourceTemplate) {
      fail_direct_lowering("topology-replay source current {} has no fixed source template", current.id);
    }
    const RecurrenceHelicityIdentity& identity = current.helicity_identity;
    // The size is tested first because the rest reads entry 0. That entry must name the slot the
    // current covers, or its state would be filed under the wrong slot.
    if (identity.ancestry.size() != 1 || identity.ancestry[0].slot != slot || identity.kind == 1) {
      fail_direct_lowering("topology-replay source current {} has invalid local source ancestry", current.id);
    }
    const std::uint32_t state = identity.ancestry[0].state;
    // `emplace` leaves an existing entry alone, so a repeated identical pair is accepted and only
    // a conflict is refused. If slot 2 state 0 has template 5, meeting it again with template 5 is
    // fine, but with template 6 it fails.
    const auto [by_state, new_state] = catalog.template_of_state.emplace(std::pair(slot, state), current.source_template);
    if (!new_state && by_state->second != current.source_template) {
      fail_direct_lowering("source slot {} state {} has inconsistent source templates", slot, state);
    }
    // The reverse direction must be unique too: if slot 2 used template 5 for both state 0 and
    // state 1, a transported template would not determine a state.
    const auto [by_template, new_template] =
        catalog.state_of_template.emplace(std::pair(slot, current.source_template), state);
    if (!new_template && by_template->second != state) {
      fail_direct_lowering("source slot {} template {} is not a unique source state", slot, current.source_template);
    }
  }
  return catalog;
}

}  // namespace

std::uint32_t external_source_count(const RecurrenceProgram& program) {
  std::vector<std::uint32_t> slots;
  for (const RecurrenceCurrent& current : program.currents) {
    if (current.kind == 0) slots.push_back(single_source_slot(current));
  }
  // Also protects `back()` below, which needs a non-empty list.
  if (slots.empty()) fail_direct_lowering("semantic program contains no source currents");
  std::sort(slots.begin(), slots.end());
  // `unique` removes only neighbours, hence the sort. Distinct sorted slots run from 0 without
  // gaps exactly when the last equals size minus one: {0, 1, 1, 2} becomes {0, 1, 2} and passes,
  // while {0, 2} fails because 2 is not 1.
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  if (slots.back() != slots.size() - 1) {
    fail_direct_lowering("source currents do not cover a contiguous external-source domain");
  }
  return static_cast<std::uint32_t>(slots.size());
}

// Ids and states are copied as given and input order is kept. This form has no dispatch choices,
// so the source-selection table stays empty.
ResolvedHelicityTables lower_fixed_resolved_helicities(std::span<const RecurrenceResolvedHelicity> helicities) {
  ResolvedHelicityTables out;
  out.helicities.reserve(helicities.size());
  for (std::size_t h = 0; h < helicities.size(); ++h) {
    const RecurrenceResolvedHelicity& helicity = helicities[h];
    if (helicity.public_helicities.empty()) {
      fail_direct_lowering("resolved helicity {} does not cover every external source", h);
    }
    DirectResolvedHelicity row;
    row.source_state_start = out.source_states.size();
    row.public_value_start = out.public_helicities.size();
    row.id = helicity.id;
    row.source_state_count = checked_u32_count("resolved-helicity source state", helicity.source_states.size());
    row.public_value_count = checked_u32_count("resolved-helicity public value", helicity.public_helicities.size());
    row.selector_domain = 0;
    for (const RecurrenceSourceState& state : helicity.source_states) out.source_states.push_back({state.slot, state.state});
    out.public_helicities.insert(out.public_helicities.end(), helicity.public_helicities.begin(),
                                 helicity.public_helicities.end());
    out.helicities.push_back(row);
  }
  return out;
}

ResolvedHelicityTables lower_union_resolved_helicities(std::span<const std::vector<SlotDispatchEntry>> slot_dispatch_lists,
                                                       std::uint64_t retained_helicities) {
  const std::size_t slots = slot_dispatch_lists.size();
  // The explicit test for zero slots is needed because `none_of` is true on an empty range.
  const bool covered = slots > 0 && std::none_of(slot_dispatch_lists.begin(), slot_dispatch_lists.end(),
                                                 [](const auto& list) { return list.empty(); });
  if (!covered) fail_direct_lowering("all-flow-union runtime source choices do not cover every external source");
  std::uint64_t product = 1;
  for (const auto& list : slot_dispatch_lists) {
    if (!checked_mul(product, list.size(), product)) fail_direct_lowering("resolved-helicity Cartesian product exceeds u64");
  }
  // The product also bounds the enumeration below, so a disagreement is refused before any row is
  // made.
  if (product != retained_helicities) {
    fail_direct_lowering("all-flow-union runtime source choices span {} helicities, expected {}", product,
                         retained_helicities);
  }
  std::uint64_t capacity = 0;
  // The product is used only as an overflow test for the total number of source-state entries.
  if (!checked_mul(product, slots, capacity)) fail_direct_lowering("resolved source-state capacity exceeds usize");
  const std::uint32_t per_helicity = checked_u32_count("resolved source", slots);
  // The tables grow as the helicities are enumerated; nothing is reserved by the product.
  ResolvedHelicityTables out;
  // One digit per slot, each selecting an entry of that slot's list; together they form a counter
  // with mixed bases.
  std::vector<std::size_t> digits(slots, 0);
  for (std::uint64_t h = 0; h < product; ++h) {
    DirectResolvedHelicity row;
    row.source_state_start = out.source_states.size();
    row.source_selection_start = out.source_selections.size();
    row.public_value_start = out.public_helicities.size();
    for (std::size_t l = 0; l < slots; ++l) {
      const std::uint32_t slot = checked_u32_count("resolved source slot", l);
      const SlotDispatchEntry& entry = slot_dispatch_lists[l][digits[l]];
      out.source_states.push_back({slot, entry.source_state});
      out.source_selections.push_back({slot, entry.dispatch_variant});
      out.public_helicities.push_back(entry.public_helicity);
    }
    row.id = checked_u32_count("resolved helicity", h);
    row.source_state_count = per_helicity;
    row.source_selection_count = per_helicity;
    row.public_value_count = per_helicity;
    row.selector_domain = 0;
    out.helicities.push_back(row);
    // Advances the counter with the last slot fastest. Lists of size 2 and 3 give (0,0), (0,1),
    // (0,2), (1,0) and so on; a digit that reaches its list size returns to 0 and carries to the
    // slot before. Helicity ids follow this order, so changing it would renumber them.
    for (std::size_t l = slots; l-- > 0;) {
      if (++digits[l] < slot_dispatch_lists[l].size()) break;
      digits[l] = 0;
    }
  }
  return out;
}

TopologyReplayTables lower_topology_replay(const RecurrenceProgram& program, const ExactFactorTable& factors,
                                           std::span<const std::optional<std::uint32_t>> sector_domains) {
  TopologyReplayTables out;
  // The union strategy yields empty tables and must carry no targets; any other strategy goes
  // through the replay path below.
  if (program.strategy == RecurrenceStrategy::AllFlowUnion) {
    if (!program.replay_targets.empty()) {
      fail_direct_lowering("non-replay recurrence program unexpectedly carries replay targets");
    }
    return out;
  }
  const ReplaySlotCatalog catalog = build_replay_slot_catalog(program);
  const std::uint32_t sources = external_source_count(program);
  // The key is the whole list of source states, order included. `carried` is filled in slot order,
  // so a retained helicity is found only if its states are listed by ascending slot.
  std::map<std::vector<RecurrenceSourceState>, std::uint32_t> helicity_of_assignment;
  for (std::size_t h = 0; h < program.resolved_helicities.size(); ++h) {
    if (!helicity_of_assignment.emplace(program.resolved_helicities[h].source_states, static_cast<std::uint32_t>(h))
             .second) {
      fail_direct_lowering("topology-replay program repeats a resolved source-state assignment");
    }
  }
  // Both buffers are reused for each target and helicity; `assign` resets them every time.
  std::vector<RecurrenceSourceState> carried;
  std::vector<std::uint8_t> assigned;
  for (const RecurrenceReplayTarget& target : program.replay_targets) {
    const std::span<const std::uint32_t> permutation = target.source_permutation;
    const std::uint64_t permutation_start = out.source_permutations.size();
    const std::uint64_t map_start = out.helicity_map.size();
    out.source_permutations.insert(out.source_permutations.end(), permutation.begin(), permutation.end());
    out.momentum_signs.insert(out.momentum_signs.end(), target.momentum_signs.begin(), target.momentum_signs.end());
    for (std::size_t h = 0; h < program.resolved_helicities.size(); ++h) {
      carried.assign(sources, RecurrenceSourceState{});
      assigned.assign(sources, 0);
      for (const RecurrenceSourceState& state : program.resolved_helicities[h].source_states) {
        // The slot is checked against the permutation before it is used as an index, and the
        // target slot against the source count before it indexes `assigned` and `carried`.
        if (state.slot >= permutation.size() || permutation[state.slot] >= sources) {
          fail_direct_lowering("replay source permutation is out of bounds");
        }
        const std::uint32_t to = permutation[state.slot];
        // States are numbered per slot, so the template is what moves. If slot 0 state 1 has
        // template 5, the permutation sends 0 to 2, and slot 2 knows template 5 as state 0, then
        // `carried[2]` becomes {2, 0}.
        const auto source_template = catalog.template_of_state.find({state.slot, state.state});
        // A failed first lookup is turned into the end of the second map, so one test covers both
        // failures. The message then shows `kDirectRowAbsent` as the template.
        const auto moved = source_template == catalog.template_of_state.end()
                               ? catalog.state_of_template.end()
                               : catalog.state_of_template.find({to, source_template->second});
        if (moved == catalog.state_of_template.end()) {
          fail_direct_lowering("replay target {} cannot transport source template {} from slot {} to slot {}", target.id,
                               source_template == catalog.template_of_state.end() ? kDirectRowAbsent
                                                                                  : source_template->second,
                               state.slot, to);
        }
        // Two sources landing on one slot would overwrite each other in `carried`.
        if (assigned[to] != 0) fail_direct_lowering("replay target {} source mapping is not bijective", target.id);
        assigned[to] = 1;
        carried[to] = {to, moved->second};
      }
      // A helicity with fewer states than sources causes no collision but leaves a gap, which is
      // caught here.
      if (std::find(assigned.begin(), assigned.end(), 0) != assigned.end()) {
        fail_direct_lowering("replay target {} does not map every source state", target.id);
      }
      const auto image = helicity_of_assignment.find(carried);
      if (image == helicity_of_assignment.end()) {
        fail_direct_lowering("replay target {} maps resolved helicity {} outside retained source-state coverage",
                             target.id, h);
      }
      // Entries are added in helicity order, so position `map_start` + h holds the index of the
      // image of helicity h.
      out.helicity_map.push_back(image->second);
    }
    DirectReplayTarget row;
    row.public_flow = target.physical_sector;
    row.representative = target.representative_sector;
    row.permutation_start = permutation_start;
    row.permutation_count = checked_u32_count("replay source permutation", permutation.size());
    row.helicity_map_start = map_start;
    row.helicity_map_count = checked_u32_count("replay helicity map", out.helicity_map.size() - map_start);
    // The factor table is const here, so the phase factor is looked up and cannot be added.
    row.phase_factor = exact_factor_id(factors, target.phase_factor);
    row.multiplicity = 1;
    // Two things can be missing: the sector may lie beyond the list, or its entry may be empty.
    // Both are excluded before the optional is read.
    if (target.representative_sector >= sector_domains.size() || !sector_domains[target.representative_sector]) {
      fail_direct_lowering("replay representative selector domain is absent");
    }
    row.selector_domain = *sector_domains[target.representative_sector];
    out.targets.push_back(row);
  }
  return out;
}

}  // namespace trindle
