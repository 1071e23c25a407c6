/*
 * Pins down how JSON text becomes an ArtifactManifest and its nested records, and the exact
 * wording and position of the errors when it cannot. Two constant documents, one with named keys
 * and one with positional elements, describe the same manifest; tests read them as they stand or
 * after a text replacement through edited. Smaller records are read alone through
 * read_json_document, with read_error turning the outcome into a string, and manifest_error does
 * the same for from_json_bytes. Messages carry line and column, so changing the layout of either
 * constant moves the expected positions.
 */
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "artifact/manifest.hpp"
#include "common/error.hpp"
#include "json/record.hpp"
#include "support/artifact_fixture.hpp"

namespace trindle {
namespace {

// A process-set artifact with two processes (one with an alias), payloads of several roles in
// every optional shape, dependencies with and without their optional keys, and extensions
// holding a nested object, a repeated name and numbers of every lexical class.
constexpr std::string_view kManifest = R"({
  "schema_version": 3,
  "kind": "velmorra-process-set",
  "artifact_id": "5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e",
  "created_utc": "2025-03-14T09:26:53Z",
  "producer": {"distribution": "velmorra", "version": "0.2.0", "versions": {"python_api": 1, "toml": 1, "compiled_model": 9, "process_artifact": 3, "runtime_physics": 1, "quillara_serialization": "1.4.0", "c_abi": 1}, "target": {"triple": "aarch64-apple-darwin", "cpu_features": ["neon", "aes"]}, "git_revision": "0123456789abcdef0123456789abcdef01234567"},
  "model": {"name": "sm", "source_kind": "built-in-sm-heft", "content_sha256": "aa11", "compiled_schema_version": 9, "restriction": "no_b_mass"},
  "configuration": {"toml_schema_version": 1, "requested_path": "config/requested.toml", "effective_path": "config/effective.toml", "adjustments": [{"reason": "clamped to 4", "path": "generation.max_jets"}]},
  "processes": [
    {"id": "uu_ddx", "expression": "u u~ > d d~", "color_accuracy": "lc", "external_pdgs": [2, -2, 1, -1], "physics_path": "processes/uu_ddx/physics.json", "required_runtime_capabilities": ["eager-f64"], "aliases": [{"id": "uxu_ddx", "expression": "u~ u > d d~", "external_pdgs": [-2, 2, 1, -1], "external_permutation": [1, 0, 2, 3]}]},
    {"id": "gg_ttx", "expression": "g g > t t~", "color_accuracy": "full", "external_pdgs": [21, 21, 6, -6], "physics_path": "processes/gg_ttx/physics.json", "required_runtime_capabilities": ["eager-f64", "recurrence"], "aliases": []}
  ],
  "default_process_id": "uu_ddx",
  "runtime": {"engine": "trindle", "engine_version": "0.2.0", "evaluator_manifest_path": "evaluators/manifest.json", "required_runtime_capabilities": ["eager-f64", "recurrence"], "api_bundle_path": null},
  "payloads": [
    {"path": "config/requested.toml", "role": "configuration-requested", "media_type": "application/toml", "size_bytes": 412, "sha256": "bb22", "executable": false},
    {"path": "processes/uu_ddx/physics.json", "role": {"runtime-physics": null}, "media_type": "application/json", "size_bytes": 18446744073709551615, "sha256": "cc33", "executable": false, "process_id": "uu_ddx"},
    {"process_id": "uu_ddx", "target": {"triple": "aarch64-apple-darwin", "cpu_features": []}, "executable": true, "sha256": "dd44", "size_bytes": 0, "media_type": "application/octet-stream", "role": "evaluator-state", "path": "evaluators/uu_ddx.so"}
  ],
  "dependencies": [
    {"name": "fmt", "version": "10.2.1", "source": "bundled", "license": "MIT", "content_sha256": "ee55"},
    {"name": "zlib", "version": "1.3.1", "source": "system", "license": "Zlib", "revision": "v1.3.1", "patch_sha256": "ff66"}
  ],
  "extensions": {
    "artifact_identity": {"kind": "velmorra-runtime-payload-identity", "schema_version": 1},
    "build_notes": {"jobs": 8, "offset": -3, "scale": 0.5, "limit": 2e3, "huge": 18446744073709551616, "jobs": 16},
    "tags": ["first"],
    "tags": [null, true, "second"]
  }
}
)";

// The same manifest with the top level and the sub-records in array form, the optional fields
// left off the ends where they may be.
constexpr std::string_view kManifestArrays = R"([
  3, {"velmorra-process-set": null},
  "5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e", "2025-03-14T09:26:53Z",
  ["velmorra", "0.2.0", [1, 1, 9, 3, 1, "1.4.0", 1], ["aarch64-apple-darwin", ["neon", "aes"]], "0123456789abcdef0123456789abcdef01234567"],
  ["sm", {"built-in-sm-heft": null}, "aa11", 9, "no_b_mass"],
  [1, "config/requested.toml", "config/effective.toml", [["generation.max_jets", "clamped to 4"]]],
  [
    ["uu_ddx", "u u~ > d d~", "lc", [2, -2, 1, -1], "processes/uu_ddx/physics.json", ["eager-f64"], [["uxu_ddx", "u~ u > d d~", [-2, 2, 1, -1], [1, 0, 2, 3]]]],
    ["gg_ttx", "g g > t t~", "full", [21, 21, 6, -6], "processes/gg_ttx/physics.json", ["eager-f64", "recurrence"], []]
  ],
  "uu_ddx",
  ["trindle", "0.2.0", "evaluators/manifest.json", ["eager-f64", "recurrence"]],
  [
    ["config/requested.toml", "configuration-requested", "application/toml", 412, "bb22", false],
    ["processes/uu_ddx/physics.json", "runtime-physics", "application/json", 18446744073709551615, "cc33", false, null, "uu_ddx"],
    ["evaluators/uu_ddx.so", "evaluator-state", "application/octet-stream", 0, "dd44", true, ["aarch64-apple-darwin", []], "uu_ddx"]
  ],
  [["fmt", "10.2.1", "bundled", "MIT", "ee55"], ["zlib", "1.3.1", "system", "Zlib", null, "v1.3.1", "ff66"]],
  {"tags": [null, true, "second"], "build_notes": {"huge": 18446744073709551616, "jobs": 16, "limit": 2e3, "offset": -3, "scale": 0.5}, "artifact_identity": {"schema_version": 1, "kind": "velmorra-runtime-payload-identity"}}
])";

// "ok", or the reader's whole message.
template <typename T>
std::string read_error(std::string_view text) {
  // Only JsonReadError is turned into text. Any other exception leaves the helper and GoogleTest
  // reports it as a failure of the running test.
  try {
    // The parsed value is dropped on purpose, since callers of this helper care about the outcome
    // and not the contents.
    read_json_document<T>(text);
  } catch (const JsonReadError& error) {
    // The message already ends in "at line L column C", so comparing the string checks the wording
    // and the position together.
    return error.message();
  }
  // Reached when nothing was thrown. A case that expects an error but parses therefore shows "ok"
  // beside the expected message instead of passing silently.
  return "ok";
}

// The counterpart of read_error for the whole manifest. It goes through from_json_bytes, whose
// failures are caught here as TrindleError, and it also checks the error's kind, which read_error
// does not.
std::string manifest_error(std::string_view text) {
  try {
    // Catches cover the reading step alone; the returned manifest is discarded, as in read_error.
    ArtifactManifest::from_json_bytes(text);
  } catch (const TrindleError& error) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns a string. A wrong kind is recorded against the calling
    // test, and the message is still returned for comparison.
    EXPECT_EQ(error.kind(), ErrorKind::Serialization);
    return error.message();
  }
  return "ok";
}

using test::edited;

// Reads the object form, checks it record by record against hand-built values, then uses the
// result as the reference for the array form. The order matters: the last comparison proves
// something about the array form only because the fields of m were checked first.
TEST(ArtifactManifestRead, RealisticManifest) {
  // The digests in this document are four characters long, such as "aa11", and the test expects
  // them to be accepted, so this entry point must not start rejecting text by digest length
  // without these constants changing too.
  const ArtifactManifest m = ArtifactManifest::from_json_bytes(kManifest);

  EXPECT_EQ(m.schema_version, 3u);
  // The document gives the kind as a plain string here; the array document gives the same kind as
  // an object with a null value, and both must end in this enumerator.
  EXPECT_EQ(m.kind, ArtifactKind::ProcessSet);
  EXPECT_EQ(m.artifact_id, "5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e");
  EXPECT_EQ(m.created_utc, "2025-03-14T09:26:53Z");

  // Designated initializers must follow the declaration order of the members, so reordering a
  // record's fields breaks these literals at compile time. The last field is empty because the
  // document has no native_build_inputs_sha256 key, while git_revision, also optional, is present.
  const Producer producer{
      .distribution = "velmorra",
      .version = "0.2.0",
      .versions = {.python_api = 1, .toml = 1, .compiled_model = 9, .process_artifact = 3, .runtime_physics = 1,
                   .quillara_serialization = "1.4.0", .c_abi = 1},
      .target = {.triple = "aarch64-apple-darwin", .cpu_features = {"neon", "aes"}},
      .git_revision = "0123456789abcdef0123456789abcdef01234567",
      .native_build_inputs_sha256 = std::nullopt,
  };
  EXPECT_EQ(m.producer, producer);
  // The extra parentheses around the literal are needed: the preprocessor does not treat braces as
  // grouping, so the commas between the initializers would otherwise split it into several macro
  // arguments.
  EXPECT_EQ(m.model, (ArtifactModel{.name = "sm", .source_kind = ModelSourceKind::BuiltInSmHeft,
                                    .content_sha256 = "aa11", .compiled_schema_version = 9,
                                    .restriction = "no_b_mass"}));
  // In the document the adjustment has reason before path, yet it must land in the matching
  // members, which shows that object keys are matched by name and not by position.
  EXPECT_EQ(m.configuration,
            (ArtifactConfiguration{.toml_schema_version = 1, .requested_path = "config/requested.toml",
                                   .effective_path = "config/effective.toml",
                                   .adjustments = {{.path = "generation.max_jets", .reason = "clamped to 4"}}}));

  // Covers one process with an alias and one with an empty alias list. The alias data is
  // consistent with its parent: the permutation {1, 0, 2, 3} swaps the first two entries, turning
  // {2, -2, 1, -1} into {-2, 2, 1, -1}. Keep the two in step when editing the constants.
  const std::vector<ArtifactProcess> processes{
      {.id = "uu_ddx", .expression = "u u~ > d d~", .color_accuracy = "lc", .external_pdgs = {2, -2, 1, -1},
       .physics_path = "processes/uu_ddx/physics.json", .required_runtime_capabilities = {"eager-f64"},
       .aliases = {{.id = "uxu_ddx", .expression = "u~ u > d d~", .external_pdgs = {-2, 2, 1, -1},
                    .external_permutation = {1, 0, 2, 3}}}},
      {.id = "gg_ttx", .expression = "g g > t t~", .color_accuracy = "full", .external_pdgs = {21, 21, 6, -6},
       .physics_path = "processes/gg_ttx/physics.json",
       .required_runtime_capabilities = {"eager-f64", "recurrence"}, .aliases = {}},
  };
  EXPECT_EQ(m.processes, processes);
  // The member is optional; comparing it with a plain string is false when it is empty, so this
  // checks presence and value at once.
  EXPECT_EQ(m.default_process_id, "uu_ddx");
  // The document spells api_bundle_path as an explicit null, which must read as an empty optional,
  // the same as leaving the key out.
  EXPECT_EQ(m.runtime, (ArtifactRuntime{.engine = "trindle", .engine_version = "0.2.0",
                                        .evaluator_manifest_path = "evaluators/manifest.json",
                                        .required_runtime_capabilities = {"eager-f64", "recurrence"},
                                        .api_bundle_path = std::nullopt}));

  // Three payloads cover the optional shapes: neither target nor process_id, process_id alone, and
  // both. The second also has its role as an object with a null value, and the third lists its
  // keys in reverse order. The size 18446744073709551615 is the largest 64-bit unsigned value, and
  // its u suffix is needed because no standard signed type of 64 bits can hold it.
  const std::vector<Payload> payloads{
      {.path = "config/requested.toml", .role = PayloadRole::ConfigurationRequested, .media_type = "application/toml",
       .size_bytes = 412, .sha256 = "bb22", .executable = false, .target = std::nullopt, .process_id = std::nullopt},
      {.path = "processes/uu_ddx/physics.json", .role = PayloadRole::RuntimePhysics, .media_type = "application/json",
       .size_bytes = 18446744073709551615u, .sha256 = "cc33", .executable = false, .target = std::nullopt,
       .process_id = "uu_ddx"},
      {.path = "evaluators/uu_ddx.so", .role = PayloadRole::EvaluatorState, .media_type = "application/octet-stream",
       .size_bytes = 0, .sha256 = "dd44", .executable = true,
       .target = Target{.triple = "aarch64-apple-darwin", .cpu_features = {}}, .process_id = "uu_ddx"},
  };
  EXPECT_EQ(m.payloads, payloads);

  // The optional keys are independent of each other: fmt has content_sha256 without the other two,
  // zlib has revision and patch_sha256 without content_sha256.
  const std::vector<Dependency> dependencies{
      {.name = "fmt", .version = "10.2.1", .source = "bundled", .license = "MIT", .content_sha256 = "ee55",
       .revision = std::nullopt, .patch_sha256 = std::nullopt},
      {.name = "zlib", .version = "1.3.1", .source = "system", .license = "Zlib", .content_sha256 = std::nullopt,
       .revision = "v1.3.1", .patch_sha256 = "ff66"},
  };
  EXPECT_EQ(m.dependencies, dependencies);

  // Extensions: ordered by name, a repeated name or nested key keeps its last value, and every
  // number keeps its lexical class.
  ASSERT_EQ(m.extensions.size(), 3u);
  // The document already lists the names in sorted order, so this line alone cannot tell sorting
  // from insertion order. The nested key order checked next can, because build_notes starts with
  // jobs in the document and with huge in the output.
  EXPECT_EQ(m.extensions.begin()->first, "artifact_identity");
  // Comparing the serialized text checks keys, values and their order together, without walking
  // the nested object.
  EXPECT_EQ(to_json_text(m.extensions.at("artifact_identity")),
            R"({"kind":"velmorra-runtime-payload-identity","schema_version":1})");
  // The name occurs twice in the document, first with ["first"]. The later array replaces the
  // earlier one whole; the two are not merged.
  EXPECT_EQ(to_json_text(m.extensions.at("tags")), R"([null,true,"second"])");
  const JsonValue& notes = m.extensions.at("build_notes");
  // Here jobs is 16 and not 8, since the second entry wins. The value 18446744073709551616 is one
  // above the 64-bit unsigned maximum, so it is held as a double and prints in rounded form, and
  // 2e3 prints as 2000.0, keeping the decimal part that marks it as a float.
  EXPECT_EQ(to_json_text(notes), R"({"huge":18446744073709552000.0,"jobs":16,"limit":2000.0,"offset":-3,"scale":0.5})");
  // The class follows from how the number is written: 16 is unsigned, -3 is signed, and 2e3 is a
  // float although its value is whole. An integer too large for 64 bits, such as huge, also
  // becomes a float.
  EXPECT_TRUE(notes.find("jobs")->is_unsigned());
  EXPECT_TRUE(notes.find("offset")->is_signed());
  EXPECT_TRUE(notes.find("limit")->is_float());
  EXPECT_TRUE(notes.find("huge")->is_float());

  // The array document leaves api_bundle_path off the end of the runtime record, orders the
  // extensions differently and holds no repeated names. Equality therefore shows that these
  // differences vanish in reading. When a value changes in one constant, it has to change in the
  // other.
  EXPECT_EQ(ArtifactManifest::from_json_bytes(kManifestArrays), m);
}

// Walks through the ways an optional field can be absent. In an array, a missing element is
// possible only at the end; an optional field with a required one after it needs a null to hold
// its place.
TEST(ArtifactManifestRead, OptionalFieldsInEachForm) {
  // The manifest's default process: omitted, or null, gives none; the array form keeps its place.
  EXPECT_FALSE(ArtifactManifest::from_json_bytes(edited(kManifest, R"("default_process_id": "uu_ddx",)", ""))
                   .default_process_id);
  // The replacement keeps the trailing comma, so the document stays valid and the null is the only
  // difference from the original.
  EXPECT_FALSE(ArtifactManifest::from_json_bytes(
                   edited(kManifest, R"("default_process_id": "uu_ddx",)", R"("default_process_id": null,)"))
                   .default_process_id);
  // The newlines and indent in the search text tie the replacement to the line where "uu_ddx"
  // stands alone. The same string also occurs inside the process and payload records, which must
  // stay untouched. Ten more elements do not follow, but four required ones do, so the element
  // cannot simply be dropped.
  EXPECT_FALSE(ArtifactManifest::from_json_bytes(edited(kManifestArrays, "\n  \"uu_ddx\",\n", "\n  null,\n"))
                   .default_process_id);

  // Fields that may be left out, left off the end of an array or given as null.
  const Producer short_producer = read_json_document<Producer>(R"(["d", "v", [1, 1, 9, 3, 1, null, 1], ["t", []]])");
  // The outer array stops after four of six elements, leaving both trailing fields empty. The null
  // inside versions is a different case: it stands sixth, before the required c_abi, and so has to
  // be written out.
  EXPECT_FALSE(short_producer.git_revision);
  EXPECT_FALSE(short_producer.native_build_inputs_sha256);
  EXPECT_FALSE(short_producer.versions.quillara_serialization);
  // An object may hold records in array form, as versions and target do here. With both optional
  // keys set to null, the result must equal the producer read from the shortened array.
  const Producer null_producer = read_json_document<Producer>(
      R"({"distribution": "d", "version": "v", "versions": [1, 1, 9, 3, 1, null, 1], "target": ["t", []],)"
      R"( "git_revision": null, "native_build_inputs_sha256": null})");
  EXPECT_EQ(null_producer, short_producer);
  // Five elements: the fifth goes to git_revision and the sixth field stays empty, so optional
  // fields fill up from the left.
  EXPECT_EQ(read_json_document<Producer>(R"(["d", "v", [1, 1, 9, 3, 1, null, 1], ["t", []], "g"])").git_revision, "g");

  // In object form the key can simply be missing, even though in array form its place must be held
  // by null.
  EXPECT_FALSE(read_json_document<VersionSet>(
                   R"({"python_api": 1, "toml": 1, "compiled_model": 9, "process_artifact": 3, "runtime_physics": 1, "c_abi": 1})")
                   .quillara_serialization);
  // Four of five elements leave restriction empty. The number 4294967295 is the largest u32 and
  // must still be accepted; the error table holds the next value up, which is rejected.
  EXPECT_FALSE(read_json_document<ArtifactModel>(R"(["m", "ufo", "x", 4294967295])").restriction);
  EXPECT_FALSE(read_json_document<ArtifactRuntime>(R"(["e", "v", "p", []])").api_bundle_path);
  EXPECT_FALSE(read_json_document<ArtifactRuntime>(
                   R"({"engine": "e", "engine_version": "v", "evaluator_manifest_path": "p", "required_runtime_capabilities": []})")
                   .api_bundle_path);
  // The same array with a fifth element shows that an optional field left off elsewhere is read
  // when it is there.
  EXPECT_EQ(read_json_document<ArtifactRuntime>(R"(["e", "v", "p", [], "api"])").api_bundle_path, "api");

  // Six elements is the shortest array a payload accepts, since target and process_id are the last
  // two fields. This value also serves below as the reference for the object form.
  const Payload six = read_json_document<Payload>(R"(["p", "api-source", "", 1, "ABC", true])");
  EXPECT_FALSE(six.target);
  EXPECT_FALSE(six.process_id);
  // A seventh element is the target, itself in array form. The features come back as "b", "a", so
  // their order in the text is kept and not sorted.
  const Payload seven = read_json_document<Payload>(R"(["p", "api-source", "", 1, "ABC", true, ["t", ["b", "a"]]])");
  EXPECT_EQ(seven.target, (Target{.triple = "t", .cpu_features = {"b", "a"}}));
  EXPECT_FALSE(seven.process_id);
  // The object form mixes both kinds of absence, with target left out and process_id null, and
  // must equal the six-element array.
  EXPECT_EQ(read_json_document<Payload>(
                R"({"path": "p", "role": "api-source", "media_type": "", "size_bytes": 1, "sha256": "ABC", "executable": true, "process_id": null})"),
            six);

  const Dependency four = read_json_document<Dependency>(R"(["n", "v", "s", "l"])");
  // Optionals convert to true when they hold a value, so this one check fails if one or more of
  // the three is set.
  EXPECT_FALSE(four.content_sha256 || four.revision || four.patch_sha256);
  // Six of seven elements fill content_sha256 and revision, and only the last field stays empty.
  const Dependency six_dep = read_json_document<Dependency>(R"(["n", "v", "s", "l", "c", "r"])");
  EXPECT_EQ(six_dep.revision, "r");
  EXPECT_FALSE(six_dep.patch_sha256);
}

// Checks that names in JSON map to enumerators in both accepted shapes, a bare string and an
// object with one key whose value is null. Several names begin with another full name, such as ufo
// and ufo-json, so a lookup has to match the whole string and not a prefix.
TEST(ArtifactManifestRead, EnumerationValues) {
  // The rows must stay in the enumerators' numeric order, because the loop compares each row's
  // index with the enumerator's value. The third column is what payload_role_name returns, which
  // is spelled differently from the JSON name.
  const struct {
    std::string_view identifier;
    PayloadRole role;
    std::string_view name;
  } roles[] = {
      {"configuration-requested", PayloadRole::ConfigurationRequested, "ConfigurationRequested"},
      {"configuration-effective", PayloadRole::ConfigurationEffective, "ConfigurationEffective"},
      {"compiled-model", PayloadRole::CompiledModel, "CompiledModel"},
      {"runtime-physics", PayloadRole::RuntimePhysics, "RuntimePhysics"},
      {"evaluator-manifest", PayloadRole::EvaluatorManifest, "EvaluatorManifest"},
      {"evaluator-state", PayloadRole::EvaluatorState, "EvaluatorState"},
      {"model-parameters", PayloadRole::ModelParameters, "ModelParameters"},
      {"validation-momenta", PayloadRole::ValidationMomenta, "ValidationMomenta"},
      {"structural-source-proof", PayloadRole::StructuralSourceProof, "StructuralSourceProof"},
      {"api-source", PayloadRole::ApiSource, "ApiSource"},
      {"api-build-file", PayloadRole::ApiBuildFile, "ApiBuildFile"},
      {"sdk-metadata", PayloadRole::SdkMetadata, "SdkMetadata"},
  };
  for (std::size_t i = 0; i < std::size(roles); ++i) {
    const auto& r = roles[i];
    // Fixes the numbers from 0 for ConfigurationRequested to 11 for SdkMetadata. Inserting a role
    // in the middle would shift those after it and fail here.
    EXPECT_EQ(static_cast<std::size_t>(r.role), i) << r.name;  // the role's stored number
    EXPECT_EQ(read_json_document<PayloadRole>(fmt::format(R"("{}")", r.identifier)), r.role);
    // In a format string, doubled braces stand for literal ones, so for api-source this builds
    // {"api-source": null}.
    EXPECT_EQ(read_json_document<PayloadRole>(fmt::format(R"({{"{}": null}})", r.identifier)), r.role);
    EXPECT_EQ(payload_role_name(r.role), r.name);
  }

  // No number is checked for the source kinds, unlike the roles, so the order of these rows
  // carries no meaning.
  const struct {
    std::string_view identifier;
    ModelSourceKind kind;
  } sources[] = {
      {"built-in-sm", ModelSourceKind::BuiltInSm},   {"built-in-sm-heft", ModelSourceKind::BuiltInSmHeft},
      {"ufo", ModelSourceKind::Ufo},                 {"ufo-json", ModelSourceKind::UfoJson},
      {"compiled-model", ModelSourceKind::CompiledModel},
  };
  for (const auto& s : sources) {
    EXPECT_EQ(read_json_document<ModelSourceKind>(fmt::format(R"("{}")", s.identifier)), s.kind);
    EXPECT_EQ(read_json_document<ModelSourceKind>(fmt::format(R"({{"{}": null}})", s.identifier)), s.kind);
  }

  EXPECT_EQ(read_json_document<ArtifactKind>(R"("velmorra-process")"), ArtifactKind::Process);
  // The object shape is tried here for one of the two kinds; the array document covers it for the
  // other.
  EXPECT_EQ(read_json_document<ArtifactKind>(R"({"velmorra-process": null})"), ArtifactKind::Process);
  EXPECT_EQ(read_json_document<ArtifactKind>(R"("velmorra-process-set")"), ArtifactKind::ProcessSet);
}

// Every record's expected text (another JSON type where the record stands) and length text (an
// array form that ends before a field that may not be left out).
TEST(ArtifactManifestRead, RecordExpectedAndLengthTexts) {
  // One row per record type. The element count in the length text includes optional fields: a
  // producer reads from four elements, yet its message says 6.
  const struct {
    // A plain function pointer lets one table hold different record types, since instantiations of
    // read_error share the same signature whatever type they parse.
    std::string (*read)(std::string_view);
    std::string_view expected;
    std::string_view length;
  } records[] = {
      {read_error<VersionSet>, "struct VersionSet", "struct VersionSet with 7 elements"},
      {read_error<Target>, "struct Target", "struct Target with 2 elements"},
      {read_error<Producer>, "struct Producer", "struct Producer with 6 elements"},
      {read_error<ArtifactModel>, "struct ArtifactModel", "struct ArtifactModel with 5 elements"},
      {read_error<ConfigurationAdjustment>, "struct ConfigurationAdjustment",
       "struct ConfigurationAdjustment with 2 elements"},
      {read_error<ArtifactConfiguration>, "struct ArtifactConfiguration", "struct ArtifactConfiguration with 4 elements"},
      {read_error<ProcessAlias>, "struct ProcessAlias", "struct ProcessAlias with 4 elements"},
      {read_error<ArtifactProcess>, "struct ArtifactProcess", "struct ArtifactProcess with 7 elements"},
      {read_error<ArtifactRuntime>, "struct ArtifactRuntime", "struct ArtifactRuntime with 5 elements"},
      {read_error<Payload>, "struct Payload", "struct Payload with 8 elements"},
      {read_error<Dependency>, "struct Dependency", "struct Dependency with 7 elements"},
      {read_error<ArtifactManifest>, "struct ArtifactManifest", "struct ArtifactManifest with 13 elements"},
  };
  for (const auto& r : records) {
    // Adds the record's name to failures in this iteration; without it the three checks would not
    // show which row they belong to.
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(r.read("true"), fmt::format("invalid type: boolean `true`, expected {} at line 1 column 1", r.expected));
    // The leading space moves the reported column from 1 to 2, which shows that the position is
    // that of the value and not of the start of the text.
    EXPECT_EQ(r.read(" null"), fmt::format("invalid type: unit value, expected {} at line 1 column 2", r.expected));
    // For an array that ends too soon, the position is that of the closing bracket, column 2 in
    // "[]".
    EXPECT_EQ(r.read("[]"), fmt::format("invalid length 0, expected {} at line 1 column 2", r.length));
  }
}

// Reading stops at the first problem in text order. The payload array ["p", "api-source", "m", -1]
// is also too short, but the message is about -1, because that element is reached before the
// closing bracket. The same goes for {"python_api": 1.0}, which reports the value and not the
// missing fields. Keep one fault per case, or know which comes first.
TEST(ArtifactManifestRead, SubRecordErrors) {
  const struct {
    std::string (*read)(std::string_view);
    // The input is always one line, so the column is simply the 1-based character position in this
    // text. Adding a space to a literal shifts the expected column.
    std::string_view text;
    // The list of names takes two forms: two choices are joined with "or", while longer lists
    // start with "one of" and use commas. Integer cases sit right at the limits, for example
    // -2147483648 is read and 2147483648 after it is refused as i32. A number written with a point
    // or exponent is refused by type even when whole, so 9e0 is reported as 9.0.
    std::string_view message;
  } cases[] = {
      // Unknown keys list the record's own fields in declaration order.
      {read_error<Target>, R"({"triple": "t", "word_bits": 64})",
       "unknown field `word_bits`, expected `triple` or `cpu_features` at line 1 column 17"},
      {read_error<Producer>, R"({"Distribution": "d"})",
       "unknown field `Distribution`, expected one of `distribution`, `version`, `versions`, `target`, "
       "`git_revision`, `native_build_inputs_sha256` at line 1 column 2"},
      {read_error<Payload>, R"({"mode": 493})",
       "unknown field `mode`, expected one of `path`, `role`, `media_type`, `size_bytes`, `sha256`, `executable`, "
       "`target`, `process_id` at line 1 column 2"},
      {read_error<VersionSet>, R"({"python_api": 1, "rust": 1})",
       "unknown field `rust`, expected one of `python_api`, `toml`, `compiled_model`, `process_artifact`, "
       "`runtime_physics`, `quillara_serialization`, `c_abi` at line 1 column 19"},
      {read_error<ConfigurationAdjustment>, R"({"why": ""})",
       "unknown field `why`, expected `path` or `reason` at line 1 column 2"},
      {read_error<ProcessAlias>, R"({"pdgs": []})",
       "unknown field `pdgs`, expected one of `id`, `expression`, `external_pdgs`, `external_permutation` at line 1 column 2"},
      {read_error<Dependency>, R"({"name": "n", "name": "n"})", "duplicate field `name` at line 1 column 15"},
      // Missing fields: the first in declaration order, at the closing brace.
      {read_error<ArtifactModel>, R"({"name": "m", "source_kind": "ufo", "content_sha256": "x"})",
       "missing field `compiled_schema_version` at line 1 column 58"},
      {read_error<ArtifactProcess>,
       R"({"id": "p", "expression": "a > b", "color_accuracy": "LC", "external_pdgs": [], "physics_path": "x", "required_runtime_capabilities": []})",
       "missing field `aliases` at line 1 column 137"},
      {read_error<Payload>, R"({"executable": true, "path": "p"})", "missing field `role` at line 1 column 33"},
      {read_error<Dependency>, R"({"license": "l", "version": "v"})", "missing field `name` at line 1 column 32"},
      // Array forms one element short of what may not be left out, and one too long.
      {read_error<Producer>, R"(["d", "v", [1, 1, 9, 3, 1, null, 1]])",
       "invalid length 3, expected struct Producer with 6 elements at line 1 column 36"},
      {read_error<Producer>, R"(["d", "v", [1, 1, 9, 3, 1, null, 1], ["t", []], null, null, null])",
       "trailing characters at line 1 column 61"},
      {read_error<VersionSet>, R"([1, 1, 9, 3, 1, null])",
       "invalid length 6, expected struct VersionSet with 7 elements at line 1 column 21"},
      {read_error<VersionSet>, R"([1, 1, 9, 3, 1, null, 1, 1])", "trailing characters at line 1 column 26"},
      {read_error<ArtifactModel>, R"(["m", "ufo", "x"])",
       "invalid length 3, expected struct ArtifactModel with 5 elements at line 1 column 17"},
      {read_error<ArtifactModel>, R"(["m", "ufo", "x", 1, null, null])", "trailing characters at line 1 column 28"},
      {read_error<Target>, R"(["t"])", "invalid length 1, expected struct Target with 2 elements at line 1 column 5"},
      {read_error<Target>, R"(["t", [], []])", "trailing characters at line 1 column 11"},
      {read_error<ConfigurationAdjustment>, R"(["p"])",
       "invalid length 1, expected struct ConfigurationAdjustment with 2 elements at line 1 column 5"},
      {read_error<ArtifactConfiguration>, R"([1, "r", "e"])",
       "invalid length 3, expected struct ArtifactConfiguration with 4 elements at line 1 column 13"},
      {read_error<ArtifactConfiguration>, R"([1, "r", "e", [], []])", "trailing characters at line 1 column 19"},
      {read_error<ProcessAlias>, R"(["a", "x", []])",
       "invalid length 3, expected struct ProcessAlias with 4 elements at line 1 column 14"},
      {read_error<ProcessAlias>, R"(["a", "x", [], [], []])", "trailing characters at line 1 column 20"},
      {read_error<ArtifactProcess>, R"(["p", "x", "lc", [], "f", []])",
       "invalid length 6, expected struct ArtifactProcess with 7 elements at line 1 column 29"},
      {read_error<ArtifactProcess>, R"(["p", "x", "lc", [], "f", [], [], []])", "trailing characters at line 1 column 35"},
      {read_error<ArtifactRuntime>, R"(["e", "v", "p"])",
       "invalid length 3, expected struct ArtifactRuntime with 5 elements at line 1 column 15"},
      {read_error<ArtifactRuntime>, R"(["e", "v", "p", [], null, null])", "trailing characters at line 1 column 27"},
      {read_error<Payload>, R"(["p", "api-source", "m", 1, "s"])",
       "invalid length 5, expected struct Payload with 8 elements at line 1 column 32"},
      {read_error<Payload>, R"(["p", "api-source", "m", 1, "s", true, null, null, null])",
       "trailing characters at line 1 column 52"},
      {read_error<Dependency>, R"(["n", "v", "s"])",
       "invalid length 3, expected struct Dependency with 7 elements at line 1 column 15"},
      {read_error<Dependency>, R"(["n", "v", "s", "l", null, null, null, null])", "trailing characters at line 1 column 40"},
      // Enumerations: wrong case, a partial name, a non-null unit value, other JSON types.
      {read_error<ModelSourceKind>, R"("UFO")",
       "unknown variant `UFO`, expected one of `built-in-sm`, `built-in-sm-heft`, `ufo`, `ufo-json`, `compiled-model`"
       " at line 1 column 1"},
      {read_error<ModelSourceKind>, R"({"built-in": null})",
       "unknown variant `built-in`, expected one of `built-in-sm`, `built-in-sm-heft`, `ufo`, `ufo-json`, "
       "`compiled-model` at line 1 column 2"},
      {read_error<ModelSourceKind>, R"({"ufo": "x"})", "invalid type: string \"x\", expected unit at line 1 column 9"},
      {read_error<ModelSourceKind>, R"({"ufo": null, "ufo-json": null})", "expected value at line 1 column 13"},
      {read_error<ModelSourceKind>, "null", "expected value at line 1 column 1"},
      {read_error<PayloadRole>, R"("Evaluator-State")",
       "unknown variant `Evaluator-State`, expected one of `configuration-requested`, `configuration-effective`, "
       "`compiled-model`, `runtime-physics`, `evaluator-manifest`, `evaluator-state`, `model-parameters`, "
       "`validation-momenta`, `structural-source-proof`, `api-source`, `api-build-file`, `sdk-metadata` at line 1 column 1"},
      {read_error<PayloadRole>, R"(["evaluator-state"])", "expected value at line 1 column 1"},
      {read_error<ArtifactKind>, R"("Velmorra-Process")",
       "unknown variant `Velmorra-Process`, expected `velmorra-process` or `velmorra-process-set` at line 1 column 1"},
      {read_error<ArtifactKind>, R"({})", "expected value at line 1 column 2"},
      // Field value types and ranges.
      {read_error<ArtifactModel>, R"(["m", "ufo", "x", 4294967296])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {read_error<ArtifactModel>, R"(["m", "ufo", "x", 9e0])",
       "invalid type: floating point `9.0`, expected u32 at line 1 column 19"},
      {read_error<VersionSet>, R"({"python_api": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 16"},
      {read_error<VersionSet>, R"({"python_api": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {read_error<Payload>, R"(["p", "api-source", "m", -1])", "invalid value: integer `-1`, expected u64 at line 1 column 26"},
      {read_error<Payload>, R"(["p", "api-source", "m", 18446744073709551616])",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 26"},
      {read_error<Payload>, R"(["p", "api-source", "m", 1e3])",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 26"},
      {read_error<Payload>, R"(["p", "api-source", "m", 1, "s", 0])",
       "invalid type: integer `0`, expected a boolean at line 1 column 34"},
      {read_error<Payload>, R"(["p", "api-source", "m", 1, "s", "false"])",
       "invalid type: string \"false\", expected a boolean at line 1 column 34"},
      {read_error<Payload>, R"(["p", "api-source", "m", 1, "s", false, "x86_64"])",
       "invalid type: string \"x86_64\", expected struct Target at line 1 column 41"},
      {read_error<Payload>, R"(["p", "api-source", "m", 1, "s", false, null, 7])",
       "invalid type: integer `7`, expected a string at line 1 column 47"},
      {read_error<ArtifactProcess>, R"(["p", "x", "lc", [-2147483648, 2147483648]])",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 32"},
      {read_error<ArtifactProcess>, R"(["p", "x", "lc", [-2147483649]])",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 19"},
      {read_error<ArtifactProcess>, R"(["p", "x", "lc", [1.5]])",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 19"},
      {read_error<ProcessAlias>, R"(["a", "x", [], [0, -1]])", "invalid value: integer `-1`, expected usize at line 1 column 20"},
      {read_error<ProcessAlias>, R"(["a", "x", [], [2.0]])",
       "invalid type: floating point `2.0`, expected usize at line 1 column 17"},
      {read_error<Target>, R"({"triple": 5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {read_error<Target>, R"({"triple": "t", "cpu_features": "sse2"})",
       "invalid type: string \"sse2\", expected a sequence at line 1 column 33"},
      {read_error<Target>, R"({"triple": "t", "cpu_features": ["sse2", 2]})",
       "invalid type: integer `2`, expected a string at line 1 column 42"},
      {read_error<ArtifactConfiguration>, R"([1, "r", "e", {}])",
       "invalid type: map, expected a sequence at line 1 column 15"},
      {read_error<VersionSet>, R"([1, 1, 9, 3, 1, 5, 1])", "invalid type: integer `5`, expected a string at line 1 column 17"},
  };
  // The input is printed on failure because the table rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.text;
}

// Errors of the whole manifest, with positions in the whole document; sub-record errors surface
// unchanged.
TEST(ArtifactManifestRead, ManifestErrors) {
  // Holds the field list in declaration order and is a std::string so that literals can be joined
  // to it with +.
  const std::string all_fields =
      "one of `schema_version`, `kind`, `artifact_id`, `created_utc`, `producer`, `model`, `configuration`, "
      "`processes`, `default_process_id`, `runtime`, `payloads`, `dependencies`, `extensions`";
  // Each row is one text replacement in the object document. The replacements keep the rest of the
  // text readable, so the intended fault is the first one met; the extensions row adds an "x" key
  // to take over the old braces, though reading stops at the null before it.
  const struct {
    std::string_view from;
    std::string_view to;
    // Must own its text, unlike the string_view messages in the other tables. The unknown-field
    // row builds its message from a temporary string, and a view of that would dangle once the
    // table was built.
    std::string message;
  } cases[] = {
      {R"("schema_version": 3,)", R"("schema_version": 3, "comment": "x",)",
       "unknown field `comment`, expected " + all_fields + " at line 2 column 24"},
      {R"("kind": "velmorra-process-set",)", R"("kind": "velmorra-process-set", "kind": "velmorra-process-set",)",
       "duplicate field `kind` at line 3 column 35"},
      {R"("schema_version": 3,)", R"("schema_version": 3.0,)",
       "invalid type: floating point `3.0`, expected u32 at line 2 column 21"},
      {R"("schema_version": 3,)", R"("schema_version": -1,)",
       "invalid value: integer `-1`, expected u32 at line 2 column 21"},
      {R"("kind": "velmorra-process-set",)", R"("kind": "velmorra-Process-set",)",
       "unknown variant `velmorra-Process-set`, expected `velmorra-process` or `velmorra-process-set` at line 3 column 11"},
      {R"("extensions": {)", R"("extensions": null, "x": {)",
       "invalid type: unit value, expected a map at line 24 column 17"},
      {R"("default_process_id": "uu_ddx",)", R"("default_process_id": 5,)",
       "invalid type: integer `5`, expected a string at line 13 column 25"},
      {R"("source_kind": "built-in-sm-heft")", R"("source_kind": "Built-In-SM-Heft")",
       "unknown variant `Built-In-SM-Heft`, expected one of `built-in-sm`, `built-in-sm-heft`, `ufo`, `ufo-json`, "
       "`compiled-model` at line 7 column 42"},
      {R"("cpu_features": []},)", R"("cpu_features": [], "word_bits": 64},)",
       "unknown field `word_bits`, expected `triple` or `cpu_features` at line 18 column 95"},
      {R"("patch_sha256": "ff66")", R"("patch_sha256": "ff66", "revision": "v1.3.2")",
       "duplicate field `revision` at line 22 column 127"},
      {R"([{"reason": "clamped to 4", "path": "generation.max_jets"}])", R"([["generation.max_jets"]])",
       "invalid length 1, expected struct ConfigurationAdjustment with 2 elements at line 8 column 171"},
      {"\n}\n", "\n}\n{}", "trailing characters at line 31 column 1"},
  };
  // Positions count from the start of the whole document. In the first row the two-space indent,
  // the 16-character quoted key, a colon, a space, the 3, a comma and a space take up 23 columns,
  // so the added key starts at column 24.
  for (const auto& c : cases) EXPECT_EQ(manifest_error(edited(kManifest, c.from, c.to)), c.message) << c.to;

  // Missing fields: the earliest in declaration order, at the closing brace.
  std::string without(kManifest.substr(0, kManifest.find(",\n  \"extensions\"")));
  // The text was cut before extensions, and now artifact_id goes too, so two required fields are
  // missing and the message must name the earlier one. The newline is removed with the line, which
  // moves the rest up by one.
  without = edited(without, R"(  "artifact_id": "5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e",)" "\n", "");
  EXPECT_EQ(manifest_error(without + "\n}"), "missing field `artifact_id` at line 23 column 1");

  // Only whitespace may follow the document.
  EXPECT_EQ(manifest_error(std::string(kManifest) + " \t\r\n"), "ok");

  // The array form: one element short (no extensions) and one too many.
  const std::string_view last_element = R"(,
  {"tags": )";
  // The search text starts at the comma after the dependencies, so the cut drops both the
  // separator and the extensions element, leaving twelve complete elements.
  const std::size_t cut = kManifestArrays.find(last_element);
  // Fatal on purpose: with npos, substr would keep the whole document and the next check would
  // fail with a misleading message.
  ASSERT_NE(cut, std::string_view::npos);
  EXPECT_EQ(manifest_error(std::string(kManifestArrays.substr(0, cut)) + "]"),
            "invalid length 12, expected struct ArtifactManifest with 13 elements at line 18 column 109");
  EXPECT_EQ(manifest_error(edited(kManifestArrays, "}}\n]", "}}, {}\n]")), "trailing characters at line 19 column 227");
}

// Arrays and objects nest at most 127 levels, counting the manifest itself and `extensions`.
TEST(ArtifactManifestRead, NestingLimitInsideExtensions) {
  // Replaces the first tags entry with a run of opening brackets and the same number of closing
  // ones. The cast is needed because the string constructor takes an unsigned count. The second
  // tags entry stays, so the document remains a valid manifest.
  auto nested = [](int arrays) {
    return edited(kManifest, R"("tags": ["first"],)",
                  R"("deep": )" + std::string(static_cast<std::size_t>(arrays), '[') +
                      std::string(static_cast<std::size_t>(arrays), ']') + ",");
  };
  // The manifest object and the extensions object are two levels, so 125 arrays make exactly 127,
  // the deepest nesting that is accepted.
  EXPECT_EQ(manifest_error(nested(125)), "ok");
  // One more array makes 128 levels. The four-space indent, "deep", the colon and a space take up
  // 12 columns, so the 126th opening bracket is at column 12 + 126 = 138, which shows that the
  // limit is applied as the bracket is met.
  EXPECT_EQ(manifest_error(nested(126)), "recursion limit exceeded at line 27 column 138");
}

}  // namespace
}  // namespace trindle
