/*
 * Builds an eager runtime container from an in-memory plan and puts it at its destination in one
 * atomic step. Totals, counts and column checks are derived first; then each member gets a 64-byte
 * section header and a body reader that encodes records or copies text on demand, so no member
 * body is assembled in memory. The members go to a temporary file, which is given its mode,
 * synced, hashed and optionally passed to a caller's check before being renamed. Plan, derived
 * data, section sources and members borrow from one another in that order, so the earlier ones
 * must live until writing ends.
 */
#include "eager/container/publish.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "eager/container/format.hpp"
#include "eager/container/sources.hpp"
#include "kolvex/writer.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers live in a namespace of their own.
namespace eager_publish {
namespace {

namespace fs = std::filesystem;

// The writer's streaming buffer, and the chunk size of the file digest.
constexpr std::uint64_t kCopyBufferSize = 1'048'576;
// fchmod applies this mode exactly, since the umask has no effect on it: the owner may write,
// everybody else may only read.
constexpr std::uint32_t kPublishedMode = 0644;

#ifdef TRINDLE_TEST_HOOKS
// Atomic so that a hook can be installed or cleared while another thread is publishing; null means
// no faults are injected.
std::atomic<eager_publish_testing::FaultHook> g_fault_hook{nullptr};

// Returns the errno value to simulate for `step`, or 0 to let the real step run. The hook is
// loaded once into a local, so it cannot turn null between the test and the call.
int injected_fault(eager_publish_testing::Step step) noexcept {
  const auto hook = g_fault_hook.load();
  return hook != nullptr ? hook(step) : 0;
}
// The argument is a bare enumerator name such as `Sync`, which the macro qualifies with the `Step`
// enum.
#define TRINDLE_EAGER_PUBLISH_FAULT(step) injected_fault(eager_publish_testing::Step::step)
#else
// Without test hooks each fault point is the constant 0, so the real system call is made and
// branches that only handle injected faults are dead.
#define TRINDLE_EAGER_PUBLISH_FAULT(step) 0
#endif

// ---------------------------------------------------------------------------------------------
// Text catalogs, streamed straight from their strings: the ranges are computed as they are
// delivered (each starts where the previous one ended), the bytes copied out of the strings.

// The byte length of all texts; Serialization "text catalog byte count exceeds u64" on overflow.
template <typename Text>
std::uint64_t text_byte_total(std::span<const Text> texts) {
  // Doing the overflow check here, before any file exists, lets TextRangeSource advance its offset
  // with a plain addition later.
  std::uint64_t total = 0;
  for (const Text& text : texts) {
    if (!checked_add(total, std::string_view(text).size(), total)) {
      fail(ErrorKind::Serialization, "text catalog byte count exceeds u64");
    }
  }
  return total;
}

// Delivers one 16-byte (start, length) record per text. For "ab", "" and "cde" the records are (0,
// 2), (2, 0) and (2, 3): an empty text still gets a record, so a text's index and its range's
// index stay equal.
template <typename Text>
class TextRangeSource final : public KolvexReader {
 public:
  explicit TextRangeSource(std::span<const Text> texts) : texts_(texts) {}

  // Fills the buffer unless the texts run out, and returns 0 once everything has been delivered. A
  // buffer need not hold whole records: with 10 bytes of room the first call hands out bytes 0-9
  // of a record, and the next call starts with its bytes 10-15.
  std::size_t read(std::span<std::uint8_t> buffer) override {
    std::size_t written = 0;
    while (written < buffer.size()) {
      // The current record has been handed out completely, so encode the next one, or stop if no
      // text is left.
      if (record_position_ == record_.size()) {
        if (index_ == texts_.size()) break;
        const std::uint64_t length = std::string_view(texts_[index_]).size();
        encode_eager_record(EagerRange{offset_, length}, record_);
        offset_ += length;  // within the byte total, which was checked
        ++index_;
        record_position_ = 0;
      }
      const std::size_t n = std::min(buffer.size() - written, record_.size() - record_position_);
      std::memcpy(buffer.data() + written, record_.data() + record_position_, n);
      record_position_ += n;
      written += n;
    }
    return written;
  }

 private:
  std::span<const Text> texts_;
  std::size_t index_ = 0;
  std::uint64_t offset_ = 0;
  // Holds the record being delivered between calls; its size must be exactly that of an EagerRange
  // record, because the encoder requires it.
  std::array<std::uint8_t, 16> record_{};
  // Starting at the end marks the buffer as used up, so the first read encodes a record instead of
  // delivering the zeros.
  std::size_t record_position_ = record_.size();
};

// Delivers the texts back to back with no separators or terminators; only the matching ranges
// member tells where one ends. Texts must come in the same order as those given to
// TextRangeSource.
template <typename Text>
class TextBytesSource final : public KolvexReader {
 public:
  explicit TextBytesSource(std::span<const Text> texts) : texts_(texts) {}

  // With "ab", "" and "cde" and a 3-byte buffer, the first call returns "abc" and the second "de".
  // The position inside a text is kept between calls, so a text may be split anywhere.
  std::size_t read(std::span<std::uint8_t> buffer) override {
    std::size_t written = 0;
    while (written < buffer.size() && index_ < texts_.size()) {
      const std::string_view text(texts_[index_]);
      const std::size_t n = std::min(buffer.size() - written, text.size() - position_);
      std::memcpy(buffer.data() + written, text.data() + position_, n);
      written += n;
      position_ += n;
      // This also moves past an empty text, for which nothing was copied and the position is still
      // 0; without it the loop would never advance.
      if (position_ == text.size()) {
        ++index_;
        position_ = 0;
      }
    }
    return written;
  }

 private:
  std::span<const Text> texts_;
  std::size_t index_ = 0;
  std::size_t position_ = 0;
};

// ---------------------------------------------------------------------------------------------
// What the members are made from besides the plan's own tables.

struct RetainedValueLists {
  // Each list is an array with a single segment because the segment check and EagerSegmentSource
  // take arrays of spans. The spans point into the plan's vectors.
  std::array<std::span<const std::uint8_t>, 1> u8;
  std::array<std::span<const std::uint32_t>, 1> u32;
  std::array<std::span<const std::uint64_t>, 1> u64;
  std::array<std::span<const std::int32_t>, 1> i32;
  // Doubles are carried as their 64-bit patterns, so they are written as integers and no
  // floating-point conversion can alter them.
  std::array<std::span<const std::uint64_t>, 1> f64_bits;
  // The element totals the column records declare, by element type code - 1.
  std::array<std::uint64_t, 5> declared{};
};

// Must outlive the MemberList built from it: the identity views, the metadata and the inspection
// counts are read in place while the container is being written.
struct Derived {
  std::array<std::string_view, kEagerIdentityStringCount> identity;
  std::uint64_t identity_bytes = 0;
  std::uint64_t retained_name_bytes = 0;
  RetainedValueLists retained;
  std::uint64_t string_bytes = 0;
  std::uint64_t exact_ir_bytes = 0;
  std::uint64_t semantic_limitation_bytes = 0;
  EagerPlanMetadata metadata;
  EagerInspectionCounts inspection;
};

// Gathers the value lists and sums the value counts that the column records declare for each
// element type, then compares the two views of the data. The sums matter because add_members puts
// them, not the span sizes, in the section headers.
RetainedValueLists retained_value_lists(const EagerRetainedTables& retained) {
  RetainedValueLists lists;
  lists.u8[0] = retained.values_u8;
  lists.u32[0] = retained.values_u32;
  lists.u64[0] = retained.values_u64;
  lists.i32[0] = retained.values_i32;
  lists.f64_bits[0] = retained.values_f64_bits;
  for (const EagerRetainedColumn& column : retained.columns) {
    // Codes 1 to 5 stand for u8, u32, u64, i32 and f64 bits, so a column of code 2 with 10 values
    // adds 10 to declared[1].
    const auto type = static_cast<std::size_t>(column.element_type);
    if (type < 1 || type > lists.declared.size()) continue;  // counted by no value member
    if (!checked_add(lists.declared[type - 1], column.value_count, lists.declared[type - 1])) {
      fail(ErrorKind::Serialization, "retained value count exceeds u64");
    }
  }
  // An inconsistency between columns and values has to surface here, while nothing has been
  // written yet.
  check_eager_segment_count<std::uint8_t>(lists.declared[0], lists.u8);
  check_eager_segment_count<std::uint32_t>(lists.declared[1], lists.u32);
  check_eager_segment_count<std::uint64_t>(lists.declared[2], lists.u64);
  check_eager_segment_count<std::int32_t>(lists.declared[3], lists.i32);
  check_eager_segment_count<std::uint64_t>(lists.declared[4], lists.f64_bits);
  return lists;
}

// Sums in u64, so adding the rows' u32 counts does not wrap at 32 bits.
template <typename Row>
std::uint64_t component_total(const std::vector<Row>& rows) {
  std::uint64_t total = 0;
  for (const Row& row : rows) total += row.component_count;  // u32 counts of an in-memory table
  return total;
}

// Does all the counting and overflow checking up front, so that a plan failing these checks is
// refused before a temporary file is created.
Derived derive(const EagerPlanV3& plan) {
  Derived d;
  // The order is part of the format: the default identity_string_ids 0 to 6 in the metadata index
  // this list, so process_key must stay at 5 and model_name at 6.
  d.identity = {kEagerLoweringInputAbi, kEagerPlanAbi,   kEagerRuntimeLayoutAbi, kEagerRuntimeLayoutRoute,
                kEagerRuntimeContainerKind, plan.process_key, plan.model_name};
  // The template argument is spelled out because a span's element type cannot be deduced from an
  // array or a vector.
  d.identity_bytes = text_byte_total<std::string_view>(d.identity);

  const EagerRetainedTables& retained = plan.retained;
  d.retained_name_bytes = text_byte_total<std::string>(retained.names);
  d.retained = retained_value_lists(retained);

  d.string_bytes = text_byte_total<std::string>(plan.strings);
  d.exact_ir_bytes = text_byte_total<std::string>(plan.exact_ir);
  d.semantic_limitation_bytes = text_byte_total<std::string>(plan.semantic_limitations);

  // Schema, layout revision and the identity fields are not assigned here and keep the defaults of
  // the struct, which are the values this format writes.
  EagerPlanMetadata& m = d.metadata;
  m.retained_column_count = retained.columns.size();
  m.current_component_count = component_total(plan.currents);
  m.value_component_count = component_total(plan.values);
  m.momentum_component_count = component_total(plan.momenta);
  m.color_contraction_entry_start = plan.color_contraction_entries.start;
  m.color_contraction_entry_count = plan.color_contraction_entries.count;
  m.string_count = plan.strings.size();
  m.exact_ir_count = plan.exact_ir.size();
  m.semantic_limitation_count = plan.semantic_limitations.size();
  m.retained_table_count = retained.tables.size();
  m.current_count = plan.currents.size();
  m.value_count = plan.values.size();
  m.momentum_count = plan.momenta.size();
  m.source_count = plan.sources.size();
  m.stage_count = plan.stages.size();
  m.invocation_count = plan.invocations.size();
  m.closure_count = plan.closures.size();
  m.direct_coefficient_count = plan.direct_coefficients.size();
  m.helicity_selector_count = plan.helicity_selectors.size();
  m.color_selector_count = plan.color_selectors.size();
  m.exact_factor_count = plan.exact_factors.size();

  // Counts shared with the metadata are taken from the same tables, so the two records agree.
  EagerInspectionCounts& i = d.inspection;
  i.current_count = plan.currents.size();
  i.value_count = plan.values.size();
  i.momentum_count = plan.momenta.size();
  i.source_count = plan.sources.size();
  i.parameter_count = plan.parameters.size();
  i.stage_count = plan.stages.size();
  i.coupling_count = plan.couplings.size();
  i.invocation_count = plan.invocations.size();
  i.attachment_count = plan.attachments.size();
  i.finalization_count = plan.finalizations.size();
  i.closure_count = plan.closures.size();
  i.direct_coefficient_count = plan.direct_coefficients.size();
  i.selector_domain_count = plan.selector_domains.size();
  i.selector_membership_count = plan.selector_memberships.size();
  i.helicity_selector_count = plan.helicity_selectors.size();
  i.color_selector_count = plan.color_selectors.size();
  i.reduction_group_count = plan.reduction_groups.size();
  i.reduction_entry_count = plan.reduction_entries.size();
  i.exact_factor_count = plan.exact_factors.size();
  i.retained_table_count = retained.tables.size();
  return d;
}

// ---------------------------------------------------------------------------------------------
// Member descriptors.

template <typename Row>
constexpr auto record_encoder() {
  // The cast picks the overload for `Row` out of the encode_eager_record set; the bare name would
  // be ambiguous as a function pointer.
  return static_cast<void (*)(const Row&, std::span<std::uint8_t>)>(&encode_eager_record);
}

// The table is the single source of kinds and record sizes, so a path given to MemberList must
// match one of its entries exactly. A miss is a programming error, not bad input.
const EagerContainerMemberSpec& member_spec(std::string_view path) {
  for (const EagerContainerMemberSpec& spec : eager_container_members()) {
    if (spec.path == path) return spec;
  }
  TRINDLE_INVARIANT(false, "eager container member path");
  __builtin_unreachable();
}

// The members with their section sources, which the members borrow.
class MemberList {
 public:
  // One source and one member are added per table entry, so reserving that number avoids regrowth.
  MemberList() {
    sources_.reserve(eager_container_members().size());
    members_.reserve(eager_container_members().size());
  }

  // A member at `path` whose body of `record_count` records comes from `body`.
  void add(std::string_view path, std::unique_ptr<KolvexReader> body, std::uint64_t record_count) {
    // Taking the shape from the table keeps the written header in step with what readers expect.
    // Three 16-byte records give a payload length of 48 and, with the 64-byte header, a member of
    // 112 bytes.
    const EagerContainerMemberSpec& spec = member_spec(path);
    const EagerSectionHeader header = make_eager_section_header(spec.section_kind, spec.record_size, record_count);
    // Each source has its own heap allocation, so the reference handed to the member below stays
    // valid when the vector moves its pointers or the members are reordered.
    sources_.push_back(std::make_unique<EagerSectionSource>(std::move(body), encode_eager_section_header(header),
                                                            header.payload_length));
    members_.emplace_back(path, spec.kolvex_kind, KolvexReaderSource{*sources_.back()});
  }

  // The rows are borrowed, not copied. The default encoder is only instantiated when it is used,
  // which lets element types without an encode_eager_record overload work by passing their own.
  template <typename Row>
  void add_records(std::string_view path, std::span<const Row> rows,
                   void (*encode)(const Row&, std::span<std::uint8_t>) = record_encoder<Row>()) {
    add(path, std::make_unique<EagerRecordSource<Row>>(rows, encode, member_spec(path).record_size), rows.size());
  }

  // Lets `Row` be deduced from a vector, which the span overload cannot do. Calls that pass an
  // encoder have three arguments and so go to the span overload.
  template <typename Row>
  void add_records(std::string_view path, const std::vector<Row>& rows) {
    add_records<Row>(path, std::span<const Row>(rows));
  }

  // `count` is the total declared by the columns and becomes the header's record count; it has to
  // match the elements the segments deliver.
  template <typename Element>
  void add_values(std::string_view path, const std::array<std::span<const Element>, 1>& segments,
                  std::uint64_t count) {
    add(path, std::make_unique<EagerSegmentSource<Element>>(segments), count);
  }

  // The ranges and bytes members of the text catalog at `prefix`.
  template <typename Text>
  void add_text_catalog(std::string_view prefix, std::span<const Text> texts, std::uint64_t byte_total) {
    // Each prefix ends in its own separator, so appending a file name gives either
    // "metadata/identity-ranges.bin" or "catalogs/strings/ranges.bin".
    static constexpr std::array<std::string_view, 5> kPrefixes = {
        "metadata/identity-", "catalogs/strings/", "catalogs/exact-ir/", "catalogs/semantic-limitations/",
        "retained/name-"};
    if (std::find(kPrefixes.begin(), kPrefixes.end(), prefix) == kPrefixes.end()) {
      fail(ErrorKind::Internal, "unknown eager text catalog prefix: {}", prefix);
    }
    const std::string path(prefix);
    add(path + "ranges.bin", std::make_unique<TextRangeSource<Text>>(texts), texts.size());
    // The record count here is the number of bytes, whereas the ranges member counts texts.
    add(path + "bytes.bin", std::make_unique<TextBytesSource<Text>>(texts), byte_total);
  }

  // Mutable because the publisher orders the members in place before writing them.
  std::vector<KolvexMember>& members() noexcept { return members_; }

 private:
  std::vector<std::unique_ptr<EagerSectionSource>> sources_;
  std::vector<KolvexMember> members_;
};

// Adds each of the 45 members once: the metadata, 10 for text catalogs, 7 for retained data, 12
// tables, 4 for selectors, 2 for reductions, 8 further catalog members and the summary. An empty
// table still adds its member, with a record count of 0. The calls are grouped by topic; their
// order is not the stored order, as the list is ordered later.
void add_members(MemberList& list, const EagerPlanV3& plan, const Derived& d) {
  // A one-element span over the struct lets the single record go through the same path as a table.
  list.add_records<EagerPlanMetadata>("metadata/core.bin", std::span(&d.metadata, 1));

  list.add_text_catalog<std::string_view>("metadata/identity-", d.identity, d.identity_bytes);
  list.add_text_catalog<std::string>("catalogs/strings/", plan.strings, d.string_bytes);
  list.add_text_catalog<std::string>("catalogs/exact-ir/", plan.exact_ir, d.exact_ir_bytes);
  list.add_text_catalog<std::string>("catalogs/semantic-limitations/", plan.semantic_limitations,
                                     d.semantic_limitation_bytes);

  const EagerRetainedTables& retained = plan.retained;
  list.add_text_catalog<std::string>("retained/name-", retained.names, d.retained_name_bytes);
  list.add_records("retained/tables.bin", retained.tables);
  list.add_records("retained/columns.bin", retained.columns);
  list.add_values("retained/values-u8.bin", d.retained.u8, d.retained.declared[0]);
  list.add_values("retained/values-u32.bin", d.retained.u32, d.retained.declared[1]);
  list.add_values("retained/values-u64.bin", d.retained.u64, d.retained.declared[2]);
  list.add_values("retained/values-i32.bin", d.retained.i32, d.retained.declared[3]);
  list.add_values("retained/values-f64-bits.bin", d.retained.f64_bits, d.retained.declared[4]);

  list.add_records("tables/currents.bin", plan.currents);
  list.add_records("tables/values.bin", plan.values);
  list.add_records("tables/momenta.bin", plan.momenta);
  list.add_records("tables/sources.bin", plan.sources);
  list.add_records("tables/parameters.bin", plan.parameters);
  list.add_records("tables/stages.bin", plan.stages);
  list.add_records("tables/couplings.bin", plan.couplings);
  list.add_records("tables/invocations.bin", plan.invocations);
  list.add_records("tables/attachments.bin", plan.attachments);
  list.add_records("tables/finalizations.bin", plan.finalizations);
  list.add_records("tables/closures.bin", plan.closures);
  list.add_records("tables/direct-coefficients.bin", plan.direct_coefficients);

  list.add_records("selectors/domains.bin", plan.selector_domains);
  // Plain integers have no encode_eager_record overload, so their encoder is named explicitly here
  // and for the bitset and sequence members below.
  list.add_records<std::uint32_t>("selectors/memberships.bin", plan.selector_memberships, encode_u32_record);
  list.add_records("selectors/helicities.bin", plan.helicity_selectors);
  list.add_records("selectors/colors.bin", plan.color_selectors);

  list.add_records("reductions/groups.bin", plan.reduction_groups);
  list.add_records("reductions/entries.bin", plan.reduction_entries);

  list.add_records("catalogs/exact-factors.bin", plan.exact_factors);
  list.add_records("catalogs/bitsets/ranges.bin", plan.bitsets.ranges);
  list.add_records<std::uint64_t>("catalogs/bitsets/populations.bin", plan.bitsets.populations, encode_u64_record);
  list.add_records<std::uint64_t>("catalogs/bitsets/words.bin", plan.bitsets.words, encode_u64_record);
  list.add_records("catalogs/u32-sequences/ranges.bin", plan.u32_sequences.ranges);
  list.add_records<std::uint32_t>("catalogs/u32-sequences/values.bin", plan.u32_sequences.values,
                                  encode_u32_record);
  list.add_records("catalogs/i32-sequences/ranges.bin", plan.i32_sequences.ranges);
  list.add_records<std::int32_t>("catalogs/i32-sequences/values.bin", plan.i32_sequences.values,
                                 encode_i32_record);

  list.add_records<EagerInspectionCounts>("inspection/summary.bin", std::span(&d.inspection, 1));
}

// ---------------------------------------------------------------------------------------------
// File steps.

// The SHA-256 of the whole file behind `fd`, read from its start to its end.
Sha256Digest hash_file(int fd, const fs::path& destination) {
  // The message names the destination although the bytes still sit in the temporary file, because
  // that is the path the caller knows.
  const auto failed = [&](int error) {
    fail(ErrorKind::Artifact, "could not hash published eager KOLVEX {}: {}", display_path(destination),
         os_error_text(error));
  };
  if (const int error = TRINDLE_EAGER_PUBLISH_FAULT(Hash)) failed(error);
  std::vector<std::uint8_t> buffer(kCopyBufferSize);
  Sha256 sha;
  // pread takes an explicit offset, so hashing starts at byte 0 wherever writing left the
  // descriptor and does not move its position. Short reads are fine: `at` advances by what was
  // read, and 0 marks the end. A file of 2,621,440 bytes takes two full chunks and one of 524,288
  // if no read falls short.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0) {
      // Saved at once, before another call can overwrite errno. An interrupted read is retried at
      // the same offset, so no bytes are skipped or hashed twice.
      const int error = errno;
      if (error == EINTR) continue;
      failed(error);
    }
    if (n == 0) break;
    sha.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  return sha.finish();
}

// Adds up the entry lengths of the index; the length of the container file itself is reported
// separately from layout.file_size.
std::uint64_t unpacked_size(const KolvexLayout& layout) {
  std::uint64_t total = 0;
  for (const KolvexIndexEntry& entry : layout.entries) {
    if (!checked_add(total, entry.length, total)) {
      fail(ErrorKind::Serialization, "eager KOLVEX unpacked byte count exceeds u64");
    }
  }
  return total;
}

}  // namespace
}  // namespace eager_publish

PublishedEagerContainer publish_eager_runtime_container(const EagerPlanV3& plan,
                                                        const std::filesystem::path& destination,
                                                        std::string_view plan_abi,
                                                        const EagerContainerCheck& check) {
  using namespace eager_publish;
  // Refused before the plan is looked at, so a caller built for another ABI never gets as far as
  // touching the destination.
  if (plan_abi != kEagerPlanAbi) {
    fail(ErrorKind::Compatibility, "cannot serialize unsupported eager plan ABI {}", plan_abi);
  }
  // Declared before `list` so that it is destroyed after it; the members hold spans into this
  // object.
  const Derived derived = derive(plan);
  MemberList list;
  add_members(list, plan, derived);
  std::vector<KolvexMember>& members = list.members();

  const fs::path directory = kolvex_destination_directory(destination);
  // Ordering comes before the limit check, and the index size which that check returns is then
  // passed to the writer for the same list. Do not add or reorder members after this point.
  kolvex_order_members(members);
  const std::uint64_t index_size = kolvex_check_limits(members);

  // rename cannot cross filesystems, so the temporary file is created with the destination's
  // directory rather than a general temporary one.
  KolvexTempFile temp = kolvex_create_temp_file(destination, directory);
  PublishedEagerContainer published;
  // From here until the rename succeeds, any exception removes the temporary file and leaves
  // whatever was at the destination as it was.
  try {
    const KolvexLayout layout = kolvex_write_container(temp.file.get(), members, kCopyBufferSize, index_size);
    const int fd = temp.file.get();
    // A nonzero injected error takes the place of the system call: the call is skipped and the
    // error goes down the same path as a real one. The sync and rename steps work alike.
    int error = TRINDLE_EAGER_PUBLISH_FAULT(Permissions);
    if (error == 0 && ::fchmod(fd, static_cast<mode_t>(kPublishedMode)) != 0) error = errno;
    if (error != 0) throw kolvex_error_context("set permissions on", temp.path, os_error_text(error));
    error = TRINDLE_EAGER_PUBLISH_FAULT(Sync);
    // An interrupted fsync leaves `error` at 0, so the loop tries again; any other failure sets it
    // and ends the loop. This comes after fchmod and before the rename, so the name never refers
    // to contents that were not yet synced.
    while (error == 0 && ::fsync(fd) != 0) {
      if (errno != EINTR) error = errno;
    }
    if (error != 0) throw kolvex_error_context("sync", temp.path, os_error_text(error));

    published.index_sha256 = layout.index_sha256;
    // Computed by reading the file back, so the digest covers what the file holds, not what was
    // meant to be written.
    published.file_sha256 = hash_file(fd, destination);
    published.member_count = layout.entries.size();
    published.unpacked_size = unpacked_size(layout);
    published.container_length = layout.file_size;
    // The check runs when `published` is complete but the destination is still untouched, so
    // throwing from it cancels the publication.
    if (check) {
      // The check receives a descriptor of its own to keep or close, while `temp.file` remains
      // ours. A duplicate shares its file position with the original, which is harmless to
      // hash_file as that has finished and used explicit offsets.
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) throw kolvex_error_context("reopen", temp.path, os_error_text(errno));
      check(UniqueFd(copy), destination, published);
    }

    // All work through the descriptor is done, so it is closed before the file takes its final
    // name.
    temp.file.reset();
    error = TRINDLE_EAGER_PUBLISH_FAULT(Rename);
    // Replaces an existing destination in one step: others opening the path find either the old
    // container or the complete new one.
    if (error == 0 && ::rename(temp.path.c_str(), destination.c_str()) != 0) error = errno;
    if (error != 0) {
      fail(ErrorKind::Artifact, "could not atomically publish kolvex container {}: {}", display_path(destination),
           os_error_text(error));
    }
  } catch (...) {
    // The descriptor may already have been closed above, if it was the rename that failed. The
    // result of unlink is ignored so that the original error is the one that reaches the caller.
    temp.file.reset();
    ::unlink(temp.path.c_str());
    throw;
  }

  // Outside the try block because the temporary name no longer exists after the rename. An error
  // from here on therefore means that the new container is already at the destination, but that
  // its directory entry may not survive a crash.
  if (const int error = TRINDLE_EAGER_PUBLISH_FAULT(DirectorySync)) {
    fail(ErrorKind::Artifact, "could not sync directory {}: {}", display_path(directory), os_error_text(error));
  }
  kolvex_sync_directory(directory);
  return published;
}

#ifdef TRINDLE_TEST_HOOKS
namespace eager_publish_testing {
// Applies to the whole process and stays in force until replaced; pass null to switch injection
// off again.
void set_fault_hook(FaultHook hook) noexcept { eager_publish::g_fault_hook.store(hook); }
}  // namespace eager_publish_testing
#endif

}  // namespace trindle
