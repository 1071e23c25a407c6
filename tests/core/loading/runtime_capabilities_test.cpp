/*
 * Pins the rules for runtime capability ids: which ids this build knows, which refusal wins when
 * several apply, and how a declared list is compared with what the evaluators need. The first
 * three tests call the check functions on bare lists. The later ones parse the toy execution
 * manifest, change the parsed object and run the checks on it. Failures are compared by error kind
 * and message, so a reworded message breaks these tests even when the decision stays the same.
 */
#include "engine/loading/runtime_capabilities.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loading/loading_support.hpp"
#include "loading/toy_artifact.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using Ids = std::vector<std::string>;

// Ids match byte for byte: a capital first letter or one trailing blank is enough to make a known
// id unknown.
TEST(RuntimeCapabilities, KnowsTheTwentyOneIdsOfThisBuild) {
  const Ids supported = supported_runtime_capabilities();
  EXPECT_EQ(supported.size(), 21u);
  // The refusal messages quoted in these tests print the ids in the same ascending order, starting
  // with "compiled-plane-arena-v1".
  EXPECT_TRUE(std::is_sorted(supported.begin(), supported.end()));
  EXPECT_TRUE(is_supported_runtime_capability("trindle.on-the-fly.lc-color.v1"));
  EXPECT_FALSE(is_supported_runtime_capability("Trindle.on-the-fly.lc-color.v1"));
  EXPECT_FALSE(is_supported_runtime_capability("trindle.on-the-fly.lc-color.v1 "));
  EXPECT_FALSE(is_supported_runtime_capability("trindle.eager-dag.complex-f64.v1"));
}

TEST(RuntimeCapabilities, RefusesLegacyIdsBeforeUnsupportedOnes) {
  const std::string legacy =
      "legacy eager plan-v2 artifacts are no longer executable; regenerate the artifact with the current `velmorra "
      "generate` before loading it";
  // An empty list asks for nothing and passes.
  EXPECT_EQ(test::outcome_of([] { check_required_runtime_capabilities(Ids{}); }), test::ok());
  EXPECT_EQ(test::outcome_of([] {
              // The unknown id stands first, yet the legacy refusal is reported. The search for
              // legacy ids therefore covers the whole list before support is judged.
              check_required_runtime_capabilities(Ids{"x.unknown.v1", "trindle.eager-dag.lc-topology-replay.v1"});
            }),
            test::compatibility(legacy));
  // The first id is supported and is passed over. Of the two unknown ones, the message names
  // "x.v1".
  const test::Outcome unsupported =
      test::outcome_of([] { check_required_runtime_capabilities(Ids{"ostrel.application.complex-f64.v1", "x.v1", "y.v1"}); });
  EXPECT_EQ(unsupported.kind, "UnsupportedRuntimeCapability");
  // Just the start of the message is compared, up to the first supported id; the load tests spell
  // out the full list.
  EXPECT_TRUE(unsupported.message.starts_with(
      "unsupported runtime capability \"x.v1\": this Trindle build supports [\"compiled-plane-arena-v1\", "))
      << unsupported.message;
}

// Order never matters, but repetition does. A repeat in the inner list has its own message, while
// {"a", "a"} against {"a"} is reported as a mismatch although both hold the same set. In the
// mismatch text the outer list stands in square brackets and the inner set in braces.
TEST(RuntimeCapabilities, MatchesListsAsSets) {
  const struct {
    Ids outer;
    Ids inner;
    test::Outcome expected;
  } cases[] = {
      {{"a", "b"}, {"a", "b"}, test::ok()},
      {{"b", "a"}, {"a", "b"}, test::ok()},
      {{"a", "b"}, {"b", "a"}, test::ok()},
      {{"a"}, {"a", "a"}, test::integrity("label contains duplicate runtime capabilities")},
      {{"a", "a"}, {"a"}, test::integrity("label runtime capabilities [\"a\", \"a\"] do not match {\"a\"}")},
      {{"b", "c"}, {"a", "b"}, test::integrity("label runtime capabilities [\"b\", \"c\"] do not match {\"a\", \"b\"}")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { unique_runtime_capabilities(c.outer, c.inner, "label"); }), c.expected)
        << fmt::format("{} / {}", fmt::join(c.outer, ","), fmt::join(c.inner, ","));
  }
}

// The toy manifest with one change, its capability lists checked.
test::Outcome compiled_capabilities(const std::function<void(ExecutionManifest&)>& edit) {
  // Each call parses a new manifest, so an edit cannot leak into the next case. The edit comes
  // after parsing, so the reader does not run again over the changed fields.
  std::unique_ptr<ExecutionManifest> manifest = test::read_compiled_manifest(test::toy::execution_manifest_json());
  edit(*manifest);
  return test::outcome_of([&] { check_compiled_runtime_capabilities(*manifest); });
}

// The ids are declared on three levels: each evaluator, the stage evaluator set and the execution
// manifest. A case edits the levels it is about and leaves the rest as the toy has them, so the
// expected message shows which comparison refused.
TEST(RuntimeCapabilities, HoldsCompiledManifestsToWhatTheirEvaluatorsNeed) {
  const std::string ostrel(test::toy::kOstrelCapability);
  auto stages = [](ExecutionManifest& m) -> GenericStageEvaluatorArtifactsManifest& { return *m.compiled.stage_evaluators; };
  // The toy has no helicity recurrence, so both optionals are created here, default-constructed.
  // The mere presence of a materialization is what these cases test.
  auto materialize = [](ExecutionManifest& m) {
    m.runtime_schema.helicity_recurrence.emplace().materialization.emplace();
  };
  const struct {
    const char* name;
    std::function<void(ExecutionManifest&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"the toy", [](ExecutionManifest&) {}, test::ok()},
      {"an id twice", [&](ExecutionManifest& m) { m.required_runtime_capabilities = {ostrel, ostrel}; },
       test::integrity("execution manifest capabilities [\"" + ostrel + "\", \"" + ostrel +
                       "\"] do not match evaluator capabilities {\"" + ostrel + "\"}")},
      {"the stage set naming an id twice", [&](ExecutionManifest& m) { stages(m).required_runtime_capabilities = {ostrel, ostrel}; },
       test::integrity("stage evaluator set capabilities [\"" + ostrel + "\", \"" + ostrel +
                       "\"] do not match evaluator capabilities {\"" + ostrel + "\"}")},
      {"a plane arena on no stage",
       [&](ExecutionManifest& m) { stages(m).required_runtime_capabilities.push_back("compiled-plane-arena-v1"); },
       test::integrity("compiled-plane-arena-v1 capability has incomplete stage metadata")},
      {"a plane arena on the stages but not on the amplitude stage",
       [&](ExecutionManifest& m) {
         // The set declares the plane arena and stage 0 gets its section, but the amplitude stage
         // has none. That is refused with the same text as having no section at all.
         stages(m).required_runtime_capabilities.push_back("compiled-plane-arena-v1");
         stages(m).stages[0].compiled_plane_arena.emplace();
       },
       test::integrity("compiled-plane-arena-v1 capability has incomplete stage metadata")},
      {"runtime selectors without selector metadata",
       [&](ExecutionManifest& m) { stages(m).required_runtime_capabilities.push_back("trindle.compiled.runtime-selectors.v1"); },
       test::integrity("compiled runtime-selector capability has no selector metadata")},
      {"runtime selectors of one colour-selector output slot",
       [&](ExecutionManifest& m) {
         stages(m).required_runtime_capabilities.push_back("trindle.compiled.runtime-selectors.v1");
         // One selector domain id on one of the two output slots already counts as selector
         // metadata; the other slot and the amplitude stage stay without.
         stages(m).stages[0].output_slots[1].color_selector_domain_ids = {0};
         // The execution manifest repeats the id that the stage set declares, which keeps the two
         // levels in agreement.
         m.required_runtime_capabilities.push_back("trindle.compiled.runtime-selectors.v1");
       },
       test::ok()},
      {"a materialized recurrence without its optional id", materialize, test::ok()},
      {"a materialized recurrence with its optional id",
       [&](ExecutionManifest& m) {
         materialize(m);
         // The case before this one passes without the id and this one passes with it, so it may
         // be declared for a materialized recurrence but is not demanded.
         m.required_runtime_capabilities.push_back("trindle.compiled.helicity-primary-recurrence.v1");
       },
       test::ok()},
      {"a Klein-four Walsh contraction",
       [&](ExecutionManifest& m) {
         // The factorized block adds the Walsh id to what is needed. The execution manifest still
         // declares just the toy's id, so the needed set printed in braces is one id larger.
         m.runtime_schema.amplitude_stage.color_contraction.emplace().repeated_block.emplace().factorized_block.emplace(
             KleinFourWalshColorBlockManifest{});
       },
       test::integrity("execution manifest capabilities [\"" + ostrel + "\"] do not match evaluator capabilities {\"" +
                       ostrel + "\", \"trindle.compiled.color-contraction-walsh.v1\"}")},
      {"an evaluator declaring a capability of another kind",
       [&](ExecutionManifest& m) {
         // The new id is one this build supports, but not one that this kind of evaluator may
         // declare. That makes it a compatibility error, raised instead of a list mismatch.
         std::get<EvaluatorManifest::OstrelApplication>(stages(m).amplitude_stage.evaluator).runtime_capability =
             "quillara.compiled-cpp.complex-f64.v1";
       },
       test::compatibility("evaluator declares runtime capability \"quillara.compiled-cpp.complex-f64.v1\", expected "
                           "one of [\"" + ostrel + "\"]")},
      {"a nested execution failing first",
       [&](ExecutionManifest& m) {
         m.helicity_sum_execution = test::read_compiled_manifest(test::toy::execution_manifest_json());
         // Both lists are emptied, so neither level can match. The expected set holds just the
         // toy's evaluator id, with no dual-lane id beside it.
         m.helicity_sum_execution->required_runtime_capabilities.clear();
         m.required_runtime_capabilities.clear();
       },
       test::integrity("execution manifest capabilities [] do not match evaluator capabilities {\"" + ostrel + "\"}")},
      {"a helicity-sum execution",
       [&](ExecutionManifest& m) {
         m.helicity_sum_execution = test::read_compiled_manifest(test::toy::execution_manifest_json());
         materialize(m);  // the dual lane replaces the primary recurrence
         // The recurrence is materialized here too, yet the list names the dual lane and leaves
         // out the primary recurrence id, and still passes.
         m.required_runtime_capabilities.push_back("trindle.compiled.helicity-dual-lane.v1");
       },
       test::ok()},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled_capabilities(c.edit), c.expected) << c.name;
}

// A chunked evaluator has to declare the set of ids its chunks need, no more and no less.
TEST(RuntimeCapabilities, ChunkedEvaluatorsDeclareTheirChildren) {
  std::unique_ptr<ExecutionManifest> manifest = test::read_compiled_manifest(test::toy::execution_manifest_json());
  const EvaluatorManifest leaf = manifest->compiled.stage_evaluators->stages[0].evaluator;
  EvaluatorManifest::Chunked chunked;
  // Two equal leaves contribute the same id twice, but the needed ids form a set, so one declared
  // id matches.
  chunked.chunks = {leaf, leaf};
  chunked.required_runtime_capabilities = {std::string(test::toy::kOstrelCapability)};
  EXPECT_EQ(required_evaluator_capabilities(EvaluatorManifest(chunked)), CapabilitySet{std::string(test::toy::kOstrelCapability)});
  // The added id is supported by this build, but no chunk needs it, so the surplus is an integrity
  // error.
  chunked.required_runtime_capabilities.push_back("quillara.compiled-asm.complex-f64.v1");
  EXPECT_EQ(test::outcome_of([&] { required_evaluator_capabilities(EvaluatorManifest(chunked)); }),
            test::integrity("chunked evaluator capabilities [\"ostrel.application.complex-f64.v1\", "
                            "\"quillara.compiled-asm.complex-f64.v1\"] do not match child capabilities "
                            "{\"ostrel.application.complex-f64.v1\"}"));

  EvaluatorManifest::Jit jit;
  // A lone evaluator with an id this build lacks is refused as unsupported, with the same message
  // that a declared list gets.
  jit.runtime_capability = "quillara.legacy-jit-container.complex-f64.v1";
  const test::Outcome refused = test::outcome_of([&] { check_evaluator_runtime_capabilities(EvaluatorManifest(jit)); });
  EXPECT_EQ(refused.kind, "UnsupportedRuntimeCapability");
  EXPECT_TRUE(refused.message.starts_with(
      "unsupported runtime capability \"quillara.legacy-jit-container.complex-f64.v1\": this Trindle build supports ["));
}

}  // namespace
}  // namespace trindle
