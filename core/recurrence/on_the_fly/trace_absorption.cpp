/*
 * Merges the traces of selected queries, one at a time, into a shared union of currents while
 * keeping the family's census and digest. absorb_query_trace checks a trace, maps its currents to
 * union entries, compares or builds their definitions from the operation rows, and then stores the
 * new ones; closures are appended per query without merging. The union table, its hash index, the
 * scratch buffers and the counters all live in QueryFamilyConstructionState and must stay in step.
 * close_query_family_census goes after the last absorption, when it counts the union's rows and
 * checks them against the totals of the traces.
 */
#include "recurrence/on_the_fly/trace_absorption.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/on_the_fly/on_the_fly_errors.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/query_family_keys.hpp"
#include "recurrence/on_the_fly/query_family_tables.hpp"

namespace trindle {
namespace trace_absorption_rules {

// Held in 64 bits so that the comparisons and the headroom subtraction that use it are done in 64
// bits.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void inconsistent(std::string_view text) { throw err_on_the_fly_integrity(text); }

// Appends four bytes, least significant first, whatever the byte order of the host, so that
// digests agree across platforms: 0x01020304 is written as 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The stage of a current: its source support less one.
std::uint32_t current_stage(const RecurrenceKey& key) {
  const std::size_t support = key.support_source_slots().size();
  // An empty support has to be refused before the subtraction below, which would wrap round in the
  // unsigned type. One source gives stage 0, three sources give stage 2.
  if (support == 0) inconsistent("query-family current has empty source support");
  if (support - 1 > kU32Max) throw err_on_the_fly_invalid_argument("query-family current stage exceeds u32");
  return static_cast<std::uint32_t>(support - 1);
}

// The reference returned points into the trace, so it holds only as long as the trace's factor
// list is left alone. The label names the kind of row in the error message.
const ExactComplexRational& exact_factor_of(const QueryLocalTrace& trace, std::uint32_t index, std::string_view label) {
  if (index >= trace.exact_factors.size()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: {} exact factor is absent", label);
  }
  return trace.exact_factors[index];
}

// Positions in state.executor_groups. The enum is unscoped so that its names can index the groups
// without a cast.
enum GroupRole : std::size_t { kSourceGroups = 0, kContributionGroups = 1, kFinalizationGroups = 2, kClosureGroups = 3 };

// The union entry of `probe`; a new current is entered with ID `next`.
UnionCurrentTable::iterator find_or_enter_union_current(QueryFamilyConstructionState& state,
                                                        const UnionCurrentProbe& probe, std::uint32_t next) {
  UnionCurrentIndex& index = state.current_index;
  // Each current in the table must also be in the index. One entered by another path would be
  // missed by the lookup below and then refused by the table as a duplicate.
  TRINDLE_INVARIANT(index.size() == state.currents.size(), "query-family union index out of step");
  const std::uint64_t hash = index.hash(probe);
  if (const std::optional<UnionCurrentTable::iterator> found = index.find(probe, hash)) return *found;
  // The full key is built only when the lookup misses. The entry starts without a definition,
  // which absorb_query_trace supplies once it has read the rows of the trace.
  const auto [entry, entered] = state.currents.emplace(
      UnionCurrentKey{probe.family_digest, probe.key.derive(probe.color_state)}, UnionCurrentEntry{std::nullopt, next});
  TRINDLE_INVARIANT(entered, "query-family union index lost a current");
  // Takes the hash already computed for the lookup; adding the entry under another hash would hide
  // it from later probes.
  index.add(hash, entry);
  return entry;
}

// What a fresh build of a current would hold after the rows that matched its stored definition
// (each equal to a stored row): the stored source and finalization when met, and the stored
// contributions marked in `matched`.
void rows_met_so_far(UnionCurrentDefinition& d, const UnionCurrentDefinition& stored,
                     const AbsorbedCurrentCheck& check, std::span<const std::uint8_t> matched) {
  if (check.source_seen) {
    d.source_factor = stored.source_factor;
    d.source_momentum_form = stored.source_momentum_form;
    d.source_slot = stored.source_slot;
    d.source_template = stored.source_template;
    d.source_spin_state = stored.source_spin_state;
    d.source_selector_domain = stored.source_selector_domain;
    d.source_key = stored.source_key;
  }
  if (check.finalization_seen) {
    d.finalization_factor = stored.finalization_factor;
    d.finalization_momentum_form = stored.finalization_momentum_form;
    d.finalization_selector_domain = stored.finalization_selector_domain;
    d.finalization_flags = stored.finalization_flags;
    d.finalization_key = stored.finalization_key;
    d.finalization_component_count = stored.finalization_component_count;
  }
  // The flags follow the iteration order of the stored contributions, so k advances on each pass
  // whether or not the contribution is copied. The end position is a hint that suits rows arriving
  // in that same order.
  std::size_t k = 0;
  for (const UnionContributionDefinition& contribution : stored.contributions) {
    if (matched[k++] != 0) d.contributions.insert(d.contributions.end(), contribution);
  }
}

}  // namespace trace_absorption_rules

std::uint64_t UnionCurrentIndex::hash(const UnionCurrentProbe& probe) const noexcept {
  // The fields that tell a family's currents apart; the digests, flows and bindings, which rarely
  // do, are left to the comparison of a found entry.
  const RecurrenceKey& key = probe.key;
  ConstructionHasher hasher(keys_);
  // Packs three fields into one word: the composite flag in bit 0, the template from bit 1 and the
  // colour state from bit 33. A composite current with template 3 and colour 2 gives 1 | 6 | (2 <<
  // 33). Two keys that share a hash cost only an extra comparison, because find checks the key
  // itself.
  hasher.word(static_cast<std::uint64_t>(key.is_composite()) | (std::uint64_t{key.current_state_template()} << 1) |
              (std::uint64_t{probe.color_state} << 33));
  const HelicityAncestry& ancestry = key.helicity_ancestry();
  hasher.word(static_cast<std::uint32_t>(ancestry.spin_state));
  for (const RecurrenceSourceState& pair : ancestry.pairs) {
    hasher.word(pair.slot | (static_cast<std::uint64_t>(pair.state) << 32));
  }
  hash_append(hasher, key.support_source_slots());
  return hasher.finish();
}

// Linear probing from the low bits of the hash. An unused slot ends a failed search, and the loop
// has no other way out on a miss, so it relies on add keeping at least half of the slots unused.
std::optional<UnionCurrentTable::iterator> UnionCurrentIndex::find(const UnionCurrentProbe& probe,
                                                                   std::uint64_t hash) const noexcept {
  if (slots_.empty()) return std::nullopt;
  // The slot count starts at 64 and doubles, so it is a power of two and its predecessor works as
  // a bit mask. Any other size would leave some slots out of reach.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (!slot.used) return std::nullopt;
    // The stored hash is compared first, so that the costlier key comparison runs only for likely
    // matches.
    if (slot.hash == hash && is_union_current(probe, slot.entry->first)) return slot.entry;
  }
}

// Does not look for an equal entry, so the caller must have had a miss from find with the same
// hash.
void UnionCurrentIndex::add(std::uint64_t hash, UnionCurrentTable::iterator entry) {
  // Grows before more than half of the slots would be used. The first entry finds no slots and
  // makes 64; the 33rd gives 2 * 33 = 66 > 64 and makes 128.
  if (2 * (size_ + 1) > slots_.size()) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
    // The count restarts because each old entry is counted again as it is re-added. These nested
    // calls do not grow the table further, since the old entries fill at most a quarter of the new
    // slots.
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.used) add(slot.hash, slot.entry);
    }
  }
  const std::size_t mask = slots_.size() - 1;
  // Entries move to new places after growth because the wider mask takes one more bit of the hash,
  // which is why the hash is kept in the slot.
  std::size_t at = hash & mask;
  while (slots_[at].used) at = (at + 1) & mask;
  slots_[at] = {hash, entry, true};
  ++size_;
}

// Fails before the counter changes. The headroom is tested by subtraction, so no overflowing sum
// is formed: at 4294967290 an amount of 5 is accepted and 6 is refused.
void add_query_family_census_count(std::uint32_t& counter, std::uint64_t amount, std::string_view label) {
  if (amount > trace_absorption_rules::kU32Max - counter) throw err_on_the_fly_exceeds_u32(label);
  counter += static_cast<std::uint32_t>(amount);
}

// The schema tag and the mapping digest go in first, so the same traces absorbed under another
// mapping give another family digest.
QueryFamilyDigest::QueryFamilyDigest(const Sha256Digest& mapping_digest) {
  hash_.update(schema::kOnTheFlyStreamedQueryFamilyDigestTag);
  hash_.update(mapping_digest);
}

// The order of the fields in a record and the order in which queries are absorbed both enter the
// digest, so changing either changes the result for the same set of queries.
void QueryFamilyDigest::absorb(const QueryLocalTrace& trace, const ProjectionProof& proof,
                               ConstructedQueryOutcome outcome) {
  using trace_absorption_rules::put_u32;
  std::vector<std::uint8_t> bytes;
  // A query's record has a fixed length of 122 bytes: three digests of 32 make 96, the marker and
  // the outcome add 2, and six counts of four bytes add 24. With fixed widths no separators are
  // needed.
  bytes.reserve(3 * 32 + 2 + 6 * 4);
  for (const Sha256Digest* digest : {&trace.seed_digest, &trace.query_digest, &trace.structural_trace_digest}) {
    bytes.insert(bytes.end(), digest->begin(), digest->end());
  }
  bytes.push_back(proof.marker);
  bytes.push_back(static_cast<std::uint8_t>(outcome));
  for (const SelectedGraphSummary* summary : {&proof.before, &proof.after}) {
    put_u32(bytes, summary->current_count);
    put_u32(bytes, summary->contribution_count);
    put_u32(bytes, summary->closure_count);
  }
  hash_.update(bytes);
}

// The query count goes in last because it is known only when the stream ends. Call this after the
// last absorb, as it closes the running hash.
Sha256Digest QueryFamilyDigest::finish(std::uint32_t query_count) {
  std::vector<std::uint8_t> bytes;
  trace_absorption_rules::put_u32(bytes, query_count);
  hash_.update(bytes);
  return SemanticDigest::create(hash_.finish()).bytes();
}

// Absorbs one query's trace into the state. Nothing is rolled back on failure: counters, digests,
// new currents and closures already entered stay in the state, so after an exception the state
// must not be used further.
void absorb_query_trace(QueryFamilyConstructionState& state, const ConstructedQuery& query,
                        const PreparedDirectTemplateMapping& mapping) {
  using namespace trace_absorption_rules;
  TRINDLE_INVARIANT(query.trace && query.projection_proof, "absorbed query without trace");
  const QueryLocalTrace& trace = *query.trace;
  const ProjectionProof& proof = *query.projection_proof;
  const Sha256Digest& process = trace.seed_digest;
  QueryFamilyCensus& census = state.census;
  // The query's number in order of absorption, starting at 0. It is read before query_count is
  // raised at the end of this function, and close_query_family_census later requires these numbers
  // to have no gaps.
  const std::uint32_t destination = census.query_count;

  // The trace as a whole.
  const SourceFrameWorkspaceShape shape{trace.arena_shape.source_count, trace.arena_shape.parameter_count,
                                        trace.arena_shape.lorentz_component_count};
  // The first trace fixes the workspace shape, and later traces must match it.
  if (!state.shape) state.shape = shape;
  if (!(*state.shape == shape)) inconsistent("query-family traces do not share one source-frame workspace shape");
  if (state.digest) state.digest->absorb(trace, proof, query.outcome);
  // Several queries may belong to one process, so a repeated process digest is accepted here,
  // while a repeated query digest is refused just below.
  state.process_digests.insert(process);
  if (!state.query_digests.insert(trace.query_digest).second) {
    throw err_on_the_fly_invalid_argument("query-family repeats a selected query");
  }
  if (trace.arena_shape.amplitude_count != 1) {
    inconsistent("query-local trace does not expose exactly one amplitude destination");
  }
  // The state chooses which sign of a projection is counted: a nonzero marker in the proof, or the
  // Projected outcome of the query.
  const bool projected =
      state.projection_by_marker ? proof.marker != 0 : query.outcome == ConstructedQueryOutcome::Projected;
  if (projected) add_query_family_census_count(census.projection_applied_query_count, 1, "projection-applied query count");
  add_query_family_census_count(census.projection_pre_current_count, proof.before.current_count,
                                "projection pre-current count");
  add_query_family_census_count(census.projection_pre_contribution_count, proof.before.contribution_count,
                                "projection pre-contribution count");
  add_query_family_census_count(census.projection_pre_closure_count, proof.before.closure_count,
                                "projection pre-closure count");
  // The sums after projection are checked in close_query_family_census against the currents and
  // rows counted from the traces themselves, so both must be raised for the same queries.
  add_query_family_census_count(census.projection_post_current_count, proof.after.current_count,
                                "projection post-current count");
  add_query_family_census_count(census.projection_post_contribution_count, proof.after.contribution_count,
                                "projection post-contribution count");
  add_query_family_census_count(census.projection_post_closure_count, proof.after.closure_count,
                                "projection post-closure count");
  // The counts claimed after projection must be those of the trace at hand; otherwise the proof
  // belongs to another graph and the totals would drift apart.
  if (!(proof.after ==
        SelectedGraphSummary{trace.live_current_count, trace.live_contribution_count, trace.live_closure_count})) {
    inconsistent("query-local projection proof does not describe its retained trace");
  }
  const std::size_t m = trace.live_current_count;
  // The three columns are read side by side by position from here on, so a shorter one would be
  // read past its end.
  if (trace.live_current_keys.size() != m || trace.live_current_color_states.size() != m ||
      trace.live_current_slots.size() != m) {
    inconsistent("query-local current identity columns have inconsistent lengths");
  }
  add_query_family_census_count(census.dynamic_current_occurrence_count, m, "dynamic current occurrence count");
  TraceAbsorptionScratch& scratch = state.scratch;
  // Turns a position in this trace into a union ID. The buffers in scratch are cleared and reused,
  // so their capacity carries over from one query to the next.
  std::vector<std::uint32_t>& union_ids = scratch.union_ids;
  union_ids.clear();
  // Reserving up front reports a failed allocation as an error about this map, and leaves the
  // later push_back calls with room for all m entries.
  if (const std::string_view reason = allocation_failure([&] { union_ids.reserve(m); }); !reason.empty()) {
    throw err_current_map_allocation(reason);
  }
  // Each live current's union entry, kept from its lookup (the table's entries do not move).
  std::vector<UnionCurrentTable::iterator>& entries = scratch.entries;
  entries.clear();
  if (const std::string_view reason = allocation_failure([&] { entries.reserve(m); }); !reason.empty()) {
    throw err_current_key_allocation(reason);
  }

  // Component base to query-local position. A range that is empty, or whose base an earlier
  // current has, ends the absorption when the walk below reaches it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& positions = scratch.positions;
  positions.clear();
  positions.reserve(m);
  // The value m stands for no bad range, since the walk over the currents stops before reaching
  // it.
  std::size_t first_ambiguous = m;
  for (std::uint32_t i = 0; i < m; ++i) {
    const LiveCurrentSlot& range = trace.live_current_slots[i];
    if (range.component_count == 0) {
      // Later ranges need not be entered, because the walk below fails at this position before any
      // row is looked up.
      first_ambiguous = i;
      break;
    }
    positions.emplace_back(range.component_base, i);
  }
  // Sorts by base and then by position, so ranges with the same base become neighbours with the
  // earlier current first.
  std::ranges::sort(positions);
  for (std::size_t k = 1; k < positions.size(); ++k) {
    if (positions[k].first == positions[k - 1].first) {
      // The second of two equal neighbours is the later current, and the smallest such position
      // wins. Bases 0, 4, 4, 0 sort to positions 0, 3, 1, 2; the repeats are at 3 and 2, so the
      // walk stops at 2.
      first_ambiguous = std::min<std::size_t>(first_ambiguous, positions[k].second);
    }
  }

  // Union currents.
  for (std::uint32_t i = 0; i < m; ++i) {
    if (i == first_ambiguous) inconsistent("query-local current component ranges are empty or ambiguous");
    const LiveCurrentSlot& range = trace.live_current_slots[i];
    add_query_family_census_count(census.dynamic_current_component_occurrence_count, range.component_count,
                                  "dynamic current component occurrence count");
    // Most colour states are interned already: the trace's state is copied only to enter a new one.
    const LCColorState& color_state = trace.live_current_color_states[i];
    const std::optional<std::uint32_t> known = find_dynamic_lc_color_state(state.colors, color_state);
    const std::uint32_t color = known ? *known : intern_dynamic_lc_color_state(state.colors, color_state);
    // A new current takes the table size as its ID, so IDs run from 0 in order of first appearance
    // and the third distinct current gets 2. For a current already in the table the existing ID is
    // kept and this value goes unused.
    const std::uint32_t next = on_the_fly_u32(state.currents.size(), "query-family union current count");
    const UnionCurrentTable::iterator entry =
        find_or_enter_union_current(state, {process, trace.live_current_keys[i], color}, next);
    union_ids.push_back(entry->second.id);
    entries.push_back(entry);
  }

  // A current whose union current is defined already, with as many components, is compared with
  // that definition row by row; the others are built afresh. Either way the checks and their
  // order are those of a fresh build.
  std::vector<AbsorbedCurrentCheck>& checks = scratch.checks;
  std::vector<std::uint8_t>& matched = scratch.matched;
  checks.assign(m, AbsorbedCurrentCheck{});
  matched.clear();
  for (std::uint32_t i = 0; i < m; ++i) {
    const std::optional<UnionCurrentDefinition>& stored = entries[i]->second.definition;
    // A current with another component count is not compared by rows; it is built afresh and left
    // to the comparison of whole definitions in the last loop.
    if (stored && stored->component_count == trace.live_current_slots[i].component_count) {
      checks[i].against_stored = true;
      // The flags of all compared currents share one buffer, and first_match is where a current's
      // own flags begin. Two currents with 3 and 2 stored contributions start at 0 and 3, in a
      // buffer of 5.
      checks[i].first_match = matched.size();
      matched.resize(matched.size() + stored->contributions.size(), 0);
    }
  }
  // Definitions built from this trace. For a current that is being compared, only the component
  // count is set here, unless a differing row forces a fresh build.
  std::vector<UnionCurrentDefinition> local(m);
  for (std::uint32_t i = 0; i < m; ++i) local[i].component_count = trace.live_current_slots[i].component_count;
  // Leaves the comparison of current `i` for a fresh build, which starts from the rows it has met.
  const auto build_afresh = [&](std::uint32_t i) {
    AbsorbedCurrentCheck& check = checks[i];
    rows_met_so_far(local[i], *entries[i]->second.definition, check,
                    std::span<const std::uint8_t>(matched).subspan(check.first_match));
    // Sends the remaining rows of this current to the fresh branch. The conflict itself is
    // reported only in the last loop, so an error in a later row of the trace still comes first.
    check.against_stored = false;
  };

  // Rows.
  std::size_t cursor = 0;
  // The identities follow the order of the transition rows: the cursor pairs the nth transition
  // with the nth identity, and must advance in both the compared and the fresh branch.
  const std::span<const ConstructedContribution> cold = trace.constructed_contributions;
  for (const TraceOperation& operation : trace.operations) {
    if (const auto* row = std::get_if<SourceOperation>(&operation)) {
      // Rows name a current by its component base, which the lookup turns into the current's
      // position in this trace.
      const std::uint32_t at = lookup_component_base(positions, row->destination, "source destination");
      if (AbsorbedCurrentCheck& check = checks[at]; check.against_stored) {
        // The form and the factor are looked up before the test for a repeated row, as in the
        // fresh branch below, so that both report the same error first.
        const MomentumForm& form = momentum_form_at(trace.momentum_forms, row->momentum_form, "source");
        const ExactComplexRational& factor = exact_factor_of(trace, row->exact_factor, "source");
        if (check.source_seen) inconsistent("query-local current repeats its source row");
        const UnionCurrentDefinition& stored = *entries[at]->second.definition;
        if (stored.source_key == row->executor_key && stored.source_factor == factor &&
            stored.source_momentum_form == form && stored.source_slot == row->slot &&
            stored.source_template == row->template_id && stored.source_spin_state == row->spin_state &&
            stored.source_selector_domain == row->selector_domain) {
          check.source_seen = true;
          add_query_family_census_count(census.dynamic_source_rows, 1, "dynamic source rows");
          continue;
        }
        // The differing row is not among those just copied, so control falls through and enters it
        // like any other fresh row.
        build_afresh(at);
      }
      UnionCurrentDefinition& d = local[at];
      // Cloned because the definition may stay in the union after this call, while the trace
      // belongs to the query.
      MomentumForm form = clone_momentum_form(trace.momentum_forms, row->momentum_form, "source");
      const ExactComplexRational& factor = exact_factor_of(trace, row->exact_factor, "source");
      // The optional key doubles as the sign that a source row has been met, including one carried
      // over by build_afresh.
      if (d.source_key) inconsistent("query-local current repeats its source row");
      d.source_factor = factor;
      d.source_momentum_form = std::move(form);
      d.source_slot = row->slot;
      d.source_template = row->template_id;
      d.source_spin_state = row->spin_state;
      d.source_selector_domain = row->selector_domain;
      d.source_key = row->executor_key;
      add_query_family_census_count(census.dynamic_source_rows, 1, "dynamic source rows");
    } else if (const auto* row = std::get_if<TransitionOperation>(&operation)) {
      if (cursor >= cold.size()) inconsistent("query-local contribution has no cold semantic identity");
      const ConstructedContribution& identity = cold[cursor];
      const std::uint32_t to = lookup_component_base(positions, row->destination, "contribution destination");
      const ExactComplexRational& factor = exact_factor_of(trace, row->exact_factor, "contribution");
      // The row and its identity are two records of one contribution, so destination and factor
      // must agree before the identity is used in place of the row.
      if (to != identity.destination || !(factor == identity.exact_factor)) {
        inconsistent("query-local contribution row disagrees with its cold identity");
      }
      const std::uint32_t parent_0 = lookup_component_base(positions, row->parent_0, "contribution parent 0");
      const std::uint32_t parent_1 = lookup_component_base(positions, row->parent_1, "contribution parent 1");
      // The row may hold the two parents in either order. The union takes its parents from the
      // cold identity, so a swap in the row does not make a different contribution.
      const bool same_pair = (parent_0 == identity.left_parent && parent_1 == identity.right_parent) ||
                             (parent_0 == identity.right_parent && parent_1 == identity.left_parent);
      if (!same_pair || row->flags > 1) {
        inconsistent("query-local contribution physical row is not its semantic binary row");
      }
      if (AbsorbedCurrentCheck& check = checks[to]; check.against_stored) {
        // Parents are compared as union IDs, because positions within a trace differ from one
        // query to the next.
        const std::array<std::uint32_t, 2> parents = cold_contribution_parents(identity, union_ids);
        const UnionCurrentDefinition& stored = *entries[to]->second.definition;
        std::size_t k = 0;
        for (const UnionContributionDefinition& known : stored.contributions) {
          if (is_cold_contribution_identity(known.identity, identity, parents) &&
              known.selector_domain == row->selector_domain && known.factor == identity.exact_factor &&
              known.key == row->executor_key) {
            break;
          }
          ++k;
        }
        // When the search finds no match, k has reached the number of stored contributions and the
        // row goes on to the fresh build.
        if (k < stored.contributions.size()) {
          std::uint8_t& met = matched[check.first_match + k];
          // A stored contribution can be met once per current. A set flag means that the trace
          // holds the same row twice, which the fresh branch detects through a refused insertion.
          if (met != 0) inconsistent("query-local current repeats an exact contribution row");
          met = 1;
          // Since each flag is set at most once, comparing this number with the stored size is
          // enough to tell at the end whether all stored contributions were met.
          ++check.matched_contributions;
          count_dynamic_contribution_row(census.dynamic_contribution_rows);
          ++cursor;
          continue;
        }
        build_afresh(to);
      }
      UnionContributionDefinition definition{identity.exact_factor, cold_contribution_identity(identity, union_ids),
                                             row->selector_domain, row->executor_key};
      // The set refuses an equal contribution, including one that build_afresh copied from the
      // rows already matched.
      if (!local[to].contributions.insert(std::move(definition)).second) {
        inconsistent("query-local current repeats an exact contribution row");
      }
      count_dynamic_contribution_row(census.dynamic_contribution_rows);
      ++cursor;
    } else if (const auto* row = std::get_if<PropagatorOperation>(&operation)) {
      const std::uint32_t at = lookup_component_base(positions, row->component_base, "finalization destination");
      if (AbsorbedCurrentCheck& check = checks[at]; check.against_stored) {
        const MomentumForm& form = momentum_form_at(trace.momentum_forms, row->momentum_form, "finalization");
        const ExactComplexRational& factor = exact_factor_of(trace, row->exact_factor, "finalization");
        // A current may have one finalization row at most, and that row must cover the current's
        // full component range.
        if (row->component_count != trace.live_current_slots[at].component_count || check.finalization_seen) {
          inconsistent("query-local current has an invalid finalization row");
        }
        const UnionCurrentDefinition& stored = *entries[at]->second.definition;
        if (stored.finalization_key == row->executor_key && stored.finalization_factor == factor &&
            stored.finalization_momentum_form == form &&
            stored.finalization_selector_domain == row->selector_domain &&
            stored.finalization_flags == row->flags &&
            stored.finalization_component_count == row->component_count) {
          check.finalization_seen = true;
          add_query_family_census_count(census.dynamic_finalization_rows, 1, "dynamic finalization rows");
          continue;
        }
        build_afresh(at);
      }
      UnionCurrentDefinition& d = local[at];
      MomentumForm form = clone_momentum_form(trace.momentum_forms, row->momentum_form, "finalization");
      const ExactComplexRational& factor = exact_factor_of(trace, row->exact_factor, "finalization");
      // The component count was filled in from the trace's slots before the rows were read, so
      // this is the same test as in the compared branch.
      if (row->component_count != d.component_count || d.finalization_key) {
        inconsistent("query-local current has an invalid finalization row");
      }
      d.finalization_factor = factor;
      d.finalization_momentum_form = std::move(form);
      d.finalization_selector_domain = row->selector_domain;
      d.finalization_flags = row->flags;
      d.finalization_key = row->executor_key;
      d.finalization_component_count = row->component_count;
      add_query_family_census_count(census.dynamic_finalization_rows, 1, "dynamic finalization rows");
    } else {
      const auto& closure = std::get<ClosureOperation>(operation);
      // Within a trace the only amplitude is number 0. The union closure stores the query's own
      // number instead, which keeps the amplitudes of different queries apart.
      if (closure.destination != 0) inconsistent("query-local closure does not target its sole amplitude");
      const std::uint32_t parent_0 = lookup_component_base(positions, closure.parent_0, "closure parent 0");
      const std::uint32_t parent_1 = lookup_component_base(positions, closure.parent_1, "closure parent 1");
      // Added in 64 bits so that the bounds check cannot be passed by wrapping: a start of
      // 4294967295 with 2 components ends at 4294967297, where a 32-bit sum would give 1.
      const std::uint64_t span_end = std::uint64_t{closure.component_factor_start} + closure.component_count;
      if (span_end > trace.exact_factors.size()) inconsistent("closure component-factor span is absent");
      const auto first = trace.exact_factors.begin() + closure.component_factor_start;
      std::vector<ExactComplexRational> component_factors(first, first + closure.component_count);
      // A closure belongs to the later stage of its two parents, as it needs both. Parents with
      // supports of 3 and 1 sources have stages 2 and 0, so the closure is at stage 2.
      const std::uint32_t stage = std::max(current_stage(trace.live_current_keys[parent_0]),
                                           current_stage(trace.live_current_keys[parent_1]));
      MomentumForm form_0 = clone_momentum_form(trace.momentum_forms, closure.momentum_0, "closure parent 0");
      MomentumForm form_1 = clone_momentum_form(trace.momentum_forms, closure.momentum_1, "closure parent 1");
      const ExactComplexRational& factor = exact_factor_of(trace, closure.exact_factor, "closure");
      // The parents are stored as union IDs, so closures of different queries can refer to the
      // same current. The values are given by position and must keep the field order of
      // UnionClosure.
      state.closures.push_back({factor, process, trace.query_digest, std::move(form_0), std::move(form_1),
                                std::move(component_factors), union_ids[parent_0], union_ids[parent_1], stage,
                                closure.selector_domain, closure.flags, destination, closure.executor_key,
                                closure.component_count});
      // Closure groups are entered here, while the groups for the other three kinds of row wait
      // for finish_union_census, when the merged rows are known.
      state.executor_groups[kClosureGroups].emplace(process, stage,
                                                    prepared_operation_executor(mapping, closure.executor_key));
      add_query_family_census_count(census.dynamic_closure_rows, 1, "dynamic closure rows");
    }
  }
  // The loop has already caught a transition without an identity; this catches identities left
  // over without a transition.
  if (cursor != cold.size()) inconsistent("query-local cold contribution identities outnumber direct rows");

  // Definitions into the union.
  for (std::uint32_t i = 0; i < m; ++i) {
    const UnionCurrentTable::iterator entry = entries[i];
    const AbsorbedCurrentCheck& check = checks[i];
    UnionCurrentDefinition& d = local[i];
    // The three facts come from the check's marks for a compared current and from the built
    // definition for a fresh one, so the rules below apply alike to both.
    const bool has_source = check.against_stored ? check.source_seen : d.source_key.has_value();
    const bool has_contributions = check.against_stored ? check.matched_contributions != 0 : !d.contributions.empty();
    const bool has_finalization = check.against_stored ? check.finalization_seen : d.finalization_key.has_value();
    // A composite current needs at least one contribution and no source row, with finalization
    // optional. Any other current needs its source row and nothing else.
    if (entry->first.key.is_composite()) {
      if (has_source || !has_contributions) {
        inconsistent("query-family non-source current has no contribution definition");
      }
    } else if (!has_source || has_contributions || has_finalization) {
      inconsistent("query-family source current has a non-source definition");
    }
    if (entry->second.id != union_ids[i]) inconsistent("query-family normalized current changed its union identity");
    std::optional<UnionCurrentDefinition>& stored = entry->second.definition;
    // The stored definition is looked at again here instead of relying on the earlier test, so if
    // two currents of one trace share a union entry, the second is compared with what the first
    // has just stored.
    if (!check.against_stored && !stored) {
      stored = std::move(d);
      continue;
    }
    // Compared row by row, every row met equals its stored counterpart: the definitions are equal
    // when the current has the same rows.
    const bool same = check.against_stored ? has_source == stored->source_key.has_value() &&
                                                 has_finalization == stored->finalization_key.has_value() &&
                                                 check.matched_contributions == stored->contributions.size()
                                           : *stored == d;
    // A union current has one definition for the whole family. A query that has fewer rows, more
    // rows or different rows for it is refused, not merged.
    if (!same) {
      throw err_on_the_fly_integrity_owned(
          fmt::format("query-family semantic current {} has conflicting definitions", union_ids[i]));
    }
  }
  // Raised only after the rows and definitions have passed, and after the old value has served as
  // this query's destination.
  add_query_family_census_count(census.query_count, 1, "query-family query count");
  add_query_family_census_count(census.amplitude_destination_count, 1, "query-family amplitude destination count");
}

// Counts each union current and its rows once, however many traces contained them, and fills the
// source, contribution and finalization groups. It adds to the counters, so a second call on the
// same state would count the rows twice.
void finish_union_census(QueryFamilyConstructionState& state, const PreparedDirectTemplateMapping& mapping) {
  using namespace trace_absorption_rules;
  QueryFamilyCensus& c = state.census;
  for (const auto& [key, entry] : state.currents) {
    // An entry is created before its definition is stored, so one without a definition comes from
    // an absorption that did not finish.
    if (!entry.definition) inconsistent("query-family union current has no semantic definition");
    const UnionCurrentDefinition& d = *entry.definition;
    add_query_family_census_count(c.union_current_component_count, d.component_count,
                                  "union current component count");
    const std::uint32_t stage = current_stage(key.key);
    if (d.source_key) {
      add_query_family_census_count(c.union_source_rows, 1, "union source rows");
      // The group key is the process, the stage and the prepared executor that the mapping gives
      // for the row's key.
      state.executor_groups[kSourceGroups].emplace(key.family_digest, stage,
                                                   prepared_operation_executor(mapping, *d.source_key));
    }
    for (const UnionContributionDefinition& contribution : d.contributions) {
      add_query_family_census_count(c.union_contribution_rows, 1, "union contribution rows");
      state.executor_groups[kContributionGroups].emplace(key.family_digest, stage,
                                                         prepared_operation_executor(mapping, contribution.key));
    }
    if (d.finalization_key) {
      add_query_family_census_count(c.union_finalization_rows, 1, "union finalization rows");
      state.executor_groups[kFinalizationGroups].emplace(key.family_digest, stage,
                                                         prepared_operation_executor(mapping, *d.finalization_key));
    }
  }
}

// Finishes the census after the last query: first the check of closures against queries, then the
// union counts, and last the comparison with the traces' totals.
void close_query_family_census(QueryFamilyConstructionState& state, const PreparedDirectTemplateMapping& mapping) {
  using namespace trace_absorption_rules;
  QueryFamilyCensus& c = state.census;
  c.source_frame_partition_count = on_the_fly_u32(state.process_digests.size(), "source-frame partition count");

  // Sets are used because a query may have several closures, which must count as one query and one
  // destination.
  std::set<Sha256Digest> closure_queries;
  std::set<std::uint32_t> destinations;
  for (const UnionClosure& closure : state.closures) {
    closure_queries.insert(closure.query_digest);
    destinations.insert(closure.destination);
  }
  // Distinct numbers that are as many as the queries and whose largest is one less must be exactly
  // 0 to query_count - 1. With 3 queries, 0, 1, 2 passes and 0, 1, 3 fails. The test for an empty
  // set comes first because rbegin could not be read there.
  const bool dense = destinations.size() == c.query_count &&
                     (destinations.empty() || *destinations.rbegin() == c.query_count - 1);
  // Comparing the digest sets catches a query that was absorbed without any closure.
  if (closure_queries != state.query_digests || !dense) {
    inconsistent("query-family closures do not retain one distinct destination per requested query");
  }

  // Has to run before the group sizes are read, because it fills three of the four groups and sets
  // the union row counts compared below.
  finish_union_census(state, mapping);
  c.union_current_count = on_the_fly_u32(state.currents.size(), "union current count");
  c.union_source_executor_groups =
      on_the_fly_u32(state.executor_groups[kSourceGroups].size(), "union source executor groups");
  c.union_contribution_executor_groups =
      on_the_fly_u32(state.executor_groups[kContributionGroups].size(), "union contribution executor groups");
  c.union_finalization_executor_groups =
      on_the_fly_u32(state.executor_groups[kFinalizationGroups].size(), "union finalization executor groups");
  c.union_closure_executor_groups =
      on_the_fly_u32(state.executor_groups[kClosureGroups].size(), "union closure executor groups");
  // Closures are not merged between queries, so the union has as many as the traces together.
  c.union_closure_rows = c.dynamic_closure_rows;

  // Projection totals must equal what was absorbed, while merging can only lower the union counts.
  // Two queries with 5 currents each, 3 of them shared, give 10 occurrences and 7 union currents.
  const bool consistent = c.projection_post_current_count == c.dynamic_current_occurrence_count &&
                          c.projection_post_contribution_count == c.dynamic_contribution_rows &&
                          c.projection_post_closure_count == c.dynamic_closure_rows &&
                          c.union_current_count <= c.projection_post_current_count &&
                          c.union_current_component_count <= c.dynamic_current_component_occurrence_count &&
                          c.union_source_rows <= c.dynamic_source_rows &&
                          c.union_contribution_rows <= c.dynamic_contribution_rows &&
                          c.union_finalization_rows <= c.dynamic_finalization_rows;
  if (!consistent) inconsistent("query-family union census is inconsistent with its local traces");
  // The mirrored counts repeat the totals over all traces, not the merged union counts, and are
  // set only once the census has passed its check.
  c.mirrored_source_rows = c.dynamic_source_rows;
  c.mirrored_contribution_rows = c.dynamic_contribution_rows;
  c.mirrored_finalization_rows = c.dynamic_finalization_rows;
  c.mirrored_closure_rows = c.dynamic_closure_rows;
}

}  // namespace trindle
