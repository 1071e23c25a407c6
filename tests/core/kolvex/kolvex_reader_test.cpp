#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::Failure;
using test::failure_of;
using test::put_le;
using test::span_of;

// The container every corruption starts from:
//   a.bin  70 bytes at 64, then 58 zero bytes
//   a/bb    0 bytes at 192
//   d.bin   5 bytes at 192, then 59 zero bytes
//   index at 256: header, entries at 288, 352 and 416 (64 bytes each); footer at 480; 544 bytes.
struct Good {
  static constexpr std::size_t kIndex = 256;
  static constexpr std::size_t kEntry[3] = {288, 352, 416};
  static constexpr std::size_t kFooter = 480;
  static constexpr std::size_t kSize = 544;

  static const std::string& bytes() {
    static const std::string built = [] {
      test::TempDir dir;
      const std::string a = test::pattern(70, 1);
      const std::string d = test::pattern(5, 2);
      const std::string none;
      return test::publish_bytes(
          dir / "good.kolvex",
          {KolvexMember("d.bin", KolvexMemberKind::ColorContraction, KolvexBytesSource{span_of(d)}),
           KolvexMember("a.bin", KolvexMemberKind::OstrelApplication, KolvexBytesSource{span_of(a)}),
           KolvexMember("a/bb", KolvexMemberKind::QuillaraExactState, KolvexBytesSource{span_of(none)})});
    }();
    return built;
  }
};

// The empty container, for corruptions that need a different shape.
const std::string& empty_container() {
  static const std::string built = [] {
    test::TempDir dir;
    return test::publish_bytes(dir / "empty.kolvex", {});
  }();
  return built;
}

TEST(KolvexOpen, GoodFixtureHasTheExpectedLayout) {
  const std::string& bytes = Good::bytes();
  ASSERT_EQ(bytes.size(), Good::kSize);
  const KolvexLayout layout = parse_kolvex_layout(span_of(bytes), true);
  EXPECT_EQ(layout.index_offset, Good::kIndex);
  ASSERT_EQ(layout.entries.size(), 3u);
  EXPECT_EQ(layout.entries[0].path, "a.bin");
  EXPECT_EQ(layout.entries[1].offset, 192u);
  EXPECT_EQ(layout.entries[2].path, "d.bin");
  EXPECT_EQ(layout.entries[2].kind, KolvexMemberKind::ColorContraction);
  EXPECT_EQ(layout.index_sha256, sha256(std::string_view(bytes).substr(Good::kIndex, Good::kFooter - Good::kIndex)));
}

struct Corruption {
  const char* what;
  std::function<void(std::string&)> mutate;
  enum Seal { Plain, Reseal, OriginalDigest } seal;
  Failure expected;  // "{}" in the message stands for the container's path
};

void set_counts(std::string& b, std::uint64_t count) {
  put_le<std::uint64_t>(b, kolvex::kHeaderMemberCountAt, count);
  put_le<std::uint64_t>(b, b.size() - 64 + kolvex::kFooterMemberCountAt, count);
}
void set_index_offsets(std::string& b, std::uint64_t offset) {
  put_le<std::uint64_t>(b, kolvex::kHeaderIndexOffsetAt, offset);
  put_le<std::uint64_t>(b, b.size() - 64 + kolvex::kFooterIndexOffsetAt, offset);
}
std::function<void(std::string&)> poke(std::size_t at, char value) {
  return [=](std::string& b) { b[at] = value; };
}
template <typename T>
std::function<void(std::string&)> store(std::size_t at, T value) {
  return [=](std::string& b) { put_le<T>(b, at, value); };
}
std::function<void(std::string&)> footer_store16(std::size_t field, std::uint16_t value) {
  return [=](std::string& b) { put_le<std::uint16_t>(b, b.size() - 64 + field, value); };
}
std::function<void(std::string&)> rename_entry(std::size_t entry, std::string_view path) {
  return [=](std::string& b) { b.replace(entry + 56, path.size(), path); };
}

TEST(KolvexOpen, CorruptionTable) {
  using namespace kolvex;
  constexpr auto E = Good::kEntry;
  constexpr auto I = Good::kIndex;
  const std::vector<Corruption> cases = {
      // The whole file is authenticated before anything in it is believed.
      {"payload byte flipped", poke(100, 0), Corruption::OriginalDigest,
       {"Integrity", "kolvex container {} payload digest mismatch"}},
      {"header magic flipped", poke(0, 'X'), Corruption::OriginalDigest,
       {"Integrity", "kolvex container {} payload digest mismatch"}},
      {"empty file", [](std::string& b) { b.clear(); }, Corruption::Plain,
       {"Artifact", "cannot map empty kolvex container {}"}},
      {"159 bytes", [](std::string& b) { b = empty_container().substr(0, 159); }, Corruption::Plain,
       {"Integrity", "truncated kolvex container"}},
      // Header.
      {"header magic", poke(5, 'Y'), Corruption::Plain, {"Integrity", "invalid kolvex header magic"}},
      {"header magic tail", poke(7, 1), Corruption::Plain, {"Integrity", "invalid kolvex header magic"}},
      {"header version", store<std::uint16_t>(kHeaderVersionAt, 2), Corruption::Plain,
       {"Compatibility", "unsupported kolvex header version: 2"}},
      {"header size", store<std::uint16_t>(kHeaderSizeAt, 32), Corruption::Plain,
       {"Compatibility", "unsupported kolvex header size: 32"}},
      {"header flags", store<std::uint32_t>(kHeaderFlagsAt, 1), Corruption::Plain,
       {"Compatibility", "unknown kolvex header flags: 1"}},
      {"header size before flags",
       [](std::string& b) {
         put_le<std::uint16_t>(b, kHeaderSizeAt, 0);
         put_le<std::uint32_t>(b, kHeaderFlagsAt, 4);
       },
       Corruption::Plain, {"Compatibility", "unsupported kolvex header size: 0"}},
      {"alignment", store<std::uint32_t>(kHeaderAlignmentAt, 32), Corruption::Plain,
       {"Compatibility", "unsupported kolvex payload alignment: 32"}},
      {"reserved u32", store<std::uint32_t>(kHeaderReservedAt, 1), Corruption::Plain,
       {"Integrity", "kolvex header reserved fields must be zero"}},
      {"reserved tail", poke(63, 1), Corruption::Plain, {"Integrity", "kolvex header reserved fields must be zero"}},
      {"index offset unaligned", store<std::uint64_t>(kHeaderIndexOffsetAt, I + 1), Corruption::Plain,
       {"Integrity", "kolvex index offset is not payload-aligned"}},
      {"index offset zero", store<std::uint64_t>(kHeaderIndexOffsetAt, 0), Corruption::Plain,
       {"Integrity", "kolvex index offset is out of bounds"}},
      {"index offset at footer", store<std::uint64_t>(kHeaderIndexOffsetAt, 512), Corruption::Plain,
       {"Integrity", "kolvex index offset is out of bounds"}},
      // Footer.
      {"footer magic", poke(Good::kFooter + 2, 'l'), Corruption::Plain, {"Integrity", "invalid kolvex footer magic"}},
      {"footer version", footer_store16(kFooterVersionAt, 2), Corruption::Plain,
       {"Compatibility", "unsupported kolvex footer version: 2"}},
      {"footer size", footer_store16(kFooterSizeAt, 65), Corruption::Plain,
       {"Compatibility", "unsupported kolvex footer size: 65"}},
      {"footer flags", footer_store16(kFooterFlagsAt, 8), Corruption::Plain,
       {"Compatibility", "unknown kolvex footer flags: 8"}},
      {"footer index offset", store<std::uint64_t>(Good::kFooter + kFooterIndexOffsetAt, 192), Corruption::Plain,
       {"Integrity", "kolvex footer index offset disagrees with header"}},
      {"footer member count", store<std::uint64_t>(Good::kFooter + kFooterMemberCountAt, 2), Corruption::Plain,
       {"Integrity", "kolvex footer member count disagrees with header"}},
      {"member count limit", [](std::string& b) { set_counts(b, 1'000'001); }, Corruption::Plain,
       {"Integrity", "kolvex member count exceeds limit: 1000001"}},
      {"member count against index size", [](std::string& b) { set_counts(b, 4); }, Corruption::Plain,
       {"Integrity", "kolvex member count cannot fit in index"}},
      // Index header.
      {"index magic", poke(I + 3, 'i'), Corruption::Reseal, {"Integrity", "invalid kolvex index magic"}},
      {"index version", store<std::uint16_t>(I + kIndexVersionAt, 2), Corruption::Reseal,
       {"Compatibility", "unsupported kolvex index version: 2"}},
      {"index size", store<std::uint16_t>(I + kIndexSizeAt, 64), Corruption::Reseal,
       {"Compatibility", "unsupported kolvex index size: 64"}},
      {"index flags", store<std::uint32_t>(I + kIndexFlagsAt, 1), Corruption::Reseal,
       {"Compatibility", "unknown kolvex index flags: 1"}},
      {"index reserved", store<std::uint64_t>(I + kIndexReservedAt, 1), Corruption::Reseal,
       {"Integrity", "kolvex index reserved field must be zero"}},
      {"index member count", store<std::uint64_t>(I + kIndexMemberCountAt, 2), Corruption::Reseal,
       {"Integrity", "kolvex index member count disagrees with header"}},
      {"index shorter than its header",
       [](std::string& b) {
         // 64 bytes of payload region, then only 16 bytes of index before the footer.
         const std::string& e = empty_container();
         b = e.substr(0, 64) + std::string(64, '\0') + e.substr(64, 16) + e.substr(96);
         set_index_offsets(b, 128);
       },
       Corruption::Plain, {"Integrity", "truncated kolvex index header"}},
      // Entries.
      {"index shorter than an entry",
       [](std::string& b) {
         b = empty_container();
         b.insert(96, 32, '\0');
         set_counts(b, 1);
         put_le<std::uint64_t>(b, 64 + kIndexMemberCountAt, 1);
       },
       Corruption::Plain, {"Integrity", "truncated kolvex index entry"}},
      {"path length limit", store<std::uint32_t>(E[0] + kEntryPathLengthAt, 4097), Corruption::Reseal,
       {"Integrity", "kolvex member path exceeds size limit: 4097 bytes"}},
      {"path past the index", store<std::uint32_t>(E[2] + kEntryPathLengthAt, 100), Corruption::Reseal,
       {"Integrity", "truncated kolvex member path"}},
      {"padding past the index", [](std::string& b) { b.erase(E[2] + 56 + 5, 3); }, Corruption::Reseal,
       {"Integrity", "truncated kolvex index padding"}},
      {"kind 6", store<std::uint16_t>(E[1] + kEntryKindAt, 6), Corruption::Reseal,
       {"Compatibility", "unknown kolvex member kind: 6"}},
      {"kind 0", store<std::uint16_t>(E[1] + kEntryKindAt, 0), Corruption::Reseal,
       {"Compatibility", "unknown kolvex member kind: 0"}},
      {"kind 11", store<std::uint16_t>(E[1] + kEntryKindAt, 11), Corruption::Reseal,
       {"Compatibility", "unknown kolvex member kind: 11"}},
      {"entry flags", store<std::uint16_t>(E[1] + kEntryFlagsAt, 1), Corruption::Reseal,
       {"Compatibility", "unknown kolvex member flags: 1"}},
      {"path not UTF-8", rename_entry(E[0], "\xFF"), Corruption::Reseal,
       {"Integrity", "kolvex member path is not valid UTF-8"}},
      {"path not ASCII", rename_entry(E[0], "\xC3\xA9"), Corruption::Reseal,
       {"Integrity", "kolvex logical path must use the portable ASCII evaluator-path subset"}},
      {"path with '..'", rename_entry(E[1], "a/.."), Corruption::Reseal,
       {"Integrity", "kolvex logical path must not contain '..'"}},
      {"path not canonical", rename_entry(E[1], "a//b"), Corruption::Reseal,
       {"Integrity", "kolvex member path is not canonical: \"a//b\""}},
      {"path with a control byte not canonical", rename_entry(E[1], "a\n/."), Corruption::Reseal,
       {"Integrity", "kolvex member path is not canonical: \"a\\n/.\""}},
      {"duplicate path", rename_entry(E[2], "a.bin"), Corruption::Reseal,
       {"Integrity", "duplicate kolvex member path: a.bin"}},
      {"case-colliding path", rename_entry(E[2], "A.bin"), Corruption::Reseal,
       {"Integrity", "case-colliding kolvex member path: A.bin"}},
      {"unsorted paths", rename_entry(E[2], "0.bin"), Corruption::Reseal,
       {"Integrity", "kolvex index paths are not strictly sorted"}},
      {"path padding", poke(E[1] + 56 + 4 + 1, 1), Corruption::Reseal,
       {"Integrity", "kolvex index padding must be zero"}},
      {"trailing index bytes", [](std::string& b) { b.insert(Good::kFooter, 8, '\0'); }, Corruption::Reseal,
       {"Integrity", "kolvex index has trailing or missing bytes"}},
      {"index digest", poke(Good::kFooter + kFooterIndexSha256At + 5, 0), Corruption::Plain,
       {"Integrity", "kolvex index digest mismatch"}},
      // Payload placement.
      {"range overflow", store<std::uint64_t>(E[0] + kEntryLengthAt, std::numeric_limits<std::uint64_t>::max()),
       Corruption::Reseal, {"Integrity", "kolvex member range overflows u64: a.bin"}},
      {"overlapping payload", store<std::uint64_t>(E[1] + kEntryOffsetAt, 128), Corruption::Reseal,
       {"Integrity", "overlapping kolvex member payload: a/bb"}},
      {"payload one byte late", store<std::uint64_t>(E[1] + kEntryOffsetAt, 193), Corruption::Reseal,
       {"Integrity", "non-canonical kolvex member gap: a/bb"}},
      {"payload past the index", store<std::uint64_t>(E[2] + kEntryLengthAt, 100), Corruption::Reseal,
       {"Integrity", "kolvex member payload is out of bounds: d.bin"}},
      {"gap between payloads", poke(150, 1), Corruption::Plain, {"Integrity", "kolvex payload padding must be zero"}},
      {"gap before the index", poke(200, 1), Corruption::Plain, {"Integrity", "kolvex payload padding must be zero"}},
      {"trailing gap",
       [](std::string& b) {
         put_le<std::uint64_t>(b, E[2] + kEntryLengthAt, 0);
         b.replace(192, 5, 5, '\0');
       },
       Corruption::Reseal, {"Integrity", "kolvex payload region has a non-canonical trailing gap"}},
  };

  test::TempDir dir;
  const fs::path path = dir / "c.kolvex";
  for (const Corruption& c : cases) {
    std::string bytes = Good::bytes();
    c.mutate(bytes);
    if (c.seal == Corruption::Reseal) test::reseal_index(bytes);
    const Sha256Digest expected = c.seal == Corruption::OriginalDigest ? sha256(Good::bytes()) : sha256(bytes);
    const Failure want{c.expected.kind, fmt::format(fmt::runtime(c.expected.message), path.string())};
    EXPECT_EQ(failure_of([&] { test::open_bytes(path, bytes, expected); }), want) << c.what;
  }
}

TEST(KolvexOpen, IndexSizeLimit) {
  // Only the header and the footer of this region are ever touched before the size is refused.
  const auto check = [](std::uint64_t index_size) {
    const std::size_t size = 64 + index_size + 64;
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(map, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(map);
    const auto header = kolvex::encode_header(64, 0);
    const auto footer = kolvex::encode_footer(64, 0, {});
    std::copy(header.begin(), header.end(), bytes);
    std::copy(footer.begin(), footer.end(), bytes + size - 64);
    const Failure failure = failure_of([&] { parse_kolvex_layout({bytes, size}, false); });
    ::munmap(map, size);
    return failure;
  };
  EXPECT_EQ(check(268'435'457), (Failure{"Integrity", "kolvex index exceeds size limit: 268435457 bytes"}));
  // At the limit the parse goes on, to the index header that is all zeros.
  EXPECT_EQ(check(268'435'456), (Failure{"Integrity", "invalid kolvex index magic"}));
}

TEST(KolvexOpen, MemberDigestsAreCheckedOnRequest) {
  std::string bytes = Good::bytes();
  bytes[64] ^= 1;
  EXPECT_NO_THROW(parse_kolvex_layout(span_of(bytes), false));
  EXPECT_EQ(failure_of([&] { parse_kolvex_layout(span_of(bytes), true); }),
            (Failure{"Integrity", "kolvex member digest mismatch: a.bin"}));
}

TEST(KolvexOpen, RoundTripReadsEveryMember) {
  test::TempDir dir;
  const std::string table = test::pattern(200'000, 4);
  const std::string seed = test::pattern(3, 5);
  test::StepReader reader(test::pattern(4096, 6), 1000);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"schedule/plan-v2.bin", table},
      {"seed", seed},
      {"tables/currents.bin", test::pattern(4096, 6)},
      {"z/empty", ""}};
  const KolvexLayout published = kolvex_publish_container(
      dir / "c.kolvex",
      {KolvexMember("tables/currents.bin", KolvexMemberKind::EagerRuntimeTable, KolvexReaderSource{reader}),
       KolvexMember("./schedule//plan-v2.bin", KolvexMemberKind::RecurrenceDirectPlan,
                    KolvexBytesSource{span_of(table)}),
       KolvexMember("z/empty", KolvexMemberKind::EagerRuntimeMetadata, KolvexBytesSource{}),
       KolvexMember("seed", KolvexMemberKind::OnTheFlyProcessSeed, KolvexBytesSource{span_of(seed)})});

  const std::string bytes = test::read_file(dir / "c.kolvex");
  const KolvexContainer container = open_kolvex_container(test::open_read(dir / "c.kolvex"), dir / "c.kolvex",
                                                          sha256(bytes));
  EXPECT_EQ(container.layout(), published);
  ASSERT_EQ(container.layout().entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [path, payload] = expected[i];
    EXPECT_EQ(container.layout().entries[i].path, path);
    const ByteSpan read = read_kolvex_member(container, path);
    EXPECT_EQ(std::string(read.begin(), read.end()), payload) << path;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read.data()) % 64, 0u) << path;
  }
  EXPECT_EQ(find_kolvex_member(container, "seed").kind, KolvexMemberKind::OnTheFlyProcessSeed);
}

TEST(KolvexOpen, LookupNormalisesAndRefuses) {
  test::TempDir dir;
  const std::string payload = "payload";
  const std::string bytes = test::publish_bytes(
      dir / "c.kolvex", {KolvexMember("x/y", KolvexMemberKind::NativeLibrary, KolvexBytesSource{span_of(payload)}),
                         KolvexMember("x/y0", KolvexMemberKind::NativeLibrary, KolvexBytesSource{}),
                         KolvexMember("a", KolvexMemberKind::NativeLibrary, KolvexBytesSource{span_of(payload)})});
  const KolvexContainer container = test::open_bytes(dir / "c.kolvex", bytes);

  EXPECT_EQ(find_kolvex_member(container, "./x//y").path, "x/y");
  const ByteSpan found = read_kolvex_member(container, "x/y/");
  EXPECT_EQ(std::string(found.begin(), found.end()), payload);
  EXPECT_TRUE(read_kolvex_member(container, "x/y0").empty());

  const std::pair<std::string_view, std::string_view> refused[] = {
      {"x/../y", "kolvex logical path must not contain '..'"},
      {"/x/y", "kolvex logical path must be relative"},
      {"z", "unknown kolvex member: z"},
      {"./x", "unknown kolvex member: x"},
      {"X/Y", "unknown kolvex member: X/Y"},
      {"zz/top", "unknown kolvex member: zz/top"},
  };
  for (const auto& [path, message] : refused) {
    EXPECT_EQ(failure_of([&] { read_kolvex_member(container, path); }),
              (Failure{"InvalidArgument", std::string(message)}));
  }
}

TEST(KolvexOpen, ContainerIsASnapshotAndTheFileIsClosed) {
  test::TempDir dir;
  const std::string payload = test::pattern(1000);
  const std::string bytes = test::publish_bytes(
      dir / "c.kolvex", {KolvexMember("m", KolvexMemberKind::NativeLibrary, KolvexBytesSource{span_of(payload)})});

  UniqueFd fd = test::open_read(dir / "c.kolvex");
  const int raw = fd.get();
  const KolvexContainer container = open_kolvex_container(std::move(fd), dir / "c.kolvex", sha256(bytes));
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

  // Later changes to the file do not reach the open container.
  test::write_file(dir / "c.kolvex", std::string(bytes.size(), 'z'));
  fs::resize_file(dir / "c.kolvex", 10);
  const ByteSpan read = read_kolvex_member(container, "m");
  EXPECT_EQ(std::string(read.begin(), read.end()), payload);

  // A failed opening closes the file too.
  test::write_file(dir / "c.kolvex", bytes);
  UniqueFd again = test::open_read(dir / "c.kolvex");
  const int raw_again = again.get();
  EXPECT_EQ(failure_of([&] { open_kolvex_container(std::move(again), "shown/name", Sha256Digest{}); }),
            (Failure{"Integrity", "kolvex container shown/name payload digest mismatch"}));
  EXPECT_EQ(::fcntl(raw_again, F_GETFD), -1);

  EXPECT_EQ(failure_of([&] { open_kolvex_container(UniqueFd(), "shown/name", Sha256Digest{}); }),
            (Failure{"Artifact", "could not inspect kolvex container shown/name: " + os_error_text(EBADF)}));
}

// The seam changes the file between the size read and the fill.
void grow(int fd) { ASSERT_EQ(::pwrite(fd, "!", 1, static_cast<off_t>(Good::kSize)), 1); }
void shrink(int fd) { ASSERT_EQ(::ftruncate(fd, 100), 0); }

TEST(KolvexOpen, FileChangingWhileSnapshotted) {
  test::TempDir dir;
  const fs::path path = dir / "c.kolvex";
  const struct {
    kolvex_testing::SnapshotHook hook;
    std::string message;
  } cases[] = {
      {grow, "kolvex container " + path.string() + " grew while being snapshotted"},
      {shrink, "could not snapshot kolvex container " + path.string() +
                   " into anonymous memory: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    test::write_file(path, Good::bytes());
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    kolvex_testing::set_snapshot_hook(c.hook);
    const Failure failure = failure_of([&] { open_kolvex_container(std::move(fd), path, sha256(Good::bytes())); });
    kolvex_testing::set_snapshot_hook(nullptr);
    EXPECT_EQ(failure, (Failure{"Artifact", c.message}));
  }
}

}  // namespace
}  // namespace trindle
