// Validation of a constructed recurrence program: every table visited once in order, with running
// packed offsets, before anything lowers the program.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/deferred_label.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/program/closure_proof.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {
namespace {

// The largest row count a table may have, inclusive. A table of that size has dense IDs 0 to
// 0xFFFFFFFE, so each row index still fits in a u32.
constexpr std::uint64_t kProgramIdDomain = 0xFFFFFFFFull;

// Takes the messages that have nothing to format. A plain literal converts equally well to either
// overload's parameter, and the non-template one wins the tie.
[[noreturn]] void fail_program(std::string message) { throw TrindleError::invalid_argument(std::move(message)); }

template <typename... Args>
[[noreturn]] void fail_program(fmt::format_string<Args...> format, Args&&... args) {
  fail(ErrorKind::InvalidArgument, format, std::forward<Args>(args)...);
}

// The strategy a current's helicity identity names, by its text where it is one.
std::string program_strategy_text(std::uint32_t kind) {
  // The kind is a raw number that may lie outside the enumeration when a row is bad, and this text
  // goes into the error about that very row. Only 0 to 2 are cast to a strategy; a kind of 7
  // prints as "7".
  if (kind <= 2) return std::string(recurrence_strategy_name(static_cast<RecurrenceStrategy>(kind)));
  return std::to_string(kind);
}

// Advances the running offset of a packed table, where each owner's range starts at the end of the
// range before it. Counts 2, 0 and 3 require starts 0, 2 and 2 and leave the offset at 5. A sum
// that overflows fails instead of wrapping to a small offset that a later start could match.
void grow_packed(std::uint64_t& packed, std::uint64_t count, std::string_view label) {
  if (!checked_add(packed, count, packed)) fail_program("{} exceeds u64", label);
}

// Runs before the table passes, whose dense-ID tests compare u32 IDs with size_t row indices. The
// first table over the limit, in the order listed, decides the message.
void check_table_sizes(const RecurrenceProgram& program) {
  const struct {
    std::size_t rows;
    std::string_view message;
  } tables[] = {
      {program.currents.size(), "recurrence current count exceeds the u32 ID domain"},
      {program.dynamic_color_states.size(), "recurrence dynamic color-state count exceeds u32"},
      {program.contributions.size(), "recurrence contribution count exceeds the u32 ID domain"},
      {program.finalizations.size(), "recurrence finalization count exceeds the u32 ID domain"},
      {program.replay_targets.size(), "recurrence replay-target count exceeds the u32 ID domain"},
      {program.closure_terms.size(), "recurrence closure count exceeds the u32 ID domain"},
      {program.resolved_helicities.size(), "recurrence resolved-helicity count exceeds u32"},
      {program.amplitude_destinations.size(), "recurrence amplitude-destination count exceeds u32"},
  };
  // The comparison is strict, so a table with exactly 0xFFFFFFFF rows still passes.
  for (const auto& table : tables) {
    if (table.rows > kProgramIdDomain) fail_program(std::string(table.message));
  }
}

// Returns the number of non-source currents.
std::uint64_t check_program_currents(const RecurrenceProgram& program) {
  const RecurrenceStrategy strategy = program.strategy;
  const auto strategy_kind = static_cast<std::uint32_t>(strategy);
  std::uint64_t packed = 0;
  std::uint64_t fan_in = 0;
  std::uint64_t non_source = 0;
  for (std::size_t i = 0; i < program.currents.size(); ++i) {
    const RecurrenceCurrent& current = program.currents[i];
    // An ID must equal its row index, which lets other tables use it directly as a subscript. It
    // also rules out duplicates and gaps: row 1 has to carry ID 1.
    if (current.id != i) fail_program("recurrence current row {} has non-dense id {}", i, current.id);
    // After this test all currents share the strategy's kind, so the ancestry gathering for
    // closures either skips all parents of a term or none of them.
    if (current.helicity_identity.kind != strategy_kind) {
      fail_program("recurrence current {} uses strategy {} in a {} program", i,
                   program_strategy_text(current.helicity_identity.kind), recurrence_strategy_name(strategy));
    }
    if (current.dynamic_color_state >= program.dynamic_color_states.size()) {
      fail_program("recurrence current {} references unknown dynamic LC color state {}", i, current.dynamic_color_state);
    }
    // Demanding the exact offset, not merely a range in bounds, is what excludes overlaps and gaps
    // between currents. A source current contributes a count of 0, so its start must equal that of
    // the next current.
    if (current.contribution_start != packed) {
      fail_program("recurrence current {} contribution range starts at {}, expected packed offset {}", i,
                   current.contribution_start, packed);
    }
    // Bounds the range by the contribution table before the loop at the end of this body indexes
    // with it.
    const TableRange range = checked_table_range_with(current.contribution_start, current.contribution_count, program.contributions.size(),
                                 deferred_label("recurrence current {} contribution", i));
    grow_packed(packed, current.contribution_count, "recurrence current contribution");
    if (!checked_add(fan_in, current.contribution_count, fan_in)) fail_program("recurrence fan-in sum exceeds u64");
    // Kind 0 marks a source current: it begins a chain, so it has no contributions and no
    // finalization. Any other kind needs at least one contribution and a finalization, and carries
    // no source factor.
    if (current.kind == 0) {
      if (current.contribution_count != 0 || current.finalization) {
        fail_program("source current {} must not have contributions or finalization", i);
      }
      // Where the exact source factor comes from depends on the strategy: the all-flow union must
      // leave it out, and the other strategies must store it on the current.
      if (strategy == RecurrenceStrategy::AllFlowUnion) {
        if (current.source_factor) fail_program("all-flow-union source current {} must take its factor from runtime dispatch", i);
      } else if (!current.source_factor) {
        fail_program("{} source current {} requires an exact source factor", recurrence_strategy_name(strategy), i);
      }
    } else {
      if (current.source_factor) fail_program("non-source current {} cannot carry a source factor", i);
      ++non_source;
      if (current.contribution_count == 0) fail_program("non-source current {} requires at least one contribution", i);
      if (!current.finalization) fail_program("non-source current {} requires exactly one finalization", i);
      // The link is checked in both directions: the current names a finalization, and that row
      // must name the current back. Two currents therefore cannot share one finalization, because
      // its single owner field could match only one of them.
      const std::uint32_t f = *current.finalization;
      if (f >= program.finalizations.size()) fail_program("current {} references unknown finalization {}", i, f);
      if (program.finalizations[f].current != i) {
        fail_program("current {} references finalization {} owned by current {}", i, f, program.finalizations[f].current);
      }
    }
    // The range gives the owner by position and the row gives it by ID; both must agree, so that
    // walking a current's range yields its own contributions and no others.
    for (std::uint64_t j = range.start; j < range.end; ++j) {
      const RecurrenceContribution& contribution = program.contributions[j];
      if (contribution.result_current != i) {
        fail_program("contribution {} is packed under current {} but targets current {}", contribution.id, i,
                     contribution.result_current);
      }
    }
  }
  // Catches rows behind the last range, which no current would own. With counts 2, 0 and 3 and a
  // table of 6 contributions, the sums are 5 and row 5 is left over.
  if (packed != program.contributions.size() || fan_in != program.contributions.size()) {
    fail_program("stored contribution count {} does not equal packed fan-in sum {}", program.contributions.size(), fan_in);
  }
  return non_source;
}

// Checks each contribution against the currents it connects. The state templates stored on the row
// are copies of those on the currents, so any disagreement between the two is an error.
void check_program_contributions(const RecurrenceProgram& program) {
  for (std::size_t j = 0; j < program.contributions.size(); ++j) {
    const RecurrenceContribution& contribution = program.contributions[j];
    if (contribution.id != j) fail_program("recurrence contribution row {} has non-dense id {}", j, contribution.id);
    const std::uint32_t result = contribution.result_current;
    if (result >= program.currents.size()) fail_program("contribution {} references unknown result current {}", j, result);
    // Parent IDs and semantic parent templates are parallel lists. Their lengths must agree before
    // the loop below reads both with one index.
    const std::size_t parents = contribution.parent_current_ids.size();
    if (parents != contribution.semantic_parent_state_templates.size()) {
      fail_program("contribution {} has {} parent current IDs but {} semantic parent states", j, parents,
                   contribution.semantic_parent_state_templates.size());
    }
    const std::uint32_t result_template = program.currents[result].state_template;
    if (contribution.result_state_template != result_template) {
      fail_program("contribution {} result-state template {} does not match current {} state template {}", j,
                   contribution.result_state_template, result, result_template);
    }
    for (std::size_t k = 0; k < parents; ++k) {
      const std::uint32_t p = contribution.parent_current_ids[k];
      // Parents must come strictly earlier in the current table, which rules out cycles and lets
      // currents be computed in ID order. For result 4 only parents 0 to 3 pass. As the result was
      // bounded above, this also bounds the parent subscript on the next line.
      if (p >= result) fail_program("contribution {} parent {} current {} does not precede result current {}", j, k, p, result);
      const std::uint32_t parent_template = program.currents[p].state_template;
      if (parent_template != contribution.semantic_parent_state_templates[k]) {
        fail_program("contribution {} parent {} current {} has state template {}, expected {}", j, k, p, parent_template,
                     contribution.semantic_parent_state_templates[k]);
      }
    }
    // Factors are exact numbers, so this is a test for true zero with no tolerance: a tiny nonzero
    // factor passes.
    if (contribution.factor.is_zero()) fail_program("recurrence contribution {} has zero exact factor", j);
  }
}

// Relies on the currents pass, which supplies the count and has shown that each non-source current
// owns a finalization of its own. Equal counts then leave no finalization without an owner.
void check_program_finalizations(const RecurrenceProgram& program, std::uint64_t non_source) {
  if (program.finalizations.size() != non_source) {
    fail_program("recurrence has {} finalizations for {} non-source currents", program.finalizations.size(), non_source);
  }
  for (std::size_t f = 0; f < program.finalizations.size(); ++f) {
    const RecurrenceFinalization& finalization = program.finalizations[f];
    if (finalization.id != f) fail_program("recurrence finalization row {} has non-dense id {}", f, finalization.id);
    const std::uint32_t c = finalization.current;
    if (c >= program.currents.size()) fail_program("finalization {} references unknown current {}", f, c);
    const RecurrenceCurrent& current = program.currents[c];
    if (current.kind == 0) fail_program("finalization {} references source current {}", f, c);
    // The reverse of the link test made on the currents: the owner must record exactly this row,
    // so a second row that names the same current fails here.
    if (current.finalization != f) fail_program("finalization {} is not the unique finalization recorded by current {}", f, c);
    if (finalization.propagator_template != current.propagator_template) {
      fail_program("finalization {} propagator template {} does not match current {} template {}", f,
                   optional_number_text(finalization.propagator_template), c,
                   optional_number_text(current.propagator_template));
    }
    if (finalization.factor.is_zero()) fail_program("recurrence finalization {} has zero exact factor", f);
  }
}

// Covered physical sectors and materialized representatives, by sector.
struct ReplayCoverage {
  std::vector<bool> covered;
  std::vector<bool> materialized;
  // Equals the number of true entries in the covered list: a repeated physical sector fails before
  // the count is raised, so no sector is counted twice.
  std::uint64_t covered_count = 0;
};

// Checks each replay target by itself and returns which sectors the targets reach. How that
// coverage must fit the strategy and the destinations is left to the next check, so an empty
// target table passes here.
ReplayCoverage check_program_replay_targets(const RecurrenceProgram& program) {
  std::uint64_t n = 0;
  for (const RecurrenceCurrent& current : program.currents) {
    // The number of source slots is one more than the highest slot that a current supports: slots
    // 0, 1 and 2 give 3, and no slots at all give 0. The slot is widened before the addition,
    // because 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits.
    for (const std::uint32_t slot : current.support_source_slots) n = std::max<std::uint64_t>(n, std::uint64_t{slot} + 1);
  }
  ReplayCoverage coverage{std::vector<bool>(program.physical_sector_count, false),
                          std::vector<bool>(program.physical_sector_count, false), 0};
  // Holds, per slot, one plus the index of the last target that used it, so the list need not be
  // cleared between targets. Target 0 stamps 1 and target 1 stamps 2, so stamps left by target 0
  // do not look like repeats. For target 1 with the mapping 2, 0, 2, the third entry finds the
  // stamp 2 in slot 2 and fails.
  std::vector<std::uint64_t> seen(n, 0);
  for (std::size_t t = 0; t < program.replay_targets.size(); ++t) {
    const RecurrenceReplayTarget& target = program.replay_targets[t];
    if (target.id != t) fail_program("recurrence replay-target row {} has non-dense id {}", t, target.id);
    // Both sectors subscript the coverage lists below, so they are bounded first.
    if (target.representative_sector >= program.physical_sector_count ||
        target.physical_sector >= program.physical_sector_count) {
      fail_program("recurrence replay target {} references an unknown physical sector", t);
    }
    // A physical sector may be the target of one row only, whereas a representative sector may
    // serve several rows, so its flag is simply set again.
    if (coverage.covered[target.physical_sector]) {
      fail_program("physical sector {} has multiple recurrence replay targets", target.physical_sector);
    }
    coverage.covered[target.physical_sector] = true;
    ++coverage.covered_count;
    coverage.materialized[target.representative_sector] = true;
    if (target.source_permutation.size() != n) {
      fail_program("recurrence replay target {} source permutation has length {}, expected {}", t,
                   target.source_permutation.size(), n);
    }
    // The length is compared first, since the sign test alone would accept a list that is too
    // short, even an empty one. With no source slots, an empty list is the right one.
    const bool signs = target.momentum_signs.size() == n &&
                       std::all_of(target.momentum_signs.begin(), target.momentum_signs.end(),
                                   [](std::int32_t sign) { return sign == -1 || sign == 1; });
    if (!signs) fail_program("recurrence replay target {} has an invalid momentum-sign mapping", t);
    // A permutation: every entry below n and none twice (the sorted list reads 0 .. n-1).
    for (const std::uint32_t slot : target.source_permutation) {
      if (slot >= n || seen[slot] == t + 1) fail_program("recurrence replay target {} source mapping is not a permutation", t);
      seen[slot] = t + 1;
    }
  }
  return coverage;
}

// Ties replay targets to the strategy: topology replay needs them and the all-flow union forbids
// them. The remaining strategy may go without, but if it has targets they meet the same coverage
// rules.
void check_program_replay_strategy(const RecurrenceProgram& program, const ReplayCoverage& coverage) {
  const RecurrenceStrategy strategy = program.strategy;
  if (strategy == RecurrenceStrategy::TopologyReplay && program.replay_targets.empty()) {
    fail_program("topology-replay recurrence requires replay targets");
  }
  if (strategy == RecurrenceStrategy::AllFlowUnion && !program.replay_targets.empty()) {
    fail_program("all-flow-union recurrence must not carry topology-replay targets");
  }
  if (program.replay_targets.empty()) return;
  const std::string_view name = recurrence_strategy_name(strategy);
  // As no sector is counted twice, an equal count means that each physical sector has exactly one
  // target. With 4 sectors and targets for 0, 1 and 3, the count is 3 and the program is rejected.
  if (coverage.covered_count != program.physical_sector_count) {
    fail_program("{} recurrence replay covers {} of {} physical sectors", name, coverage.covered_count,
                 program.physical_sector_count);
  }
  // The two loops below show that the sectors named by amplitude destinations are exactly the
  // representative sectors: first that no destination lies outside them, then that none of them
  // lacks a destination.
  std::vector<bool> destined(program.physical_sector_count, false);
  for (const RecurrenceAmplitudeDestination& destination : program.amplitude_destinations) {
    // The bound is needed here because the pass over the destinations, which also checks it, runs
    // later in validation.
    if (destination.physical_sector >= program.physical_sector_count ||
        !coverage.materialized[destination.physical_sector]) {
      fail_program("{} amplitude destination {} targets non-materialized sector {}", name, destination.id,
                   destination.physical_sector);
    }
    destined[destination.physical_sector] = true;
  }
  for (std::size_t sector = 0; sector < coverage.materialized.size(); ++sector) {
    if (coverage.materialized[sector] && !destined[sector]) {
      fail_program("recurrence replay materialized sector {} has no amplitude destination", sector);
    }
  }
}

// Resolved helicities exist only for strategies that fix the helicity in the program. The all-flow
// union must have none and returns early; the other two must have at least one.
void check_program_resolved_helicities(const RecurrenceProgram& program) {
  const RecurrenceStrategy strategy = program.strategy;
  const bool none = program.resolved_helicities.empty();
  if (strategy == RecurrenceStrategy::ContractedColorUnion && none) {
    fail_program("contracted-color recurrence requires resolved-helicity destinations");
  }
  if (strategy == RecurrenceStrategy::AllFlowUnion) {
    if (!none) fail_program("all-flow-union recurrence must select source helicity at runtime");
    return;
  }
  if (strategy == RecurrenceStrategy::TopologyReplay && none) {
    fail_program("topology-replay recurrence requires resolved-helicity destinations");
  }
  // The public count may exceed the retained rows, as with 16 public assignments and 10 active
  // helicities, but it may not fall below them.
  if (program.public_helicity_count < program.resolved_helicities.size()) {
    fail_program("recurrence has {} active helicities but retains only {} public assignments",
                 program.resolved_helicities.size(), program.public_helicity_count);
  }
  for (std::size_t h = 0; h < program.resolved_helicities.size(); ++h) {
    const RecurrenceResolvedHelicity& helicity = program.resolved_helicities[h];
    if (helicity.id != h) fail_program("resolved-helicity row {} has non-dense id {}", h, helicity.id);
    if (helicity.source_states.size() != helicity.public_helicities.size()) {
      fail_program("resolved helicity {} has inconsistent source-state and public-helicity dimensions", h);
    }
    for (std::size_t k = 0; k < helicity.source_states.size(); ++k) {
      // Source states must be listed by slot, with entry k holding slot k. The closure check
      // depends on this order when it compares a sorted ancestry with the list entry by entry.
      if (helicity.source_states[k].slot != k) fail_program("resolved helicity {} does not cover source slot {} canonically", h, k);
    }
  }
}

// Closure terms are packed under their destinations in the same way as contributions under
// currents: exact start, bounded range, agreement on the owner, and a final total that leaves no
// term outside the ranges.
void check_program_destinations(const RecurrenceProgram& program) {
  const RecurrenceStrategy strategy = program.strategy;
  std::uint64_t packed = 0;
  for (std::size_t d = 0; d < program.amplitude_destinations.size(); ++d) {
    const RecurrenceAmplitudeDestination& destination = program.amplitude_destinations[d];
    if (destination.id != d) fail_program("amplitude destination row {} has non-dense id {}", d, destination.id);
    if (destination.physical_sector >= program.physical_sector_count) {
      fail_program("amplitude destination {} references unknown physical sector {}", d, destination.physical_sector);
    }
    // Topology replay and the contracted-color union need a helicity that exists in the table; the
    // all-flow union must leave it unset. The closure term check later subscripts the helicity
    // table on the strength of this.
    const auto& helicity = destination.resolved_helicity;
    if (strategy == RecurrenceStrategy::TopologyReplay) {
      if (!helicity) fail_program("topology-replay amplitude destination {} lacks a helicity", d);
      if (*helicity >= program.resolved_helicities.size()) {
        fail_program("amplitude destination {} references unknown resolved helicity {}", d, *helicity);
      }
    } else if (strategy == RecurrenceStrategy::ContractedColorUnion) {
      if (!helicity) fail_program("contracted-color amplitude destination {} lacks a helicity", d);
      if (*helicity >= program.resolved_helicities.size()) {
        fail_program("contracted-color amplitude destination {} references unknown resolved helicity {}", d, *helicity);
      }
    } else if (helicity) {
      fail_program("all-flow-union amplitude destination {} fixes a helicity", d);
    }
    // A destination without closure terms is allowed, but its start must still equal the running
    // offset.
    if (destination.closure_start != packed) {
      fail_program("amplitude destination {} closure range starts at {}, expected packed offset {}", d,
                   destination.closure_start, packed);
    }
    const TableRange range = checked_table_range_with(destination.closure_start, destination.closure_count, program.closure_terms.size(),
                                 deferred_label("amplitude destination {} closure", d));
    grow_packed(packed, destination.closure_count, "amplitude-destination closure");
    for (std::uint64_t c = range.start; c < range.end; ++c) {
      const RecurrenceClosureTerm& term = program.closure_terms[c];
      if (term.destination != d) {
        fail_program("closure term {} is packed under destination {} but points to destination {}", term.id, d,
                     term.destination);
      }
    }
  }
  // Each range has passed its own bounds by now, so a difference here means that terms remain
  // after the last destination's range.
  if (packed != program.closure_terms.size()) {
    fail_program("packed amplitude-destination ranges cover {} of {} terms", packed, program.closure_terms.size());
  }
}

// The ancestry of `parents` into `out` (cleared first), with the messages of closure_helicity_ancestry.
void gather_closure_ancestry(std::span<const std::uint32_t> parents, std::span<const RecurrenceCurrent> currents,
                             std::vector<RecurrenceSourceState>& out) {
  // Clearing a vector keeps its capacity, so a caller that passes the same buffer for many terms
  // avoids a new allocation each time.
  out.clear();
  for (const std::uint32_t parent : parents) {
    if (parent >= currents.size()) fail_program("closure parent current is absent");
    const RecurrenceHelicityIdentity& identity = currents[parent].helicity_identity;
    // Parents whose identity has kind 1 add nothing to the ancestry. If all parents are of that
    // kind, the result is empty and cannot overlap.
    if (identity.kind == 1) continue;
    out.insert(out.end(), identity.ancestry.begin(), identity.ancestry.end());
  }
  // Sorting puts the entries into slot order whatever the order of the parents, and the loop then
  // compares neighbours only. This needs an ordering that places equal slots side by side. Parents
  // covering slots 0, 2 and 1 sort to 0, 1, 2 and pass; parents covering 0, 2 and 2 end with equal
  // neighbours, meaning that one source would enter the closure twice.
  std::sort(out.begin(), out.end());
  for (std::size_t k = 1; k < out.size(); ++k) {
    if (out[k].slot == out[k - 1].slot) fail_program("closure parent helicity ancestries overlap");
  }
}

// Runs after the destinations have been checked, because it follows a term to its destination and
// from there to a resolved helicity.
void check_program_closure_terms(const RecurrenceProgram& program) {
  std::vector<RecurrenceSourceState> ancestry;
  for (std::size_t c = 0; c < program.closure_terms.size(); ++c) {
    const RecurrenceClosureTerm& term = program.closure_terms[c];
    if (term.id != c) fail_program("recurrence closure row {} has non-dense id {}", c, term.id);
    if (term.destination >= program.amplitude_destinations.size()) {
      fail_program("closure term {} references unknown amplitude destination {}", c, term.destination);
    }
    if (term.factor.is_zero()) fail_program("recurrence closure term {} has zero exact factor", c);
    // The ancestry helper bounds the parents too, but its message cannot name the term, so the
    // test is made here first.
    for (const std::uint32_t parent : term.parent_current_ids) {
      if (parent >= program.currents.size()) fail_program("closure term {} references unknown parent current {}", c, parent);
    }
    const RecurrenceAmplitudeDestination& destination = program.amplitude_destinations[term.destination];
    // A destination that fixes no helicity offers no source states to compare with, so the
    // ancestry test does not apply to its terms.
    if (!destination.resolved_helicity) continue;
    // Checked by the destinations for the strategies that fix helicities.
    TRINDLE_INVARIANT(*destination.resolved_helicity < program.resolved_helicities.size(), "closure destination helicity");
    gather_closure_ancestry(term.parent_current_ids, program.currents, ancestry);
    const auto& states = program.resolved_helicities[*destination.resolved_helicity].source_states;
    // The four-iterator form also compares the lengths, so a missing source fails as surely as a
    // wrong state. If the helicity lists slots 0 to 3 and the parents bring 0, 1 and 3, the term
    // is rejected. A match means that the parents together use each source once, in the state the
    // destination asks for.
    if (!std::equal(ancestry.begin(), ancestry.end(), states.begin(), states.end())) {
      fail_program("closure term {} ancestry does not match amplitude destination {}", c, destination.id);
    }
  }
}

// An absent runtime list matches nothing, not even an empty parent list of a term.
bool same_parent_list(const std::optional<std::vector<std::uint32_t>>& runtime, const std::vector<std::uint32_t>& term) {
  return runtime && *runtime == term;
}

}  // namespace

// Returns the ancestry as a new list in sorted order. An unknown parent, or two parents that share
// a source slot, raises an error instead of giving a partial result.
std::vector<RecurrenceSourceState> closure_helicity_ancestry(std::span<const std::uint32_t> parents,
                                                             std::span<const RecurrenceCurrent> currents) {
  std::vector<RecurrenceSourceState> ancestry;
  gather_closure_ancestry(parents, currents, ancestry);
  return ancestry;
}

void validate_program_closure_proofs(const RecurrenceProgram& program) {
  // An absent proof reads as an empty one: no group owns a closure term.
  const ClosureProofBundle* bundle = program.closure_proofs ? &*program.closure_proofs : nullptr;
  if (bundle != nullptr) {
    // The structure of the proof tables is validated before anything is hashed or followed. The
    // completeness digest is then recomputed from all four tables and compared with the stored
    // one, so a row changed after the digest was taken is noticed.
    validate_closure_proof_groups(bundle->contributions, bundle->groups, bundle->reflection_certificates,
                                  bundle->three_line_certificates);
    const SemanticDigest completeness = closure_proof_semantic_completeness_digest(
        bundle->contributions, bundle->groups, bundle->reflection_certificates, bundle->three_line_certificates);
    if (!(completeness == bundle->completeness_digest)) {
      fail_program("recurrence closure proof semantic completeness digest mismatch");
    }
    for (std::size_t i = 0; i < bundle->contributions.size(); ++i) {
      const ClosureProofContribution& contribution = bundle->contributions[i];
      // The destination is optional. When it is given, the sector and helicity stored with the
      // contribution must equal those of the destination row, including the case where the
      // helicity is unset on both sides.
      if (contribution.target_destination) {
        const std::uint32_t t = *contribution.target_destination;
        if (t >= program.amplitude_destinations.size()) {
          fail_program("closure proof contribution {} references absent destination {}", i, t);
        }
        const RecurrenceAmplitudeDestination& destination = program.amplitude_destinations[t];
        if (destination.physical_sector != contribution.target_sector ||
            destination.resolved_helicity != contribution.target_helicity) {
          fail_program("closure proof contribution {} target does not match destination {}", i, destination.id);
        }
      }
      // Single parent entries may be absent and are passed over here; those present must name an
      // existing current.
      for (const std::optional<std::uint32_t>& parent : contribution.runtime_parent_ids) {
        if (parent && *parent >= program.currents.size()) {
          fail_program("closure proof contribution {} references absent runtime parent current {}", i, *parent);
        }
      }
    }
  }
  // One flag per closure term, used to show that groups and terms pair up: a second claim on a
  // term fails at once, and the loop at the end finds terms that no group claimed.
  std::vector<bool> owned(program.closure_terms.size(), false);
  if (bundle != nullptr) {
    for (const ClosureProofGroup& group : bundle->groups) {
      const std::uint32_t g = group.id;
      // A program's proof must not refer to direct rows yet, so a group that already carries such
      // an ID is refused even if the rest of it is consistent.
      if (group.direct_row) fail_program("program closure proof group {} must not contain a lowered direct row ID", g);
      // Groups without a runtime term own nothing in the program, so the comparisons below do not
      // concern them.
      if (!group.runtime_term) continue;
      const std::uint32_t t = *group.runtime_term;
      if (t >= program.closure_terms.size()) fail_program("closure proof group {} references absent runtime closure term {}", g, t);
      if (owned[t]) fail_program("runtime closure term {} is owned by multiple proof groups", t);
      owned[t] = true;
      const RecurrenceClosureTerm& term = program.closure_terms[t];
      // The exact sum stored for the group must equal the factor of the term, with no rounding
      // allowed for.
      if (!(group.summed_factor == term.factor)) {
        fail_program("closure proof group {} factor does not match runtime closure term {}", g, t);
      }
      const TableRange range = checked_table_range_with(group.contribution_start, group.contribution_count, bundle->contributions.size(),
                                   deferred_label("closure proof group {} contribution", g));
      for (std::uint64_t k = range.start; k < range.end; ++k) {
        const ClosureProofContribution& contribution = bundle->contributions[k];
        // Each contribution in the group must agree with the term on destination, template, color
        // witness and the full parent list in order. Parents 3 and 5 do not match a term that
        // lists 5 and 3.
        const bool describes = contribution.target_destination == term.destination &&
                               contribution.template_id == term.template_id &&
                               contribution.color_witness_term == term.color_witness_term &&
                               same_parent_list(runtime_parent_currents(contribution), term.parent_current_ids);
        if (!describes) fail_program("closure proof group {} does not describe runtime closure term {}", g, t);
      }
    }
  }
  // This also settles the case of a missing proof: with three closure terms and no proof, term 0
  // fails here, so only a program without closure terms can do without one.
  for (std::size_t t = 0; t < owned.size(); ++t) {
    if (!owned[t]) fail_program("runtime closure term {} has no closure proof group", t);
  }
}

// Stops at the first violation by throwing and changes nothing. The order matters: the
// finalization check takes the non-source count from the currents, the replay strategy check takes
// the coverage from the targets, and the closure term check relies on the helicities that the
// destination check has bounded.
void RecurrenceProgram::validate() const {
  if (physical_sector_count == 0) fail_program("recurrence requires physical LC sectors");
  if (public_helicity_count == 0) fail_program("recurrence retains no public helicities");
  check_table_sizes(*this);
  const std::uint64_t non_source = check_program_currents(*this);
  check_program_contributions(*this);
  check_program_finalizations(*this, non_source);
  const ReplayCoverage coverage = check_program_replay_targets(*this);
  check_program_replay_strategy(*this, coverage);
  check_program_resolved_helicities(*this);
  check_program_destinations(*this);
  check_program_closure_terms(*this);
  validate_program_closure_proofs(*this);
}

// Takes the tables by value and moves them into the program, so a caller that moves its arguments
// in avoids copying them. The program is returned only after validation succeeds; on failure the
// exception leaves and the tables are destroyed with the local program.
RecurrenceProgram RecurrenceProgram::create(RecurrenceStrategy strategy, std::uint32_t physical_sector_count,
                                            std::uint64_t public_helicity_count,
                                            std::vector<LCColorState> dynamic_color_states,
                                            std::vector<RecurrenceCurrent> currents,
                                            std::vector<RecurrenceContribution> contributions,
                                            std::vector<RecurrenceFinalization> finalizations,
                                            std::vector<RecurrenceReplayTarget> replay_targets,
                                            std::vector<RecurrenceResolvedHelicity> resolved_helicities,
                                            std::vector<RecurrenceAmplitudeDestination> amplitude_destinations,
                                            std::vector<RecurrenceClosureTerm> closure_terms,
                                            ClosureProofBundle closure_proofs) {
  RecurrenceProgram program;
  program.strategy = strategy;
  program.physical_sector_count = physical_sector_count;
  program.public_helicity_count = public_helicity_count;
  program.dynamic_color_states = std::move(dynamic_color_states);
  program.currents = std::move(currents);
  program.contributions = std::move(contributions);
  program.finalizations = std::move(finalizations);
  program.replay_targets = std::move(replay_targets);
  program.resolved_helicities = std::move(resolved_helicities);
  program.amplitude_destinations = std::move(amplitude_destinations);
  program.closure_terms = std::move(closure_terms);
  // Asks the vectors to give back capacity left over from building them. The request is not
  // binding, and the contents stay the same either way.
  program.dynamic_color_states.shrink_to_fit();
  program.currents.shrink_to_fit();
  program.contributions.shrink_to_fit();
  program.finalizations.shrink_to_fit();
  program.replay_targets.shrink_to_fit();
  program.resolved_helicities.shrink_to_fit();
  program.amplitude_destinations.shrink_to_fit();
  program.closure_terms.shrink_to_fit();
  // The proof is set even if the bundle is empty, so validation compares its completeness digest
  // too; a default-built bundle does not count as an absent proof.
  program.closure_proofs = std::move(closure_proofs);
  program.validate();
  return program;
}

}  // namespace trindle
