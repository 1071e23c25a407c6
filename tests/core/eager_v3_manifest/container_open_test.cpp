// Opening a published eager runtime container against the reference its execution manifest pins,
// and the checks of that reference on its own.
#include "engine/eager/manifest/container_open.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "eager/container/format.hpp"
#include "eager/container/publish.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/writer.hpp"
#include "support/eager_member_edit.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

namespace fs = std::filesystem;


// A digest text of 64 lowercase hexadecimal characters that names no file here.
const std::string kOpenOtherDigest = digest_to_text(sha256(std::string_view("another file")));

// Each character goes in as unsigned char because std::toupper is undefined for negative values.
// The digest cases use this to keep the length at 64 and break only the lower-case rule. A digest
// made of decimal digits alone would come back unchanged, so the text passed in needs at least one
// letter from a to f.
std::string open_upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// A manifest whose plan pins the container with these figures, every other field left empty.
EagerV3ExecutionManifest open_manifest(const Sha256Digest& file_sha256, std::uint64_t size,
                                       const Sha256Digest& index_sha256, std::uint64_t unpacked) {
  EagerV3ExecutionManifest manifest;
  // The initializer is positional: kind, schema, storage ABI, path, size, file digest, member
  // count, unpacked size, index digest. Both digests are texts and both sizes are integers, so
  // swapping two of them would still compile. The member count stays the constant whatever the
  // file holds, which is what lets a container with an added member fail on its count.
  manifest.plan.runtime_container = {"velmorra-eager-runtime-container",
                                     1,
                                     std::string(kEagerRuntimeStorageAbi),
                                     std::string(kEagerRuntimeContainerPath),
                                     size,
                                     digest_to_text(file_sha256),
                                     kEagerRuntimeMemberCount,
                                     unpacked,
                                     digest_to_text(index_sha256)};
  return manifest;
}

// The reference plan published as "eager-runtime.kolvex", with the manifest that its publication
// record gives.
class EagerContainerOpen : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the container is published afresh
  // each time and a test may overwrite the file without affecting the next one.
  void SetUp() override {
    published_ = publish_eager_runtime_container(reference_eager_plan().plan, path_);
    // The figures come from the publication record and not from reading the file back, so a
    // successful open also shows that the record describes the file that was written.
    manifest_ = open_manifest(published_.file_sha256, published_.container_length, published_.index_sha256,
                              published_.unpacked_size);
  }

  // Opens the file anew on each call, so a test that has just rewritten it sees the new bytes. The
  // path goes along with the opened file because refusals name it, as the expected digest messages
  // show.
  KolvexContainer open(const fs::path& path, const EagerV3ExecutionManifest& manifest) const {
    return open_eager_container_with_reference(open_read(path), path, manifest);
  }

  // Writes the edited members as a container and opens it with a manifest taken from that file,
  // so that the edit is the only fault.
  Outcome open_rebuilt(const EagerMemberEdit& edit) const {
    // The published file under path_ stays untouched. Each call writes to this same name, so the
    // cases of a table must run one after the other, as the loop in MemberInventoryIsChecked does.
    const fs::path rebuilt = dir_ / "rebuilt.kolvex";
    const KolvexLayout layout = edit.write(rebuilt);
    // The unpacked size is the sum of the entry lengths: two members of 100 and 28 bytes would
    // give 128. Header, index and other bytes between members do not count. The case "rebuilt
    // unchanged" would fail if the opening counted differently.
    std::uint64_t unpacked = 0;
    for (const KolvexIndexEntry& entry : layout.entries) unpacked += entry.length;
    // The digest is taken over the finished file, after the edit, so the whole-file digest check
    // passes and the opening goes on to the members. With the figures of the published container,
    // an edit that changes a byte would already stop at that check.
    const EagerV3ExecutionManifest manifest =
        open_manifest(sha256(read_file(rebuilt)), layout.file_size, layout.index_sha256, unpacked);
    return outcome_of([&] { open(rebuilt, manifest); });
  }

  // Opens the published file with its digest alone, without a manifest. Tests use it to reach the
  // layout and the members as raw material, apart from the checks that they examine.
  KolvexContainer open_plain() const { return open_kolvex_container(open_read(path_), path_, published_.file_sha256); }

  TempDir dir_;
  // Initialized from dir_, so dir_ must stay declared above it: members are initialized in the
  // order of their declaration.
  fs::path path_ = dir_ / "eager-runtime.kolvex";
  PublishedEagerContainer published_;
  EagerV3ExecutionManifest manifest_;
};

// The accepted baseline. The refusal tests below start from the same file and manifest, so their
// single changes can be blamed for the refusal only while this test passes.
TEST_F(EagerContainerOpen, PublishedContainerOpens) {
  const KolvexContainer container = open(path_, manifest_);
  EXPECT_EQ(container.layout().index_sha256, published_.index_sha256);
  // The container keeps the whole file, headers included, so its byte count is compared with the
  // container length and not with the unpacked size.
  EXPECT_EQ(container.bytes().size(), published_.container_length);
  ASSERT_EQ(container.layout().entries.size(), kEagerRuntimeMemberCount);
  // Members may share a section kind: the direct coefficients carry Closures, as the closures do.
  EXPECT_EQ(parse_eager_section_header(read_kolvex_member(container, "tables/direct-coefficients.bin")).kind,
            EagerSectionKind::Closures);
}

// One changed byte fails on the whole-file digest, whether it lies in a member's section header or
// in the container header: no member and no layout is looked at first.
TEST_F(EagerContainerOpen, ChangedByteFailsOnTheFileDigest) {
  std::uint64_t closures_at = 0;
  {
    // The inner scope ends this container before the file is rewritten below. Only the offset is
    // carried out of it.
    const KolvexContainer container = open_plain();
    // The offset counts from the start of the file, which is why it can index the file's bytes
    // directly in the loop.
    closures_at = find_kolvex_member(container, "tables/closures.bin").offset;
  }
  const std::string original = read_file(path_);
  for (const std::uint64_t at : {closures_at + 12, std::uint64_t{0}}) {  // 12: the section kind
    // Each round starts from the original bytes. Otherwise the second round would carry the first
    // change too, and would no longer test byte 0 alone.
    std::string bytes = original;
    // An exclusive or with a nonzero value changes the byte whatever it held: 0x04 becomes 0x07,
    // and 0x03 becomes 0x00. The length stays the same, so the manifest's size still fits and only
    // the digest can tell the files apart.
    bytes[at] ^= 0x03;
    write_file(path_, bytes);
    EXPECT_EQ(outcome_of([&] { open(path_, manifest_); }),
              integrity("kolvex container " + display_path(path_) + " payload digest mismatch"))
        << "byte " << at;
  }
}

// The manifest's figures against the published file, each case a change of the reference.
TEST_F(EagerContainerOpen, ManifestFiguresAreCheckedInOrder) {
  const std::string size_mismatch = "eager runtime KOLVEX size does not match execution manifest";
  const std::string digest_text = " SHA-256 must be 64 lowercase hexadecimal characters";
  // Copies of the good digests, from which the cases derive wrong ones. The lambdas hold them by
  // reference, which works because the table is used up within this function.
  const std::string file_digest = manifest_.plan.runtime_container.sha256;
  const std::string index_digest = manifest_.plan.runtime_container.index_sha256;
  struct Case {
    const char* name;
    std::function<void(EagerV3RuntimeContainer&)> change;
    Outcome expected;
  };
  // Cases with two changes fix the order of the checks, since only the earlier refusal is
  // expected. The cases with one change measure the boundaries. Moving the unpacked size by one
  // must still leave it nonzero and no larger than the container, or the check of the reference
  // record would refuse first with another message. The same holds for the size made one smaller.
  const std::vector<Case> cases = {
      {"file digest of another file", [&](auto& r) { r.sha256 = kOpenOtherDigest; },
       integrity("kolvex container " + display_path(path_) + " payload digest mismatch")},
      {"size one larger", [](auto& r) { r.size_bytes += 1; }, integrity(size_mismatch)},
      {"size one smaller", [](auto& r) { r.size_bytes -= 1; }, integrity(size_mismatch)},
      {"size before index digest", [&](auto& r) {
         // Both figures are wrong here, and the size is the one reported, so it is compared before
         // the index digest.
         r.size_bytes += 1;
         r.index_sha256 = kOpenOtherDigest;
       },
       integrity(size_mismatch)},
      {"index digest of another file", [&](auto& r) { r.index_sha256 = kOpenOtherDigest; },
       integrity("eager runtime KOLVEX index digest mismatch")},
      {"index digest given as the file digest", [&](auto& r) { r.index_sha256 = file_digest; },
       integrity("eager runtime KOLVEX index digest mismatch")},
      {"unpacked size one larger", [](auto& r) { r.unpacked_size_bytes += 1; },
       integrity("eager runtime KOLVEX unpacked size does not match execution manifest")},
      {"unpacked size one smaller", [](auto& r) { r.unpacked_size_bytes -= 1; },
       integrity("eager runtime KOLVEX unpacked size does not match execution manifest")},
      {"file digest in upper case", [&](auto& r) { r.sha256 = open_upper(file_digest); },
       artifact("eager runtime container" + digest_text)},
      {"file digest of 63 characters", [&](auto& r) { r.sha256 = file_digest.substr(1); },
       artifact("eager runtime container" + digest_text)},
      {"file digest of 65 characters", [&](auto& r) { r.sha256 = file_digest + "0"; },
       artifact("eager runtime container" + digest_text)},
      {"index digest in upper case", [&](auto& r) { r.index_sha256 = open_upper(index_digest); },
       artifact("eager runtime index" + digest_text)},
      {"index digest of 63 characters", [&](auto& r) { r.index_sha256 = index_digest.substr(1); },
       artifact("eager runtime index" + digest_text)},
      {"index digest of 65 characters", [&](auto& r) { r.index_sha256 = index_digest + "0"; },
       artifact("eager runtime index" + digest_text)},
      {"reference record before the file", [&](auto& r) {
         // The wrong digest would fail against the file, yet the kind is reported: the reference
         // record is checked in itself before the file's digest counts.
         r.kind = "other";
         r.sha256 = kOpenOtherDigest;
       },
       compatibility("unsupported eager runtime container kind other")},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so faults do not pile up and manifest_ stays valid for the
    // next case.
    EagerV3ExecutionManifest manifest = manifest_;
    c.change(manifest.plan.runtime_container);
    EXPECT_EQ(outcome_of([&] { open(path_, manifest); }), c.expected) << c.name;
  }
}

// The member inventory, each case a container rebuilt from the published members with some of
// them changed and pinned by its own figures.
TEST_F(EagerContainerOpen, MemberInventoryIsChecked) {
  // Stays open for the whole test as the source of each edit. That works because open_rebuilt
  // writes to another file.
  const KolvexContainer published = open_plain();
  struct Case {
    const char* name;
    std::function<void(EagerMemberEdit&)> change;
    Outcome expected;
  };
  // The added member has a path outside the inventory as well, yet the count is what is reported,
  // so the count is checked before the paths. An unknown path can therefore only be reported when
  // the total is right, which is why that case renames a member instead of adding one.
  const std::vector<Case> cases = {
      {"rebuilt unchanged", [](EagerMemberEdit&) {}, ok()},
      {"shared section kind written again",
       [](EagerMemberEdit& e) { e.set_section_kind("tables/direct-coefficients.bin", EagerSectionKind::Closures); },
       ok()},
      {"a 46th member",
       [](EagerMemberEdit& e) { e.add("tables/extra.bin", KolvexMemberKind::EagerRuntimeTable, "tables/closures.bin"); },
       integrity("eager runtime KOLVEX member count does not match execution manifest")},
      {"unknown path", [](EagerMemberEdit& e) { e.rename("tables/values.bin", "tables/value-slots.bin"); },
       security("unexpected eager runtime KOLVEX member path \"tables/value-slots.bin\"")},
      {"member kind",
       [](EagerMemberEdit& e) { e.set_kind("tables/closures.bin", KolvexMemberKind::EagerRuntimeMetadata); },
       integrity("eager runtime KOLVEX member \"tables/closures.bin\" has kind EagerRuntimeMetadata, "
                 "expected EagerRuntimeTable")},
      {"section kind",
       [](EagerMemberEdit& e) { e.set_section_kind("tables/closures.bin", EagerSectionKind::Finalizations); },
       integrity("eager runtime KOLVEX member \"tables/closures.bin\" has section kind Finalizations, "
                 "expected Closures")},
      {"member kind before section kind",
       [](EagerMemberEdit& e) {
         // One member with two faults: its kind in the container index is compared before the kind
         // in its own section header.
         e.set_kind("metadata/core.bin", KolvexMemberKind::EagerRuntimeTable);
         e.set_section_kind("metadata/core.bin", EagerSectionKind::Stages);
       },
       integrity("eager runtime KOLVEX member \"metadata/core.bin\" has kind EagerRuntimeTable, "
                 "expected EagerRuntimeMetadata")},
      {"damaged section header", [](EagerMemberEdit& e) { e.damage_section_magic("tables/stages.bin"); },
       integrity("invalid eager runtime section magic")},
      {"first fault in path order",
       [](EagerMemberEdit& e) {
         // Three members are faulty, and "catalogs/" sorts before "reductions/" and "tables/". The
         // section kind of the catalog is reported although a later member has a wrong member
         // kind, so the checks finish one member before they go on to the next, and do not run one
         // check over all members first.
         e.rename("tables/values.bin", "tables/zz.bin");
         e.set_kind("reductions/groups.bin", KolvexMemberKind::EagerRuntimeMetadata);
         e.set_section_kind("catalogs/exact-factors.bin", EagerSectionKind::Metadata);
       },
       integrity("eager runtime KOLVEX member \"catalogs/exact-factors.bin\" has section kind Metadata, "
                 "expected ExactFactors")},
  };
  for (const Case& c : cases) {
    EagerMemberEdit edit(published);
    c.change(edit);
    EXPECT_EQ(open_rebuilt(edit), c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The reference record alone.

EagerV3RuntimeContainer open_valid_reference() {
  // The accepted values are spelled out instead of taken from the constants that open_manifest
  // uses, so this test states them independently. The figures describe no real file, as only the
  // record is checked. 4000 unpacked bytes fit in 4096, and both digests contain letters, which
  // the upper-case cases need.
  return {"velmorra-eager-runtime-container",
          1,
          "kolvex-v1",
          "eager-runtime.kolvex",
          4096,
          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
          45,
          4000,
          "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"};
}

TEST(EagerContainerOpenReference, ChecksRunInOrder) {
  const EagerV3RuntimeContainer valid = open_valid_reference();
  // One message covers both ends of the range, zero and more than the size, so the case name is
  // what tells them apart in a failure.
  const std::string unpacked = "eager runtime unpacked size must be nonzero and not exceed the container size";
  const std::string members = "eager runtime container must declare exactly 45 members";
  const std::string path = "eager runtime container path must be exactly eager-runtime.kolvex";
  const std::string digest_text = " SHA-256 must be 64 lowercase hexadecimal characters";
  // The largest 64-bit value shows up arithmetic that wraps. A bound written as unpacked < size +
  // 1 would compare with 0 here and refuse a valid record.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::function<void(EagerV3RuntimeContainer&)> change;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ok()},
      {"kind", [](auto& r) { r.kind = "velmorra-runtime-container"; },
       compatibility("unsupported eager runtime container kind velmorra-runtime-container")},
      {"kind before path", [](auto& r) {
         // Two faults with different error kinds: the compatibility refusal of the kind comes
         // before the security refusal of the path.
         r.kind = "other";
         r.path = "../eager-runtime.kolvex";
       },
       compatibility("unsupported eager runtime container kind other")},
      {"schema", [](auto& r) { r.schema_version = 2; },
       compatibility("unsupported eager runtime container schema 2")},
      {"storage ABI", [](auto& r) { r.storage_abi = "kolvex-v2"; },
       compatibility("unsupported eager runtime storage ABI \"kolvex-v2\"")},
      {"path with a directory", [](auto& r) { r.path = "process/eager-runtime.kolvex"; }, security(path)},
      {"path in upper case", [](auto& r) { r.path = "EAGER-RUNTIME.KOLVEX"; }, security(path)},
      {"44 members", [](auto& r) { r.member_count = 44; }, integrity(members)},
      {"46 members", [](auto& r) { r.member_count = 46; }, integrity(members)},
      {"empty", [](auto& r) { r.size_bytes = 0; }, artifact("eager runtime container must not be empty")},
      {"empty before unpacked size", [](auto& r) {
         // A zero unpacked size is a fault of its own, so this case shows that the emptiness of
         // the container is tested first.
         r.size_bytes = 0;
         r.unpacked_size_bytes = 0;
       },
       artifact("eager runtime container must not be empty")},
      {"unpacked equal to size", [](auto& r) { r.unpacked_size_bytes = r.size_bytes; }, ok()},
      {"unpacked one more than size", [](auto& r) { r.unpacked_size_bytes = r.size_bytes + 1; }, artifact(unpacked)},
      {"unpacked zero", [](auto& r) { r.unpacked_size_bytes = 0; }, artifact(unpacked)},
      {"unpacked zero at the largest size", [&](auto& r) {
         // No unpacked size can exceed this container size, so the refusal can only come from the
         // rule against zero.
         r.size_bytes = kLargest;
         r.unpacked_size_bytes = 0;
       },
       artifact(unpacked)},
      {"unpacked largest at the largest size",
       [&](auto& r) {
         // Equality is allowed at the top of the range too, just as 4096 unpacked bytes in 4096
         // are in the smaller case above.
         r.size_bytes = kLargest;
         r.unpacked_size_bytes = kLargest;
       }, ok()},
      {"file digest in upper case", [&](auto& r) { r.sha256 = open_upper(valid.sha256); },
       artifact("eager runtime container" + digest_text)},
      {"file digest of 63 characters", [&](auto& r) { r.sha256 = valid.sha256.substr(1); },
       artifact("eager runtime container" + digest_text)},
      {"file digest of 65 characters", [&](auto& r) { r.sha256 = valid.sha256 + "a"; },
       artifact("eager runtime container" + digest_text)},
      {"index digest in upper case", [&](auto& r) { r.index_sha256 = open_upper(valid.index_sha256); },
       artifact("eager runtime index" + digest_text)},
      {"index digest of 63 characters", [&](auto& r) { r.index_sha256 = valid.index_sha256.substr(1); },
       artifact("eager runtime index" + digest_text)},
      {"index digest of 65 characters", [&](auto& r) { r.index_sha256 = valid.index_sha256 + "a"; },
       artifact("eager runtime index" + digest_text)},
      {"file digest before index digest", [](auto& r) {
         // Neither text is a digest, and the one reported is that of the file, so it is checked
         // before the index digest.
         r.sha256 = "";
         r.index_sha256 = "";
       },
       artifact("eager runtime container" + digest_text)},
  };
  for (const Case& c : cases) {
    EagerV3RuntimeContainer reference = valid;
    c.change(reference);
    EXPECT_EQ(outcome_of([&] { check_eager_container_reference(reference); }), c.expected) << c.name;
  }
}

// The text is the well-known SHA-256 of "abc", so the comparison would catch swapped hexadecimal
// digits or reversed bytes. The second argument opens the refusal message, here as "test SHA-256
// must be ...".
TEST(EagerContainerOpenReference, DecodesDigestText) {
  EXPECT_EQ(decode_sha256_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "test"),
            sha256(std::string_view("abc")));
  // A space in place of the first digit.
  EXPECT_EQ(outcome_of([] {
              // The space keeps the length at 64, so the refusal has to come from the character
              // check. A number parser that skips leading blanks would let it through.
              decode_sha256_hex(" a7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "test");
            }),
            artifact("test SHA-256 must be 64 lowercase hexadecimal characters"));
}

TEST(EagerContainerOpenReference, FindsFirstMissingMemberInTableOrder) {
  std::vector<std::string_view> required;
  for (const EagerContainerMemberSpec& spec : eager_container_members()) required.push_back(spec.path);
  // Ties the member table to the count constant. If one grew without the other, the rest of the
  // test would compare the wrong inventory.
  ASSERT_EQ(required.size(), kEagerRuntimeMemberCount);

  // Present in reverse order, without "tables/values.bin" and "catalogs/strings/bytes.bin".
  std::vector<std::string_view> present(required.rbegin(), required.rend());
  // All members are present but reversed, and none is reported missing, so the order of the
  // present list does not matter.
  EXPECT_EQ(find_missing_required_member(required, present), std::nullopt);
  std::erase(present, std::string_view("tables/values.bin"));
  EXPECT_EQ(find_missing_required_member(required, present), std::optional<std::string_view>("tables/values.bin"));
  // "tables/values.bin" is still missing and was removed first, yet the answer changes to the
  // string catalog. The result follows the order of the required list and not the order of
  // removal.
  std::erase(present, std::string_view("catalogs/strings/bytes.bin"));
  EXPECT_EQ(find_missing_required_member(required, present),
            std::optional<std::string_view>("catalogs/strings/bytes.bin"));
}

}  // namespace
}  // namespace trindle::test
