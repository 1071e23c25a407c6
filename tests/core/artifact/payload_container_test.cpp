/*
 * Tests the evaluator payload container record and the opening of the container it describes. The
 * record is read from JSON, encoded to bytes, checked against a table of declared payloads, and
 * then used to open a packed file whose index must agree with it. Pure checks run on hand-built
 * records and tables, while the fixture tests pack real containers in a temporary directory. There
 * the order matters: put and pack come first, then the table is taken from the artifact, then the
 * container is opened. Most refusal tests start from a valid record and change one thing, so the
 * expected message can be tied to that change.
 */
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/text_rules.hpp"
#include "common/platform.hpp"
#include "json/json_error.hpp"
#include "json/record.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::Failure;
using test::failure_of;

const std::string kDigestA(64, 'a');
// Differs from kDigestA so that the digest of the index and the digest declared for the payload
// cannot be mixed up without a test noticing. Both satisfy the rule of 64 lowercase hexadecimal
// characters.
const std::string kDigestB(64, 'b');

// The baseline record that the other tests compare with or edit. Its values match
// extension_members() field by field, so a change here needs the same change there and in the
// array text below.
EvaluatorPayloadContainerExtension valid_extension() {
  return {"velmorra-evaluator-payload-container", 1, "kolvex-v1", "evaluators.kolvex", 2, 10, kDigestA};
}

// The record's fields as JSON object members, in declaration order.
std::string extension_members(std::string_view path = "evaluators.kolvex") {
  // The outer braces are left out so that a caller can append further members before closing the
  // object, which is how the unknown and duplicate field cases are built.
  return fmt::format(
      R"("kind": "velmorra-evaluator-payload-container", "schema_version": 1, "storage_abi": "kolvex-v1", )"
      R"("path": "{}", "member_count": 2, "unpacked_size_bytes": 10, "index_sha256": "{}")",
      path, kDigestA);
}

// Returns the reader's message, or "ok" when the text is accepted. No expected message equals
// "ok", so a text that is wrongly accepted shows up as a plain mismatch. Exceptions other than
// JsonReadError pass through to the test framework.
std::string read_error(std::string_view text) {
  try {
    EvaluatorPayloadContainerExtension::deserialize(text);
  } catch (const JsonReadError& error) {
    return error.message();
  }
  return "ok";
}

// ---------------------------------------------------------------------------------------------
// The extension record.

TEST(PayloadContainerExtension, ReadsTheObjectAndTheArrayForm) {
  EXPECT_EQ(EvaluatorPayloadContainerExtension::deserialize("{" + extension_members() + "}"), valid_extension());
  // The array form carries the values alone, so their positions must follow the declaration order
  // of the fields.
  const std::string array = fmt::format(
      R"(["velmorra-evaluator-payload-container", 1, "kolvex-v1", "evaluators.kolvex", 2, 10, "{}"])", kDigestA);
  EXPECT_EQ(EvaluatorPayloadContainerExtension::deserialize(array), valid_extension());
}

// The column depends on the kind of error. Unknown and duplicate fields point at the opening quote
// of the offending key: the brace and the seven members take 255 characters, then a comma and a
// blank, which gives 258 for both keys despite their different lengths. A missing field or a short
// array points at the closing bracket, at 48 and 84. A wrong type or range points at the first
// character of the value, at 1, 33 and 85.
TEST(PayloadContainerExtension, ReadingErrors) {
  const std::string members = extension_members();
  // 4294967296 is 2^32, one above the largest u32, so it is the smallest value that schema_version
  // must refuse. The -1 case shows that a negative count is reported and not wrapped to a large
  // u64.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"{" + members + R"(, "extra": 1})",
       "unknown field `extra`, expected one of `kind`, `schema_version`, `storage_abi`, `path`, `member_count`, "
       "`unpacked_size_bytes`, `index_sha256` at line 1 column 258"},
      {"{" + members + R"(, "path": "x"})", "duplicate field `path` at line 1 column 258"},
      {R"({"kind": "velmorra-evaluator-payload-container"})", "missing field `schema_version` at line 1 column 48"},
      {R"(["velmorra-evaluator-payload-container", 1, "kolvex-v1", "evaluators.kolvex", 2, 10])",
       "invalid length 6, expected struct EvaluatorPayloadContainerExtension with 7 elements at line 1 column 84"},
      {"null", "invalid type: unit value, expected struct EvaluatorPayloadContainerExtension at line 1 column 1"},
      {R"({"kind": "k", "schema_version": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"kind": "k", "schema_version": 1, "storage_abi": "a", "path": "p", "member_count": -1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_error(c.text), c.message);
  }
}

TEST(PayloadContainerExtension, EncodesTheFieldsInDeclarationOrder) {
  // Texts are a varint length and their bytes; 300 takes the two-byte form (FB, little-endian)
  // and 2^32 the eight-byte form (FD).
  const EvaluatorPayloadContainerExtension record{"kd", 1, "v1", "p/c", 300, 4'294'967'296, "ab"};
  // The buffer starts with one foreign byte to prove that encode appends to what is there and
  // neither clears nor overwrites it.
  std::vector<std::uint8_t> out{0xEE};
  record.encode(out);
  const std::vector<std::uint8_t> expected{
      0xEE,                                                  // already in the buffer
      0x02, 'k', 'd',                                        // kind
      0x01,                                                  // schema_version
      0x02, 'v', '1',                                        // storage_abi
      0x03, 'p', '/', 'c',                                   // path
      0xFB, 0x2C, 0x01,                                      // member_count 300
      0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // unpacked_size_bytes 2^32
      0x02, 'a', 'b',                                        // index_sha256
  };
  EXPECT_EQ(out, expected);

  // Needed because encode appends; without it the offsets below would count from the end of the
  // first record.
  out.clear();
  valid_extension().encode(out);
  // Four texts take a one-byte length plus their bytes (36, 9, 17 and 64) and the three small
  // integers take one byte each. That gives 37 + 1 + 10 + 18 + 1 + 1 + 65 = 133. The assertion is
  // fatal because the lines after it index into the buffer.
  ASSERT_EQ(out.size(), 1 + 36 + 1 + 1 + 9 + 1 + 17 + 1 + 1 + 1 + 64);
  EXPECT_EQ(out[0], 36);
  EXPECT_EQ(std::string(out.begin() + 1, out.begin() + 37), "velmorra-evaluator-payload-container");
}

// ---------------------------------------------------------------------------------------------
// Checking the record against the declared payloads.

Payload container_declaration(std::string path) {
  // Builds a declaration that passes the container check: evaluator-state role, octet-stream media
  // type and no process id. Its digest stands for the whole container file, which is why it
  // differs from the index digest in the record.
  Payload payload;
  payload.path = std::move(path);
  payload.role = PayloadRole::EvaluatorState;
  payload.media_type = "application/octet-stream";
  payload.sha256 = kDigestB;
  payload.target = Target{std::string(kHostTriple), {}};
  return payload;
}

TEST(PayloadContainerCheck, ReturnsTheDeclaration) {
  const DeclaredPayloadTable table{{"evaluators.kolvex", container_declaration("evaluators.kolvex")}};
  const Payload& declared = check_evaluator_payload_container_extension(valid_extension(), table);
  // Compares addresses, not contents: the result must be the table's own entry. A caller therefore
  // has to keep the table alive for as long as it uses the returned reference.
  EXPECT_EQ(&declared, &table.at("evaluators.kolvex"));
}

// Walks through the refusals of the record check. The record's own fields are judged before the
// table is consulted, and the declaration found there is judged last. Changing the order of the
// checks changes which message a record with two faults gets.
TEST(PayloadContainerCheck, FirstFailureWins) {
  using Edit = void (*)(EvaluatorPayloadContainerExtension&, Payload&);
  const auto compatibility = [](std::string holes) {
    return Failure{"Compatibility", "unsupported evaluator payload container kind/version/ABI: " + holes};
  };
  // One shared message covers a wrong media type, a wrong role and a process id, so the three
  // cases at the end of the list expect the same failure.
  const Failure root_state{"Artifact",
                           "evaluator payload container must be a root evaluator-state octet-stream payload"};
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; their generic
    // parameters are deduced from this signature.
    Edit edit;
    Failure failure;
  } cases[] = {
      {"schema 2", [](auto& e, auto&) { e.schema_version = 2; },
       compatibility(R"("velmorra-evaluator-payload-container"/2/kolvex-v1)")},
      {"abi", [](auto& e, auto&) { e.storage_abi = "kolvex-v2"; },
       compatibility(R"("velmorra-evaluator-payload-container"/1/kolvex-v2)")},
      {"kind case", [](auto& e, auto&) { e.kind = "VELMORRA-EVALUATOR-PAYLOAD-CONTAINER"; },
       compatibility(R"("VELMORRA-EVALUATOR-PAYLOAD-CONTAINER"/1/kolvex-v1)")},
      // The declaration moves along with the path, so the path rule alone refuses these.
      {"dot prefix", [](auto& e, auto& p) { e.path = p.path = "./evaluators.kolvex"; },
       {"Security", R"(evaluator payload container path "./evaluators.kolvex" is not a normalized confined relative path)"}},
      {"doubled slash", [](auto& e, auto& p) { e.path = p.path = "packs//evaluators.kolvex"; },
       {"Security",
        R"(evaluator payload container path "packs//evaluators.kolvex" is not a normalized confined relative path)"}},
      // Checked before the table: the path is not declared either.
      {"index digest case",
       [](auto& e, auto&) {
         // Two faults at once: an uppercase digit in the digest and a path the table does not
         // hold. Expecting the digest message proves that the digest format is judged before the
         // lookup.
         e.index_sha256[10] = 'A';
         e.path = "other.kolvex";
       },
       {"Artifact", "evaluator payload container index_sha256 must be 64 lowercase hexadecimal characters"}},
      {"undeclared", [](auto& e, auto&) { e.path = "other.kolvex"; },
       {"Security", R"(evaluator payload container "other.kolvex" is not a declared payload)"}},
      {"json", [](auto&, auto& p) { p.media_type = "application/json"; }, root_state},
      {"manifest role", [](auto&, auto& p) { p.role = PayloadRole::EvaluatorManifest; }, root_state},
      {"process scoped", [](auto&, auto& p) { p.process_id = "p1"; }, root_state},
      {"declared digest", [](auto&, auto& p) { p.sha256 = std::string(63, 'b') + "B"; },
       {"Artifact", "evaluator payload container payload SHA-256 must be 64 lowercase hexadecimal characters"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Record and declaration are rebuilt for each case, so an edit cannot leak into the next one.
    EvaluatorPayloadContainerExtension extension = valid_extension();
    Payload declared = container_declaration("evaluators.kolvex");
    c.edit(extension, declared);
    // Built after the edit because the key is copied from declared.path. With
    // "./evaluators.kolvex" the key moves too, so a lookup would succeed and only the path rule is
    // left to refuse the record.
    const DeclaredPayloadTable table{{declared.path, declared}};
    EXPECT_EQ(failure_of([&] { check_evaluator_payload_container_extension(extension, table); }), c.failure);
  }
}

// ---------------------------------------------------------------------------------------------
// Opening the container.

TEST(PayloadContainerSum, AddsLengthsAndRefusesOverflow) {
  // Sets the length alone, since the sum is expected to depend on no other part of an index entry.
  const auto entry = [](std::uint64_t length) {
    KolvexIndexEntry e;
    e.length = length;
    return e;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(sum_packed_member_lengths({}), 0u);
  // (max - 5) + 2 + 3 lands exactly on the largest u64, which must still be accepted.
  const std::vector<KolvexIndexEntry> fits{entry(kMax - 5), entry(2), entry(3)};
  EXPECT_EQ(sum_packed_member_lengths(fits), kMax);
  // (max - 5) + 3 + 3 is one more than the largest u64. Unchecked unsigned addition would wrap to
  // 0 and make a huge container look empty, so the sum has to throw instead.
  const std::vector<KolvexIndexEntry> overflows{entry(kMax - 5), entry(3), entry(3)};
  EXPECT_EQ(failure_of([&] { sum_packed_member_lengths(overflows); }),
            (Failure{"Integrity", "packed evaluator size exceeds u64"}));
}

// Gives each test a temporary directory in which it packs real containers. The helpers keep the
// steps in order: create an artifact, add files, pack, then open with the table as it stands after
// packing.
class PayloadContainerOpen : public ::testing::Test {
 protected:
  // The name becomes a subdirectory of the temporary directory, so a test that needs several
  // artifacts must give them different names to keep their files apart.
  test::EvaluatorArtifact artifact(const std::string& name) { return test::EvaluatorArtifact(dir_ / name); }

  // Three members of 4, 6 and 0 bytes, which is where the expected count of 3 and unpacked size of
  // 10 come from. The empty one shows that a member without bytes still counts. The bytes are
  // string literals, which live as long as the program, so the members can be returned without
  // tying them to a local buffer.
  static std::vector<KolvexMember> members() {
    return {KolvexMember("ostrel/a.bin", KolvexMemberKind::OstrelApplication, KolvexBytesSource{test::span_of("aaaa")}),
            KolvexMember("quillara/b.bin", KolvexMemberKind::QuillaraExactState,
                         KolvexBytesSource{test::span_of("bbbbbb")}),
            KolvexMember("color/c.bin", KolvexMemberKind::ColorContraction, KolvexBytesSource{test::span_of("")})};
  }

  static Failure open_failure(const test::EvaluatorArtifact& art, const EvaluatorPayloadContainerExtension& extension) {
    // The table is taken here, after the caller has packed, because the container must already be
    // declared in it; otherwise the failure would be about an undeclared payload.
    const DeclaredPayloadTable table = art.table();
    return failure_of([&] { open_evaluator_payload_container(art.root(), extension, table); });
  }

  test::TempDir dir_;
};

TEST_F(PayloadContainerOpen, OpensAnAuthenticatedContainer) {
  test::EvaluatorArtifact art = artifact("art");
  // An ordinary payload lies beside the container to show that unrelated declarations do not
  // disturb the opening.
  art.put("states/plain.bin", "plain");
  const EvaluatorPayloadContainerExtension extension = art.pack("packs/evaluators.kolvex", members());
  EXPECT_EQ(extension.member_count, 3u);
  EXPECT_EQ(extension.unpacked_size_bytes, 10u);
  const DeclaredPayloadTable table = art.table();
  const std::shared_ptr<const KolvexContainer> container =
      open_evaluator_payload_container(art.root(), extension, table);
  ASSERT_NE(container, nullptr);
  // The caller is the sole owner, so dropping this pointer releases the container; the opening
  // function keeps no reference of its own.
  EXPECT_EQ(container.use_count(), 1);
  ASSERT_EQ(container->layout().entries.size(), 3u);
  const auto member = read_kolvex_member(*container, "quillara/b.bin");
  EXPECT_EQ(std::string(member.begin(), member.end()), "bbbbbb");

  // An empty container passes with zero counts and the digest of its empty index.
  test::EvaluatorArtifact empty = artifact("empty");
  const EvaluatorPayloadContainerExtension none = empty.pack("evaluators.kolvex", {});
  EXPECT_EQ(none.member_count, 0u);
  EXPECT_EQ(none.unpacked_size_bytes, 0u);
  // The table and the container are both temporaries here. They live until the end of the full
  // expression, which is long enough for the call and for the look at the layout.
  EXPECT_TRUE(open_evaluator_payload_container(empty.root(), none, empty.table())->layout().entries.empty());
}

TEST_F(PayloadContainerOpen, TheManifestExtensionNamesTheContainer) {
  test::EvaluatorArtifact art = artifact("art");
  const EvaluatorPayloadContainerExtension extension = art.pack("evaluators.kolvex", members());
  const DeclaredPayloadTable table = art.table();
  // The "identity" extension is present in each manifest, so the case without a container entry
  // shows that other extensions are passed over, not that the map was empty.
  const auto manifest_with = [](std::optional<std::string> value) {
    ArtifactManifest manifest;
    manifest.extensions.emplace("identity", parse_json_document("{}"));
    if (value) manifest.extensions.emplace("evaluator_payload_container", parse_json_document(*value));
    return manifest;
  };

  // A manifest without the extension is no error: the result is a null pointer, which callers have
  // to tell apart from an opened container.
  EXPECT_EQ(parse_evaluator_payload_container(art.root(), manifest_with(std::nullopt), table), nullptr);
  // The doubled braces are format escapes for the single braces of the JSON object. The numbers
  // come from the packed record so that they agree with the index.
  const std::string object = fmt::format(
      R"({{"kind": "{}", "schema_version": 1, "storage_abi": "kolvex-v1", "path": "evaluators.kolvex", )"
      R"("member_count": {}, "unpacked_size_bytes": {}, "index_sha256": "{}"}})",
      extension.kind, extension.member_count, extension.unpacked_size_bytes, extension.index_sha256);
  const auto container = parse_evaluator_payload_container(art.root(), manifest_with(object), table);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->layout().entries.size(), 3u);

  const std::string invalid = R"(artifact extension "evaluator_payload_container" is invalid: )";
  // The same reading errors as for raw text, but without a line and column, because the value was
  // parsed with the manifest beforehand and has no text position left. The failure is raised as an
  // Artifact error with a prefix that names the extension.
  const struct {
    std::string value;
    std::string error;
  } cases[] = {
      {"null", "invalid type: unit value, expected struct EvaluatorPayloadContainerExtension"},
      {R"("evaluators.kolvex")",
       R"(invalid type: string "evaluators.kolvex", expected struct EvaluatorPayloadContainerExtension)"},
      {R"(["velmorra-evaluator-payload-container", 1, "kolvex-v1", "evaluators.kolvex", 3, 10])",
       "invalid length 6, expected struct EvaluatorPayloadContainerExtension with 7 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(failure_of([&] { parse_evaluator_payload_container(art.root(), manifest_with(c.value), table); }),
              (Failure{"Artifact", invalid + c.error}));
  }
}

TEST_F(PayloadContainerOpen, RecordMustAgreeWithTheAuthenticatedIndex) {
  test::EvaluatorArtifact art = artifact("art");
  const EvaluatorPayloadContainerExtension extension = art.pack("evaluators.kolvex", members());
  // A well-formed index digest taken from a different container. It passes the format rule, so the
  // comparison with the real index is what has to refuse it.
  const std::string other_index =
      artifact("other").pack("evaluators.kolvex", {KolvexMember("x", KolvexMemberKind::OstrelApplication,
                                                                KolvexBytesSource{test::span_of("x")})})
          .index_sha256;
  // A wrong member count and a wrong index digest share this message, while a wrong size has its
  // own. The member count starts at 3 and the size at 10, and both are moved by one in either
  // direction so that a one-sided comparison would be caught.
  const Failure metadata{"Integrity", "evaluator payload container metadata disagrees with its authenticated index"};
  const Failure size{"Integrity", "evaluator payload container unpacked size disagrees with its index"};
  using Edit = void (*)(EvaluatorPayloadContainerExtension&, const std::string&);
  const struct {
    const char* name;
    Edit edit;
    Failure failure;
  } cases[] = {
      {"one member too many", [](auto& e, const auto&) { e.member_count += 1; }, metadata},
      {"one member too few", [](auto& e, const auto&) { e.member_count -= 1; }, metadata},
      {"another index", [](auto& e, const auto& other) { e.index_sha256 = other; }, metadata},
      {"size one lower", [](auto& e, const auto&) { e.unpacked_size_bytes -= 1; }, size},
      {"size one higher", [](auto& e, const auto&) { e.unpacked_size_bytes += 1; }, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvaluatorPayloadContainerExtension edited = extension;
    // The other digest is passed as an argument because the edits are function pointers and cannot
    // capture it.
    c.edit(edited, other_index);
    EXPECT_EQ(open_failure(art, edited), c.failure);
  }
}

TEST_F(PayloadContainerOpen, RefusesAFileThatIsNotTheDeclaredOne) {
  test::EvaluatorArtifact art = artifact("art");
  const EvaluatorPayloadContainerExtension extension = art.pack("evaluators.kolvex", members());
  // Same size, one member byte changed: the whole-file digest no longer matches the declaration.
  const fs::path file = art.root() / "evaluators.kolvex";
  std::string bytes = test::read_file(file);
  // Flipping a bit with XOR guarantees a different byte whatever was there before, and keeps the
  // file length unchanged.
  bytes[64] ^= 0x01;
  test::write_file(file, bytes);
  EXPECT_EQ(open_failure(art, extension),
            (Failure{"Integrity", fmt::format("kolvex container {} payload digest mismatch", file.native())}));
}

TEST_F(PayloadContainerOpen, MembersMustNotShadowDeclaredPayloadsOrTheContainer) {
  const auto member = [](const char* path, KolvexMemberKind kind = KolvexMemberKind::OstrelApplication) {
    return KolvexMember(path, kind, KolvexBytesSource{test::span_of("m")});
  };
  // Each case names the payloads declared beside the container, the members packed into it and the
  // one member the error must mention. In the last case "z.bin" is refused for its kind and
  // "b.bin" for its name. By path the order is a, b, z, so "b.bin" is reported although "z.bin"
  // was packed first.
  const struct {
    const char* name;
    std::vector<const char*> declared;
    std::vector<KolvexMember> members;
    const char* named;
  } cases[] = {
      {"shadows a declared file", {"states/a.bin"}, {member("states/a.bin"), member("states/b.bin")}, "states/a.bin"},
      {"names the container", {}, {member("evaluators.kolvex")}, "evaluators.kolvex"},
      {"first bad member in path order", {"b.bin"},
       {member("z.bin", KolvexMemberKind::NativeLibrary), member("b.bin"), member("a.bin")}, "b.bin"},
  };
  // Numbers the artifact directories, since the cases share one temporary directory and pack a
  // container under the same name.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EvaluatorArtifact art = artifact(fmt::format("art{}", n++));
    for (const char* path : c.declared) art.put(path, "declared");
    const EvaluatorPayloadContainerExtension extension = art.pack("evaluators.kolvex", c.members);
    EXPECT_EQ(open_failure(art, extension),
              (Failure{"Integrity", fmt::format("invalid packed evaluator member \"{}\"", c.named)}));
  }
}

TEST_F(PayloadContainerOpen, OnlyEvaluatorStateKindsMayBePacked) {
  // Packing itself accepts these kinds; the refusal comes from opening the container as an
  // evaluator payload. The lookup result is dereferenced without a check, so only codes that have
  // a kind may be listed here.
  for (const std::uint16_t code : {1, 2, 3, 4, 5, 7, 8, 9, 10}) {
    const KolvexMemberKind kind = *kolvex_member_kind_from_code(code);
    SCOPED_TRACE(kolvex_member_kind_name(kind));
    test::EvaluatorArtifact art = artifact(fmt::format("kind{}", code));
    const EvaluatorPayloadContainerExtension extension =
        art.pack("evaluators.kolvex", {KolvexMember("m/x.bin", kind, KolvexBytesSource{test::span_of("x")})});
    const DeclaredPayloadTable table = art.table();
    // These three codes are the accepted ones. A new kind that may be packed has to be added both
    // to the list above and to this condition.
    if (code == 1 || code == 2 || code == 10) {
      EXPECT_NE(open_evaluator_payload_container(art.root(), extension, table), nullptr);
    } else {
      EXPECT_EQ(open_failure(art, extension), (Failure{"Integrity", R"(invalid packed evaluator member "m/x.bin")"}));
    }
  }
}

}  // namespace
}  // namespace trindle
