/*
 * Tests reading a recurrence process-binding payload, both as raw bytes and as a declared file of
 * an artifact. The fixture writes a tiny plan's runtime into a temporary artifact and keeps the
 * plan, options and records, from which it can encode the same payload again with edits. Decoder
 * tests hand such bytes straight to decode_recurrence_process_binding along with the fixture's
 * context, so they isolate the format and identity checks. Loader tests open the artifact instead
 * and vary the payload's declaration or the process directory.
 */
#include "engine/recurrence/load/process_binding.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform.hpp"
#include "artifact/evaluator_test_support.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::BindingPayloadSpec;
using test::compatibility;
using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;
using test::security;

// A tiny plan's container and binding written into an artifact, and the binding decoded again
// from a payload the test writes from the same spec, edited.
struct BindingPayloadFixture {
  // Members are initialized in declaration order, and files takes its root from dir, so dir must
  // stay above it.
  test::TempDir dir;
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  test::EvaluatorArtifact files{dir.path()};
  // Kept after construction because payload() builds its spec from the plan and these options;
  // without an edit, the result agrees with the records written to the artifact.
  test::RecurrenceRuntimeOptions options;
  test::RecurrenceRuntimeRecords records;
  Target declared{std::string(kHostTriple), {}};

  // The configure callback has to run before the runtime is written. Options changed afterwards
  // would reach payload() but not the records, and the two would disagree.
  explicit BindingPayloadFixture(const std::function<void(test::RecurrenceRuntimeOptions&)>& configure = {}) {
    if (configure) configure(options);
    records = test::write_recurrence_runtime(files.root(), files.payloads, plan, test::encode_to_bytes(plan), options);
  }

  // The edit is applied to the spec before encoding, so a case can change one field and leave the
  // writer to lay out the rest.
  std::vector<std::uint8_t> payload(const std::function<void(BindingPayloadSpec&)>& edit = {}) const {
    BindingPayloadSpec spec = test::binding_payload_spec(plan, options);
    if (edit) edit(spec);
    return test::write_binding_payload(spec);
  }
  // Bypasses the artifact: the bytes are checked against the records' context and the declared
  // target, not against a payload declaration or its digest.
  Outcome decode(const std::vector<std::uint8_t>& bytes) const {
    return outcome_of([&] { decode_recurrence_process_binding(bytes, records.context(), declared); });
  }
  Outcome decode_edited(const std::function<void(BindingPayloadSpec&)>& edit) const { return decode(payload(edit)); }
};

TEST(RecurrenceProcessBinding, LoadsTheDeclaredPayloadAndItsCatalog) {
  BindingPayloadFixture f;
  const VerifiedArtifact artifact = f.files.open();
  // The full path: the loader finds the payload under the process directory in the opened
  // artifact, then decodes it.
  const ProcessBindingPayload loaded =
      load_recurrence_process_binding(artifact, f.records.process_directory, f.records.context());
  EXPECT_EQ(loaded.remap, f.records.binding.remap);
  const ProcessExecutorCatalog& catalog = loaded.catalog;
  EXPECT_EQ(catalog.target.triple, kHostTriple);
  EXPECT_EQ(catalog.target.backend, RecurrenceProcessExecutorBackend::Cpp);
  // The catalog domain is the plan's executor count, the same value that the remap's executor
  // count has to match.
  EXPECT_EQ(catalog.domain, f.plan.direct_executor_count());
  EXPECT_EQ(catalog.identities.runtime_layout, f.plan.runtime_layout_digest());
  EXPECT_EQ(catalog.identities.direct_template_catalog, f.plan.direct_template_catalog_digest());
  ASSERT_EQ(catalog.descriptors.size(), 4u);
  EXPECT_EQ(catalog.descriptors[3].role, DirectExecutorRole::Closure);
}

TEST(RecurrenceProcessBinding, RefusesPayloadsThatDisagreeWithTheManifest) {
  struct BindingCase {
    std::string name;
    std::function<void(BindingPayloadSpec&)> edit;
    Outcome outcome;
  };
  // Shared by several rows: an empty or different process key and a zero support word count all
  // end in this message.
  const std::string inconsistent = "recurrence process-binding payload is inconsistent";
  const std::string identities = "recurrence process-executor identities disagree with execution.json";
  // Some rows fix the order of checks. The domain row also zeroes a digest, yet must report the
  // domain, so that comparison comes first. An all-zero compiled-model digest gets an error of its
  // own, while one flipped bit is an identity mismatch. The flips sit at bytes 0, 31 and 5 of
  // different digests, so comparing just a leading part would miss one. The descriptor count of 5
  // exceeds the domain of 4.
  const std::vector<BindingCase> cases = {
      {"as written", [](BindingPayloadSpec&) {}, ok()},
      {"empty process key", [](BindingPayloadSpec& s) { s.process_key.clear(); }, integrity(inconsistent)},
      {"another key of the same length", [](BindingPayloadSpec& s) { s.process_key = "p2"; }, integrity(inconsistent)},
      {"one trailing byte", [](BindingPayloadSpec& s) { s.records.back().push_back(0); },
       integrity("recurrence process-binding payload has trailing bytes")},
      {"domain 11 against remap count 10, before the digests",
       [](BindingPayloadSpec& s) {
         s.remap.direct_executors.count = 10;
         s.catalog_domain = 11;
         s.digests.runtime_layout = {};
       },
       integrity("recurrence executor catalog domain disagrees with its process remap")},
      {"tag 3", [](BindingPayloadSpec& s) { s.backend_tag = 3; },
       compatibility("unsupported recurrence process-executor backend tag 3")},
      {"portable byte 2", [](BindingPayloadSpec& s) { s.portable = 2; },
       artifact("recurrence executor portability is not a canonical boolean")},
      {"32-bit", [](BindingPayloadSpec& s) { s.pointer_width = 32; },
       compatibility("recurrence process executors require a 64-bit little-endian target")},
      {"big-endian", [](BindingPayloadSpec& s) { s.endianness = 1; },
       compatibility("recurrence process executors require a 64-bit little-endian target")},
      {"zero layout digest", [](BindingPayloadSpec& s) { s.digests.runtime_layout = {}; },
       artifact("runtime layout digest must not be all zero")},
      {"zero compiled model", [](BindingPayloadSpec& s) { s.digests.compiled_model = {}; },
       artifact("compiled model digest must not be all zero")},
      {"other compiled model", [](BindingPayloadSpec& s) { s.digests.compiled_model[0] ^= 1; }, integrity(identities)},
      {"other root schedule", [](BindingPayloadSpec& s) { s.digests.root_schedule[31] ^= 1; }, integrity(identities)},
      {"other process digest", [](BindingPayloadSpec& s) { s.digests.process[5] ^= 1; }, integrity(identities)},
      {"support word count 0", [](BindingPayloadSpec& s) { s.support_word_count = 0; }, integrity(inconsistent)},
      {"other support word", [](BindingPayloadSpec& s) { s.support_words = {2}; },
       integrity("recurrence process support mask is inconsistent")},
      {"magic", [](BindingPayloadSpec& s) { s.magic = "KOLRDBN3"; },
       compatibility("unsupported recurrence process-binding payload")},
      {"version 3", [](BindingPayloadSpec& s) { s.version = 3; },
       compatibility("unsupported recurrence process-binding version")},
      {"header size", [](BindingPayloadSpec& s) { s.header_size = 345; },
       compatibility("unsupported recurrence process-binding version")},
      {"empty target", [](BindingPayloadSpec& s) { s.target.clear(); },
       artifact("recurrence process-executor target is empty")},
      {"target not UTF-8", [](BindingPayloadSpec& s) { s.target = "\xff"; },
       artifact("recurrence executor target is not UTF-8")},
      {"foreign target", [](BindingPayloadSpec& s) { s.target = "riscv64-unknown-linux-gnu"; },
       compatibility("target-native recurrence executors are incompatible with this host")},
      {"empty CPU feature", [](BindingPayloadSpec& s) { s.cpu_features = {""}; },
       artifact("executor CPU feature is empty")},
      {"remap changes reordered",
       [](BindingPayloadSpec& s) { s.remap.direct_executors.changes = {{1, 0}, {0, 1}}; },
       integrity("recurrence process-binding binary remap disagrees with execution.json")},
      {"descriptor count above the domain", [](BindingPayloadSpec& s) { s.descriptor_count = 5; },
       integrity("recurrence process-executor descriptor count is outside its catalog domain")},
  };
  // The manifest's remap swaps executors 0 and 1, so the payload lists the same two changes.
  BindingPayloadFixture f([](test::RecurrenceRuntimeOptions& o) {
    o.remap = test::identity_process_remap(3, 1, 1, 1, 1, 4, 0);
    // The order of the entries counts as well as their content: the reordered row describes the
    // same swap as {1, 0}, {0, 1} and is refused.
    o.remap->direct_executors.changes = {{0, 1}, {1, 0}};
  });
  // One fixture can serve all rows, because decode_edited is const and edits a new spec on each
  // call.
  for (const BindingCase& c : cases) EXPECT_EQ(f.decode_edited(c.edit), c.outcome) << c.name;
  std::vector<std::uint8_t> short_header = f.payload();
  // At 343 bytes the fixed header is incomplete. The refusal is the one given for a wrong magic,
  // not a truncation error.
  short_header.resize(343);
  EXPECT_EQ(f.decode(short_header), compatibility("unsupported recurrence process-binding payload"));
}

TEST(RecurrenceProcessBinding, EveryPrefixAndByteChangeFailsCleanlyOrDecodes) {
  BindingPayloadFixture f;
  const std::vector<std::uint8_t> valid = f.payload();
  // If the untouched payload did not decode, the prefix checks below would pass for the wrong
  // reason, so the test stops here.
  ASSERT_EQ(f.decode(valid), ok());
  // Every proper prefix must be refused, from no bytes at all to one byte short of the whole.
  for (std::size_t cut = 0; cut < valid.size(); ++cut) {
    const std::vector<std::uint8_t> prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(f.decode(prefix), ok()) << cut;
  }
  for (std::size_t at = 0; at < valid.size(); ++at) {
    // The masks flip the lowest bit, the highest bit and the whole byte: 0x01 becomes 0x00, 0x81
    // and 0xFE. No outcome is asserted, because some changes may still give a valid payload.
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      // A new copy each time keeps the damage to a single byte.
      std::vector<std::uint8_t> changed = valid;
      changed[at] ^= flip;
      f.decode(changed);  // any outcome but a crash or a sanitizer report
    }
  }
}

TEST(RecurrenceProcessBinding, RefusesPayloadsOutsideTheirDeclaration) {
  struct DeclarationCase {
    std::string name;
    // Edits the declaration of the payload in the artifact, not its bytes.
    std::function<void(Payload&)> edit;
    Outcome outcome;
  };
  const std::string disagrees = "recurrence process-binding payload disagrees with execution.json";
  // The first four rows disagree with the manifest about owner, digest or role and are integrity
  // errors. The last two concern the kind of file, and are security errors.
  const std::vector<DeclarationCase> cases = {
      {"another process", [](Payload& p) { p.process_id = "p9"; }, integrity(disagrees)},
      {"a root payload", [](Payload& p) { p.process_id.reset(); }, integrity(disagrees)},
      {"another digest", [](Payload& p) { p.sha256 = std::string(64, '0'); }, integrity(disagrees)},
      {"compiled-model role", [](Payload& p) { p.role = PayloadRole::CompiledModel; p.target.reset(); },
       integrity(disagrees)},
      {"JSON media type", [](Payload& p) { p.media_type = "application/json"; },
       security("recurrence process-binding payload must be a non-executable octet stream")},
      {"executable", [](Payload& p) { p.executable = true; },
       security("recurrence process-binding payload must be a non-executable octet stream")},
  };
  for (const DeclarationCase& c : cases) {
    // Each row needs its own fixture, since the edit changes the payload list that the artifact is
    // opened from.
    BindingPayloadFixture f;
    // Relies on the binding being the last payload the runtime writer appends; if another came
    // after it, the edits would hit the wrong declaration.
    c.edit(f.files.payloads.back());
    // Opening happens outside outcome_of, so an edited declaration must still be one that open()
    // accepts. A refusal here would not be compared with the row's outcome.
    const VerifiedArtifact artifact = f.files.open();
    EXPECT_EQ(outcome_of([&] { load_recurrence_process_binding(artifact, f.records.process_directory, f.records.context()); }),
              c.outcome)
        << c.name;
  }
  BindingPayloadFixture f;
  const VerifiedArtifact artifact = f.files.open();
  // The directory lies beside the artifact root instead of under it, and is refused for that
  // before any payload lookup is reported.
  EXPECT_EQ(outcome_of([&] { load_recurrence_process_binding(artifact, f.dir.path().parent_path() / "p1", f.records.context()); }),
            security("recurrence process root escapes the artifact"));
  // This directory is inside the root, but no payload is declared for p2, so the error names the
  // path relative to the artifact.
  EXPECT_EQ(outcome_of([&] { load_recurrence_process_binding(artifact, f.dir.path() / "processes" / "p2", f.records.context()); }),
            security("artifact path \"processes/p2/recurrence-binding.bin\" is not a declared payload"));
}

}  // namespace
}  // namespace trindle
