/*
 * Checks the manifest validator and its smaller helper checks against tables of inputs with the
 * exact outcome expected for each. The manifest tests start from one valid JSON text, swap a
 * fragment of it through edited, then parse and validate the result, and compare success or the
 * error kind and message as a single Outcome. The helper tests call the date, identifier,
 * capability, permutation and version checks directly, without a manifest around them. Because the
 * edits search for literal fragments, the spelling, spacing and field order of the fixture are
 * part of what these tables rely on.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/manifest.hpp"
#include "artifact/validate_manifest.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "support/artifact_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using namespace test;
using test::edited;
using test::valid_manifest_json;


// Parsing runs inside the lambda together with validation, so an error raised by from_json_bytes
// is turned into an Outcome in the same way as one raised by the validator.
Outcome validate(const std::string& manifest_json) {
  return outcome_of([&] { validate_artifact_manifest(ArtifactManifest::from_json_bytes(manifest_json)); });
}


// The baseline for the edited manifests below: unless the unedited fixture passes, an error in an
// edited copy could come from something other than the edit.
TEST(ManifestValidation, FixtureIsValid) { EXPECT_EQ(validate(valid_manifest_json()), ok()); }

// The leap-year rows cover both century rules: 2000 is divisible by 400 and has a February 29,
// while 1900 is divisible by 100 only and has none. Second 60 is accepted as a leap second, but
// 61, hour 24 and minute 60 are not. A fraction needs at least one digit after the point, offsets
// end at 23:59, and the separators T and Z may be lower case, though a space cannot stand in for
// T.
TEST(ManifestValidation, Rfc3339DateTimes) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"2024-02-29T00:00:00Z", true},      {"2000-02-29T00:00:00Z", true},       {"1900-02-29T00:00:00Z", false},
      {"2023-02-29T00:00:00Z", false},     {"2023-04-31T00:00:00Z", false},      {"2023-04-00T00:00:00Z", false},
      {"2023-13-01T00:00:00Z", false},     {"2023-06-30T23:59:60Z", true},       {"2023-01-01T24:00:00Z", false},
      {"2023-01-01T00:60:00Z", false},     {"2023-01-01T00:00:61Z", false},      {"2023-01-01 00:00:00Z", false},
      {"2023-01-01T00:00:00", false},      {"2023-01-01T00:00:00.Z", false},     {"2023-01-01T00:00:00Zx", false},
      {"2023-01-01t00:00:00z", true},      {"2023-01-01T00:00:00+23:59", true},  {"2023-01-01T00:00:00+24:00", false},
      {"2023-01-01T00:00:00-05:60", false}, {"2023-01-01T00:00:00.123456789Z", true}, {"2023-01-01T0:00:00Z", false},
  };
  // The text is streamed into the assertion, since two booleans alone would not tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid) << c.text;
}

// The first character is held to a stricter rule than the rest: "_a" is refused although an
// underscore passes inside "Z9+,-.:_~x". Lengths run from 1 to 255, with 255 and 256 on either
// side of the limit, and bytes outside ASCII are refused.
TEST(ManifestValidation, Identifiers) {
  const struct {
    std::string value;
    bool valid;
  } cases[] = {
      {"a", true},          {"Z9+,-.:_~x", true},    {"0abc", true},          {"", false},
      {"_a", false},        {"a b", false},          {"a/b", false},          {"caf\xC3\xA9", false},
      {std::string(255, 'a'), true}, {std::string(256, 'a'), false},
  };
  for (const auto& c : cases) {
    // The second argument is only a label for the message, which is why the expected texts below
    // speak of a "process id".
    const Outcome o = outcome_of([&] { validate_artifact_identifier(c.value, "process id"); });
    if (c.valid) {
      EXPECT_EQ(o, ok()) << c.value;
    } else {
      EXPECT_EQ(o.kind, "Artifact");
      // The prefix "invalid process id " is 19 characters long, so the comparison stops just
      // before the quoted value, whose rendering differs from row to row.
      EXPECT_EQ(o.message.substr(0, 19), "invalid process id ") << c.value;
    }
  }
  // One value is compared in full, to fix how the refused identifier is quoted after the prefix
  // that the loop checks.
  EXPECT_EQ(outcome_of([] { validate_artifact_identifier("a b", "process id"); }),
            artifact("invalid process id \"a b\""));
}

// Rows with two faults fix the order of the checks: emptiness, duplicates, sorting, then support.
// {known_b, known_a, known_b} is both unsorted and repeated and must report the duplicate, which
// is not adjacent here, so comparing neighbours in the given order would miss it. {"b.unknown",
// "a.unknown", known_a} is unsorted and unknown and must report the sorting. The last message
// names each unsupported entry in list order and leaves out the known one.
TEST(ManifestValidation, CapabilityLists) {
  using Names = std::vector<std::string>;
  const std::string known_a = "compiled-plane-arena-v1";
  const std::string known_b = "ostrel.application.complex-f64.v1";
  const struct {
    Names names;
    Outcome expected;
  } cases[] = {
      {{known_a, known_b}, ok()},
      {{}, artifact("L must contain at least one capability")},
      {{known_b, known_a, known_b}, artifact("L must not contain duplicates")},
      {{known_b, known_a}, artifact("L must be sorted")},
      {{"b.unknown", "a.unknown", known_a}, artifact("L must be sorted")},
      {{"a.unknown", "b.unknown", known_a}, artifact("L contains unsupported capabilities: a.unknown, b.unknown")},
      {{"a.unknown", "b.unknown", known_b}, artifact("L contains unsupported capabilities: a.unknown, b.unknown")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { validate_capability_list(c.names, "L"); }), c.expected);
  }
}

// A permutation of n entries must hold each index from 0 to n - 1 once. With n = 4, {0, 0, 1, 2}
// repeats 0 and lacks 3, and {0, 1, 2, 4} has an index past the end. {0, 1, 2} would be complete
// for three particles, so it gets the length message instead.
TEST(ManifestValidation, AliasPermutations) {
  const struct {
    std::vector<std::uint64_t> permutation;
    Outcome expected;
  } cases[] = {
      {{1, 0, 2, 3}, ok()},
      {{0, 0, 1, 2}, artifact("alias \"x\" permutation is not a complete zero-based permutation")},
      {{0, 1, 2, 4}, artifact("alias \"x\" permutation is not a complete zero-based permutation")},
      {{0, 1, 2}, artifact("alias \"x\" permutation has length 3, expected 4")},
  };
  for (const auto& c : cases) {
    // The 4 is the particle count the permutation has to cover, and "x" is the alias id quoted in
    // the messages.
    EXPECT_EQ(outcome_of([&] { validate_alias_permutation(c.permutation, 4, "x"); }), c.expected);
  }
}

TEST(ManifestValidation, PackageVersions) {
  // Each "-dev." becomes ".dev", not just the first: "1.0", "3" and two empty pieces joined that
  // way give "1.0.dev3.dev.dev".
  EXPECT_EQ(normalize_package_version("1.0-dev.3-dev.-dev."), "1.0.dev3.dev.dev");
  EXPECT_TRUE(is_compatible_package_version("0.2.0"));
  // A development build of the same release number is refused, and so is the shortened "0.2"
  // below, even though it names the same series.
  EXPECT_FALSE(is_compatible_package_version("0.2.0-dev.1"));
  EXPECT_FALSE(is_compatible_package_version("0.2"));
}

// Each row edits the valid fixture once (or a few times) and expects the first failing check.
TEST(ManifestValidation, ChecksInOrder) {
  const std::string good = valid_manifest_json();
  const std::string host = std::string(kHostTriple);
  // This has to equal the fixture's artifact_id. The first two rows derive their bad values from
  // it: 63 characters plus "A" keeps the length of 64 but brings in an upper-case digit, while the
  // 63 characters alone are all lower-case hexadecimal but one short.
  const std::string id = "5d1c0e7a9b3f4a2e8c6d0b1a2f3e4d5c6b7a8f9e0d1c2b3a4f5e6d7c8b9a0f1e";
  // The closing bracket and comma straight after the single name keep this fragment from matching
  // the runtime-level list, which has a second capability at that place.
  const std::string uu_caps = R"("required_runtime_capabilities": ["ostrel.application.complex-f64.v1"],)";
  // The alias swaps the two incoming particles of uu_ddx. Taking the process's external_pdgs [2,
  // -2, 1, -1] in the order [1, 0, 2, 3] gives [-2, 2, 1, -1], the list declared here.
  const std::string alias =
      R"({"id": "uxu_ddx", "expression": "u~ u > d d~", "external_pdgs": [-2, 2, 1, -1], "external_permutation": [1, 0, 2, 3]})";
  // Swaps the whole alias object rather than one field, so a row can change the id, expression,
  // particles and permutation together and choose which of them disagree.
  auto with_alias = [&](std::string replacement) { return edited(good, alias, replacement); };
  // The expected kind follows the sort of fault. Malformed or contradictory content gives
  // artifact, a well-formed value that this runtime does not support, such as schema 8 where 9 is
  // required, gives compatibility, and a path that is absolute or climbs with ".." gives security.
  // Rows that expect ok() mark what is deliberately left open: any text for
  // quillara_serialization, a default process id that names an alias or is absent, and dependency
  // names that differ only in case.
  const struct {
    // Several edits sit right at a limit. The git_revision has 39 digits where 40 are needed. The
    // second adjustment lacks its reason and is reported with the zero-based index 1. Renaming
    // gg_ttx to uxu_ddx collides with an alias, because processes and aliases share one set of
    // ids. The extra runtime capability keeps its list sorted and supported, so that only the
    // comparison with the union of the process lists can object.
    std::string manifest;
    // Where an edit breaks two rules, the message shows which check comes first. Cutting
    // external_pdgs to [2, -2] also disagrees with the four particles in the expression, yet the
    // minimum of three is reported. The alias permutation [2, 1, 0, 3] moves a particle between
    // the incoming pair and the outgoing pair, and would give [1, -2, 2, -1] rather than the
    // declared [1, 2, -2, -1]; the crossing of sides is reported, not the mismatch.
    Outcome expected;
  } cases[] = {
      {edited(good, id, id.substr(0, 63) + "A"), artifact("artifact_id must be 64 lowercase hexadecimal characters")},
      {edited(good, id, id.substr(0, 63)), artifact("artifact_id must be 64 lowercase hexadecimal characters")},
      {edited(good, "2025-03-14T09:26:53Z", "2025-03-14 09:26:53Z"),
       artifact("created_utc \"2025-03-14 09:26:53Z\" is not an RFC 3339 date-time")},
      {edited(good, R"("velmorra-runtime-payload-identity", "schema_version": 1)",
              R"("velmorra-runtime-payload-identity", "schema_version": 2)"),
       compatibility("artifact uses an unsupported artifact identity contract; regenerate it with the current VelMorra")},
      {edited(good, R"("distribution": "velmorra")", R"("distribution": "Velmorra")"),
       compatibility("unsupported artifact producer \"Velmorra\"; expected velmorra")},
      {edited(good, R"("version": "0.2.0")", R"("version": "0.2.0-dev.1")"),
       compatibility("artifact producer/runtime version 0.2.0-dev.1/0.2.0 is incompatible with Trindle 0.2.0")},
      {edited(good, R"("engine_version": "0.2.0")", R"("engine_version": "0.3.0")"),
       compatibility("artifact producer/runtime version 0.2.0/0.3.0 is incompatible with Trindle 0.2.0")},
      {edited(good, R"("python_api": 1)", R"("python_api": 2)"),
       compatibility("artifact python API version 2 is incompatible with required version 1; regenerate the artifact")},
      {edited(good, R"("c_abi": 1)", R"("c_abi": 0)"),
       compatibility("artifact C ABI version 0 is incompatible with required version 1; regenerate the artifact")},
      {edited(good, R"("quillara_serialization": null)", R"("quillara_serialization": "anything")"), ok()},
      {edited(good, R"("engine": "trindle")", R"("engine": "other")"), compatibility("unsupported runtime engine \"other\"")},
      {edited(good, R"("cpu_features": []}},)",
              R"("cpu_features": []}, "git_revision": "0123456789abcdef0123456789abcdef0123456"},)"),
       artifact("producer.git_revision must be 40 lowercase hexadecimal characters")},
      {edited(good, R"("content_sha256": "0123)", R"("content_sha256": "x0123)"),
       artifact("model content_sha256 must be 64 lowercase hexadecimal characters")},
      {edited(good, R"("name": "sm")", R"("name": "")"), artifact("model name and any model restriction must be non-empty")},
      {edited(good, R"("compiled_schema_version": 9)", R"("compiled_schema_version": 8)"),
       compatibility("compiled model schema 8 is incompatible with required schema 9")},
      {edited(good, R"("toml_schema_version": 1)", R"("toml_schema_version": 2)"),
       compatibility("configuration TOML schema 2 is incompatible with required schema 1")},
      {edited(good, R"("requested_path": "config/requested.toml")", R"("requested_path": "../x.toml")"),
       security("requested configuration path \"../x.toml\" is not a normalized confined relative path")},
      {edited(good, R"("adjustments": [])", R"("adjustments": [{"path": "a", "reason": "b"}, {"path": "a", "reason": ""}])"),
       artifact("configuration adjustment 1 requires non-empty path and reason")},
      {edited(good, R"("api_bundle_path": null)", R"("api_bundle_path": "/abs")"),
       security("API bundle path \"/abs\" is not a normalized confined relative path")},
      {edited(good, R"("kind": "velmorra-process-set")", R"("kind": "velmorra-process")"),
       artifact("velmorra-process artifacts must contain exactly one process")},
      {edited(good, R"("id": "uu_ddx", "expression": "u u~ > d d~")", R"("id": "uu ddx", "expression": "u u~ > d d~")"),
       artifact("invalid process id \"uu ddx\"")},
      {edited(good, R"("external_pdgs": [2, -2, 1, -1])", R"("external_pdgs": [2, -2])"),
       artifact("process uu_ddx has an empty expression or fewer than three external particles")},
      {edited(good, R"("expression": "u u~ > d d~")", R"("expression": "u u~ > d > d~")"),
       artifact("process \"uu_ddx\" expression must contain one '>' with particles on both sides")},
      {edited(good, R"("expression": "u u~ > d d~")", R"("expression": "u u~ > d")"),
       artifact("process \"uu_ddx\" expression particle count does not match external_pdgs")},
      {edited(good, R"("color_accuracy": "lc")", R"("color_accuracy": "LC")"),
       artifact("process uu_ddx has unsupported color accuracy \"LC\"")},
      {edited(good, uu_caps, R"("required_runtime_capabilities": [],)"),
       artifact("process \"uu_ddx\".required_runtime_capabilities must contain at least one capability")},
      {edited(good, R"("id": "gg_ttx")", R"("id": "uxu_ddx")"), artifact("duplicate public process id \"uxu_ddx\"")},
      {with_alias(R"({"id": "uu_ddx", "expression": "u~ u > d d~", "external_pdgs": [-2, 2, 1, -1], "external_permutation": [1, 0, 2, 3]})"),
       artifact("duplicate or invalid process alias id \"uu_ddx\"")},
      {with_alias(R"({"id": "a", "expression": "", "external_pdgs": [-2, 2, 1, -1], "external_permutation": [1, 0, 2, 3]})"),
       artifact("duplicate or invalid process alias id \"a\"")},
      {with_alias(R"({"id": "a", "expression": "u~ u > d d~", "external_pdgs": [-2, 2, 1, -1], "external_permutation": [1, 0, 2]})"),
       artifact("alias \"a\" permutation has length 3, expected 4")},
      {with_alias(R"({"id": "a", "expression": "u~ u d d~", "external_pdgs": [-2, 2, 1, -1], "external_permutation": [1, 0, 2, 3]})"),
       artifact("alias \"a\" expression must contain one '>' with particles on both sides")},
      {with_alias(R"({"id": "a", "expression": "u~ u > d d~", "external_pdgs": [1, 2, -2, -1], "external_permutation": [2, 1, 0, 3]})"),
       artifact("alias \"a\" may only permute particles within the incoming and outgoing sides")},
      {with_alias(R"({"id": "a", "expression": "u~ u > d d~", "external_pdgs": [2, -2, 1, -1], "external_permutation": [1, 0, 2, 3]})"),
       artifact("alias \"a\" external_pdgs [2, -2, 1, -1] does not match external_permutation [1, 0, 2, 3]; expected [-2, 2, 1, -1]")},
      {edited(good, R"("required_runtime_capabilities": ["ostrel.application.complex-f64.v1", "trindle.eager-dag.complex-f64.v1"], "api_bundle_path")",
              R"("required_runtime_capabilities": ["compiled-plane-arena-v1", "ostrel.application.complex-f64.v1", "trindle.eager-dag.complex-f64.v1"], "api_bundle_path")"),
       artifact("runtime.required_runtime_capabilities must equal the union of process capability declarations")},
      {edited(good, R"("default_process_id": "uu_ddx")", R"("default_process_id": "uxu_ddx")"), ok()},
      {edited(good, R"("default_process_id": "uu_ddx")", R"("default_process_id": "nope")"),
       artifact("default process id \"nope\" does not identify a process or alias")},
      {edited(good, R"("default_process_id": "uu_ddx",)", ""), ok()},
      {edited(good, R"("dependencies": [])",
              R"("dependencies": [{"name": "Fmt", "version": "1", "source": "s", "license": "l"}, {"name": "fmt", "version": "1", "source": "s", "license": "l", "revision": "r"}])"),
       ok()},
      {edited(good, R"("dependencies": [])",
              R"("dependencies": [{"name": "fmt", "version": "1", "source": "s", "license": "l"}, {"name": "fmt", "version": "2", "source": "s", "license": "l"}])"),
       artifact("invalid or duplicate dependency \"fmt\"")},
      {edited(good, R"("dependencies": [])",
              R"("dependencies": [{"name": "fmt", "version": "", "source": "s", "license": "l"}])"),
       artifact("invalid or duplicate dependency \"fmt\"")},
      {edited(good, R"("dependencies": [])",
              R"("dependencies": [{"name": "fmt", "version": "1", "source": "s", "license": "l", "content_sha256": "AB"}])"),
       artifact("dependency fmt content_sha256 must be 64 lowercase hexadecimal characters")},
      {edited(good, R"("dependencies": [])",
              R"("dependencies": [{"name": "fmt", "version": "1", "source": "s", "license": "l", "revision": ""}])"),
       artifact("dependency fmt revision must be non-empty when present")},
  };
  // Each manifest goes through the full validation, so a row that expects a late error also shows
  // that the edit did not upset an earlier check. Moving a check within the validator can change
  // which message a row gets.
  for (const auto& c : cases) EXPECT_EQ(validate(c.manifest), c.expected);
}

TEST(ManifestValidation, PayloadsAndPortableTargets) {
  const std::string good = valid_manifest_json();
  // The searched fragment spans line breaks inside the raw string, so the fixture's indentation
  // and newlines must match it exactly.
  EXPECT_EQ(validate(edited(good, R"("payloads": [
    {"path": "processes/uu_ddx/physics.json", "role": "runtime-physics", "media_type": "application/json", "size_bytes": 2, "sha256": "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a", "executable": false, "process_id": "uu_ddx"}
  ],)",
                                R"("payloads": [],)")),
            artifact("artifact must declare at least one payload"));
  // A payload target must agree with the producer's.
  EXPECT_EQ(validate(edited(good, R"("executable": false, "process_id": "uu_ddx"})",
                            R"("executable": false, "process_id": "uu_ddx", "target": {"triple": "portable-64le", "cpu_features": []}})"))
                .kind,
            "Compatibility");

  // The portable rule: a portable producer may not declare the target-specific families.
  std::string portable = edited(good, fmt::format(R"("triple": "{}")", kHostTriple), R"("triple": "portable-64le")");
  // Changing the triple alone must still pass. This shows that the refusal at the end comes from
  // the added capability and not from the portable target itself.
  EXPECT_EQ(validate(portable), ok());
  // The capability is added between the "ostrel" and "trindle" names in both lists, because an
  // unsorted list would be refused for its order.
  portable = edited(portable, R"("required_runtime_capabilities": ["ostrel.application.complex-f64.v1"],)",
                    R"("required_runtime_capabilities": ["ostrel.application.complex-f64.v1", "quillara.compiled-cpp.complex-f64.v1"],)");
  // The runtime list has to equal the union of the process lists, so it needs the same addition.
  // With the process edit alone the manifest would break that rule as well as the portable one.
  portable = edited(portable, R"("required_runtime_capabilities": ["ostrel.application.complex-f64.v1", "trindle.eager-dag.complex-f64.v1"], "api_bundle_path")",
                    R"("required_runtime_capabilities": ["ostrel.application.complex-f64.v1", "quillara.compiled-cpp.complex-f64.v1", "trindle.eager-dag.complex-f64.v1"], "api_bundle_path")");
  EXPECT_EQ(validate(portable),
            compatibility("portable-64le process artifacts cannot contain C++, ASM, or legacy JIT evaluators; those "
                          "evaluator families remain target-specific"));
}

}  // namespace
}  // namespace trindle
