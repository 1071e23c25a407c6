/*
 * Tests how payload declarations are validated, collected into a table, cross-checked with the
 * manifest's references, and finally used to open and read files. Declaration and table tests work
 * on values in memory and compare the error kind and the full message. The verified opening tests
 * create real files under a temporary root and use a hook that runs while a file is being opened,
 * to change the file or its name at that moment. Reading goes through the same opening step and
 * adds a length and digest check at the end. Path helpers for evaluator payloads are tested on
 * names alone, without touching the file system.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/artifact_path.hpp"
#include "artifact/manifest.hpp"
#include "artifact/payloads.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/platform.hpp"
#include "common/sha256.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using test::Failure;
using test::failure_of;

// These three builders pair a message with its error kind. The kind is compared as well as the
// text, so moving a refusal from one kind to another breaks the tests.
Failure security_failure(std::string message) { return {"Security", std::move(message)}; }
Failure artifact_failure(std::string message) { return {"Artifact", std::move(message)}; }
Failure integrity(std::string message) { return {"Integrity", std::move(message)}; }

// What `body` throws, or nothing.
template <typename Body>
std::optional<Failure> maybe_failure_of(Body&& body) {
  // An empty result means the body ran to its end, which lets accepted and refused cases share one
  // table of expectations. Only TrindleError is turned into a value; another exception leaves this
  // helper and fails the test by itself.
  try {
    body();
  } catch (const TrindleError& error) {
    return Failure{std::string(error_kind_name(error.kind())), error.message()};
  }
  return std::nullopt;
}

// Has the form a declaration requires, so tests that never read a file can use it in place of a
// computed digest.
const std::string kZeroDigest(64, '0');

std::string digest_of(std::string_view bytes) { return digest_to_text(sha256(bytes)); }

// A declaration that passes by itself: the default role needs neither a target nor a process id.
// Tests change one property at a time from here. The declared size keeps its default, so put() has
// to set it before a file can be opened.
Payload declared(std::string path, PayloadRole role = PayloadRole::CompiledModel) {
  Payload payload;
  payload.path = std::move(path);
  payload.role = role;
  payload.media_type = "application/octet-stream";
  payload.sha256 = kZeroDigest;
  return payload;
}

Payload with_process(Payload payload, std::string process_id) {
  payload.process_id = std::move(process_id);
  return payload;
}

Target host_target() { return Target{std::string(kHostTriple), {}}; }

ArtifactManifest manifest_of(std::vector<Payload> payloads) {
  ArtifactManifest manifest;
  manifest.payloads = std::move(payloads);
  return manifest;
}

// Keeps the table's iteration order, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> keys_of(const DeclaredPayloadTable& table) {
  std::vector<std::string> keys;
  for (const auto& [path, payload] : table) keys.push_back(path);
  return keys;
}

// ---------------------------------------------------------------------------------------------
// Declarations.

TEST(DeclaredPayloadDeclaration, Rules) {
  const std::string proof_path = "processes/p1/structural-source-proof.json";
  // A structural proof has the strictest rules: it needs a process id, a path that contains
  // exactly that id, the JSON media type and no target. The cases below break one of them at a
  // time.
  const auto proof = [&] {
    Payload payload = with_process(declared(proof_path, PayloadRole::StructuralSourceProof), "p1");
    payload.media_type = "application/json";
    return payload;
  };
  // An evaluator state must carry a target, so the accepted baseline sets one and a case below
  // removes it.
  const auto state = [] {
    Payload payload = declared("evaluators/kernel.so", PayloadRole::EvaluatorState);
    payload.target = host_target();
    return payload;
  };
  const auto executable = [](Payload payload) {
    payload.executable = true;
    return payload;
  };
  // Takes the payload by value, so the change applies to a copy and the edits can be nested
  // freely.
  const auto edit = [](Payload payload, const std::function<void(Payload&)>& change) {
    change(payload);
    return payload;
  };
  // An empty expectation means the declaration is accepted. Most refusals are Artifact errors; an
  // executable flag on a role that may not have one is a Security error. The digest message prints
  // the path bare, while the others quote it.
  const struct {
    std::string name;
    Payload payload;
    std::optional<Failure> expected;
  } cases[] = {
      {"plain", declared("data/x.bin"), std::nullopt},
      {"uppercase digest", edit(declared("data/x.bin"), [](Payload& p) { p.sha256[10] = 'A'; }),
       artifact_failure("payload data/x.bin sha256 must be 64 lowercase hexadecimal characters")},
      {"short digest", edit(declared("data/x.bin"), [](Payload& p) { p.sha256.pop_back(); }),
       artifact_failure("payload data/x.bin sha256 must be 64 lowercase hexadecimal characters")},
      {"digest judged first",
       edit(executable(declared("data/x.bin", PayloadRole::RuntimePhysics)),
            [](Payload& p) {
              // Three faults in one declaration: a malformed digest, no media type, and the
              // executable flag on a role that may not carry it. Only the digest is reported,
              // which fixes it as the first check.
              p.sha256 = "x";
              p.media_type.clear();
            }),
       artifact_failure("payload data/x.bin sha256 must be 64 lowercase hexadecimal characters")},
      {"empty media type", edit(declared("data/x.bin"), [](Payload& p) { p.media_type.clear(); }),
       artifact_failure("payload \"data/x.bin\" has an empty media type")},
      {"process id", with_process(declared("data/x.bin"), "p1.a:b_c~d+e,f-G9"), std::nullopt},
      {"process id with a blank", with_process(declared("data/x.bin"), "p 1"),
       artifact_failure("invalid payload process id \"p 1\"")},
      {"process id led by punctuation", with_process(declared("data/x.bin"), "_p1"),
       artifact_failure("invalid payload process id \"_p1\"")},
      {"empty process id", with_process(declared("data/x.bin"), ""),
       artifact_failure("invalid payload process id \"\"")},
      {"process id of 256 bytes", with_process(declared("data/x.bin"), std::string(256, 'p')),
       artifact_failure("invalid payload process id \"" + std::string(256, 'p') + "\"")},
      {"structural proof", proof(), std::nullopt},
      {"structural proof without process", edit(proof(), [](Payload& p) { p.process_id.reset(); }),
       artifact_failure("structural-source-proof payload \"" + proof_path + "\" is missing required process id")},
      {"structural proof of another process", with_process(proof(), "p2"),
       artifact_failure("structural-source-proof payload \"" + proof_path +
                        "\" must use exact path \"processes/p2/structural-source-proof.json\"")},
      {"structural proof as octet stream",
       edit(proof(), [](Payload& p) { p.media_type = "application/octet-stream"; }),
       artifact_failure("structural-source-proof payload \"" + proof_path + "\" must use media type application/json")},
      {"structural proof with a target", edit(proof(), [](Payload& p) { p.target = host_target(); }),
       artifact_failure("structural-source-proof payload \"" + proof_path + "\" may not declare target metadata")},
      {"evaluator state without target", edit(state(), [](Payload& p) { p.target.reset(); }),
       artifact_failure("evaluator-state payload \"evaluators/kernel.so\" is missing required target metadata")},
      {"executable evaluator state", executable(state()), std::nullopt},
      {"executable API source", executable(declared("api/x.py", PayloadRole::ApiSource)), std::nullopt},
      {"executable API build file", executable(declared("api/build", PayloadRole::ApiBuildFile)), std::nullopt},
      {"executable runtime physics", executable(declared("data/x.bin", PayloadRole::RuntimePhysics)),
       security_failure("payload \"data/x.bin\" has role RuntimePhysics, which may not be executable")},
      {"executable structural proof", executable(proof()),
       security_failure("payload \"" + proof_path + "\" has role StructuralSourceProof, which may not be executable")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maybe_failure_of([&] { validate_payload_declaration(c.payload); }), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The table.

TEST(DeclaredPayloadTable, KeysAreTheExactDeclaredPathsInByteOrder) {
  // Carries a process id and its own role so that the lookup below can compare a whole payload and
  // not just its key.
  const Payload physics = with_process(declared("data/b.json", PayloadRole::RuntimePhysics), "p1");
  const DeclaredPayloadTable table = build_declared_payload_table(manifest_of(
      {declared("z.bin"), physics, declared("\xC3\xA9.bin"), declared("B.bin"), declared("data"),
       declared("data/a.bin")}));
  // Order is by unsigned byte value: 'B' (0x42) before 'd' (0x64), a name before its longer
  // extensions, 'z' (0x7A) next, and 0xC3 after the ASCII names. "data" and "data/a.bin" may be
  // declared together; the table does not treat that as a conflict.
  EXPECT_EQ(keys_of(table), (std::vector<std::string>{"B.bin", "data", "data/a.bin", "data/b.json", "z.bin",
                                                      "\xC3\xA9.bin"}));
  EXPECT_EQ(table.at("data/b.json"), physics);
  // Lookup is case-sensitive even though declarations that differ only in ASCII case are refused.
  EXPECT_FALSE(table.contains("Data/b.json"));
  EXPECT_TRUE(build_declared_payload_table(manifest_of({})).empty());
}

// Two paths collide when they are equal after folding ASCII letters, and the error names the later
// of the two as it was written. Adjacent position does not matter: the third case has another path
// in between. A fold that simply set bit 0x20 would turn '[' (0x5B) into '{' (0x7B) and refuse the
// last case wrongly.
TEST(DeclaredPayloadTable, CaseFoldedPathsCollide) {
  const struct {
    std::vector<std::string> paths;
    std::optional<Failure> expected;
  } cases[] = {
      {{"data/A.bin", "data/a.bin"}, security_failure("duplicate or case-colliding payload path \"data/a.bin\"")},
      {{"data/a.bin", "DATA/A.BIN"}, security_failure("duplicate or case-colliding payload path \"DATA/A.BIN\"")},
      {{"data/x.bin", "data/y.bin", "data/x.bin"},
       security_failure("duplicate or case-colliding payload path \"data/x.bin\"")},
      // Only ASCII letters fold: not the accented pair, nor the ASCII pairs 0x20 apart.
      {{"\xC3\x89.bin", "\xC3\xA9.bin"}, std::nullopt},
      {{"[.bin", "{.bin", "@.bin", "`.bin"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<Payload> payloads;
    for (const std::string& path : c.paths) payloads.push_back(declared(path));
    SCOPED_TRACE(c.paths.back());
    EXPECT_EQ(maybe_failure_of([&] { build_declared_payload_table(manifest_of(payloads)); }), c.expected);
  }
}

// The reservation covers exactly the manifest's name at the root. The same name in a subdirectory
// and a different case at the root are both ordinary payloads.
TEST(DeclaredPayloadTable, ManifestNameIsReserved) {
  EXPECT_EQ(failure_of([] { build_declared_payload_table(manifest_of({declared("artifact.json")})); }),
            security_failure("\"artifact.json\" is reserved for the artifact manifest"));
  const DeclaredPayloadTable table = build_declared_payload_table(
      manifest_of({declared("processes/p1/artifact.json"), declared("Artifact.json")}));
  EXPECT_EQ(table.size(), 2u);
}

TEST(DeclaredPayloadTable, PathsMustBeNormalizedConfinedRelativePaths) {
  // The second column is the path as the message shows it, with backslash and NUL escaped. The
  // path with the NUL needs the string literal suffix; a plain literal would end at that byte and
  // test the valid path "a".
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"", "\"\""},           {"/a", "\"/a\""},         {"a/", "\"a/\""},
      {"a//b", "\"a//b\""},   {"./a", "\"./a\""},       {"a/../b", "\"a/../b\""},
      {"a\\b", "\"a\\\\b\""}, {"a\0b"s, "\"a\\0b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // A valid declaration stands in front of the bad one, so the loop over the payloads has to
    // reach the second entry to fail.
    EXPECT_EQ(failure_of([&] { build_declared_payload_table(manifest_of({declared("ok.bin"), declared(c.path)})); }),
              security_failure("payload path " + c.shown + " is not a normalized confined relative path"));
  }
  // The declaration is checked before the path.
  Payload payload = declared("a//b");
  // Makes both the digest and the path wrong. The digest message wins because the declaration
  // rules run before the path rule.
  payload.sha256.pop_back();
  EXPECT_EQ(failure_of([&] { build_declared_payload_table(manifest_of({payload})); }),
            artifact_failure("payload a//b sha256 must be 64 lowercase hexadecimal characters"));
}

// ---------------------------------------------------------------------------------------------
// References.

ArtifactProcess process(std::string id, std::vector<std::string> alias_ids = {}) {
  // The physics path is derived from the id and must be set first, since the id is moved from on
  // the line after it.
  ArtifactProcess process;
  process.physics_path = "processes/" + id + "/physics.json";
  process.id = std::move(id);
  // An alias gets nothing but its id here; the reference tests use it to check that an alias does
  // not count as a process.
  for (std::string& alias_id : alias_ids) process.aliases.push_back(ProcessAlias{std::move(alias_id), "", {}, {}});
  return process;
}

// Two processes (p1 with the alias a1) and a declaration for every path the manifest names.
// p2's physics payload names no process, and the requested configuration names one although
// none is expected of it.
ArtifactManifest referencing_manifest() {
  ArtifactManifest manifest;
  manifest.configuration.requested_path = "config/requested.toml";
  manifest.configuration.effective_path = "config/effective.toml";
  manifest.runtime.evaluator_manifest_path = "evaluators/manifest.json";
  // The order matters to a test below, which reaches p2 as processes[1].
  manifest.processes = {process("p1", {"a1"}), process("p2")};
  Payload proof = with_process(declared("processes/p1/structural-source-proof.json",
                                        PayloadRole::StructuralSourceProof), "p1");
  // The default media type would be refused for a structural proof.
  proof.media_type = "application/json";
  manifest.payloads = {
      with_process(declared("config/requested.toml", PayloadRole::ConfigurationRequested), "p2"),
      declared("config/effective.toml", PayloadRole::ConfigurationEffective),
      declared("evaluators/manifest.json", PayloadRole::EvaluatorManifest),
      with_process(declared("processes/p1/physics.json", PayloadRole::RuntimePhysics), "p1"),
      declared("processes/p2/physics.json", PayloadRole::RuntimePhysics),
      proof,
  };
  return manifest;
}

std::optional<Failure> references_outcome(const ArtifactManifest& manifest) {
  // The table is built from the same manifest, so a fault in a declaration would surface before
  // the reference check. An edited manifest must keep its declarations valid if the expected
  // failure is to come from its references.
  return maybe_failure_of([&] { validate_payload_references(manifest, build_declared_payload_table(manifest)); });
}

// Returns a reference into the manifest's own vector, so edits change the manifest. Adding a
// payload may move the elements, so the reference must not be kept across a push_back.
Payload& payload_at(ArtifactManifest& manifest, std::string_view path) {
  for (Payload& payload : manifest.payloads) {
    if (payload.path == path) return payload;
  }
  throw std::logic_error("no such payload");
}

TEST(DeclaredPayloadReferences, ConsistentManifestPasses) {
  EXPECT_EQ(references_outcome(referencing_manifest()), std::nullopt);
}

TEST(DeclaredPayloadReferences, EveryReferenceNeedsADeclarationOfItsRole) {
  // The accessor returns a reference to the manifest field that names the path, so one loop can
  // both overwrite the reference and, by path, change the role of the payload it points to.
  const struct {
    std::string path;
    std::function<std::string&(ArtifactManifest&)> reference;
    std::string role;
  } references[] = {
      {"config/requested.toml", [](ArtifactManifest& m) -> std::string& { return m.configuration.requested_path; },
       "ConfigurationRequested"},
      {"config/effective.toml", [](ArtifactManifest& m) -> std::string& { return m.configuration.effective_path; },
       "ConfigurationEffective"},
      {"evaluators/manifest.json",
       [](ArtifactManifest& m) -> std::string& { return m.runtime.evaluator_manifest_path; }, "EvaluatorManifest"},
      {"processes/p2/physics.json", [](ArtifactManifest& m) -> std::string& { return m.processes[1].physics_path; },
       "RuntimePhysics"},
  };
  for (const auto& r : references) {
    SCOPED_TRACE(r.path);
    ArtifactManifest undeclared = referencing_manifest();
    // Only the reference changes; the original declaration stays in the manifest and must not be
    // picked up in its place.
    r.reference(undeclared) = r.path + ".missing";
    EXPECT_EQ(references_outcome(undeclared),
              security_failure("referenced artifact path \"" + r.path + ".missing\" is not a declared payload"));

    // Lookups are exact: a path that names the same file another way is not declared.
    ArtifactManifest unnormalized = referencing_manifest();
    r.reference(unnormalized) = "./" + r.path;
    EXPECT_EQ(references_outcome(unnormalized),
              security_failure("referenced artifact path \"./" + r.path + "\" is not a declared payload"));

    ArtifactManifest other_role = referencing_manifest();
    // CompiledModel adds no requirements of its own, so the table is still built and the role
    // comparison is what fails.
    payload_at(other_role, r.path).role = PayloadRole::CompiledModel;
    EXPECT_EQ(references_outcome(other_role),
              security_failure("referenced payload \"" + r.path + "\" has role CompiledModel, expected " + r.role));
  }
}

TEST(DeclaredPayloadReferences, PhysicsOfAnotherProcessIsRefused) {
  ArtifactManifest manifest = referencing_manifest();
  // p2's physics payload passes when it names no process, as the consistent manifest shows. Naming
  // a different one is what is refused.
  payload_at(manifest, "processes/p2/physics.json").process_id = "p1";
  EXPECT_EQ(references_outcome(manifest),
            artifact_failure("payload \"processes/p2/physics.json\" belongs to process \"p1\", expected \"p2\""));
}

TEST(DeclaredPayloadReferences, StructuralProofMustBelongToADeclaredProcess) {
  ArtifactManifest manifest = referencing_manifest();
  // A copy, not a reference, because the push_back below could move the payload it came from. Path
  // and process id are changed together to keep the exact path rule satisfied; what fails is that
  // a1 is an alias of p1 and not a process itself.
  Payload proof = payload_at(manifest, "processes/p1/structural-source-proof.json");
  proof.path = "processes/a1/structural-source-proof.json";
  proof.process_id = "a1";
  manifest.payloads.push_back(proof);
  EXPECT_EQ(references_outcome(manifest),
            artifact_failure("structural-source-proof payload \"processes/a1/structural-source-proof.json\" belongs to "
                     "unknown process \"a1\""));
}

TEST(DeclaredPayloadReferences, ApiBundlePathMustHoldAPayload) {
  // A bundle path holds a payload only if some declared path continues it with a slash and more;
  // trailing slashes on the bundle path do not count. In byte order '-' (0x2D) comes before '/'
  // (0x2F) and '0' (0x30) after it, so "api-x/y.py" sorts between "api" and "api/x.py". A lookup
  // that inspected just the first entry after "api" would miss the real match. A payload named
  // "api" does not fill the bundle either.
  const struct {
    std::string bundle;
    std::vector<std::string> paths;
    bool ok;
  } cases[] = {
      {"api", {"api/x.py"}, true},
      {"api//", {"api/sub/x.py"}, true},
      {"api", {"api-x/y.py", "api/x.py", "api0/y.py"}, true},
      {"api", {"apix/y.py"}, false},
      {"api/", {"api", "api-x/y.py", "api0/y.py"}, false},
      {"", {"api/x.py"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    ArtifactManifest manifest = referencing_manifest();
    manifest.runtime.api_bundle_path = c.bundle;
    for (const std::string& path : c.paths) manifest.payloads.push_back(declared(path, PayloadRole::SdkMetadata));
    const std::optional<Failure> expected =
        c.ok ? std::nullopt
             : std::optional(artifact_failure("API bundle path \"" + c.bundle + "\" contains no declared payload"));
    EXPECT_EQ(references_outcome(manifest), expected);
  }
}

TEST(DeclaredPayloadBootstrapSource, MustAgreeWithItsDeclaration) {
  const std::string digest = digest_of("physics");
  Payload physics = with_process(declared("processes/p1/physics.json", PayloadRole::RuntimePhysics), "p1");
  physics.media_type = "application/json";
  physics.sha256 = digest;
  // The table is written directly, without the declaration rules, so a mismatch reaches the
  // comparison under test. Path, digest, role and process id are passed in; the JSON media type
  // and the cleared executable flag are requirements of the check itself.
  const auto check = [&](const Payload& payload, std::string_view path = "processes/p1/physics.json") {
    const DeclaredPayloadTable table{{payload.path, payload}};
    return maybe_failure_of(
        [&] { check_bootstrap_source_declaration(table, path, digest, PayloadRole::RuntimePhysics, "p1"); });
  };
  EXPECT_EQ(check(physics), std::nullopt);
  EXPECT_EQ(check(physics, "processes/p1/other.json"),
            security_failure("recurrence bootstrap source \"processes/p1/other.json\" is not a declared payload"));

  // Each change breaks one property and expects the same message, so the trace with the index is
  // what identifies a failing case. A missing process id counts as a disagreement, just like a
  // different one.
  const std::function<void(Payload&)> changes[] = {
      [](Payload& p) { p.role = PayloadRole::EvaluatorManifest; },
      [](Payload& p) { p.media_type = "application/octet-stream"; },
      [](Payload& p) { p.process_id = "p2"; },
      [](Payload& p) { p.process_id.reset(); },
      [](Payload& p) { p.executable = true; },
      [](Payload& p) { p.sha256 = digest_of("other physics"); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    Payload changed = physics;
    changes[i](changed);
    EXPECT_EQ(check(changed),
              integrity("recurrence bootstrap source \"processes/p1/physics.json\" disagrees with its payload "
                        "declaration"));
  }
}

// ---------------------------------------------------------------------------------------------
// Evaluator payload paths.

TEST(DeclaredPayloadEvaluatorPath, ConfinedRelativePath) {
  // This rule is looser than the one for declared paths: doubled slashes, inner "." components and
  // a trailing slash are accepted here. "..a" is an ordinary name because only a whole component
  // ".." leads upwards.
  for (const std::string_view path : {"a", "a/b", "a//b", "a/./b", "a/", "a/.b", "..a"}) {
    SCOPED_TRACE(path);
    const std::string_view returned = check_confined_relative_path(path);
    // Compares the pointer, not the text: the result is a view of the caller's own characters,
    // unnormalized, and stays valid only as long as they do.
    EXPECT_EQ(returned.data(), path.data());
    EXPECT_EQ(returned.size(), path.size());
  }
  // A leading "." is refused although an inner one passes, and ".." is refused in any position,
  // even in "a/../b", which would end up inside again.
  const struct {
    std::string_view path;
    std::string shown;
  } refused[] = {{"", "\"\""},         {".", "\".\""},         {"./a", "\"./a\""}, {"..", "\"..\""},
                 {"../x", "\"../x\""}, {"a/../b", "\"a/../b\""}, {"a/..", "\"a/..\""}, {"/a", "\"/a\""},
                 {"a\\b", "\"a\\\\b\""}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(failure_of([&] { check_confined_relative_path(c.path); }),
              security_failure("evaluator payload path " + c.shown + " is not a confined relative path"));
  }
}

TEST(DeclaredPayloadEvaluatorPath, ArtifactRelativePath) {
  // The root is matched component by component, so doubled slashes and "." in that part make no
  // difference. The rest is returned as written: "kernels//a.bin" keeps its double slash, while a
  // trailing slash is dropped. A path equal to the root gives an empty rest.
  const struct {
    fs::path root;
    fs::path resolved;
    std::string rest;
  } inside[] = {
      {"/r/art", "/r/art/kernels/a.bin", "kernels/a.bin"},
      {"/r/art/", "/r/art/kernels/a.bin", "kernels/a.bin"},
      {"/r/art", "/r//art/./kernels//a.bin", "kernels//a.bin"},
      {"/r/art", "/r/art/kernels/./a.bin/", "kernels/./a.bin"},
      {"/r/art", "/r/art", ""},
  };
  for (const auto& c : inside) {
    SCOPED_TRACE(c.resolved.native());
    EXPECT_EQ(artifact_relative_payload_path(c.root, c.resolved), c.rest);
  }
  // "/r/art2/a.bin" starts with the characters of "/r/art" but has a different second component,
  // so comparing plain string prefixes would wrongly accept it. A relative path does not match an
  // absolute root.
  for (const fs::path resolved : {"/r/art2/a.bin", "/r", "/", "r/art/a.bin", "/q/art/a.bin"}) {
    SCOPED_TRACE(resolved.native());
    EXPECT_EQ(failure_of([&] { artifact_relative_payload_path("/r/art", resolved); }),
              security_failure("evaluator payload path escapes the artifact root"));
  }
  // Both paths share the same odd component, so containment holds and the failure is about the
  // encoding.
  EXPECT_EQ(failure_of([] { artifact_relative_payload_path("/r/\xFF", "/r/\xFF/a\xFF.bin"); }),
            security_failure("evaluator payload path is not valid UTF-8"));
}

// ---------------------------------------------------------------------------------------------
// Verified opening and reading.

// Runs the installed action from the open hook; cleared after every test.
std::function<void()> g_while_opening;

// Creates an artifact root with a "data" directory and writes files together with matching
// declarations. The open hook is process-wide state, so the fixture removes it after each test;
// otherwise an action holding references to a finished test's locals could still run.
class VerifiedPayloadTest : public ::testing::Test {
 protected:
  VerifiedPayloadTest() : root_(dir_ / "art") { fs::create_directories(root_ / "data"); }
  ~VerifiedPayloadTest() override {
    // The hook goes first, because it calls the stored action without checking it, and calling an
    // empty std::function throws.
    payload_testing::set_open_hook(nullptr);
    g_while_opening = nullptr;
  }

  // Writes a file under the root with `mode` and returns the declaration that matches it.
  Payload put(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
    test::write_file(root_ / path, bytes);
    // chmod sets the permission bits exactly, independent of the umask and of the mode an earlier
    // file of that name had.
    EXPECT_EQ(::chmod((root_ / path).c_str(), mode), 0);
    Payload payload = declared(path, PayloadRole::EvaluatorState);
    // An evaluator state is refused without a target, and reading checks the declaration before it
    // opens the file.
    payload.target = host_target();
    payload.size_bytes = bytes.size();
    payload.sha256 = digest_of(bytes);
    // One of the three execute bits is enough to count as executable: 0645 & 0111 is 0001, so a
    // file executable for others alone must be declared so.
    payload.executable = (mode & 0111) != 0;
    return payload;
  }

  // The action is kept in a global because the hook lambda captures nothing. It stays installed
  // after it has run, so a later open in the same test triggers it again unless the hook is
  // cleared.
  static void while_opening(std::function<void()> action) {
    g_while_opening = std::move(action);
    payload_testing::set_open_hook([](int) { g_while_opening(); });
  }

  std::string shown(const std::string& path) const { return (root_ / path).native(); }

  // Must stay declared before root_, which the constructor initializes from it; members are
  // initialized in declaration order.
  test::TempDir dir_;
  fs::path root_;
};

// Reads from the descriptor's current offset, so a file handed over at any place but its start
// would give a shorter text. A read error ends the loop just like the end of the file.
std::string read_all(int fd) {
  std::string bytes;
  char buffer[64];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

// Counts through /proc, so it needs Linux. The directory iterator has a descriptor of its own that
// is counted too, but equally in each call, so comparing two results stays meaningful.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

using VerifiedPayloadOpen = VerifiedPayloadTest;

TEST_F(VerifiedPayloadOpen, OpensTheDeclaredFileAtItsStart) {
  const Payload payload = put("data/x.bin", "hello");
  UniqueFd file = open_verified_payload(root_, payload);
  EXPECT_EQ(read_all(file.get()), "hello");
  // Close-on-exec keeps the descriptor out of programs started later, and the access mode must be
  // read-only.
  EXPECT_NE(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_ACCMODE, O_RDONLY);

  // After 0755, each mode sets a single execute bit: owner in 0744, group in 0654, others in 0645.
  // put() declares them executable, and the opening has to agree for each.
  for (const mode_t mode : {0755, 0744, 0654, 0645}) {
    SCOPED_TRACE(mode);
    const Payload program = put("data/program", "#!", mode);
    EXPECT_TRUE(open_verified_payload(root_, program).valid());
  }
}

TEST_F(VerifiedPayloadOpen, RefusesSymbolicLinksOnThePath) {
  const Payload payload = put("data/x.bin", "hello");
  // The link targets are relative and resolve from the directory that holds the link. Three of the
  // links lead to data the declaration would accept, so the link itself is the reason for the
  // refusal.
  fs::create_symlink("x.bin", root_ / "data/link.bin");
  fs::create_symlink("data", root_ / "linked");
  fs::create_symlink("missing.bin", root_ / "data/dangling.bin");
  fs::create_directory_symlink(root_, dir_ / "art-link");
  // Keeps the digest and size of the real file and changes just the name it is reached by.
  const auto at = [&](std::string path) {
    Payload link = payload;
    link.path = std::move(path);
    return link;
  };
  // A link is refused in the last component, in a directory on the way and in the root itself. The
  // dangling link is reported as a link and not as a missing file, so the link check comes before
  // the path is resolved.
  const struct {
    fs::path root;
    Payload payload;
    std::string joined;
    std::string link;
  } cases[] = {
      {root_, at("data/link.bin"), shown("data/link.bin"), shown("data/link.bin")},
      {root_, at("linked/x.bin"), shown("linked/x.bin"), shown("linked")},
      // The outermost link is named.
      {root_, at("linked/link.bin"), shown("linked/link.bin"), shown("linked")},
      {root_, at("data/dangling.bin"), shown("data/dangling.bin"), shown("data/dangling.bin")},
      {dir_ / "art-link", payload, (dir_ / "art-link/data/x.bin").native(), (dir_ / "art-link").native()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(failure_of([&] { open_verified_payload(c.root, c.payload); }),
              security_failure("artifact path " + c.joined + " contains a symlink at " + c.link));
  }
}

// Relative paths as passed, ending with the empty path; "." only counts as a leading component.
TEST_F(VerifiedPayloadOpen, SymlinkCheckOfRelativePaths) {
  put("data/x.bin", "hello");
  fs::create_symlink("art", dir_ / "link");
  const fs::path previous = fs::current_path();
  // Relative paths are resolved against the process-wide working directory, so it is moved next to
  // "art" and "link" for this test.
  fs::current_path(dir_.path());
  // The message repeats the path as given and names the link by the part walked so far, so
  // "./link" keeps its leading dot and "art/../link" its "..". Doubled slashes and inner "."
  // components add nothing to that name.
  const struct {
    std::string path;
    std::optional<std::string> link;
  } cases[] = {
      {"art/data/x.bin", std::nullopt}, {".", std::nullopt},       {"", std::nullopt},
      {"link", "link"},                 {"link/data/x.bin", "link"}, {"./link//data/./x.bin/", "./link"},
      {"art/../link/data", "art/../link"},
      // A trailing "/" or "/." does not hide a link in the last component.
      {"link/", "link/"},               {"link/.", "link/."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<Failure> expected =
        c.link ? std::optional(security_failure("artifact path " + c.path + " contains a symlink at " + *c.link))
               : std::nullopt;
    EXPECT_EQ(maybe_failure_of([&] { reject_symlinked_path(c.path); }), expected);
  }
  // Later tests in the same process would otherwise run in the temporary directory of this one.
  fs::current_path(previous);
}

TEST_F(VerifiedPayloadOpen, RefusesAFileThatIsNotTheDeclaredOne) {
  // Both outside files exist and hold the declared bytes, so confinement is the only ground for
  // refusing them. "art2" also begins with the name of the root, which a comparison by string
  // prefix would let through.
  test::write_file(dir_ / "outside.bin", "hello");
  fs::create_directory(dir_ / "art2");
  test::write_file(dir_ / "art2/x.bin", "hello");
  // Opening a FIFO for reading normally blocks until a writer appears. There is none here, so this
  // case also shows that the opening does not wait.
  ASSERT_EQ(::mkfifo((root_ / "data/fifo").c_str(), 0644), 0);
  const Payload file = put("data/x.bin", "hello");
  const auto edit = [&](const std::function<void(Payload&)>& change) {
    Payload payload = file;
    change(payload);
    return payload;
  };
  const auto at = [&](std::string path) { return edit([&](Payload& p) { p.path = path; }); };
  // The missing file and the file used as a directory report the system's error. The NUL case must
  // be caught before a system call, because a C string would end there and name "data/x" instead.
  // The size is compared for equality, so both 4 and 6 are refused for five bytes.
  const struct {
    Payload payload;
    Failure expected;
  } cases[] = {
      {at("../outside.bin"), security_failure("payload \"../outside.bin\" escapes the artifact root")},
      {at("../art2/x.bin"), security_failure("payload \"../art2/x.bin\" escapes the artifact root")},
      {at("data/missing.bin"),
       security_failure("could not resolve payload \"data/missing.bin\": No such file or directory (os error 2)")},
      {at("data/x.bin/y"),
       security_failure("could not resolve payload \"data/x.bin/y\": Not a directory (os error 20)")},
      {at("data/x\0.bin"s), security_failure("could not resolve payload \"data/x\\0.bin\": path contains a NUL byte")},
      {at("data"), security_failure("payload \"data\" is not a regular file")},
      {at("data/fifo"), security_failure("payload \"data/fifo\" is not a regular file")},
      {edit([](Payload& p) { p.size_bytes = 4; }), integrity("payload \"data/x.bin\" has size 5, expected 4")},
      {edit([](Payload& p) { p.size_bytes = 6; }), integrity("payload \"data/x.bin\" has size 5, expected 6")},
      {edit([](Payload& p) { p.executable = true; }),
       security_failure("payload \"data/x.bin\" executable mode is false, but the manifest declares true")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.message);
    EXPECT_EQ(failure_of([&] { open_verified_payload(root_, c.payload); }), c.expected);
  }
  // The reverse mismatch: the file can be executed, but the declaration denies it. 0645 shows
  // again that a bit for others alone is enough.
  for (const mode_t mode : {0755, 0645}) {
    SCOPED_TRACE(mode);
    Payload program = put("data/program", "#!", mode);
    program.executable = false;
    EXPECT_EQ(failure_of([&] { open_verified_payload(root_, program); }),
              security_failure("payload \"data/program\" executable mode is true, but the manifest declares false"));
  }
}

// The hook changes the name after the file has been opened, and the opening must then look at the
// name again and find the same file.
TEST_F(VerifiedPayloadOpen, RefusesANameChangedWhileOpening) {
  const fs::path name = root_ / "data/x.bin";
  // The first case puts a different file with identical bytes under the name, so identity is
  // compared and not content. In the second the name leads back to the very file that was opened,
  // but through a link, which is refused all the same.
  const struct {
    std::function<void()> change;
    Failure expected;
  } cases[] = {
      {[&] {
         test::write_file(root_ / "data/other.bin", "hello");
         fs::rename(root_ / "data/other.bin", name);
       },
       security_failure("payload \"data/x.bin\" was replaced while being opened")},
      {[&] {
         fs::rename(name, root_ / "data/moved.bin");
         fs::create_symlink("moved.bin", name);
       },
       security_failure("artifact path " + shown("data/x.bin") + " contains a symlink at " + shown("data/x.bin"))},
      {[&] { fs::remove(name); },
       security_failure("could not re-inspect payload \"data/x.bin\": No such file or directory (os error 2)")},
      {[&] {
         fs::remove(name);
         fs::create_directory(name);
       },
       security_failure("payload \"data/x.bin\" is not a regular non-symlink file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.message);
    // The cases leave a link, a directory or nothing under the name, so the directory is emptied
    // before the next file is written.
    fs::remove_all(root_ / "data");
    fs::create_directory(root_ / "data");
    const Payload payload = put("data/x.bin", "hello");
    while_opening(c.change);
    EXPECT_EQ(failure_of([&] { open_verified_payload(root_, payload); }), c.expected);
  }
}

// Fails at three different points: the second look at the name, the size comparison during
// opening, and the digest comparison after reading. The descriptor count must return to its
// starting value after all of them.
TEST_F(VerifiedPayloadOpen, ClosesTheFileOnFailure) {
  Payload payload = put("data/x.bin", "hello");
  const std::size_t before = open_descriptor_count();
  while_opening([&] { fs::remove(root_ / "data/x.bin"); });
  EXPECT_EQ(failure_of([&] { open_verified_payload(root_, payload); }).kind, "Security");
  // Without this the hook would remove the new file during the next open as well, and the size
  // check would not be reached.
  payload_testing::set_open_hook(nullptr);
  payload = put("data/x.bin", "hello");
  payload.size_bytes = 3;
  EXPECT_EQ(failure_of([&] { read_verified_payload(root_, payload); }).kind, "Integrity");
  payload = put("data/x.bin", "hello");
  payload.sha256 = kZeroDigest;
  EXPECT_EQ(failure_of([&] { read_verified_payload(root_, payload); }).kind, "Integrity");
  EXPECT_EQ(open_descriptor_count(), before);
}

using VerifiedPayloadRead = VerifiedPayloadTest;

// Converts through unsigned bytes, so a character such as 0xFF compares as 255 even where char is
// signed.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST_F(VerifiedPayloadRead, ReadsExactlyTheDeclaredBytes) {
  // The suffix keeps the leading NUL, at which a plain literal would end. With 10 bytes in front
  // of the 70000 the content is 70010 bytes, more than 64 KiB, so a reader with a buffer of that
  // size has to read more than once.
  const std::string bytes = "\x00\xFFkernel\x7F\x80"s + std::string(70000, 'k');
  EXPECT_EQ(read_verified_payload(root_, put("data/x.bin", bytes)), bytes_of(bytes));
  // An empty file is a valid payload and yields no bytes instead of an error.
  EXPECT_TRUE(read_verified_payload(root_, put("data/empty.bin", "")).empty());
}

TEST_F(VerifiedPayloadRead, ChecksTheDeclarationBeforeOpening) {
  // Both the file and the target metadata are missing. The message about the target proves that
  // the declaration is judged before the file system is touched.
  Payload payload = declared("data/missing.bin", PayloadRole::EvaluatorState);
  EXPECT_EQ(failure_of([&] { read_verified_payload(root_, payload); }),
            artifact_failure("evaluator-state payload \"data/missing.bin\" is missing required target metadata"));
}

TEST_F(VerifiedPayloadRead, RefusesBytesThatDoNotMatchTheDeclaredDigest) {
  Payload payload = put("data/x.bin", "hello");
  // "jello" is as long as "hello", so the size check passes and the digest is what differs.
  payload.sha256 = digest_of("jello");
  const Failure expected = integrity("payload \"data/x.bin\" digest mismatch: declared " + digest_of("jello") +
                                     ", read " + digest_of("hello"));
  EXPECT_EQ(failure_of([&] { read_verified_payload(root_, payload); }), expected);

  // The stream hands out bytes before they are verified: this read succeeds although the digest is
  // wrong, and the mismatch appears in finish(). A caller must not rely on what it has read until
  // finish() has returned.
  VerifiedPayloadStream stream(root_, payload);
  std::uint8_t first[2];
  EXPECT_EQ(stream.read(first), 2u);
  EXPECT_EQ(failure_of([&] { stream.finish(); }), expected);
}

TEST_F(VerifiedPayloadRead, FileChangedAfterItWasOpened) {
  const fs::path name = root_ / "data/x.bin";
  // The hook runs after the size was compared, so these changes surface while reading. The reader
  // goes on to the real end of the file, which is how it finds 7 bytes instead of 5. A wrong
  // length is reported before the digest, though the digest would differ too.
  const struct {
    std::function<void()> change;
    Failure expected;
  } cases[] = {
      {[&] { fs::resize_file(name, 7); },
       integrity("payload \"data/x.bin\" changed while being read: expected 5 bytes, read 7")},
      {[&] { fs::resize_file(name, 2); },
       integrity("payload \"data/x.bin\" changed while being read: expected 5 bytes, read 2")},
      {[&] { fs::resize_file(name, 0); },
       integrity("payload \"data/x.bin\" changed while being read: expected 5 bytes, read 0")},
      {[&] { test::write_file(name, "jello"); },
       integrity("payload \"data/x.bin\" digest mismatch: declared " + digest_of("hello") + ", read " +
                 digest_of("jello"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.message);
    // Restores the file and its five bytes, since the previous case resized or rewrote it.
    const Payload payload = put("data/x.bin", "hello");
    while_opening(c.change);
    EXPECT_EQ(failure_of([&] { read_verified_payload(root_, payload); }), c.expected);
  }
}

TEST_F(VerifiedPayloadRead, StreamHashesWhatItReads) {
  const std::string bytes = "streamed payload bytes";
  const Payload payload = put("data/x.bin", bytes);

  VerifiedPayloadStream whole(root_, payload);
  std::string read;
  // A piece of 3 bytes forces many reads for the 22 bytes: seven full ones, one of a single byte,
  // and then 0, which marks the end and stops the loop.
  std::uint8_t piece[3];
  for (std::size_t n; (n = whole.read(piece)) > 0;) read.append(reinterpret_cast<const char*>(piece), n);
  EXPECT_EQ(read, bytes);
  EXPECT_NO_THROW(whole.finish());

  // What the caller left unread is still read and counted.
  VerifiedPayloadStream partial(root_, payload);
  EXPECT_EQ(partial.read(piece), 3u);
  // Three of the 22 bytes were read, so finish() has to read and hash the other 19 itself before
  // it can compare length and digest.
  EXPECT_NO_THROW(partial.finish());

  // The copied declaration fits the second file because both hold the same bytes; just the path
  // has to change.
  Payload longer = payload;
  longer.path = "data/y.bin";
  put("data/y.bin", bytes);
  VerifiedPayloadStream grown(root_, longer);
  // Written after the stream has opened the file, so the size check has already passed with 22
  // bytes. The extra byte is found by reading to the end of the file, not by stopping at the
  // declared length.
  test::write_file(root_ / "data/y.bin", bytes + "!");
  EXPECT_EQ(failure_of([&] { grown.finish(); }),
            integrity("payload \"data/y.bin\" changed while being read: expected 22 bytes, read 23"));
}

// ---------------------------------------------------------------------------------------------
// Evaluator payload roots.

TEST(VerifiedPayloadRoot, ResolveEvaluatorPayloadRoot) {
  const auto table = std::make_shared<const DeclaredPayloadTable>(
      build_declared_payload_table(manifest_of({declared("kernels/pack/a.bin")})));
  const VerifiedArtifact artifact{"/r/art", table};

  // The payload root may be the artifact root or lie below it, and it is returned exactly as
  // written, with doubled slashes and trailing slash.
  for (const fs::path payload_root : {"/r/art", "/r/art/", "/r/art/kernels/pack", "/r//art/./kernels/"}) {
    SCOPED_TRACE(payload_root.native());
    // Taken before the call in each round, because the result of the previous round has been
    // released by then. One more holder afterwards means that the table is shared and not copied,
    // so it stays alive as long as the returned root does.
    const long holders = table.use_count();
    const EvaluatorPayloadRoot root = resolve_evaluator_payload_root(artifact, payload_root);
    EXPECT_EQ(root.artifact_root, artifact.root);
    EXPECT_EQ(root.payload_root.native(), payload_root.native());
    EXPECT_EQ(root.payload_table.get(), table.get());
    EXPECT_EQ(table.use_count(), holders + 1);
  }
  // The paths with ".." begin with the root's components and still lead out of it, so matching the
  // beginning is not enough. "/r/art2" and "/r/ar" guard against comparing characters instead of
  // components.
  for (const fs::path payload_root : {"/r/art2", "/r/ar", "/r", "/", "r/art/kernels", "/r/art/../art2",
                                      "/r/art/kernels/../../art2"}) {
    SCOPED_TRACE(payload_root.native());
    EXPECT_EQ(failure_of([&] { resolve_evaluator_payload_root(artifact, payload_root); }),
              security_failure("evaluator payload root escapes the artifact root"));
  }
}

}  // namespace
}  // namespace trindle
