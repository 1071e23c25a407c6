// Publishing the recurrence runtime container: its members and summary, the refusals that leave
// nothing behind, the destination that is never replaced, and the runtime loading of what was
// published.
#include "recurrence/builder_bridge/runtime_container_publisher.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "common/text.hpp"
#include "engine/recurrence/load/runtime_container.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/writer.hpp"
#include "recurrence/direct_plan/plan_codec.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"

namespace trindle::builder_bridge {
namespace runtime_container_publisher_test {
namespace {

namespace fs = std::filesystem;

using test::Outcome;
using test::outcome_of;

// Publishes containers into fresh temporary directories and judges each call by what it returns or
// throws, by the names left in the directory and by the bytes on disk. Most tests publish the plan
// certified_plan builds; outcome_of turns a refusal into a value that is compared whole, or by
// prefix and suffix where the message carries a temporary file name. Some tests change state of
// the whole process, namely the working directory, the file size limit and the write fault hook,
// and put it back before they check the result. The last test feeds the published bytes to the
// runtime loader.
constexpr const char* kContainerName = "recurrence-runtime.kolvex";

using CertificateBody = std::vector<std::uint8_t>;

// The names in a directory, sorted.
std::set<std::string> directory_names(const fs::path& directory) {
  std::set<std::string> names;
  // The iterator skips only the dot and dot-dot entries, so a leftover temporary file, whose name
  // starts with a dot, shows up in the set.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Converting char to uint8_t keeps the bit pattern, so bytes above 0x7f come out unchanged.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  const std::string text = test::read_file(path);
  return {text.begin(), text.end()};
}

// Each call builds a plan of its own, so a test can compact one without changing another.
DirectRecurrencePlan certified_plan() {
  DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts(RecurrenceStrategy::TopologyReplay, 3);
  // The certificates have to go into the parts before from_parts takes them over.
  test::append_proof_certificates(parts);
  return DirectRecurrencePlan::from_parts(std::move(parts));
}

// The body with its trailing digest recomputed over the bytes before it.
CertificateBody resealed_body(CertificateBody body) {
  // The digest fills the last 32 bytes, so the body must hold at least that many or the
  // subtraction wraps. For a 68-byte body, bytes 0 to 35 are hashed and the digest goes to bytes
  // 36 to 67.
  const std::size_t hashed = body.size() - 32;
  const Sha256Digest digest = sha256(ByteSpan(body).first(hashed));
  std::memcpy(body.data() + hashed, digest.data(), digest.size());
  return body;
}

// Encodes the plan once into a hashing sink, apart from any container, so that the member's length
// and digest are checked against values the publisher did not supply.
TEST(BridgeRuntimeContainerPublication, MembersAndSummaryWithAndWithoutACertificate) {
  const DirectRecurrencePlan plan = certified_plan();
  DirectPlanHashingSink streamed;
  const std::uint64_t encoded = DirectPlanCodec::encode(plan, streamed);
  // Taken after the encode call, when the sink has seen the whole payload.
  const Sha256Digest encoded_digest = streamed.finish_digest();
  const CertificateBody body = test::color_projection_certificate_body();

  for (const bool certificate : {false, true}) {
    SCOPED_TRACE(certificate ? "with a certificate" : "without a certificate");
    const test::TempDir dir;
    const RecurrenceRuntimeContainerSummary summary = publish_recurrence_runtime_container(
        dir / kContainerName, plan, certificate ? std::optional<ByteSpan>(body) : std::nullopt);

    // Comparing the whole set also shows that no temporary file stays beside the container after
    // success.
    EXPECT_EQ(directory_names(dir.path()), std::set<std::string>{kContainerName});
    struct stat info {};
    ASSERT_EQ(::stat((dir / kContainerName).c_str(), &info), 0);
    // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits, so a
    // stray one of those fails the check as well as a wrong permission.
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    const std::vector<std::uint8_t> bytes = file_bytes(dir / kContainerName);
    const KolvexLayout layout = parse_kolvex_layout(bytes, true);
    // An assertion that ends the test, because the entries are indexed below.
    ASSERT_EQ(layout.entries.size(), certificate ? 2u : 1u);
    if (certificate) {
      // The certificate, when there is one, comes before the plan. The plan is therefore the last
      // entry in both cases, and back() finds it below.
      EXPECT_EQ(layout.entries[0].path, "proof/recurrence-color-projection-v1.bin");
      EXPECT_EQ(layout.entries[0].kind, KolvexMemberKind::RecurrenceColorProjectionCertificate);
      // Entry offsets count from the start of the container file, so they index the file's bytes
      // directly.
      const ByteSpan stored = ByteSpan(bytes).subspan(layout.entries[0].offset, layout.entries[0].length);
      EXPECT_EQ(CertificateBody(stored.begin(), stored.end()), body);
    }
    const KolvexIndexEntry& member = layout.entries.back();
    EXPECT_EQ(member.path, "schedule/recurrence-direct-schedule-v2.bin");
    EXPECT_EQ(member.kind, KolvexMemberKind::RecurrenceDirectPlan);
    EXPECT_EQ(member.length, encoded);
    // The stored member is decoded again and compared by layout digest, which shows that the bytes
    // at this offset are a readable plan and not just the right number of bytes.
    EXPECT_EQ(DirectPlanCodec::decode(ByteSpan(bytes).subspan(member.offset, member.length)).runtime_layout_digest(),
              plan.runtime_layout_digest());

    RecurrenceRuntimeContainerSummary expected;
    expected.member_count = certificate ? 2 : 1;
    // The unpacked size is the sum of the member lengths alone; the header and index count only
    // towards container_size.
    expected.unpacked_size = encoded + (certificate ? body.size() : 0);
    expected.container_size = bytes.size();
    expected.index_sha256 = layout.index_sha256;
    expected.plan_payload_length = encoded;
    expected.plan_payload_sha256 = encoded_digest;
    // Without a certificate the optional stays empty, so the comparison below also fails if the
    // summary reports a certificate that was not given.
    if (certificate) expected.color_projection_certificate = RecurrenceRuntimeMemberSummary{body.size(), sha256(body)};
    EXPECT_EQ(summary, expected);
  }
}

// Each case spoils one thing and expects both the exact error and an empty directory.
TEST(BridgeRuntimeContainerPublication, RefusalsLeaveNothingBehind) {
  const DirectRecurrencePlan plan = certified_plan();
  DirectRecurrencePlan compacted = certified_plan();
  // Compacting drops what serialization needs, so this plan is refused even though no certificate
  // is passed with it.
  compacted.compact_for_runtime();
  const CertificateBody good = test::color_projection_certificate_body(0);
  // The edits below rely on this layout: 32 bytes of NUL-padded magic, a 4-byte version at offset
  // 32 and a 32-byte digest at offset 36, together 68 bytes.
  ASSERT_EQ(good.size(), 68u);
  // Works on a copy of the good body, so one case's edit never reaches the next.
  const auto edited = [&](std::function<void(CertificateBody&)> edit) {
    CertificateBody body = good;
    edit(body);
    return body;
  };
  // The magic, padding and version cases are resealed after the edit, so their digest is right and
  // only the framing can refuse them. The trailing digest case is left unsealed for the opposite
  // reason: its framing is good and only the digest is wrong.
  const Outcome framing = test::integrity("recurrence color-projection certificate body has invalid framing");
  // The plan is held by reference, so both plans must outlive the table; the body is owned by its
  // case.
  const struct {
    const char* name;
    const DirectRecurrencePlan& plan;
    std::optional<CertificateBody> body;
    Outcome outcome;
  } cases[] = {
      {"67-byte body", plan, CertificateBody(good.begin(), good.end() - 1), framing},
      {"magic", plan, resealed_body(edited([](auto& b) { b[0] = 'v'; })), framing},
      {"NUL padding", plan, resealed_body(edited([](auto& b) { b[31] = ' '; })), framing},
      {"version 2", plan, resealed_body(edited([](auto& b) { store_le<std::uint32_t>(b.data() + 32, 2); })), framing},
      {"trailing digest", plan, edited([](auto& b) { b.back() ^= 1; }),
       test::integrity("recurrence color-projection certificate body digest mismatch")},
      {"runtime-compacted plan", compacted, std::nullopt,
       test::invalid_argument(
           "recurrence direct plan: runtime-compacted plan cannot be serialized without closure-proof rows")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    // The span only views the bytes in the case, which stay in place through the call.
    const std::optional<ByteSpan> body = c.body ? std::optional<ByteSpan>(*c.body) : std::nullopt;
    EXPECT_EQ(outcome_of([&] { publish_recurrence_runtime_container(dir / kContainerName, c.plan, body); }),
              c.outcome);
    // An empty directory rules out a partly written destination and a forgotten temporary file
    // alike.
    EXPECT_TRUE(directory_names(dir.path()).empty());
  }
}

// The parent directory does not exist, so the first file the publisher tries to create already
// fails.
TEST(BridgeRuntimeContainerPublication, AMissingDirectoryFailsAtTheFirstTemporaryFile) {
  const test::TempDir dir;
  const fs::path missing = dir / "missing";
  const DirectRecurrencePlan plan = certified_plan();
  const Outcome outcome =
      outcome_of([&] { publish_recurrence_runtime_container(missing / kContainerName, plan, std::nullopt); });
  EXPECT_EQ(outcome.kind, "Artifact");
  // The temporary name is a dot, the destination name, the process id, a part the test cannot
  // predict and then .tmp. With process id 4242 the prefix ends in
  // ".recurrence-runtime.kolvex.4242."; the unpredictable part is skipped by checking only the
  // start and the end.
  const std::string prefix = "could not create temporary kolvex container " + display_path(missing) + "/." +
                             kContainerName + "." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(outcome.message.starts_with(prefix)) << outcome.message;
  EXPECT_TRUE(outcome.message.ends_with(".tmp: " + os_error_text(ENOENT))) << outcome.message;
  // The publisher must not create the missing parent directory either, which would show up here.
  EXPECT_TRUE(directory_names(dir.path()).empty());
}

// Switches the working directory for the scope.
class WorkingDirectory {
 public:
  // The member is initialized before the body runs, so it holds the directory from before the
  // switch.
  explicit WorkingDirectory(const fs::path& directory) : saved_(fs::current_path()) { fs::current_path(directory); }
  ~WorkingDirectory() { fs::current_path(saved_); }
  // Not copyable, since a second object would switch the directory back again at a time of its
  // own.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path saved_;
};

// A bare name has no parent path, so the temporary files and the container must go to the working
// directory.
TEST(BridgeRuntimeContainerPublication, ABareFileNamePublishesInTheWorkingDirectory) {
  const test::TempDir dir;
  const DirectRecurrencePlan plan = certified_plan();
  RecurrenceRuntimeContainerSummary summary;
  {
    // The guard ends with this block, so the working directory is restored before the checks and
    // before the temporary directory is destroyed.
    const WorkingDirectory here(dir.path());
    summary = publish_recurrence_runtime_container(kContainerName, plan, std::nullopt);
  }
  EXPECT_EQ(directory_names(dir.path()), std::set<std::string>{kContainerName});
  EXPECT_EQ(fs::file_size(dir / kContainerName), summary.container_size);
}

// Neither a file nor a link at the destination may be replaced, and the refusal must leave it as
// it was.
TEST(BridgeRuntimeContainerPublication, WhatAppearsAtTheDestinationIsKept) {
  const DirectRecurrencePlan plan = certified_plan();
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a dangling symbolic link" : "a file");
    const test::TempDir dir;
    const fs::path destination = dir / kContainerName;
    if (link) {
      // The link's target does not exist, so an existence check that follows links would take the
      // destination for free; the name is nevertheless taken.
      fs::create_symlink("nowhere", destination);
    } else {
      test::write_file(destination, "written meanwhile");
    }
    EXPECT_EQ(outcome_of([&] { publish_recurrence_runtime_container(destination, plan, std::nullopt); }),
              test::invalid_argument("recurrence direct-plan destination already exists: " +
                                     display_path(destination)));
    EXPECT_EQ(directory_names(dir.path()), std::set<std::string>{kContainerName});
    if (link) {
      // Reads the link itself, which shows that it was neither replaced nor written through.
      EXPECT_EQ(fs::read_symlink(destination), "nowhere");
    } else {
      EXPECT_EQ(test::read_file(destination), "written meanwhile");
    }
  }
}

// Limits the size of the files this process writes for the scope, with SIGXFSZ ignored: a write
// past the limit fails with EFBIG, as a write to a full file system fails with ENOSPC.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    // The default action of SIGXFSZ ends the process, so it is ignored before the limit takes
    // effect.
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  // Undoes the steps in reverse: the limit is lifted while the signal is still ignored, so no
  // write can meet the low limit with the old handler back in place.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = SIG_DFL;
};

// The payload of a small plan stays in the codec's buffer until the flush, which is the write that
// fails; it names the temporary payload file and removes it.
TEST(BridgeRuntimeContainerPublication, AFailedPayloadFlushNamesTheTemporaryPayload) {
  const test::TempDir dir;
  const DirectRecurrencePlan plan = certified_plan();
  // Declared outside the block so that the limit is lifted before any check reports a failure,
  // which may itself write to a file.
  Outcome outcome;
  {
    // With a limit of zero an empty file can still be created, but its first byte cannot be
    // written, so the failure comes from writing and not from opening.
    const FileSizeLimit limit(0);
    outcome = outcome_of([&] { publish_recurrence_runtime_container(dir / kContainerName, plan, std::nullopt); });
  }
  EXPECT_EQ(outcome.kind, "Artifact");
  const std::string prefix = "could not flush recurrence direct-plan temporary payload " + display_path(dir.path()) +
                             "/." + kContainerName + "." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(outcome.message.starts_with(prefix)) << outcome.message;
  EXPECT_TRUE(outcome.message.ends_with(".tmp: " + os_error_text(EFBIG))) << outcome.message;
  EXPECT_TRUE(directory_names(dir.path()).empty());
}

// The hook's return value is the error number the write is made to fail with; it comes back in the
// message below.
int refuse_container_write() { return ENOSPC; }

TEST(BridgeRuntimeContainerPublication, AFailedContainerWriteRemovesBothTemporaryFiles) {
  const test::TempDir dir;
  // The hook applies beyond this test until it is cleared. outcome_of hands the error back as a
  // value, so the reset after the call is reached.
  kolvex_testing::set_write_fault_hook(refuse_container_write);
  const Outcome outcome =
      outcome_of([&] { publish_recurrence_runtime_container(dir / kContainerName, certified_plan(), std::nullopt); });
  kolvex_testing::set_write_fault_hook(nullptr);
  // The message names the container's header, so the payload file was already finished and two
  // temporary files had to be removed.
  EXPECT_EQ(outcome, test::artifact("short write while writing kolvex header: " + os_error_text(ENOSPC)));
  EXPECT_TRUE(directory_names(dir.path()).empty());
}

TEST(BridgeRuntimeContainerPublication, ThePayloadIsNeverHeldWhole) {
  // Built before the measured call, so building the plan is not part of what is measured.
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::generated_direct_plan_parts(32000, 165000));
  const test::TempDir dir;
  RecurrenceRuntimeContainerSummary summary;
  const std::size_t peak = test::heap_peak_of(
      [&] { summary = publish_recurrence_runtime_container(dir / kContainerName, plan, std::nullopt); });
  // The payload must exceed 4 MiB for the 3 MiB bound below to mean anything: a publisher holding
  // the whole payload would then pass the bound. Ending the test here keeps a small payload from
  // satisfying it trivially.
  ASSERT_GT(summary.plan_payload_length, std::uint64_t{4} << 20);
  // The codec's and the container writer's 1 MiB buffers, and little else.
  EXPECT_LT(peak, std::size_t{3} << 20);
}

// The published container stands in for the one the test artifact writer makes of the same plan
// and certificate; the artifact's declarations and execution.json records describe that one.
TEST(BridgeRuntimeContainerPublication, RuntimeLoadingAcceptsThePublishedContainer) {
  const DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts());
  const CertificateBody body = test::color_projection_certificate_body();
  for (const bool certificate : {false, true}) {
    SCOPED_TRACE(certificate ? "with a certificate" : "without a certificate");
    const test::TempDir out;
    const RecurrenceRuntimeContainerSummary summary = publish_recurrence_runtime_container(
        out / kContainerName, plan, certificate ? std::optional<ByteSpan>(body) : std::nullopt);
    const std::vector<std::uint8_t> published = file_bytes(out / kContainerName);

    const test::TempDir dir;
    test::EvaluatorArtifact files{dir.path()};
    test::RecurrenceRuntimeOptions options;
    options.certificate = certificate;
    // Set in both rounds; the certificate flag decides whether it is used.
    options.certificate_body = body;
    // Replaces the writer's container bytes with the published ones. The lambda captures by
    // reference, so published must outlive the write call below.
    options.edit_container = [&](std::vector<std::uint8_t>& bytes) { bytes = published; };
    const test::RecurrenceRuntimeRecords records =
        test::write_recurrence_runtime(files.root(), files.payloads, plan, test::encode_to_bytes(plan), options);
    // The files are opened only after the writer has put the published container and its records
    // in place.
    const VerifiedArtifact artifact = files.open();
    const RecurrenceRuntimeContainerContents contents =
        load_recurrence_runtime_container(artifact, records.process_directory, records.context());
    EXPECT_EQ(contents.plan.runtime_layout_digest(), plan.runtime_layout_digest());

    // The summary is what execution.json declares of the container.
    EXPECT_EQ(summary.member_count, records.container.member_count);
    EXPECT_EQ(summary.unpacked_size, records.container.unpacked_size_bytes);
    EXPECT_EQ(summary.container_size, records.container.size_bytes);
    // The records keep digests as text, so the summary's binary ones are converted before
    // comparing.
    EXPECT_EQ(digest_to_text(summary.index_sha256), records.container.index_sha256);
    EXPECT_EQ(summary.plan_payload_length, records.member.size_bytes);
    EXPECT_EQ(digest_to_text(summary.plan_payload_sha256), records.member.sha256);
    EXPECT_EQ(summary.color_projection_certificate.has_value(), records.certificate.has_value());
    // The check above does not end the test on a mismatch, so both optionals are tested before
    // they are read.
    if (certificate && records.certificate) {
      EXPECT_EQ(summary.color_projection_certificate->length, records.certificate->size_bytes);
      EXPECT_EQ(digest_to_text(summary.color_projection_certificate->sha256), records.certificate->sha256);
    }
  }
}

}  // namespace
}  // namespace runtime_container_publisher_test
}  // namespace trindle::builder_bridge
