// Publishing an eager plan as the eager runtime container: the member set and sizes, the refusals
// that come before any file, the atomic replacement and the failures of every file step.
#include "eager/container/publish.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "eager/container/format.hpp"
#include "eager/container/retained.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/writer.hpp"
#include "support/eager_plan_builder.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

namespace fs = std::filesystem;
using Step = eager_publish_testing::Step;

// Shared by every test as the destination's file name; the fault test also builds the expected
// start of the temporary file's name from it.
constexpr const char* kName = "eager-runtime.kolvex";

// The names in `directory`, sorted.
std::vector<std::string> entries(const fs::path& directory) {
  // directory_iterator returns names in no set order, so they are sorted before being compared
  // with a fixed list. It does return names that start with a dot, so a leftover temporary file
  // would show up here.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Opens with the digest that publishing returned, not one recomputed from the file, so the tests
// that read the container back also exercise the value handed to the caller.
KolvexContainer open_published(const fs::path& path, const PublishedEagerContainer& published) {
  return open_kolvex_container(open_read(path), path, published.file_sha256);
}

// The reference plan with the retained inventory, whose table `table` has `rows` rows and `columns`.
EagerPlanV3 plan_with_retained(std::string_view table, std::uint64_t rows,
                               const std::vector<RetainedColumnView>& columns) {
  // The inventory check wants every table name in its fixed order, so the list starts as the full
  // set of empty tables and only the matching one is filled. A name that matches nothing leaves
  // every table empty and raises no error here.
  std::vector<RetainedTableView> views;
  for (const std::string_view name : kRetainedTableNames) views.push_back({name, 0, {}});
  for (RetainedTableView& view : views) {
    if (view.name == table) view = {view.name, rows, columns};
  }
  EagerPlanV3 plan = reference_eager_plan().plan;
  // The check turns the borrowed views into owned tables and the layout is made from those, so the
  // caller's column spans are read only during this call.
  plan.retained = eager_retained_layout(check_retained_table_inventory(views));
  return plan;
}

// Sets only the two names, "p" and "model", whose lengths are the 1 and 5 added to identity_bytes.
// Every other list in the plan stays empty, which exposes the fixed size of each member.
TEST(EagerPublish, EmptyPlanHasEveryMemberWithItsFixedRecordsOnly) {
  TempDir dir;
  EagerPlanV3 plan;
  plan.process_key = "p";
  plan.model_name = "model";
  const PublishedEagerContainer published = publish_eager_runtime_container(plan, dir / kName);

  // Only the two single-record members and the identity catalog have a body.
  const std::uint64_t identity_bytes = std::string_view(kEagerLoweringInputAbi).size() +
                                       std::string_view(kEagerPlanAbi).size() +
                                       std::string_view(kEagerRuntimeLayoutAbi).size() +
                                       std::string_view(kEagerRuntimeLayoutRoute).size() +
                                       std::string_view(kEagerRuntimeContainerKind).size() + 1 + 5;
  // The identity catalog holds seven strings, the five constants above plus the process key and
  // the model name, with a 16-byte range for each: 7 * 16 = 112 bytes. The strings themselves are
  // counted without terminators.
  const std::map<std::string_view, std::uint64_t> payloads = {{"metadata/core.bin", 224},
                                                              {"inspection/summary.bin", 160},
                                                              {"metadata/identity-ranges.bin", 7 * 16},
                                                              {"metadata/identity-bytes.bin", identity_bytes}};
  const std::uint64_t payload_total = 224 + 160 + 7 * 16 + identity_bytes;
  EXPECT_EQ(published.member_count, 45u);
  // Each member starts with a 64-byte header, even when it has no payload. That gives 45 * 64 =
  // 2880 bytes of headers, plus 496 bytes of fixed records and ranges, plus the identity strings.
  EXPECT_EQ(published.unpacked_size, 45 * 64 + payload_total);

  const KolvexContainer container = open_published(dir / kName, published);
  const KolvexLayout& layout = container.layout();
  EXPECT_EQ(layout.index_sha256, published.index_sha256);
  EXPECT_EQ(layout.file_size, published.container_length);
  // This is an assertion that stops the test because the loop uses one index for both lists.
  ASSERT_EQ(layout.entries.size(), eager_container_members().size());
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const EagerContainerMemberSpec& spec = eager_container_members()[i];
    const KolvexIndexEntry& entry = layout.entries[i];
    SCOPED_TRACE(entry.path);
    EXPECT_EQ(entry.path, spec.path);
    EXPECT_EQ(entry.kind, spec.kolvex_kind);
    const auto payload = payloads.find(spec.path);
    // A member missing from the map must be exactly 64 bytes long, a header with nothing after it.
    EXPECT_EQ(entry.length, 64 + (payload == payloads.end() ? 0 : payload->second));
    // Reads the member back with the kind and record size from its own specification, so the
    // header written by publishing has to agree with the member table.
    const EagerSectionView section =
        eager_container_section(container, spec.path, spec.section_kind, spec.record_size);
    EXPECT_EQ(section.payload_length, entry.length - 64);
  }
}

// Compares each returned value with one obtained separately: the digest and length from the raw
// bytes, the index digest from the reopened container.
TEST(EagerPublish, ReturnsTheDigestOfThePublishedFile) {
  TempDir dir;
  const PublishedEagerContainer published = publish_eager_runtime_container(reference_eager_plan().plan, dir / kName);
  const std::string bytes = read_file(dir / kName);
  EXPECT_EQ(published.file_sha256, sha256(bytes));
  EXPECT_EQ(published.container_length, bytes.size());
  EXPECT_EQ(published.index_sha256, open_published(dir / kName, published).layout().index_sha256);

  struct stat info {};
  ASSERT_EQ(::stat((dir / kName).c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, read for everyone else.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{kName});
}

// The ABI must match exactly: an older version, a cut-off name, a trailing space and a changed
// capital are each refused. The message repeats the given text unchanged, trailing space included.
TEST(EagerPublish, RefusesAnyOtherPlanAbiBeforeTouchingTheDisk) {
  const EagerPlanV3 plan = reference_eager_plan().plan;
  for (const std::string abi : {"velmorra-eager-plan-v2", "velmorra-eager-plan-", "velmorra-eager-plan-v3 ",
                                "Velmorra-eager-plan-v3", ""}) {
    SCOPED_TRACE(abi);
    // A new directory for each name, so the emptiness check below speaks for this refusal alone.
    TempDir dir;
    EXPECT_EQ(outcome_of([&] { publish_eager_runtime_container(plan, dir / kName, abi); }),
              compatibility("cannot serialize unsupported eager plan ABI " + abi));
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

TEST(EagerPublish, RefusesADestinationOutsideAnExistingDirectory) {
  TempDir dir;
  write_file(dir / "plain-file", "x");
  const EagerPlanV3 plan = reference_eager_plan().plan;
  // One parent does not exist and the other exists as a regular file. Both give the same message,
  // so being present is not enough; the parent has to be a directory.
  for (const char* parent : {"absent", "plain-file"}) {
    SCOPED_TRACE(parent);
    EXPECT_EQ(outcome_of([&] { publish_eager_runtime_container(plan, dir / parent / kName); }),
              invalid_argument("kolvex destination directory does not exist: " + display_path(dir / parent)));
    // The missing parent is not created on the caller's behalf, and the plain file is still there.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plain-file"});
  }
}

TEST(EagerPublish, BareFileNameGoesToTheCurrentDirectory) {
  TempDir dir;
  // The current directory belongs to the whole process, so it must be put back before other tests
  // run and before the temporary directory goes away.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  // The outcome is stored and checked only after the directory is restored. Because outcome_of
  // turns a thrown error into a value, the restoring line runs even when publishing fails.
  const Outcome outcome = outcome_of([] { publish_eager_runtime_container(reference_eager_plan().plan, kName); });
  fs::current_path(previous);
  EXPECT_EQ(outcome, ok());
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{kName});
}

TEST(EagerPublish, RepublishingReplacesTheContainerAndLeavesNoTemporaryFile) {
  TempDir dir;
  publish_eager_runtime_container(reference_eager_plan().plan, dir / kName);
  const std::string first = read_file(dir / kName);

  EagerPlanV3 second = reference_eager_plan().plan;
  // The changed model name makes the two containers differ, so the comparison below can tell a
  // replaced file from one left alone.
  second.model_name = "another-model";
  const PublishedEagerContainer published = publish_eager_runtime_container(second, dir / kName);
  const std::string bytes = read_file(dir / kName);
  EXPECT_NE(bytes, first);
  EXPECT_EQ(sha256(bytes), published.file_sha256);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{kName});
}

// The two names differ only in the case of their first letter and must remain two catalog entries,
// each with its own values.
TEST(EagerPublish, RetainedNamesDifferingOnlyInCaseDoNotCollide) {
  TempDir dir;
  const std::vector<std::uint32_t> upper = {1, 2};
  const std::vector<std::uint32_t> lower = {3, 4};
  const EagerPlanV3 plan = plan_with_retained(
      kRetainedTableNames[5], 2, {{"Weight", std::span<const std::uint32_t>(upper), 1},
                               {"weight", std::span<const std::uint32_t>(lower), 1}});
  const PublishedEagerContainer published = publish_eager_runtime_container(plan, dir / kName);

  const KolvexContainer container = open_published(dir / kName, published);
  const EagerSectionView bytes =
      eager_container_section(container, "retained/name-bytes.bin", EagerSectionKind::Metadata, 1);
  const std::string_view names(reinterpret_cast<const char*>(bytes.payload.data()), bytes.payload.size());
  // The catalog stores names back to back with no separator, in column order, so the two
  // neighbours read as one run of text.
  EXPECT_NE(names.find("Weightweight"), std::string_view::npos);
  const EagerSectionView values =
      eager_container_section(container, "retained/values-u32.bin", EagerSectionKind::Metadata, 4);
  // Both columns are u32 and share one value list: two rows of one element each, twice, makes four
  // records.
  EXPECT_EQ(values.record_count, 4u);
}

// The step that fails in a run of the fault test, and the error it reports.
Step g_failing_step = Step::Permissions;
// Returning 0 lets a step go ahead, while an error number makes it fail as though the system had
// reported that error. The step is the only argument, so the choice of which one fails has to come
// from the global.
int fail_step(Step step) { return step == g_failing_step ? EIO : 0; }
// Every write fails, so the error comes from the first one, which is why the expected message
// speaks of the header.
int fail_write() { return EIO; }

struct FaultCase {
  const char* name;
  bool write;  // fails the container write rather than a later step
  // Has no effect in the write case, because fail_step is not installed there.
  Step step;
  std::string prefix;  // the message up to the temporary file's or destination's name
  bool names_destination;
};

// Runs each failure against a destination that already holds a file. Whatever step fails before or
// at the rename, the old content must survive and the temporary file must be gone.
TEST(EagerPublishFaults, AFailingStepLeavesTheDestinationAsItWas) {
  const std::vector<FaultCase> cases = {
      {"write", true, Step::Permissions, "short write while writing kolvex header: ", false},
      {"permissions", false, Step::Permissions, "could not set permissions on ", false},
      {"sync", false, Step::Sync, "could not sync ", false},
      {"hash", false, Step::Hash, "could not hash published eager KOLVEX ", true},
      {"rename", false, Step::Rename, "could not atomically publish kolvex container ", true},
  };
  const EagerPlanV3 plan = reference_eager_plan().plan;
  const std::string io_error = os_error_text(EIO);
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Written before a hook is installed, and with text that is no container, so any replacement
    // would be noticed.
    write_file(dir / kName, "the previous container");
    g_failing_step = c.step;
    // Only one of the two hooks is installed in a run, so the error can come from a single place.
    if (c.write) {
      kolvex_testing::set_write_fault_hook(fail_write);
    } else {
      eager_publish_testing::set_fault_hook(fail_step);
    }
    const Outcome outcome = outcome_of([&] { publish_eager_runtime_container(plan, dir / kName); });
    // Hooks stay set until cleared, so both are reset before the checks. outcome_of has already
    // caught the error, which means these lines are reached in the failing runs too.
    kolvex_testing::set_write_fault_hook(nullptr);
    eager_publish_testing::set_fault_hook(nullptr);

    EXPECT_EQ(outcome.kind, "Artifact");
    if (c.write) {
      EXPECT_EQ(outcome.message, c.prefix + io_error);
    } else if (c.names_destination) {
      EXPECT_EQ(outcome.message, c.prefix + display_path(dir / kName) + ": " + io_error);
    } else {
      // The temporary file beside the destination: ".eager-runtime.kolvex.{pid}.{n}.tmp".
      const std::string temp = display_path(dir / ("." + std::string(kName) + "."));
      // The process number and counter in the temporary name vary between runs, so only the start
      // and the end of the message are compared. Searching backwards from position 0 is a
      // starts-with test.
      EXPECT_EQ(outcome.message.rfind(c.prefix + temp, 0), 0u) << outcome.message;
      EXPECT_TRUE(outcome.message.ends_with(".tmp: " + io_error)) << outcome.message;
    }
    EXPECT_EQ(read_file(dir / kName), "the previous container");
    // The destination is the only name left, so the failed run removed its temporary file.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{kName});
  }
}

// The directory is flushed after the rename, so this failure differs from the ones above: the
// caller gets an error although the new container is already in place.
TEST(EagerPublishFaults, ADirectoryThatCannotBeFlushedIsReportedAfterThePublication) {
  TempDir dir;
  g_failing_step = Step::DirectorySync;
  eager_publish_testing::set_fault_hook(fail_step);
  const Outcome outcome =
      outcome_of([&] { publish_eager_runtime_container(reference_eager_plan().plan, dir / kName); });
  eager_publish_testing::set_fault_hook(nullptr);

  EXPECT_EQ(outcome, artifact("could not sync directory " + display_path(dir.path()) + ": " + os_error_text(EIO)));
  // The rename has happened: the new container is in place and complete.
  const std::string bytes = read_file(dir / kName);
  // The thrown error left no returned digest to use, so it is computed from the file. Opening then
  // shows that the container's structure is complete.
  EXPECT_NO_THROW(open_kolvex_container(open_read(dir / kName), dir / kName, sha256(bytes)));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{kName});
}

TEST(EagerPublishStreaming, HeapStaysFarBelowTheMemberSizes) {
  // 24 MB of retained values and 8 MB of u64 values, against a bound of 4 MiB: a member
  // assembled in memory would exceed it.
  const std::vector<double> f64(3'000'000, -0.0);
  const std::vector<std::uint64_t> u64(1'000'000, 7);
  // 1,000,000 rows of three f64 values match the 3,000,000 elements of the first column, and one
  // u64 value per row matches the second. The plan is built outside the metered call, so its own
  // copies of the values do not count.
  const EagerPlanV3 plan =
      plan_with_retained(kRetainedTableNames[0], 1'000'000, {{"a", std::span<const double>(f64), 3},
                                                  {"b", std::span<const std::uint64_t>(u64), 1}});
  TempDir dir;
  PublishedEagerContainer published;
  const std::size_t peak = heap_peak_of([&] { published = publish_eager_runtime_container(plan, dir / kName); });
  // The limit is 4,194,304 bytes, about an eighth of the 32,000,000 bytes of values being written.
  EXPECT_LT(peak, std::size_t{4} << 20);
  // Guards the heap check: a low peak would mean nothing if the values had not reached the file.
  EXPECT_GT(published.container_length, 32'000'000u);
}

}  // namespace
}  // namespace trindle::test
