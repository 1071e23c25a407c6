/*
 * Checks the tables of a direct plan against one another and throws InvalidArgument at the first
 * rule that input breaks. Header counts and table partitions come first, because the later passes
 * index through them; the currents follow, and yield the bindings that lead from source and
 * finalization rows back to their current. The row tables, row groups, contribution targets,
 * schedule, run lanes and closure proofs are then checked in that order, several of them through
 * one shared (stage, component base) index. Of the two entry points for a whole plan, one only
 * checks, while the other first marks missing initializing contributions and hands the targets it
 * looked up to the same checks.
 */
#include "recurrence/direct_plan/plan_validation.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "recurrence/direct_plan/current_schedule.hpp"
#include "recurrence/direct_plan/lane_runs.hpp"
#include "recurrence/direct_plan/plan_lookup.hpp"
#include "recurrence/program/closure_proof_digests.hpp"

namespace trindle {
namespace {

// Serves both as the longest table a u32 index may address and as the largest exclusive end of a
// u32 range, so the value 2^32 - 1 itself passes both kinds of test.
constexpr std::uint64_t kPlanU32Limit = std::numeric_limits<std::uint32_t>::max();
// Bit 1 of a contribution's flags. A row that carries it reads `momentum0` as a component count
// and must leave its second parent and second momentum absent, so the bit has to be tested before
// either field is interpreted.
constexpr std::uint32_t kCertifiedReuseFlag = 2;
// How many rows ahead the hash lookups of a sequential pass start loading their slots.
constexpr std::size_t kPlanLookAhead = 16;

// Optional row fields hold a sentinel in place of a value, so this test has to come before such a
// field is used as an index.
bool plan_present(std::uint32_t value) noexcept { return value != kDirectRowAbsent; }

// The end of a range that validation has proved to lie inside its table; checked all the same.
std::uint64_t checked_range_end(std::uint64_t start, std::uint64_t count, std::string_view overflow_message) {
  std::uint64_t end = 0;
  if (!checked_add(start, count, end)) fail_direct_plan(overflow_message);
  return end;
}

// The lookups over current arena bases that the row checks share, built once the currents are
// known to lie inside the arena: a bit per arena component while the arena is not much larger than
// the currents, else a hash set; (base, width) pairs only when a certified-reuse row asks.
class CurrentBaseIndex {
 public:
  // Chooses the storage by size: with 100 currents the limit is 64 * 100 + 4096 = 10496
  // components, so an arena of 10000 gets (10000 + 63) / 64 = 157 bit words, while one of 20000
  // gets the hash set. Only the chosen structure is sized for the data.
  explicit CurrentBaseIndex(const DirectRecurrencePlanParts& p)
      : currents_(p.currents),
        dense_(p.current_arena_components <= 64 * std::uint64_t{p.currents.size()} + 4096),
        bits_(dense_ ? (std::uint64_t{p.current_arena_components} + 63) / 64 : 0, 0),
        by_base_(dense_ ? 0 : p.currents.size()) {
    // The word index stays inside `bits_` only because check_plan_currents has already shown that
    // each current has at least one component and ends within the arena. Building the index from
    // unchecked currents would write out of range.
    for (const DirectCurrentRow& c : currents_) {
      if (dense_) {
        // Base 130, for example, sets bit 130 % 64 = 2 of word 130 / 64 = 2. A base used again in
        // another stage sets the same bit once more, which changes nothing.
        bits_[c.component_base / 64] |= std::uint64_t{1} << (c.component_base % 64);
      } else {
        // The stored 0 carries no meaning: lookups only ask whether the key is there, and any
        // value other than kMissing answers that.
        by_base_.insert(c.component_base, 0);
      }
    }
  }

  // True only for the first component of some current, not for a component inside one, and
  // regardless of stage. The value asked about comes from a row that is still being checked and
  // may lie past the arena, hence the word bound ahead of the bit test.
  bool names_base(std::uint32_t base) const noexcept {
    if (dense_) return base / 64 < bits_.size() && ((bits_[base / 64] >> (base % 64)) & 1U) != 0;
    return by_base_.find(base) != DirectPlanKeyMap::kMissing;
  }

  // Whether some current, in any stage, has exactly this base and width. It is not const because
  // the pair map is built by the first call that needs it. The width test has to precede the
  // narrowing to 16 bits: a count of 65537 would otherwise become 1 and match a one-component
  // current.
  bool names_base_with_count(std::uint32_t base, std::uint64_t count) {
    if (count > 0xFFFF) return false;
    if (!by_base_and_count_built_) {
      // Replaces the map that was constructed for zero keys. Sizing it for all currents keeps at
      // least half its slots free, and the probe loops of DirectPlanKeyMap depend on a free slot
      // to end a search for a key that is missing.
      by_base_and_count_ = DirectPlanKeyMap(currents_.size());
      for (const DirectCurrentRow& c : currents_) {
        by_base_and_count_.insert(base_count_key(c.component_base, c.component_count), 0);
      }
      by_base_and_count_built_ = true;
    }
    const std::uint64_t key = base_count_key(base, static_cast<std::uint16_t>(count));
    return by_base_and_count_.find(key) != DirectPlanKeyMap::kMissing;
  }

  // "{label} in row {row} does not name a current arena base".
  void check_names_current_base(std::string_view label, std::uint32_t value, std::uint64_t row) const {
    if (!names_base(value)) fail_direct_plan("{} in row {} does not name a current arena base", label, row);
  }

 private:
  // The base fills the low 32 bits and the count the bits above, so distinct pairs never share a
  // key: base 5 with count 3 gives 3 * 2^32 + 5 = 12884901893.
  static std::uint64_t base_count_key(std::uint32_t base, std::uint16_t count) noexcept {
    return (std::uint64_t{count} << 32) | base;
  }

  // Borrowed from the plan parts, which must outlive this index and keep their current table
  // unchanged, since the pair map may be filled from it long after construction.
  std::span<const DirectCurrentRow> currents_;
  // Has to stay declared ahead of `bits_` and `by_base_`: members are initialized in declaration
  // order, and the initializers of both read this one.
  bool dense_;
  std::vector<std::uint64_t> bits_;
  DirectPlanKeyMap by_base_;
  DirectPlanKeyMap by_base_and_count_{0};
  bool by_base_and_count_built_ = false;
};

// (stage, component base) -> the first current with that pair, over all currents.
DirectStageBaseIndex stage_base_map(std::span<const DirectCurrentRow> currents) {
  return DirectStageBaseIndex(currents, kPlanLookAhead);
}

// The propagated current that a contribution of a group in `stage` targets, or kMissing.
std::uint32_t propagated_target(const DirectStageBaseIndex& stage_bases, std::span<const DirectCurrentRow> currents,
                                std::uint16_t stage, std::uint32_t destination) noexcept {
  const std::uint32_t current = stage_bases.find(stage, destination);
  // A source current is found by the same lookup but cannot be the target of a contribution, so it
  // is reported just like an unknown pair. The comparison works for an index result because both
  // lookup classes define kMissing as 0xFFFFFFFF.
  if (current == DirectPlanKeyMap::kMissing || currents[current].node_kind == DirectNodeKind::Source) {
    return DirectPlanKeyMap::kMissing;
  }
  return current;
}

// Tests the plan's scalar counts and the presence of the tables that rows must refer to. It runs
// before the row checks because those take these counts as their bounds.
void check_plan_header(const DirectRecurrencePlanParts& p) {
  if (p.point_tile_size == 0) fail_direct_plan("point tile size must be positive");
  if (p.workspace_mib == 0) fail_direct_plan("workspace MiB must be positive");
  if (p.current_arena_components == 0) fail_direct_plan("current arena must contain at least one component");
  if (p.physical_lc_sectors == 0) fail_direct_plan("plan must retain at least one physical LC sector");
  if (p.retained_helicities == 0) fail_direct_plan("plan must retain at least one physical helicity");
  if (p.amplitude_destination_count == 0) fail_direct_plan("plan must contain at least one amplitude destination");
  // Closures are bounded by the count, whereas the destination pass walks the table, so the two
  // have to be equal for both passes to speak of the same destinations.
  if (p.amplitude_destination_count != p.amplitude_destinations.size()) {
    fail_direct_plan("amplitude destination count does not match its descriptor catalog");
  }
  if (p.external_source_count == 0) fail_direct_plan("plan must contain at least one external source");
  const std::pair<std::uint32_t, std::string_view> catalogs[] = {
      {p.state_template_count, "state templates"},
      {p.source_template_count, "source templates"},
      {p.dispatch_domain_count, "source templates or dispatch domains"},
      {p.direct_executor_count, "direct executors"},
  };
  for (const auto& [count, name] : catalogs) {
    if (count == 0) fail_direct_plan("{} catalog must not be empty", name);
  }
  // Each source-dispatch variant of such a plan is bounded by these two counts, and the plan must
  // have at least one variant, so a zero in either could never be satisfied. The other strategies
  // may leave both at zero.
  if (p.strategy == RecurrenceStrategy::AllFlowUnion &&
      (p.runtime_helicity_contract_count == 0 || p.runtime_helicity_variant_count == 0)) {
    fail_direct_plan("all-flow-union requires runtime-helicity contracts and variants");
  }
  if (p.momentum_forms.empty()) fail_direct_plan("plan must contain at least one momentum form");
  if (p.selector_domains.empty()) fail_direct_plan("plan must contain at least one selector domain");
  if (p.exact_factors.empty()) fail_direct_plan("plan must contain at least one exact factor");
  // The signs have no range of their own: sign k belongs to entry k of the source permutation
  // table, which is why the lengths must be equal and no replay target stores a start for them.
  if (p.replay_momentum_signs.size() != p.source_permutations.size() ||
      std::any_of(p.replay_momentum_signs.begin(), p.replay_momentum_signs.end(),
                  [](std::int32_t sign) { return sign != -1 && sign != 1; })) {
    fail_direct_plan("replay momentum signs must align one-to-one with source permutations");
  }
}

// Checks the start and count fields through which one table divides another. It must precede the
// passes that turn those fields into spans, because they treat a range that leaves its table as a
// broken invariant and no longer as an input error with a message of its own.
void check_plan_partitions(const DirectRecurrencePlanParts& p) {
  using Form = DirectMomentumForm;
  using Domain = DirectSelectorDomain;
  using Replay = DirectReplayTarget;
  using Destination = DirectAmplitudeDestination;
  using Helicity = DirectResolvedHelicity;
  using Variant = DirectSourceDispatchVariant;
  check_table_partition<Form>("momentum form", p.momentum_forms, &Form::term_start, &Form::term_count,
                              p.momentum_terms.size());
  check_table_partition<Domain>("selector domain", p.selector_domains, &Domain::word_start, &Domain::word_count,
                                p.selector_words.size());
  check_table_partition<Replay>("replay source permutation", p.replay_targets, &Replay::permutation_start,
                                &Replay::permutation_count, p.source_permutations.size());
  check_table_partition<Replay>("replay helicity map", p.replay_targets, &Replay::helicity_map_start,
                                &Replay::helicity_map_count, p.replay_helicity_map.size());
  check_table_partition<Destination>("amplitude destination closure", p.amplitude_destinations,
                                     &Destination::closure_start, &Destination::closure_count, p.closures.size());
  check_table_partition<Helicity>("resolved-helicity source state", p.resolved_helicities,
                                  &Helicity::source_state_start, &Helicity::source_state_count,
                                  p.source_state_assignments.size());
  check_table_partition<Helicity>("resolved-helicity source selection", p.resolved_helicities,
                                  &Helicity::source_selection_start, &Helicity::source_selection_count,
                                  p.resolved_source_selections.size());
  check_table_partition<Helicity>("resolved-helicity public value", p.resolved_helicities,
                                  &Helicity::public_value_start, &Helicity::public_value_count,
                                  p.public_helicities.size());
  check_table_partition<Variant>("source dispatch embedding", p.source_dispatch_variants, &Variant::embedding_start,
                                 &Variant::embedding_count, p.source_embeddings.size());
  check_table_partition<Variant>("source dispatch projection", p.source_dispatch_variants, &Variant::projection_start,
                                 &Variant::projection_count, p.source_projections.size());
}

// Checks each current and builds the reverse bindings. Every slot starts absent and may be filled
// once, and an absent slot left at the end is an error, so the returned vectors name exactly one
// current for each source and finalization row. Later passes index the current table with them
// directly.
DirectCurrentBindings check_plan_currents(const DirectRecurrencePlanParts& p,
                                          const DirectStageBaseIndex& stage_bases) {
  DirectCurrentBindings bindings{std::vector<std::uint32_t>(p.sources.size(), kDirectRowAbsent),
                                 std::vector<std::uint32_t>(p.finalizations.size(), kDirectRowAbsent)};
  for (std::size_t i = 0; i < p.currents.size(); ++i) {
    const DirectCurrentRow& c = p.currents[i];
    // With the ID equal to the position, other tables can name a current by ID and have it looked
    // up by index, as the closure-proof check does with its semantic parents.
    if (c.semantic_id != i) fail_direct_plan("current {} has non-canonical semantic ID {}", i, c.semantic_id);
    if (c.component_count == 0) fail_direct_plan("current {} has zero components", i);
    check_index_bound("current state template", c.state_template, p.state_template_count);
    // Widened before adding, since base 4294967295 plus 1 would wrap to 0 in 32 bits. The end is
    // exclusive and may equal the arena size: base 5 with 3 components ends at 8 and fits an arena
    // of 8. The 32-bit sums in check_arena_liveness rely on this test.
    const std::uint64_t end = std::uint64_t{c.component_base} + c.component_count;
    if (end > kPlanU32Limit) fail_direct_plan("current {} component range overflows u32", i);
    if (end > p.current_arena_components) fail_direct_plan("current {} component range exceeds the arena", i);
    check_index_bound("current momentum form", c.momentum_form, p.momentum_forms.size());
    check_index_bound("current selector domain", c.selector_domain, p.selector_domains.size());
    // Equal values are accepted: the interval includes both of its ends, so a current may be live
    // at a single step.
    if (c.last_use < c.first_use) fail_direct_plan("current {} has an inverted liveness interval", i);
    const auto index = static_cast<std::uint32_t>(i);
    if (i + kPlanLookAhead < p.currents.size()) {
      const DirectCurrentRow& ahead = p.currents[i + kPlanLookAhead];
      stage_bases.prefetch(ahead.stage, ahead.component_base);
    }
    // The index keeps the first current of each pair, so a current finds itself unless an earlier
    // one has the same stage and base. If currents 2 and 7 both sit in stage 1 at base 40, the
    // lookup made for 7 returns 2 and fails. The same base in different stages is allowed here;
    // whether such currents overlap in time is left to check_arena_liveness.
    if (stage_bases.find(c.stage, c.component_base) != index) {
      fail_direct_plan("stage {} has duplicate current component base {}", c.stage, c.component_base);
    }
    // The node kind decides which links a current may have: a source current has a source row and
    // no finalization, while a propagated current has no source row and may or may not have a
    // finalization.
    if (c.node_kind == DirectNodeKind::Source) {
      if (!plan_present(c.source_row)) fail_direct_plan("source current {} has no source row", i);
      if (plan_present(c.finalization_row)) fail_direct_plan("source current {} must not have a finalization row", i);
      if (c.source_row >= p.sources.size()) fail_direct_plan("source current {} row is out of bounds", i);
      std::uint32_t& bound = bindings.source_current[c.source_row];
      // A slot that is already filled means that an earlier current claimed the same row.
      // Overwriting it would lose that current, and the later comparison of the row with its
      // descriptor would cover only the last claimant.
      if (plan_present(bound)) fail_direct_plan("source row {} is referenced more than once", c.source_row);
      bound = index;
    } else {
      if (plan_present(c.source_row)) fail_direct_plan("propagated current {} must not have a source row", i);
      if (plan_present(c.finalization_row)) {
        check_index_bound("current finalization", c.finalization_row, p.finalizations.size());
        std::uint32_t& bound = bindings.finalization_current[c.finalization_row];
        if (plan_present(bound)) {
          fail_direct_plan("finalization row {} is referenced more than once", c.finalization_row);
        }
        bound = index;
      }
    }
  }
  // Repeated claims were refused in the loop, so an absent slot can only mean a row that no
  // current claims. When none is left, source rows and source currents correspond one to one. A
  // table with no rows passes, as there is nothing to find.
  if (std::find(bindings.source_current.begin(), bindings.source_current.end(), kDirectRowAbsent) !=
      bindings.source_current.end()) {
    fail_direct_plan("not every source row is referenced exactly once");
  }
  if (std::find(bindings.finalization_current.begin(), bindings.finalization_current.end(), kDirectRowAbsent) !=
      bindings.finalization_current.end()) {
    fail_direct_plan("not every finalization row is referenced exactly once");
  }
  return bindings;
}

// Checks the references of every source row, then compares the row with the current that claims
// it. It needs the bindings of check_plan_currents, which returns only once each source row has a
// current, so the lookup below needs no test for an absent entry.
void check_plan_sources(const DirectRecurrencePlanParts& p, const DirectCurrentBindings& bindings) {
  for (std::size_t r = 0; r < p.sources.size(); ++r) {
    const DirectSourceRow& s = p.sources[r];
    check_index_bound("source external slot", s.external_slot, p.external_source_count);
    check_index_bound("source momentum form", s.momentum_form, p.momentum_forms.size());
    check_index_bound("source selector domain", s.selector_domain, p.selector_domains.size());
    check_index_bound("source exact factor", s.exact_factor, p.exact_factors.size());
    check_index_bound("source template or dispatch domain", s.template_index, p.dispatch_domain_count);
    const DirectCurrentRow& current = p.currents[bindings.source_current[r]];
    // The row repeats three fields that its current also holds. Either copy may be read later, so
    // they have to agree.
    if (s.destination != current.component_base || s.momentum_form != current.momentum_form ||
        s.selector_domain != current.selector_domain) {
      fail_direct_plan("source row {} does not match its current descriptor", r);
    }
  }
}

// Requires the runtime source-dispatch tables for an all-flow union and forbids them for the other
// strategies. For each variant it then checks the references, that embedding and projection fit
// together, and that no source row has two variants for one state index. The resolved-helicity
// pass relies on the variants' source rows having been bounded here.
void check_plan_dispatch_variants(const DirectRecurrencePlanParts& p, const DirectCurrentBindings& bindings) {
  const bool union_plan = p.strategy == RecurrenceStrategy::AllFlowUnion;
  if (union_plan) {
    if (p.resolved_source_selections.empty() || p.source_dispatch_variants.empty()) {
      fail_direct_plan("all-flow-union requires runtime source-dispatch tables");
    }
  } else if (!p.source_dispatch_variants.empty() || !p.resolved_source_selections.empty() ||
             !p.source_embeddings.empty() || !p.source_projections.empty()) {
    fail_direct_plan("fixed-source recurrence must not carry runtime source-dispatch tables");
  }
  // Past this point the plan is an all-flow union, since any other strategy with variants has
  // failed already and one without them returns here.
  if (p.source_dispatch_variants.empty()) return;
  check_length_u32("sources", p.sources.size());
  // One key per variant is the most that can be inserted, so the map never needs to grow.
  DirectPlanKeyMap source_states(p.source_dispatch_variants.size());
  std::vector<std::uint8_t> source_has_variant(p.sources.size(), 0);
  for (std::size_t v = 0; v < p.source_dispatch_variants.size(); ++v) {
    const DirectSourceDispatchVariant& variant = p.source_dispatch_variants[v];
    check_index_bound("source-dispatch source row", variant.source_row, p.sources.size());
    check_index_bound("source-dispatch domain", variant.domain, p.runtime_helicity_contract_count);
    check_index_bound("source-dispatch runtime variant", variant.runtime_variant, p.runtime_helicity_variant_count);
    check_index_bound("source-dispatch concrete template", variant.source_template, p.source_template_count);
    check_index_bound("source-dispatch source state", variant.source_state, p.state_template_count);
    check_index_bound("source-dispatch crossed state", variant.crossed_state, p.state_template_count);
    check_index_bound("source-dispatch executor", variant.direct_executor, p.direct_executor_count);
    check_index_bound("source-dispatch crossing factor", variant.crossing_factor, p.exact_factors.size());
    if (p.exact_factors[variant.crossing_factor].is_zero()) {
      fail_direct_plan("source-dispatch variant {} has a zero crossing factor", v);
    }
    const DirectSourceRow& source = p.sources[variant.source_row];
    // In an all-flow union the source row's `template_index` is matched as a dispatch domain, so a
    // variant applies only to rows of its own domain.
    if (variant.domain != source.template_index) {
      fail_direct_plan("source-dispatch variant {} does not match source row {} domain", v, variant.source_row);
    }
    const DirectCurrentRow& current = p.currents[bindings.source_current[variant.source_row]];
    // Demands one embedding entry for each component of the source's current, including the
    // components that receive zero.
    if (variant.embedding_count != current.component_count) {
      fail_direct_plan("source-dispatch variant {} embedding does not cover its full current", v);
    }
    const std::uint64_t embedding_end =
        checked_range_end(variant.embedding_start, variant.embedding_count, "source embedding range overflows usize");
    const std::uint64_t projection_end = checked_range_end(variant.projection_start, variant.projection_count,
                                                           "source projection range overflows usize");
    TRINDLE_INVARIANT(embedding_end <= p.source_embeddings.size() && projection_end <= p.source_projections.size(),
                      "source dispatch variant range");
    const std::span<const DirectSourceEmbedding> embedding(p.source_embeddings.data() + variant.embedding_start,
                                                           variant.embedding_count);
    for (std::size_t j = 0; j < embedding.size(); ++j) {
      const DirectSourceEmbedding& entry = embedding[j];
      // Entry j describes full component j. The projection check below depends on this order, as
      // it uses a full component directly as an index into the embedding.
      if (entry.full_component != j) {
        fail_direct_plan("source-dispatch variant {} embedding is not in full-component order", v);
      }
      check_index_bound("source embedding factor", entry.factor, p.exact_factors.size());
      // Presence of a source component and a zero factor must be opposites, so equal answers are
      // the error. A present component with a zero factor fails (true == true), and so does an
      // absent one with a nonzero factor (false == false).
      if (plan_present(entry.source_component) == p.exact_factors[entry.factor].is_zero()) {
        fail_direct_plan("source-dispatch variant {} has inconsistent zero embedding", v);
      }
      // The source components are numbered by the projection, which has one entry for each, so its
      // length is the bound.
      if (plan_present(entry.source_component) && entry.source_component >= variant.projection_count) {
        fail_direct_plan("source-dispatch variant {} embedding source component is out of bounds", v);
      }
    }
    const std::span<const DirectSourceProjection> projection(p.source_projections.data() + variant.projection_start,
                                                             variant.projection_count);
    for (std::size_t j = 0; j < projection.size(); ++j) {
      const DirectSourceProjection& entry = projection[j];
      // Each projection entry must lead to a full component whose embedding leads back. If four
      // full components take source components {absent, 0, 1, absent}, the projection has to be 0
      // -> 1 and 1 -> 2, or it fails. The bound test stands ahead of the embedding lookup because
      // `||` stops at the first true operand.
      if (entry.source_component != j || entry.full_component >= embedding.size() ||
          embedding[entry.full_component].source_component != j) {
        fail_direct_plan("source-dispatch variant {} projection does not invert its embedding", v);
      }
    }
    const std::uint64_t key = (std::uint64_t{variant.source_row} << 32) | variant.source_state_index;
    // The map returns the value already stored for a key, and each variant stores its own index,
    // so any other result is a repeat: if variants 4 and 9 share a source row and state index,
    // inserting 9 returns 4.
    if (source_states.insert(key, static_cast<std::uint32_t>(v)) != v) {
      fail_direct_plan("source-dispatch variant {} repeats a source-state mapping", v);
    }
    source_has_variant[variant.source_row] = 1;
  }
  // The loop proves only that the variants it saw are well formed. This finds a source row that
  // none of them names, which would leave no way to fill that source.
  if (union_plan && std::find(source_has_variant.begin(), source_has_variant.end(), 0) != source_has_variant.end()) {
    fail_direct_plan("not every all-flow-union source row has dispatch variants");
  }
}

// Walks the terms as one flat table, since neither rule depends on the momentum form that a term
// belongs to.
void check_plan_momentum_terms(const DirectRecurrencePlanParts& p) {
  for (std::size_t j = 0; j < p.momentum_terms.size(); ++j) {
    if (p.momentum_terms[j].source >= p.external_source_count) {
      fail_direct_plan("momentum term {} source slot is out of bounds", j);
    }
    if (p.momentum_terms[j].coefficient == 0) fail_direct_plan("momentum term {} has a zero coefficient", j);
  }
}

// One row type holds two layouts, told apart by the certified-reuse bit. Bases are matched here
// against currents of any stage, because a row does not know its own stage;
// check_contribution_targets_with later takes the stage from the row group and finds the exact
// target. The index is taken by non-const reference as the width lookup may build its map.
void check_plan_contributions(const DirectRecurrencePlanParts& p, CurrentBaseIndex& bases) {
  const std::uint64_t forms = p.momentum_forms.size();
  const std::uint64_t factors = p.exact_factors.size();
  const std::uint64_t domains = p.selector_domains.size();
  for (std::size_t i = 0; i < p.contributions.size(); ++i) {
    const DirectContributionRow& c = p.contributions[i];
    if ((c.flags & kCertifiedReuseFlag) == 0) {
      bases.check_names_current_base("contribution parent 0", c.parent0, i);
      // Once the parent and its momentum are known to be both present or both absent, testing the
      // parent alone is enough to decide whether to check the pair.
      check_optional_pair(c.parent1, c.momentum1, "contribution parent 1", i);
      if (plan_present(c.parent1)) {
        bases.check_names_current_base("contribution parent 1", c.parent1, i);
        check_index_bound("contribution parent 1 momentum form", c.momentum1, forms);
      }
      check_index_bound("contribution parent 0 momentum form", c.momentum0, forms);
      bases.check_names_current_base("contribution destination", c.destination, i);
      check_index_bound("contribution exact factor", c.exact_factor, factors);
      check_index_bound("contribution selector domain", c.selector_domain, domains);
      continue;
    }
    bases.check_names_current_base("certified-reuse source", c.parent0, i);
    if (plan_present(c.parent1) || plan_present(c.momentum1)) {
      fail_direct_plan("certified-reuse contribution {} must not carry a second parent", i);
    }
    // In this layout the field holds the number of components and not a momentum form, so it is
    // never compared with the size of the form table.
    const std::uint32_t components = c.momentum0;
    if (components == 0) fail_direct_plan("certified-reuse contribution {} has zero components", i);
    bases.check_names_current_base("certified-reuse destination", c.destination, i);
    check_index_bound("certified-reuse exact factor", c.exact_factor, factors);
    check_index_bound("certified-reuse selector domain", c.selector_domain, domains);
    // Tested apart from the width lookup so that the message is accurate: the lookup also refuses
    // such a count, but the failure would then be reported as a disagreement with a current.
    if (components > 0xFFFF) fail_direct_plan("certified-reuse contribution {} component count exceeds u16", i);
    // Both ends must have a current of exactly this width. With a source at base 10 and a
    // destination at base 30, a count of 4 passes only if a 4-component current starts at 10 and
    // another at 30; wider currents at those bases do not qualify.
    if (!bases.names_base_with_count(c.parent0, components) ||
        !bases.names_base_with_count(c.destination, components)) {
      fail_direct_plan(
          "certified-reuse contribution {} component count disagrees with its source or destination current", i);
    }
  }
}

// Checks the references of every finalization row and compares the row with the one current bound
// to it, so check_plan_currents must have supplied the bindings.
void check_plan_finalizations(const DirectRecurrencePlanParts& p, const CurrentBaseIndex& bases,
                              const DirectCurrentBindings& bindings) {
  for (std::size_t f = 0; f < p.finalizations.size(); ++f) {
    const DirectFinalizationRow& row = p.finalizations[f];
    bases.check_names_current_base("finalization component", row.component_base, f);
    if (row.component_count == 0) fail_direct_plan("finalization {} has zero components", f);
    check_index_bound("finalization momentum form", row.momentum_form, p.momentum_forms.size());
    check_index_bound("finalization exact factor", row.exact_factor, p.exact_factors.size());
    check_index_bound("finalization selector domain", row.selector_domain, p.selector_domains.size());
    const DirectCurrentRow& current = p.currents[bindings.finalization_current[f]];
    // The row repeats these four fields of its current, component count included, so a
    // finalization covers the whole current and never a part of it.
    if (row.component_base != current.component_base || row.component_count != current.component_count ||
        row.momentum_form != current.momentum_form || row.selector_domain != current.selector_domain) {
      fail_direct_plan("finalization {} does not match its current descriptor", f);
    }
  }
}

// Checks that the references of each closure row can be followed. Whether a closure lies in the
// range of the destination it names is checked by check_plan_destinations, and its agreement with
// a proof group by check_closure_proof_rows.
void check_plan_closures(const DirectRecurrencePlanParts& p, const CurrentBaseIndex& bases) {
  for (std::size_t i = 0; i < p.closures.size(); ++i) {
    const DirectClosureRow& c = p.closures[i];
    bases.check_names_current_base("closure parent 0", c.parent0, i);
    check_optional_pair(c.parent1, c.momentum1, "closure parent 1", i);
    if (plan_present(c.parent1)) {
      bases.check_names_current_base("closure parent 1", c.parent1, i);
      check_index_bound("closure parent 1 momentum form", c.momentum1, p.momentum_forms.size());
    }
    check_index_bound("closure parent 0 momentum form", c.momentum0, p.momentum_forms.size());
    check_index_bound("closure exact factor", c.exact_factor, p.exact_factors.size());
    if (c.component_count == 0) fail_direct_plan("closure {} has zero contraction components", i);
    // The component factors are a run inside the exact-factor table, separate from the row's
    // single `exact_factor`: a start of 6 with 3 components uses entries 6 to 8 and needs at least
    // 9 factors. The sum is taken in 64 bits so that it cannot wrap.
    const std::uint64_t end = std::uint64_t{c.component_factor_start} + c.component_count;
    if (end > kPlanU32Limit) fail_direct_plan("closure {} component-factor range overflows u32", i);
    if (end > p.exact_factors.size()) fail_direct_plan("closure {} component-factor range is out of bounds", i);
    check_index_bound("closure selector domain", c.selector_domain, p.selector_domains.size());
    if (c.destination >= p.amplitude_destination_count) {
      fail_direct_plan("closure {} amplitude destination is out of bounds", i);
    }
  }
}

// Whether `values` holds every value 0 .. n - 1 exactly once; `seen` is scratch of n entries.
bool plan_slice_is_permutation(std::span<const std::uint32_t> values, std::vector<std::uint8_t>& seen) {
  // With equal lengths, no value out of range and none repeated, no value can be missing, so no
  // final scan is needed. For three entries {2, 0, 1} passes, while {2, 0, 2} fails at its last
  // entry.
  if (values.size() != seen.size()) return false;
  std::fill(seen.begin(), seen.end(), 0);
  for (const std::uint32_t value : values) {
    if (value >= seen.size() || seen[value] != 0) return false;
    seen[value] = 1;
  }
  return true;
}

// Checks that each replay target relabels every external source exactly once and, outside the
// all-flow union, every resolved helicity exactly once. The table partitions must have been
// checked before, since the spans are cut from the targets' start and count fields.
void check_plan_replay_targets(const DirectRecurrencePlanParts& p) {
  const std::uint64_t helicities = p.resolved_helicities.size();
  // Sized only once a target's permutation range has been found inside the permutation table, so
  // the scratch is bounded by the table's rows, never by the header's claimed source count.
  std::vector<std::uint8_t> seen_slots;
  std::vector<std::uint8_t> seen_helicities;
  for (std::size_t t = 0; t < p.replay_targets.size(); ++t) {
    const DirectReplayTarget& target = p.replay_targets[t];
    check_index_bound("replay public flow", target.public_flow, p.physical_lc_sectors);
    check_index_bound("replay representative flow", target.representative, p.physical_lc_sectors);
    check_index_bound("replay phase exact factor", target.phase_factor, p.exact_factors.size());
    check_index_bound("replay selector domain", target.selector_domain, p.selector_domains.size());
    // The target is computed through its representative sector, so a selector domain without that
    // sector could not select the target's own work.
    if (!selector_domain_contains_sector(p, target.selector_domain, target.representative)) {
      fail_direct_plan("replay target {} selector domain excludes its representative sector", t);
    }
    if (target.multiplicity == 0) fail_direct_plan("replay target {} has zero multiplicity", t);
    if (target.permutation_count != p.external_source_count) {
      fail_direct_plan("replay target {} does not map every external source", t);
    }
    TRINDLE_INVARIANT(checked_range_end(target.permutation_start, target.permutation_count,
                                        "replay permutation range overflows usize") <= p.source_permutations.size(),
                      "replay permutation range");
    const std::span<const std::uint32_t> permutation(p.source_permutations.data() + target.permutation_start,
                                                     target.permutation_count);
    // plan_slice_is_permutation takes the domain size from the scratch length, so the resize also
    // sets which values count as in range.
    seen_slots.resize(permutation.size());
    if (!plan_slice_is_permutation(permutation, seen_slots)) {
      fail_direct_plan("replay target {} source mapping is not a permutation", t);
    }
    // An all-flow union has no helicity map on its targets, so the rest of the loop applies to the
    // other strategies only.
    if (p.strategy == RecurrenceStrategy::AllFlowUnion) {
      if (target.helicity_map_count != 0) fail_direct_plan("all-flow-union replay target {} carries a helicity map", t);
      continue;
    }
    const bool contracted = p.strategy == RecurrenceStrategy::ContractedColorUnion;
    const std::string_view kind = contracted ? "contracted replay target" : "replay target";
    // The map needs an entry for each resolved helicity. A plan without resolved helicities has
    // empty maps, which pass the bijection test below as well.
    if (target.helicity_map_count != helicities) {
      fail_direct_plan("{} {} helicity map covers {} of {} resolved helicities", kind, t, target.helicity_map_count,
                       helicities);
    }
    TRINDLE_INVARIANT(checked_range_end(target.helicity_map_start, target.helicity_map_count,
                                        "replay helicity-map range overflows usize") <= p.replay_helicity_map.size(),
                      "replay helicity-map range");
    seen_helicities.resize(helicities);
    const std::span<const std::uint32_t> map(p.replay_helicity_map.data() + target.helicity_map_start,
                                             target.helicity_map_count);
    if (!plan_slice_is_permutation(map, seen_helicities)) {
      fail_direct_plan("{} {} helicity mapping is not a bijection", kind, t);
    }
  }
}

// Checks each amplitude destination and the run of closures it owns. The closure partition must
// have been checked before, because the loops below read the closure table straight from the
// range.
void check_plan_destinations(const DirectRecurrencePlanParts& p) {
  for (std::size_t d = 0; d < p.amplitude_destinations.size(); ++d) {
    const DirectAmplitudeDestination& destination = p.amplitude_destinations[d];
    // Closures name their destination by ID, and the ownership test below compares that with the
    // position in this table, so the two must be the same number.
    if (destination.id != d) fail_direct_plan("amplitude destination {} has non-canonical ID {}", d, destination.id);
    check_index_bound("amplitude destination physical sector", destination.sector, p.physical_lc_sectors);
    if (plan_present(destination.helicity)) {
      check_index_bound("amplitude destination resolved helicity", destination.helicity, p.resolved_helicities.size());
    }
    check_index_bound("amplitude destination selector domain", destination.selector_domain, p.selector_domains.size());
    if (!selector_domain_contains_sector(p, destination.selector_domain, destination.sector)) {
      fail_direct_plan("amplitude destination {} selector domain excludes its target sector", d);
    }
    const std::uint64_t end = checked_range_end(destination.closure_start, destination.closure_count,
                                                "amplitude destination closure range overflows usize");
    TRINDLE_INVARIANT(end <= p.closures.size(), "amplitude destination closure range");
    // Ownership is tested over the whole range before any selector domain, so it is reported
    // first: if closure 3 has the wrong domain and closure 5 the wrong destination, the message
    // concerns ownership. An empty range passes both loops.
    for (std::uint64_t c = destination.closure_start; c < end; ++c) {
      if (p.closures[c].destination != d) {
        fail_direct_plan("amplitude destination {} does not own every closure in its range", d);
      }
    }
    for (std::uint64_t c = destination.closure_start; c < end; ++c) {
      if (p.closures[c].selector_domain != destination.selector_domain) {
        fail_direct_plan("amplitude destination {} disagrees with a closure selector domain", d);
      }
    }
  }
}

// Whether the factor's parts, as the runtime's factor planes hold them, are 1 and 0.
bool binary64_unit(const ExactComplexRational& factor) noexcept {
  // The comparison is made on the converted doubles and not on the exact rationals, so what counts
  // is the value the conversion yields. An imaginary part of -0.0 would compare equal to 0.0.
  return exact_binary64(factor.real) == 1.0 && exact_binary64(factor.imag) == 0.0;
}

// Checks that each resolved helicity gives a state for every external source and, in an all-flow
// union, also selects the dispatch variant that produces that state. It follows
// check_plan_dispatch_variants, because it goes from a variant to its source row without testing
// that index again.
void check_plan_resolved_helicities(const DirectRecurrencePlanParts& p) {
  const std::uint32_t sources = p.external_source_count;
  const bool union_plan = p.strategy == RecurrenceStrategy::AllFlowUnion;
  for (std::size_t h = 0; h < p.resolved_helicities.size(); ++h) {
    const DirectResolvedHelicity& helicity = p.resolved_helicities[h];
    if (helicity.id != h) fail_direct_plan("resolved helicity {} has non-canonical ID {}", h, helicity.id);
    if (helicity.source_state_count != sources || helicity.public_value_count != sources) {
      fail_direct_plan("resolved helicity {} does not cover every external source", h);
    }
    if (union_plan && helicity.source_selection_count != sources) {
      fail_direct_plan("all-flow-union resolved helicity {} does not select every external source", h);
    }
    if (!union_plan && helicity.source_selection_count != 0) {
      fail_direct_plan("fixed-source resolved helicity {} carries source dispatch selections", h);
    }
    check_index_bound("resolved-helicity selector domain", helicity.selector_domain, p.selector_domains.size());
    TRINDLE_INVARIANT(checked_range_end(helicity.source_state_start, helicity.source_state_count,
                                        "resolved-helicity source-state range overflows usize") <=
                          p.source_state_assignments.size(),
                      "resolved-helicity source-state range");
    const std::span<const DirectSourceStateAssignment> states(
        p.source_state_assignments.data() + helicity.source_state_start, helicity.source_state_count);
    // Entry j must belong to slot j. The selection loop below relies on this when it pairs
    // selection j with `states[j]`; both lists have one entry per external source whenever there
    // are selections.
    for (std::size_t j = 0; j < states.size(); ++j) {
      if (states[j].source_slot != j) {
        fail_direct_plan("resolved helicity {} source states are not in source-slot order", h);
      }
    }
    TRINDLE_INVARIANT(checked_range_end(helicity.source_selection_start, helicity.source_selection_count,
                                        "resolved-helicity source-selection range overflows usize") <=
                          p.resolved_source_selections.size(),
                      "resolved-helicity source-selection range");
    const std::span<const DirectResolvedSourceSelection> selections(
        p.resolved_source_selections.data() + helicity.source_selection_start, helicity.source_selection_count);
    for (std::size_t j = 0; j < selections.size(); ++j) {
      if (selections[j].slot != j) {
        fail_direct_plan("resolved helicity {} source selections are not in source-slot order", h);
      }
      check_index_bound("resolved-helicity source dispatch variant", selections[j].variant,
                        p.source_dispatch_variants.size());
      const DirectSourceDispatchVariant& variant = p.source_dispatch_variants[selections[j].variant];
      // Follows the selection through its variant to a source row: that row must feed slot j, and
      // the variant must stand for the state index that the helicity assigns to slot j. For slot 2
      // in state 1, only a variant with state index 1 whose source row has external slot 2 will
      // do.
      if (p.sources[variant.source_row].external_slot != j || variant.source_state_index != states[j].state_index) {
        fail_direct_plan("resolved helicity {} source selection does not match its public source-state assignment", h);
      }
      // The union fill embeds a selected source as its variant says, and takes its row's factor
      // only as 1 + 0i on its binary64 planes: any other fails the fill at every point.
      if (!binary64_unit(p.exact_factors[p.sources[variant.source_row].exact_factor])) {
        fail_direct_plan("all-flow-union source row {} has a non-unit exact factor", variant.source_row);
      }
    }
  }
  // Only the all-flow union has to list every retained helicity as resolved; the other strategies
  // may have a different number.
  if (union_plan && p.resolved_helicities.size() != p.retained_helicities) {
    fail_direct_plan("all-flow-union resolved-helicity catalog does not cover retained helicities");
  }
}

// The table a role's row groups index.
std::uint64_t role_table_length(const DirectRecurrencePlanParts& p, std::size_t role) {
  // The numbers are those check_row_groups gets by casting a group's role. It admits only values
  // below 4, so the default case stands for role 3, the closures.
  switch (role) {
    case 0:
      return p.sources.size();
    case 1:
      return p.contributions.size();
    case 2:
      return p.finalizations.size();
    default:
      return p.closures.size();
  }
}

}  // namespace

// Throws unconditionally, so code after a failed test never runs and may rely on what the test
// established.
void fail_direct_plan(std::string_view message) {
  throw TrindleError(ErrorKind::InvalidArgument, fmt::format("{}{}", kDirectPlanPrefix, message));
}

// The bound is exclusive: an index equal to the table length fails, and a bound of 0 refuses every
// value.
void check_index_bound(std::string_view label, std::uint64_t value, std::uint64_t bound) {
  if (value >= bound) fail_direct_plan("{} {} is out of bounds {}", label, value, bound);
}

// A length of exactly 2^32 - 1 is accepted. Its highest index is 2^32 - 2, which leaves 0xFFFFFFFF
// free to mean a missing entry.
void check_length_u32(std::string_view label, std::uint64_t length) {
  if (length > kPlanU32Limit) fail_direct_plan("{} length exceeds u32", label);
}

// Refuses a second parent without a momentum and a momentum without a second parent. Callers
// depend on it when they afterwards test only the parent.
void check_optional_pair(std::uint32_t parent1, std::uint32_t momentum1, std::string_view label, std::uint64_t row) {
  if (plan_present(parent1) != plan_present(momentum1)) {
    fail_direct_plan("{} in row {} has mismatched optional fields", label, row);
  }
}

// Fails if two currents that are live at the same time occupy one arena component.
// check_plan_currents must have passed: the 32-bit sums of base and count cannot wrap only because
// it has bounded them, and the walk assumes that no liveness interval is inverted.
void check_arena_liveness(const DirectRecurrencePlanParts& p) {
  const std::span<const DirectCurrentRow> currents = p.currents;
  // Currents in (first use, last use, ID) order. Walking them in that order and remembering the
  // last owner of every component visits exactly the adjacent pairs of each component's sorted
  // list; the failure reported is the one at the lowest component, and at that component the
  // first pair in order.
  struct LiveKey {
    std::uint64_t uses;
    std::uint32_t id;
  };
  std::vector<LiveKey> order(currents.size());
  std::uint64_t covered = 0;
  std::uint32_t extent = 0;
  for (std::uint32_t i = 0; i < currents.size(); ++i) {
    // Packs both ends into one integer so that a single comparison orders by first use and then by
    // last use: an interval 3..5 sorts before 3..9 and after every interval that begins at 2.
    order[i] = {(std::uint64_t{currents[i].first_use} << 32) | currents[i].last_use, i};
    covered += currents[i].component_count;
    extent = std::max(extent, currents[i].component_base + currents[i].component_count);
  }
  std::sort(order.begin(), order.end(),
            [](const LiveKey& a, const LiveKey& b) { return a.uses != b.uses ? a.uses < b.uses : a.id < b.id; });

  // Elementary segments: one per component while the arena is not much larger than what the
  // currents cover, else the pieces between current boundaries.
  std::vector<std::uint32_t> segment_starts;
  // Currents covering 1000 components in total allow an extent of up to 2 * 1000 + 65536 = 67536
  // with one owner entry per component. Beyond that, a few currents far apart would cost memory in
  // proportion to the gaps between them.
  const bool dense = extent <= 2 * covered + 65536;
  if (!dense) {
    segment_starts.reserve(2 * currents.size());
    for (const DirectCurrentRow& c : currents) {
      segment_starts.push_back(c.component_base);
      segment_starts.push_back(c.component_base + c.component_count);
    }
    std::sort(segment_starts.begin(), segment_starts.end());
    // Currents over [0, 4) and [2, 6) leave the boundaries 0, 2, 4, 6. The first then covers
    // segments 0 and 1 and the second segments 1 and 2, so their overlap is segment 1 alone.
    segment_starts.erase(std::unique(segment_starts.begin(), segment_starts.end()), segment_starts.end());
  }
  const auto segment_of = [&](std::uint32_t component) -> std::size_t {
    // In the sparse case this is asked only for starts and ends of currents, all of which are in
    // the list, so the lower bound is an exact match and never a neighbouring segment.
    if (dense) return component;
    return static_cast<std::size_t>(std::lower_bound(segment_starts.begin(), segment_starts.end(), component) -
                                    segment_starts.begin());
  };
  std::vector<std::uint32_t> owner(dense ? extent : segment_starts.size(), kDirectRowAbsent);
  std::optional<std::uint32_t> failed_component;
  std::uint32_t failed_a = 0;
  std::uint32_t failed_b = 0;
  for (const LiveKey& key : order) {
    const DirectCurrentRow& current = currents[key.id];
    const std::size_t first = segment_of(current.component_base);
    const std::size_t last = segment_of(current.component_base + current.component_count);
    for (std::size_t s = first; s < last; ++s) {
      // Comparing with the previous owner alone is enough: if every neighbour in start order ends
      // before the next begins, no earlier one can reach further. Both ends count as live, so uses
      // 1..4 followed by 4..6 conflict, while 1..4 followed by 5..6 do not.
      const std::uint32_t previous = owner[s];
      owner[s] = key.id;
      if (!plan_present(previous) || currents[previous].last_use < current.first_use) continue;
      const auto component = dense ? static_cast<std::uint32_t>(s) : segment_starts[s];
      // The strict comparison keeps the first pair found at the lowest component; a later conflict
      // at the same component does not replace it.
      if (!failed_component || component < *failed_component) {
        failed_component = component;
        failed_a = previous;
        failed_b = key.id;
      }
      // The segments skipped here keep an outdated owner, which cannot change the result: a
      // conflict there would lie above the component already recorded and could not replace it.
      break;  // later segments of this current lie at higher components
    }
  }
  if (failed_component) {
    fail_direct_plan("arena component {} is shared by live currents {} and {}", *failed_component, failed_a, failed_b);
  }
}

// Checks that the row groups are in execution order and that, for each role, they cut the role's
// table into consecutive runs without gap or overlap. check_contribution_targets_with depends on
// this, as it reaches contribution rows only through their groups.
void check_row_groups(const DirectRecurrencePlanParts& p) {
  // The next uncovered row of each role. Contribution groups of 3 and 2 rows must start at 0 and
  // 3, and the final value 5 must equal the number of contributions.
  std::uint64_t next[4] = {0, 0, 0, 0};
  std::optional<std::pair<std::uint16_t, std::uint16_t>> previous;
  for (std::size_t g = 0; g < p.row_groups.size(); ++g) {
    const DirectRowGroup& group = p.row_groups[g];
    const auto role = static_cast<std::uint16_t>(group.role);
    TRINDLE_INVARIANT(role < 4, "row-group role");
    if (group.row_count == 0) fail_direct_plan("row group {} has zero rows", g);
    // A contribution group without an executor is internal, so all its rows must be certified
    // reuses. The general range test comes only further down, so the range has to be bounded here
    // before its rows are read.
    if (group.role == DirectExecutorRole::Contribution && !plan_present(group.executor)) {
      std::uint64_t end = 0;
      if (!checked_add(group.row_start, group.row_count, end)) {
        fail_direct_plan("certified-reuse row-group range overflows usize");
      }
      if (end > p.contributions.size()) fail_direct_plan("certified-reuse row-group {} range is out of bounds", g);
      for (std::uint64_t i = group.row_start; i < end; ++i) {
        if ((p.contributions[i].flags & kCertifiedReuseFlag) == 0) {
          fail_direct_plan("internal contribution row group {} contains an uncertified row", g);
        }
      }
    } else if (group.role == DirectExecutorRole::Source && p.strategy == RecurrenceStrategy::AllFlowUnion) {
      // The sources of an all-flow union take their executor from the dispatch variant, each of
      // which names its own, so the group must not name one.
      if (plan_present(group.executor)) {
        fail_direct_plan("internal row group {} must use the missing-executor sentinel", g);
      }
    } else {
      check_index_bound("row-group direct executor", group.executor, p.direct_executor_count);
    }
    // Stage must not decrease, nor role within a stage. Equal pairs are accepted, so one stage and
    // role may be split over several groups.
    if (previous && (group.stage < previous->first || (group.stage == previous->first && role < previous->second))) {
      fail_direct_plan("row groups are not in deterministic stage/role order");
    }
    if (group.row_start != next[role]) fail_direct_plan("row group {} does not continue its role's row partition", g);
    std::uint64_t end = 0;
    if (!checked_add(group.row_start, group.row_count, end)) {
      fail_direct_plan("row group {} row range overflows u64", g);
    }
    next[role] = end;
    // Operation and role are compared by their numbers, so the two enumerations have to stay
    // numbered alike if either is extended.
    if (static_cast<std::uint16_t>(group.operation) != role) {
      fail_direct_plan("row group {} has an operation incompatible with its role", g);
    }
    if (end > role_table_length(p, role)) fail_direct_plan("row group {} range is out of bounds for its role", g);
    previous = std::pair{group.stage, role};
  }
  // Catches rows left over after the last group of a role. A role without any group passes only if
  // its table is empty.
  for (std::size_t role = 0; role < 4; ++role) {
    if (next[role] != role_table_length(p, role)) {
      fail_direct_plan("row groups do not partition role {}: covered {}, expected {}", role, next[role],
                       role_table_length(p, role));
    }
  }
}

namespace {

// `targets` holds the target of every contribution row as construction looked it up with the same
// map, or is empty and then receives them. Returns how many rows target each current.
std::vector<std::uint32_t> check_contribution_targets_with(const DirectRecurrencePlanParts& p,
                                                           const DirectStageBaseIndex& stage_bases,
                                                           std::vector<std::uint32_t>& targets) {
  // A plan without contributions also arrives with an empty vector; it counts as unresolved, and
  // the assignment then creates no entries.
  const bool resolved = !targets.empty();
  if (!resolved) targets.assign(p.contributions.size(), DirectPlanKeyMap::kMissing);
  std::vector<std::uint32_t> contribution_count(p.currents.size(), 0);
  std::vector<std::uint32_t> initialization_count(p.currents.size(), 0);
  for (const DirectRowGroup& group : p.row_groups) {
    if (group.role != DirectExecutorRole::Contribution) continue;
    const std::uint64_t end =
        checked_range_end(group.row_start, group.row_count, "contribution row-group range overflows usize");
    TRINDLE_INVARIANT(end <= p.contributions.size(), "contribution row-group range");
    for (std::uint64_t i = group.row_start; i < end; ++i) {
      const DirectContributionRow& row = p.contributions[i];
      // Only bits 0 and 1 are known, so the largest valid combination is 3.
      if (row.flags > 3) fail_direct_plan("contribution {} has unknown flags {:#x}", i, row.flags);
      if (!resolved) targets[i] = propagated_target(stage_bases, p.currents, group.stage, row.destination);
      const std::uint32_t current = targets[i];
      // Reached both when no current of the group's stage starts at the destination and when the
      // one that does is a source current.
      if (current == DirectPlanKeyMap::kMissing) {
        fail_direct_plan("contribution {} does not target a current in stage {}", i, group.stage);
      }
      if (contribution_count[current] == kPlanU32Limit) fail_direct_plan("contribution count overflows u32");
      ++contribution_count[current];
      if ((row.flags & kDirectContributionOverwrite) != 0) {
        if (initialization_count[current] == kPlanU32Limit) {
          fail_direct_plan("contribution initialization count overflows u32");
        }
        ++initialization_count[current];
      }
    }
  }
  // A propagated current needs at least one contribution and exactly one that initializes it.
  // Arena components may be reused by currents that are not live together, so without an
  // initializing row the sum could start from another current's values, and a second one would
  // discard what had been added before it. Source currents are filled from their source rows and
  // are passed over.
  for (std::size_t c = 0; c < p.currents.size(); ++c) {
    if (p.currents[c].node_kind == DirectNodeKind::Source) continue;
    if (contribution_count[c] == 0) fail_direct_plan("current {} has no contribution rows", c);
    if (initialization_count[c] != 1) {
      fail_direct_plan("current {} must have exactly one destination-initializing contribution, found {}", c,
                       initialization_count[c]);
    }
  }
  return contribution_count;
}

}  // namespace

// The form for callers without a prepared index: it builds its own and drops the targets and
// counts. The row groups must have passed check_row_groups, since their ranges are only asserted
// here.
void check_contribution_targets(const DirectRecurrencePlanParts& p) {
  std::vector<std::uint32_t> targets;
  (void)check_contribution_targets_with(p, stage_base_map(p.currents), targets);
}

// Recomputes the certificate and digest of the closure-proof tables and compares them with the
// stored values, then matches proof groups with direct closure rows one to one. A group with a
// runtime term must agree with its row in factor, component factors, selector domain, destination
// and parents; a group without one must have no row.
void check_closure_proof_rows(const DirectRecurrencePlanParts& p) {
  const auto& contributions = p.closure_proof_contributions;
  const auto& groups = p.closure_proof_groups;
  // Errors of the proof helpers are raised again with the plan's prefix and their own kind, so
  // callers see them in the same form as the failures raised here.
  const auto under_prefix = [](const TrindleError& error) {
    return TrindleError(error.kind(), fmt::format("{}{}", kDirectPlanPrefix, error.message()));
  };
  std::optional<ClosureCandidateDomainCertificate> certificate;
  std::optional<SemanticDigest> completeness;
  try {
    // The order is needed: the groups are validated before anything is derived from them, and the
    // completeness digest takes the certificate as an input.
    validate_closure_proof_groups(contributions, groups, p.reflection_certificates, p.three_line_certificates);
    certificate = closure_candidate_domain_certificate(contributions, groups, p.reflection_certificates,
                                                       p.three_line_certificates);
    completeness = closure_proof_semantic_completeness_digest(contributions, groups, p.reflection_certificates,
                                                              p.three_line_certificates, *certificate);
  } catch (const TrindleError& error) {
    throw under_prefix(error);
  }
  if (completeness->bytes() != p.closure_proof_completeness_digest) {
    fail_direct_plan("closure proof semantic completeness digest mismatch");
  }
  if (certificate->count != p.closure_candidate_domain_count ||
      certificate->digest.bytes() != p.closure_candidate_domain_digest) {
    fail_direct_plan("closure candidate-domain certificate does not match persisted proof rows");
  }

  // Runtime terms and direct rows are tracked apart because a group names each with its own number
  // and the two may differ. Both are numbered within the closure table and each may be claimed
  // once.
  std::vector<std::uint8_t> owned_term(p.closures.size(), 0);
  std::vector<std::uint8_t> owned_row(p.closures.size(), 0);
  for (const ClosureProofGroup& group : groups) {
    if (!group.runtime_term) {
      if (group.direct_row) {
        fail_direct_plan("exact-zero closure proof group {} references a direct closure row", group.id);
      }
      continue;
    }
    const std::uint32_t term = *group.runtime_term;
    if (term >= p.closures.size()) {
      fail_direct_plan("closure proof group {} references out-of-range runtime term {}", group.id, term);
    }
    if (owned_term[term] != 0) fail_direct_plan("runtime closure term {} belongs to multiple proof groups", term);
    owned_term[term] = 1;
    if (!group.direct_row) fail_direct_plan("nonzero closure proof group {} has no direct closure row", group.id);
    const std::uint32_t row = *group.direct_row;
    if (row >= p.closures.size()) {
      fail_direct_plan("closure proof group {} references out-of-range direct row {}", group.id, row);
    }
    if (owned_row[row] != 0) fail_direct_plan("direct closure row {} belongs to multiple proof groups", row);
    owned_row[row] = 1;
    const DirectClosureRow& closure = p.closures[row];
    // On a closure row `flags` is no set of bits but the ID of its proof group, so the link must
    // hold in both directions.
    if (closure.flags != group.id) {
      fail_direct_plan("direct closure row {} names proof group {}, expected {}", row, closure.flags, group.id);
    }
    TRINDLE_INVARIANT(closure.exact_factor < p.exact_factors.size(), "closure exact factor");
    if (!(p.exact_factors[closure.exact_factor] == group.summed_factor)) {
      fail_direct_plan("direct closure row {} factor does not match proof group {}", row, group.id);
    }
    // When a whole plan is validated, check_plan_closures has bounded this range already; it is
    // tested again because this function can also be called by itself.
    const std::uint64_t factor_end = std::uint64_t{closure.component_factor_start} + closure.component_count;
    if (factor_end > p.exact_factors.size()) fail_direct_plan("closure component-factor range is out of bounds");
    const std::span<const ExactComplexRational> component_factors(
        p.exact_factors.data() + closure.component_factor_start, closure.component_count);
    // The digest is computed from the factors the row really refers to, so a change in any of them
    // shows up even though the proof group stores only the digest.
    if (closure_component_factors_digest(component_factors).bytes() != group.component_factor_digest) {
      fail_direct_plan("direct closure row {} component-factor digest does not match proof group {}", row, group.id);
    }
    if (closure.selector_domain >= p.selector_domains.size()) fail_direct_plan("closure selector domain is absent");
    const DirectSelectorDomain& domain = p.selector_domains[closure.selector_domain];
    std::uint64_t word_end = 0;
    if (!checked_add(domain.word_start, domain.word_count, word_end)) {
      fail_direct_plan("closure selector-domain range overflows usize");
    }
    if (word_end > p.selector_words.size()) fail_direct_plan("closure selector-domain range is out of bounds");
    const std::span<const std::uint64_t> words(p.selector_words.data() + domain.word_start, domain.word_count);
    if (closure_selector_domain_digest(words).bytes() != group.selector_domain_digest) {
      fail_direct_plan("direct closure row {} selector-domain digest does not match proof group {}", row, group.id);
    }
    const TableRange range = checked_table_range(group.contribution_start, group.contribution_count,
                                                 contributions.size(),
                                                 fmt::format("closure proof group {} contribution", group.id));
    TRINDLE_INVARIANT(!range.empty(), "closure proof group contribution range");
    // The group's first contribution supplies the destination and the parents that are compared
    // with the closure row; the range must not be empty for it to exist.
    const ClosureProofContribution& first = contributions[range.start];
    if (first.target_destination != closure.destination) {
      fail_direct_plan("direct closure row {} destination does not match proof group {}", row, group.id);
    }
    const std::optional<std::vector<std::uint32_t>> parents = runtime_parent_currents(first);
    if (!parents) fail_direct_plan("nonzero closure proof group {} has no complete runtime-parent binding", group.id);
    // Starting from absent makes closures with one parent compare correctly: if the only parent
    // current has base 40, the row must hold 40 as parent 0 and nothing as parent 1.
    std::uint32_t bases[2] = {kDirectRowAbsent, kDirectRowAbsent};
    for (std::size_t k = 0; k < parents->size(); ++k) {
      const std::uint32_t parent = (*parents)[k];
      if (parent >= p.currents.size()) {
        fail_direct_plan("closure proof group {} references absent semantic parent {}", group.id, parent);
      }
      // Parents beyond the second are still checked against the current table but not stored, as
      // the array has two places; the size test below then refuses the group.
      if (k < 2) bases[k] = p.currents[parent].component_base;
    }
    const bool parents_match =
        !parents->empty() && parents->size() <= 2 && closure.parent0 == bases[0] && closure.parent1 == bases[1];
    if (!parents_match) fail_direct_plan("direct closure row {} parents do not match proof group {}", row, group.id);
  }
  // Repeated claims were refused in the loop, so with no unclaimed row or term left, closures and
  // groups that have a runtime term correspond one to one.
  const auto unowned_row = std::find(owned_row.begin(), owned_row.end(), 0);
  if (unowned_row != owned_row.end()) {
    fail_direct_plan("direct closure row {} has no closure proof group", unowned_row - owned_row.begin());
  }
  const auto unowned_term = std::find(owned_term.begin(), owned_term.end(), 0);
  if (unowned_term != owned_term.end()) {
    fail_direct_plan("runtime closure term {} has no closure proof group", unowned_term - owned_term.begin());
  }
}

namespace {

// Runs all checks in dependency order. `stage_bases` must have been built from this plan's
// currents, and `targets` must be empty or hold what that same index returned; in the empty case
// the contribution check fills it for the schedule and lane checks.
void validate_indexed_plan_parts(const DirectRecurrencePlanParts& p, const DirectStageBaseIndex& stage_bases,
                                 std::vector<std::uint32_t>& targets) {
  check_plan_header(p);
  check_plan_partitions(p);
  check_length_u32("momentum forms", p.momentum_forms.size());
  check_length_u32("selector domains", p.selector_domains.size());
  check_length_u32("exact factors", p.exact_factors.size());
  check_length_u32("finalizations", p.finalizations.size());
  check_length_u32("resolved helicities", p.resolved_helicities.size());
  check_length_u32("source dispatch variants", p.source_dispatch_variants.size());
  const DirectCurrentBindings bindings = check_plan_currents(p, stage_bases);
  check_arena_liveness(p);
  check_plan_sources(p, bindings);
  check_plan_dispatch_variants(p, bindings);
  check_plan_momentum_terms(p);
  // Must not be built before check_plan_currents has passed, because the constructor writes a bit
  // at every current's base without a range test.
  CurrentBaseIndex bases(p);
  check_plan_contributions(p, bases);
  check_plan_finalizations(p, bases, bindings);
  check_plan_closures(p, bases);
  check_plan_replay_targets(p);
  check_plan_destinations(p);
  check_plan_resolved_helicities(p);
  check_row_groups(p);
  // Follows check_row_groups, which has shown that the contribution groups stay inside their table
  // and cover it, so every entry of `targets` is settled before the schedule and lane checks read
  // it.
  const std::vector<std::uint32_t> contribution_counts = check_contribution_targets_with(p, stage_bases, targets);
  check_current_schedule(p, bindings, targets, contribution_counts);
  // A replay target's representative sector runs alone, in topology replay and in the contracted
  // replay routes; an all-flow union runs once per helicity.
  if (p.strategy == RecurrenceStrategy::AllFlowUnion) {
    check_direct_run_lanes(p, bindings, targets, DirectRunLanes::union_helicities(p));
  } else {
    check_direct_run_lanes(p, bindings, targets, DirectRunLanes::replay_sectors(p));
  }
  // Comes last as it reads closures, factors, selector domains and currents together; the closure
  // rows' factor indices have been bounded by then and are only asserted inside.
  check_closure_proof_rows(p);
}

}  // namespace

// Leaves the parts as they are, so a propagated current without an initializing contribution is an
// error here and is not filled in.
void validate_direct_plan_parts(const DirectRecurrencePlanParts& p) {
  std::vector<std::uint32_t> targets;
  validate_indexed_plan_parts(p, stage_base_map(p.currents), targets);
}

// Sets the initializing flag where a current has none and then validates the result. Only
// contribution flags are changed, so the index built from the currents stays correct throughout.
// If validation throws, the flags set so far remain in `p`.
void mark_and_validate_direct_plan_parts(DirectRecurrencePlanParts& p) {
  const DirectStageBaseIndex stage_bases = stage_base_map(p.currents);
  // The target of every contribution row of a well-formed contribution group, in row-group order;
  // the first row of each propagated current that no row initializes gets bit 0. Rows whose
  // destination is unknown and groups whose range is bad are left to the validation.
  const std::size_t currents = p.currents.size();
  // Rows outside a well-formed group keep kMissing. Such a plan fails in check_row_groups, which
  // runs before these targets are read.
  std::vector<std::uint32_t> targets(p.contributions.size(), DirectPlanKeyMap::kMissing);
  std::vector<std::uint64_t> first_row(currents, ~std::uint64_t{0});
  std::vector<std::uint8_t> flagged(currents, 0);
  for (const DirectRowGroup& group : p.row_groups) {
    if (group.role != DirectExecutorRole::Contribution || group.row_count == 0) continue;
    std::uint64_t end = 0;
    // A range that overflows or leaves the table is passed over without an error, so that the
    // message comes from the validation and is the same for both entry points.
    if (!checked_add(group.row_start, group.row_count, end) || end > p.contributions.size()) continue;
    for (std::uint64_t row = group.row_start; row < end; ++row) {
      if (row + kPlanLookAhead < end) {
        stage_bases.prefetch(group.stage, p.contributions[row + kPlanLookAhead].destination);
      }
      const DirectContributionRow& contribution = p.contributions[row];
      const std::uint32_t current = propagated_target(stage_bases, p.currents, group.stage, contribution.destination);
      targets[row] = current;
      if (current == DirectPlanKeyMap::kMissing) continue;
      // The all-ones value means that no row has been seen yet, so only the first row in group
      // order is recorded. If rows 12, 15 and 18 target one current and none is flagged, row 12
      // gets the flag; if row 15 already has it, nothing changes.
      if (first_row[current] == ~std::uint64_t{0}) first_row[current] = row;
      if ((contribution.flags & kDirectContributionOverwrite) != 0) flagged[current] = 1;
    }
  }
  for (std::size_t c = 0; c < currents; ++c) {
    // Currents that no row targets are left alone, and so are currents with several flagged rows;
    // the validation below reports both.
    if (first_row[c] != ~std::uint64_t{0} && flagged[c] == 0) {
      p.contributions[first_row[c]].flags |= kDirectContributionOverwrite;
    }
  }
  validate_indexed_plan_parts(p, stage_bases, targets);
}

}  // namespace trindle
