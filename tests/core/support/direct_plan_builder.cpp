/*
 * Builds direct recurrence plans row by row, without lowering a program, and alters or inspects
 * them. A builder fills header, momentum forms, selectors and factors, then current, contribution
 * and closure rows, and adds the closure proof last because it is digested from rows already in
 * place. The tiny plan joins one leg at a time in a chain, while the generated one spreads many
 * currents over stages that reuse bases. A change to the proof tables has to end in a reseal.
 * Other helpers derive a dispatch, row masks, bytes or table offsets from a plan.
 */
#include "support/direct_plan_builder.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>

#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "recurrence/direct_plan/plan_codec.hpp"
#include "recurrence/program/closure_proof_digests.hpp"

namespace trindle::test {
namespace {

// One executor number per role in the row groups: 0 source, 1 contribution, 2 finalization, 3
// closure.
constexpr std::uint32_t kTinyPlanExecutors = 4;

DirectRowGroup tiny_plan_group(std::uint16_t stage, DirectExecutorRole role, std::uint32_t executor, std::uint64_t start,
                          std::uint32_t count) {
  // The operation is the role's own numeric value, so the two enums must keep matching values role
  // for role.
  return DirectRowGroup{stage, role, static_cast<DirectDestinationOperation>(role), executor, start, count};
}

}  // namespace

// Different seeds give different digests, and the fixed first byte keeps seed 0 from giving an
// all-zero one.
Sha256Digest tiny_plan_digest(std::uint8_t seed) {
  Sha256Digest digest{};
  digest.fill(seed);
  digest[0] = 0xA5;
  return digest;
}

// Needs at least two legs, or `n - 2` wraps around. Every current has one component, so a
// current's ID, base and momentum form are the same number. With 5 legs there are 3 propagated
// currents and 8 currents in all: 0 to 4 are the legs and 5 to 7 the chain.
DirectRecurrencePlanParts tiny_direct_plan_parts(RecurrenceStrategy strategy, std::uint32_t legs) {
  const bool union_plan = strategy == RecurrenceStrategy::AllFlowUnion;
  const std::uint32_t n = legs;
  const std::uint32_t propagated = n - 2;
  const std::uint32_t currents = n + propagated;
  DirectRecurrencePlanParts p;
  p.strategy = strategy;
  p.point_tile_size = 8;
  p.workspace_mib = 1;
  p.current_arena_components = currents;
  p.physical_lc_sectors = 1;
  p.retained_helicities = 1;
  p.amplitude_destination_count = 1;
  p.parameter_value_count = 0;
  p.external_source_count = n;
  p.state_template_count = 1;
  p.source_template_count = 1;
  p.dispatch_domain_count = 1;
  // Only the all-flow union fills the dispatch, embedding and projection tables at the end, so
  // only it counts a contract and a variant.
  p.runtime_helicity_contract_count = union_plan ? 1 : 0;
  p.runtime_helicity_variant_count = union_plan ? 1 : 0;
  p.direct_executor_count = kTinyPlanExecutors;
  p.semantic_digest = tiny_plan_digest(1);
  p.prepared_pack_digest = tiny_plan_digest(2);
  p.direct_template_catalog_digest = tiny_plan_digest(3);

  // Momentum forms: one per leg, then leg 0 + ... + leg k for propagated current k.
  for (std::uint32_t i = 0; i < n; ++i) {
    // The start is the term count before the form's own terms go in, so the form has to be pushed
    // first.
    p.momentum_forms.push_back({p.momentum_terms.size(), 1});
    p.momentum_terms.push_back({i, 1});
  }
  for (std::uint32_t k = 1; k <= propagated; ++k) {
    // With 5 legs the sums start at term 5: form 5 is {5, 2}, form 6 {7, 3} and form 7 {10, 4},
    // which makes 14 terms.
    p.momentum_forms.push_back({p.momentum_terms.size(), k + 1});
    for (std::uint32_t i = 0; i <= k; ++i) p.momentum_terms.push_back({i, 1});
  }
  // Two domains of one word each: the first has all 64 bits set, the second only bit 0.
  p.selector_domains = {{0, 1}, {1, 1}};
  p.selector_words = {~std::uint64_t{0}, 1};
  p.exact_factors = {ExactComplexRational{ExactRational(1, 1), ExactRational()}};

  for (std::uint32_t i = 0; i < n; ++i) {
    p.currents.push_back(DirectCurrentRow{i, DirectNodeKind::Source, 0, 0, i, 1, i, 0, 0, n, i, kDirectRowAbsent});
    // Spin states alternate, +1 on even legs and -1 on odd ones; the public helicities are copied
    // from them further down.
    p.sources.push_back(DirectSourceRow{i, i, i, 0, (i % 2 == 0) ? 1 : -1, 0, 0});
  }
  for (std::uint32_t k = 1; k <= propagated; ++k) {
    const std::uint32_t id = n - 1 + k;
    // The chain starts from leg 0 and then extends the current just made. With 5 legs, current 5
    // joins legs 0 and 1, current 6 joins 5 and leg 2, and current 7 joins 6 and leg 3, which
    // leaves leg 4 for the closure.
    const std::uint32_t previous = k == 1 ? 0 : id - 1;
    p.currents.push_back(DirectCurrentRow{id, DirectNodeKind::Propagated, static_cast<std::uint16_t>(k), 0, id, 1, id,
                                          0, k, n, kDirectRowAbsent, k == 1 ? 0 : kDirectRowAbsent});
    p.contributions.push_back(DirectContributionRow{previous, k, previous, k, id, 0, 0, 0});
  }
  // Only the first propagated current, at base n, is finalized; its current row points to
  // finalization row 0 and the later ones carry the absent marker.
  if (propagated > 0) p.finalizations.push_back(DirectFinalizationRow{n, 1, 0, n, 0, 0, 0});
  // With two legs nothing is propagated, so the closure joins leg 0 and leg 1 directly.
  const std::uint32_t last = propagated > 0 ? currents - 1 : 0;
  p.closures.push_back(DirectClosureRow{last, n - 1, last, n - 1, 0, 0, 0, 1, 0, 0, 0});

  // A union plan names no source executor in its group; it carries a dispatch variant for each
  // source instead.
  p.row_groups.push_back(tiny_plan_group(0, DirectExecutorRole::Source, union_plan ? kDirectRowAbsent : 0, 0, n));
  for (std::uint32_t k = 1; k <= propagated; ++k) {
    p.row_groups.push_back(tiny_plan_group(static_cast<std::uint16_t>(k), DirectExecutorRole::Contribution, 1, k - 1, 1));
    // The finalization stands between the contributions of stages 1 and 2, because stage 2 reads
    // the current being finalized.
    if (k == 1) p.row_groups.push_back(tiny_plan_group(1, DirectExecutorRole::Finalization, 2, 0, 1));
  }
  // The closure shares the stage of the last contribution and follows it in the list; with two
  // legs that is stage 0.
  p.row_groups.push_back(
      tiny_plan_group(static_cast<std::uint16_t>(propagated), DirectExecutorRole::Closure, 3, 0, 1));

  // The target's map count of 1 or 0 must agree with the single map entry pushed below, which a
  // union plan leaves out.
  const bool helicity_map = !union_plan;
  p.replay_targets.push_back(DirectReplayTarget{0, 0, 0, n, 0, helicity_map ? 1U : 0U, 0, 1, 0});
  for (std::uint32_t i = 0; i < n; ++i) {
    p.source_permutations.push_back(i);
    p.replay_momentum_signs.push_back(1);
  }
  if (helicity_map) p.replay_helicity_map.push_back(0);
  p.amplitude_destinations.push_back(DirectAmplitudeDestination{0, 1, 0, 0, 0, 0});
  // In a union plan the n given here matches the n source selections pushed at the end.
  p.resolved_helicities.push_back(DirectResolvedHelicity{0, n, 0, union_plan ? n : 0, 0, n, 0, 0});
  for (std::uint32_t i = 0; i < n; ++i) {
    p.source_state_assignments.push_back({i, 0});
    p.public_helicities.push_back(p.sources[i].spin_state);
  }
  if (union_plan) {
    for (std::uint32_t i = 0; i < n; ++i) {
      p.source_dispatch_variants.push_back(DirectSourceDispatchVariant{i, i, i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
      p.source_embeddings.push_back({0, 0, 0});
      p.source_projections.push_back({0, 0});
      p.resolved_source_selections.push_back({i, i});
    }
  }

  // The proof takes current IDs. They can be passed as they are because bases and IDs coincide in
  // this plan.
  append_single_closure_proof(p, last, n - 1);
  return p;
}

// For a plan with one closure: the proof is for row 0 in sector 0 and helicity 0.
void append_single_closure_proof(DirectRecurrencePlanParts& p, std::uint32_t first_parent,
                                 std::uint32_t second_parent) {
  append_closure_proof(p, 0, first_parent, second_parent, 0, 0);
  reseal_closure_proof(p);
}

// Adds one candidate and one group for a closure row. The row's factors, selector domain and words
// must already be in the plan, as they are copied or digested here. The plan-wide certificate is
// not updated, so the caller has to reseal after the last append.
void append_closure_proof(DirectRecurrencePlanParts& p, std::uint32_t row, std::uint32_t first_parent,
                          std::uint32_t second_parent, std::uint32_t sector, std::uint32_t helicity) {
  const DirectClosureRow& closure = p.closures.at(row);
  ClosureProofContribution candidate;
  candidate.target_sector = sector;
  candidate.target_destination = closure.destination;
  candidate.target_helicity = helicity;
  candidate.template_semantic_digest = tiny_plan_digest(4);
  candidate.color_witness_proof_digest = tiny_plan_digest(5);
  candidate.factor = p.exact_factors[closure.exact_factor];
  candidate.multiplicity = 1;
  // Builder and runtime IDs are the same, and the three permutations below are the identity, so no
  // parent is reordered between the steps.
  candidate.builder_parent_ids = {first_parent, second_parent};
  candidate.runtime_parent_ids = {first_parent, second_parent};
  candidate.parent_semantic_digests = {tiny_plan_digest(6), tiny_plan_digest(7)};
  candidate.parent_color_digests = {tiny_plan_digest(8), tiny_plan_digest(9)};
  candidate.construction_parent_permutation = {0, 1};
  candidate.reconstruction_parent_permutation = {0, 1};
  candidate.evaluator_parent_permutation = {0, 1};
  // IDs are table positions, so this is read before the push, and the group then points at exactly
  // this contribution.
  const auto id = static_cast<std::uint32_t>(p.closure_proof_contributions.size());
  candidate.id = id;
  p.closure_proof_contributions.push_back(closure_parent_permutations(std::move(candidate)));
  const DirectSelectorDomain& domain = p.selector_domains[closure.selector_domain];
  ClosureProofGroup group;
  group.id = static_cast<std::uint32_t>(p.closure_proof_groups.size());
  group.runtime_term = row;
  group.direct_row = row;
  group.contribution_start = id;
  group.contribution_count = 1;
  // With a single contribution of multiplicity 1, the sum is the closure's own factor.
  group.summed_factor = p.exact_factors[closure.exact_factor];
  group.component_factor_digest =
      closure_component_factors_digest(
          std::span(p.exact_factors).subspan(closure.component_factor_start, closure.component_count))
          .bytes();
  group.candidate_selector_digest = tiny_plan_digest(10);
  // Digested from the words, not the domain's index. Editing the words later makes this digest
  // stale, and a reseal does not recompute it.
  group.selector_domain_digest =
      closure_selector_domain_digest(std::span(p.selector_words).subspan(domain.word_start, domain.word_count)).bytes();
  p.closure_proof_groups.push_back(check_exact_zero_proof_group(std::move(group)));
}

// Needs one pair of parent current IDs per closure, in row order; the invariant checks the count.
void append_closure_proofs(DirectRecurrencePlanParts& p, std::span<const std::array<std::uint32_t, 2>> parents) {
  TRINDLE_INVARIANT(parents.size() == p.closures.size(), "closure proof parents");
  for (std::size_t row = 0; row < p.closures.size(); ++row) {
    DirectClosureRow& closure = p.closures[row];
    // The row's flags hold the ID of its proof group, so they are set before the append adds that
    // group: with two groups already present, row 0 gets 2.
    closure.flags = static_cast<std::uint32_t>(p.closure_proof_groups.size());
    const DirectAmplitudeDestination& destination = p.amplitude_destinations.at(closure.destination);
    // A destination without a helicity of its own is proved under helicity 0.
    append_closure_proof(p, static_cast<std::uint32_t>(row), parents[row][0], parents[row][1], destination.sector,
                         destination.helicity == kDirectRowAbsent ? 0 : destination.helicity);
  }
  reseal_closure_proof(p);
}

// Recomputes the candidate count and both plan-wide digests from the four proof tables. The
// completeness digest takes the certificate as input, so the certificate comes first. Run it again
// after any change to those tables.
void reseal_closure_proof(DirectRecurrencePlanParts& p) {
  const ClosureCandidateDomainCertificate certificate = closure_candidate_domain_certificate(
      p.closure_proof_contributions, p.closure_proof_groups, p.reflection_certificates, p.three_line_certificates);
  p.closure_candidate_domain_count = certificate.count;
  p.closure_candidate_domain_digest = certificate.digest.bytes();
  p.closure_proof_completeness_digest =
      closure_proof_semantic_completeness_digest(p.closure_proof_contributions, p.closure_proof_groups,
                                                 p.reflection_certificates, p.three_line_certificates, certificate)
          .bytes();
}

// Needs at least two external sources for the swap and an existing contribution 0, which both
// certificates are attached to.
void append_proof_certificates(DirectRecurrencePlanParts& p) {
  ReflectionCertificate reflection;
  reflection.id = static_cast<std::uint32_t>(p.reflection_certificates.size());
  reflection.orbit_identity = tiny_plan_digest(11);
  reflection.reciprocal_identity = tiny_plan_digest(12);
  for (std::uint32_t slot = 0; slot < p.external_source_count; ++slot) reflection.source_permutation.push_back(slot);
  // Swapping the first two slots gives a permutation that is its own inverse, which fits the orbit
  // size of 2; the phase of -1 likewise squares to 1.
  std::swap(reflection.source_permutation[0], reflection.source_permutation[1]);
  reflection.exact_phase = ExactComplexRational{ExactRational(-1, 1), ExactRational()};
  reflection.orbit_size = 2;
  reflection.proof_algorithm = 1;
  reflection.proof_digest = tiny_plan_digest(13);
  p.reflection_certificates.push_back(check_reflection_orbit(std::move(reflection)));

  ThreeLineTraversalCertificate traversal;
  traversal.id = static_cast<std::uint32_t>(p.three_line_certificates.size());
  traversal.sector = 0;
  traversal.kind = ThreeLineTraversalKind::Partner;
  traversal.sink_block = 2;
  traversal.reference_block_order = {0, 1, 2};
  // The witness exchanges blocks 0 and 1 and leaves the sink block 2 last. Each block holds one
  // source, so the source orders repeat the block orders.
  traversal.witness_block_order = {1, 0, 2};
  traversal.block_permutation = {1, 0, 2};
  traversal.reference_source_order = {0, 1, 2};
  traversal.witness_source_order = {1, 0, 2};
  traversal.source_position_permutation = {1, 0, 2};
  traversal.closure_anchor_source_slot = 2;
  traversal.pairing_rule = 7;
  // Digested from the traversal itself, so every other field has to be set before this line.
  traversal.proof_digest = three_line_traversal_proof_digest(traversal);
  p.three_line_certificates.push_back(three_line_block_orders(std::move(traversal)));

  ClosureProofContribution& candidate = p.closure_proof_contributions.at(0);
  candidate.reflection_certificate = p.reflection_certificates.back().id;
  candidate.three_line_certificate = p.three_line_certificates.back().id;
  // Contribution 0 and both certificate tables have changed, so the earlier seal no longer
  // matches.
  reseal_closure_proof(p);
}

// Fills only the counts, digests and the single all-ones selector domain. Tile size, workspace,
// arena size and all rows are left to the caller. The digests use three consecutive seeds,
// wrapping at one byte: 254 gives 254, 255 and 0.
DirectRecurrencePlanParts fixed_source_plan_header(std::uint32_t legs, std::uint32_t executors,
                                                   std::uint8_t digest_seed) {
  DirectRecurrencePlanParts p;
  p.strategy = RecurrenceStrategy::TopologyReplay;
  p.physical_lc_sectors = 1;
  p.retained_helicities = 1;
  p.amplitude_destination_count = 1;
  p.external_source_count = legs;
  p.state_template_count = 1;
  p.source_template_count = 1;
  p.dispatch_domain_count = 1;
  p.direct_executor_count = executors;
  p.semantic_digest = tiny_plan_digest(digest_seed);
  p.prepared_pack_digest = tiny_plan_digest(static_cast<std::uint8_t>(digest_seed + 1));
  p.direct_template_catalog_digest = tiny_plan_digest(static_cast<std::uint8_t>(digest_seed + 2));
  p.selector_domains = {{0, 1}};
  p.selector_words = {~std::uint64_t{0}};
  return p;
}

// The rows refer to their neighbours with starts of 0, so the replay, helicity and assignment
// tables must still be empty; call it once per plan. There is one spin state per leg, in leg
// order.
void append_identity_replay(DirectRecurrencePlanParts& p, std::span<const std::int32_t> spin_states) {
  const auto legs = static_cast<std::uint32_t>(spin_states.size());
  p.replay_targets.push_back(DirectReplayTarget{0, 0, 0, legs, 0, 1, 0, 1, 0});
  for (std::uint32_t leg = 0; leg < legs; ++leg) {
    p.source_permutations.push_back(leg);
    p.replay_momentum_signs.push_back(1);
    p.source_state_assignments.push_back({leg, 0});
    p.public_helicities.push_back(spin_states[leg]);
  }
  p.replay_helicity_map.push_back(0);
  p.amplitude_destinations.push_back(DirectAmplitudeDestination{0, 1, 0, 0, 0, 0});
  p.resolved_helicities.push_back(DirectResolvedHelicity{0, legs, 0, 0, 0, legs, 0, 0});
}

// Needs more than 8 currents and from 5 to 6 contributions per propagated current; below that
// `extra_rows` wraps around, above it the rows fall short. For example, 2508 currents and 13000
// contributions give 2500 propagated currents, 500 of them with a sixth row, over 3 stages.
DirectRecurrencePlanParts generated_direct_plan_parts(std::uint32_t currents, std::uint32_t contributions) {
  constexpr std::uint32_t kLegs = 8;
  constexpr std::uint32_t kWidth = 4;  // components per current
  constexpr std::uint32_t kPerStage = 1000;
  constexpr std::uint32_t kBands = 4;  // a base is reused every fourth stage
  constexpr std::uint32_t kRowsPerCurrent = 5;
  const std::uint32_t propagated = currents - kLegs;
  // The first currents get a sixth row, so that the rows come to exactly `contributions`.
  const std::uint32_t extra_rows = contributions - propagated * kRowsPerCurrent;
  const std::uint32_t stages = (propagated + kPerStage - 1) / kPerStage;
  // The legs sit above the reused slots, from component 16000 on, so no propagated current
  // overwrites them; the arena ends at 16032.
  const std::uint32_t leg_base = kBands * kPerStage * kWidth;
  DirectRecurrencePlanParts p = fixed_source_plan_header(kLegs, 4, 1);
  p.point_tile_size = 64;
  p.workspace_mib = 256;
  p.current_arena_components = leg_base + kLegs * kWidth;
  for (std::uint32_t leg = 0; leg < kLegs; ++leg) {
    p.momentum_forms.push_back({leg, 1});
    p.momentum_terms.push_back({leg, 1});
  }
  p.exact_factors = {ExactComplexRational{ExactRational(1, 1), ExactRational()},
                     ExactComplexRational{ExactRational(-1, 2), ExactRational(1, 3)}};

  p.currents.reserve(kLegs + propagated);
  for (std::uint32_t leg = 0; leg < kLegs; ++leg) {
    const std::uint32_t base = leg_base + leg * kWidth;
    p.currents.push_back(DirectCurrentRow{leg, DirectNodeKind::Source, 0, 0, base, kWidth, leg, 0, 0, stages + 2, leg,
                                          kDirectRowAbsent});
    p.sources.push_back(DirectSourceRow{leg, base, leg, 0, 1, 0, 0});
  }
  p.row_groups.push_back({0, DirectExecutorRole::Source, DirectDestinationOperation::Initialize, 0, 0, kLegs});
  p.contributions.reserve(contributions);
  for (std::uint32_t j = 0; j < propagated; ++j) {
    const std::uint32_t stage = 1 + j / kPerStage;
    // Stages four apart share slots: j = 321 in stage 1 and j = 4321 in stage 5 both get slot 1321
    // and base 5284.
    const std::uint32_t slot = (stage % kBands) * kPerStage + j % kPerStage;
    const std::uint32_t base = slot * kWidth;
    const std::uint32_t id = kLegs + j;
    p.currents.push_back(DirectCurrentRow{id, DirectNodeKind::Propagated, static_cast<std::uint16_t>(stage), 0, base,
                                          kWidth, j % kLegs, 0, stage, stage + 2, kDirectRowAbsent, kDirectRowAbsent});
    // A stage's group is pushed at its first current, before any of its rows, so the start is the
    // present contribution count and the length is counted ahead. In the example above the three
    // stages get 5500, 5000 and 2500 rows.
    if (j % kPerStage == 0) {
      std::uint32_t rows = 0;
      for (std::uint32_t k = j; k < std::min(j + kPerStage, propagated); ++k) {
        rows += kRowsPerCurrent + (k < extra_rows ? 1 : 0);
      }
      p.row_groups.push_back({static_cast<std::uint16_t>(stage), DirectExecutorRole::Contribution,
                              DirectDestinationOperation::Add, 1, p.contributions.size(), rows});
    }
    for (std::uint32_t r = 0; r < kRowsPerCurrent + (j < extra_rows ? 1 : 0); ++r) {
      // Both parents are legs, so propagated currents do not depend on each other. For j = 0 the
      // rows pair legs 0 and 0, 3 and 1, 6 and 2, 1 and 3, 4 and 4, with the two factors
      // alternating.
      const std::uint32_t leg = (j + r) % kLegs;
      const std::uint32_t first = (j + 3 * r) % kLegs;
      p.contributions.push_back(
          DirectContributionRow{leg_base + first * kWidth, leg_base + leg * kWidth, first, leg, base, r % 2, 0, 0});
    }
  }
  // The proof names the last current by ID, whereas the closure row below names it by base; the
  // two differ in this plan.
  const std::uint32_t last = kLegs + propagated - 1;
  p.closures.push_back(DirectClosureRow{p.currents.back().component_base, leg_base, p.currents.back().momentum_form, 0,
                                        0, 0, 0, 1, 0, 0, 0});
  p.row_groups.push_back({static_cast<std::uint16_t>(stages), DirectExecutorRole::Closure,
                          DirectDestinationOperation::ClosureAdd, 3, 0, 1});
  append_identity_replay(p, std::vector<std::int32_t>(kLegs, 1));

  append_single_closure_proof(p, last, 0);
  return p;
}

// Gives the listed currents new bases and rewrites every row that refers to them. It checks
// neither overlap among the new bases nor the arena size. If a current is listed twice, the last
// entry counts.
void move_plan_currents(DirectRecurrencePlanParts& p,
                        std::span<const std::pair<std::uint32_t, std::uint32_t>> moves) {
  std::unordered_map<std::uint32_t, std::uint32_t> bases;  // old base -> new base
  for (const DirectCurrentRow& current : p.currents) {
    // Rows name currents by base alone, so a shared base would be ambiguous. Generated plans of
    // more than four stages are refused for this reason.
    if (!bases.emplace(current.component_base, current.component_base).second) {
      throw std::logic_error("move_plan_currents: two currents share a base");
    }
  }
  // The map is completed before any row changes, as this lookup needs the old bases. Each field is
  // then translated once, so a swap works: with 5 to 6 and 6 to 5, neither move undoes the other.
  for (const auto& [current, base] : moves) bases.at(p.currents.at(current).component_base) = base;
  const auto moved = [&](std::uint32_t& base) {
    // Absent markers stay; any other base that belongs to no current throws.
    if (base != kDirectRowAbsent) base = bases.at(base);
  };
  for (DirectCurrentRow& current : p.currents) moved(current.component_base);
  for (DirectSourceRow& row : p.sources) moved(row.destination);
  for (DirectContributionRow& row : p.contributions) {
    moved(row.parent0);
    moved(row.parent1);
    moved(row.destination);
  }
  for (DirectFinalizationRow& row : p.finalizations) moved(row.component_base);
  for (DirectClosureRow& row : p.closures) {
    moved(row.parent0);
    moved(row.parent1);
  }
}

// Walks the groups in plan order and returns text such as "contribution 2 parent 0", where the
// number is the row's index in the whole table. The role must be closure or contribution, since
// anything but closure is looked up among the contributions. If both parents match, parent 0 is
// reported.
std::string first_parent_read(const DirectRecurrencePlanParts& p, DirectExecutorRole role, std::uint32_t stage,
                              std::uint32_t base) {
  for (const DirectRowGroup& group : p.row_groups) {
    if (group.role != role || group.stage != stage) continue;
    for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count; ++r) {
      const auto [parent0, parent1] = role == DirectExecutorRole::Closure
                                          ? std::pair{p.closures[r].parent0, p.closures[r].parent1}
                                          : std::pair{p.contributions[r].parent0, p.contributions[r].parent1};
      if (parent0 != base && parent1 != base) continue;
      return fmt::format("{} {} parent {}", role == DirectExecutorRole::Closure ? "closure" : "contribution", r,
                         parent0 == base ? 0 : 1);
    }
  }
  return "no such read";
}

// Keeps each group whole instead of splitting it by helicity. Source groups are left out of the
// list, although the source row count is still recorded.
RecurrenceHelicityDispatch plan_row_group_dispatch(const DirectRecurrencePlan& plan) {
  RecurrenceHelicityDispatch d;
  d.runtime_layout_digest = plan.runtime_layout_digest();
  d.source_row_count = plan.sources().size();
  d.contribution_row_count = plan.contributions().size();
  d.finalization_row_count = plan.finalizations().size();
  d.closure_row_count = plan.closures().size();
  d.amplitude_destination_count = plan.amplitude_destination_count();
  d.direct_executor_count = plan.direct_executor_count();
  d.resolved_helicity_count = static_cast<std::uint32_t>(plan.resolved_helicities().size());
  for (const DirectRowGroup& group : plan.row_groups()) {
    if (group.role != DirectExecutorRole::Source) {
      d.split_row_groups.push_back({group.stage, group.role, group.executor, group.row_start, group.row_count, 0});
    }
  }
  return d;
}

LoweredHelicitySupport every_row_helicity_support(const DirectRecurrencePlan& plan) {
  LoweredHelicitySupport support;
  support.resolved_helicity_count = static_cast<std::uint32_t>(plan.resolved_helicities().size());
  support.mask_words = (support.resolved_helicity_count + 63) / 64;
  std::vector<std::uint64_t> every(support.mask_words, ~std::uint64_t{0});
  // Bits beyond the last helicity are cleared: 70 helicities take two words, the second with its
  // low 6 bits set. A multiple of 64 leaves the last word full, and with no helicities there is no
  // word to touch.
  if (const std::uint32_t rest = support.resolved_helicity_count % 64; rest != 0) {
    every.back() = (std::uint64_t{1} << rest) - 1;
  }
  support.contribution_masks.assign(plan.contributions().size(), every);
  support.finalization_masks.assign(plan.finalizations().size(), every);
  support.closure_masks.assign(plan.closures().size(), every);
  return support;
}

std::vector<std::uint8_t> encode_to_bytes(const DirectRecurrencePlan& plan) {
  DirectPlanBufferSink sink;
  const std::uint64_t length = DirectPlanCodec::encode(plan, sink);
  TRINDLE_INVARIANT(length == sink.bytes.size(), "encoded direct-plan length");
  // The move is explicit because a member of a local object would otherwise be copied on return.
  return std::move(sink.bytes);
}

std::vector<std::uint8_t> encode_to_bytes(DirectRecurrencePlanParts parts) {
  return encode_to_bytes(DirectRecurrencePlan::from_parts(std::move(parts)));
}

// The counts are 8 bytes each, in table order, straight after the header.
std::size_t direct_plan_count_offset(std::size_t table) { return kDirectPlanHeaderSize + 8 * table; }

// Adds count times record width for each table before the wanted one, reading the counts from the
// payload, which must hold at least the header and the counts. Passing the table count itself is
// allowed and gives the end of the last fixed-width table.
std::size_t direct_plan_table_offset(std::span<const std::uint8_t> payload, std::size_t table) {
  TRINDLE_INVARIANT(table <= kDirectPlanFixedTableCount, "fixed-width direct-plan table");
  std::size_t offset = kDirectPlanHeaderSize + kDirectPlanCountsSize;
  for (std::size_t t = 0; t < table; ++t) {
    offset += load_u64_le(payload.data() + direct_plan_count_offset(t)) * kDirectPlanRecordWidths[t];
  }
  return offset;
}

}  // namespace trindle::test
