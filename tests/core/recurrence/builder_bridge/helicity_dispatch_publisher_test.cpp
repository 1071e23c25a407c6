// Publishing the helicity dispatch payload as a standalone file: what it reports of the file, its
// refusals, the destination that is never replaced, and the runtime loading of what was published.
#include "recurrence/builder_bridge/helicity_dispatch_publisher.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "artifact/evaluator_test_support.hpp"
#include "artifact/text_rules.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"
#include "engine/recurrence/load/recurrence_payloads.hpp"
#include "recurrence/direct_helicity_dispatch/dispatch_fixture.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch_payload.hpp"
#include "recurrence/direct_lowering/lowered_helicity_dispatch.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::builder_bridge {
namespace helicity_dispatch_publisher_test {
namespace {

namespace fs = std::filesystem;

using test::outcome_of;

constexpr const char* kDispatchName = "recurrence-helicity-dispatch-v1.bin";

// Names are gathered from the top level of the directory alone. A set makes the comparison
// independent of the iteration order, which the standard leaves unspecified, and an extra file
// such as a leftover temporary would show up in it.
std::set<std::string> dispatch_directory_names(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(BridgeHelicityDispatchPublication, ReportsTheFileItPublished) {
  // No support domains, words or dispatch entries: the header, then the split groups alone.
  const RecurrenceHelicityDispatch no_words = test::plan_row_group_dispatch(
      DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion)));
  // The length formula of the second case holds just for a table without support words, so this is
  // checked before it is used.
  ASSERT_TRUE(no_words.support_words.empty());
  // With no words the payload is a 120-byte header followed by 24 bytes for each split row group,
  // so two groups would give 120 + 48 = 168 bytes.
  const struct {
    const char* name;
    RecurrenceHelicityDispatch dispatch;
    std::uint64_t length;
  } cases[] = {
      {"the smallest table", RecurrenceHelicityDispatch::validate(test::smallest_dispatch()), 224},
      {"no support words", no_words, 120 + 24 * no_words.split_row_groups.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case is needed because the file name is the same each time and an
    // occupied destination is refused.
    const test::TempDir dir;
    const HelicityDispatchPublication publication = publish_helicity_dispatch_payload(dir / kDispatchName, c.dispatch);
    EXPECT_EQ(dispatch_directory_names(dir.path()), std::set<std::string>{kDispatchName});
    struct stat info {};
    ASSERT_EQ(::stat((dir / kDispatchName).c_str(), &info), 0);
    // The mask drops the file-type bits and keeps the permission, set-ID and sticky bits. The file
    // must be writable by its owner and readable by everyone.
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    const std::string file = test::read_file(dir / kDispatchName);
    // The reported length and digest are compared with the bytes read back from disk. The two
    // checks after it tie those bytes to the expected length and to the payload encoder.
    EXPECT_EQ(publication, (HelicityDispatchPublication{file.size(), sha256(file)}));
    EXPECT_EQ(publication.length, c.length);
    EXPECT_EQ(file, std::string(as_text(test::dispatch_payload_bytes(c.dispatch))));
  }
  // A valid table reads back as itself.
  const test::TempDir dir;
  const RecurrenceHelicityDispatch table = RecurrenceHelicityDispatch::validate(test::smallest_dispatch());
  publish_helicity_dispatch_payload(dir / kDispatchName, table);
  EXPECT_EQ(decode_helicity_dispatch_payload(as_bytes(test::read_file(dir / kDispatchName))), table);
}

TEST(BridgeHelicityDispatchPublication, RefusesAMissingDirectoryAndAnOccupiedDestination) {
  const RecurrenceHelicityDispatch table = test::smallest_dispatch();
  {
    const test::TempDir dir;
    // This directory is never created. The publisher must refuse it instead of creating it, so the
    // parent has to be empty afterwards.
    const fs::path missing = dir / "missing";
    EXPECT_EQ(outcome_of([&] { publish_helicity_dispatch_payload(missing / kDispatchName, table); }),
              test::invalid_argument("recurrence helicity dispatch: destination directory does not exist: " +
                                     display_path(missing)));
    EXPECT_TRUE(dispatch_directory_names(dir.path()).empty());
  }
  {
    const test::TempDir dir;
    const fs::path destination = dir / kDispatchName;
    test::write_file(destination, "written meanwhile");
    EXPECT_EQ(outcome_of([&] { publish_helicity_dispatch_payload(destination, table); }),
              test::invalid_argument("recurrence helicity-dispatch destination already exists: " +
                                     display_path(destination)));
    // A refused publication leaves neither a second file next to the destination nor a change in
    // the existing one.
    EXPECT_EQ(dispatch_directory_names(dir.path()), std::set<std::string>{kDispatchName});
    EXPECT_EQ(test::read_file(destination), "written meanwhile");
  }
}

// The tiny all-flow-union plan's dispatch (every row serves its one helicity), published at the
// companion's dispatch path of an artifact and declared as the publication reports it.
TEST(BridgeHelicityDispatchPublication, RuntimeLoadingAcceptsThePublishedFile) {
  const DirectRecurrencePlan plan =
      DirectRecurrencePlan::from_parts(test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion));
  // One helicity fits in one mask word. Each row's mask is the single word 1, bit 0 set, which
  // assigns the row to helicity 0. The masks are sized from the plan so that every contribution,
  // finalization and closure has one.
  LoweredHelicitySupport support;
  support.resolved_helicity_count = 1;
  support.mask_words = 1;
  support.contribution_masks.assign(plan.contributions().size(), {1});
  support.finalization_masks.assign(plan.finalizations().size(), {1});
  support.closure_masks.assign(plan.closures().size(), {1});
  const RecurrenceHelicityDispatch dispatch = lower_helicity_dispatch(plan, support);

  const test::TempDir dir;
  test::EvaluatorArtifact files{dir.path()};
  const std::string path = "recurrence/schedules/" + std::string(64, '5') + "/" + kDispatchName;
  // The schedule directories have to exist first, since the publisher refuses a missing parent.
  fs::create_directories((files.root() / path).parent_path());
  const HelicityDispatchPublication publication = publish_helicity_dispatch_payload(files.root() / path, dispatch);

  // `declared` refers to an element of files.payloads, so it must be filled in before another
  // payload is added, which could move the elements, and before the artifact is opened.
  Payload& declared = files.payloads.emplace_back();
  declared.path = path;
  declared.role = PayloadRole::EvaluatorState;
  declared.media_type = "application/octet-stream";
  // Size and digest are taken from the publisher's report and not recomputed, so the report itself
  // is what the runtime loader is given.
  declared.size_bytes = publication.length;
  declared.sha256 = digest_to_text(publication.sha256);
  declared.target = Target{std::string(kHostTriple), {}};
  // The reference repeats the path, size and digest of the payload entry, and adds the plan's
  // runtime layout digest and the helicity count, which equals the one set in `support`.
  RecurrenceHelicityDispatchReference reference;
  reference.abi = "velmorra-recurrence-helicity-dispatch-v1";
  reference.path = path;
  reference.size_bytes = publication.length;
  reference.sha256 = digest_to_text(publication.sha256);
  reference.base_runtime_layout_digest = digest_to_text(plan.runtime_layout_digest());
  reference.resolved_helicity_count = 1;

  // The artifact is opened last, once the file is on disk and its payload is declared.
  const VerifiedArtifact artifact = files.open();
  // The table loaded from disk must equal the one lowered in memory, which closes the round trip
  // from plan to file and back.
  EXPECT_EQ(load_selector_helicity_dispatch(artifact, plan, &reference), dispatch);
}

}  // namespace
}  // namespace helicity_dispatch_publisher_test
}  // namespace trindle::builder_bridge
