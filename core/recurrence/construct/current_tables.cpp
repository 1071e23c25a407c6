/*
 * Turns the pending currents of a construction into the final tables of currents, contributions
 * and finalizations, with dense new IDs. There are two routes: one keeps the currents that a
 * nonzero closure reaches, the other emits one current for each class of a colour projection. Both
 * append a current's contributions as one contiguous block and then its row, which records the
 * block's start and length. An ID is the row's position in its table, so rows must be appended in
 * the order they are numbered. Both routes share the row builders, so a field added there reaches
 * either result.
 */
#include "recurrence/construct/current_tables.hpp"

#include <deque>
#include <limits>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

namespace {

// The `TopologyReplay` case leaves the switch and takes the tag 0 form below, which hashes the
// ancestry pairs as the tag 2 form does not share with `AllFlowUnion`, where the owner alone is
// used.
RecurrenceHelicityIdentity helicity_identity_of(std::uint32_t owner, const HelicityAncestry& ancestry) {
  switch (ancestry.layout) {
    case RecurrenceStrategy::AllFlowUnion:
      return all_flow_helicity_identity(owner);
    case RecurrenceStrategy::ContractedColorUnion:
      return closure_ancestry_domain_tag2(owner, ancestry.pairs);
    case RecurrenceStrategy::TopologyReplay:
      break;
  }
  return closure_ancestry_domain_tag0(owner, ancestry.pairs);
}

// The finalization takes its template tag from the current's key and always starts with factor
// one.
RecurrenceFinalization finalization_row(std::uint32_t id, std::uint32_t current, const RecurrenceKey& key) {
  return RecurrenceFinalization{id, current, key.template_tag(), ExactComplexRational::one()};
}

// The program's contribution `id` of `result` with these parents and the other columns of
// `columns`, with what the lowering reads of its transition.
RecurrenceContribution contribution_of_columns(std::uint32_t id, std::uint32_t result, std::vector<std::uint32_t> parents,
                                               const ContributionParentColumns& columns, const ExactComplexRational& factor,
                                               const RecurrenceTemplateView& view) {
  RecurrenceContribution c;
  c.id = id;
  c.result_current = result;
  c.parent_current_ids = std::move(parents);
  c.semantic_parent_state_templates.assign(columns.parent_state_templates().begin(),
                                           columns.parent_state_templates().end());
  c.result_state_template = columns.result_state_template();
  c.factor = factor;
  c.parent_momenta.assign(columns.parent_momentum_terms().begin(), columns.parent_momentum_terms().end());
  c.transition_template = columns.template_transition();
  c.quantum_flow = columns.quantum_flow();
  // Flow and witness are filled from the same column, so they are equal in every row made here.
  c.quantum_flow_witness = columns.quantum_flow();
  c.color_contraction = columns.color_contraction();
  c.color_witness_ordinal = columns.lc_witness_ordinal();
  c.runtime_coupling_digest = columns.transition_digest();
  const std::span<const SupportTransitionView> transitions = view.support.transitions;
  // The transition ID is used directly as an index into the support table, so it has to be in
  // range before the read below.
  TRINDLE_INVARIANT(c.transition_template < transitions.size(), "contribution transition template");
  c.output_projection = transitions[c.transition_template].output_projection;
  return c;
}

}  // namespace

RecurrenceCurrent build_recurrence_current_row(std::uint32_t id, const RecurrenceKey& key,
                                               const std::optional<ExactComplexRational>& source_factor,
                                               std::uint64_t contribution_start, std::uint64_t contribution_count,
                                               std::optional<std::uint32_t> finalization,
                                               const Sha256Digest& template_catalog_digest) {
  (void)checked_table_range(contribution_start, contribution_count, std::numeric_limits<std::uint64_t>::max(),
                            "recurrence current contribution");
  // An absent factor is accepted; only one that is present and zero is refused.
  if (source_factor && source_factor->is_zero()) throw invalid_argument_error("recurrence source factor must not be zero");
  RecurrenceCurrent current;
  current.id = id;
  current.kind = key.is_composite() ? 1 : 0;
  current.source_factor = source_factor;
  current.contribution_start = contribution_start;
  current.contribution_count = contribution_count;
  current.finalization = finalization;
  current.propagator_template = key.template_tag();
  current.state_template = key.current_state_template();
  current.dynamic_color_state = key.color_state();
  current.helicity_identity = helicity_identity_of(id, key.helicity_ancestry());
  current.support_source_slots.assign(key.support_source_slots().begin(), key.support_source_slots().end());
  current.momentum_terms.assign(key.momentum_terms().begin(), key.momentum_terms().end());
  current.template_catalog_digest = template_catalog_digest;
  // Set for every layout except `AllFlowUnion`, the one whose identity above is built without the
  // ancestry pairs.
  current.local_ancestry = key.helicity_ancestry().layout != RecurrenceStrategy::AllFlowUnion;
  current.spin_state = key.helicity_ancestry().spin_state;
  // A key with neither of these two bindings leaves the source fields at their defaults.
  if (const auto* fixed = std::get_if<FixedSourceTemplate>(&key.source_binding())) {
    current.source_kind = kRecurrenceFixedSourceTemplate;
    current.source_template = fixed->source_template;
  } else if (const auto* domain = std::get_if<RuntimeSourceDispatchDomain>(&key.source_binding())) {
    current.source_kind = kRecurrenceRuntimeDispatchSource;
    current.runtime_helicity_contract = domain->domain_id;
    current.advertised_source_templates = domain->source_templates;
    current.runtime_variants = domain->variants;
  }
  return current;
}

RecurrenceContribution recurrence_contribution_of(const RecurrenceContributionRow& row, const RecurrenceTemplateView& view) {
  return contribution_of_columns(row.id, row.result_current, row.parents, row.columns, row.factor, view);
}

// Walks backwards, breadth first, from the parents of closures to everything they are built from.
// The result is a set, so its ascending order later fixes the new numbering.
std::set<std::uint32_t> select_live_currents(std::span<const PendingCurrent> currents, const PendingClosureMap& closures) {
  std::set<std::uint32_t> live;
  std::deque<std::uint32_t> queue;
  for (const auto& [key, closure] : closures) {
    // A closure whose sum cancelled to zero keeps nothing alive by itself; its parents survive
    // only if something else reaches them.
    if (closure.sum.is_zero()) continue;
    for (const std::uint32_t parent : key.parents) {
      // Only a first insertion is queued, so a parent shared by many contributions is expanded
      // once and the walk ends.
      if (live.insert(parent).second) queue.push_back(parent);
    }
  }
  while (!queue.empty()) {
    const std::uint32_t id = queue.front();
    queue.pop_front();
    // Parents are queued unchecked, so the range test happens here, before the ID is used as an
    // index.
    TRINDLE_INVARIANT(id < currents.size(), "live pending current");
    for (const auto& [contribution, factor] : currents[id].contributions) {
      // This skip has to match the one in `build_live_current_tables`. If only the builder dropped
      // zero factors, unneeded currents would stay; if only this walk did, the builder would meet
      // a parent that is not live.
      if (factor.is_zero()) continue;
      for (const std::uint32_t parent : contribution.first) {
        if (live.insert(parent).second) queue.push_back(parent);
      }
    }
  }
  return live;
}

// Numbers the live currents from zero in ascending order of their old IDs: live {2, 5, 9} becomes
// 2 to 0, 5 to 1 and 9 to 2. All numbers are assigned before any contribution is written, so
// parents can be translated whatever their position.
CurrentTables build_live_current_tables(std::span<const PendingCurrent> currents, const std::set<std::uint32_t>& live,
                                        const RecurrenceTemplateView& view) {
  CurrentTables tables;
  // The live-current map, and the same as a dense table for the parent lookups.
  constexpr std::uint32_t kNotLive = 0xFFFFFFFFu;
  std::vector<std::uint32_t> dense(currents.size(), kNotLive);
  for (const std::uint32_t id : live) {
    if (tables.current_map.size() > kConstructionU32Limit) throw invalid_argument_error("live recurrence current count exceeds u32");
    TRINDLE_INVARIANT(id < currents.size(), "live pending current");
    const auto c = static_cast<std::uint32_t>(tables.current_map.size());
    // The set is walked in ascending order, so each new key belongs at the end and the hint is
    // exact.
    tables.current_map.emplace_hint(tables.current_map.end(), id, c);
    dense[id] = c;
  }
  std::size_t contribution_total = 0;
  // Indexing is in range because the loop above has checked every live ID. The total also counts
  // zero factors, so it is an upper bound for the reservation.
  for (const std::uint32_t id : live) contribution_total += currents[id].contributions.size();
  tables.contributions.reserve(contribution_total);
  tables.currents.reserve(live.size());
  for (const auto& [old_id, c] : tables.current_map) {
    const PendingCurrent& pending = currents[old_id];
    // Marks where this current's block begins. If it is 4 and one of three pending contributions
    // has a zero factor, the table ends at 6 and the row below records start 4 and count 2.
    const std::uint64_t start = tables.contributions.size();
    for (const auto& [contribution, factor] : pending.contributions) {
      if (factor.is_zero()) continue;
      std::vector<std::uint32_t> parents;
      parents.reserve(contribution.first.size());
      for (const std::uint32_t parent : contribution.first) {
        // The bounds test must come first, since `dense` is indexed by the old parent ID. A dead
        // parent here means that `live` is not closed over the nonzero contributions.
        if (parent >= dense.size() || dense[parent] == kNotLive) throw invalid_argument_error("live parent is absent");
        parents.push_back(dense[parent]);
      }
      if (tables.contributions.size() > kConstructionU32Limit) {
        throw invalid_argument_error("recurrence contribution count exceeds u32");
      }
      // The pending columns with the parents renumbered (their checks held when they were made),
      // checked as a contribution row.
      const ContributionParentColumns& columns = contribution.second;
      if (parents.empty()) throw invalid_argument_error("recurrence contribution requires at least one parent current");
      tables.contributions.push_back(contribution_of_columns(static_cast<std::uint32_t>(tables.contributions.size()), c,
                                                             std::move(parents), columns, factor, view));
    }
    if (tables.contributions.size() < start) throw invalid_argument_error("recurrence contribution range underflows");
    std::optional<std::uint32_t> finalization;
    // Finalizations have their own numbering, which falls behind the current IDs as soon as a
    // source current is passed.
    if (pending.key.is_composite()) {
      if (tables.finalizations.size() > kConstructionU32Limit) throw invalid_argument_error("recurrence finalization count exceeds u32");
      finalization = static_cast<std::uint32_t>(tables.finalizations.size());
      tables.finalizations.push_back(finalization_row(*finalization, c, pending.key));
    }
    tables.currents.push_back(build_recurrence_current_row(c, pending.key, pending.crossing_phase, start,
                                                           tables.contributions.size() - start, finalization,
                                                           view.catalog_digest));
  }
  return tables;
}

// The class index becomes the current ID, so no live set is needed. Contributions come from the
// projection's merged groups and not from the pending currents, and no zero-factor skip is applied
// to them here.
CurrentTables build_projected_current_tables(std::span<const PendingCurrent> currents, const ColorProjection& projection,
                                             const RecurrenceTemplateView& view) {
  CurrentTables tables;
  // Several old currents may map to one new ID, unlike in the live tables: if 3 and 8 are both in
  // class 1, both entries read 1.
  tables.current_map = projection.current_to_class;
  // One iterator serves all classes and never moves back. This works because classes are visited
  // in ascending order, so each class starts where the previous one stopped.
  auto group = projection.contribution_groups.begin();
  for (std::size_t k = 0; k < projection.classes.size(); ++k) {
    if (k > kConstructionU32Limit) throw invalid_argument_error("projected recurrence current count exceeds u32");
    const auto class_id = static_cast<std::uint32_t>(k);
    const std::vector<std::uint32_t>& members = projection.classes[k];
    // Must precede `front()`, which is undefined on an empty vector.
    if (members.empty()) throw invalid_argument_error("projected recurrence current class is empty");
    if (members.front() >= currents.size()) throw invalid_argument_error("projected recurrence representative is absent");
    // The first member speaks for the whole class: its key and crossing phase fill the row, and
    // the other members are not read here.
    const PendingCurrent& representative = currents[members.front()];
    const std::uint64_t start = tables.contributions.size();
    // The groups are ordered by their result class first.
    for (; group != projection.contribution_groups.end() && group->first.result_class == class_id; ++group) {
      const auto& [key, projected] = *group;
      for (const std::uint32_t destination : projected.result_currents) {
        // Every destination merged into the group has to map back to this class, otherwise the
        // contribution would be credited to a current that does not stand for it.
        const auto found = tables.current_map.find(destination);
        if (found == tables.current_map.end() || found->second != class_id) {
          throw invalid_argument_error("projected contribution destinations cross projection classes");
        }
      }
      const ContributionParentColumns& record = projected.record;
      // Parents, parent states and momentum terms come from the group key, whose parents are
      // already class IDs; the remaining columns are taken over from the group's record. The
      // columns are created anew so that they agree with the renumbered parents.
      ContributionParentColumns columns = ContributionParentColumns::create(
          record.template_transition(), key.parent_classes, key.parent_state_templates, key.parent_momentum_terms,
          record.result_state_template(), record.quantum_flow(), record.color_contraction(),
          record.lc_witness_ordinal(), record.transition_digest(), record.input_exchange_factor());
      if (tables.contributions.size() > kConstructionU32Limit) {
        throw invalid_argument_error("projected recurrence contribution count exceeds u32");
      }
      const RecurrenceContributionRow row =
          build_recurrence_contribution_row(static_cast<std::uint32_t>(tables.contributions.size()), class_id,
                                            key.parent_classes, std::move(columns), key.factor);
      tables.contributions.push_back(recurrence_contribution_of(row, view));
    }
    if (tables.contributions.size() < start) {
      throw invalid_argument_error("projected recurrence contribution range underflows");
    }
    std::optional<std::uint32_t> finalization;
    // The representative decides for its class whether a finalization is made, and the same key
    // supplies the template tag.
    if (representative.key.is_composite()) {
      if (tables.finalizations.size() > kConstructionU32Limit) {
        throw invalid_argument_error("projected recurrence finalization count exceeds u32");
      }
      finalization = static_cast<std::uint32_t>(tables.finalizations.size());
      tables.finalizations.push_back(finalization_row(*finalization, class_id, representative.key));
    }
    tables.currents.push_back(build_recurrence_current_row(class_id, representative.key, representative.crossing_phase,
                                                           start, tables.contributions.size() - start, finalization,
                                                           view.catalog_digest));
  }
  return tables;
}

}  // namespace trindle
