// The eager runtime container ("eager-runtime.kolvex"): its member table, the section header that
// opens every member, and the fixed-width little-endian records of the member bodies.
//
// Every member is a section: a 64-byte header ("KOLERT" magic, kind, record size, record count,
// payload length) followed by a body of records laid back to back. Record fields sit at fixed
// offsets and are not naturally aligned (some u64 fields start at byte 4, 44 or 52); bytes no field
// covers are zero.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/bytes.hpp"
#include "eager/plan/plan_v3.hpp"
#include "kolvex/format.hpp"

namespace trindle {

class KolvexContainer;

enum class EagerSectionKind : std::uint16_t {
  Metadata = 1,
  CurrentLayout = 2,
  ValueLayout = 3,
  MomentumLayout = 4,
  SourceFill = 5,
  ParameterLayout = 6,
  Stages = 7,
  Couplings = 8,
  Invocations = 9,
  Attachments = 10,
  Finalizations = 11,
  Closures = 12,
  SelectorDomains = 13,
  SelectorMemberships = 14,
  ReductionGroups = 15,
  ReductionEntries = 16,
  ExactFactors = 17,
  InspectionSummary = 18,
};

// The kind's display name ("Metadata", "CurrentLayout", ...), used in messages.
std::string_view eager_section_kind_name(EagerSectionKind kind) noexcept;

inline constexpr std::size_t kEagerSectionHeaderSize = 64;
inline constexpr std::uint16_t kEagerSectionSchema = 1;

// One member of the container: its path, its kolvex member kind and the section kind and record
// size its header must declare.
struct EagerContainerMemberSpec {
  std::string_view path;
  KolvexMemberKind kolvex_kind;
  EagerSectionKind section_kind;
  std::uint32_t record_size;
};

// All 45 members, in bytewise ascending path order (the order the container stores them in).
std::span<const EagerContainerMemberSpec> eager_container_members() noexcept;

// The variable fields of a section header; magic, schema, header size, flags, payload offset and
// the reserved bytes are fixed.
struct EagerSectionHeader {
  EagerSectionKind kind = EagerSectionKind::Metadata;
  std::uint32_t record_size = 0;
  std::uint64_t record_count = 0;
  std::uint64_t payload_length = 0;  // record_size × record_count
};

// The header of a body of `record_count` records of `record_size` bytes.
EagerSectionHeader make_eager_section_header(EagerSectionKind kind, std::uint32_t record_size,
                                             std::uint64_t record_count);

std::array<std::uint8_t, kEagerSectionHeaderSize> encode_eager_section_header(const EagerSectionHeader& header);

// A checked member: its header's shape and the payload (the member bytes after the header,
// exactly `payload_length` of them).
struct EagerSectionView {
  std::uint64_t record_count = 0;
  std::uint64_t payload_length = 0;
  std::uint32_t record_size = 0;
  EagerSectionKind kind = EagerSectionKind::Metadata;
  ByteSpan payload;
};

// Checks the header and the length of one member's bytes; never looks at the records.
EagerSectionView parse_eager_section_header(ByteSpan member);

// Reads the member at `path`, checks its header and requires the header's kind and record size to
// be `expected_kind` and `expected_record_size` (Compatibility "eager KOLVEX member {} has shape
// ({}, {}), expected ({}, {})"). Lookup and header errors pass through.
EagerSectionView eager_container_section(const KolvexContainer& container, std::string_view path,
                                         EagerSectionKind expected_kind, std::uint32_t expected_record_size);

// ---------------------------------------------------------------------------------------------
// The two single-record members.

inline constexpr std::uint32_t kEagerSerializationSchema = 1;
inline constexpr std::uint16_t kEagerLayoutRevision = 1;
inline constexpr std::uint32_t kEagerIdentityStringCount = 7;

// The one record of metadata/core.bin (224 bytes).
struct EagerPlanMetadata {
  std::uint32_t serialization_schema = kEagerSerializationSchema;
  std::uint16_t layout_revision = kEagerLayoutRevision;
  // Identity catalog indices of the lowering-input ABI, plan ABI, runtime-layout ABI, runtime-layout
  // route, container kind, process key and model name.
  std::array<std::uint32_t, kEagerIdentityStringCount> identity_string_ids{0, 1, 2, 3, 4, 5, 6};
  std::uint32_t identity_string_count = kEagerIdentityStringCount;
  std::uint64_t retained_column_count = 0;
  std::uint64_t current_component_count = 0;
  std::uint64_t value_component_count = 0;
  std::uint64_t momentum_component_count = 0;
  std::uint64_t color_contraction_entry_start = 0;
  std::uint64_t color_contraction_entry_count = 0;
  std::uint64_t string_count = 0;
  std::uint64_t exact_ir_count = 0;
  std::uint64_t semantic_limitation_count = 0;
  std::uint64_t retained_table_count = 0;
  std::uint64_t current_count = 0;
  std::uint64_t value_count = 0;
  std::uint64_t momentum_count = 0;
  std::uint64_t source_count = 0;
  std::uint64_t stage_count = 0;
  std::uint64_t invocation_count = 0;
  std::uint64_t closure_count = 0;
  std::uint64_t direct_coefficient_count = 0;
  std::uint64_t helicity_selector_count = 0;
  std::uint64_t color_selector_count = 0;
  std::uint64_t exact_factor_count = 0;
  bool operator==(const EagerPlanMetadata&) const = default;
};

// The one record of inspection/summary.bin (160 bytes): row counts.
struct EagerInspectionCounts {
  std::uint64_t current_count = 0;
  std::uint64_t value_count = 0;
  std::uint64_t momentum_count = 0;
  std::uint64_t source_count = 0;
  std::uint64_t parameter_count = 0;
  std::uint64_t stage_count = 0;
  std::uint64_t coupling_count = 0;
  std::uint64_t invocation_count = 0;
  std::uint64_t attachment_count = 0;
  std::uint64_t finalization_count = 0;
  std::uint64_t closure_count = 0;
  std::uint64_t direct_coefficient_count = 0;
  std::uint64_t selector_domain_count = 0;
  std::uint64_t selector_membership_count = 0;
  std::uint64_t helicity_selector_count = 0;
  std::uint64_t color_selector_count = 0;
  std::uint64_t reduction_group_count = 0;
  std::uint64_t reduction_entry_count = 0;
  std::uint64_t exact_factor_count = 0;
  std::uint64_t retained_table_count = 0;
  bool operator==(const EagerInspectionCounts&) const = default;
};

// The record of a metadata/core.bin section, refusing in order: a record count other than 1, a
// short body, an unsupported schema or layout revision, nonzero reserved bytes 6-7, a
// non-canonical identity mapping and nonzero trailing bytes 208-223.
EagerPlanMetadata decode_eager_plan_metadata(const EagerSectionView& section);

// The record of an inspection/summary.bin section, refusing a record count other than 1 and a
// short body.
EagerInspectionCounts decode_eager_inspection_counts(const EagerSectionView& section);

// ---------------------------------------------------------------------------------------------
// Records. `encode_eager_record` zero-fills `record`, which must be exactly the record's size, and
// stores every field little-endian at its offset. `decode_eager_record` reads the fields of a
// record of exactly that size back; bytes no field covers are not looked at.
//
// `EagerRange` is the 16-byte (u64 start, u64 count) record of every ranges member: text
// catalogs, bitsets and both sequence catalogs.

void encode_eager_record(const EagerPlanMetadata& row, std::span<std::uint8_t> record);
void encode_eager_record(const EagerInspectionCounts& row, std::span<std::uint8_t> record);

#define TRINDLE_EAGER_RECORD(Row)                                                   \
  void encode_eager_record(const Row& row, std::span<std::uint8_t> record);        \
  void decode_eager_record(ByteSpan record, Row& row)

TRINDLE_EAGER_RECORD(EagerCurrentRow);
TRINDLE_EAGER_RECORD(EagerValueSlotRow);
TRINDLE_EAGER_RECORD(EagerMomentumSlotRow);
TRINDLE_EAGER_RECORD(EagerSourceRow);
TRINDLE_EAGER_RECORD(EagerParameterRow);
TRINDLE_EAGER_RECORD(EagerStageRow);
TRINDLE_EAGER_RECORD(EagerCouplingRow);
TRINDLE_EAGER_RECORD(EagerInvocationRow);
TRINDLE_EAGER_RECORD(EagerAttachmentRow);
TRINDLE_EAGER_RECORD(EagerFinalizationRow);
TRINDLE_EAGER_RECORD(EagerClosureRow);
TRINDLE_EAGER_RECORD(EagerDirectCoefficientRow);
TRINDLE_EAGER_RECORD(EagerSelectorDomainRow);
TRINDLE_EAGER_RECORD(EagerHelicitySelectorRow);
TRINDLE_EAGER_RECORD(EagerColorSelectorRow);
TRINDLE_EAGER_RECORD(EagerReductionGroupRow);
TRINDLE_EAGER_RECORD(EagerReductionEntryRow);
TRINDLE_EAGER_RECORD(EagerExactFactorRow);
TRINDLE_EAGER_RECORD(EagerRange);
TRINDLE_EAGER_RECORD(EagerRetainedTable);
TRINDLE_EAGER_RECORD(EagerRetainedColumn);

#undef TRINDLE_EAGER_RECORD

}  // namespace trindle
