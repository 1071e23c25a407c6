/*
 * Builds small recurrence plans, changes them in a chosen way and checks that they are accepted or
 * refused with an exact message. The usual path starts from tiny_direct_plan_parts, a valid set of
 * tables for a few legs, edits it and hands it to DirectRecurrencePlan::from_parts through
 * tiny_plan_outcome. A table of mutation cases drives one test through the validation rules; only
 * the first broken rule is reported, so an edit has to leave the earlier rules intact. Other tests
 * call single checks on bare parts, or cover selector membership, momentum form classes, the
 * layout digest and what a plan keeps once compacted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "recurrence/direct_plan/current_schedule.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"
#include "recurrence/direct_plan/plan_validation.hpp"
#include "recurrence/program/closure_proof_digests.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::invalid_argument;
using test::Outcome;
using test::outcome_of;
using test::reseal_closure_proof;
using test::tiny_direct_plan_parts;
using test::tiny_plan_digest;

using TinyPlanEdit = std::function<void(DirectRecurrencePlanParts&)>;

// Takes the parts by value so that from_parts can consume them: a caller that still needs its
// parts passes a copy, one that is done with them passes std::move. The built plan is thrown away,
// since only acceptance or the refusal matters here.
Outcome tiny_plan_outcome(DirectRecurrencePlanParts parts) {
  return outcome_of([&] { (void)DirectRecurrencePlan::from_parts(std::move(parts)); });
}

// The case tables hold just the text after this prefix. Comparing a whole Outcome pins the kind of
// error as well as its wording.
Outcome direct_plan_refusal(const std::string& message) { return invalid_argument("recurrence direct plan: " + message); }

// Marks an optional row, parent or executor that is not there. It prints as 4294967295 where a
// check treats it as an index, as in the "fixed source internal" case.
constexpr std::uint32_t kTinyAbsent = kDirectRowAbsent;
const RecurrenceStrategy kTinyReplay = RecurrenceStrategy::TopologyReplay;
const RecurrenceStrategy kTinyUnion = RecurrenceStrategy::AllFlowUnion;
const RecurrenceStrategy kTinyContracted = RecurrenceStrategy::ContractedColorUnion;

// A default-constructed value is 0 + 0i, which the zero-factor cases rely on.
const ExactComplexRational kTinyZero{};
// 2 + 0i is neither zero nor one, so it disagrees with the tiny plan's unit factor without setting
// off the rules about zero.
const ExactComplexRational kTinyTwo{ExactRational(2, 1), ExactRational()};

// A certified-reuse copy of current 3 into itself in place of the tiny plan's contribution, its
// group run internally.
void make_tiny_reuse(DirectRecurrencePlanParts& p) {
  // For a certified reuse, momentum0 holds the number of components to copy, here 1, and not a
  // momentum form. Flags 3 joins the value 1, which initializes the destination, and 2, which
  // marks the reuse. The second parent stays absent because a copy has a single source.
  p.contributions[0] = DirectContributionRow{3, kTinyAbsent, 1, kTinyAbsent, 3, 0, 0, 3};
  // A group without an executor may hold certified copies only, so this line and the row above
  // have to change together. Clearing the executor over the ordinary contribution gives the
  // "internal uncertified" refusal.
  p.row_groups[1].executor = kTinyAbsent;
}

// One case per check of plan validation, in validation order, on the 3-leg plan (currents 0, 1, 2
// are the legs, current 3 joins legs 0 and 1 at stage 1 and is finalized, the closure joins 3 and 2).
struct PlanMutationCase {
  // Printed by SCOPED_TRACE, so that a failing case can be found in the table.
  const char* name;
  // Picks the base plan to edit. The all-flow-union plan carries runtime source-dispatch tables,
  // which a topology-replay plan must not have, so the rules about those tables need it.
  RecurrenceStrategy strategy;
  // Changes the parts in place before they are handed over. An edit that lengthens a table often
  // has to adjust the counts and ranges over it too, or a partition check answers first.
  TinyPlanEdit edit;
  // The text after the common prefix, compared in full, including the row numbers and bounds that
  // the edit makes appear.
  const char* message;
  // Four legs add current 5, built at stage 2 from current 4, for rules that need one propagated
  // current to read another.
  std::uint32_t legs = 3;
};

// The 3-leg plan's current 4 at `stage`, one component at base 4 (the arena grown to hold it),
// copying current 3 by certified reuse in an internal group placed before group `group`.
void add_tiny_copy_of_current_3(DirectRecurrencePlanParts& p, std::uint16_t stage, std::size_t group) {
  // The 3-leg plan has 4 components, bases 0 to 3, so base 4 is the first free one and needs an
  // arena of 5.
  p.current_arena_components = 5;
  // Takes momentum form 3, the form of the current it copies, and stays live from its own stage to
  // 3. The two last fields are absent: a propagated current has no source row, and a finalization
  // row is given only by the helper below.
  p.currents.push_back(
      DirectCurrentRow{4, DirectNodeKind::Propagated, stage, 0, 4, 1, 3, 0, stage, 3, kTinyAbsent, kTinyAbsent});
  // Becomes contribution row 1 and copies one component from base 3 to base 4. It is the only row
  // that writes current 4, so its flags also carry the initializer mark.
  p.contributions.push_back(DirectContributionRow{3, kTinyAbsent, 1, kTinyAbsent, 4, 0, 0, 3});
  // Row start 1 and count 1 take in just the new row, continuing after the group that holds row 0.
  // The caller picks the position because groups must follow stage and then role order: 2 for a
  // copy ahead of the finalization of stage 1, 3 for one after it.
  p.row_groups.insert(p.row_groups.begin() + static_cast<std::ptrdiff_t>(group),
                      DirectRowGroup{stage, DirectExecutorRole::Contribution, DirectDestinationOperation::Add,
                                     kTinyAbsent, 1, 1});
}

// The same at stage 2, once current 3 is finalized, current 4 finalized too (in a group of stage 2,
// the closure moved to stage 2 after it).
void add_tiny_finalized_copy_of_current_3(DirectRecurrencePlanParts& p) {
  // Position 3 lies after the finalization group of stage 1 and before the closure group, so the
  // copy finds current 3 already finalized.
  add_tiny_copy_of_current_3(p, 2, 3);
  // Names the row pushed next. A finalization row has to be named by exactly one current: none
  // leaves it unbound, two count as a repeated reference, and both are refused.
  p.currents[4].finalization_row = 1;
  p.finalizations.push_back(DirectFinalizationRow{4, 1, 0, 3, 0, 0, 0});
  // The copy now sits at index 3, so index 4 puts this group between the copy and the closure. It
  // covers finalization row 1 only, as row 0 belongs to the group of stage 1.
  p.row_groups.insert(p.row_groups.begin() + 4, DirectRowGroup{2, DirectExecutorRole::Finalization,
                                                               DirectDestinationOperation::FinalizeInPlace, 2, 1, 1});
  // Left at stage 1, the closure group would follow groups of stage 2 and break the stage order
  // before the rule about copies is reached.
  p.row_groups.back().stage = 2;
}

// The table is a function-local static, built on first use and then shared by reference. The edits
// hold no state of their own, so running a case does not change the table.
const std::vector<PlanMutationCase>& plan_mutation_cases() {
  // The numbers in the messages come from the 3-leg plan: 3 sources, 4 currents, 4 momentum forms,
  // 2 selector domains, 1 exact factor and 4 row groups. Its forms have 1 + 1 + 1 + 2 = 5 terms,
  // so a term table grown to 7 has 2 uncovered. Giving form 0 two terms makes it end at 2 while
  // form 1 still starts at 1, so the partition is refused at form 1.
  static const std::vector<PlanMutationCase> cases = {
      // Header.
      {"tile", kTinyReplay, [](auto& p) { p.point_tile_size = 0; }, "point tile size must be positive"},
      {"workspace", kTinyReplay, [](auto& p) { p.workspace_mib = 0; }, "workspace MiB must be positive"},
      {"arena", kTinyReplay, [](auto& p) { p.current_arena_components = 0; }, "current arena must contain at least one component"},
      {"sectors", kTinyReplay, [](auto& p) { p.physical_lc_sectors = 0; }, "plan must retain at least one physical LC sector"},
      {"helicities", kTinyReplay, [](auto& p) { p.retained_helicities = 0; }, "plan must retain at least one physical helicity"},
      {"destinations", kTinyReplay, [](auto& p) { p.amplitude_destination_count = 0; }, "plan must contain at least one amplitude destination"},
      {"destination count", kTinyReplay, [](auto& p) { p.amplitude_destination_count = 2; }, "amplitude destination count does not match its descriptor catalog"},
      {"sources", kTinyReplay, [](auto& p) { p.external_source_count = 0; }, "plan must contain at least one external source"},
      {"state templates", kTinyReplay, [](auto& p) { p.state_template_count = 0; }, "state templates catalog must not be empty"},
      {"source templates", kTinyReplay, [](auto& p) { p.source_template_count = 0; }, "source templates catalog must not be empty"},
      {"dispatch domains", kTinyReplay, [](auto& p) { p.dispatch_domain_count = 0; }, "source templates or dispatch domains catalog must not be empty"},
      {"executors", kTinyReplay, [](auto& p) { p.direct_executor_count = 0; }, "direct executors catalog must not be empty"},
      {"union contracts", kTinyUnion, [](auto& p) { p.runtime_helicity_variant_count = 0; }, "all-flow-union requires runtime-helicity contracts and variants"},
      {"no momentum forms", kTinyReplay, [](auto& p) { p.momentum_forms.clear(); }, "plan must contain at least one momentum form"},
      {"no selector domains", kTinyReplay, [](auto& p) { p.selector_domains.clear(); }, "plan must contain at least one selector domain"},
      {"no exact factors", kTinyReplay, [](auto& p) { p.exact_factors.clear(); }, "plan must contain at least one exact factor"},
      {"sign zero", kTinyReplay, [](auto& p) { p.replay_momentum_signs[1] = 0; }, "replay momentum signs must align one-to-one with source permutations"},
      {"sign count", kTinyReplay, [](auto& p) { p.replay_momentum_signs.pop_back(); }, "replay momentum signs must align one-to-one with source permutations"},
      // Range partitions.
      {"form overflow", kTinyReplay, [](auto& p) { p.momentum_forms[0].term_start = ~std::uint64_t{0}; }, "momentum form range 0 overflows u64"},
      {"form bounds", kTinyReplay, [](auto& p) { p.momentum_forms[3].term_count = 3; }, "momentum form range 3 is out of bounds"},
      {"form gap", kTinyReplay, [](auto& p) { p.momentum_forms[0].term_count = 2; }, "momentum form range 1 does not continue the canonical partition"},
      {"form cover", kTinyReplay, [](auto& p) { p.momentum_terms.resize(7, {0, 1}); }, "momentum form ranges cover 5 items, expected 7"},
      {"word cover", kTinyReplay, [](auto& p) { p.selector_words.push_back(1); }, "selector domain ranges cover 2 items, expected 3"},
      {"permutation cover", kTinyReplay, [](auto& p) { p.replay_targets[0].permutation_count = 2; }, "replay source permutation ranges cover 2 items, expected 3"},
      {"helicity map cover", kTinyReplay, [](auto& p) { p.replay_helicity_map.push_back(0); }, "replay helicity map ranges cover 1 items, expected 2"},
      {"closure cover", kTinyReplay, [](auto& p) { p.amplitude_destinations[0].closure_count = 0; }, "amplitude destination closure ranges cover 0 items, expected 1"},
      {"state cover", kTinyReplay, [](auto& p) { p.source_state_assignments.push_back({3, 0}); }, "resolved-helicity source state ranges cover 3 items, expected 4"},
      {"selection cover", kTinyUnion, [](auto& p) { p.resolved_source_selections.push_back({3, 0}); }, "resolved-helicity source selection ranges cover 3 items, expected 4"},
      {"public cover", kTinyReplay, [](auto& p) { p.public_helicities.push_back(1); }, "resolved-helicity public value ranges cover 3 items, expected 4"},
      {"embedding cover", kTinyUnion, [](auto& p) { p.source_embeddings.push_back({1, 0, 0}); }, "source dispatch embedding ranges cover 3 items, expected 4"},
      {"projection cover", kTinyReplay, [](auto& p) { p.source_projections.push_back({0, 0}); }, "source dispatch projection ranges cover 0 items, expected 1"},
      // Currents.
      {"semantic ID", kTinyReplay, [](auto& p) { p.currents[1].semantic_id = 5; }, "current 1 has non-canonical semantic ID 5"},
      {"zero components", kTinyReplay, [](auto& p) { p.currents[1].component_count = 0; }, "current 1 has zero components"},
      {"state template", kTinyReplay, [](auto& p) { p.state_template_count = 4; p.currents[1].state_template = 9; }, "current state template 9 is out of bounds 4"},
      {"component overflow", kTinyReplay, [](auto& p) { p.currents[1].component_base = 0xFFFFFFFF; }, "current 1 component range overflows u32"},
      {"component arena", kTinyReplay, [](auto& p) { p.currents[3].component_base = 4; }, "current 3 component range exceeds the arena"},
      {"current form", kTinyReplay, [](auto& p) { p.currents[1].momentum_form = 9; }, "current momentum form 9 is out of bounds 4"},
      {"current domain", kTinyReplay, [](auto& p) { p.currents[1].selector_domain = 9; }, "current selector domain 9 is out of bounds 2"},
      {"inverted liveness", kTinyReplay, [](auto& p) { p.currents[1].first_use = 4; }, "current 1 has an inverted liveness interval"},
      {"duplicate base", kTinyReplay, [](auto& p) { p.currents[1].component_base = 0; }, "stage 0 has duplicate current component base 0"},
      {"source without row", kTinyReplay, [](auto& p) { p.currents[1].source_row = kTinyAbsent; }, "source current 1 has no source row"},
      {"source finalized", kTinyReplay, [](auto& p) { p.currents[1].finalization_row = 0; }, "source current 1 must not have a finalization row"},
      {"source row bound", kTinyReplay, [](auto& p) { p.currents[1].source_row = 7; }, "source current 1 row is out of bounds"},
      {"source row twice", kTinyReplay, [](auto& p) { p.currents[1].source_row = 0; }, "source row 0 is referenced more than once"},
      {"propagated source", kTinyReplay, [](auto& p) { p.currents[3].source_row = 0; }, "propagated current 3 must not have a source row"},
      {"finalization bound", kTinyReplay, [](auto& p) { p.currents[3].finalization_row = 5; }, "current finalization 5 is out of bounds 1"},
      {"unbound source row", kTinyReplay, [](auto& p) { p.sources.push_back(p.sources[0]); }, "not every source row is referenced exactly once"},
      {"unbound finalization", kTinyReplay, [](auto& p) { p.currents[3].finalization_row = kTinyAbsent; }, "not every finalization row is referenced exactly once"},
      // Arena liveness.
      {"shared component", kTinyReplay, [](auto& p) { p.currents[3].component_base = 0; }, "arena component 0 is shared by live currents 0 and 3"},
      // Sources.
      {"source slot", kTinyReplay, [](auto& p) { p.sources[1].external_slot = 5; }, "source external slot 5 is out of bounds 3"},
      {"source form", kTinyReplay, [](auto& p) { p.sources[1].momentum_form = 9; }, "source momentum form 9 is out of bounds 4"},
      {"source domain", kTinyReplay, [](auto& p) { p.sources[1].selector_domain = 9; }, "source selector domain 9 is out of bounds 2"},
      {"source factor", kTinyReplay, [](auto& p) { p.sources[1].exact_factor = 9; }, "source exact factor 9 is out of bounds 1"},
      {"source template", kTinyReplay, [](auto& p) { p.sources[1].template_index = 3; }, "source template or dispatch domain 3 is out of bounds 1"},
      {"source descriptor", kTinyReplay, [](auto& p) { p.sources[1].momentum_form = 0; }, "source row 1 does not match its current descriptor"},
      // Runtime source-dispatch tables.
      {"union without dispatch", kTinyUnion, [](auto& p) { p.resolved_source_selections.clear(); p.resolved_helicities[0].source_selection_count = 0; }, "all-flow-union requires runtime source-dispatch tables"},
      {"fixed with dispatch", kTinyReplay, [](auto& p) {
         // One variant with one embedding and one projection, so that the range checks over those
         // two tables still add up. Without the variant, the embedding row would be reported as
         // uncovered and the rule against dispatch tables would not be reached.
         p.source_dispatch_variants.push_back(DirectSourceDispatchVariant{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
         p.source_embeddings.push_back({0, 0, 0});
         p.source_projections.push_back({0, 0});
       }, "fixed-source recurrence must not carry runtime source-dispatch tables"},
      // Source dispatch variants.
      {"variant row", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].source_row = 9; }, "source-dispatch source row 9 is out of bounds 3"},
      {"variant domain", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].domain = 1; }, "source-dispatch domain 1 is out of bounds 1"},
      {"variant runtime", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].runtime_variant = 1; }, "source-dispatch runtime variant 1 is out of bounds 1"},
      {"variant template", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].source_template = 1; }, "source-dispatch concrete template 1 is out of bounds 1"},
      {"variant state", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].source_state = 1; }, "source-dispatch source state 1 is out of bounds 1"},
      {"variant crossed", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].crossed_state = 1; }, "source-dispatch crossed state 1 is out of bounds 1"},
      {"variant executor", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].direct_executor = 4; }, "source-dispatch executor 4 is out of bounds 4"},
      {"variant crossing", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].crossing_factor = 1; }, "source-dispatch crossing factor 1 is out of bounds 1"},
      {"zero crossing", kTinyUnion, [](auto& p) { p.exact_factors.push_back(kTinyZero); p.source_dispatch_variants[1].crossing_factor = 1; }, "source-dispatch variant 1 has a zero crossing factor"},
      {"variant source domain", kTinyUnion, [](auto& p) { p.dispatch_domain_count = 2; p.sources[1].template_index = 1; }, "source-dispatch variant 1 does not match source row 1 domain"},
      {"variant embedding width", kTinyUnion, [](auto& p) { p.source_dispatch_variants[2].embedding_count = 2; p.source_embeddings.push_back({1, 0, 0}); }, "source-dispatch variant 2 embedding does not cover its full current"},
      {"embedding order", kTinyUnion, [](auto& p) { p.source_embeddings[1].full_component = 1; }, "source-dispatch variant 1 embedding is not in full-component order"},
      {"embedding factor", kTinyUnion, [](auto& p) { p.source_embeddings[1].factor = 5; }, "source embedding factor 5 is out of bounds 1"},
      {"embedding zero", kTinyUnion, [](auto& p) { p.source_embeddings[1].source_component = kTinyAbsent; }, "source-dispatch variant 1 has inconsistent zero embedding"},
      {"embedding component", kTinyUnion, [](auto& p) { p.source_embeddings[1].source_component = 1; }, "source-dispatch variant 1 embedding source component is out of bounds"},
      {"projection inverse", kTinyUnion, [](auto& p) { p.source_projections[1].full_component = 1; }, "source-dispatch variant 1 projection does not invert its embedding"},
      {"variant repeat", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].source_row = 0; }, "source-dispatch variant 1 repeats a source-state mapping"},
      {"row without variant", kTinyUnion, [](auto& p) { p.source_dispatch_variants[1].source_row = 0; p.source_dispatch_variants[1].source_state_index = 1; }, "not every all-flow-union source row has dispatch variants"},
      // Momentum terms.
      {"term slot", kTinyReplay, [](auto& p) { p.momentum_terms[1].source = 3; }, "momentum term 1 source slot is out of bounds"},
      {"term coefficient", kTinyReplay, [](auto& p) { p.momentum_terms[1].coefficient = 0; }, "momentum term 1 has a zero coefficient"},
      // Contributions.
      {"parent 0 base", kTinyReplay, [](auto& p) { p.contributions[0].parent0 = 99; }, "contribution parent 0 in row 0 does not name a current arena base"},
      {"parent 1 pair", kTinyReplay, [](auto& p) { p.contributions[0].momentum1 = kTinyAbsent; }, "contribution parent 1 in row 0 has mismatched optional fields"},
      {"parent 1 base", kTinyReplay, [](auto& p) { p.contributions[0].parent1 = 99; }, "contribution parent 1 in row 0 does not name a current arena base"},
      {"parent 1 form", kTinyReplay, [](auto& p) { p.contributions[0].momentum1 = 99; }, "contribution parent 1 momentum form 99 is out of bounds 4"},
      {"parent 0 form", kTinyReplay, [](auto& p) { p.contributions[0].momentum0 = 99; }, "contribution parent 0 momentum form 99 is out of bounds 4"},
      {"destination base", kTinyReplay, [](auto& p) { p.contributions[0].destination = 99; }, "contribution destination in row 0 does not name a current arena base"},
      {"contribution factor", kTinyReplay, [](auto& p) { p.contributions[0].exact_factor = 9; }, "contribution exact factor 9 is out of bounds 1"},
      {"contribution domain", kTinyReplay, [](auto& p) { p.contributions[0].selector_domain = 9; }, "contribution selector domain 9 is out of bounds 2"},
      {"reuse source", kTinyReplay, [](auto& p) { make_tiny_reuse(p); p.contributions[0].parent0 = 99; }, "certified-reuse source in row 0 does not name a current arena base"},
      {"reuse second parent", kTinyReplay, [](auto& p) { make_tiny_reuse(p); p.contributions[0].parent1 = 1; }, "certified-reuse contribution 0 must not carry a second parent"},
      {"reuse zero width", kTinyReplay, [](auto& p) { make_tiny_reuse(p); p.contributions[0].momentum0 = 0; }, "certified-reuse contribution 0 has zero components"},
      {"reuse destination", kTinyReplay, [](auto& p) { make_tiny_reuse(p); p.contributions[0].destination = 99; }, "certified-reuse destination in row 0 does not name a current arena base"},
      {"reuse factor", kTinyReplay, [](auto& p) { make_tiny_reuse(p); p.contributions[0].exact_factor = 9; }, "certified-reuse exact factor 9 is out of bounds 1"},
      {"reuse domain", kTinyReplay, [](auto& p) { make_tiny_reuse(p); p.contributions[0].selector_domain = 9; }, "certified-reuse selector domain 9 is out of bounds 2"},
      {"reuse u16", kTinyReplay, [](auto& p) { make_tiny_reuse(p); p.contributions[0].momentum0 = 70000; }, "certified-reuse contribution 0 component count exceeds u16"},
      {"reuse width", kTinyReplay, [](auto& p) { make_tiny_reuse(p); p.contributions[0].momentum0 = 2; }, "certified-reuse contribution 0 component count disagrees with its source or destination current"},
      // Finalizations.
      {"finalization base", kTinyReplay, [](auto& p) { p.finalizations[0].component_base = 99; }, "finalization component in row 0 does not name a current arena base"},
      {"finalization width", kTinyReplay, [](auto& p) { p.finalizations[0].component_count = 0; }, "finalization 0 has zero components"},
      {"finalization form", kTinyReplay, [](auto& p) { p.finalizations[0].momentum_form = 9; }, "finalization momentum form 9 is out of bounds 4"},
      {"finalization factor", kTinyReplay, [](auto& p) { p.finalizations[0].exact_factor = 9; }, "finalization exact factor 9 is out of bounds 1"},
      {"finalization domain", kTinyReplay, [](auto& p) { p.finalizations[0].selector_domain = 9; }, "finalization selector domain 9 is out of bounds 2"},
      {"finalization descriptor", kTinyReplay, [](auto& p) { p.finalizations[0].momentum_form = 0; }, "finalization 0 does not match its current descriptor"},
      // Closures.
      {"closure parent 0", kTinyReplay, [](auto& p) { p.closures[0].parent0 = 99; }, "closure parent 0 in row 0 does not name a current arena base"},
      {"closure pair", kTinyReplay, [](auto& p) { p.closures[0].parent1 = kTinyAbsent; }, "closure parent 1 in row 0 has mismatched optional fields"},
      {"closure parent 1", kTinyReplay, [](auto& p) { p.closures[0].parent1 = 99; }, "closure parent 1 in row 0 does not name a current arena base"},
      {"closure parent 1 form", kTinyReplay, [](auto& p) { p.closures[0].momentum1 = 99; }, "closure parent 1 momentum form 99 is out of bounds 4"},
      {"closure parent 0 form", kTinyReplay, [](auto& p) { p.closures[0].momentum0 = 99; }, "closure parent 0 momentum form 99 is out of bounds 4"},
      {"closure factor", kTinyReplay, [](auto& p) { p.closures[0].exact_factor = 9; }, "closure exact factor 9 is out of bounds 1"},
      {"closure width", kTinyReplay, [](auto& p) { p.closures[0].component_count = 0; }, "closure 0 has zero contraction components"},
      {"closure factors overflow", kTinyReplay, [](auto& p) { p.closures[0].component_factor_start = 0xFFFFFFFF; }, "closure 0 component-factor range overflows u32"},
      {"closure factors bound", kTinyReplay, [](auto& p) { p.closures[0].component_factor_start = 1; }, "closure 0 component-factor range is out of bounds"},
      {"closure domain", kTinyReplay, [](auto& p) { p.closures[0].selector_domain = 9; }, "closure selector domain 9 is out of bounds 2"},
      {"closure destination", kTinyReplay, [](auto& p) { p.closures[0].destination = 1; }, "closure 0 amplitude destination is out of bounds"},
      // Replay targets.
      {"public flow", kTinyReplay, [](auto& p) { p.replay_targets[0].public_flow = 1; }, "replay public flow 1 is out of bounds 1"},
      {"representative", kTinyReplay, [](auto& p) { p.replay_targets[0].representative = 1; }, "replay representative flow 1 is out of bounds 1"},
      {"replay phase", kTinyReplay, [](auto& p) { p.replay_targets[0].phase_factor = 1; }, "replay phase exact factor 1 is out of bounds 1"},
      {"replay domain", kTinyReplay, [](auto& p) { p.replay_targets[0].selector_domain = 2; }, "replay selector domain 2 is out of bounds 2"},
      {"replay excludes", kTinyReplay, [](auto& p) { p.physical_lc_sectors = 2; p.replay_targets[0].representative = 1; p.replay_targets[0].selector_domain = 1; }, "replay target 0 selector domain excludes its representative sector"},
      {"replay multiplicity", kTinyReplay, [](auto& p) { p.replay_targets[0].multiplicity = 0; }, "replay target 0 has zero multiplicity"},
      {"replay sources", kTinyReplay, [](auto& p) { p.replay_targets[0].permutation_count = 2; p.source_permutations.pop_back(); p.replay_momentum_signs.pop_back(); }, "replay target 0 does not map every external source"},
      {"replay permutation", kTinyReplay, [](auto& p) { p.source_permutations[2] = 1; }, "replay target 0 source mapping is not a permutation"},
      {"replay helicity cover", kTinyReplay, [](auto& p) { p.replay_targets[0].helicity_map_count = 0; p.replay_helicity_map.clear(); }, "replay target 0 helicity map covers 0 of 1 resolved helicities"},
      {"replay helicity bijection", kTinyReplay, [](auto& p) { p.replay_helicity_map[0] = 1; }, "replay target 0 helicity mapping is not a bijection"},
      {"union helicity map", kTinyUnion, [](auto& p) { p.replay_targets[0].helicity_map_count = 1; p.replay_helicity_map.push_back(0); }, "all-flow-union replay target 0 carries a helicity map"},
      {"contracted helicity cover", kTinyContracted, [](auto& p) { p.replay_targets[0].helicity_map_count = 0; p.replay_helicity_map.clear(); }, "contracted replay target 0 helicity map covers 0 of 1 resolved helicities"},
      {"contracted helicity bijection", kTinyContracted, [](auto& p) { p.replay_helicity_map[0] = 1; }, "contracted replay target 0 helicity mapping is not a bijection"},
      // Amplitude destinations.
      {"destination ID", kTinyReplay, [](auto& p) { p.amplitude_destinations[0].id = 1; }, "amplitude destination 0 has non-canonical ID 1"},
      {"destination sector", kTinyReplay, [](auto& p) { p.amplitude_destinations[0].sector = 1; }, "amplitude destination physical sector 1 is out of bounds 1"},
      {"destination helicity", kTinyReplay, [](auto& p) { p.amplitude_destinations[0].helicity = 1; }, "amplitude destination resolved helicity 1 is out of bounds 1"},
      {"destination domain", kTinyReplay, [](auto& p) { p.amplitude_destinations[0].selector_domain = 2; }, "amplitude destination selector domain 2 is out of bounds 2"},
      {"destination excludes", kTinyReplay, [](auto& p) { p.physical_lc_sectors = 2; p.amplitude_destinations[0].sector = 1; p.amplitude_destinations[0].selector_domain = 1; }, "amplitude destination 0 selector domain excludes its target sector"},
      {"destination owner", kTinyReplay, [](auto& p) {
         // The count has to follow the catalog, or the header check that compares the two refuses
         // first.
         p.amplitude_destination_count = 2;
         // Makes destination 1 exist without a closure of its own: destination 0 already covers
         // the single closure, and the closure ranges have to add up to exactly 1.
         p.amplitude_destinations.push_back(DirectAmplitudeDestination{1, 0, 1, 0, kTinyAbsent, 0});
         // Closure 0 now points at destination 1, which is in bounds, yet it still lies in the
         // range of destination 0.
         p.closures[0].destination = 1;
       }, "amplitude destination 0 does not own every closure in its range"},
      {"destination closure domain", kTinyReplay, [](auto& p) { p.closures[0].selector_domain = 1; }, "amplitude destination 0 disagrees with a closure selector domain"},
      // Resolved helicities.
      {"helicity ID", kTinyReplay, [](auto& p) { p.resolved_helicities[0].id = 1; }, "resolved helicity 0 has non-canonical ID 1"},
      {"helicity cover", kTinyReplay, [](auto& p) { p.resolved_helicities[0].public_value_count = 2; p.public_helicities.pop_back(); }, "resolved helicity 0 does not cover every external source"},
      {"union selections", kTinyUnion, [](auto& p) { p.resolved_helicities[0].source_selection_count = 2; p.resolved_source_selections.pop_back(); }, "all-flow-union resolved helicity 0 does not select every external source"},
      {"helicity domain", kTinyReplay, [](auto& p) { p.resolved_helicities[0].selector_domain = 2; }, "resolved-helicity selector domain 2 is out of bounds 2"},
      {"state order", kTinyReplay, [](auto& p) { p.source_state_assignments[1].source_slot = 2; }, "resolved helicity 0 source states are not in source-slot order"},
      {"selection order", kTinyUnion, [](auto& p) { p.resolved_source_selections[1].slot = 2; }, "resolved helicity 0 source selections are not in source-slot order"},
      {"selection variant", kTinyUnion, [](auto& p) { p.resolved_source_selections[1].variant = 9; }, "resolved-helicity source dispatch variant 9 is out of bounds 3"},
      {"selection source", kTinyUnion, [](auto& p) { p.resolved_source_selections[1].variant = 2; }, "resolved helicity 0 source selection does not match its public source-state assignment"},
      {"selection state", kTinyUnion, [](auto& p) { p.source_state_assignments[1].state_index = 1; }, "resolved helicity 0 source selection does not match its public source-state assignment"},
      {"union source factor", kTinyUnion, [](auto& p) { p.exact_factors.push_back(kTinyTwo); p.sources[1].exact_factor = 1; }, "all-flow-union source row 1 has a non-unit exact factor"},
      {"union retained", kTinyUnion, [](auto& p) { p.retained_helicities = 2; }, "all-flow-union resolved-helicity catalog does not cover retained helicities"},
      // Row groups.
      {"group rows", kTinyReplay, [](auto& p) { p.row_groups[1].row_count = 0; }, "row group 1 has zero rows"},
      {"internal uncertified", kTinyReplay, [](auto& p) { p.row_groups[1].executor = kTinyAbsent; }, "internal contribution row group 1 contains an uncertified row"},
      {"internal range", kTinyReplay, [](auto& p) { p.row_groups[1].executor = kTinyAbsent; p.row_groups[1].row_count = 2; }, "certified-reuse row-group 1 range is out of bounds"},
      {"union source executor", kTinyUnion, [](auto& p) { p.row_groups[0].executor = 0; }, "internal row group 0 must use the missing-executor sentinel"},
      {"group executor", kTinyReplay, [](auto& p) { p.row_groups[2].executor = 4; }, "row-group direct executor 4 is out of bounds 4"},
      {"fixed source internal", kTinyReplay, [](auto& p) { p.row_groups[0].executor = kTinyAbsent; }, "row-group direct executor 4294967295 is out of bounds 4"},
      {"group order", kTinyReplay, [](auto& p) { std::swap(p.row_groups[1], p.row_groups[2]); }, "row groups are not in deterministic stage/role order"},
      {"group start", kTinyReplay, [](auto& p) { p.row_groups[0].row_start = 1; }, "row group 0 does not continue its role's row partition"},
      {"group operation", kTinyReplay, [](auto& p) { p.row_groups[2].operation = DirectDestinationOperation::Add; p.row_groups[2].row_count = 9; }, "row group 2 has an operation incompatible with its role"},
      {"group bounds", kTinyReplay, [](auto& p) { p.row_groups[3].row_count = 2; }, "row group 3 range is out of bounds for its role"},
      {"group partition", kTinyReplay, [](auto& p) { p.row_groups.erase(p.row_groups.begin() + 2); }, "row groups do not partition role 2: covered 0, expected 1"},
      {"no groups", kTinyReplay, [](auto& p) { p.row_groups.clear(); }, "row groups do not partition role 0: covered 0, expected 3"},
      // Contribution targets.
      {"unknown flags", kTinyReplay, [](auto& p) {
         // Row 0 carries the initializer mark itself, so current 3 has exactly one initializer and
         // the flag on row 1 is all that is left to refuse.
         p.contributions[0].flags = 1;
         p.contributions.push_back(p.contributions[0]);
         // The known flags are 1, the initializer, and 2, the certified reuse. The next bit up is
         // 4, printed as 0x4.
         p.contributions[1].flags = 4;
         // The contribution group must take in the copied row as well, or the groups cover 1 row
         // of 2.
         p.row_groups[1].row_count = 2;
       }, "contribution 1 has unknown flags 0x4"},
      {"stage target", kTinyReplay, [](auto& p) { p.contributions[0].destination = 0; }, "contribution 0 does not target a current in stage 1"},
      {"untargeted current", kTinyReplay, [](auto& p) {
         // Makes room for base 4, because component ranges are checked long before contribution
         // targets.
         p.current_arena_components = 5;
         // The row has valid bounds, its own base and no finalization to bind, so it passes the
         // checks on currents. It is refused only because it belongs to stage 1 and no
         // contribution writes it.
         p.currents.push_back(DirectCurrentRow{4, DirectNodeKind::Propagated, 1, 0, 4, 1, 3, 0, 1, 3, kTinyAbsent, kTinyAbsent});
       }, "current 4 has no contribution rows"},
      {"two initializers", kTinyReplay, [](auto& p) {
         // The mark is set before the row is copied, so both rows claim to initialize current 3.
         // The default mark is for a current that has no initializer and does not settle this.
         p.contributions[0].flags = 1;
         p.contributions.push_back(p.contributions[0]);
         p.row_groups[1].row_count = 2;
       }, "current 3 must have exactly one destination-initializing contribution, found 2"},
      // Current uses.
      {"write outside liveness", kTinyReplay, [](auto& p) { p.currents[3].first_use = 2; }, "current 3 is written at stage 1 outside its liveness interval 2..3"},
      {"source outside liveness", kTinyReplay, [](auto& p) {
         // Stage 1 keeps the order valid, as a source group comes before a contribution group
         // within a stage.
         p.row_groups[0].stage = 1;
         // With its interval cut to 0..0, current 0 is dead when source 0 fills it at stage 1.
         // Contribution 0 reads the same dead current, but the sources are looked at first.
         p.currents[0].last_use = 0;
       }, "source 0 at stage 1 uses current 0 outside its liveness interval 0..0"},
      {"finalization outside liveness", kTinyReplay, [](auto& p) {
         // The closure group moves along with the finalization group, so that stages do not go
         // backwards.
         p.row_groups[2].stage = p.row_groups[3].stage = 2;
         // An interval of 1..1 leaves the finalization at stage 2 outside. The same move with the
         // interval left at 1..3 passes this check and is refused later, because a current has to
         // be finalized in its own stage.
         p.currents[3].last_use = 1;
       }, "finalization 0 at stage 2 uses current 3 outside its liveness interval 1..1"},
      {"read outside liveness", kTinyReplay, [](auto& p) { p.currents[1].last_use = 0; }, "contribution 0 parent 1 reads arena base 1 at stage 1, outside the liveness interval 0..0 of current 1"},
      {"read inside a live current", kTinyReplay, [](auto& p) {
         // Current 3, two wide, takes the components of legs 0 and 1 once they are dead; the row
         // reading leg 1 first reads inside it.
         p.currents[0].last_use = p.currents[1].last_use = 0;
         // The finalization and the closure name current 3 by its base, so they follow it to base
         // 0; otherwise their own checks would refuse first.
         p.currents[3].component_base = p.finalizations[0].component_base = p.closures[0].parent0 = 0;
         // Two components from base 0 cover components 0 and 1. The finalization row must repeat
         // the width of its current.
         p.currents[3].component_count = p.finalizations[0].component_count = 2;
         // The legs are swapped: parent 0 reads base 1 with form 1, parent 1 reads base 0 with
         // form 0. Base 1 is still known as the base of leg 1, so the plain lookup accepts it, but
         // at stage 1 it is the second component of current 3.
         p.contributions[0] = DirectContributionRow{1, 0, 1, 0, 0, 0, 0, 1};
       }, "contribution 0 parent 0 reads arena base 1 at stage 1, inside current 3 (base 0, live 1..3)"},
      {"read momentum", kTinyReplay, [](auto& p) { p.contributions[0].momentum1 = 2; }, "contribution 0 parent 1 names momentum form 2, but current 1 at arena base 1 at stage 1 has momentum form 1"},
      {"closure momentum", kTinyReplay, [](auto& p) { p.closures[0].momentum1 = 0; }, "closure 0 parent 1 names momentum form 0, but current 2 at arena base 2 at stage 1 has momentum form 2"},
      {"reuse source outside liveness", kTinyReplay, [](auto& p) {
         make_tiny_reuse(p);
         // Copies leg 0 in place of current 3. Leg 0 has one component too, so the width check
         // still passes.
         p.contributions[0].parent0 = 0;
         // Leg 0 ends at stage 0 while the copy runs at stage 1. A copy is held to the liveness of
         // its source just as an ordinary read is held to that of its parent.
         p.currents[0].last_use = 0;
       }, "contribution 0 parent 0 reads arena base 0 at stage 1, outside the liveness interval 0..0 of current 0"},
      {"reuse of another width", kTinyReplay, [](auto& p) {
         // Leg 2 and current 3, two wide, share base 3 one after the other; the copy of one
         // component names leg 2's width but reads current 3.
         p.current_arena_components = 5;
         // The source row and the closure name leg 2 by its base, so both have to move to base 3
         // with it.
         p.currents[2].component_base = p.sources[2].destination = p.closures[0].parent1 = 3;
         // Ending leg 2 at stage 0 frees base 3 before current 3 starts at stage 1, so the arena
         // check accepts the sharing.
         p.currents[2].last_use = 0;
         // Current 3 now covers components 3 and 4, which is why the arena has 5.
         p.currents[3].component_count = p.finalizations[0].component_count = 2;
         // The copy asks for 1 component. That fits leg 2, one of the two currents with base 3, so
         // the check by base passes; the current that is live there at stage 1 has 2.
         make_tiny_reuse(p);
       }, "certified-reuse contribution 0 copies 1 components, but current 3 at arena base 3 at stage 1 has 2"},
      // The schedule: each row finds its currents in the state its operation needs.
      {"read of its own destination", kTinyReplay, [](auto& p) {
         // Base 3 and form 3 both belong to current 3, so liveness and momentum agree and only the
         // timing is wrong. Parents are read as the stage begins, before current 3 has received
         // its first row.
         p.contributions[0].parent0 = p.contributions[0].momentum0 = 3;
       }, "contribution 0 parent 0 reads current 3 as the contributions of stage 1 begin, when it is not yet written"},
      {"read of a current its stage wrote", kTinyReplay, [](auto& p) {
         // Current 5 joins at stage 1, in a group after the one that finishes current 4.
         p.currents[4].finalization_row = kTinyAbsent;
         // Current 4 no longer names a finalization row, so the table must be empty and its group
         // must go. A row left behind would be refused as not referenced.
         p.finalizations.clear();
         p.row_groups.erase(p.row_groups.begin() + 2);
         // After the erase, index 2 is the second contribution group, moved here from stage 2 to
         // stage 1. It follows the group that writes current 4, but parents are judged by their
         // state at the start of the stage, when current 4 holds nothing.
         p.currents[5].stage = p.currents[5].first_use = p.row_groups[2].stage = 1;
       }, "contribution 1 parent 0 reads current 4 as the contributions of stage 1 begin, when it is not yet written", 4},
      {"read before a finalization", kTinyReplay, [](auto& p) {
         // Group 2 finalizes current 4 and group 3 writes current 5. Once both are at stage 2,
         // role order wants the contribution group first.
         p.row_groups[2].stage = 2;
         // With the groups swapped, current 4 has its full sum from stage 1 but still waits for
         // its finalization when contribution 1 reads it.
         std::swap(p.row_groups[2], p.row_groups[3]);
       }, "contribution 1 parent 0 reads current 4 as the contributions of stage 2 begin, when it is finished but not yet finalized", 4},
      {"closure before its parent", kTinyReplay, [](auto& p) {
         p.row_groups[3].stage = 0;
         // Takes the closure group from index 3 to index 1 and shifts the other two up, giving
         // source, closure, contribution, finalization. With the closure at stage 0 this is valid
         // stage and role order.
         std::rotate(p.row_groups.begin() + 1, p.row_groups.begin() + 3, p.row_groups.end());
         // Stretching the interval to 0..3 lets the read pass the liveness check, so that the
         // refusal is about the missing write.
         p.currents[3].first_use = 0;
       }, "closure 0 parent 0 reads current 3 at stage 0, when it is not yet written"},
      {"an add before the initializer", kTinyReplay, [](auto& p) {
         p.contributions.push_back(p.contributions[0]);
         // Rows run in table order, so row 0 would add into a component that has no value yet.
         // Because one row is marked, no default mark is placed on row 0.
         p.contributions[1].flags = 1;
         p.row_groups[1].row_count = 2;
       }, "contribution 0 adds into current 3 at stage 1, when it is not yet written"},
      {"a copy after the initializer", kTinyReplay, [](auto& p) {
         // A certified reuse always overwrites its destination.
         p.contributions.push_back(DirectContributionRow{4, kTinyAbsent, 1, kTinyAbsent, 5, 0, 0, 2});
         // Index 4 is after the group holding contribution 1 and before the closure group, so row
         // 2 is the last contribution of stage 2. Its flags are 2, a copy without the initializer
         // mark, since contribution 1 already initializes current 5 and a second mark would be
         // refused earlier.
         p.row_groups.insert(p.row_groups.begin() + 4, DirectRowGroup{2, DirectExecutorRole::Contribution,
                                                                      DirectDestinationOperation::Add, kTinyAbsent, 2, 1});
       }, "contribution 2 copies into current 5 at stage 2, when it is being accumulated", 4},
      {"a copy of an unwritten current", kTinyReplay, [](auto& p) { make_tiny_reuse(p); },
       "certified-reuse contribution 0 copies current 3 at stage 1, when it is not yet written"},
      {"a copy left unfinalized", kTinyReplay, [](auto& p) { add_tiny_copy_of_current_3(p, 1, 2); },
       "certified-reuse contribution 1 copies current 3, finalized after the copy, into current 4, which is never finalized"},
      {"a copy finalized again", kTinyReplay, [](auto& p) { add_tiny_finalized_copy_of_current_3(p); },
       "certified-reuse contribution 1 copies current 3, not finalized after the copy, into current 4, which is finalized"},
      {"finalization of another stage", kTinyReplay, [](auto& p) { p.row_groups[2].stage = p.row_groups[3].stage = 2; },
       "finalization 0 at stage 2 finalizes current 3 of stage 1"},
      {"union source live later", kTinyUnion, [](auto& p) { p.currents[0].stage = p.currents[0].first_use = 1; },
       "all-flow-union source 0 is filled as stage 0 begins, outside the liveness interval 1..3 of current 0"},
      // Closure proof rows.
      {"proof rows", kTinyReplay, [](auto& p) { p.closure_proof_groups[0].summed_factor = kTinyTwo; reseal_closure_proof(p); }, "closure proof group 0 exact factor does not equal its contribution sum"},
      {"completeness", kTinyReplay, [](auto& p) { p.closure_proof_completeness_digest[7] ^= 1; }, "closure proof semantic completeness digest mismatch"},
      {"candidate count", kTinyReplay, [](auto& p) { p.closure_candidate_domain_count = 2; }, "closure candidate-domain certificate does not match persisted proof rows"},
      {"candidate digest", kTinyReplay, [](auto& p) { p.closure_candidate_domain_digest[0] ^= 1; }, "closure candidate-domain certificate does not match persisted proof rows"},
      {"runtime term", kTinyReplay, [](auto& p) { p.closure_proof_groups[0].runtime_term = 5; reseal_closure_proof(p); }, "closure proof group 0 references out-of-range runtime term 5"},
      {"direct row absent", kTinyReplay, [](auto& p) { p.closure_proof_groups[0].direct_row.reset(); reseal_closure_proof(p); }, "nonzero closure proof group 0 has no direct closure row"},
      {"direct row bound", kTinyReplay, [](auto& p) { p.closure_proof_groups[0].direct_row = 5; reseal_closure_proof(p); }, "closure proof group 0 references out-of-range direct row 5"},
      {"closure flags", kTinyReplay, [](auto& p) { p.closures[0].flags = 1; }, "direct closure row 0 names proof group 1, expected 0"},
      {"proof factor", kTinyReplay, [](auto& p) { p.exact_factors.push_back(kTinyTwo); p.closures[0].exact_factor = 1; }, "direct closure row 0 factor does not match proof group 0"},
      {"proof component factors", kTinyReplay, [](auto& p) { p.closure_proof_groups[0].component_factor_digest = tiny_plan_digest(11); reseal_closure_proof(p); }, "direct closure row 0 component-factor digest does not match proof group 0"},
      {"proof selector domain", kTinyReplay, [](auto& p) { p.closure_proof_groups[0].selector_domain_digest = tiny_plan_digest(12); reseal_closure_proof(p); }, "direct closure row 0 selector-domain digest does not match proof group 0"},
      {"proof destination", kTinyReplay, [](auto& p) { p.closure_proof_contributions[0].target_destination = 5; reseal_closure_proof(p); }, "direct closure row 0 destination does not match proof group 0"},
      {"proof parent", kTinyReplay, [](auto& p) { p.closure_proof_contributions[0].runtime_parent_ids[0] = 99; reseal_closure_proof(p); }, "closure proof group 0 references absent semantic parent 99"},
      {"proof parents", kTinyReplay, [](auto& p) { p.closure_proof_contributions[0].evaluator_parent_permutation = {1, 0}; reseal_closure_proof(p); }, "direct closure row 0 parents do not match proof group 0"},
      {"rows without groups", kTinyReplay, [](auto& p) { p.closure_proof_groups.clear(); p.closure_proof_contributions.clear(); reseal_closure_proof(p); }, "direct closure row 0 has no closure proof group"},
  };
  return cases;
}

TEST(DirectPlanConstruction, RefusesEveryBrokenRuleWithItsMessage) {
  for (const PlanMutationCase& c : plan_mutation_cases()) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that edits do not add up from one case to the next.
    DirectRecurrencePlanParts parts = tiny_direct_plan_parts(c.strategy, c.legs);
    c.edit(parts);
    // An edit that validation lets through fails here too, because an accepted plan gives a
    // different Outcome from a refusal.
    EXPECT_EQ(tiny_plan_outcome(std::move(parts)), direct_plan_refusal(c.message));
  }
}

// The closure is broken first and the current second, yet the refusal names the current: the order
// of the checks decides, not the order of the edits. The mutation table depends on this, as an
// edit there may also upset a rule that is checked later.
TEST(DirectPlanConstruction, ReportsTheEarlierOfTwoFaults) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts();
  parts.closures[0].component_count = 0;
  parts.currents[1].semantic_id = 7;
  EXPECT_EQ(tiny_plan_outcome(std::move(parts)), direct_plan_refusal("current 1 has non-canonical semantic ID 7"));
}

// The base plans have to be accepted as they stand, or a refusal in the mutation table would prove
// nothing about the edit. Two legs give the smallest shape, with no propagated current and a
// closure that joins the legs directly.
TEST(DirectPlanConstruction, BuildsOneTinyPlanPerStrategyAndLegCount) {
  for (const RecurrenceStrategy strategy : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion,
                                            RecurrenceStrategy::ContractedColorUnion}) {
    for (const std::uint32_t legs : {2U, 3U, 4U}) {
      SCOPED_TRACE(testing::Message() << "strategy " << static_cast<int>(strategy) << ", legs " << legs);
      EXPECT_EQ(tiny_plan_outcome(tiny_direct_plan_parts(strategy, legs)), test::ok());
    }
  }
  // An arena far larger than its currents: the base lookups fall back from a bitmap to a hash set.
  DirectRecurrencePlanParts sparse = tiny_direct_plan_parts();
  // This is more than four billion components, while the currents use only bases 0 to 3.
  sparse.current_arena_components = 0xF0000000;
  // Passes a copy, because the next step edits the same parts.
  EXPECT_EQ(tiny_plan_outcome(sparse), test::ok());
  // Base 9 lies well inside this arena, so a bounds test alone would let it through. It is refused
  // because no current starts there.
  sparse.contributions[0].parent1 = 9;
  EXPECT_EQ(tiny_plan_outcome(std::move(sparse)),
            direct_plan_refusal("contribution parent 1 in row 0 does not name a current arena base"));
}

TEST(DirectPlanConstruction, BindsEachFinalizationRowToOneCurrent) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts(kTinyReplay, 4);
  // In the 4-leg plan finalization row 0 belongs to current 4, and current 5 has none. Naming row
  // 0 here claims it twice without leaving a row unbound, so the repeated reference is what gets
  // reported.
  parts.currents[5].finalization_row = 0;
  EXPECT_EQ(tiny_plan_outcome(std::move(parts)), direct_plan_refusal("finalization row 0 is referenced more than once"));
}

// Two rows for current 3 arrive with flags 0. Construction marks the first, which then sets the
// component, and leaves the second to add to it. The rows of a built plan can therefore differ
// from the parts it was given.
TEST(DirectPlanConstruction, MarksTheFirstContributionOfAnUninitializedCurrent) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts();
  parts.contributions.push_back(parts.contributions[0]);
  // Without this the copied row would belong to no group, and the row partition would be refused.
  parts.row_groups[1].row_count = 2;
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  EXPECT_EQ(plan.contributions()[0].flags, 1u);
  EXPECT_EQ(plan.contributions()[1].flags, 0u);
}

TEST(DirectPlanConstruction, AcceptsAClosureWhoseFactorsEndAtTheLastExactFactor) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts();
  // A copy of factor 0 at index 1 keeps the value the closure uses, so the component-factor digest
  // in the proof group still matches.
  parts.exact_factors.push_back(parts.exact_factors[0]);
  // One component starting at 1 ends at 2, the size of the table, which is the last end allowed.
  // With a single factor the same start is refused, as the "closure factors bound" case shows.
  parts.closures[0].component_factor_start = 1;
  EXPECT_EQ(tiny_plan_outcome(std::move(parts)), test::ok());
}

// A union source row's factor is held to 1 + 0i as the runtime's binary64 planes hold it: a real
// part of 2^100 + 1 over 2^100 is 1 there; -1, or an imaginary part of 1 over 2^100, is not.
TEST(DirectPlanConstruction, AcceptsAUnionSourceFactorThatIsOneInBinary64) {
  // Appends the factor as index 1 and gives it to source row 2 alone. The other rows keep factor
  // 0, so a refusal can only come from the value under test.
  const auto with_factor = [](ExactRational real, ExactRational imag = ExactRational()) {
    DirectRecurrencePlanParts parts = tiny_direct_plan_parts(kTinyUnion);
    parts.exact_factors.push_back({real, imag});
    parts.sources[2].exact_factor = 1;
    return tiny_plan_outcome(std::move(parts));
  };
  // The quotient has to be built from exact integers: binary64 cannot tell 2^100 + 1 from 2^100.
  const ExactInteger large = ExactInteger{1} << 100;
  const Outcome refused = direct_plan_refusal("all-flow-union source row 2 has a non-unit exact factor");
  // The value is 1 + 2^-100. The next binary64 number above 1 is 1 + 2^-52, so it rounds to
  // exactly 1.
  EXPECT_EQ(with_factor(ExactRational(large + 1, large)), test::ok());
  EXPECT_EQ(with_factor(ExactRational(-1, 1)), refused);
  // Close to zero binary64 is much finer, so 2^-100 does not round away and the imaginary part
  // stays nonzero.
  EXPECT_EQ(with_factor(ExactRational(1, 1), ExactRational(1, large)), refused);
}

TEST(DirectPlanConstruction, AcceptsEmptyReplayTablesAndCertifiedReuseGroupsWithoutExecutor) {
  DirectRecurrencePlanParts bare = tiny_direct_plan_parts();
  // The four replay tables are emptied together. The targets hold ranges over the permutations and
  // the helicity map, and each permutation entry has a momentum sign, so entries left without a
  // target would be refused as uncovered.
  bare.replay_targets.clear();
  bare.source_permutations.clear();
  bare.replay_momentum_signs.clear();
  bare.replay_helicity_map.clear();
  EXPECT_EQ(tiny_plan_outcome(std::move(bare)), test::ok());

  // Current 4 at stage 2 copies current 3 by certified reuse, in an internal group.
  DirectRecurrencePlanParts reuse = tiny_direct_plan_parts();
  reuse.current_arena_components = 5;
  // Current 4 has no finalization row, and its copy runs after current 3 was finalized at stage 1.
  // That pairing is allowed, because the copied value is already final.
  reuse.currents.push_back(DirectCurrentRow{4, DirectNodeKind::Propagated, 2, 0, 4, 1, 3, 0, 2, 3, kTinyAbsent, kTinyAbsent});
  reuse.contributions.push_back(DirectContributionRow{3, kTinyAbsent, 1, kTinyAbsent, 4, 0, 0, 3});
  // Goes in before the last group, the closure, which puts the copy at index 3.
  reuse.row_groups.insert(reuse.row_groups.end() - 1,
                          DirectRowGroup{2, DirectExecutorRole::Contribution, DirectDestinationOperation::Add,
                                         kTinyAbsent, 1, 1});
  // The closure has to move to stage 2 as well, to stay behind the copy in stage order.
  reuse.row_groups.back().stage = 2;
  EXPECT_EQ(tiny_plan_outcome(reuse), test::ok());
  // A copy by zero reads nothing: of its own destination, of a current finalized after it into one
  // never finalized, of a current finalized before it into one finalized again.
  const std::function<void(DirectRecurrencePlanParts&)> zero_copies[] = {
      [](auto& p) { make_tiny_reuse(p); },
      [](auto& p) { add_tiny_copy_of_current_3(p, 1, 2); },
      [](auto& p) { add_tiny_finalized_copy_of_current_3(p); },
  };
  // The mutation table refuses these three edits when the copy has factor 1. Repeating them with
  // factor 0 shows that the rules on what a copy reads apply only when it reads something.
  for (const auto& copy : zero_copies) {
    DirectRecurrencePlanParts zero = tiny_direct_plan_parts();
    copy(zero);
    // The plan starts with one exact factor, so zero becomes index 1.
    zero.exact_factors.push_back(kTinyZero);
    for (DirectContributionRow& row : zero.contributions) {
      // Tests the reuse bit alone, because the copies carry flags 3. An ordinary contribution
      // keeps its unit factor and goes on building current 3.
      if ((row.flags & kDirectContributionCertifiedReuse) != 0) row.exact_factor = 1;
    }
    EXPECT_EQ(tiny_plan_outcome(std::move(zero)), test::ok());
  }
  // The same rows in a group that names an executor pass the row-group check, which checks only the
  // executor's bound; but the executor runs them as contributions, and the copy's component count
  // names no momentum form of its parent.
  reuse.row_groups[3].executor = 1;
  EXPECT_EQ(outcome_of([&] { check_row_groups(reuse); }), test::ok());
  EXPECT_EQ(tiny_plan_outcome(std::move(reuse)),
            direct_plan_refusal("contribution 1 parent 0 names momentum form 1, but current 3 at arena base 3 at stage 2 "
                                "has momentum form 3"));
}

TEST(DirectPlanSelectors, MembershipFollowsTheWordsAndTheAllOnesDomain) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts();
  // Spelling out 300 sectors would take 5 words of 64 bits, more than any domain below has.
  parts.physical_lc_sectors = 300;
  // Each domain is a start and a count of words: domain 0 is word 0, domain 1 is words 1 and 2,
  // and domain 2 is word 3. Sector s is bit s % 64 of word s / 64 within the domain.
  parts.selector_domains = {{0, 1}, {1, 2}, {3, 1}};
  parts.selector_words = {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}, 0};
  // One word reaches only sectors 0 to 63, but a domain made of a single all-ones word stands for
  // every sector, so 200 is in it.
  EXPECT_TRUE(selector_domain_contains_sector(parts, 0, 200));
  // Sector 127 is bit 63 of the domain's second word, the last bit it has. Two all-ones words get
  // no special meaning, so 128 and 299 lie past the end and count as not contained, not as an
  // error.
  EXPECT_TRUE(selector_domain_contains_sector(parts, 1, 127));
  EXPECT_FALSE(selector_domain_contains_sector(parts, 1, 128));
  EXPECT_FALSE(selector_domain_contains_sector(parts, 1, 299));
  EXPECT_FALSE(selector_domain_contains_sector(parts, 2, 0));
  // Both arguments are out of range, as there are 3 domains and the last sector is 299. The sector
  // is checked first.
  EXPECT_EQ(outcome_of([&] { selector_domain_contains_sector(parts, 99, 300); }),
            direct_plan_refusal("physical selector sector is out of bounds"));
  // Sector 0 is valid, so now the missing domain 3 is what gets reported.
  EXPECT_EQ(outcome_of([&] { selector_domain_contains_sector(parts, 3, 0); }), direct_plan_refusal("selector domain is absent"));
  // Word 9 is past the 4 words of the table.
  parts.selector_domains[2].word_start = 9;
  EXPECT_EQ(outcome_of([&] { selector_domain_contains_sector(parts, 2, 0); }),
            direct_plan_refusal("selector-domain word range is out of bounds"));
  // The largest 64-bit start plus a count of 1 wraps around to 0, which would look like a range
  // inside the table. Overflow is therefore reported apart from the bounds.
  parts.selector_domains[2].word_start = ~std::uint64_t{0};
  EXPECT_EQ(outcome_of([&] { selector_domain_contains_sector(parts, 2, 0); }),
            direct_plan_refusal("selector-domain word range overflows usize"));
}

TEST(DirectPlanSelectors, CensusCountsWhatIsActiveInASector) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts(kTinyReplay, 4);
  // A second sector lets the two counts below differ.
  parts.physical_lc_sectors = 2;
  parts.selector_words[1] = 1;  // domain 1: sector 0 only
  parts.currents[5].selector_domain = 1;
  // Source row 0 and current 0 change together, because a source row has to match the descriptor
  // of the current it fills.
  parts.sources[0].selector_domain = 1;
  parts.currents[0].selector_domain = 1;
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  // Sector 0 is in both domains, so it sees the whole 4-leg plan, with its 6 currents, 4 sources
  // and 2 contributions.
  EXPECT_EQ(plan.selector_sector_census(0), (SelectorSectorCensus{0, 6, 6, 4, 2, 1, 1, 1}));
  // Sector 1 is not in domain 1, so currents 0 and 5 drop out (6 to 4) and source 0 too (4 to 3).
  // The contributions stay at 2, because a row is counted by its own domain and not by those of
  // the currents it reads or writes.
  EXPECT_EQ(plan.selector_sector_census(1), (SelectorSectorCensus{1, 4, 4, 3, 2, 1, 1, 1}));
  // Sectors count from 0, so with two of them 2 is the first one past the end.
  EXPECT_EQ(outcome_of([&] { plan.selector_sector_census(2); }), direct_plan_refusal("physical selector sector is out of bounds"));

  DirectRecurrencePlanParts uncovered = tiny_direct_plan_parts();
  uncovered.physical_lc_sectors = 2;
  // Word 0 is no longer all ones and loses its meaning of every sector; the value 1 leaves sector
  // 0 alone. The rows of this plan use domain 0, so nothing is active in sector 1.
  uncovered.selector_words[0] = 1;
  // The free function works on bare parts, so no plan has to be built for this count.
  EXPECT_EQ(selector_sector_census(uncovered, 1), (SelectorSectorCensus{1, 0, 0, 0, 0, 0, 0, 0}));
}

// Two currents on component 7 of an otherwise empty arena.
DirectRecurrencePlanParts shared_component_parts(std::uint32_t second_first_use) {
  // Fills in only what check_arena_liveness needs. from_parts would refuse these parts, which have
  // no momentum forms, for one thing.
  DirectRecurrencePlanParts parts;
  parts.current_arena_components = 16;
  // Current 0 covers components 6 and 7 and is live over 3..5. Current 1 covers 7 to 9 and is live
  // from the given first use to 9, so component 7 is the only one they have in common.
  parts.currents = {DirectCurrentRow{0, DirectNodeKind::Source, 0, 0, 6, 2, 0, 0, 3, 5, 0, kTinyAbsent},
                    DirectCurrentRow{1, DirectNodeKind::Source, 0, 0, 7, 3, 0, 0, second_first_use, 9, 1, kTinyAbsent}};
  return parts;
}

TEST(DirectPlanSchedule, LiveCurrentsMayNotShareAComponent) {
  // Intervals include both ends. A first use of 5 meets the last use of 5 in the same stage and is
  // refused, while a first use of 6 finds the component free.
  EXPECT_EQ(outcome_of([] { check_arena_liveness(shared_component_parts(5)); }),
            direct_plan_refusal("arena component 7 is shared by live currents 0 and 1"));
  EXPECT_EQ(outcome_of([] { check_arena_liveness(shared_component_parts(6)); }), test::ok());
  // A sparse arena (far larger than what the currents cover) reports the same component.
  DirectRecurrencePlanParts sparse = shared_component_parts(4);
  sparse.current_arena_components = 0xF0000000;
  // Both bases move up by 0xE0000000, which makes the shared component 0xE0000007, or 3758096391.
  sparse.currents[0].component_base = 0xE0000006;
  sparse.currents[1].component_base = 0xE0000007;
  EXPECT_EQ(outcome_of([&] { check_arena_liveness(sparse); }),
            direct_plan_refusal("arena component 3758096391 is shared by live currents 0 and 1"));
}

// Forms are one class when they are the same combination of momenta: terms in any order, the
// terms of one source summed, zero sums dropped.
TEST(DirectPlanSchedule, ReadsNameMomentumFormsByValue) {
  // Appends a form and returns its index. The form is pushed before its terms because its range
  // starts at the size the term table has until then.
  const auto with_form = [](DirectRecurrencePlanParts& p, std::vector<DirectMomentumTerm> terms) {
    p.momentum_forms.push_back({p.momentum_terms.size(), static_cast<std::uint32_t>(terms.size())});
    p.momentum_terms.insert(p.momentum_terms.end(), terms.begin(), terms.end());
    return static_cast<std::uint32_t>(p.momentum_forms.size() - 1);
  };
  // Forms 0, 1, 2 are the legs, 3 is p0 + p1.
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts();
  // The plan has 4 forms, so the new ones take indices 4 to 9 in this order.
  const std::uint32_t leg0 = with_form(parts, {{0, 1}});
  const std::uint32_t swapped = with_form(parts, {{1, 1}, {0, 1}});
  // 2 p1 + p0 - p1 is p0 + p1, the value of form 3.
  const std::uint32_t summed = with_form(parts, {{1, 2}, {0, 1}, {1, -1}});
  // The two p2 terms add up to zero and leave p0, the value of form 0.
  const std::uint32_t cancelled = with_form(parts, {{0, 1}, {2, 3}, {2, -3}});
  const std::uint32_t other = with_form(parts, {{0, 1}, {1, 2}});
  // Reduces to no terms at all. No earlier form does, so it starts a class of its own.
  const std::uint32_t empty = with_form(parts, {{2, 1}, {2, -1}});
  // A class is named by the lowest index among its forms: forms 4 and 7 give 0, forms 5 and 6 give
  // 3, and forms 8 and 9 stand for themselves.
  EXPECT_EQ(direct_momentum_form_classes(parts), (std::vector<std::uint32_t>{0, 1, 2, 3, 0, 3, 3, 0, other, empty}));

  // Parent 0 of the contribution is leg 0, whose own form is 0. Form 4 is accepted in its place
  // because it has the same value.
  parts.contributions[0].momentum0 = leg0;
  // The closure's parent 0 is current 3, so a form from the class of form 3 will do.
  parts.closures[0].momentum0 = swapped;
  EXPECT_EQ(tiny_plan_outcome(parts), test::ok());
  parts.contributions[0].momentum0 = cancelled;
  parts.closures[0].momentum0 = summed;
  EXPECT_EQ(tiny_plan_outcome(parts), test::ok());
  // Form 8 is p0 + 2 p1 while current 3 carries p0 + p1, so this is a real difference in momentum
  // and not just another index.
  parts.closures[0].momentum0 = other;
  EXPECT_EQ(tiny_plan_outcome(std::move(parts)),
            direct_plan_refusal("closure 0 parent 0 names momentum form 8, but current 3 at arena base 3 at stage 1 "
                                "has momentum form 3"));
}

TEST(DirectPlanSchedule, RowGroupsRunInStageThenRoleOrder) {
  // One executor and one row in each role used are enough for check_row_groups, which needs the
  // groups and the sizes of the row tables.
  DirectRecurrencePlanParts parts;
  parts.direct_executor_count = 1;
  parts.sources.resize(1);
  parts.contributions.resize(1);
  parts.closures.resize(1);
  // The stage counts before the role: a closure group of stage 0 may come ahead of a source group
  // of stage 1, although closures are the last role within a stage.
  const DirectRowGroup closure{0, DirectExecutorRole::Closure, DirectDestinationOperation::ClosureAdd, 0, 0, 1};
  const DirectRowGroup source{1, DirectExecutorRole::Source, DirectDestinationOperation::Initialize, 0, 0, 1};
  const DirectRowGroup contribution{1, DirectExecutorRole::Contribution, DirectDestinationOperation::Add, 0, 0, 1};
  parts.row_groups = {closure, source, contribution};
  EXPECT_EQ(outcome_of([&] { check_row_groups(parts); }), test::ok());
  // Within stage 1 the source group has to come before the contribution group, so swapping these
  // two is refused.
  parts.row_groups = {closure, contribution, source};
  EXPECT_EQ(outcome_of([&] { check_row_groups(parts); }),
            direct_plan_refusal("row groups are not in deterministic stage/role order"));
}

// The tiny plan with a second closure proof group over a copy of the first candidate.
DirectRecurrencePlanParts two_group_parts(const std::function<void(ClosureProofGroup&)>& edit_second) {
  DirectRecurrencePlanParts parts = tiny_direct_plan_parts();
  ClosureProofContribution candidate = parts.closure_proof_contributions[0];
  // The copy of candidate 0 is stored at position 1 and takes that as its ID.
  candidate.id = 1;
  parts.closure_proof_contributions.push_back(candidate);
  ClosureProofGroup group = parts.closure_proof_groups[0];
  group.id = 1;
  // Each group owns a run of candidates. The first group has candidate 0; this one starts at 1 and
  // keeps the copied count of 1.
  group.contribution_start = 1;
  // The edit runs on the local group before it is stored, so that the sealing at the end covers
  // the final rows.
  edit_second(group);
  parts.closure_proof_groups.push_back(group);
  // Must come last. Otherwise the completeness digest would not match the rows, and that refusal
  // would hide the one under test.
  reseal_closure_proof(parts);
  return parts;
}

TEST(DirectPlanClosureProof, EveryClosureRowBelongsToExactlyOneGroup) {
  // The second group is a copy with only its ID and range changed, so both groups name runtime
  // term 0.
  EXPECT_EQ(tiny_plan_outcome(two_group_parts([](ClosureProofGroup&) {})),
            direct_plan_refusal("runtime closure term 0 belongs to multiple proof groups"));
  // A second closure row of the same destination, claimed as runtime term 1 but with direct row 0.
  DirectRecurrencePlanParts two_rows = two_group_parts([](ClosureProofGroup& group) { group.runtime_term = 1; });
  // A second closure row needs three more things to agree: its flags name its proof group, 1; the
  // destination owns 2 closures; and the closure row group runs 2 rows. Only then is the pairing
  // of groups and rows the first thing to be refused.
  two_rows.closures.push_back(two_rows.closures[0]);
  two_rows.closures[1].flags = 1;
  two_rows.amplitude_destinations[0].closure_count = 2;
  two_rows.row_groups.back().row_count = 2;
  EXPECT_EQ(tiny_plan_outcome(two_rows), direct_plan_refusal("direct closure row 0 belongs to multiple proof groups"));
  // Pointing group 1 at its own row makes the pairing one to one. The group changed after the last
  // sealing, so the digests have to be made again.
  two_rows.closure_proof_groups[1].direct_row = 1;
  reseal_closure_proof(two_rows);
  EXPECT_EQ(tiny_plan_outcome(std::move(two_rows)), test::ok());
  // An exact-zero group (candidates 1 and -1) needs no closure row.
  DirectRecurrencePlanParts zero = tiny_direct_plan_parts();
  // Adds candidates 1 and 2 as copies of candidate 0, the second with its factor negated, so that
  // the two cancel.
  for (const std::uint32_t id : {1U, 2U}) {
    ClosureProofContribution candidate = zero.closure_proof_contributions[0];
    candidate.id = id;
    if (id == 2) candidate.factor = ExactComplexRational::checked_neg(candidate.factor);
    zero.closure_proof_contributions.push_back(candidate);
  }
  ClosureProofGroup group = zero.closure_proof_groups[0];
  group.id = 1;
  // Covers candidates 1 and 2, since candidate 0 stays with the first group.
  group.contribution_start = 1;
  group.contribution_count = 2;
  // The stored sum has to equal the sum over the candidates, which is a factor minus itself.
  group.summed_factor = kTinyZero;
  // A group that adds up to zero names neither a runtime term nor a direct row. A nonzero group
  // without a direct row is refused, as the "direct row absent" case shows.
  group.runtime_term.reset();
  group.direct_row.reset();
  zero.closure_proof_groups.push_back(group);
  reseal_closure_proof(zero);
  EXPECT_EQ(tiny_plan_outcome(std::move(zero)), test::ok());
}

TEST(DirectPlanLayoutDigest, IsTheSha256OfTheLayoutStream) {
  // The 2-leg plan written out field by field.
  const DirectRecurrencePlanParts parts = tiny_direct_plan_parts(kTinyReplay, 2);
  std::vector<std::uint8_t> bytes;
  // Writes the given number of low bytes of a value, lowest byte first, so le(4, 4) gives 04 00 00
  // 00 on any platform.
  const auto le = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto digest = [&](const Sha256Digest& d) { bytes.insert(bytes.end(), d.begin(), d.end()); };
  const std::string tag = "velmorra-recurrence-runtime-layout-v2";
  bytes.assign(tag.begin(), tag.end());
  // The zero byte marks where the tag ends and the fields begin.
  bytes.push_back(0);
  le(0, 4);
  digest(tiny_plan_digest(1));
  digest(tiny_plan_digest(2));
  digest(tiny_plan_digest(3));
  // Header numbers of 32 bits, followed by one of 64 bits. Both order and width are part of the
  // layout, so a change to either changes the hash.
  for (const std::uint64_t v : {8, 1, 2, 1, 1, 0, 2, 1, 1, 1, 0, 0, 4}) le(v, 4);
  le(1, 8);
  const std::uint64_t absent = 0xFFFFFFFF;
  // Each table starts with its row count as 64 bits, followed by its rows field by field in fixed
  // widths. An absent optional field is written as 0xFFFFFFFF and not left out, so the rows of a
  // table all have the same length.
  le(2, 8);  // currents
  for (std::uint64_t i = 0; i < 2; ++i) {
    le(i, 4), le(0, 2), le(0, 4), le(i, 4), le(1, 2), le(i, 4), le(0, 2), le(0, 4), le(0, 4), le(2, 4), le(i, 4),
        le(absent, 4);
  }
  le(2, 8);  // sources
  for (std::uint64_t i = 0; i < 2; ++i) {
    // The fifth field is signed, 1 for leg 0 and -1 for leg 1. In 32 bits -1 becomes 0xFFFFFFFF,
    // the same bytes as an absent field.
    le(i, 4), le(i, 4), le(i, 4), le(0, 4), le(i == 0 ? 1 : 0xFFFFFFFF, 4), le(0, 4), le(0, 4);
  }
  // A table without rows still writes its zero count, so that the rows of the next table cannot be
  // taken for its own.
  le(0, 8);  // contributions
  le(0, 8);  // finalizations
  le(1, 8);  // closures
  // The closure joins the legs directly: parents at bases 0 and 1, with momentum forms 0 and 1.
  le(0, 4), le(1, 4), le(0, 4), le(1, 4), le(0, 4), le(0, 4), le(0, 4), le(1, 2), le(0, 4), le(0, 4);
  le(2, 8);  // row groups
  // Stage, role, operation, executor, row start and row count. The source group runs 2 rows at
  // stage 0.
  le(0, 2), le(0, 2), le(0, 2), le(0, 4), le(0, 8), le(2, 4);
  // The closure group is at stage 0 as well, because no propagated current has to be built before
  // it. Its role number 3 still places it after the source group.
  le(0, 2), le(3, 2), le(3, 2), le(3, 4), le(0, 8), le(1, 4);
  le(2, 8);  // momentum forms
  // A form is a 64-bit term start and a 32-bit count: form 0 has term 0, and form 1 has term 1.
  le(0, 8), le(1, 4), le(1, 8), le(1, 4);
  le(2, 8);  // momentum terms
  // A term is a source slot and a coefficient, here 1 times p0 and then 1 times p1.
  le(0, 4), le(1, 4), le(1, 4), le(1, 4);
  le(2, 8);  // selector domains
  le(0, 8), le(1, 4), le(1, 8), le(1, 4);
  le(2, 8);  // selector words
  // Word 0 has all its bits set and so admits every sector, while word 1 admits sector 0 only.
  le(~std::uint64_t{0}, 8), le(1, 8);
  le(1, 8);  // replay targets
  le(0, 4), le(0, 4), le(0, 8), le(0, 8), le(2, 4), le(1, 4), le(0, 4), le(1, 4), le(0, 4);
  // The identity mapping, leg 0 to 0 and leg 1 to 1. The signs that follow are both 1, one for
  // each entry.
  le(2, 8), le(0, 4), le(1, 4);  // source permutations
  le(2, 8), le(1, 4), le(1, 4);  // replay momentum signs
  le(1, 8), le(0, 4);            // replay helicity map
  le(1, 8);                      // amplitude destinations
  le(0, 8), le(0, 4), le(0, 4), le(0, 4), le(1, 4), le(0, 4);
  le(1, 8);  // resolved helicities
  le(0, 8), le(0, 8), le(0, 8), le(0, 4), le(2, 4), le(0, 4), le(2, 4), le(0, 4);
  le(2, 8), le(0, 4), le(0, 4), le(1, 4), le(0, 4);  // source-state assignments
  // A fixed-source plan has no runtime source dispatch, so these four tables are empty.
  le(0, 8), le(0, 8), le(0, 8), le(0, 8);            // variants, embeddings, projections, selections
  le(2, 8), le(1, 4), le(0xFFFFFFFF, 4);             // public helicities
  le(1, 8);                                          // exact factors: 1/1 + 0/1 i
  // Numerator and denominator of the real part, then of the imaginary part. Each takes 16 bytes,
  // with the value in the low 8 and zeros in the high 8.
  for (const std::uint64_t v : {1, 1, 0, 1}) le(v, 8), le(0, 8);
  // The closure proof enters the stream only through this digest, which comes last.
  digest(parts.closure_proof_completeness_digest);

  EXPECT_EQ(runtime_layout_digest(parts), sha256(bytes));
  // Construction may set initializer marks, which are part of the stream. This plan has no
  // contributions, so its digest is the same as that of the bare parts.
  EXPECT_EQ(DirectRecurrencePlan::from_parts(parts).runtime_layout_digest(), sha256(bytes));
}

TEST(DirectPlanLayoutDigest, CoversTheRuntimeLayoutAndNotTheProofRows) {
  // The union plan is the base because it has the dispatch variants, embeddings and selections
  // that some edits below change.
  const DirectRecurrencePlanParts base = tiny_direct_plan_parts(kTinyUnion);
  // Hashing the parts directly skips validation, so an edit may leave parts that from_parts would
  // refuse.
  const Sha256Digest reference = runtime_layout_digest(base);
  // None of these edits touches the completeness digest, the one trace of the proof in the stream.
  // That is why even clearing the proof groups leaves the layout digest as it was.
  const std::vector<std::pair<const char*, TinyPlanEdit>> unchanged = {
      {"proof contributions", [](auto& p) { p.closure_proof_contributions[0].multiplicity = 2; }},
      {"proof groups", [](auto& p) { p.closure_proof_groups.clear(); }},
      {"reflections", [](auto& p) { p.reflection_certificates.resize(1); }},
      {"three-lines", [](auto& p) { p.three_line_certificates.resize(1); }},
      {"candidate count", [](auto& p) { p.closure_candidate_domain_count = 7; }},
      {"candidate digest", [](auto& p) { p.closure_candidate_domain_digest[3] ^= 1; }},
  };
  for (const auto& [name, edit] : unchanged) {
    SCOPED_TRACE(name);
    DirectRecurrencePlanParts parts = base;
    edit(parts);
    EXPECT_EQ(runtime_layout_digest(parts), reference);
  }
  // These edits reach header numbers, digests, row fields and table entries, some by a single bit.
  // Contribution flags count as well, so it matters whether the digest is taken before or after
  // the default initializer is marked.
  const std::vector<std::pair<const char*, TinyPlanEdit>> changed = {
      {"strategy", [](auto& p) { p.strategy = kTinyContracted; }},
      {"tile", [](auto& p) { p.point_tile_size = 16; }},
      {"parameters", [](auto& p) { p.parameter_value_count = 1; }},
      {"executors", [](auto& p) { p.direct_executor_count = 5; }},
      {"helicities", [](auto& p) { p.retained_helicities = 2; }},
      {"pack digest", [](auto& p) { p.prepared_pack_digest[31] ^= 1; }},
      {"current stage", [](auto& p) { p.currents[3].stage = 2; }},
      {"finalization row", [](auto& p) { p.currents[3].finalization_row = kTinyAbsent; }},
      {"contribution flags", [](auto& p) { p.contributions[0].flags = 1; }},
      {"closure parent", [](auto& p) { p.closures[0].parent1 = kTinyAbsent; }},
      {"group executor", [](auto& p) { p.row_groups[1].executor = kTinyAbsent; }},
      {"selector word", [](auto& p) { p.selector_words[1] = 3; }},
      {"embedding", [](auto& p) { p.source_embeddings[0].source_component = kTinyAbsent; }},
      {"selection", [](auto& p) { p.resolved_source_selections[0].variant = 1; }},
      {"public helicity", [](auto& p) { p.public_helicities[0] = -1; }},
      {"exact factor", [](auto& p) { p.exact_factors[0].imag = ExactRational(1, 2); }},
      {"completeness", [](auto& p) { p.closure_proof_completeness_digest[0] ^= 1; }},
  };
  for (const auto& [name, edit] : changed) {
    SCOPED_TRACE(name);
    DirectRecurrencePlanParts parts = base;
    edit(parts);
    EXPECT_NE(runtime_layout_digest(parts), reference);
  }
}

TEST(DirectPlanLayoutDigest, IsTakenAfterTheDefaultInitializerIsMarked) {
  DirectRecurrencePlanParts flagged = tiny_direct_plan_parts();
  // Row 0 is the only contribution to current 3, so it is the very row that construction would
  // mark by default.
  flagged.contributions[0].flags = 1;
  const DirectRecurrencePlan implicit = DirectRecurrencePlan::from_parts(tiny_direct_plan_parts());
  const DirectRecurrencePlan explicit_flags = DirectRecurrencePlan::from_parts(std::move(flagged));
  // Flags are part of the stream, so the two digests could not agree if the digest were taken
  // before the mark is set.
  EXPECT_EQ(implicit.runtime_layout_digest(), explicit_flags.runtime_layout_digest());
}

TEST(DirectPlanLifecycle, PartsRoundTripAndCompactionDropsOnlyTheProof) {
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(tiny_direct_plan_parts(kTinyUnion, 4));
  // Kept aside because the plan is given up on the next line.
  const Sha256Digest digest = plan.runtime_layout_digest();
  // into_parts consumes the plan, hence the std::move. The parts then pass through the whole
  // validation again, so a table lost or changed on the way would be refused or alter the digest.
  DirectRecurrencePlan rebuilt = DirectRecurrencePlan::from_parts(std::move(plan).into_parts());
  EXPECT_EQ(rebuilt.runtime_layout_digest(), digest);
  EXPECT_FALSE(rebuilt.is_runtime_compacted());
  EXPECT_EQ(rebuilt.closure_proof_groups().size(), 1u);

  // Empties the four proof tables. The layout digest does not cover them, so it stays the same.
  rebuilt.compact_for_runtime();
  EXPECT_TRUE(rebuilt.is_runtime_compacted());
  EXPECT_TRUE(rebuilt.closure_proof_contributions().empty());
  EXPECT_TRUE(rebuilt.closure_proof_groups().empty());
  EXPECT_TRUE(rebuilt.reflection_certificates().empty());
  EXPECT_TRUE(rebuilt.three_line_certificates().empty());
  EXPECT_EQ(rebuilt.runtime_layout_digest(), digest);
  // The 4-leg plan has one contribution for current 4 and one for current 5, and both must
  // survive.
  EXPECT_EQ(rebuilt.contributions().size(), 2u);
  EXPECT_TRUE(rebuilt.selector_domain_contains_sector(0, 0));
  // Complete parts need the proof rows, and these are gone. The conversion therefore fails with an
  // Internal error and does not hand out parts that lack them.
  EXPECT_EQ(outcome_of([&] { (void)std::move(rebuilt).into_parts(); }),
            test::failure(ErrorKind::Internal,
                          "runtime-compacted DirectRecurrencePlan cannot be converted back into complete parts"));
}

// Every table but the four proof tables is element for element what it was; compacting again
// changes nothing.
TEST(DirectPlanLifecycle, CompactionKeepsEveryOtherTableAndIsIdempotent) {
  // Two plans are built from equal parts. Compaction works in place, so a second plan that stays
  // whole has to serve as the reference.
  const DirectRecurrencePlan whole = DirectRecurrencePlan::from_parts(tiny_direct_plan_parts(kTinyUnion, 4));
  DirectRecurrencePlan compacted = DirectRecurrencePlan::from_parts(tiny_direct_plan_parts(kTinyUnion, 4));
  // Compares the rows as bytes. Empty tables are settled by their size alone, because memcmp must
  // not be given a null pointer, which an empty span may hold.
  const auto same_rows = [](auto a, auto b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
  };
  // Captures both plans by reference, so each call looks at the compacted plan as it is at that
  // moment.
  const auto expect_other_tables_kept = [&] {
    EXPECT_TRUE(std::ranges::equal(compacted.currents(), whole.currents()));
    EXPECT_TRUE(same_rows(compacted.sources(), whole.sources()));
    EXPECT_TRUE(same_rows(compacted.contributions(), whole.contributions()));
    EXPECT_TRUE(same_rows(compacted.finalizations(), whole.finalizations()));
    EXPECT_TRUE(same_rows(compacted.closures(), whole.closures()));
    EXPECT_TRUE(std::ranges::equal(compacted.row_groups(), whole.row_groups()));
    EXPECT_TRUE(std::ranges::equal(compacted.momentum_forms(), whole.momentum_forms()));
    EXPECT_TRUE(std::ranges::equal(compacted.momentum_terms(), whole.momentum_terms()));
    EXPECT_TRUE(std::ranges::equal(compacted.selector_domains(), whole.selector_domains()));
    EXPECT_TRUE(std::ranges::equal(compacted.replay_targets(), whole.replay_targets()));
    EXPECT_TRUE(std::ranges::equal(compacted.amplitude_destinations(), whole.amplitude_destinations()));
    EXPECT_TRUE(std::ranges::equal(compacted.resolved_helicities(), whole.resolved_helicities()));
    EXPECT_TRUE(std::ranges::equal(compacted.source_state_assignments(), whole.source_state_assignments()));
    EXPECT_TRUE(std::ranges::equal(compacted.source_projections(), whole.source_projections()));
    EXPECT_TRUE(std::ranges::equal(compacted.exact_factors(), whole.exact_factors()));
    EXPECT_EQ(compacted.runtime_layout_digest(), whole.runtime_layout_digest());
    EXPECT_TRUE(compacted.is_runtime_compacted());
    EXPECT_TRUE(compacted.closure_proof_contributions().empty() && compacted.closure_proof_groups().empty() &&
                compacted.reflection_certificates().empty() && compacted.three_line_certificates().empty());
  };
  compacted.compact_for_runtime();
  expect_other_tables_kept();
  // The proof tables are already empty this time, so the call has nothing left to drop and must
  // leave the other tables and the digest alone.
  compacted.compact_for_runtime();
  expect_other_tables_kept();
}

TEST(DirectPlanLifecycle, GivesTheExecutorViewOfItself) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(tiny_direct_plan_parts(kTinyUnion));
  const DirectPlanExecutorView view = plan.executor_view();
  EXPECT_EQ(view.direct_executor_count, 4u);
  // The builder makes each digest from its own number, 2 for the pack and 3 for the template
  // catalog, so a view that mixed up the two would show here.
  EXPECT_EQ(view.prepared_pack_digest, tiny_plan_digest(2));
  EXPECT_EQ(view.direct_template_catalog_digest, tiny_plan_digest(3));
  EXPECT_EQ(view.runtime_layout_digest, plan.runtime_layout_digest());
  EXPECT_EQ(view.strategy, kTinyUnion);
  // One source row for each of the 3 legs.
  EXPECT_EQ(view.source_row_count, 3u);
  // The equal address shows that the view refers to the plan's own groups and does not copy them,
  // so the plan has to outlive its view.
  EXPECT_EQ(view.row_groups.data(), plan.row_groups().data());
  // One group each for the sources, the contribution, the finalization and the closure.
  EXPECT_EQ(view.row_groups.size(), 4u);
}

}  // namespace
}  // namespace trindle
