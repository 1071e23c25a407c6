/*
 * Fills one set of lookup tables from a validated template and a process seed, and checks parts of
 * it against the template. The row builders file transitions and closures into maps by input pair;
 * the contact-orbit index and the closure-domain check then read those maps back, and the
 * propagator contracts feed the executor step. The steps share a single local result that is
 * returned only at the end, so a failure in one of them leaves no partial tables behind.
 */
#include "recurrence/construct/on_the_fly_template_tables.hpp"

#include <algorithm>
#include <string_view>

#include "common/error.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/on_the_fly_template_contracts.hpp"
#include "recurrence/construct/on_the_fly_template_rows.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/persisted.hpp"
#include "recurrence/on_the_fly/template_codes.hpp"

namespace trindle {
namespace on_the_fly_tables_detail {

// The number of entries of every list of `groups`; InvalidArgument `overflow` past usize.
template <typename Groups>
std::size_t grouped_entry_count(const Groups& groups, std::string_view overflow) {
  std::size_t total = 0;
  for (const auto& [key, group] : groups) {
    // Compares against the room left instead of adding first, because an unsigned sum would wrap
    // to a small number and pass unnoticed.
    if (group.size() > SIZE_MAX - total) fail_on_the_fly_recurrence(ErrorKind::InvalidArgument, overflow);
    total += group.size();
  }
  return total;
}

// try_emplace keeps the first row and reports that nothing was inserted, so a second row for a
// state is refused even if its contents are identical. With rows for states 7, 3 and 7, the third
// one fails and names state 7.
std::map<std::uint32_t, std::pair<bool, std::uint32_t>> propagator_contracts_by_state(
    const RecurrenceTemplateView& view) {
  std::map<std::uint32_t, std::pair<bool, std::uint32_t>> contracts;
  for (const TemplatePropagatorRecord& propagator : view.propagator_records) {
    if (!contracts.try_emplace(propagator.state_template_id, propagator.applies_propagator != 0, propagator.id)
             .second) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: current state {} has multiple propagator contracts",
           propagator.state_template_id);
    }
  }
  return contracts;
}

}  // namespace on_the_fly_tables_detail

std::vector<ContactOrbitTransitionRef> contact_orbit_transition_index(const OnTheFlyTransitionMap& transitions) {
  const std::size_t total =
      on_the_fly_tables_detail::grouped_entry_count(transitions, "contact-orbit transition count exceeds usize");
  // Counting the owners first gives both vectors their exact final size, so one guarded
  // reservation is enough.
  std::size_t owners = 0;
  for (const auto& [key, group] : transitions) {
    owners += static_cast<std::size_t>(std::ranges::count_if(
        group, [](const OnTheFlyTransitionTemplate& transition) { return transition.contact_orbit.has_value(); }));
  }
  std::vector<ContactOrbitTransitionRef> index;
  if (owners == 0) return index;

  std::vector<std::uint32_t> ids;
  // Both allocations sit inside the guard so that running out of memory becomes an ordinary
  // refusal with its reason. The walk below pushes at most `total` IDs and `owners` references, so
  // neither vector has to grow outside the guard.
  if (const std::string_view reason = allocation_failure([&] {
        ids.reserve(total);
        index.reserve(owners);
      });
      !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: contact-orbit transition-index allocation failed: {}",
         reason);
  }
  for (const auto& [key, group] : transitions) {
    // A reference records the key and the position in the list, not a pointer. It survives a move
    // of the tables but goes stale if a list is reordered or has entries removed.
    for (std::size_t position = 0; position < group.size(); ++position) {
      const std::uint32_t id = group[position].row.id;
      ids.push_back(id);
      if (group[position].contact_orbit) index.push_back({key, position, id});
    }
  }
  // Sorting brings equal IDs together, so comparing neighbours finds every repeat: 4, 2, 4 becomes
  // 2, 4, 4.
  std::ranges::sort(ids);
  if (std::ranges::adjacent_find(ids) != ids.end()) {
    fail_on_the_fly_recurrence(ErrorKind::Integrity, "contact-orbit transition index contains duplicate IDs");
  }
  // The IDs are known to be distinct here, so the resulting order is fully determined although the
  // sort is not stable.
  std::ranges::sort(index, {}, &ContactOrbitTransitionRef::transition_id);
  return index;
}

// The colour seed is compared member by member here, so a field added to either struct must also
// be added to this expression, or contracts differing only in it would compare equal.
bool operator==(const CompactSourceContract& a, const CompactSourceContract& b) {
  const LcColorSourceSeed& x = a.lc_color_seed;
  const LcColorSourceSeed& y = b.lc_color_seed;
  return a.current_state == b.current_state && a.source_semantic_digest == b.source_semantic_digest &&
         a.binding_semantic_digest == b.binding_semantic_digest && a.source_template_id == b.source_template_id &&
         a.evaluator_binding_id == b.evaluator_binding_id && x.proof_digest == y.proof_digest &&
         x.shape_kind == y.shape_kind && x.component_kind == y.component_kind &&
         x.component_role == y.component_role && x.operation == y.operation;
}

void check_on_the_fly_closure_domain(const RecurrenceTemplateView& view, const OnTheFlyClosureMap& closures) {
  // The cheap count comparison comes first. Once it holds, rows that are all known and all
  // distinct must cover the whole template.
  const std::size_t rows =
      on_the_fly_tables_detail::grouped_entry_count(closures, "prepared closure-domain row count exceeds usize");
  const std::size_t expected = view.closure_records.size();
  if (rows != expected) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: prepared closure domain has {} rows, expected {}", rows,
         expected);
  }
  const auto refuse = [](std::string_view message) { fail_on_the_fly_recurrence(ErrorKind::Integrity, message); };
  std::vector<bool> seen(expected, false);
  for (const auto& [key, group] : closures) {
    for (const OnTheFlyClosureTemplate& closure : group) {
      const std::uint32_t id = closure.row.id;
      // The range test must come first because it guards the indexing after it. The second half
      // requires the record at position `id` to carry that same ID, as IDs serve as indices here.
      if (id >= expected || view.closure_records[id].id != id) refuse("prepared closure domain contains an unknown row");
      const TemplateClosureRecord& authenticated = view.closure_records[id];
      if (!(closure.row == authenticated)) refuse("prepared closure row differs from its authenticated template");
      // The states are read from the view's catalog, not from the entry's own `input_pair`, which
      // is one of the values under test.
      const auto inputs =
          u32_sequence_catalog_get(view, "closure input states", authenticated.input_state_sequence_id);
      if (inputs.size() != 2) refuse("authenticated closure input-state pair is not binary");
      // The entry keeps the stored order while the key is sorted: inputs (9, 4) need `input_pair`
      // (9, 4) and the key (4, 9).
      const InputStatePair expected_key{std::min(inputs[0], inputs[1]), std::max(inputs[0], inputs[1])};
      if (closure.input_pair[0] != inputs[0] || closure.input_pair[1] != inputs[1] || key != expected_key) {
        refuse("prepared closure parent-state pair differs from its authenticated template");
      }
      if (seen[id]) refuse("prepared closure domain repeats an authenticated row");
      seen[id] = true;
    }
  }
  if (std::ranges::find(seen, false) != seen.end()) refuse("prepared closure domain omits an authenticated row");
}

OnTheFlyTemplateTables build_on_the_fly_template_tables(const RecurrenceTemplateView& view,
                                                        const TemplateCatalogView& catalogs,
                                                        const OnTheFlyProcessSeed& seed) {
  OnTheFlyTemplateTables tables;
  build_on_the_fly_transition_table(view, catalogs, tables.transitions_by_input_pair);
  tables.current_word_reversal_proofs = verify_current_word_reversal_proofs(view, catalogs);
  // Needs the finished transition map, since the index stores list positions; the lists must not
  // change after this step.
  tables.contact_orbit_transition_index = contact_orbit_transition_index(tables.transitions_by_input_pair);
  build_on_the_fly_closure_table(view, catalogs, tables.closures_by_input_pair);
  check_on_the_fly_closure_domain(view, tables.closures_by_input_pair);
  tables.propagator_contracts_by_state = on_the_fly_tables_detail::propagator_contracts_by_state(view);
  const ExternalFermionOrdering ordering = check_fermion_ordering(seed.source_anchors);
  tables.fermion_ordering_flags.reserve(ordering.flags.size());
  // Only the lowest bit of a flag counts: 3 gives true and 2 gives false.
  for (const std::uint8_t flag : ordering.flags) tables.fermion_ordering_flags.push_back((flag & 1u) != 0);
  tables.has_fermion_ordering_flag = ordering.active;
  tables.cyclic_anchor = find_cyclic_anchor(view, catalogs, seed);
  tables.source_contracts = build_compact_source_contracts(view, catalogs, seed.source_anchors);
  // Reads the contracts map filled above, so it has to run after that step.
  tables.propagator_executors =
      build_propagator_executor_templates(view, catalogs.digests, tables.propagator_contracts_by_state);
  return tables;
}

}  // namespace trindle
