/*
 * Exercises payload lookup and reading, plus native library loading and caching, against real
 * directories on disk. A test declares files and may pack a container through EvaluatorArtifact,
 * opens the result as a VerifiedArtifact, makes a payload root from it and resolves a path to a
 * location, which it then reads or loads. Errors are mostly compared as kind plus exact message,
 * so rewording one breaks a test here. The open and cache hooks stay installed until cleared, and
 * their captureless lambdas reach test locals through globals; a hook must therefore be cleared
 * before those locals die.
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <sys/stat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "artifact/evaluator_payloads.hpp"
#include "artifact/evaluator_test_support.hpp"
#include "artifact/name_swapper.hpp"
#include "artifact/payload_container.hpp"
#include "artifact/text_rules.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::Failure;
using test::failure_of;

std::string text_of(const EvaluatorPayloadBytes& bytes) {
  return std::string(bytes.bytes().begin(), bytes.bytes().end());
}

// An artifact with two declared evaluator-state files, a declared evaluator manifest and a
// container (at a path other than "evaluators.kolvex") holding two members.
class EvaluatorPayloadTest : public ::testing::Test {
 protected:
  // The member order below matters here: `dir_` must exist before `art_` is built from it, and it
  // outlives `art_` on destruction.
  EvaluatorPayloadTest() : art_(dir_ / "art") {
    art_.put("states/a.bin", "declared a");
    art_.put("states/b.bin", "declared b");
    art_.put("evaluator-manifest.json", "{}", PayloadRole::EvaluatorManifest);
    // The container file is itself declared as an evaluator-state payload. The record returned is
    // what `open(extension_)` needs; `open()` without it gives an artifact with the same
    // declarations but no container.
    extension_ = art_.pack(
        "packs/main.kolvex",
        {KolvexMember("packed/x.bin", KolvexMemberKind::OstrelApplication, KolvexBytesSource{test::span_of("xx")}),
         KolvexMember("packed/lib.so", KolvexMemberKind::ColorContraction, KolvexBytesSource{test::span_of("so")})});
    // Written directly rather than with `put`, so the file is on disk but undeclared: a verified
    // root refuses it, while a plain root reads it.
    test::write_file(art_.root() / "plain.bin", "plain");
  }

  // `below` moves the root into a subdirectory, so "x.bin" asked of a root at "packed" means
  // "packed/x.bin". The empty case is handled apart because appending an empty path would leave a
  // trailing separator on the root.
  EvaluatorPayloadRoot root_at(const VerifiedArtifact& artifact, const std::string& below = "") const {
    return resolve_evaluator_payload_root(artifact, below.empty() ? artifact.root : artifact.root / below);
  }

  // A build-time root: no declared payload table, no container.
  EvaluatorPayloadRoot plain_root() const {
    // The cache is real even here, since a test reads its size through the root. Each call makes a
    // new one, so two plain roots share no loaded libraries.
    return EvaluatorPayloadRoot{art_.root(), art_.root(), nullptr, std::make_shared<NativeLibraryCache>(), nullptr};
  }

  test::TempDir dir_;
  test::EvaluatorArtifact art_;
  EvaluatorPayloadContainerExtension extension_;
};

// Walks the three kinds of location in turn: a container member, a declared file, and a file under
// a root that has no declarations. The kind of location decides both the display name and whether
// the bytes are borrowed.
TEST_F(EvaluatorPayloadTest, ResolvesMembersBeforeDeclaredFiles) {
  const VerifiedArtifact artifact = art_.open(extension_);
  const EvaluatorPayloadRoot root = root_at(artifact);
  const EvaluatorPayloadRoot packed_root = root_at(artifact, "packed");

  const EvaluatorPayloadLocation member = resolve_evaluator_state_payload(packed_root, "x.bin");
  ASSERT_TRUE(std::holds_alternative<PackedMember>(member));
  EXPECT_EQ(std::get<PackedMember>(member).member_path, "packed/x.bin");
  // The name uses the fixed label "evaluators.kolvex" although this container lies at
  // "packs/main.kolvex", whereas files on disk are shown by their full path.
  EXPECT_EQ(evaluator_payload_display_name(member), "evaluators.kolvex:packed/x.bin");
  const EvaluatorPayloadBytes member_bytes = read_evaluator_payload(member);
  EXPECT_TRUE(member_bytes.borrowed());
  EXPECT_EQ(text_of(member_bytes), "xx");

  // Not a member: the failed container lookup is not reported.
  const EvaluatorPayloadLocation declared = resolve_evaluator_state_payload(root, "states/a.bin");
  ASSERT_TRUE(std::holds_alternative<DeclaredFile>(declared));
  EXPECT_EQ(evaluator_payload_display_name(declared), (art_.root() / "states/a.bin").native());
  const EvaluatorPayloadBytes declared_bytes = read_evaluator_payload(declared);
  // Bytes read from a file are owned by the result; those of a member are borrowed from the
  // container.
  EXPECT_FALSE(declared_bytes.borrowed());
  EXPECT_EQ(text_of(declared_bytes), "declared a");

  const EvaluatorPayloadLocation plain = resolve_evaluator_state_payload(plain_root(), "plain.bin");
  ASSERT_TRUE(std::holds_alternative<UnverifiedFile>(plain));
  EXPECT_EQ(evaluator_payload_display_name(plain), (art_.root() / "plain.bin").native());
  EXPECT_EQ(text_of(read_evaluator_payload(plain)), "plain");
}

TEST_F(EvaluatorPayloadTest, ResolutionErrors) {
  const VerifiedArtifact artifact = art_.open(extension_);
  const EvaluatorPayloadRoot root = root_at(artifact);
  // "states/missing.bin" is absent from disk and "plain.bin" is present, yet both get the same
  // message: the declaration decides, not the file's existence. "../art/states/a.bin" would lead
  // back to a declared file, as the root is the "art" directory, but it is refused for its form.
  const struct {
    const char* path;
    Failure failure;
  } cases[] = {
      {"states/missing.bin",
       {"Security", R"(evaluator payload "states/missing.bin" is not declared by the verified artifact)"}},
      {"plain.bin", {"Security", R"(evaluator payload "plain.bin" is not declared by the verified artifact)"}},
      {"evaluator-manifest.json",
       {"Security", R"(evaluator payload "evaluator-manifest.json" has role EvaluatorManifest, expected evaluator-state)"}},
      {"../art/states/a.bin",
       {"Security", R"(evaluator payload path "../art/states/a.bin" is not a confined relative path)"}},
      {"/etc/passwd", {"Security", R"(evaluator payload path "/etc/passwd" is not a confined relative path)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure_of([&] { resolve_evaluator_state_payload(root, c.path); }), c.failure);
  }
  // The location is built by hand, so the error comes from the read and not from resolution. It
  // carries the system's text and number for a missing file.
  const fs::path missing = art_.root() / "missing.bin";
  EXPECT_EQ(failure_of([&] { read_evaluator_payload(UnverifiedFile{missing, art_.root()}); }),
            (Failure{"Artifact", fmt::format("could not read evaluator payload {}: No such file or directory (os error 2)",
                                             missing.native())}));
}

// A plain file is opened as a verified payload is: a link on its path, a file outside the root
// or a FIFO (which must not block the read) is refused.
TEST_F(EvaluatorPayloadTest, PlainFileReadsStayInsideTheRootAndRefuseSpecialFiles) {
  test::write_file(dir_ / "outside.bin", "outside");
  fs::create_directory(art_.root() / "real");
  test::write_file(art_.root() / "real/inner.bin", "inner");
  // One link leads out of the root and the other, "alias", to a directory inside it. Both must be
  // refused, so the rule is about links on the path and not about where they end.
  fs::create_symlink(dir_ / "outside.bin", art_.root() / "linked.bin");
  fs::create_directory_symlink(art_.root() / "real", art_.root() / "alias");
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((art_.root() / "pipe.bin").c_str(), 0600), 0);
  const std::string root = art_.root().native();
  // The message names the first link met on the path: for "alias/inner.bin" that is "alias", not
  // the file below it.
  const struct {
    const char* path;
    Failure failure;
  } cases[] = {
      {"linked.bin",
       {"Security", fmt::format("artifact path {0}/linked.bin contains a symlink at {0}/linked.bin", root)}},
      {"alias/inner.bin",
       {"Security", fmt::format("artifact path {0}/alias/inner.bin contains a symlink at {0}/alias", root)}},
      {"pipe.bin", {"Security", fmt::format("evaluator payload {}/pipe.bin is not a regular file", root)}},
      {"real", {"Security", fmt::format("evaluator payload {}/real is not a regular file", root)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Resolution stays outside `failure_of` because it must succeed for all of these names; the
    // refusal belongs to the read.
    const EvaluatorPayloadLocation plain = resolve_evaluator_state_payload(plain_root(), c.path);
    EXPECT_EQ(failure_of([&] { read_evaluator_payload(plain); }), c.failure);
  }
  // The same file that was refused through "alias" is readable by its real name, so the link alone
  // caused the refusal.
  EXPECT_EQ(text_of(read_evaluator_payload(resolve_evaluator_state_payload(plain_root(), "real/inner.bin"))),
            "inner");
  // A root that is not where the file lies.
  EXPECT_EQ(failure_of([&] { read_evaluator_payload(UnverifiedFile{dir_ / "outside.bin", art_.root()}); }),
            (Failure{"Security", fmt::format("evaluator payload {}/outside.bin escapes the artifact root",
                                             dir_.path().native())}));
  // A ".." below the root, even one that leads back inside.
  EXPECT_EQ(failure_of([&] { read_evaluator_payload(UnverifiedFile{art_.root() / "real/../plain.bin", art_.root()}); }),
            (Failure{"Security", fmt::format("evaluator payload {}/real/../plain.bin escapes the artifact root", root)}));
}

// "read {bytes}", or the kind and message of the error the plain read of `file` ends with.
std::string plain_read_outcome(const UnverifiedFile& file) {
  // Folds success and failure into one string, so that callers can compare or count outcomes.
  // Other exception types are not caught and fail the test.
  try {
    return "read " + text_of(read_evaluator_payload(file));
  } catch (const TrindleError& error) {
    return fmt::format("{} {}", error_kind_name(error.kind()), error.message());
  }
}

// A root holding "real/inner.bin", and beside each name on its path a link to the outside one
// ("outside/inner.bin") to exchange it with.
class PlainFileSwap : public ::testing::Test {
 protected:
  // Each link is created in the same directory as the name it will replace, so a swap is a plain
  // exchange of two neighbouring names.
  PlainFileSwap() {
    fs::create_directories(root_ / "real");
    test::write_file(file_.path, "inner");
    fs::create_directories(dir_ / "outside");
    test::write_file(dir_ / "outside/inner.bin", "outside");
    fs::create_directory_symlink(dir_ / "outside", root_ / "real-link");
    fs::create_symlink(dir_ / "outside/inner.bin", root_ / "real/inner-link.bin");
  }
  // Clears the hook even when a failed ASSERT leaves the test early; otherwise a later read could
  // call a lambda whose captured locals are gone.
  ~PlainFileSwap() override { evaluator_payload_testing::set_open_hook(nullptr); }

  // `path` is the real name, `link` the one exchanged with it, and `refusal` the exact string
  // `plain_read_outcome` gives while the link stands in the real name's place.
  struct Swap {
    const char* name;
    fs::path path;
    fs::path link;
    std::string refusal;
  };
  // Both refusals show the full file path first. They differ in the link they name: the directory
  // "real" in the first case, the file itself in the second.
  std::vector<Swap> swaps() const {
    const std::string shown = file_.path.native();
    return {{"a directory on the path", root_ / "real", root_ / "real-link",
             fmt::format("Security artifact path {} contains a symlink at {}", shown, (root_ / "real").native())},
            {"the file", file_.path, root_ / "real/inner-link.bin",
             fmt::format("Security artifact path {0} contains a symlink at {0}", shown)}};
  }

  // Declaration order counts: `root_` is derived from `dir_`, and `file_` from `root_`.
  test::TempDir dir_;
  const fs::path root_ = dir_ / "art";
  const UnverifiedFile file_{root_ / "real/inner.bin", root_};
};

// Swapped for a link just before the open, a name on the path is refused as the named check
// refuses it, never followed out of the root.
std::function<void()> g_before_plain_open;

TEST_F(PlainFileSwap, ALinkSwappedInBeforeTheOpenIsRefused) {
  for (const Swap& swap : swaps()) {
    SCOPED_TRACE(swap.name);
    // The hook exchanges the names once per call, so it must run an odd number of times during the
    // read for the link to be in place. Should it not run at all, the outcome would be "read
    // inner" and the comparison would fail.
    g_before_plain_open = [&] { ASSERT_TRUE(test::exchange_names(swap.path, swap.link)); };
    evaluator_payload_testing::set_open_hook([] { g_before_plain_open(); });
    EXPECT_EQ(plain_read_outcome(file_), swap.refusal);
    evaluator_payload_testing::set_open_hook(nullptr);
    // A second exchange undoes the first, so that the next case starts from the real names. The
    // hook is cleared before this.
    ASSERT_TRUE(test::exchange_names(swap.path, swap.link));
  }
}

// With a name on the path exchanged without pause for a link to the outside, every read ends
// with the file inside or the named check's refusal: no outside bytes, no other error.
TEST_F(PlainFileSwap, RacingSwapsNeverReadOutside) {
  // The first exchange probes whether the system supports the operation, and the second puts the
  // names back. A failure of the second is an error rather than a reason to skip.
  if (!test::exchange_names(root_ / "real", root_ / "real-link")) GTEST_SKIP() << "names cannot be exchanged here";
  ASSERT_TRUE(test::exchange_names(root_ / "real", root_ / "real-link"));
  for (const Swap& swap : swaps()) {
    SCOPED_TRACE(swap.name);
    // Outcomes are counted by their text, so many reads shrink to a few keys and a bad one is
    // reported with how often it occurred.
    std::map<std::string, int> seen;
    {
      // The swapper lives just for this block and is gone before the outcomes are checked and the
      // next pair of names is tried.
      const test::NameSwapper swapper(swap.path, swap.link);
      test::attempt_for(3000, std::chrono::milliseconds(400), [&] { ++seen[plain_read_outcome(file_)]; });
    }
    for (const auto& [outcome, count] : seen) {
      // Neither outcome is required to appear, since timing decides which reads meet the link; the
      // test just rules out a third.
      EXPECT_TRUE(outcome == "read inner" || outcome == swap.refusal) << count << " x " << outcome;
    }
  }
}

TEST_F(EvaluatorPayloadTest, BorrowedBytesKeepTheContainerAlive) {
  // Declared outside the block, while the artifact, root and location all end inside it. The bytes
  // must therefore hold a share of the container themselves for the final comparison to be valid.
  std::optional<EvaluatorPayloadBytes> bytes;
  {
    const VerifiedArtifact artifact = art_.open(extension_);
    const EvaluatorPayloadLocation member = resolve_evaluator_state_payload(root_at(artifact), "packed/x.bin");
    bytes.emplace(read_evaluator_payload(member));
  }
  EXPECT_EQ(text_of(*bytes), "xx");
}

// Unlike the untyped lookup, a typed read has no fallback to declared files: "states/a.bin" is
// declared, yet it is reported as an unknown member. The requested kind must also equal the one
// stored with the member.
TEST_F(EvaluatorPayloadTest, TypedReadsComeFromTheContainer) {
  const VerifiedArtifact artifact = art_.open(extension_);
  const EvaluatorPayloadRoot root = root_at(artifact);
  const EvaluatorPayloadBytes bytes = read_typed_evaluator_payload(root, "packed/x.bin", KolvexMemberKind::OstrelApplication);
  EXPECT_TRUE(bytes.borrowed());
  EXPECT_EQ(text_of(bytes), "xx");

  EXPECT_EQ(failure_of([&] { read_typed_evaluator_payload(root, "packed/x.bin", KolvexMemberKind::ColorContraction); }),
            (Failure{"Integrity",
                     R"(evaluator payload "packed/x.bin" has kolvex member kind OstrelApplication, expected ColorContraction)"}));
  EXPECT_EQ(failure_of([&] { read_typed_evaluator_payload(root, "states/a.bin", KolvexMemberKind::OstrelApplication); }),
            (Failure{"InvalidArgument", "unknown kolvex member: states/a.bin"}));
  // Opened without the container record. The container file is still declared, but typed reads
  // have nothing to search and fail with a Compatibility error.
  const VerifiedArtifact without = art_.open();
  EXPECT_EQ(failure_of([&] {
              read_typed_evaluator_payload(root_at(without), "packed/x.bin", KolvexMemberKind::OstrelApplication);
            }),
            (Failure{"Compatibility", R"(typed evaluator payload "packed/x.bin" requires evaluators.kolvex storage)"}));
}

// ---------------------------------------------------------------------------------------------
// Native libraries.

using CacheStage = evaluator_payload_testing::CacheStage;

// Holds each thread that arrives until `count` have, or until one has waited `limit`; from then on
// it holds none. A thread that can arrive only once another has gone on (a load kept under a lock)
// thus fails the test instead of hanging it.
class BoundedRendezvous {
 public:
  BoundedRendezvous(int count, std::chrono::seconds limit) : missing_(count), limit_(limit) {}

  // With a count of 4, the first three arrivals leave `missing_` at 3, 2 and 1 and wait; the
  // fourth brings it to 0, finds the condition met without waiting and wakes the rest. Later
  // arrivals take it below zero, hence the test for `<= 0`.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    --missing_;
    // `wait_for` returns the condition's final value, so the flag is set just when the limit
    // passed with threads still missing. Setting it also satisfies the condition for the others,
    // which the notification below then releases.
    if (!all_arrived_.wait_for(lock, limit_, [&] { return missing_ <= 0 || timed_out_; })) timed_out_ = true;
    all_arrived_.notify_all();
  }
  bool timed_out() const {
    const std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  // Mutable so that the const query can lock it; the flag is written by other threads.
  mutable std::mutex mutex_;
  std::condition_variable all_arrived_;
  int missing_;
  const std::chrono::seconds limit_;
  bool timed_out_ = false;
};

// A pointer to a local of the running test, read by the cache hook. It is not reset afterwards, so
// the hook must be cleared before that local goes out of scope.
BoundedRendezvous* g_loaded_rendezvous = nullptr;

class EvaluatorPayloadNativeLibrary : public EvaluatorPayloadTest {
 protected:
  // Runs after the base constructor, so "lib/kernel.so" joins the payloads already declared there.
  // The snapshot directory is created here too, as loading needs it and `snapshots_empty` fails
  // without it.
  void SetUp() override {
    // The number a library returns identifies it: 42 is the declared kernel, and tests use 7 for
    // any other.
    library_ = test::value_library(42);
    if (!library_) GTEST_SKIP() << "no C compiler";
    fs::create_directory(snapshots_);
    art_.put("lib/kernel.so", *library_);
  }
  void TearDown() override { evaluator_payload_testing::set_cache_hook(nullptr); }

  bool snapshots_empty() const { return fs::is_empty(snapshots_); }
  // Read together with `snapshots_empty`: a loaded library counts as one mapped file while the
  // directory is already empty, because a mapping survives the removal of its file.
  std::size_t mapped_files() const { return test::mapped_files_under(snapshots_); }

  // The cast must match the exported signature, `int trindle_test_value(void)`. The caller's
  // reference has to keep the library loaded until the call returns.
  static int value_of(const PinnedNativeLibrary& library) {
    auto* function = reinterpret_cast<int (*)()>(
        load_native_direct_arena_symbol(library.handle(), library.display_name(), "trindle_test_value"));
    return function();
  }

  std::optional<std::string> library_;
  fs::path snapshots_ = dir_ / "snapshots";
  // Directs snapshots into this test's own directory, which is what lets the counts above ignore
  // libraries loaded from elsewhere. It must follow `snapshots_`, whose path it copies.
  test::ScopedEnv snapshot_root_{"VELMORRA_NATIVE_SNAPSHOT_ROOT", snapshots_.native()};
};

TEST_F(EvaluatorPayloadNativeLibrary, OneLoadedLibraryPerArtifact) {
  const VerifiedArtifact artifact = art_.open(extension_);
  const EvaluatorPayloadRoot top = root_at(artifact);
  const EvaluatorPayloadRoot lib = root_at(artifact, "lib");

  // The library is asked for by two spellings, "lib/kernel.so" from the top and "kernel.so" from a
  // root at "lib". Both must lead to one cache entry, so the second request returns the same
  // pointer.
  const auto first = load_native_evaluator_library(top, "lib/kernel.so");
  EXPECT_EQ(first->display_name(), (art_.root() / "lib/kernel.so").native());
  EXPECT_EQ(value_of(*first), 42);
  EXPECT_TRUE(snapshots_empty());
  EXPECT_EQ(mapped_files(), 1u);

  // Served from the cache: the file is no longer read.
  fs::remove(art_.root() / "lib/kernel.so");
  EXPECT_EQ(load_native_evaluator_library(lib, "kernel.so"), first);
  EXPECT_EQ(artifact.library_cache->size(), 1u);

  // Another opening of the artifact has a cache of its own.
  test::write_file(art_.root() / "lib/kernel.so", *library_);
  const VerifiedArtifact reopened = art_.open(extension_);
  const auto second = load_native_evaluator_library(root_at(reopened), "lib/kernel.so");
  EXPECT_NE(second, first);
  // Both openings are still referenced, and each loaded its own snapshot, so identical bytes are
  // mapped as two files.
  EXPECT_EQ(mapped_files(), 2u);
}

TEST_F(EvaluatorPayloadNativeLibrary, TheLastReferenceClosesTheLibrary) {
  // Outlives the artifact and with it the cache, which leaves this as the last reference: the
  // library works until `reset` and is unmapped right after.
  std::shared_ptr<const PinnedNativeLibrary> kept;
  {
    const VerifiedArtifact artifact = art_.open(extension_);
    kept = load_native_evaluator_library(root_at(artifact), "lib/kernel.so");
  }
  EXPECT_EQ(value_of(*kept), 42);
  EXPECT_EQ(mapped_files(), 1u);
  kept.reset();
  EXPECT_EQ(mapped_files(), 0u);
}

TEST_F(EvaluatorPayloadNativeLibrary, RacingLoadsKeepTheFirstInsert) {
  constexpr int kThreads = 4;
  BoundedRendezvous all_loaded(kThreads, std::chrono::seconds(30));
  g_loaded_rendezvous = &all_loaded;
  // Every thread has loaded its own copy before any of them inserts.
  evaluator_payload_testing::set_cache_hook([](CacheStage stage) {
    // The hook runs on the loading threads after a load and before the insert. If loads were made
    // under the cache lock, the first thread would wait here while holding it and the others could
    // not arrive, which shows up as a timeout.
    if (stage == CacheStage::Loaded) g_loaded_rendezvous->arrive_and_wait();
  });
  // Sized before the threads start, and each thread writes to its own index, so no lock is needed.
  std::vector<std::shared_ptr<const PinnedNativeLibrary>> results(kThreads);
  {
    const VerifiedArtifact artifact = art_.open(extension_);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        const EvaluatorPayloadRoot root = i % 2 == 0 ? root_at(artifact) : root_at(artifact, "lib");
        results[i] = load_native_evaluator_library(root, i % 2 == 0 ? "lib/kernel.so" : "kernel.so");
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Cleared after the joins, when no thread can still be inside it, and before `all_loaded` goes
    // out of scope.
    evaluator_payload_testing::set_cache_hook(nullptr);
    EXPECT_FALSE(all_loaded.timed_out()) << "a thread could not load while another waited for it";

    EXPECT_EQ(artifact.library_cache->size(), 1u);
    // A fifth request, made after the race, must also get the winner, so the shared result is the
    // cached one and not merely equal among the threads.
    EXPECT_EQ(load_native_evaluator_library(root_at(artifact), "lib/kernel.so"), results[0]);
  }
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
  // The losing copies were closed; the winner stays loaded while referenced.
  EXPECT_EQ(mapped_files(), 1u);
  EXPECT_EQ(value_of(*results[0]), 42);
  // The artifact and its cache ended with the block above, so these are the last references and
  // clearing them unmaps the library.
  results.clear();
  EXPECT_EQ(mapped_files(), 0u);
  EXPECT_TRUE(snapshots_empty());
}

TEST_F(EvaluatorPayloadNativeLibrary, ASwappedLibraryIsRefusedBeforeLoading) {
  // A different library whose constructor marks the environment when it is loaded, padded so that
  // it has exactly the declared library's size.
  const std::optional<std::string> swapped = test::compiled_library(
      "#include <stdlib.h>\n"
      "__attribute__((constructor)) static void mark(void) { setenv(\"TRINDLE_TEST_SWAPPED_RAN\", \"1\", 1); }\n"
      "int trindle_test_value(void) { return 7; }\n");
  ASSERT_TRUE(swapped);
  // Equal sizes mean the size check cannot be what refuses the swap, leaving the digest to do it.
  // Just the shorter file really grows, and trailing zeros after a shared library do not keep it
  // from loading.
  const std::size_t size = std::max(library_->size(), swapped->size());
  std::string declared_bytes = *library_;
  std::string swapped_bytes = *swapped;
  declared_bytes.resize(size, '\0');
  swapped_bytes.resize(size, '\0');
  // Drops the declarations made during setup, so that "lib/kernel.so" is not declared twice. The
  // container's declaration goes with them, which is why the artifact is opened without a record.
  art_.payloads.clear();
  const Payload declared = art_.put("lib/kernel.so", declared_bytes);
  const VerifiedArtifact artifact = art_.open();
  // Written after opening, so the artifact still holds the digest of the declared bytes.
  test::write_file(art_.root() / "lib/kernel.so", swapped_bytes);

  const test::ScopedEnv marker("TRINDLE_TEST_SWAPPED_RAN", std::nullopt);
  EXPECT_EQ(failure_of([&] { load_native_evaluator_library(root_at(artifact), "lib/kernel.so"); }),
            (Failure{"Integrity", fmt::format(R"(payload "lib/kernel.so" digest mismatch: declared {}, read {})",
                                              declared.sha256, digest_to_text(sha256(swapped_bytes)))}));
  // The marker is set by a constructor that runs during loading, so its absence shows that the
  // bytes were refused before the loader saw them.
  EXPECT_EQ(std::getenv("TRINDLE_TEST_SWAPPED_RAN"), nullptr);
  EXPECT_TRUE(snapshots_empty());
  EXPECT_EQ(mapped_files(), 0u);
  EXPECT_EQ(artifact.library_cache->size(), 0u);

  // Nothing was cached: with the declared bytes back, the next request reads and loads them.
  test::write_file(art_.root() / "lib/kernel.so", declared_bytes);
  EXPECT_EQ(value_of(*load_native_evaluator_library(root_at(artifact), "lib/kernel.so")), 42);
  EXPECT_EQ(std::getenv("TRINDLE_TEST_SWAPPED_RAN"), nullptr);
}

TEST_F(EvaluatorPayloadNativeLibrary, RefusesLibrariesThatAreNotDeclaredFiles) {
  const VerifiedArtifact artifact = art_.open(extension_);
  const EvaluatorPayloadRoot root = root_at(artifact);
  // Each case carries its own root because the refusal depends on it: "lib/kernel.so" is on disk
  // and loads through the artifact, but a plain root has no declaration for it. A member asked for
  // as "lib.so" from "packed" is reported by its full member path.
  const struct {
    const char* name;
    EvaluatorPayloadRoot root;
    const char* path;
    Failure failure;
  } cases[] = {
      {"container member", root, "packed/lib.so",
       {"Compatibility", R"(native evaluator library "packed/lib.so" cannot be loaded from kolvex storage)"}},
      {"container member from below", root_at(artifact, "packed"), "lib.so",
       {"Compatibility", R"(native evaluator library "packed/lib.so" cannot be loaded from kolvex storage)"}},
      {"plain file", plain_root(), "lib/kernel.so",
       {"Security", R"(native library "lib/kernel.so" is not a declared evaluator-state payload)"}},
      {"undeclared", root, "plain.bin",
       {"Security", R"(evaluator payload "plain.bin" is not declared by the verified artifact)"}},
      {"escape", root, "lib/../../x.so",
       {"Security", R"(evaluator payload path "lib/../../x.so" is not a confined relative path)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of([&] { load_native_evaluator_library(c.root, c.path); }), c.failure);
    EXPECT_EQ(c.root.library_cache->size(), 0u);
  }
  EXPECT_EQ(mapped_files(), 0u);
}

TEST_F(EvaluatorPayloadNativeLibrary, AHolderFailingUnderTheLockPoisonsTheCache) {
  const std::optional<std::string> other = test::value_library(7);
  ASSERT_TRUE(other);
  art_.put("lib/other.so", *other);
  const VerifiedArtifact artifact = art_.open(extension_);
  const EvaluatorPayloadRoot root = root_at(artifact);
  // Cached before the failure, so that the later request for it shows a poisoned cache refusing
  // even what it already holds.
  const auto cached = load_native_evaluator_library(root, "lib/kernel.so");

  evaluator_payload_testing::set_cache_hook([](CacheStage stage) {
    if (stage == CacheStage::Inserting) throw TrindleError::internal("insert failed");
  });
  EXPECT_EQ(failure_of([&] { load_native_evaluator_library(root, "lib/other.so"); }),
            (Failure{"Internal", "insert failed"}));
  // Cleared first, so the errors below come from the poisoned state and not from the hook throwing
  // again.
  evaluator_payload_testing::set_cache_hook(nullptr);
  EXPECT_TRUE(artifact.library_cache->poisoned());

  const Failure poisoned{"Evaluation", "native evaluator library cache is poisoned"};
  EXPECT_EQ(failure_of([&] { load_native_evaluator_library(root, "lib/kernel.so"); }), poisoned);
  // A root at "lib" shares the artifact's cache, and so its poisoned state.
  EXPECT_EQ(failure_of([&] { load_native_evaluator_library(root_at(artifact, "lib"), "other.so"); }), poisoned);
  // The library that failed to go in was closed; the cached one is still held.
  EXPECT_EQ(mapped_files(), 1u);
}

TEST_F(EvaluatorPayloadNativeLibrary, ResolvesDirectArenaSymbols) {
  const VerifiedArtifact artifact = art_.open(extension_);
  const auto library = load_native_evaluator_library(root_at(artifact), "lib/kernel.so");
  EXPECT_EQ(value_of(*library), 42);

  // The loader's own words never reach the message, only its failure text.
  EXPECT_EQ(failure_of([&] { load_native_direct_arena_symbol(library->handle(), "kernel", "trindle_missing"); }),
            (Failure{"Evaluation",
                     "could not load native Direct-Arena symbol trindle_missing from kernel: dlsym failed"}));
  // The name has 18 characters, and the explicit length of 19 keeps the zero after them. Without
  // it the string would end at the zero and name a symbol that exists.
  const std::string terminated("trindle_test_value\0", 19);
  EXPECT_EQ(failure_of([&] { load_native_direct_arena_symbol(library->handle(), "kernel", terminated); }).message,
            "could not load native Direct-Arena symbol " + terminated +
                " from kernel: interior zero element in parameter");
}

}  // namespace
}  // namespace trindle
