// Loading generated on-the-fly artifacts end to end: the assembled runtime, then one mutation per
// authenticated input, each refused at its own step with its kind.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <functional>
#include <string>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/compiled/lane/compiled_execution.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_load.hpp"
#include "json/record.hpp"
#include "records/canonical_json.hpp"
#include "support/json_edit.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/outcome.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::OnTheFlyArtifactProcess;
using test::OnTheFlyArtifactSpec;

// Keeps the temporary directory and the description of what was written into it under one owner,
// so a test holding the artifact also holds the directory its paths point into.
struct LoadedArtifact {
  test::TempDir directory;
  test::GeneratedOnTheFlyArtifact generated;
};

// Builds the struct on the heap and fills it in place. The directory member exists before the
// generator is given its path, and returning the pointer never moves it. With no argument the
// default spec applies, which the tests below address as process gg_gg.
std::unique_ptr<LoadedArtifact> generate(const OnTheFlyArtifactSpec& spec = {}) {
  auto out = std::make_unique<LoadedArtifact>();
  out->generated = test::write_on_the_fly_artifact(out->directory.path(), spec);
  return out;
}

// Leaving out the request passes an empty optional, so the artifact is loaded without naming a
// process. The alias tests pass a key to choose between the processes of one artifact.
std::unique_ptr<NativeRuntime> load(const LoadedArtifact& artifact, std::optional<std::string_view> request = {}) {
  return load_native_runtime(artifact.directory.path(), request);
}

// Generation happens outside the lambda on purpose: only the load is turned into an outcome, while
// an exception from the generator escapes and fails the test instead of passing for a refused
// load. The loaded runtime is dropped at once.
test::Outcome load_outcome(const OnTheFlyArtifactSpec& spec) {
  const auto artifact = generate(spec);
  return test::outcome_of([&] { load(*artifact); });
}

// The cast is to a reference, so a runtime of another type throws std::bad_cast instead of
// yielding null. The result refers into the runtime, which has to outlive it.
const LoadedOnTheFlyRuntime& state_of(NativeRuntime& runtime) {
  return dynamic_cast<const LoadedOnTheFlyRuntime&>(runtime.on_the_fly_runtime());
}

TEST(OnTheFlyRuntimeLoad, AssemblesTheRuntimeOfEachGeneratedProcess) {
  struct Case {
    OnTheFlyArtifactProcess process;
    std::uint64_t legs;
    std::uint64_t helicities;
    std::uint64_t flows;
  };
  // The expected counts follow from the process. Two helicities per leg give 2^4 = 16 or 2^5 = 32.
  // Colour flows are the orderings of the gluons: (4-1)! = 6 and (5-1)! = 24 for gluons alone, and
  // 2! = 2 for two gluons on a quark line.
  for (const Case& c : {Case{OnTheFlyArtifactProcess::FourGluons, 4, 16, 6},
                        Case{OnTheFlyArtifactProcess::FiveGluons, 5, 32, 24},
                        Case{OnTheFlyArtifactProcess::QuarkPairGluons, 4, 16, 2}}) {
    OnTheFlyArtifactSpec spec;
    spec.process = c.process;
    // One thread is the only request whose effective count is the same on any machine, since the
    // bound never goes below one. That lets both counts be compared with 1 below.
    spec.query_construction_threads = 1;
    const auto artifact = generate(spec);
    std::unique_ptr<NativeRuntime> runtime = load(*artifact);
    SCOPED_TRACE(artifact->generated.process_key);
    EXPECT_EQ(runtime->kind(), ExecutionKind::OnTheFly);
    EXPECT_EQ(runtime->process_key(), artifact->generated.process_key);
    EXPECT_EQ(runtime->process(), artifact->generated.expression);
    EXPECT_EQ(runtime->execution().external_leg_count, c.legs);
    // With no process requested, the load selects the generated process itself, so there is no
    // crossing map and neither alias text is set.
    EXPECT_FALSE(runtime->input_crossing().has_value());
    EXPECT_FALSE(runtime->permutation_alias_of().has_value());
    EXPECT_FALSE(runtime->final_state_permutation_alias_of().has_value());
    const LoadedOnTheFlyRuntime& state = state_of(*runtime);
    EXPECT_EQ(state.selector_domain().public_helicity_count, c.helicities);
    EXPECT_EQ(state.selector_domain().lc_color_count, c.flows);
    EXPECT_EQ(state.requested_query_construction_threads(), 1u);
    EXPECT_EQ(state.effective_query_construction_threads(), 1u);
    // Nothing is constructed at load.
    EXPECT_TRUE(state.lane().retained_lc_records().empty());
    EXPECT_FALSE(state.lane().pending_lc_record().has_value());
    // The deferred physics is synthesized from the selector domain.
    const std::shared_ptr<const ProcessPhysics> physics = runtime->process_physics();
    EXPECT_EQ(physics->helicities.size(), c.helicities);
    EXPECT_EQ(physics->color_components.size(), c.flows);
    // The requested count has to reach the metadata as well as the state checked above.
    EXPECT_EQ(runtime->runtime_metadata().on_the_fly_requested_query_construction_threads, 1u);
  }
}

// gg > gg under full colour: the companion bound to the six structural owners, each its own group
// and destination, with the symmetric-group workspace when the payload reduces through one.
TEST(OnTheFlyRuntimeLoad, AssemblesAFullColourRuntimeWithItsContractedColour) {
  // Both storage forms must give the same mode, owners and destinations. Only the symmetric_group
  // flag and the presence of the workspace may differ between the two passes.
  for (const bool symmetric_group : {false, true}) {
    SCOPED_TRACE(symmetric_group ? "symmetric-group storage" : "expanded storage");
    OnTheFlyArtifactSpec spec;
    spec.color_accuracy = "full";
    spec.symmetric_group_color = symmetric_group;
    const auto artifact = generate(spec);
    // One flow is stated here although six owners are expected below: the census counts the
    // contracted colour as a single component, while the owners are the orderings, 3! = 6 for four
    // gluons.
    EXPECT_EQ(artifact->generated.color_flow_count, 1u);
    std::unique_ptr<NativeRuntime> runtime = load(*artifact);
    EXPECT_EQ(runtime->kind(), ExecutionKind::OnTheFly);
    EXPECT_EQ(runtime->process_key(), "gg_gg");
    const LoadedOnTheFlyRuntime& state = state_of(*runtime);
    EXPECT_EQ(state.selector_domain().public_helicity_count, 16u);
    // ASSERT rather than EXPECT, because the next line dereferences the optional. A failure leaves
    // the whole test, including the remaining pass of the loop.
    ASSERT_TRUE(state.contracted_color().has_value());
    const OnTheFlyContractedColor& color = *state.contracted_color();
    EXPECT_EQ(color.color_mode, 2u);
    EXPECT_EQ(color.owner_count, 6u);
    EXPECT_EQ(color.alias_multiplicity, 1u);
    EXPECT_EQ(color.owner_groups.size(), 6u);
    EXPECT_EQ(color.symmetric_group, symmetric_group);
    // Sorted in a copy, because the order of destinations is not part of the expectation. Equality
    // with 0 to 5 then shows that no destination is missing or used twice.
    std::vector<std::uint32_t> destinations = color.destinations;
    std::ranges::sort(destinations);
    EXPECT_EQ(destinations, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(state.lane().symmetric_group_workspace().has_value(), symmetric_group);
    // The deferred physics names the one contracted colour component.
    EXPECT_EQ(runtime->process_physics()->color_components.size(), 1u);
  }
}

// Under "nlc" and "full" the census states one colour flow; two flows are refused (by the contracted
// selector policy, which admits only one).
TEST(OnTheFlyRuntimeLoad, ContractedColourCensusStatesOneFlow) {
  // The elements become std::string here, so the comparison with "nlc" below compares text and not
  // pointers.
  for (const std::string accuracy : {"nlc", "full"}) {
    SCOPED_TRACE(accuracy);
    OnTheFlyArtifactSpec spec;
    spec.color_accuracy = accuracy;
    // The unedited spec has to load first, so that the refusal further down can only come from the
    // edited census.
    EXPECT_EQ(load_outcome(spec), test::ok());
    const auto artifact = generate(spec);
    // The temporary runtime lives until the end of the full expression, long enough for the
    // reference from state_of to be read. The modes expected are 1 for "nlc" and 2 for "full".
    EXPECT_EQ(state_of(*load(*artifact)).contracted_color()->color_mode, accuracy == "nlc" ? 1u : 2u);
    // The second string is JSON text, so 2 arrives as a number. A string value would need its own
    // quotes inside it.
    spec.execution_edits = {{"selector_policy.selector_census.physical_color_flow_count", "2"}};
    EXPECT_EQ(load_outcome(spec), test::integrity("on-the-fly selector policy disagrees with its color accuracy"));
  }
}

// Returns a reference into the vector so that callers edit the declaration in place; it must not
// be kept across an insertion or erasure. An unknown path throws, so a mistyped path cannot leave
// the artifact unedited and the case meaningless.
Payload& declared(std::vector<Payload>& payloads, const std::string& path) {
  for (Payload& payload : payloads) {
    if (payload.path == path) return payload;
  }
  throw std::runtime_error("no declaration " + path);
}

// The edit is made on the serialized text and text is returned, so the caller parses it back
// before storing it in the pack. A number in the dotted path selects an array row, as in
// sources.1.
std::string pack_with(const JsonValue& pack, std::string_view path, std::string_view value) {
  return test::json_with(to_json_text(pack), path, value);
}

// One mutation per authenticated input, each refused at its step with its kind.
TEST(OnTheFlyRuntimeLoad, RefusesEachInputThatIsNotTheDeclaredAuthenticatedPayload) {
  const std::string metadata_path = test::on_the_fly_public_metadata_path("gg_gg");
  const std::string container_path = test::on_the_fly_container_path("gg_gg");
  // The returned closure captures by copy because it runs later, during generation, when the edit
  // parameter of this call is already gone. Capturing by reference would leave it dangling.
  const auto edit_metadata = [&](std::function<void(Payload&)> edit) {
    return [=](std::vector<Payload>& payloads) { edit(declared(payloads, metadata_path)); };
  };
  // Flipping the lowest bit of the first byte gives a different digest whatever its value was, and
  // leaves its length alone.
  const auto other_catalog = [](OnTheFlyProcessSeed& seed) { seed.recurrence_template_catalog_digest[0] ^= 1; };
  // Shared by the media type and process id rows: either property being wrong ends in the same
  // refusal. The executable flag is stopped earlier, with another kind and message.
  const test::Outcome wrong_metadata =
      test::integrity("on-the-fly compact public metadata has the wrong authenticated payload role");
  const test::Outcome not_canonical =
      test::integrity("on-the-fly runtime container does not contain the canonical process-seed member");
  // A row is a name, a change to a default spec and the full outcome expected. The first row
  // changes nothing and shows that the default artifact loads, so the other outcomes come from
  // their edits. The census row states one flow where the gg_gg seed has six.
  const struct {
    std::string name;
    std::function<void(OnTheFlyArtifactSpec&)> edit;
    test::Outcome expected;
  } cases[] = {
      {"as generated", [](auto&) {}, test::ok()},
      {"seed and one more member", [](auto& s) { s.extra_container_member = true; },
       test::integrity("on-the-fly runtime container must contain exactly its compact process seed")},
      {"seed under another path", [](auto& s) { s.seed_member_path = "on-the-fly/seed.bin"; }, not_canonical},
      {"seed of another member kind", [](auto& s) { s.seed_member_kind = KolvexMemberKind::RecurrenceDirectPlan; },
       not_canonical},
      {"public metadata as octet stream",
       [&](auto& s) { s.edit_payloads = edit_metadata([](Payload& p) { p.media_type = "application/octet-stream"; }); },
       wrong_metadata},
      // The artifact's own declaration rules refuse an executable physics payload first.
      {"public metadata executable", [&](auto& s) { s.edit_payloads = edit_metadata([](Payload& p) { p.executable = true; }); },
       test::security("payload \"processes/gg_gg/public-metadata.json\" has role RuntimePhysics, which may not be executable")},
      {"public metadata of the artifact", [&](auto& s) { s.edit_payloads = edit_metadata([](Payload& p) { p.process_id.reset(); }); },
       wrong_metadata},
      {"container of the artifact",
       [&](auto& s) {
         // Capturing container_path by reference is enough here, because the closure is run by the
         // loop further down, while the test's locals are still alive.
         s.edit_payloads = [&](std::vector<Payload>& payloads) { declared(payloads, container_path).process_id.reset(); };
       },
       test::security("on-the-fly runtime container is not owned evaluator state")},
      {"seed of another catalog, identity stale", [&](auto& s) { s.edit_seed = other_catalog; },
       test::integrity("on-the-fly execution metadata does not identify its decoded process seed")},
      {"seed of another catalog, identity updated",
       [&](auto& s) {
         // The same seed edit as in the row before, but with the declared identity brought in
         // line. The identity check then passes and the load gets as far as comparing the catalog
         // digest, so the two rows pin down two separate steps.
         s.edit_seed = other_catalog;
         s.identity_of_edited_seed = true;
       },
       test::integrity("on-the-fly process seed disagrees with the authenticated recurrence template catalog")},
      {"pack without its template catalog", [](auto& s) { s.edit_pack = [](JsonValue& p) { test::erase_json_member(p, "recurrence_template"); }; },
       test::compatibility("on-the-fly execution requires the prepared recurrence template catalog")},
      {"catalog with a stale row digest",
       [](auto& s) {
         // The replacement is 64 characters long, so it has the shape of a digest and is refused
         // for not matching its row, not for its format. Index 1 in the path counts from zero and
         // is the row 1 named in the message.
         s.edit_pack = [](JsonValue& p) {
           p = parse_json_document(
               pack_with(p, "recurrence_template.sources.1.semantic_digest", "\"" + std::string(64, '1') + "\""));
         };
       },
       test::invalid_argument("stale recurrence-template semantic digest in sources row 1")},
      {"undeclared container",
       [&](auto& s) {
         // Drops the declaration whose path matches, so the container is refused at the lookup
         // among declared payloads, before anything in it is examined.
         s.edit_payloads = [&](std::vector<Payload>& payloads) {
           std::erase_if(payloads, [&](const Payload& p) { return p.path == container_path; });
         };
       },
       test::security("artifact path \"" + container_path + "\" is not a declared payload")},
      {"census of one colour flow",
       [](auto& s) { s.execution_edits = {{"selector_policy.selector_census.physical_color_flow_count", "1"}}; },
       test::integrity("on-the-fly selector census disagrees with the authenticated compact seed")},
      {"kernel calls without local couplings",
       [](auto& s) { s.execution_edits = {{"runtime_metadata.normalization.couplings_in_stage_evaluators", "false"}}; },
       test::compatibility("on-the-fly execution requires local vertex couplings in prepared kernel calls")},
  };
  // A fresh spec per row keeps one mutation from leaking into the next. EXPECT lets the remaining
  // rows run after a failure, and the streamed name tells which one failed.
  for (const auto& c : cases) {
    OnTheFlyArtifactSpec spec;
    c.edit(spec);
    EXPECT_EQ(load_outcome(spec), c.expected) << c.name;
  }
}

// A payload changed in content but not in size is refused by its digest before it is parsed.
TEST(OnTheFlyRuntimeLoad, RefusesAPayloadChangedInContentByItsDigest) {
  const auto artifact = generate();
  const std::filesystem::path file = artifact->directory.path() / test::on_the_fly_public_metadata_path("gg_gg");
  std::string bytes = test::read_file(file);
  // find returns the position of the opening quote, so one further is the l: "lc" becomes "xc".
  // The length stays the same, which leaves the digest as the check that has to notice.
  bytes[bytes.find("\"lc\"") + 1] = 'x';
  test::write_file(file, bytes);
  const test::Outcome outcome = test::outcome_of([&] { load(*artifact); });
  EXPECT_EQ(outcome.kind, "Integrity");
  // Only the beginning of the message is compared, because the digests after it depend on the
  // generated bytes.
  EXPECT_TRUE(outcome.message.starts_with("payload \"processes/gg_gg/public-metadata.json\" digest mismatch: declared "))
      << outcome.message;
}

TEST(OnTheFlyRuntimeLoad, BoundsTheQueryConstructionThreadsByTheHardware) {
  // The bound is the smaller of the request and the hardware count, and at least one. A hardware
  // count of 0, which the standard library reports when it cannot tell, therefore gives 1 and not
  // 0.
  EXPECT_EQ(bounded_query_construction_threads(64, 8), 8u);
  EXPECT_EQ(bounded_query_construction_threads(64, 0), 1u);
  EXPECT_EQ(bounded_query_construction_threads(2, 8), 2u);
  OnTheFlyArtifactSpec spec;
  spec.query_construction_threads = 64;
  const auto artifact = generate(spec);
  std::unique_ptr<NativeRuntime> runtime = load(*artifact);
  const RuntimeMetadata metadata = runtime->runtime_metadata();
  // The request is reported unbounded, as 64, next to the effective count checked at the end.
  EXPECT_EQ(metadata.on_the_fly_requested_query_construction_threads, 64u);
  // The CPUs the process may run on, which a CPU set or a container may hold below the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Pid 0 asks for the calling thread. The set is only meaningful when the call succeeds, hence
  // ASSERT before counting it.
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const auto usable = static_cast<std::uint64_t>(CPU_COUNT(&allowed));
  // With 8 usable CPUs the expected count is 8, with 128 it is 64. No lower bound is needed here,
  // since a running thread has at least one CPU.
  EXPECT_EQ(metadata.on_the_fly_effective_query_construction_threads, std::min<std::uint64_t>(usable, 64));
}

TEST(OnTheFlyRuntimeLoad, SelectionFlagsFollowThePermutation) {
  // Four gluons, with the last field true for the first two legs and false for the other two. That
  // split is what separates an initial-leg swap from a final-state one in the expectations below.
  const std::vector<RecurrenceExternalLeg> legs = {{0, 1, 21, 21, true}, {1, 2, 21, 21, true},
                                                   {2, 3, 21, 21, false}, {3, 4, 21, 21, false}};
  // Only the presence of an alias matters to these cases, so it is filled with a default value.
  const auto flags_of = [&](bool alias, bool matched, std::vector<std::uint64_t> permutation) {
    ProcessSelection selection;
    if (alias) selection.alias.emplace();
    selection.permutation_match = matched;
    selection.external_permutation = std::move(permutation);
    return on_the_fly_selection_flags(selection, legs);
  };
  // The three flags read: selected through an alias or a permutation match, permutation is the
  // identity, and selected that way with the initial legs left in place. A direct selection sets
  // just the second, even though its initial legs do not move.
  EXPECT_EQ(flags_of(false, false, {0, 1, 2, 3}), (OnTheFlySelectionFlags{false, true, false}));
  // An empty permutation displaces nothing and so counts as the identity.
  EXPECT_EQ(flags_of(false, false, {}), (OnTheFlySelectionFlags{false, true, false}));
  // Legs 2 and 3 trade places while 0 and 1 stay, so this is a final-state alias. The next case
  // moves 0 and 1 and loses the third flag.
  EXPECT_EQ(flags_of(true, false, {0, 1, 3, 2}), (OnTheFlySelectionFlags{true, false, true}));
  EXPECT_EQ(flags_of(true, false, {1, 0, 2, 3}), (OnTheFlySelectionFlags{true, false, false}));
  // A permutation match without an alias gives the first flag just as an alias does. With the
  // identity permutation all three flags are set.
  EXPECT_EQ(flags_of(false, true, {0, 1, 2, 3}), (OnTheFlySelectionFlags{true, true, true}));
  // Permutations shorter than the leg list are accepted, and the entries present decide: {1, 0}
  // moves the initial legs, while {0} in the next case agrees with the identity as far as it goes.
  EXPECT_EQ(flags_of(true, false, {1, 0}), (OnTheFlySelectionFlags{true, false, false}));
  EXPECT_EQ(flags_of(true, false, {0}), (OnTheFlySelectionFlags{true, true, true}));

  // The second argument says whether the permutation is the identity. When it is, no map is
  // produced at all, rather than a map of unmoved legs.
  EXPECT_EQ(on_the_fly_input_crossing(std::vector<std::uint64_t>{0, 1, 2}, true, 3), std::nullopt);
  // Entry i pairs i with permutation[i], and legs that stay put are listed too, such as {2, 2}.
  // The permutations here are swaps, which are their own inverse, so the pairs read the same in
  // either direction.
  EXPECT_EQ(on_the_fly_input_crossing(std::vector<std::uint64_t>{1, 0, 2}, false, 3),
            (std::vector<InputCrossingEntry>{{0, 1, 1.0}, {1, 0, 1.0}, {2, 2, 1.0}}));
  // Once the identity is ruled out, the permutation must cover the full leg count given as the
  // third argument; two entries for three legs are an invalid argument.
  EXPECT_EQ(test::outcome_of([] { on_the_fly_input_crossing(std::vector<std::uint64_t>{1, 0}, false, 3); }),
            test::invalid_argument("input crossing map has 2 entries, expected 3"));
}

// Through an alias that swaps the initial quarks: the alias of the representative, not a
// final-state one, and the crossing map of the swap.
TEST(OnTheFlyRuntimeLoad, AnAliasMovingAnInitialLegSetsOnlyThePermutationAlias) {
  OnTheFlyArtifactSpec spec;
  spec.process = OnTheFlyArtifactProcess::QuarkPairGluons;
  // The ids and the permutation have to agree: the alias starts with the antiquark (-2), which is
  // leg 1 of uux_gg, so the permutation begins with 1, 0. The gluons keep places 2 and 3.
  spec.aliases = {{"uxu_gg", "u~ u > g g", {-2, 2, 21, 21}, {1, 0, 2, 3}}};
  const auto artifact = generate(spec);
  std::unique_ptr<NativeRuntime> alias = load(*artifact, "uxu_gg");
  EXPECT_EQ(alias->permutation_alias_of(), "uux_gg");
  EXPECT_FALSE(alias->final_state_permutation_alias_of().has_value());
  EXPECT_EQ(alias->input_crossing(),
            (std::vector<InputCrossingEntry>{{0, 1, 1.0}, {1, 0, 1.0}, {2, 2, 1.0}, {3, 3, 1.0}}));
  // The runtime keeps the key it was requested under; the representative shows only in the alias
  // text.
  EXPECT_EQ(alias->process_key(), "uxu_gg");
  // The same artifact loaded under the representative's own key carries neither alias nor
  // crossing, so both come from the selection and not from the artifact holding an alias.
  std::unique_ptr<NativeRuntime> direct = load(*artifact, "uux_gg");
  EXPECT_FALSE(direct->permutation_alias_of().has_value());
  EXPECT_FALSE(direct->input_crossing().has_value());
}

// An alias that only exchanges final-state gluons is both a permutation and a final-state alias.
TEST(OnTheFlyRuntimeLoad, AFinalStateAliasSetsBothAliasTexts) {
  OnTheFlyArtifactSpec spec;
  spec.process = OnTheFlyArtifactProcess::FiveGluons;
  // All five ids are 21, so the exchange of legs 2 and 3 is visible only in the permutation. Legs
  // 0 and 1 stay, which is what makes this a final-state alias.
  spec.aliases = {{"gg_ggg_swapped", "g g > g g g", {21, 21, 21, 21, 21}, {0, 1, 3, 2, 4}}};
  const auto artifact = generate(spec);
  std::unique_ptr<NativeRuntime> alias = load(*artifact, "gg_ggg_swapped");
  EXPECT_EQ(alias->permutation_alias_of(), "gg_ggg");
  EXPECT_EQ(alias->final_state_permutation_alias_of(), "gg_ggg");
  // A crossing map is present although no initial leg moves: it depends on the permutation not
  // being the identity, and it covers all five legs.
  EXPECT_EQ(alias->input_crossing(), (std::vector<InputCrossingEntry>{
                                         {0, 0, 1.0}, {1, 1, 1.0}, {2, 3, 1.0}, {3, 2, 1.0}, {4, 4, 1.0}}));
}

}  // namespace
}  // namespace trindle
