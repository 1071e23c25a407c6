// The bootstrap fast path end to end, with a stand-in image decoder and with the images the
// builder writes: on generated recurrence artifacts the runtime it assembles from the image's
// recipe evaluates exactly as the runtime the general body loads from execution.json, and the load
// entry falls back to the general body only where the fast path does not apply: an image that is
// there and fails ends the load.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "artifact/open_manifest.hpp"
#include "common/schema.hpp"
#include "compact/bootstrap_codec.hpp"
#include "compact/record.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/fake_bootstrap_decoder.hpp"
#include "recurrence/bootstrap/bootstrap_body.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"
#include "support/parton_kinematics.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::GluonRecurrenceStrategy;

// The built recurrence loader, with its bootstrap probe answered by the fast path over `decoder`.
class FakeDecodingRecurrenceLoader final : public RecurrenceKindLoader {
 public:
  explicit FakeDecodingRecurrenceLoader(const RecurrenceBootstrapDecoder& decoder) : decoder_(decoder) {}
  std::unique_ptr<NativeRuntime> try_bootstrap(const std::filesystem::path& artifact,
                                               std::optional<std::string_view> request) override {
    return load_from_recurrence_bootstrap(artifact, request, decoder_);
  }
  std::unique_ptr<RecurrenceKindManifest> parse(std::span<const std::uint8_t> bytes, std::string_view manifest_path,
                                                const ArtifactProcess& outer) override {
    return recurrence_execution_loader().parse(bytes, manifest_path, outer);
  }
  LoadedLane load(const VerifiedArtifact& artifact, const std::filesystem::path& directory,
                  std::unique_ptr<RecurrenceKindManifest> manifest, const ProcessPhysics& physics) override {
    return recurrence_execution_loader().load(artifact, directory, std::move(manifest), physics);
  }

 private:
  const RecurrenceBootstrapDecoder& decoder_;
};

// Physical momenta of `points` gluon points: the incoming legs 0 and 1 with positive energy.
std::vector<double> bootstrap_gluon_momenta(std::uint32_t gluons, std::uint32_t points) {
  return test::parton_physical_momenta(test::parton_points(gluons, points, 29));
}

// What a call gives: its values, or its error.
struct BootstrapCallResult {
  test::Outcome outcome;
  std::vector<double> values;
  std::vector<std::string> helicity_ids;
  std::vector<std::string> color_ids;

  friend bool operator==(const BootstrapCallResult&, const BootstrapCallResult&) = default;
};

BootstrapCallResult totals_of(NativeRuntime& runtime, std::span<const double> momenta, std::uint64_t points) {
  BootstrapCallResult result;
  result.values.assign(points, 0.0);
  EvaluateRequest request;
  request.momenta = momenta;
  request.point_count = points;
  result.outcome = test::outcome_of([&] { runtime.evaluate(request, result.values); });
  return result;
}

BootstrapCallResult resolved_of(NativeRuntime& runtime, std::span<const double> momenta, std::uint64_t points) {
  BootstrapCallResult result;
  result.outcome = test::outcome_of([&] {
    ResolvedEvaluationRecord record = runtime.evaluate_resolved(momenta, points, std::nullopt, std::nullopt);
    result.values = std::move(record.values);
    result.helicity_ids = std::move(record.helicity_ids);
    result.color_ids = std::move(record.color_ids);
  });
  return result;
}

test::RecurrenceArtifactSpec bootstrap_spec(GluonRecurrenceStrategy strategy) {
  test::RecurrenceArtifactSpec spec;
  spec.strategy = strategy;
  return spec;
}

// Both routes' runtimes give the same totals and resolved values, bit for bit, and metadata.
void expect_same_evaluations(NativeRuntime& fast, NativeRuntime& general, std::span<const double> momenta,
                             std::uint32_t points) {
  const BootstrapCallResult totals = totals_of(fast, momenta, points);
  EXPECT_EQ(totals.outcome, test::ok());
  EXPECT_GT(totals.values[0], 0.0);
  EXPECT_EQ(totals, totals_of(general, momenta, points));
  const BootstrapCallResult resolved = resolved_of(fast, momenta, points);
  EXPECT_EQ(resolved.outcome, test::ok());
  EXPECT_FALSE(resolved.values.empty());
  EXPECT_EQ(resolved, resolved_of(general, momenta, points));
  EXPECT_EQ(fast.metadata_json(), general.metadata_json());
}

TEST(RecurrenceBootstrapLoad, RecipeRouteEvaluatesAsTheExecutionManifestRoute) {
  constexpr std::uint32_t kPoints = 3;
  const std::vector<double> momenta = bootstrap_gluon_momenta(4, kPoints);
  for (const GluonRecurrenceStrategy strategy :
       {GluonRecurrenceStrategy::TopologyReplay, GluonRecurrenceStrategy::AllFlowUnion,
        GluonRecurrenceStrategy::Contracted}) {
    SCOPED_TRACE(static_cast<int>(strategy));
    test::TempDir dir;
    const test::BootstrappedRecurrenceArtifact artifact =
        test::write_bootstrapped_recurrence_artifact(dir.path(), bootstrap_spec(strategy));
    const test::FakeBootstrapDecoder decoder(artifact.image);
    const std::string& key = artifact.generated.process_key;

    const std::unique_ptr<NativeRuntime> general = load_runtime_from_artifact(dir.path(), key);
    const std::unique_ptr<NativeRuntime> fast = load_from_recurrence_bootstrap(dir.path(), key, decoder);
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(decoder.decodes, 1);
    EXPECT_EQ(fast->kind(), ExecutionKind::Recurrence);
    EXPECT_EQ(fast->artifact_id(), general->artifact_id());
    expect_same_evaluations(*fast, *general, momenta, kPoints);
  }
}

TEST(RecurrenceBootstrapLoad, BuiltImagesEvaluateAsTheExecutionManifestRoute) {
  constexpr std::uint32_t kPoints = 3;
  const std::vector<double> momenta = bootstrap_gluon_momenta(4, kPoints);
  test::RecurrenceArtifactSpec companion = bootstrap_spec(GluonRecurrenceStrategy::Contracted);
  companion.color_payload = test::GluonColorPayload::SymmetricGroup;
  companion.helicity_selector_companion = true;
  const std::pair<std::string_view, test::RecurrenceArtifactSpec> cases[] = {
      {"topology replay", bootstrap_spec(GluonRecurrenceStrategy::TopologyReplay)},
      {"all-flow union", bootstrap_spec(GluonRecurrenceStrategy::AllFlowUnion)},
      {"contracted", bootstrap_spec(GluonRecurrenceStrategy::Contracted)},
      {"contracted with its helicity-selector companion", companion},
  };
  for (const auto& [name, spec] : cases) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const test::BootstrappedRecurrenceArtifact artifact =
        test::write_bootstrapped_recurrence_artifact(dir.path(), spec, test::BootstrapImageSource::Built);
    const std::string& key = artifact.generated.process_key;

    const std::unique_ptr<NativeRuntime> general = load_runtime_from_artifact(dir.path(), key);
    const std::unique_ptr<NativeRuntime> fast =
        load_from_recurrence_bootstrap(dir.path(), key, *built_recurrence_bootstrap_decoder());
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->artifact_id(), general->artifact_id());
    expect_same_evaluations(*fast, *general, momenta, kPoints);
    // The load entry, which discovers the image, gives the same.
    const std::unique_ptr<NativeRuntime> entry = load_native_runtime(dir.path(), std::nullopt);
    EXPECT_EQ(totals_of(*entry, momenta, kPoints), totals_of(*general, momenta, kPoints));
  }
}

// The artifact id at the start of the "artifact.json" under `root`.
std::string bootstrap_artifact_id(const std::filesystem::path& root) {
  return test::read_file(root / "artifact.json").substr(std::string_view("{\"artifact_id\":\"").size(), 64);
}

TEST(RecurrenceBootstrapLoad, ABuiltImageThatFailsEndsTheLoadWithoutFallback) {
  test::TempDir dir;
  const test::BootstrappedRecurrenceArtifact artifact =
      test::write_bootstrapped_recurrence_artifact(dir.path(), {}, test::BootstrapImageSource::Built);
  const std::string& key = artifact.generated.process_key;
  const std::string& image = artifact.image_bytes;
  const std::string schema(schema::kRecurrenceBootstrapImageSchema);
  // The same process's image from an artifact of other payload bytes.
  test::TempDir earlier;
  const test::BootstrappedRecurrenceArtifact stale = test::write_bootstrapped_recurrence_artifact(
      earlier.path(), bootstrap_spec(GluonRecurrenceStrategy::AllFlowUnion), test::BootstrapImageSource::Built);
  ASSERT_EQ(stale.generated.process_key, key);

  std::string flipped = image;
  flipped[kRecurrenceBootstrapHeaderSize + (image.size() - kRecurrenceBootstrapHeaderSize) / 2] ^= 0x10;
  struct ImageCase {
    std::string_view name;
    std::string bytes;
    bool executable = false;
    test::Outcome expected;
  };
  const ImageCase cases[] = {
      {"31 garbage bytes", std::string(31, '#'), false,
       test::failure(ErrorKind::Serialization, "truncated " + schema + " header")},
      {"31 garbage bytes, executable", std::string(31, '#'), true,
       test::security("recurrence bootstrap " + artifact.image_path.string() + " must not be executable")},
      {"cut in half", image.substr(0, image.size() / 2), false,
       test::failure(ErrorKind::Serialization, fmt::format("{} length is {}, expected {}", schema, image.size() / 2,
                                                           image.size()))},
      {"one body bit flipped", flipped, false, test::integrity(schema + " body SHA-256 mismatch")},
      {"stale", stale.image_bytes, false,
       test::integrity(fmt::format("recurrence bootstrap payload identity {} disagrees with artifact manifest identity {}",
                                   bootstrap_artifact_id(earlier.path()), bootstrap_artifact_id(dir.path())))},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(artifact.image_path, c.bytes);
    std::filesystem::permissions(artifact.image_path, std::filesystem::perms::owner_exec,
                                 c.executable ? std::filesystem::perm_options::add
                                              : std::filesystem::perm_options::remove);
    EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), key); }), c.expected);
    EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), std::nullopt); }), c.expected);
  }

  // Without the image and its record the artifact loads from execution.json.
  std::filesystem::remove(artifact.image_path);
  std::vector<Payload> payloads = open_artifact_manifest(dir.path()).manifest.payloads;
  std::erase_if(payloads, [&](const Payload& p) { return p.path.ends_with(kRecurrenceBootstrapFileName); });
  test::rewrite_bootstrap_artifact_manifest(dir.path(), payloads);
  const std::vector<double> momenta = bootstrap_gluon_momenta(4, 2);
  const std::unique_ptr<NativeRuntime> general = load_runtime_from_artifact(dir.path(), key);
  for (const std::optional<std::string_view> request : {std::optional<std::string_view>(key),
                                                         std::optional<std::string_view>()}) {
    const std::unique_ptr<NativeRuntime> entry = load_native_runtime(dir.path(), request);
    EXPECT_EQ(totals_of(*entry, momenta, 2), totals_of(*general, momenta, 2));
    EXPECT_EQ(entry->artifact_id(), bootstrap_artifact_id(dir.path()));
  }
}

// The body of the image the builder made of `artifact`, decoded whole.
RecurrenceBootstrapImage decoded_image_body(const test::BootstrappedRecurrenceArtifact& artifact) {
  const ByteSpan file = as_bytes(std::string_view(artifact.image_bytes));
  RecordDecoder decoder(file.subspan(kRecurrenceBootstrapHeaderSize), kBootstrapBodyBudget);
  return decode_recurrence_bootstrap_body(decoder);
}

// The recipe's references are checked before any file they name is opened: an image whose
// schedule digest (and with it the container path) is not lowercase hexadecimal is refused with
// the runtime container gone from the disk.
TEST(RecurrenceBootstrapLoad, ARecipeScheduleDigestIsCheckedBeforeAnyFileIsOpened) {
  test::TempDir dir;
  const test::BootstrappedRecurrenceArtifact artifact =
      test::write_bootstrapped_recurrence_artifact(dir.path(), {}, test::BootstrapImageSource::Built);
  const std::string& key = artifact.generated.process_key;
  RecurrenceBootstrapImage image = decoded_image_body(artifact);
  RecurrenceProcessReadyPlan& plan = image.recipe.plan;
  const std::string digest = plan.process_binding.schedule_digest;
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, digest);
  plan.process_binding.schedule_digest = upper;
  const std::size_t at = plan.runtime_schedule.path.find(digest);
  ASSERT_NE(at, std::string::npos);
  plan.runtime_schedule.path.replace(at, digest.size(), upper);
  const std::vector<std::uint8_t> edited = encode_recurrence_bootstrap_image(image);
  test::declare_recurrence_bootstrap_image(dir.path(), key, edited);
  std::filesystem::remove(dir.path() / artifact.image.recipe.plan.runtime_schedule.path);
  EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), key); }),
            test::integrity("recurrence SHA-256 is not lowercase hexadecimal"));
}

// An image whose records were edited after it was built, its body resealed, in an artifact whose
// "artifact.json" holds the same records: what the load through "artifact.json" refuses, the fast
// path refuses, by that load's check where both run it, whether a process is requested or not.
TEST(RecurrenceBootstrapLoad, AnImageOfRecordsTheManifestLoadRefusesIsRefused) {
  const std::string kernel_pack = "model/eager-kernel-pack.json";
  struct Case {
    const char* what;
    std::function<void(RecurrenceBootstrapImage&)> edit_image;
    std::function<std::vector<test::JsonEdit>(const ArtifactManifest&)> edit_manifest;
    test::Outcome fast;
  };
  const auto payload_index = [](const ArtifactManifest& m, std::string_view path) {
    for (std::size_t i = 0; i < m.payloads.size(); ++i) {
      if (m.payloads[i].path == path) return i;
    }
    throw std::runtime_error("no such payload");
  };
  const std::string binding = "processes/gg_gg/recurrence-binding.bin";
  const Case cases[] = {
      {"the evaluator manifest path named the physics",
       [](RecurrenceBootstrapImage& i) { i.runtime.evaluator_manifest_path = i.runtime_physics_source_path; },
       [](const ArtifactManifest&) {
         return std::vector<test::JsonEdit>{{"runtime.evaluator_manifest_path", "\"processes/gg_gg/physics.json\""}};
       },
       test::security("referenced payload \"processes/gg_gg/physics.json\" has role RuntimePhysics, expected "
                      "EvaluatorManifest")},
      {"an API bundle path without payloads", [](RecurrenceBootstrapImage& i) { i.runtime.api_bundle_path = "api"; },
       [](const ArtifactManifest&) { return std::vector<test::JsonEdit>{{"runtime.api_bundle_path", "\"api\""}}; },
       test::artifact("API bundle path \"api\" contains no declared payload")},
      {"the runtime's capabilities not the process's",
       [](RecurrenceBootstrapImage& i) { i.runtime.required_runtime_capabilities.pop_back(); },
       [](const ArtifactManifest& m) {
         std::vector<std::string> names;
         for (std::size_t k = 0; k + 1 < m.runtime.required_runtime_capabilities.size(); ++k) {
           names.push_back(test::json_string(m.runtime.required_runtime_capabilities[k]));
         }
         return std::vector<test::JsonEdit>{
             {"runtime.required_runtime_capabilities", fmt::format("[{}]", fmt::join(names, ","))}};
       },
       test::artifact("runtime.required_runtime_capabilities must equal the union of process capability declarations")},
      {"a payload of an invalid owner",
       [&](RecurrenceBootstrapImage& i) {
         for (Payload& p : i.payloads) {
           if (p.path == binding) p.process_id = "gg gg";
         }
       },
       [&](const ArtifactManifest& m) {
         return std::vector<test::JsonEdit>{{fmt::format("payloads.{}.process_id", payload_index(m, binding)), "\"gg gg\""}};
       },
       test::artifact("invalid payload process id \"gg gg\"")},
      {"a producer of another distribution", [](RecurrenceBootstrapImage& i) { i.producer.distribution = "velmorra2"; },
       [](const ArtifactManifest&) { return std::vector<test::JsonEdit>{{"producer.distribution", "\"velmorra2\""}}; },
       test::compatibility("recurrence bootstrap producer/runtime velmorra2/0.2.0/0.2.0 is incompatible with Trindle 0.2.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const test::BootstrappedRecurrenceArtifact artifact =
        test::write_bootstrapped_recurrence_artifact(dir.path(), {}, test::BootstrapImageSource::Built);
    const std::string& key = artifact.generated.process_key;
    RecurrenceBootstrapImage image = decoded_image_body(artifact);
    c.edit_image(image);
    test::edit_artifact_json(dir.path(), c.edit_manifest(open_artifact_manifest(dir.path()).manifest));
    test::declare_recurrence_bootstrap_image(dir.path(), key, encode_recurrence_bootstrap_image(image));

    const test::Outcome loaded = test::outcome_of([&] { load_runtime_from_artifact(dir.path(), key); });
    EXPECT_NE(loaded, test::ok());
    EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), key); }), c.fast);
    EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), std::nullopt); }), c.fast);
    if (c.fast.message.starts_with("recurrence bootstrap")) continue;  // the image's own rules
    EXPECT_EQ(loaded, c.fast);
  }

  // Records naming another evaluator manifest (the kernel pack, an evaluator-manifest payload):
  // the image, which reads no evaluator manifest, loads its process when it is requested and
  // evaluates as the image of the unedited records; without a request only "artifact.json" would
  // tell the default process, so the general body loads it, and refuses the kernel pack.
  test::TempDir dir;
  const test::BootstrappedRecurrenceArtifact artifact =
      test::write_bootstrapped_recurrence_artifact(dir.path(), {}, test::BootstrapImageSource::Built);
  const std::string& key = artifact.generated.process_key;
  const std::vector<double> momenta = bootstrap_gluon_momenta(4, 2);
  const BootstrapCallResult unedited = totals_of(*load_native_runtime(dir.path(), key), momenta, 2);
  RecurrenceBootstrapImage image = decoded_image_body(artifact);
  image.runtime.evaluator_manifest_path = kernel_pack;
  test::edit_artifact_json(dir.path(), {{"runtime.evaluator_manifest_path", test::json_string(kernel_pack)}});
  test::declare_recurrence_bootstrap_image(dir.path(), key, encode_recurrence_bootstrap_image(image));
  const test::Outcome loaded = test::outcome_of([&] { load_runtime_from_artifact(dir.path(), std::nullopt); });
  EXPECT_NE(loaded, test::ok());
  EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), std::nullopt); }), loaded);
  std::unique_ptr<NativeRuntime> requested = load_native_runtime(dir.path(), key);
  EXPECT_EQ(requested->kind(), ExecutionKind::Recurrence);
  EXPECT_EQ(totals_of(*requested, momenta, 2), unedited);
}

TEST(RecurrenceBootstrapLoad, TheLoadEntryTakesTheFastPathWhereItApplies) {
  test::TempDir dir;
  const test::BootstrappedRecurrenceArtifact artifact = test::write_bootstrapped_recurrence_artifact(dir.path(), {});
  const test::FakeBootstrapDecoder decoder(artifact.image);
  FakeDecodingRecurrenceLoader recurrence(decoder);
  KindLoaders loaders = built_kind_loaders();
  loaders.recurrence = &recurrence;
  const std::vector<double> momenta = bootstrap_gluon_momenta(4, 2);

  const std::unique_ptr<NativeRuntime> fast = load_native_runtime(dir.path(), std::nullopt, loaders);
  EXPECT_EQ(decoder.decodes, 1);
  EXPECT_EQ(fast->kind(), ExecutionKind::Recurrence);

  // Without its image the requested process loads through the general body.
  std::filesystem::remove(artifact.image_path);
  const std::unique_ptr<NativeRuntime> general =
      load_native_runtime(dir.path(), artifact.generated.process_key, loaders);
  EXPECT_EQ(decoder.decodes, 1);
  EXPECT_EQ(totals_of(*general, momenta, 2), totals_of(*fast, momenta, 2));

  // An image that is there but fails a check is an error, with no fallback.
  test::write_file(artifact.image_path, "another image");
  EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), artifact.generated.process_key, loaders); }).kind,
            "Integrity");
}

TEST(RecurrenceBootstrapLoad, AssemblyChecksTheImageAgainstItsProcess) {
  test::TempDir dir;
  const test::BootstrappedRecurrenceArtifact artifact = test::write_bootstrapped_recurrence_artifact(dir.path(), {});
  const std::string& key = artifact.generated.process_key;
  const auto assemble = [&](const std::function<void(LoadedRecurrenceBootstrap&)>& edit) {
    test::FakeBootstrapDecoder decoder(artifact.image);
    edit(decoder.image);
    return test::outcome_of([&] { load_from_recurrence_bootstrap(dir.path(), key, decoder); });
  };
  // Records that agree with each other but not with the recipe.
  EXPECT_EQ(assemble([](LoadedRecurrenceBootstrap& image) {
              image.runtime.required_runtime_capabilities = {"trindle.recurrence-direct-arena.complex-f64.v1"};
              image.process.required_runtime_capabilities = image.runtime.required_runtime_capabilities;
            }),
            test::integrity("outer runtime and recurrence process-ready recipe runtime capabilities "
                            "[\"trindle.recurrence-direct-arena.complex-f64.v1\"] do not match "
                            "{\"trindle.recurrence-color.lc.v1\", \"trindle.recurrence-direct-arena.complex-f64.v1\"}"));
  EXPECT_EQ(assemble([](LoadedRecurrenceBootstrap& image) { image.physics.process = "g g > g g g"; }),
            test::integrity("runtime physics payload \"processes/" + key + "/physics.json\" does not match process \"" +
                            key + "\""));
}

// The parameter fallback, which only a process with a derived parameter takes. The generator's
// kernel pack has no derivation kernel, so that no generated artifact with a derived parameter
// loads: with "G" the real component of a derived parameter the load through execution.json reads
// the pack and refuses it, and so does the image build, which runs that load. An artifact of
// another compiled model (its binding and execution.json say so; the pack's catalog keeps the
// generator's model) loads and builds until a derived parameter sends it to the pack. The fast
// path checks the pack's catalog against the recipe first: a derived parameter put into the
// recipe of an image built without one.
TEST(RecurrenceBootstrapLoad, ParameterFallbackChecksThePackAgainstTheRecipe) {
  const std::string other_model = digest_to_text(sha256(std::string_view("another compiled model")));
  const test::JsonEdit derived_g{"runtime_metadata.runtime_parameters.0",
                                 R"({"name":"G.real","kind":"derived_parameter_component","parameter_index":0,)"
                                 R"("default":1.0,"runtime_name":"G","complex_component":"real"})"};
  const RecurrenceRuntimeParameter derived_record{"G.real", "derived_parameter_component", 0, 1.0, "G", "real"};
  // A derived record without a runtime name names no output of a derivation: the pack is read and
  // checked, and nothing is bound.
  const test::JsonEdit unnamed_derived_g{"runtime_metadata.runtime_parameters.0",
                                         R"({"name":"G","kind":"derived_parameter_component","parameter_index":0,)"
                                         R"("default":1.0,"runtime_name":null,"complex_component":null})"};
  const test::Outcome no_derivation_kernel =
      test::integrity("eager runtime schema contains derived parameters but its prepared pack has no derivation kernel");
  struct FallbackCase {
    std::string_view name;
    bool another_model;
    std::optional<test::JsonEdit> derived;
    test::Outcome manifest;
    std::optional<test::Outcome> fast = std::nullopt;  // with the derived record put into the recipe
  };
  const FallbackCase cases[] = {
      {"the recipe's model, derived G", false, derived_g, no_derivation_kernel, no_derivation_kernel},
      {"the recipe's model, derived G without a runtime name", false, unnamed_derived_g, test::ok()},
      {"another model, coupling G", true, std::nullopt, test::ok()},
      {"another model, derived G", true, derived_g, no_derivation_kernel,
       test::integrity("prepared parameter fallback belongs to a different recurrence model")},
  };
  const auto write = [&](const test::TempDir& dir, const FallbackCase& c, bool derived) {
    test::RecurrenceArtifactSpec spec;
    if (c.another_model) {
      spec.edit_binding = [&](test::BindingPayloadSpec& binding) {
        binding.digests.compiled_model = *sha256_from_lower_hex(other_model);
      };
      spec.execution_edits.push_back({"compiled_model_digest", test::json_string(other_model)});
    }
    if (derived && c.derived) spec.execution_edits.push_back(*c.derived);
    const test::GeneratedRecurrenceArtifact written = test::write_recurrence_artifact(dir.path(), spec);
    test::make_recurrence_artifact_bootstrap_ready(dir.path());
    return written.process_key;
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      test::TempDir dir;
      const std::string key = write(dir, c, true);
      EXPECT_EQ(test::outcome_of([&] { load_runtime_from_artifact(dir.path(), key); }), c.manifest);
      EXPECT_EQ(test::outcome_of([&] { test::build_recurrence_bootstrap_image_of(dir.path(), key); }), c.manifest);
    }
    if (c.fast) {
      test::TempDir dir;
      const std::string key = write(dir, c, false);
      const std::vector<std::uint8_t> built = test::build_recurrence_bootstrap_image_of(dir.path(), key);
      test::declare_recurrence_bootstrap_image(dir.path(), key, built);
      test::FakeBootstrapDecoder decoder(read_recurrence_bootstrap_image(built));
      decoder.image.recipe.runtime_parameters.at(0) = derived_record;
      EXPECT_EQ(test::outcome_of([&] { load_from_recurrence_bootstrap(dir.path(), key, decoder); }), *c.fast);
    }
  }
}

// The load with an image makes the checks the load through execution.json makes of what the image
// carries: each fault, written into execution.json, is refused by that load (and by the image
// build, which runs it), and put into the recipe of an image built without it, by the load with the
// image, with one kind and message. And an evaluator payload container changed after the image was
// built is refused by both loads, which open it whether or not a payload is read from it.
TEST(RecurrenceBootstrapLoad, TheRecipeLoadChecksWhatTheManifestLoadChecksOfTheRecipe) {
  test::RecurrenceArtifactSpec contracted;
  contracted.strategy = test::GluonRecurrenceStrategy::Contracted;
  contracted.color_payload = test::GluonColorPayload::SymmetricGroup;
  contracted.helicity_selector_companion = true;
  const std::string other_digest(64, 'a');
  struct Case {
    const char* what;
    bool contracted;
    test::JsonEdit execution_edit;
    std::function<void(RecurrenceProcessReadyRecipe&)> recipe_edit;
    test::Outcome expected;
  };
  const Case cases[] = {
      {"one coupling power", false, {"runtime_metadata.normalization.qcd_coupling_power", ""},
       [](RecurrenceProcessReadyRecipe& r) { r.normalization.qcd_coupling_power.reset(); },
       test::artifact("recurrence normalization coupling powers must be both present or both absent")},
      {"an empty coupling policy", false, {"runtime_metadata.normalization.coupling_policy", R"("")"},
       [](RecurrenceProcessReadyRecipe& r) { r.normalization.coupling_policy.clear(); },
       test::artifact("recurrence normalization coupling policy is empty")},
      {"a colour reference without the colour factor", true,
       {"runtime_metadata.color_contraction.includes_color_factor", "false"},
       [](RecurrenceProcessReadyRecipe& r) { r.color_contraction->includes_color_factor = false; },
       test::integrity("NLC/full recurrence color contraction must include the color factor")},
      {"a colour reference of another ABI", true,
       {"runtime_metadata.color_contraction.abi", R"("velmorra-recurrence-color-contraction-v2")"},
       [](RecurrenceProcessReadyRecipe& r) { r.color_contraction->abi = "velmorra-recurrence-color-contraction-v2"; },
       test::compatibility("unsupported recurrence color-contraction payload contract")},
      {"a companion dispatch of another digest", true,
       {"helicity_selector_companion.plan.helicity_dispatch.sha256", test::json_string(other_digest)},
       [&](RecurrenceProcessReadyRecipe& r) { r.helicity_selector_companion->plan.helicity_dispatch->sha256 = other_digest; },
       test::integrity("recurrence helicity-selector root digest does not bind its Direct plan and dispatch")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecurrenceArtifactSpec spec = c.contracted ? contracted : test::RecurrenceArtifactSpec{};
    {
      test::RecurrenceArtifactSpec edited = spec;
      edited.execution_edits.push_back(c.execution_edit);
      test::TempDir dir;
      const std::string key = test::write_recurrence_artifact(dir.path(), edited).process_key;
      test::make_recurrence_artifact_bootstrap_ready(dir.path());
      EXPECT_EQ(test::outcome_of([&] { load_runtime_from_artifact(dir.path(), key); }), c.expected);
      EXPECT_EQ(test::outcome_of([&] { test::build_recurrence_bootstrap_image_of(dir.path(), key); }), c.expected);
    }
    test::TempDir dir;
    const test::BootstrappedRecurrenceArtifact artifact =
        test::write_bootstrapped_recurrence_artifact(dir.path(), spec, test::BootstrapImageSource::Built);
    test::FakeBootstrapDecoder decoder(artifact.image);
    c.recipe_edit(decoder.image.recipe);
    EXPECT_EQ(test::outcome_of([&] { load_from_recurrence_bootstrap(dir.path(), artifact.generated.process_key, decoder); }),
              c.expected);
  }

  test::TempDir dir;
  const test::BootstrappedRecurrenceArtifact artifact =
      test::write_bootstrapped_recurrence_artifact(dir.path(), {}, test::BootstrapImageSource::Built);
  const std::string& key = artifact.generated.process_key;
  const std::filesystem::path container = dir.path() / test::kBootstrapContainerPath;
  std::string bytes = test::read_file(container);
  bytes[0] ^= 1;
  test::write_file(container, bytes);
  const test::Outcome manifest = test::outcome_of([&] { load_runtime_from_artifact(dir.path(), key); });
  EXPECT_NE(manifest, test::ok());
  EXPECT_EQ(test::outcome_of([&] { load_native_runtime(dir.path(), key); }), manifest);
}

}  // namespace
}  // namespace trindle
