// Building a recurrence bootstrap image from the build context and the staged execution manifest
// and physics: the context's forms and its schema, the checks of the two inventory entries and the
// point at which each is made, and the image the builder makes read back as the manifest route
// gives it.
#include "engine/recurrence/image_build/bootstrap_build.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "artifact/open_manifest.hpp"
#include "engine/loading/runtime_load.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/recurrence_process_set.hpp"
#include "metadata/runtime_physics.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "recurrence/manifest/execution_manifest.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace bootstrap_build_test {
namespace {

constexpr std::string_view kParsePrefix = "could not parse recurrence bootstrap build context: ";

// A bootstrap-ready generated artifact (no image), its build context taken apart, and the bytes of
// its execution manifest and physics.
class BuildFixture {
 public:
  explicit BuildFixture(const RecurrenceArtifactSpec& spec = {})
      : generated_(write_recurrence_artifact(dir_.path(), spec)) {
    make_recurrence_artifact_bootstrap_ready(dir_.path());
    context_ = recurrence_bootstrap_build_context(dir_.path(), key());
    payloads = open_artifact_manifest(dir_.path()).manifest.payloads;
    execution = read_file(generated_.process_directory / "execution.json");
    physics = read_file(generated_.process_directory / "physics.json");
  }

  const std::string& key() const { return generated_.process_key; }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::string execution_path() const { return fmt::format("processes/{}/execution.json", key()); }
  std::string physics_path() const { return fmt::format("processes/{}/physics.json", key()); }

  // The context with `payloads` as its inventory, as an object, or as an array of its members in
  // order, the last `dropped` of them left out.
  std::string context(const std::vector<Payload>& inventory, bool array = false, std::size_t dropped = 0) const {
    const std::vector<std::string> members = {
        "schema_version", "staged_root", "producer", "runtime", "process", "payloads", "evaluator_payload_container"};
    std::vector<std::string> values;
    for (const std::string& member : members) {
      values.push_back(member == "payloads" ? bootstrap_payloads_json(inventory) : json_at(context_, member));
    }
    values.resize(values.size() - dropped);
    if (array) return fmt::format("[{}]", fmt::join(values, ","));
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < values.size(); ++i) pairs.push_back(fmt::format("\"{}\":{}", members[i], values[i]));
    return fmt::format("{{{}}}", fmt::join(pairs, ","));
  }
  std::string context() const { return context(payloads); }

  Outcome build(std::string_view context_json, std::string_view execution_json, std::string_view physics_json) const {
    return outcome_of([&] {
      build_recurrence_bootstrap_image(as_bytes(context_json), as_bytes(execution_json), as_bytes(physics_json));
    });
  }
  std::vector<std::uint8_t> image() const {
    return build_recurrence_bootstrap_image(as_bytes(context()), as_bytes(execution), as_bytes(physics));
  }

  std::vector<Payload> payloads;  // as declared, path-sorted
  std::string execution;
  std::string physics;

 private:
  TempDir dir_;
  GeneratedRecurrenceArtifact generated_;
  std::string context_;
};

bool is_parse_failure(const Outcome& outcome) {
  return outcome.kind == "Serialization" && outcome.message.starts_with(kParsePrefix) &&
         outcome.message.size() > kParsePrefix.size();
}

TEST(RecurrenceBootstrapBuild, ContextFormsAndSchema) {
  const BuildFixture f;
  // The schema is refused before the execution manifest is parsed.
  EXPECT_EQ(f.build(json_with(f.context(), "schema_version", "2"), "not an execution manifest", f.physics),
            compatibility("unsupported recurrence bootstrap build-context schema 2; expected 1"));

  const std::vector<std::uint8_t> image = f.image();
  EXPECT_EQ(build_recurrence_bootstrap_image(as_bytes(f.context(f.payloads, true)), as_bytes(f.execution),
                                             as_bytes(f.physics)),
            image);
  EXPECT_PRED1(is_parse_failure, f.build(f.context(f.payloads, true, 1), f.execution, f.physics));
  const Outcome missing = f.build(f.context(f.payloads, false, 1), f.execution, f.physics);
  EXPECT_PRED1(is_parse_failure, missing);
  EXPECT_NE(missing.message.find("evaluator_payload_container"), std::string::npos) << missing.message;
  const Outcome trailing = f.build(f.context() + " {}", f.execution, f.physics);
  EXPECT_PRED1(is_parse_failure, trailing);

  // The keys "artifact.json" must write, in either form of the context (members 3 and 5 of the
  // array): an explicit null owner, a runtime record without its API bundle path.
  struct KeyCase {
    const char* what;
    std::string object_path;
    std::string array_path;
    std::string value;  // empty: the member left out
    Outcome outcome;
  };
  const KeyCase keys[] = {
      {"a null owner", "payloads.0.process_id", "5.0.process_id", "null",
       artifact("payloads[0].process_id may be omitted but may not be null")},
      {"no API bundle path", "runtime.api_bundle_path", "3.api_bundle_path", "",
       artifact("runtime.api_bundle_path is required and must be a relative path or null")},
  };
  for (const KeyCase& c : keys) {
    SCOPED_TRACE(c.what);
    const auto edited = [&](const std::string& context, const std::string& path) {
      return c.value.empty() ? json_without(context, path) : json_with(context, path, c.value);
    };
    EXPECT_EQ(f.build(edited(f.context(), c.object_path), f.execution, f.physics), c.outcome);
    EXPECT_EQ(f.build(edited(f.context(f.payloads, true), c.array_path), f.execution, f.physics), c.outcome);
  }
}

// The entries of the two sources: what the load through "artifact.json" refuses of the staged
// artifact the build refuses with that load's message, before its own check of the entries; that
// check refuses what the load takes but an image cannot describe, and sources that are not the
// staged files.
TEST(RecurrenceBootstrapBuild, InventoryEntriesOfTheTwoSources) {
  const BuildFixture f;
  const std::string execution_path = f.execution_path();
  const auto disagrees = [](std::string_view path) {
    return integrity(fmt::format("recurrence bootstrap source \"{}\" disagrees with its staged payload declaration", path));
  };
  const auto at = [&](std::vector<Payload>& inventory, std::string_view path) -> Payload& {
    return *std::find_if(inventory.begin(), inventory.end(), [&](const Payload& p) { return p.path == path; });
  };
  using Edit = std::function<void(Payload&)>;
  const auto upper = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
  };
  const std::string size = std::to_string(f.execution.size());
  const std::string digest = digest_to_text(sha256(f.execution));

  // One fault of the execution manifest's entry a row, with the refusal of the load through
  // "artifact.json" (ok: that load takes it).
  struct EntryCase {
    std::string_view name;
    Edit edit;
    Outcome loaded;
  };
  const EntryCase entry_cases[] = {
      {"role runtime-physics", [](Payload& p) { p.role = PayloadRole::RuntimePhysics; },
       security(fmt::format("referenced payload \"{}\" has role RuntimePhysics, expected EvaluatorManifest", execution_path))},
      {"media type octet-stream", [](Payload& p) { p.media_type = "application/octet-stream"; }, ok()},
      {"executable", [](Payload& p) { p.executable = true; },
       security(fmt::format("payload \"{}\" has role EvaluatorManifest, which may not be executable", execution_path))},
      {"no process id", [](Payload& p) { p.process_id.reset(); }, ok()},
      {"another process id", [](Payload& p) { p.process_id = "gg_ggg"; }, ok()},
      {"one byte more", [](Payload& p) { ++p.size_bytes; },
       integrity(fmt::format("payload \"{}\" has size {}, expected {}", execution_path, size, f.execution.size() + 1))},
      {"one byte less", [](Payload& p) { --p.size_bytes; },
       integrity(fmt::format("payload \"{}\" has size {}, expected {}", execution_path, size, f.execution.size() - 1))},
      {"upper-case digest", [&](Payload& p) { p.sha256 = upper(p.sha256); },
       artifact(fmt::format("payload {} sha256 must be 64 lowercase hexadecimal characters", execution_path))},
      {"another digest", [](Payload& p) { p.sha256 = std::string(64, 'a'); },
       integrity(fmt::format("payload \"{}\" digest mismatch: declared {}, read {}", execution_path, std::string(64, 'a'),
                             digest))},
  };
  for (const EntryCase& c : entry_cases) {
    SCOPED_TRACE(c.name);
    std::vector<Payload> inventory = f.payloads;
    c.edit(at(inventory, execution_path));
    rewrite_bootstrap_artifact_manifest(f.root(), inventory);
    EXPECT_EQ(outcome_of([&] { (void)load_runtime_from_artifact(f.root(), f.key()); }), c.loaded);
    const Outcome built = f.build(f.context(inventory), f.execution, f.physics);
    EXPECT_EQ(built, c.loaded == ok() ? disagrees(execution_path) : c.loaded);
    if (c.loaded != ok()) continue;
    // The physics entry is compared only once the execution manifest's passed.
    at(inventory, f.physics_path()).process_id.reset();
    EXPECT_EQ(f.build(f.context(inventory), f.execution, f.physics), disagrees(execution_path));
  }
  rewrite_bootstrap_artifact_manifest(f.root(), f.payloads);
  std::vector<Payload> physics_faulty = f.payloads;
  at(physics_faulty, f.physics_path()).media_type = "application/octet-stream";
  EXPECT_EQ(f.build(f.context(physics_faulty), f.execution, f.physics), disagrees(f.physics_path()));

  // Sources that are not the staged files: the load reads these, and the image records the
  // digests of what it is given.
  RecurrenceArtifactSpec five_gluons;  // same key, another expression
  five_gluons.gluons = 5;
  five_gluons.process_key = f.key();
  const BuildFixture other_process(five_gluons);
  EXPECT_EQ(f.build(f.context(), f.execution, other_process.physics), disagrees(f.physics_path()));
  EXPECT_EQ(f.build(f.context(), f.execution, "{}"), disagrees(f.physics_path()));
  EXPECT_EQ(f.build(f.context(), f.execution + " ", f.physics), disagrees(execution_path));

  // Without the execution manifest's entry, or with it twice: the load's refusals.
  std::vector<Payload> without = f.payloads;
  std::erase_if(without, [&](const Payload& p) { return p.path == execution_path; });
  EXPECT_EQ(f.build(f.context(without), f.execution, f.physics),
            security(fmt::format("referenced artifact path \"{}\" is not a declared payload", execution_path)));
  const auto duplicated = [&](bool faulty_first) {
    std::vector<Payload> inventory = f.payloads;
    const auto found = std::find_if(inventory.begin(), inventory.end(),
                                    [&](const Payload& p) { return p.path == execution_path; });
    Payload faulty = *found;
    faulty.size_bytes += 1;
    inventory.insert(faulty_first ? found : found + 1, faulty);
    return f.build(f.context(inventory), f.execution, f.physics);
  };
  for (const bool faulty_first : {true, false}) {
    EXPECT_EQ(duplicated(faulty_first),
              security(fmt::format("duplicate or case-colliding payload path \"{}\"", execution_path)));
  }
}

// An inventory the load with the image refuses builds no image, though the load through
// "artifact.json" takes it: out of path order, or declaring the image's own file ahead of it.
TEST(RecurrenceBootstrapBuild, RefusesAnInventoryTheLoadWithTheImageRefuses) {
  const BuildFixture f;
  const std::string own_path = fmt::format("processes/{}/recurrence-bootstrap.bin", f.key());
  Payload own = *std::find_if(f.payloads.begin(), f.payloads.end(),
                              [](const Payload& p) { return p.role == PayloadRole::EvaluatorState; });
  own.path = own_path;
  own.process_id = f.key();
  std::vector<Payload> with_own = f.payloads;
  with_own.insert(std::upper_bound(with_own.begin(), with_own.end(), own,
                                   [](const Payload& a, const Payload& b) { return a.path < b.path; }),
                  own);
  std::vector<Payload> swapped = f.payloads;
  std::swap(swapped[0], swapped[1]);
  struct Case {
    const char* what;
    std::vector<Payload> inventory;
    Outcome built;
  };
  const Case cases[] = {
      {"two entries exchanged", swapped, integrity("recurrence bootstrap payload inventory must be strictly path-sorted")},
      {"the inventory reversed", std::vector<Payload>(f.payloads.rbegin(), f.payloads.rend()),
       integrity("recurrence bootstrap payload inventory must be strictly path-sorted")},
      {"the image's own file declared", with_own,
       integrity(fmt::format("recurrence bootstrap inventory illegally contains its own record \"{}\"", own_path))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    edit_artifact_json(f.root(), {{"payloads", bootstrap_payloads_json(c.inventory)}});
    EXPECT_EQ(outcome_of([&] { (void)load_runtime_from_artifact(f.root(), f.key()); }), ok());
    EXPECT_EQ(f.build(f.context(c.inventory), f.execution, f.physics), c.built);
  }
}

// The image read back holds what the manifest route gives: the recipe built on the artifact the
// general body opens from its parsed manifest and physics, that physics, and the records and
// source digests of "artifact.json".
TEST(RecurrenceBootstrapBuild, ImageReadsBackAsTheManifestRouteGivesIt) {
  RecurrenceArtifactSpec companion;
  companion.strategy = GluonRecurrenceStrategy::Contracted;
  companion.color_payload = GluonColorPayload::SymmetricGroup;
  companion.helicity_selector_companion = true;
  for (const RecurrenceArtifactSpec& spec : {RecurrenceArtifactSpec{}, companion}) {
    SCOPED_TRACE(static_cast<int>(spec.strategy));
    const BuildFixture f(spec);
    const LoadedRecurrenceBootstrap image = read_recurrence_bootstrap_image(f.image());

    const SelectedArtifact opened = open_selected_artifact(f.root(), f.key());
    const ArtifactProcess& process = opened.selection.process;
    const ProcessPhysics physics = parse_runtime_physics(as_bytes(f.physics), process.physics_path);
    const RecurrenceExecutionManifest manifest =
        parse_recurrence_execution_manifest(f.execution, f.execution_path(), process);
    EXPECT_EQ(image.recipe, build_recurrence_process_ready_recipe(opened.artifact, opened.artifact.root / "processes" /
                                                                                       f.key(),
                                                                  manifest, physics));
    EXPECT_EQ(image.physics, physics);

    const ArtifactManifest& declared = opened.artifact.manifest;
    EXPECT_EQ(image.producer, declared.producer);
    EXPECT_EQ(image.runtime, declared.runtime);
    EXPECT_EQ(image.process, process);
    EXPECT_EQ(image.payloads, f.payloads);
    EXPECT_EQ(image.execution_manifest_path, f.execution_path());
    EXPECT_EQ(image.execution_manifest_sha256, digest_to_text(sha256(f.execution)));
    EXPECT_EQ(image.physics_path, process.physics_path);
    EXPECT_EQ(image.physics_sha256, digest_to_text(sha256(f.physics)));
    EXPECT_EQ(image.evaluator_payload_container.path, kBootstrapContainerPath);
  }
}

// A helicity-selector companion that every load refuses is refused by the image build with the
// load's error: a dispatch whose dimensions are not its plan's, one under which a helicity's family
// reads a current it never writes, and a plan whose momentum form the family cannot take.
TEST(RecurrenceBootstrapBuild, RefusesTheCompanionsEveryLoadRefuses) {
  RecurrenceArtifactSpec base;
  base.strategy = GluonRecurrenceStrategy::Contracted;
  base.color_payload = GluonColorPayload::SymmetricGroup;
  base.helicity_selector_companion = true;
  struct Case {
    const char* what;
    std::function<void(RecurrenceArtifactSpec&)> edit;
    std::optional<Outcome> expected;  // else the message begins with the dispatch's prefix
  };
  const Case cases[] = {
      {"a dispatch of another amplitude-destination count",
       [](RecurrenceArtifactSpec& spec) {
         spec.edit_dispatch_payload = [](std::vector<std::uint8_t>& bytes) { ++bytes.at(80); };
       },
       integrity("recurrence helicity dispatch dimensions do not match its plan")},
      {"every contribution row without helicity 0",
       [](RecurrenceArtifactSpec& spec) {
         spec.edit_companion_support = [](LoweredHelicitySupport& support) {
           for (std::vector<std::uint64_t>& mask : support.contribution_masks) mask[0] &= ~std::uint64_t{1};
         };
       },
       std::nullopt},
      {"a momentum form given again in the other order",
       [](RecurrenceArtifactSpec& spec) {
         spec.edit_companion_plan = [](DirectRecurrencePlanParts& p) {
           std::uint32_t f = 0;
           while (p.momentum_forms[f].term_count < 2) ++f;
           const DirectMomentumForm form = p.momentum_forms[f];
           p.momentum_forms.push_back({p.momentum_terms.size(), form.term_count});
           for (std::uint64_t t = form.term_start + form.term_count; t-- > form.term_start;) {
             p.momentum_terms.push_back(p.momentum_terms[t]);
           }
         };
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecurrenceArtifactSpec spec = base;
    c.edit(spec);
    const BuildFixture f(spec);
    const Outcome loaded = outcome_of([&] { (void)load_native_runtime(f.root(), std::nullopt); });
    if (c.expected) {
      EXPECT_EQ(loaded, *c.expected);
    } else {
      EXPECT_EQ(loaded.kind, "InvalidArgument");
      EXPECT_TRUE(loaded.message.starts_with("recurrence helicity dispatch: ")) << loaded.message;
    }
    EXPECT_EQ(f.build(f.context(), f.execution, f.physics), loaded);
  }
}

// What the load through execution.json proves of the manifest against the artifact's records before
// it loads the process, the build proves of the staged artifact, with that load's message: the
// runtime capabilities are the manifest's, the root schedule is an unbound evaluator-state payload
// and the process binding is owned by its process; and an evaluator payload container whose bytes
// are not those declared is refused as every load opens it.
TEST(RecurrenceBootstrapBuild, RefusesTheArtifactRecordsTheLoadRefusesWithItsMessage) {
  const std::string lc = R"(["trindle.recurrence-color.lc.v1"])";
  const std::string retired =
      R"(["trindle.eager-dag.complex-f64.v1","trindle.recurrence-color.lc.v1",)"
      R"("trindle.recurrence-direct-arena.complex-f64.v1"])";
  const auto owner = [](std::string_view path_part, std::optional<std::string> process_id) {
    return [path_part, process_id](std::vector<Payload>& payloads) {
      for (Payload& payload : payloads) {
        if (payload.path.find(path_part) != std::string::npos) payload.process_id = process_id;
      }
    };
  };
  struct Case {
    const char* what;
    std::vector<JsonEdit> edits;  // of artifact.json
    std::function<void(std::vector<Payload>&)> inventory;
    Outcome outcome;
  };
  const Case cases[] = {
      {"the outer runtime's and the process's capabilities",
       {{"runtime.required_runtime_capabilities", lc}, {"processes.0.required_runtime_capabilities", lc}},
       nullptr,
       compatibility("outer recurrence process must require exactly "
                     "[\"trindle.recurrence-color.lc.v1\", \"trindle.recurrence-direct-arena.complex-f64.v1\"]")},
      {"a root schedule owned by the process", {}, owner("recurrence/schedules/", "gg_gg"),
       security("recurrence root schedule is not an unbound evaluator-state payload")},
      {"a process binding of no process", {}, owner("binding", std::nullopt),
       security("recurrence process binding is not owned by its process")},
      {"a process binding of another process", {}, owner("binding", "gg_ggg"),
       security("recurrence process binding is not owned by its process")},
      {"a retired capability of the process and the runtime",
       {{"runtime.required_runtime_capabilities", retired}, {"processes.0.required_runtime_capabilities", retired}},
       nullptr,
       compatibility("legacy eager plan-v2 artifacts are no longer executable; regenerate the artifact with the "
                     "current `velmorra generate` before loading it")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BuildFixture f;
    std::vector<Payload> payloads = f.payloads;
    if (c.inventory) c.inventory(payloads);
    rewrite_bootstrap_artifact_manifest(f.root(), payloads, c.edits);
    EXPECT_EQ(outcome_of([&] { (void)load_runtime_from_artifact(f.root(), f.key()); }), c.outcome);
    EXPECT_EQ(f.build(recurrence_bootstrap_build_context(f.root(), f.key()), f.execution, f.physics), c.outcome);
  }

  const BuildFixture f;
  // A runtime record alone whose capabilities are not the process's: the refusal of the
  // validation of "artifact.json".
  EXPECT_EQ(f.build(json_with(f.context(), "runtime.required_runtime_capabilities", lc), f.execution, f.physics),
            artifact("runtime.required_runtime_capabilities must equal the union of process capability declarations"));

  // The runtime record naming a copy of execution.json as the evaluator manifest: the load
  // through "artifact.json" reads and loads the copy; the image, whose execution manifest is
  // execution.json, cannot describe that artifact.
  {
    const BuildFixture copied;
    const std::string copy_path = fmt::format("processes/{}/execution-copy.json", copied.key());
    write_file(copied.root() / copy_path, copied.execution);
    std::vector<Payload> payloads = copied.payloads;
    Payload copy = *std::find_if(payloads.begin(), payloads.end(),
                                 [&](const Payload& p) { return p.path == copied.execution_path(); });
    copy.path = copy_path;
    payloads.push_back(copy);
    rewrite_bootstrap_artifact_manifest(copied.root(), payloads,
                                        {{"runtime.evaluator_manifest_path", json_string(copy_path)}});
    EXPECT_EQ(outcome_of([&] { (void)load_runtime_from_artifact(copied.root(), copied.key()); }), ok());
    EXPECT_EQ(copied.build(recurrence_bootstrap_build_context(copied.root(), copied.key()), copied.execution,
                           copied.physics),
              integrity("recurrence bootstrap evaluator manifest path disagrees with the artifact runtime"));
  }

  const std::filesystem::path container = f.root() / kBootstrapContainerPath;
  std::string bytes = read_file(container);
  bytes[0] ^= 1;
  write_file(container, bytes);
  const Outcome loaded = outcome_of([&] { (void)load_runtime_from_artifact(f.root(), f.key()); });
  EXPECT_NE(loaded, ok());
  EXPECT_EQ(f.build(f.context(), f.execution, f.physics), loaded);
}

// A process-set artifact of 4 and 5 gluons whose default process is the first, with its
// execution-set manifest edited and declared anew.
class SetFixture {
 public:
  SetFixture() {
    const RecurrenceArtifactSpec specs[] = {spec_of(4), spec_of(5)};
    keys = write_recurrence_process_set(dir_.path(), specs, "gg_gg");
  }
  static RecurrenceArtifactSpec spec_of(std::uint32_t gluons) {
    RecurrenceArtifactSpec spec;
    spec.gluons = gluons;
    return spec;
  }
  const std::filesystem::path& root() const { return dir_.path(); }

  // The set with `edits` made, written back and declared with its new size and digest, beside the
  // further `declared` payloads.
  void edit_set(const std::vector<JsonEdit>& edits, std::vector<Payload> declared = {}) const {
    const std::string set = json_with(read_file(root() / kExecutionSetPath), edits);
    write_file(root() / kExecutionSetPath, set);
    for (Payload& payload : open_artifact_manifest(root()).manifest.payloads) {
      if (payload.path == kExecutionSetPath) {
        payload.size_bytes = set.size();
        payload.sha256 = digest_to_text(sha256(set));
      }
      declared.push_back(std::move(payload));
    }
    rewrite_bootstrap_artifact_manifest(root(), std::move(declared));
  }

  Outcome load(const std::string& key) const {
    return outcome_of([&] { (void)load_runtime_from_artifact(root(), key); });
  }
  Outcome build(const std::string& key) const {
    return outcome_of([&] { (void)build_recurrence_bootstrap_image_of(root(), key); });
  }

  std::vector<std::string> keys;

 private:
  TempDir dir_;
};

// An image of a process of an artifact whose runtime record names an execution set: the build
// checks the set with the load's code (its own checks and first pass over every entry, the second
// pass over the imaged process's entry) and refuses what the load of the process refuses with its
// message; an entry of the process naming another manifest than execution.json it refuses with a
// message of its own. What only the records of the set's other processes tell (the set listing
// exactly the artifact's processes, the other entries' manifests) stays with the load.
TEST(RecurrenceBootstrapBuild, ChecksTheExecutionSetItsRuntimeNamesAsTheLoadChecksIt) {
  {
    const SetFixture f;
    for (const std::string& key : f.keys) {
      EXPECT_EQ(f.load(key), ok()) << key;
      EXPECT_EQ(f.build(key), ok()) << key;
    }
  }
  {
    TempDir dir;
    const RecurrenceArtifactSpec one[] = {SetFixture::spec_of(4)};
    write_recurrence_process_set(dir.path(), one, std::nullopt);
    EXPECT_EQ(outcome_of([&] { (void)build_recurrence_bootstrap_image_of(dir.path(), "gg_gg"); }), ok());
  }

  const std::string entry_capabilities = "processes.0.required_runtime_capabilities";
  struct Case {
    const char* what;
    std::vector<JsonEdit> edits;  // of execution-set.json
    Outcome outcome;
  };
  const Case cases[] = {
      {"an entry naming an undeclared manifest",
       {{"processes.1.manifest_path", json_string("processes/gg_ggg/missing.json")}},
       security("artifact path \"processes/gg_ggg/missing.json\" is not a declared payload")},
      {"an entry naming the physics", {{"processes.1.manifest_path", json_string("processes/gg_ggg/physics.json")}},
       security("internal evaluator path \"processes/gg_ggg/physics.json\" is not an evaluator-manifest payload")},
      {"a repeated process id", {{"processes.1.process_id", json_string("gg_gg")}},
       integrity("execution-set manifest contains duplicate process id \"gg_gg\"")},
      {"a repeated path, in another letter case",
       {{"processes.1.manifest_path", json_string("processes/GG_GG/execution.json")}},
       integrity("execution-set manifest reuses manifest path \"processes/GG_GG/execution.json\"")},
      {"repeated capabilities of the imaged entry",
       {{entry_capabilities, R"(["trindle.recurrence-color.lc.v1","trindle.recurrence-color.lc.v1"])"}},
       integrity("execution-set entry \"gg_gg\" contains duplicate runtime capabilities")},
      {"a set of schema 2", {{"schema_version", "2"}},
       compatibility("internal evaluator schema v2 is unsupported and unsafe to migrate; regenerate the artifact "
                     "with `velmorra generate`")},
      {"a set of another kind", {{"kind", json_string("velmorra-runtime-execution-sets")}},
       compatibility("unsupported internal evaluator manifest kind \"velmorra-runtime-execution-sets\"")},
      {"a set without the imaged process", {{"processes.0", ""}},
       integrity("execution-set process ids do not exactly match the outer schema-v3 manifest")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SetFixture f;
    f.edit_set(c.edits);
    EXPECT_EQ(f.load("gg_gg"), c.outcome);
    EXPECT_EQ(f.build("gg_gg"), c.outcome);
  }

  // The imaged process's entry naming a declared copy of its execution.json: the load reads the
  // copy; the image, made of execution.json, cannot stand for it.
  {
    const SetFixture f;
    const std::string copy_path = "processes/gg_gg/execution-copy.json";
    std::filesystem::copy_file(f.root() / "processes/gg_gg/execution.json", f.root() / copy_path);
    const std::vector<Payload> declared = open_artifact_manifest(f.root()).manifest.payloads;
    Payload copy = *std::find_if(declared.begin(), declared.end(),
                                 [](const Payload& p) { return p.path == "processes/gg_gg/execution.json"; });
    copy.path = copy_path;
    f.edit_set({{"processes.0.manifest_path", json_string(copy_path)}}, {copy});
    EXPECT_EQ(f.load("gg_gg"), ok());
    EXPECT_EQ(f.build("gg_gg"), integrity("recurrence bootstrap execution-set entry \"gg_gg\" names "
                                          "\"processes/gg_gg/execution-copy.json\", not "
                                          "\"processes/gg_gg/execution.json\""));
  }

  // Another process's entry broken, or a set listing a process the artifact lacks: every load
  // refuses it, and the build, which has the records of its own process alone, takes it.
  {
    const SetFixture f;
    f.edit_set({{"processes.1.required_runtime_capabilities", R"(["trindle.recurrence-color.lc.v1"])"}});
    EXPECT_NE(f.load("gg_gg"), ok());
    EXPECT_EQ(f.build("gg_gg"), ok());
  }
}

}  // namespace
}  // namespace bootstrap_build_test
}  // namespace trindle::test
