/*
 * Checks the selector schedules, which say for each complete helicity domain which currents, roots
 * and evaluator chunks are active. The first two tests go through load_helicity_recurrence_schema
 * with the toy recurrence, once for a valid domain that is zero by proof and then for manifests
 * with one fault each. The last test calls validate_chunk_activation directly on a small hand-made
 * plan, where sources, chunk ancestors and allowed ids can be varied freely.
 */
#include <gtest/gtest.h>

#include "engine/compiled/load/helicity_materialization_load.hpp"
#include "engine/compiled/load/helicity_recurrence_load.hpp"
#include "runtime_load/runtime_load_support.hpp"

namespace trindle {
namespace {

using test::kToyCompleteDomain;
using test::ManifestCase;
using test::materialization_of;
using test::recurrence_of;

// Drops the loaded schema so that the call fits the case table, which looks at outcomes only.
void load_schedules_of(const ExecutionManifest& m) { load_helicity_recurrence_schema(m); }

// The schedule of domain 5, the toy's one complete domain. The call to at throws when the
// schedules are empty, so it cannot follow a clear.
HelicityMaterializedSelectorScheduleManifest& schedule(ExecutionManifest& m) {
  return materialization_of(m).selector_schedules.at(0);
}

// A second complete domain, leg 4 in helicity 1, that is zero by proof.
void add_structural_zero_domain(ExecutionManifest& m) {
  HelicityRecurrenceManifest& h = recurrence_of(m);
  // Copies the existing complete domain, so the new one differs only in its id and in the helicity
  // of its last source state.
  HelicitySelectorDomainManifest zero = h.selector_domains.at(kToyCompleteDomain);
  zero.id = 6;
  zero.source_states.back().helicity = 1;
  h.selector_domains.push_back(zero);
  // The zero domain has to be recorded consistently in several places: the domain list, the
  // structural-zero ids, the proof counts and the schedules. Leaving one out would make the
  // manifest fail for a reason the calling test does not mean.
  h.structural_zero_selector_domain_ids = {6};
  // Two physical helicities now exist, domains 5 and 6, and one of them is zero.
  h.proof_counts.physical_helicity_count = 2;
  h.proof_counts.structural_zero_helicity_count = 1;
  // The schedule has no active currents or roots and carries the zero flag. It is appended last,
  // which keeps the schedules in the order of their domains, 5 then 6.
  h.materialization->selector_schedules.push_back({6, {}, {}, true});
}

TEST(SelectorSchedules, AStructuralZeroDomainRunsNoChunk) {
  const std::unique_ptr<ExecutionManifest> m = test::toy_recurrence_manifest(test::ToyMaterialization::Quotient);
  add_structural_zero_domain(*m);
  const std::optional<CompiledHelicityRecurrence> loaded = load_helicity_recurrence_schema(*m);
  // Stops the test here if either optional is empty, since the lines below dereference both.
  ASSERT_TRUE(loaded && loaded->materialization);
  const auto& schedules = loaded->materialization->selector_schedules;
  ASSERT_EQ(schedules.size(), 2u);
  // The loaded schedule keeps one chunk list per stage even when nothing runs: the inner {{}} is a
  // single stage with no active chunk.
  EXPECT_EQ(schedules[1], (HelicityMaterializedSelectorSchedule{{}, {}, {{}}, {}, 6, true}));
  EXPECT_EQ(loaded->structural_zero_domain_ids, std::vector<std::uint64_t>{6});
}

TEST(SelectorSchedules, CoverEveryCompleteDomainOnceWithWhatItNeeds) {
  // The edits apply to the schedule of domain 5 unless they add domain 6, which is why the
  // messages name one of these two ids.
  const ManifestCase cases[] = {
      {"no schedule", [](ExecutionManifest& m) { materialization_of(m).selector_schedules.clear(); },
       test::artifact("helicity materialized selector schedules must cover complete domains in order")},
      {"a schedule twice",
       [](ExecutionManifest& m) { materialization_of(m).selector_schedules.push_back(schedule(m)); },
       test::artifact("helicity materialized selector schedules must cover complete domains in order")},
      {"a schedule of an incomplete domain", [](ExecutionManifest& m) { schedule(m).selector_domain_id = 4; },
       test::artifact("helicity materialized selector schedules must cover complete domains in order")},
      {"schedules out of order",
       [](ExecutionManifest& m) {
         // A second schedule is needed before an order can be wrong; the swap puts domain 6 before
         // domain 5.
         add_structural_zero_domain(m);
         std::swap(materialization_of(m).selector_schedules[0], materialization_of(m).selector_schedules[1]);
       },
       test::artifact("helicity materialized selector schedules must cover complete domains in order")},
      {"no serialized stage evaluators", [](ExecutionManifest& m) { m.compiled.stage_evaluators.reset(); },
       test::artifact("helicity materialized selector schedules require serialized stage evaluators")},
      {"unordered active currents", [](ExecutionManifest& m) { std::swap(schedule(m).active_current_ids[0], schedule(m).active_current_ids[1]); },
       test::artifact("helicity selector schedule 5 active current ids contain stale, duplicate, or unordered ids")},
      {"a stale active root", [](ExecutionManifest& m) { schedule(m).active_root_ids = {1}; },
       test::artifact("helicity selector schedule 5 active root ids contain stale, duplicate, or unordered ids")},
      {"a nonzero domain marked zero", [](ExecutionManifest& m) { schedule(m).structural_zero = true; },
       test::artifact("helicity selector schedule 5 disagrees with structural-zero proof coverage")},
      {"a zero domain with an active current",
       [](ExecutionManifest& m) {
         add_structural_zero_domain(m);
         // Current 0 is a valid id, so the fault is only that a domain proven zero must have
         // nothing active.
         materialization_of(m).selector_schedules[1].active_current_ids = {0};
       },
       test::artifact("helicity selector schedule 6 disagrees with structural-zero proof coverage")},
      {"no active root", [](ExecutionManifest& m) { schedule(m).active_root_ids.clear(); },
       test::artifact("helicity selector schedule 5 active roots disagree with amplitude routes")},
      {"a root without its left parent", [](ExecutionManifest& m) { schedule(m).active_current_ids.pop_back(); },
       test::artifact("helicity selector schedule 5 omits a parent of active root 0")},
      {"a leg without its source", [](ExecutionManifest& m) { schedule(m).active_current_ids = {0, 1, 2, 4}; },
       test::artifact("helicity selector schedule 5 source-label coverage disagrees with its complete domain")},
      {"a current no stage produces",
       [](ExecutionManifest& m) {
         // Relabels the outputs as current 3, which is a source. Current 4 stays active in the
         // schedule but no stage output produces it any more, hence the [4] in the message.
         for (GenericStageOutputSlotManifest& slot : test::stage_evaluator(m).output_slots) slot.current_id = 3;
       },
       test::artifact("helicity selector schedule 5 has active non-source currents without compiled stage output coverage: "
                      "[4]")},
  };
  // The recurrence must be materialized for the edits to work, as they dereference its
  // materialization.
  test::expect_manifest_cases(cases, load_schedules_of, test::toy_recurrence_factory(test::ToyMaterialization::Quotient));
}

// Stage 0: chunk 0 makes current 4 from 0 and 1, chunk 1 makes 5 from 4. Stage 1: chunk 0 makes
// 6 from 5. Amplitude chunk 0 makes root 0 from 6, chunk 1 root 1 from 2.
CompiledChunkPlan activation_plan() {
  CompiledChunkPlan plan;
  // Each stage holds two parallel lists by chunk: first the currents a chunk makes, then the
  // ancestors it reads. In stage 0, chunk 0 makes {4} from {0, 1} and chunk 1 makes {5} from {4}.
  plan.stages = {{{{4}, {5}}, {{0, 1}, {4}}}, {{{6}}, {{5}}}};
  plan.amplitude_chunk_roots = {{0}, {1}};
  plan.amplitude_chunk_ancestors = {{6}, {2}};
  return plan;
}

TEST(SelectorSchedules, ChunksRunInStageOrderOverAvailableCurrents) {
  const CompiledChunkPlan plan = activation_plan();
  // One flag per current: 0 to 3 are sources and available from the start, 4 to 6 must be made by
  // a chunk.
  const std::vector<std::uint8_t> sources = {1, 1, 1, 1, 0, 0, 0};
  // Allows all currents, so that the case using it can fail only on its roots.
  const IdList everything = {0, 1, 2, 3, 4, 5, 6};
  // A missing optional means no restriction on currents or roots. Chunks of one stage cannot feed
  // each other: with both chunks of stage 0 active, chunk 1 still lacks current 4. Where chunk 1
  // makes a forbidden current 5 and also lacks 4, the crossing is what gets reported, so the
  // outputs are checked before the ancestors.
  const struct {
    const char* name;
    std::vector<IdList> stages;
    IdList amplitude;
    std::optional<IdList> currents;
    std::optional<IdList> roots;
    test::Outcome expected;
  } cases[] = {
      {"a chain over two stages", {{0}, {}}, {1}, std::nullopt, std::nullopt, test::ok()},
      {"an ancestor made by a chunk of the same stage", {{0, 1}, {0}}, {0}, std::nullopt, std::nullopt,
       test::artifact("ctx stage 0 evaluator chunk 1 is missing compiled ancestors [4]")},
      {"an ancestor of an amplitude chunk nobody made", {{0}, {}}, {0}, std::nullopt, std::nullopt,
       test::artifact("ctx amplitude evaluator chunk 0 is missing compiled ancestors [6]")},
      {"an available source outside the allowed currents", {{0}, {}}, {}, IdList{1, 4}, std::nullopt,
       test::artifact("ctx stage 0 evaluator chunk 0 is missing compiled ancestors [0]")},
      {"a chunk making a current outside the allowed ones", {{0, 1}, {}}, {}, IdList{0, 1, 4}, std::nullopt,
       test::artifact("ctx stage 0 evaluator chunk 1 crosses selector domains through currents [5]")},
      {"a chunk making a root outside the allowed ones", {{}, {}}, {1}, everything, IdList{0},
       test::artifact("ctx amplitude evaluator chunk 1 crosses selector domains through roots [1]")},
      {"one list for two stages", {{0}}, {}, std::nullopt, std::nullopt, test::artifact("ctx has 1 stage schedules, expected 2")},
      {"chunks out of order", {{1, 0}, {}}, {}, std::nullopt, std::nullopt,
       test::artifact("ctx stage 0 active chunks contain stale, duplicate, or unordered ids")},
      {"a stale amplitude chunk", {{}, {}}, {2}, std::nullopt, std::nullopt,
       test::artifact("ctx active amplitude chunks contain stale, duplicate, or unordered ids")},
  };
  for (const auto& c : cases) {
    // The "ctx" label is the prefix expected in front of the messages.
    EXPECT_EQ(test::outcome_of([&] {
                validate_chunk_activation("ctx", sources, plan, c.stages, c.amplitude, c.currents, c.roots);
              }),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace trindle
