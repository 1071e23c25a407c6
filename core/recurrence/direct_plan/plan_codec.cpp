/*
 * Converts a direct recurrence plan to and from its binary payload: a header, the row counts of
 * all tables, then the rows table by table. Each record has one field description, which a reader
 * or a writer runs through, so both directions share one layout. Decoding checks values as they
 * are read, then the proof rows as a whole, then builds the plan and compares its layout digest
 * with the stored one. Encoding passes the same sequence through a buffered stream into a sink.
 * The order of header fields, tables and fields is the format itself.
 */
#include "recurrence/direct_plan/plan_codec.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <unistd.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "direct_arena/catalog_vocabulary.hpp"
#include "recurrence/direct_plan/plan_validation.hpp"
#include "recurrence/program/closure_proof_digests.hpp"

namespace trindle {
namespace {

// Must stay eight characters long, because decode takes exactly eight bytes before comparing.
constexpr std::string_view kDirectPlanMagic = "KOLRDAP2";
constexpr std::uint32_t kDirectPlanVersion = 2;
// The largest row count a table or list may have. With 4294967295 rows the last ID is 4294967294,
// so 0xFFFFFFFF is never the ID of a row and can mark an absent value.
constexpr std::uint64_t kDirectPlanIdLimit = std::numeric_limits<std::uint32_t>::max();
// Written for an empty optional and read back as one. A present value must therefore differ from
// it, since the two would have the same four bytes.
constexpr std::uint32_t kDirectPlanAbsentU32 = 0xFFFFFFFF;

// The smallest encoded size of each closure-proof record (every list empty), which bounds what a
// claimed count may reserve.
constexpr std::size_t kMinProofContributionBytes = 232;
// Three u32 fields, two u64 fields, a 64-byte complex factor and three 32-byte digests: 12 + 16 +
// 64 + 96 = 188. The size must follow proof_group_fields when a field is added or removed there.
constexpr std::size_t kMinProofGroupBytes = 188;
// An ID, two digests, the 8-byte count of an empty list, the 64-byte phase, three u32 fields and
// the proof digest: 4 + 64 + 8 + 64 + 12 + 32 = 184.
constexpr std::size_t kMinReflectionBytes = 184;
// Four u32 fields, six empty lists of 8 bytes each, two more u32 fields and a digest: 16 + 48 + 8
// + 32 = 104.
constexpr std::size_t kMinThreeLineBytes = 104;

// Puts the codec prefix in front of the formatted text and throws InvalidArgument. The format is
// checked against its arguments at compile time, so a message can't fail to format when a bad
// payload triggers it.
template <typename... Args>
[[noreturn]] void fail_plan_codec(fmt::format_string<Args...> format, Args&&... args) {
  throw TrindleError(ErrorKind::InvalidArgument,
                     std::string(kDirectPlanCodecPrefix) + fmt::format(format, std::forward<Args>(args)...));
}

// The labels of the 27 tables in payload order.
constexpr std::array<std::string_view, kDirectPlanTableCount> kDirectPlanTableLabels = {
    "currents",
    "sources",
    "contributions",
    "finalizations",
    "closures",
    "row groups",
    "momentum forms",
    "momentum terms",
    "selector domains",
    "selector words",
    "replay targets",
    "source permutations",
    "replay momentum signs",
    "replay helicity map",
    "amplitude destinations",
    "resolved helicities",
    "source-state assignments",
    "source dispatch variants",
    "source embeddings",
    "source projections",
    "resolved source selections",
    "public helicities",
    "exact factors",
    "closure proof contributions",
    "closure proof groups",
    "reflection certificates",
    "three-line traversal certificates",
};

// A fixed-width table's record width; 0 (no byte bound on the count) for a closure-proof table.
constexpr std::uint64_t direct_plan_count_width(std::size_t table) noexcept {
  // The fixed-width tables come first in payload order, so one comparison separates them from the
  // proof tables and also keeps the index inside the width array. A width of 0 makes read_count
  // skip its byte check.
  return table < kDirectPlanFixedTableCount ? kDirectPlanRecordWidths[table] : 0;
}

// Accepts 0 and 1 only. The range is checked before the cast, so no value without an enumerator
// reaches the plan.
DirectNodeKind decode_direct_node_kind(std::uint16_t value) {
  if (value > 1) fail_direct_plan("unknown node-kind discriminant {}", value);
  return static_cast<DirectNodeKind>(value);
}

RecurrenceStrategy decode_plan_strategy(std::uint32_t value) {
  if (value > 2) fail_plan_codec("unknown recurrence strategy discriminant {}", value);
  return static_cast<RecurrenceStrategy>(value);
}

// The exact rational numerator / denominator as stored: positive denominator, numerator in the
// symmetric domain, in lowest terms (zero only as 0/1).
ExactRational canonical_plan_rational(ExactInteger numerator, ExactInteger denominator, DirectPlanLabel label) {
  // The sign is checked first, so a zero or negative denominator never reaches the reduction
  // below.
  if (denominator < 1) fail_plan_codec("exact rational denominator must be positive");
  // The lowest i128 value has no positive counterpart in the type, so it is refused before the
  // reduction could try to negate it.
  if (numerator == std::numeric_limits<ExactInteger>::min()) {
    fail_plan_codec("exact rational numerator exceeds the symmetric dependency-free i128 domain");
  }
  // The constructor reduces the fraction, and any difference from the stored pair is an error: 2/4
  // becomes 1/2 and is refused, as is 0/5, which becomes 0/1. Each number thus has a single
  // encoding, and equal factors have equal bytes.
  const ExactRational reduced(numerator, denominator);
  if (reduced.numerator != numerator || reduced.denominator != denominator) {
    fail_plan_codec("{} is not canonically reduced", label.render());
  }
  return reduced;
}

// Serves u16 and u32 reserved fields alike, as the narrower value widens without loss. Refusing
// nonzero padding keeps one encoding per record, since the writer can only put zeros there.
void check_plan_reserved(std::string_view report, std::uint32_t value) {
  if (value != 0) fail_plan_codec("{} must be zero, found {}", report, value);
}

// ---------------------------------------------------------------------------------------------
// Reading and writing through one description of each record: `io` is a DirectPlanFieldReader
// (field by field, bounds-checked) or a DirectPlanTableFieldReader (a fixed-width table already
// known to be whole) filling a record, or a DirectPlanFieldWriter streaming a const one.

class DirectPlanFieldReader {
 public:
  // Holds a reference, so it shares its position with the DirectPlanReader. Decode relies on this
  // when it alternates between calls on the reader and calls on this object; the reader must
  // outlive it.
  explicit DirectPlanFieldReader(DirectPlanReader& reader) noexcept : reader_(reader) {}

  void u16(DirectPlanLabel label, std::uint16_t& value) { value = reader_.read_u16(label); }
  void u32(DirectPlanLabel label, std::uint32_t& value) { value = reader_.read_u32(label); }
  void i32(DirectPlanLabel label, std::int32_t& value) { value = reader_.read_i32(label); }
  void u64(DirectPlanLabel label, std::uint64_t& value) { value = reader_.read_u64(label); }
  void optional_u32(DirectPlanLabel label, std::optional<std::uint32_t>& value) {
    value = reader_.read_optional_u32(label);
  }
  void digest(DirectPlanLabel label, Sha256Digest& value) { value = reader_.read_digest(label); }
  void exact(DirectPlanLabel label, ExactComplexRational& value) { value = reader_.read_exact_complex(label); }
  void u32_list(DirectPlanLabel label, std::vector<std::uint32_t>& value) { value = reader_.read_u32_list(label); }
  void optional_u32_list(DirectPlanLabel label, std::vector<std::optional<std::uint32_t>>& value) {
    value = reader_.read_optional_u32_list(label);
  }
  void digest_list(DirectPlanLabel label, std::vector<Sha256Digest>& value) {
    value = reader_.read_digest_list(label);
  }
  // A reserved field is read under `label` and reported under `report` when it is not zero.
  void reserved_u16(DirectPlanLabel label, std::string_view report) {
    check_plan_reserved(report, reader_.read_u16(label));
  }
  void reserved_u32(DirectPlanLabel label, std::string_view report) {
    check_plan_reserved(report, reader_.read_u32(label));
  }
  void node_kind(DirectPlanLabel label, DirectNodeKind& value) {
    value = decode_direct_node_kind(reader_.read_u16(label));
  }
  void role(DirectPlanLabel label, DirectExecutorRole& value) {
    value = decode_direct_executor_role(reader_.read_u16(label));
  }
  void operation(DirectPlanLabel label, DirectDestinationOperation& value) {
    value = decode_destination_operation(reader_.read_u16(label));
  }
  void fixed_point_flag(DirectPlanLabel label, bool& value) {
    // The flag takes four bytes. A value such as 2 is refused and not taken as true, because it
    // would be written back as 1 and the payload would not survive a round trip.
    const std::uint32_t flag = reader_.read_u32(label);
    if (flag > 1) fail_plan_codec("reflection fixed-point flag must be 0 or 1, found {}", flag);
    value = flag == 1;
  }
  void traversal_kind(DirectPlanLabel label, ThreeLineTraversalKind& value) {
    const std::uint32_t kind = reader_.read_u32(label);
    // The shared decoder's error lacks the codec prefix, so it is caught and thrown again with the
    // prefix added and its kind kept.
    try {
      value = decode_three_line_traversal_kind(kind);
    } catch (const TrindleError& error) {
      throw TrindleError(error.kind(), std::string(kDirectPlanCodecPrefix) + error.message());
    }
  }

 private:
  DirectPlanReader& reader_;
};

// The same reads of fixed-width records over bytes known to hold them all: the value checks and
// their messages are those of DirectPlanFieldReader, the bounds were checked for the whole table.
class DirectPlanTableFieldReader {
 public:
  // Carries no end pointer. The caller must pass the bytes of whole records, and the fields read
  // for one record must add up to that table's width, or each later record would be read from the
  // wrong offset.
  explicit DirectPlanTableFieldReader(const std::uint8_t* bytes) noexcept : at_(bytes) {}

  void u16(DirectPlanLabel, std::uint16_t& value) { value = next<std::uint16_t>(); }
  void u32(DirectPlanLabel, std::uint32_t& value) { value = next<std::uint32_t>(); }
  void i32(DirectPlanLabel, std::int32_t& value) { value = next<std::int32_t>(); }
  void u64(DirectPlanLabel, std::uint64_t& value) { value = next<std::uint64_t>(); }
  // Takes all four 16-byte integers before checking any of them. That gives the same first error
  // as the field-by-field reader, since the bytes are known to be there and the real part is still
  // checked first.
  void exact(DirectPlanLabel label, ExactComplexRational& value) {
    const ExactInteger real_numerator = next<ExactInteger>();
    const ExactInteger real_denominator = next<ExactInteger>();
    const ExactInteger imag_numerator = next<ExactInteger>();
    const ExactInteger imag_denominator = next<ExactInteger>();
    value.real = canonical_plan_rational(real_numerator, real_denominator, label.with(" real"));
    value.imag = canonical_plan_rational(imag_numerator, imag_denominator, label.with(" imaginary"));
  }
  void reserved_u16(DirectPlanLabel, std::string_view report) { check_plan_reserved(report, next<std::uint16_t>()); }
  void reserved_u32(DirectPlanLabel, std::string_view report) { check_plan_reserved(report, next<std::uint32_t>()); }
  void node_kind(DirectPlanLabel, DirectNodeKind& value) { value = decode_direct_node_kind(next<std::uint16_t>()); }
  void role(DirectPlanLabel, DirectExecutorRole& value) { value = decode_direct_executor_role(next<std::uint16_t>()); }
  void operation(DirectPlanLabel, DirectDestinationOperation& value) {
    value = decode_destination_operation(next<std::uint16_t>());
  }

 private:
  // Loads a value of T at the cursor and moves on by sizeof(T). The type named at the call site
  // therefore fixes the number of bytes consumed, and it must match the width the writer uses for
  // that field.
  template <typename T>
  T next() noexcept {
    const T value = load_le<T>(at_);
    at_ += sizeof(T);
    return value;
  }

  const std::uint8_t* at_;
};

// Writes the fields of the payload into the stream.
class DirectPlanFieldWriter {
 public:
  explicit DirectPlanFieldWriter(DirectPlanStream& stream) noexcept : stream_(stream) {}

  void u16(DirectPlanLabel, std::uint16_t value) { put_le(value); }
  void u32(DirectPlanLabel, std::uint32_t value) { put_le(value); }
  void i32(DirectPlanLabel, std::int32_t value) { put_le(value); }
  void u64(DirectPlanLabel, std::uint64_t value) { put_le(value); }
  void optional_u32(DirectPlanLabel, const std::optional<std::uint32_t>& value) {
    // An empty optional still takes four bytes, so the fields after it keep their offsets.
    put_le(value.value_or(kDirectPlanAbsentU32));
  }
  void digest(DirectPlanLabel, const Sha256Digest& value) { put(value.data(), value.size()); }
  void exact(DirectPlanLabel, const ExactComplexRational& value) {
    put_le(value.real.numerator);
    put_le(value.real.denominator);
    put_le(value.imag.numerator);
    put_le(value.imag.denominator);
  }
  // Stored as a u64 although larger counts than the u32 limit are refused, which mirrors
  // read_count: it reads eight bytes and applies the same limit.
  void count(DirectPlanLabel label, std::uint64_t count) {
    if (count > kDirectPlanIdLimit) fail_plan_codec("{} count exceeds the u32 ID domain", label.render());
    put_le(count);
  }
  // A list is its u64 count followed by its elements without padding. Three values take 8 + 12 =
  // 20 bytes, and an empty list takes 8.
  void u32_list(DirectPlanLabel label, const std::vector<std::uint32_t>& values) {
    count(label, values.size());
    for (const std::uint32_t value : values) put_le(value);
  }
  void optional_u32_list(DirectPlanLabel label, const std::vector<std::optional<std::uint32_t>>& values) {
    count(label, values.size());
    for (const auto& value : values) optional_u32(label, value);
  }
  void digest_list(DirectPlanLabel label, const std::vector<Sha256Digest>& values) {
    count(label, values.size());
    for (const Sha256Digest& value : values) digest(label, value);
  }
  // Takes no value from the record, so whatever the plan holds, the reserved bytes are zero as the
  // readers require.
  void reserved_u16(DirectPlanLabel, std::string_view) { put_le(std::uint16_t{0}); }
  void reserved_u32(DirectPlanLabel, std::string_view) { put_le(std::uint32_t{0}); }
  // The casts of the enum writers fix the stored width, because put_le writes as many bytes as its
  // argument type has. Node kind, role and operation take two bytes, the traversal kind below
  // takes four.
  void node_kind(DirectPlanLabel, DirectNodeKind value) { put_le(static_cast<std::uint16_t>(value)); }
  void role(DirectPlanLabel, DirectExecutorRole value) { put_le(static_cast<std::uint16_t>(value)); }
  void operation(DirectPlanLabel, DirectDestinationOperation value) { put_le(static_cast<std::uint16_t>(value)); }
  void fixed_point_flag(DirectPlanLabel, bool value) { put_le(std::uint32_t{value ? 1U : 0U}); }
  void traversal_kind(DirectPlanLabel, ThreeLineTraversalKind value) { put_le(static_cast<std::uint32_t>(value)); }
  void bytes(std::string_view value) { put(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()); }

 private:
  // Writes exactly sizeof(T) bytes. Passing an expression that was promoted to a wider integer
  // would silently lengthen the record, which is why the callers pass typed parameters or explicit
  // casts.
  template <typename T>
  void put_le(T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    stream_.write(bytes, sizeof(T));
  }
  void put(const std::uint8_t* data, std::size_t size) { stream_.write(data, size); }

  DirectPlanStream& stream_;
};

// ---------------------------------------------------------------------------------------------
// The records, field by field in payload order.

constexpr auto current_row_fields = [](auto& io, auto& r) {
  // The `auto&` parameters let one description fill a mutable row or write a const one. The fields
  // add up to 44 bytes, which the table's entry in kDirectPlanRecordWidths must equal, because the
  // bulk reader advances by fields while the table's size is computed from that width.
  io.u32("current semantic ID", r.semantic_id);
  io.node_kind("current node kind", r.node_kind);
  io.u16("current stage", r.stage);
  io.u32("current state template", r.state_template);
  io.u32("current component base", r.component_base);
  io.u16("current component count", r.component_count);
  // Fills the two bytes after the u16 count, so the momentum form starts at byte 20 of the record.
  io.reserved_u16("current reserved", "current reserved");
  io.u32("current momentum form", r.momentum_form);
  io.u32("current selector domain", r.selector_domain);
  io.u32("current first use", r.first_use);
  io.u32("current last use", r.last_use);
  io.u32("current source row", r.source_row);
  io.u32("current finalization row", r.finalization_row);
};

// Seven four-byte fields, 28 bytes a record. The spin state is the signed one and must use i32 in
// both directions.
constexpr auto source_row_fields = [](auto& io, auto& r) {
  io.u32("source slot", r.external_slot);
  io.u32("source destination", r.destination);
  io.u32("source momentum form", r.momentum_form);
  io.u32("source template", r.template_index);
  io.i32("source spin state", r.spin_state);
  io.u32("source exact factor", r.exact_factor);
  io.u32("source selector domain", r.selector_domain);
};

// Eight u32 fields, 32 bytes a record.
constexpr auto contribution_row_fields = [](auto& io, auto& r) {
  io.u32("contribution parent 0", r.parent0);
  io.u32("contribution parent 1", r.parent1);
  io.u32("contribution momentum 0", r.momentum0);
  io.u32("contribution momentum 1", r.momentum1);
  io.u32("contribution destination", r.destination);
  io.u32("contribution exact factor", r.exact_factor);
  io.u32("contribution selector domain", r.selector_domain);
  io.u32("contribution flags", r.flags);
};

// The u16 count and its reserved u16 share four bytes, which makes a record 24 bytes long.
constexpr auto finalization_row_fields = [](auto& io, auto& r) {
  io.u32("finalization component base", r.component_base);
  io.u16("finalization component count", r.component_count);
  io.reserved_u16("finalization reserved", "finalization reserved");
  io.u32("finalization momentum form", r.momentum_form);
  io.u32("finalization exact factor", r.exact_factor);
  io.u32("finalization selector domain", r.selector_domain);
  io.u32("finalization flags", r.flags);
};

// Seven u32 fields, the u16 count with its reserved half, then two more u32 fields: 28 + 4 + 8 =
// 40 bytes.
constexpr auto closure_row_fields = [](auto& io, auto& r) {
  io.u32("closure parent 0", r.parent0);
  io.u32("closure parent 1", r.parent1);
  io.u32("closure momentum 0", r.momentum0);
  io.u32("closure momentum 1", r.momentum1);
  io.u32("closure destination", r.destination);
  io.u32("closure exact factor", r.exact_factor);
  io.u32("closure component-factor start", r.component_factor_start);
  io.u16("closure component count", r.component_count);
  io.reserved_u16("closure reserved", "closure reserved");
  io.u32("closure selector domain", r.selector_domain);
  io.u32("closure flags", r.flags);
};

// Four u16 fields and the executor fill 12 bytes, so the u64 row start lies at offset 12, and a
// record is 28 bytes long. Fields are packed without alignment gaps, so a record can't be overlaid
// with a C++ struct and must go through the field calls.
constexpr auto row_group_fields = [](auto& io, auto& r) {
  io.u16("row-group stage", r.stage);
  io.role("row-group role", r.role);
  io.operation("row-group operation", r.operation);
  io.reserved_u16("row-group reserved", "row-group reserved");
  io.u32("row-group executor", r.executor);
  io.u64("row-group row start", r.row_start);
  io.u32("row-group row count", r.row_count);
  // Read under its own label but reported under the same text as the u16 reserved field above: a
  // truncation tells the two apart, a nonzero value does not.
  io.reserved_u32("row-group trailing reserved", "row-group reserved");
};

// The reserved word brings the 12 bytes of data to a 16-byte record; selector domains use the same
// shape.
constexpr auto momentum_form_fields = [](auto& io, auto& r) {
  io.u64("momentum-form term start", r.term_start);
  io.u32("momentum-form term count", r.term_count);
  io.reserved_u32("momentum-form reserved", "momentum-form reserved");
};

constexpr auto momentum_term_fields = [](auto& io, auto& r) {
  io.u32("momentum-term source", r.source);
  io.i32("momentum-term coefficient", r.coefficient);
};

constexpr auto selector_domain_fields = [](auto& io, auto& r) {
  io.u64("selector-domain word start", r.word_start);
  io.u32("selector-domain word count", r.word_count);
  io.reserved_u32("selector-domain reserved", "selector-domain reserved");
};

// Each start is followed by its count, which puts the second u64 at offset 20 and gives 48 bytes
// in all. The layout digest hashes these fields in another order, so the two lists can't be copied
// from one another.
constexpr auto replay_target_fields = [](auto& io, auto& r) {
  io.u32("replay public flow", r.public_flow);
  io.u32("replay representative", r.representative);
  io.u64("replay permutation start", r.permutation_start);
  io.u32("replay permutation count", r.permutation_count);
  io.u64("replay helicity-map start", r.helicity_map_start);
  io.u32("replay helicity-map count", r.helicity_map_count);
  io.u32("replay phase factor", r.phase_factor);
  io.u32("replay multiplicity", r.multiplicity);
  io.u32("replay selector domain", r.selector_domain);
};

// One u64 and five u32 fields are followed by a reserved word: 8 + 20 + 4 = 32 bytes.
constexpr auto amplitude_destination_fields = [](auto& io, auto& r) {
  io.u64("amplitude destination closure start", r.closure_start);
  io.u32("amplitude destination ID", r.id);
  io.u32("amplitude destination sector", r.sector);
  io.u32("amplitude destination helicity", r.helicity);
  io.u32("amplitude destination closure count", r.closure_count);
  io.u32("amplitude destination selector domain", r.selector_domain);
  io.reserved_u32("amplitude destination reserved", "amplitude destination reserved");
};

// Three u64 starts come first and their counts later, 24 + 20 = 44 bytes, with no reserved word at
// the end.
constexpr auto resolved_helicity_fields = [](auto& io, auto& r) {
  io.u64("resolved-helicity source-state start", r.source_state_start);
  io.u64("resolved-helicity source-selection start", r.source_selection_start);
  io.u64("resolved-helicity public-value start", r.public_value_start);
  io.u32("resolved-helicity ID", r.id);
  io.u32("resolved-helicity source-state count", r.source_state_count);
  io.u32("resolved-helicity source-selection count", r.source_selection_count);
  io.u32("resolved-helicity public-value count", r.public_value_count);
  io.u32("resolved-helicity selector domain", r.selector_domain);
};

constexpr auto source_state_fields = [](auto& io, auto& r) {
  io.u32("source-state source slot", r.source_slot);
  io.u32("source-state index", r.state_index);
};

// Two u64 starts and twelve four-byte fields give 16 + 48 = 64 bytes. An exact factor, four
// 16-byte integers, has the same size, and read_fixed_table's overflow argument depends on no
// record being wider than this.
constexpr auto dispatch_variant_fields = [](auto& io, auto& r) {
  io.u64("source-dispatch embedding start", r.embedding_start);
  io.u64("source-dispatch projection start", r.projection_start);
  io.u32("source-dispatch source row", r.source_row);
  io.u32("source-dispatch domain", r.domain);
  io.u32("source-dispatch runtime variant", r.runtime_variant);
  io.u32("source-dispatch source-state index", r.source_state_index);
  io.u32("source-dispatch source template", r.source_template);
  io.u32("source-dispatch source state", r.source_state);
  io.u32("source-dispatch crossed state", r.crossed_state);
  io.i32("source-dispatch crossed spin state", r.crossed_spin_state);
  io.u32("source-dispatch direct executor", r.direct_executor);
  io.u32("source-dispatch crossing factor", r.crossing_factor);
  io.u32("source-dispatch embedding count", r.embedding_count);
  io.u32("source-dispatch projection count", r.projection_count);
};

constexpr auto source_embedding_fields = [](auto& io, auto& r) {
  io.u32("source embedding full component", r.full_component);
  io.u32("source embedding source component", r.source_component);
  io.u32("source embedding factor", r.factor);
};

constexpr auto source_projection_fields = [](auto& io, auto& r) {
  io.u32("source projection source component", r.source_component);
  io.u32("source projection full component", r.full_component);
};

constexpr auto source_selection_fields = [](auto& io, auto& r) {
  io.u32("resolved source-selection slot", r.slot);
  io.u32("resolved source-selection variant", r.variant);
};

// The record model keeps the quantum flow plain and the colour witness term optional; both are
// four bytes with 0xFFFFFFFF for an absent witness term.
constexpr auto proof_contribution_fields = [](auto& io, auto& r) {
  io.u32("closure proof contribution ID", r.id);
  io.u32("closure proof target sector", r.target_sector);
  io.optional_u32("closure proof target destination", r.target_destination);
  io.optional_u32("closure proof target helicity", r.target_helicity);
  io.u32("closure proof template", r.template_id);
  io.digest("closure proof template semantic digest", r.template_semantic_digest);
  io.u32("closure proof quantum flow", r.quantum_flow);
  // From here the record length varies, because each list carries its own count. The table's size
  // can't be computed from its row count, so these records go through the bounds-checked reader.
  io.u32_list("closure construction builder-parent IDs", r.builder_parent_ids);
  io.optional_u32_list("closure construction runtime-parent IDs", r.runtime_parent_ids);
  io.digest_list("closure construction parent semantic digests", r.parent_semantic_digests);
  io.digest_list("closure construction parent color digests", r.parent_color_digests);
  io.u32_list("closure construction parent permutation", r.construction_parent_permutation);
  io.u32_list("closure reconstruction parent permutation", r.reconstruction_parent_permutation);
  io.u32_list("closure evaluator parent permutation", r.evaluator_parent_permutation);
  io.optional_u32("closure color witness term", r.color_witness_term);
  io.digest("closure color witness proof digest", r.color_witness_proof_digest);
  io.optional_u32("closure three-line certificate", r.three_line_certificate);
  io.u32_list("closure pairing certificates", r.pairing_certificates);
  io.optional_u32("closure reflection certificate", r.reflection_certificate);
  io.exact("closure proof contribution factor", r.factor);
  io.u32("closure proof contribution multiplicity", r.multiplicity);
};

// Although this record happens to have no lists, it is read through the proof-table path with its
// per-field bounds checks, like the other proof records.
constexpr auto proof_group_fields = [](auto& io, auto& r) {
  io.u32("closure proof group ID", r.id);
  io.optional_u32("closure proof group runtime term", r.runtime_term);
  io.optional_u32("closure proof group direct row", r.direct_row);
  io.u64("closure proof group contribution start", r.contribution_start);
  io.u64("closure proof group contribution count", r.contribution_count);
  io.exact("closure proof group summed factor", r.summed_factor);
  io.digest("closure proof group component-factor digest", r.component_factor_digest);
  io.digest("closure proof group candidate-selector digest", r.candidate_selector_digest);
  io.digest("closure proof group selector-domain digest", r.selector_domain_digest);
};

constexpr auto reflection_fields = [](auto& io, auto& r) {
  io.u32("reflection certificate ID", r.id);
  io.digest("reflection orbit identity", r.orbit_identity);
  io.digest("reflection reciprocal identity", r.reciprocal_identity);
  io.u32_list("reflection source permutation", r.source_permutation);
  io.exact("reflection exact phase", r.exact_phase);
  // Four bytes for a bool, and the reader accepts only 0 and 1.
  io.fixed_point_flag("reflection fixed-point flag", r.fixed_point);
  io.u32("reflection orbit size", r.orbit_size);
  io.u32("reflection proof algorithm", r.proof_algorithm);
  io.digest("reflection proof digest", r.proof_digest);
};

constexpr auto three_line_fields = [](auto& io, auto& r) {
  io.u32("three-line traversal certificate ID", r.id);
  io.u32("three-line traversal sector", r.sector);
  // An unknown kind fails while this record is being read, before the lists after it are looked
  // at.
  io.traversal_kind("three-line traversal kind", r.kind);
  io.u32("three-line traversal sink block", r.sink_block);
  io.u32_list("three-line reference block order", r.reference_block_order);
  io.u32_list("three-line witness block order", r.witness_block_order);
  io.u32_list("three-line block permutation", r.block_permutation);
  io.u32_list("three-line reference source order", r.reference_source_order);
  io.u32_list("three-line witness source order", r.witness_source_order);
  io.u32_list("three-line source-position permutation", r.source_position_permutation);
  io.u32("three-line closure anchor source slot", r.closure_anchor_source_slot);
  io.u32("three-line pairing rule", r.pairing_rule);
  io.digest("three-line traversal proof digest", r.proof_digest);
};

// ---------------------------------------------------------------------------------------------
// Decoding.

// Reads `count` fixed-width records into `rows`, reserved once (the count was bounded by the bytes
// left when it was read). A table whose bytes are all there is read without per-field bounds
// checks; otherwise field by field, so that a truncation names the field it stops in.
template <typename Row, typename Fields>
void read_fixed_table(DirectPlanReader& reader, std::size_t table, std::uint64_t count, std::vector<Row>& rows,
                      Fields fields) {
  // Reserving the full claimed count can't ask for far more than the payload's size warrants,
  // because read_count has already refused a count whose records could not fit in the bytes left
  // at that point.
  rows.reserve(static_cast<std::size_t>(count));
  // count < 2^32 and width <= 64: no overflow.
  const std::uint64_t size = count * kDirectPlanRecordWidths[table];
  // The count check looked at each table alone, so two tables that each fit the remaining bytes
  // may still not fit together. With 60 bytes for rows, two sources (56 bytes) and one
  // contribution (32 bytes) pass separately, but only 4 bytes are left for the contribution.
  if (size <= reader.remaining()) {
    // The shared reader moves past the whole table here, and the cursor inside `io` then walks the
    // bytes that were taken. A bad value still throws from the field that holds it.
    DirectPlanTableFieldReader io(reader.take(static_cast<std::size_t>(size), kDirectPlanTableLabels[table]).data());
    for (std::uint64_t i = 0; i < count; ++i) fields(io, rows.emplace_back());
    return;
  }
  DirectPlanFieldReader io(reader);
  // Reached only when the bytes can't hold the table, so the loop is expected to end in an
  // exception: a truncation error, or an earlier bad value in a record that is still complete.
  for (std::uint64_t i = 0; i < count; ++i) fields(io, rows.emplace_back());
}

// Reads `count` closure-proof records, each built by its checking constructor. The count has no
// byte bound: at most what the bytes left could hold is reserved.
template <typename Row, typename Fields, typename Construct>
std::vector<Row> read_proof_table(DirectPlanReader& reader, std::uint64_t count, std::size_t min_width, Fields fields,
                                  Construct construct) {
  DirectPlanFieldReader io(reader);
  std::vector<Row> rows;
  // With 1880 bytes left and a minimum of 188, a claimed count of four billion reserves room for
  // 10 rows. The loop still runs to the claimed count, and the first field past the end stops it.
  rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, reader.remaining() / min_width)));
  for (std::uint64_t i = 0; i < count; ++i) {
    Row row;
    fields(io, row);
    // `construct` takes the row by value and returns it checked, so an invalid record throws at
    // once and is never added to the table.
    rows.push_back(construct(std::move(row)));
  }
  return rows;
}

// The proof rows as read, checked whole (dense IDs, references, packed groups) and condensed: their
// semantic completeness digest must be the stored one ("closure proof semantic completeness digest
// mismatch"); the checks' own errors pass unchanged.
void check_closure_proof_completeness(const std::vector<ClosureProofContribution>& contributions,
                                      const std::vector<ClosureProofGroup>& groups,
                                      const std::vector<ReflectionCertificate>& reflections,
                                      const std::vector<ThreeLineTraversalCertificate>& three_lines,
                                      const SemanticDigest& stored) {
  // Comes first because the certificate and the digest below are computed from these rows, whose
  // references should be known to hold by then.
  validate_closure_proof_groups(contributions, groups, reflections, three_lines);
  // Recomputed from the rows and not taken from the payload. The candidate count and digest stored
  // in the header play no part in this comparison.
  const ClosureCandidateDomainCertificate certificate =
      closure_candidate_domain_certificate(contributions, groups, reflections, three_lines);
  if (!(closure_proof_semantic_completeness_digest(contributions, groups, reflections, three_lines, certificate) ==
        stored)) {
    throw TrindleError::invalid_argument("closure proof semantic completeness digest mismatch");
  }
}

// A proof table grown while reading, its spare capacity released.
template <typename Row>
std::vector<Row> trimmed_plan_proof_table(std::vector<Row> rows) {
  // Growth beyond the reserved size can leave unused capacity that the plan would otherwise keep
  // for its lifetime. The call is a request, which the library may decline.
  rows.shrink_to_fit();
  return rows;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sinks.

void DirectPlanStream::write_out() {
  // Turns the error number that flush returns into a Serialization exception with the system's
  // text, for use where no error code can be handed back.
  if (const int error = flush(); error != 0) {
    fail(ErrorKind::Serialization, "could not stream recurrence direct-plan payload: {}", os_error_text(error));
  }
}

int DirectPlanStream::flush() {
  // With nothing buffered the sink is not called at all, so flushing twice in a row is harmless.
  if (used_ == 0) return 0;
  std::uint64_t handed_over = 0;
  // The new total is computed before the write, so an overflow is reported while the sink has not
  // yet received the bytes.
  if (!checked_add(handed_over_, used_, handed_over)) fail_plan_codec("payload length overflows u64");
  // On failure both counters stay as they were and the bytes remain buffered. A later flush would
  // therefore hand over the whole buffer again, including any part the sink had already stored.
  if (const int error = sink_.write(ByteSpan(buffer_.data(), used_)); error != 0) return error;
  handed_over_ = handed_over;
  used_ = 0;
  return 0;
}

std::uint64_t DirectPlanStream::count() const {
  // Adds the bytes still in the buffer to those handed over, so the length is right before the
  // last flush. With 4096 bytes handed over and 100 buffered it is 4196.
  std::uint64_t count = 0;
  if (!checked_add(handed_over_, used_, count)) fail_plan_codec("payload length overflows u64");
  return count;
}

int DirectPlanBufferSink::write(ByteSpan data) {
  // Appends at the end and reports no error number; running out of memory surfaces as an exception
  // from the vector.
  bytes.insert(bytes.end(), data.begin(), data.end());
  return 0;
}

int DirectPlanHashingSink::write(ByteSpan data) {
  // Hashes and counts the bytes without keeping them, so the digest and length of a payload can be
  // had without storing it. Splitting the data into different chunks doesn't change the digest.
  hash_.update(data);
  length_ += data.size();
  return 0;
}

int DirectPlanFileSink::write(ByteSpan data) {
  while (!data.empty()) {
    // A write may accept fewer bytes than offered, so the loop goes on with the rest: if 60 of 100
    // bytes are taken, the next call offers the remaining 40. Empty data makes no system call.
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are offered again; any other error
      // number goes to the caller, who can't tell how much was written before it.
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress without an error would repeat forever, so it is reported as an I/O error.
    if (n == 0) return EIO;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The reader.

DirectPlanLabel DirectPlanLabel::with(std::string_view suffix) const noexcept {
  // Fills the first free suffix slot of a copy and leaves the original label usable for its
  // siblings. "exact factor" with " real" and then " numerator" reads "exact factor real
  // numerator". There are two slots, and a third suffix would replace the second.
  DirectPlanLabel out = *this;
  (out.first_suffix_.empty() ? out.first_suffix_ : out.second_suffix_) = suffix;
  return out;
}

// Joins the parts only when a text is needed, so reading valid fields doesn't build a string for
// each label.
std::string DirectPlanLabel::render() const {
  std::string out;
  out.reserve(text_.size() + first_suffix_.size() + second_suffix_.size());
  out.append(text_).append(first_suffix_).append(second_suffix_);
  return out;
}

// The truncation report gives errors raised by the byte reader itself the same kind and prefix as
// fail_plan_codec.
DirectPlanReader::DirectPlanReader(ByteSpan payload) noexcept
    : bytes_(payload, TruncationReport{ErrorKind::InvalidArgument, kDirectPlanCodecPrefix, true}) {}

void DirectPlanReader::fail_short(std::size_t n, DirectPlanLabel label) {
  // Compares by subtraction, since adding `n` to the position could wrap around and make a huge
  // request look small.
  if (n > std::numeric_limits<std::size_t>::max() - bytes_.position()) {
    fail_plan_codec("{} offset overflows usize", label.render());
  }
  // The byte reader does the reporting: asked for more than it holds, it throws with the rendered
  // label. The invariant failure below is reached only if this function was called although enough
  // bytes were left.
  bytes_.take(n, label.render());
  fail_invariant("direct-plan reader short read");
}

// The inverse of the writer's optional_u32. It consumes four bytes in either case.
std::optional<std::uint32_t> DirectPlanReader::read_optional_u32(DirectPlanLabel label) {
  const std::uint32_t value = read_u32(label);
  if (value == kDirectPlanAbsentU32) return std::nullopt;
  return value;
}

Sha256Digest DirectPlanReader::read_digest(DirectPlanLabel label) {
  // The 32 bytes are consumed before the check, so a truncated digest is reported as a truncation
  // under its label, while the all-zero message names no field.
  const ByteSpan bytes = take(32, label);
  if (all_zero(bytes)) fail_plan_codec("semantic digest must not be all zero");
  Sha256Digest digest;
  std::memcpy(digest.data(), bytes.data(), digest.size());
  return digest;
}

std::uint64_t DirectPlanReader::read_count(DirectPlanLabel label, std::uint64_t record_width) {
  // The suffixed label serves a truncated count. The messages below add the word themselves, so
  // they render the plain label.
  const DirectPlanLabel count_label = label.with(" count");
  const std::uint64_t count = read_u64(count_label);
  if (count > kDirectPlanIdLimit) fail_plan_codec("{} count exceeds the u32 ID domain", label.render());
  // Dividing the bytes left avoids the overflow that multiplying the count could cause. With 100
  // bytes left and a width of 28, a count of 3 passes and 4 is refused. Callers can then reserve
  // the whole count.
  if (record_width != 0 && count > remaining() / record_width) {
    fail_plan_codec("{} count cannot fit in the remaining payload", label.render());
  }
  return count;
}

std::vector<std::uint32_t> DirectPlanReader::read_u32_list(DirectPlanLabel label) {
  // Each element takes four bytes, so a count that passes is backed by bytes that are really
  // present, and the reserve below stays within the payload's size.
  const std::uint64_t count = read_count(label, 4);
  std::vector<std::uint32_t> values;
  values.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) values.push_back(read_u32(label));
  return values;
}

std::vector<std::optional<std::uint32_t>> DirectPlanReader::read_optional_u32_list(DirectPlanLabel label) {
  // Absent entries take four bytes too, so the bound is the same as for plain u32 values and the
  // positions of the list are kept.
  const std::uint64_t count = read_count(label, 4);
  std::vector<std::optional<std::uint32_t>> values;
  values.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) values.push_back(read_optional_u32(label));
  return values;
}

std::vector<Sha256Digest> DirectPlanReader::read_digest_list(DirectPlanLabel label) {
  // The width of 32 is the size of one digest. Each entry is also checked for all zeros as it is
  // read.
  const std::uint64_t count = read_count(label, 32);
  std::vector<Sha256Digest> values;
  values.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) values.push_back(read_digest(label));
  return values;
}

ExactRational DirectPlanReader::read_exact_rational(DirectPlanLabel label) {
  // The numerator is stored first. Both integers are taken before the value check, so a missing
  // denominator is reported as a truncation even when the numerator is out of range.
  const ExactInteger numerator = load_le<ExactInteger>(take(16, label.with(" numerator")).data());
  const ExactInteger denominator = load_le<ExactInteger>(take(16, label.with(" denominator")).data());
  return canonical_plan_rational(numerator, denominator, label);
}

ExactComplexRational DirectPlanReader::read_exact_complex(DirectPlanLabel label) {
  ExactComplexRational value;
  // The real part is read and checked completely before the imaginary part. Its label uses one
  // suffix slot, which leaves the second for the numerator or denominator.
  value.real = read_exact_rational(label.with(" real"));
  value.imag = read_exact_rational(label.with(" imaginary"));
  return value;
}

void DirectPlanReader::finish() {
  // Bytes after the last table are an error, so a payload can't be extended and still decode to
  // the same plan.
  if (remaining() != 0) fail_plan_codec("payload contains {} trailing bytes", remaining());
}

// ---------------------------------------------------------------------------------------------
// The codec.

DirectRecurrencePlan DirectPlanCodec::decode(ByteSpan payload) {
  // `reader` and `io` advance the same position. Reads from here to finish() must keep the order
  // in which encode writes, because most fields have no marker that would reveal a swap.
  DirectPlanReader reader(payload);
  DirectPlanFieldReader io(reader);
  // Checked before anything else is interpreted, so foreign data gets this message and not a
  // confusing error about some field.
  if (as_text(reader.take(8, "magic")) != kDirectPlanMagic) {
    fail_plan_codec("unsupported recurrence payload; regenerate with direct-plan v2");
  }
  if (reader.read_u32("version") != kDirectPlanVersion) {
    fail_plan_codec("unsupported recurrence version; regenerate with direct-plan v2");
  }
  // Encode writes zero here. A payload with any flag set is refused, since nothing below would act
  // on it.
  if (reader.read_u32("header flags") != 0) fail_plan_codec("unsupported nonzero header flags");
  DirectRecurrencePlanParts p;
  p.strategy = decode_plan_strategy(reader.read_u32("strategy"));
  io.u32("point tile size", p.point_tile_size);
  io.u32("workspace MiB", p.workspace_mib);
  io.u32("current arena components", p.current_arena_components);
  io.u32("physical LC sectors", p.physical_lc_sectors);
  io.u64("retained helicities", p.retained_helicities);
  io.u32("amplitude destinations", p.amplitude_destination_count);
  io.u32("parameter values", p.parameter_value_count);
  io.u32("external sources", p.external_source_count);
  io.u32("state templates", p.state_template_count);
  io.u32("source templates", p.source_template_count);
  io.u32("source templates or dispatch domains", p.dispatch_domain_count);
  io.u32("runtime-helicity contracts", p.runtime_helicity_contract_count);
  io.u32("runtime-helicity variants", p.runtime_helicity_variant_count);
  io.u32("direct executors", p.direct_executor_count);
  io.digest("semantic digest", p.semantic_digest);
  io.digest("prepared-pack digest", p.prepared_pack_digest);
  io.digest("direct-template catalog digest", p.direct_template_catalog_digest);
  // Kept aside and never placed in the parts, so the plan's own digest can't simply echo it. The
  // two are compared after construction.
  const Sha256Digest stored_layout_digest = reader.read_digest("runtime-layout digest");
  const SemanticDigest stored_completeness =
      SemanticDigest::create(reader.read_digest("closure-proof semantic completeness digest"));
  const std::uint64_t candidate_count = reader.read_u64("closure candidate-domain count");
  const SemanticDigest candidate_digest =
      SemanticDigest::create(reader.read_digest("closure candidate-domain digest"));

  // The counts of all tables stand together before the first row. Each is checked against the
  // bytes left at its own position, which still include the later counts and the other tables, so
  // passing is necessary but not sufficient for the rows to fit.
  std::array<std::uint64_t, kDirectPlanTableCount> counts{};
  for (std::size_t t = 0; t < kDirectPlanTableCount; ++t) {
    counts[t] = reader.read_count(kDirectPlanTableLabels[t], direct_plan_count_width(t));
  }

  // The number passed with each table selects its count, width and label together, and the calls
  // must follow that numbering because the rows lie in that order. A new fixed-width table needs a
  // label, a width, a read here and a size and a write in encode, all at the same place.
  read_fixed_table(reader, 0, counts[0], p.currents, current_row_fields);
  read_fixed_table(reader, 1, counts[1], p.sources, source_row_fields);
  read_fixed_table(reader, 2, counts[2], p.contributions, contribution_row_fields);
  read_fixed_table(reader, 3, counts[3], p.finalizations, finalization_row_fields);
  read_fixed_table(reader, 4, counts[4], p.closures, closure_row_fields);
  read_fixed_table(reader, 5, counts[5], p.row_groups, row_group_fields);
  read_fixed_table(reader, 6, counts[6], p.momentum_forms, momentum_form_fields);
  read_fixed_table(reader, 7, counts[7], p.momentum_terms, momentum_term_fields);
  read_fixed_table(reader, 8, counts[8], p.selector_domains, selector_domain_fields);
  // Tables of single values use a small inline description in place of a record description; the
  // row type is then the integer itself.
  read_fixed_table(reader, 9, counts[9], p.selector_words, [](auto& in, auto& word) { in.u64("selector word", word); });
  read_fixed_table(reader, 10, counts[10], p.replay_targets, replay_target_fields);
  read_fixed_table(reader, 11, counts[11], p.source_permutations,
                   [](auto& in, auto& value) { in.u32("source permutation", value); });
  read_fixed_table(reader, 12, counts[12], p.replay_momentum_signs,
                   [](auto& in, auto& value) { in.i32("replay momentum sign", value); });
  read_fixed_table(reader, 13, counts[13], p.replay_helicity_map,
                   [](auto& in, auto& value) { in.u32("replay helicity map", value); });
  read_fixed_table(reader, 14, counts[14], p.amplitude_destinations, amplitude_destination_fields);
  read_fixed_table(reader, 15, counts[15], p.resolved_helicities, resolved_helicity_fields);
  read_fixed_table(reader, 16, counts[16], p.source_state_assignments, source_state_fields);
  read_fixed_table(reader, 17, counts[17], p.source_dispatch_variants, dispatch_variant_fields);
  read_fixed_table(reader, 18, counts[18], p.source_embeddings, source_embedding_fields);
  read_fixed_table(reader, 19, counts[19], p.source_projections, source_projection_fields);
  read_fixed_table(reader, 20, counts[20], p.resolved_source_selections, source_selection_fields);
  read_fixed_table(reader, 21, counts[21], p.public_helicities,
                   [](auto& in, auto& value) { in.i32("public helicity", value); });
  read_fixed_table(reader, 22, counts[22], p.exact_factors, [](auto& in, auto& value) { in.exact("exact factor", value); });

  // Each row passes through its constructor check while it is read. The tables stay in local
  // variables until the checks that span rows have passed.
  std::vector<ClosureProofContribution> proof_contributions = read_proof_table<ClosureProofContribution>(
      reader, counts[23], kMinProofContributionBytes, proof_contribution_fields,
      [](ClosureProofContribution row) { return closure_parent_permutations(std::move(row)); });
  std::vector<ClosureProofGroup> proof_groups = read_proof_table<ClosureProofGroup>(
      reader, counts[24], kMinProofGroupBytes, proof_group_fields,
      [](ClosureProofGroup row) { return check_exact_zero_proof_group(std::move(row)); });
  std::vector<ReflectionCertificate> reflections = read_proof_table<ReflectionCertificate>(
      reader, counts[25], kMinReflectionBytes, reflection_fields,
      [](ReflectionCertificate row) { return check_reflection_orbit(std::move(row)); });
  std::vector<ThreeLineTraversalCertificate> three_lines = read_proof_table<ThreeLineTraversalCertificate>(
      reader, counts[26], kMinThreeLineBytes, three_line_fields,
      [](ThreeLineTraversalCertificate row) { return three_line_block_orders(std::move(row)); });
  // Comes before the whole-table proof checks, so a payload with extra bytes is refused before
  // that work starts.
  reader.finish();

  // Must run before the moves below, which leave these vectors without their rows.
  check_closure_proof_completeness(proof_contributions, proof_groups, reflections, three_lines, stored_completeness);
  p.closure_proof_contributions = trimmed_plan_proof_table(std::move(proof_contributions));
  p.closure_proof_groups = trimmed_plan_proof_table(std::move(proof_groups));
  p.reflection_certificates = trimmed_plan_proof_table(std::move(reflections));
  p.three_line_certificates = trimmed_plan_proof_table(std::move(three_lines));
  // Construction checks the candidate-domain certificate against the rows.
  p.closure_candidate_domain_count = candidate_count;
  p.closure_candidate_domain_digest = candidate_digest.bytes();
  p.closure_proof_completeness_digest = stored_completeness.bytes();

  // Takes the parts over by move; `p` must not be used afterwards.
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(p));
  // Catches an altered field that still forms a valid plan, such as another tile size, which no
  // single field check would notice.
  if (plan.runtime_layout_digest() != stored_layout_digest) fail_plan_codec("runtime-layout digest mismatch");
  return plan;
}

std::uint64_t DirectPlanCodec::encode(const DirectRecurrencePlan& plan, DirectPlanSink& sink) {
  DirectPlanStream stream(sink);
  // The length already includes bytes that are still buffered. It is returned only after the flush
  // below has succeeded, so a caller that gets a length knows the sink accepted all the bytes.
  const std::uint64_t length = encode(plan, stream);
  if (const int error = stream.flush(); error != 0) {
    fail(ErrorKind::Serialization, "could not stream recurrence direct-plan payload: {}", os_error_text(error));
  }
  return length;
}

// Leaves the last bytes in the stream's buffer. A caller of this overload has to flush the stream
// itself, as the overload above does.
std::uint64_t DirectPlanCodec::encode(const DirectRecurrencePlan& plan, DirectPlanStream& stream) {
  // Refused before the first byte is written, so the stream is left untouched. Without its proof
  // rows the plan's completeness digest would no longer match the tables in the payload.
  if (plan.is_runtime_compacted()) {
    fail_direct_plan("runtime-compacted plan cannot be serialized without closure-proof rows");
  }
  DirectPlanFieldWriter io(stream);
  io.bytes(kDirectPlanMagic);
  io.u32("version", kDirectPlanVersion);
  io.u32("header flags", 0);
  io.u32("strategy", static_cast<std::uint32_t>(plan.strategy()));
  io.u32("point tile size", plan.point_tile_size());
  io.u32("workspace MiB", plan.workspace_mib());
  io.u32("current arena components", plan.current_arena_components());
  io.u32("physical LC sectors", plan.physical_lc_sectors());
  io.u64("retained helicities", plan.retained_helicities());
  io.u32("amplitude destinations", plan.amplitude_destination_count());
  io.u32("parameter values", plan.parameter_value_count());
  io.u32("external sources", plan.external_source_count());
  io.u32("state templates", plan.state_template_count());
  io.u32("source templates", plan.source_template_count());
  io.u32("source templates or dispatch domains", plan.dispatch_domain_count());
  io.u32("runtime-helicity contracts", plan.runtime_helicity_contract_count());
  io.u32("runtime-helicity variants", plan.runtime_helicity_variant_count());
  io.u32("direct executors", plan.direct_executor_count());
  io.digest("semantic digest", plan.semantic_digest());
  io.digest("prepared-pack digest", plan.prepared_pack_digest());
  io.digest("direct-template catalog digest", plan.direct_template_catalog_digest());
  // The digests come from the plan and are not recomputed here; decode compares this one with the
  // digest of the plan it rebuilds.
  io.digest("runtime-layout digest", plan.runtime_layout_digest());
  io.digest("closure-proof semantic completeness digest", plan.closure_proof_completeness_digest());
  io.u64("closure candidate-domain count", plan.closure_candidate_domain_count());
  io.digest("closure candidate-domain digest", plan.closure_candidate_domain_digest());

  // Must list the tables in the order of kDirectPlanTableLabels and of the write_table calls
  // below. Two swapped sizes would still compile, but decode would then read rows with the wrong
  // counts.
  const std::array<std::size_t, kDirectPlanTableCount> sizes = {
      plan.currents().size(),
      plan.sources().size(),
      plan.contributions().size(),
      plan.finalizations().size(),
      plan.closures().size(),
      plan.row_groups().size(),
      plan.momentum_forms().size(),
      plan.momentum_terms().size(),
      plan.selector_domains().size(),
      plan.selector_words().size(),
      plan.replay_targets().size(),
      plan.source_permutations().size(),
      plan.replay_momentum_signs().size(),
      plan.replay_helicity_map().size(),
      plan.amplitude_destinations().size(),
      plan.resolved_helicities().size(),
      plan.source_state_assignments().size(),
      plan.source_dispatch_variants().size(),
      plan.source_embeddings().size(),
      plan.source_projections().size(),
      plan.resolved_source_selections().size(),
      plan.public_helicities().size(),
      plan.exact_factors().size(),
      plan.closure_proof_contributions().size(),
      plan.closure_proof_groups().size(),
      plan.reflection_certificates().size(),
      plan.three_line_certificates().size(),
  };
  // The counts have to precede all rows, as decode reads them in one block. A size above the u32
  // limit throws here, when the header is already in the stream, so output that ended in an
  // exception must be discarded.
  for (std::size_t t = 0; t < kDirectPlanTableCount; ++t) io.count(kDirectPlanTableLabels[t], sizes[t]);

  // Runs the same record descriptions as decode, with the writer in place of a reader and const
  // rows. An empty table writes nothing here, its zero count having been written above.
  const auto write_table = [&io](auto rows, auto fields) {
    for (const auto& row : rows) fields(io, row);
  };
  write_table(plan.currents(), current_row_fields);
  write_table(plan.sources(), source_row_fields);
  write_table(plan.contributions(), contribution_row_fields);
  write_table(plan.finalizations(), finalization_row_fields);
  write_table(plan.closures(), closure_row_fields);
  write_table(plan.row_groups(), row_group_fields);
  write_table(plan.momentum_forms(), momentum_form_fields);
  write_table(plan.momentum_terms(), momentum_term_fields);
  write_table(plan.selector_domains(), selector_domain_fields);
  write_table(plan.selector_words(), [](auto& out, auto word) { out.u64("selector word", word); });
  write_table(plan.replay_targets(), replay_target_fields);
  write_table(plan.source_permutations(), [](auto& out, auto value) { out.u32("source permutation", value); });
  write_table(plan.replay_momentum_signs(), [](auto& out, auto value) { out.i32("replay momentum sign", value); });
  write_table(plan.replay_helicity_map(), [](auto& out, auto value) { out.u32("replay helicity map", value); });
  write_table(plan.amplitude_destinations(), amplitude_destination_fields);
  write_table(plan.resolved_helicities(), resolved_helicity_fields);
  write_table(plan.source_state_assignments(), source_state_fields);
  write_table(plan.source_dispatch_variants(), dispatch_variant_fields);
  write_table(plan.source_embeddings(), source_embedding_fields);
  write_table(plan.source_projections(), source_projection_fields);
  write_table(plan.resolved_source_selections(), source_selection_fields);
  write_table(plan.public_helicities(), [](auto& out, auto value) { out.i32("public helicity", value); });
  write_table(plan.exact_factors(), [](auto& out, const auto& value) { out.exact("exact factor", value); });
  // The variable-length tables come last. Their rows are written as the plan holds them, and
  // decode applies the constructor checks again when it reads them.
  write_table(plan.closure_proof_contributions(), proof_contribution_fields);
  write_table(plan.closure_proof_groups(), proof_group_fields);
  write_table(plan.reflection_certificates(), reflection_fields);
  write_table(plan.three_line_certificates(), three_line_fields);
  // Counts all that has passed through the stream, so a stream that already carried bytes before
  // this call yields a larger number than the payload's own length.
  return stream.count();
}


}  // namespace trindle
