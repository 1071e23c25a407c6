/*
 * Turns pending closures into terms, destinations and proof rows by walking two ascending
 * sequences in step. build_resolved_helicities and closure_destination_keys derive their lists
 * from the same non-zero closures, so a destination with a non-empty assignment should find its
 * helicity. emit_ordered_closures then hands the keys one at a time to OrderedClosureEmitter,
 * whose cursor moves forward only; this relies on the closures iterating by sector and then
 * assignment. Terms of one destination thus lie side by side in the output. Exact-zero closures
 * get their proof rows in a separate pass at the end.
 */
#include "recurrence/construct/closure_emission.hpp"

#include <limits>
#include <set>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/runtime_helicity_sources.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {

// A missing assignment is not an error here, because an exact-zero closure may carry an assignment
// that no non-zero closure has.
std::optional<std::uint32_t> resolved_helicity_of(const std::map<SourceStateAssignment, std::uint32_t>& index,
                                                  const SourceStateAssignment& assignment) {
  if (assignment.empty()) return std::nullopt;
  const auto found = index.find(assignment);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

namespace {

// The candidates' common colour-witness term.
std::optional<std::uint32_t> witness_term_of(const PendingClosure& closure) {
  // Only the first candidate is read, so the agreement of the others must already hold when the
  // closure gets here.
  if (closure.terms.empty()) return std::nullopt;
  return closure.terms.front().witness_term_id;
}

// Each emit call takes the run of entries that belongs to its key and leaves the cursor on the
// next run. Keys must therefore come in ascending order and once each, with check_consumed after
// the last. The inputs and the output are held by reference and must outlive the emitter.
class OrderedClosureEmitter {
 public:
  OrderedClosureEmitter(const PendingClosureMap& closures, const ColorProjection* projection,
                        const ClosureProofContext& context, ClosureEmission& out)
      : closures_(closures), projection_(projection), context_(context), out_(out),
        pending_(closures.begin()) {
    // Without a projection this cursor has no container to point into, so each use of it sits
    // behind a test of projection_.
    if (projection_ != nullptr) projected_ = projection_->closure_groups.begin();
  }

  void emit(std::uint32_t destination, const ClosureDestinationKey& key, std::optional<std::uint32_t> helicity) {
    if (projection_ != nullptr) {
      emit_projected(destination, key, helicity);
    } else {
      emit_live(destination, key, helicity);
    }
  }

  // Exact-zero closures at the tail are passed over first, since they belong to no term. Anything
  // still left is an entry that none of the keys claimed.
  void check_consumed() {
    skip_zero();
    const bool left = projection_ != nullptr ? projected_ != projection_->closure_groups.end() : pending_ != closures_.end();
    if (left) throw invalid_argument_error("ordered closure emission left a destination prefix unconsumed");
  }

 private:
  void skip_zero() {
    while (pending_ != closures_.end() && pending_->second.sum.is_zero()) ++pending_;
  }

  // -1: before the destination, 0: of it, 1: after it.
  static int compare(std::uint32_t sector, const SourceStateAssignment& assignment, const ClosureDestinationKey& key) {
    // The order is that of ClosureDestinationKey: sector first, assignment only on a tie. An entry
    // of sector 2 comes before a key of sector 3 whatever their assignments are.
    const auto order = std::tie(sector, assignment) <=> std::tie(key.first, key.second);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }

  std::uint32_t next_term_id() const {
    // The new ID is the size before the append, so a size equal to the limit still passes.
    if (out_.terms.size() > kConstructionU32Limit) throw invalid_argument_error("runtime closure-term count exceeds u32");
    return static_cast<std::uint32_t>(out_.terms.size());
  }

  void emit_live(std::uint32_t destination, const ClosureDestinationKey& key, std::optional<std::uint32_t> helicity) {
    // Runs until the closures end or an entry of a later destination appears; that entry stays
    // under the cursor for the next call.
    for (;;) {
      skip_zero();
      if (pending_ == closures_.end()) return;
      const auto& [closure_key, closure] = *pending_;
      const int order = compare(closure_key.sector, closure_key.source_state_assignment, key);
      if (order > 0) return;
      // An earlier entry here was claimed by no key. Passing over it would silently drop an
      // amplitude contribution.
      if (order < 0) throw invalid_argument_error("ordered closure emission skipped a destination prefix");
      // Advancing now is harmless to the bindings above, which refer to the map element and not to
      // the iterator.
      ++pending_;
      std::vector<std::uint32_t> parents;
      // Keys hold construction IDs while terms hold live ones. The order of the parents is kept.
      for (const std::uint32_t parent : closure_key.parents) {
        const auto mapped = context_.live_currents->find(parent);
        if (mapped == context_.live_currents->end()) throw invalid_argument_error("closure parent is absent");
        parents.push_back(mapped->second);
      }
      // Taken before the append, so that the term and its proof rows carry the same ID.
      const std::uint32_t term = next_term_id();
      out_.terms.push_back(recurrence_closure_term(term, destination, closure_key.closure_template_id,
                                                   closure_key.quantum_flow, std::move(parents), closure.sum,
                                                   witness_term_of(closure)));
      build_closure_proof_rows(context_, closure_key, closure, destination, helicity, term, out_.proofs);
    }
  }

  void emit_projected(std::uint32_t destination, const ClosureDestinationKey& key,
                      std::optional<std::uint32_t> helicity) {
    // Unlike emit_live, this loop skips no zeros: a zero factor is rejected by
    // recurrence_closure_term. The parents are already classes and bypass live_currents.
    for (; projected_ != projection_->closure_groups.end(); ++projected_) {
      const auto& [projected_key, group] = *projected_;
      const int order = compare(projected_key.sector, projected_key.source_state_assignment, key);
      if (order > 0) return;
      if (order < 0) throw invalid_argument_error("ordered closure emission skipped a destination prefix");
      // A closure assembled from the group lets the projected path share witness_term_of and the
      // proof-row builder with the live path.
      PendingClosure closure;
      closure.sum = projected_key.factor;
      closure.terms = group.terms;
      const std::uint32_t term = next_term_id();
      out_.terms.push_back(recurrence_closure_term(term, destination, projected_key.closure_template_id,
                                                   projected_key.quantum_flow, projected_key.parent_classes,
                                                   projected_key.factor, witness_term_of(closure)));
      // The proof rows are keyed by the group's first_key, while the term above uses the projected
      // parents.
      build_closure_proof_rows(context_, group.first_key, closure, destination, helicity, term, out_.proofs);
    }
  }

  const PendingClosureMap& closures_;
  const ColorProjection* projection_;
  const ClosureProofContext& context_;
  ClosureEmission& out_;
  PendingClosureMap::const_iterator pending_;
  std::map<ProjectedClosureKey, ProjectedClosureGroup>::const_iterator projected_;
};

}  // namespace

// IDs follow the ascending order of the assignments, not that of the sectors. Closures of sectors
// 1 and 4 with the same assignment share one record.
ResolvedHelicityTable build_resolved_helicities(const RecurrenceProcess& process, const PendingClosureMap& closures) {
  std::set<SourceStateAssignment> assignments;
  for (const auto& [key, closure] : closures) {
    if (!closure.sum.is_zero() && !key.source_state_assignment.empty()) assignments.insert(key.source_state_assignment);
  }
  ResolvedHelicityTable table;
  for (const SourceStateAssignment& assignment : assignments) {
    if (table.records.size() > kConstructionU32Limit) throw invalid_argument_error("resolved helicity count exceeds u32");
    const auto id = static_cast<std::uint32_t>(table.records.size());
    std::vector<std::int32_t> values = resolve_helicity_source_states(process, assignment);
    table.records.push_back(check_resolved_helicity_source_states(id, assignment, std::move(values)));
    // The index repeats the record's position, so both must be filled in the same step.
    table.index.emplace(assignment, id);
  }
  return table;
}

// The set removes duplicates and yields the ascending order that OrderedClosureEmitter needs.
std::vector<ClosureDestinationKey> closure_destination_keys(const PendingClosureMap& closures) {
  std::set<ClosureDestinationKey> keys;
  for (const auto& [key, closure] : closures) {
    if (!closure.sum.is_zero()) keys.emplace(key.sector, key.source_state_assignment);
  }
  return {keys.begin(), keys.end()};
}

RecurrenceClosureTerm recurrence_closure_term(std::uint32_t id, std::uint32_t destination, std::uint32_t template_id,
                                              std::optional<std::uint32_t> quantum_flow,
                                              std::vector<std::uint32_t> parents, const ExactComplexRational& factor,
                                              std::optional<std::uint32_t> color_witness_term) {
  // These checks cover both emission paths, before any field is filled.
  if (parents.empty()) throw invalid_argument_error("recurrence closure term requires at least one parent current");
  if (parents.size() > kConstructionU32Limit) throw invalid_argument_error("recurrence closure parent count exceeds u32");
  if (factor.is_zero()) throw invalid_argument_error("recurrence closure term factor must not be zero");
  // Asks for spare capacity to be dropped before the vector moves into the stored record.
  parents.shrink_to_fit();
  RecurrenceClosureTerm term;
  term.id = id;
  term.destination = destination;
  term.parent_current_ids = std::move(parents);
  term.template_id = template_id;
  term.color_witness_term = color_witness_term;
  term.factor = factor;
  term.quantum_flow_witness = quantum_flow;
  return term;
}

RecurrenceAmplitudeDestination recurrence_amplitude_destination(std::uint32_t id, std::uint32_t sector,
                                                                std::optional<std::uint32_t> resolved_helicity,
                                                                std::uint64_t start, std::uint64_t count) {
  (void)checked_table_range(start, count, std::numeric_limits<std::uint64_t>::max(), "recurrence amplitude destination");
  // A destination exists because some non-zero closure names it, so an empty range means that the
  // keys and the closures disagree.
  if (count == 0) throw invalid_argument_error("recurrence amplitude destination requires closure terms");
  return RecurrenceAmplitudeDestination{id, sector, resolved_helicity, start, count};
}

ClosureEmission emit_ordered_closures(const std::vector<ClosureDestinationKey>& keys,
                                      const std::map<SourceStateAssignment, std::uint32_t>& resolved_helicities,
                                      const PendingClosureMap& closures, const ColorProjection* projection,
                                      const ClosureProofContext& context) {
  ClosureEmission out;
  // Remembers each key's ID for the exact-zero pass below.
  std::map<ClosureDestinationKey, std::uint32_t> destinations;
  OrderedClosureEmitter emitter(closures, projection, context, out);
  for (std::size_t d = 0; d < keys.size(); ++d) {
    if (d > kConstructionU32Limit) throw invalid_argument_error("closure destination ID exceeds u32");
    const auto destination = static_cast<std::uint32_t>(d);
    const ClosureDestinationKey& key = keys[d];
    destinations.emplace(key, destination);
    // The range is measured around the emit call: with 5 terms before and 8 after, start is 5 and
    // count is 3.
    const std::uint64_t start = out.terms.size();
    std::optional<std::uint32_t> helicity;
    if (!key.second.empty()) {
      const auto found = resolved_helicities.find(key.second);
      // Stricter than resolved_helicity_of, because a key built from a non-zero closure must have
      // a resolved record.
      if (found == resolved_helicities.end()) throw invalid_argument_error("resolved-helicity destination disappeared");
      helicity = found->second;
    }
    emitter.emit(destination, key, helicity);
    out.destinations.push_back(
        recurrence_amplitude_destination(destination, key.first, helicity, start, out.terms.size() - start));
  }
  emitter.check_consumed();

  // This pass reads the original closures even when a projection supplied the terms.
  for (const auto& [key, closure] : closures) {
    if (!closure.sum.is_zero()) continue;
    // An exact-zero closure may share its destination with non-zero ones or have none at all; the
    // proof rows then get no destination. They get no term ID in either case.
    const auto destination = destinations.find({key.sector, key.source_state_assignment});
    build_closure_proof_rows(context, key, closure,
                             destination == destinations.end() ? std::nullopt
                                                               : std::optional<std::uint32_t>(destination->second),
                             resolved_helicity_of(resolved_helicities, key.source_state_assignment), std::nullopt,
                             out.proofs);
  }
  return out;
}

}  // namespace trindle
