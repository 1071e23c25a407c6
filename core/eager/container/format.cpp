/*
 * Translates between the bytes of eager container sections and their row structs. A section is a
 * fixed header followed by equally wide records; reading one goes from the container member
 * through the header parser, which proves that the payload is exactly count times width, to a
 * decoder for single records. Each record type is described once by a table of byte offsets, and
 * encoder and decoder both walk that table, so the two directions cannot drift apart. The checks
 * of a record's content beyond its width are made only for the plan metadata; other rows are
 * handed over as stored.
 */
#include "eager/container/format.hpp"

#include <cstring>
#include <tuple>
#include <type_traits>

#include "common/error.hpp"
#include "kolvex/reader.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers live in a namespace of their own.
namespace eager_records {
namespace {

using Kind = EagerSectionKind;
constexpr KolvexMemberKind kMeta = KolvexMemberKind::EagerRuntimeMetadata;
constexpr KolvexMemberKind kTable = KolvexMemberKind::EagerRuntimeTable;

// Each row gives the path, the container member kind, the section kind and the record size in
// bytes. Paths are in ascending byte order. The size must equal that of the matching layout below,
// such as 56 for tables/stages.bin and kStage; size 1 marks plain byte streams. A section kind
// does not identify a member: many share Metadata, and tables/direct-coefficients.bin carries
// Closures like tables/closures.bin, with 16 bytes instead of 64. A new row needs the array length
// raised as well.
constexpr std::array<EagerContainerMemberSpec, 45> kMembers{{
    {"catalogs/bitsets/populations.bin", kTable, Kind::Metadata, 8},
    {"catalogs/bitsets/ranges.bin", kTable, Kind::Metadata, 16},
    {"catalogs/bitsets/words.bin", kTable, Kind::Metadata, 8},
    {"catalogs/exact-factors.bin", kTable, Kind::ExactFactors, 40},
    {"catalogs/exact-ir/bytes.bin", kMeta, Kind::Metadata, 1},
    {"catalogs/exact-ir/ranges.bin", kMeta, Kind::Metadata, 16},
    {"catalogs/i32-sequences/ranges.bin", kTable, Kind::Metadata, 16},
    {"catalogs/i32-sequences/values.bin", kTable, Kind::Metadata, 4},
    {"catalogs/semantic-limitations/bytes.bin", kMeta, Kind::Metadata, 1},
    {"catalogs/semantic-limitations/ranges.bin", kMeta, Kind::Metadata, 16},
    {"catalogs/strings/bytes.bin", kMeta, Kind::Metadata, 1},
    {"catalogs/strings/ranges.bin", kMeta, Kind::Metadata, 16},
    {"catalogs/u32-sequences/ranges.bin", kTable, Kind::Metadata, 16},
    {"catalogs/u32-sequences/values.bin", kTable, Kind::Metadata, 4},
    {"inspection/summary.bin", kMeta, Kind::InspectionSummary, 160},
    {"metadata/core.bin", kMeta, Kind::Metadata, 224},
    {"metadata/identity-bytes.bin", kMeta, Kind::Metadata, 1},
    {"metadata/identity-ranges.bin", kMeta, Kind::Metadata, 16},
    {"reductions/entries.bin", kTable, Kind::ReductionEntries, 24},
    {"reductions/groups.bin", kTable, Kind::ReductionGroups, 48},
    {"retained/columns.bin", kTable, Kind::Metadata, 40},
    {"retained/name-bytes.bin", kMeta, Kind::Metadata, 1},
    {"retained/name-ranges.bin", kMeta, Kind::Metadata, 16},
    {"retained/tables.bin", kTable, Kind::Metadata, 40},
    {"retained/values-f64-bits.bin", kTable, Kind::Metadata, 8},
    {"retained/values-i32.bin", kTable, Kind::Metadata, 4},
    {"retained/values-u32.bin", kTable, Kind::Metadata, 4},
    {"retained/values-u64.bin", kTable, Kind::Metadata, 8},
    {"retained/values-u8.bin", kTable, Kind::Metadata, 1},
    {"selectors/colors.bin", kTable, Kind::SelectorDomains, 24},
    {"selectors/domains.bin", kTable, Kind::SelectorDomains, 16},
    {"selectors/helicities.bin", kTable, Kind::SelectorDomains, 24},
    {"selectors/memberships.bin", kTable, Kind::SelectorMemberships, 4},
    {"tables/attachments.bin", kTable, Kind::Attachments, 28},
    {"tables/closures.bin", kTable, Kind::Closures, 64},
    {"tables/couplings.bin", kTable, Kind::Couplings, 16},
    {"tables/currents.bin", kTable, Kind::CurrentLayout, 24},
    {"tables/direct-coefficients.bin", kTable, Kind::Closures, 16},
    {"tables/finalizations.bin", kTable, Kind::Finalizations, 28},
    {"tables/invocations.bin", kTable, Kind::Invocations, 56},
    {"tables/momenta.bin", kTable, Kind::MomentumLayout, 24},
    {"tables/parameters.bin", kTable, Kind::ParameterLayout, 32},
    {"tables/sources.bin", kTable, Kind::SourceFill, 40},
    {"tables/stages.bin", kTable, Kind::Stages, 56},
    {"tables/values.bin", kTable, Kind::ValueLayout, 24},
}};

// "KOLERT" and two zero bytes, read as one little-endian u64.
constexpr std::uint64_t kMagic = 0x0000'5452'454C'4F4Bull;
// The highest kind number the header parser accepts. A new kind needs this raised, or its sections
// are refused as unknown, and a case in eager_section_kind_name.
constexpr std::uint16_t kMaxKind = 18;

// ---------------------------------------------------------------------------------------------
// Field tables: each record is declared once as its size and a list of (offset, member) pairs, and
// the encoder and decoder both walk that list.

template <typename Row, typename T>
struct Field {
  // Counted in bytes from the start of the record. The type T of the member decides how many bytes
  // are stored or loaded there.
  std::uint32_t offset;
  T Row::*member;
};

template <typename Row, typename... T>
struct Layout {
  // The full record width, including bytes that no field covers.
  std::uint32_t size;
  std::tuple<Field<Row, T>...> fields;
};

// Deduces the field types from the arguments, so a table lists only offsets and members. Whoever
// edits a table must keep the fields disjoint and inside `size`, since neither is tested here.
template <typename Row, typename... T>
constexpr Layout<Row, T...> layout(std::uint32_t size, Field<Row, T>... fields) {
  return {size, std::tuple<Field<Row, T>...>(fields...)};
}

template <typename Row, typename... T>
void encode_fields(const Layout<Row, T...>& table, const Row& row, std::span<std::uint8_t> record) {
  TRINDLE_INVARIANT(record.size() == table.size, "eager record width");
  // Clears the record first, so that bytes no field covers come out as zero whatever the buffer
  // held. decode_eager_plan_metadata refuses metadata whose reserved bytes are not zero.
  std::memset(record.data(), 0, record.size());
  std::apply([&](const auto&... field) { (store_le(record.data() + field.offset, row.*(field.member)), ...); },
             table.fields);
}

// The load width comes from the member's own type, with the reference stripped that decltype adds
// to `row.*member`. Bytes between fields are skipped without a look, so a caller that wants them
// zero has to test the record itself. The span must be exactly one record wide.
template <typename Row, typename... T>
void decode_fields(const Layout<Row, T...>& table, ByteSpan record, Row& row) {
  TRINDLE_INVARIANT(record.size() == table.size, "eager record width");
  std::apply(
      [&](const auto&... field) {
        ((row.*(field.member) = load_le<std::remove_cvref_t<decltype(row.*(field.member))>>(record.data() +
                                                                                               field.offset)),
         ...);
      },
      table.fields);
}

template <typename Row, typename T>
constexpr Field<Row, T> at(std::uint32_t offset, T Row::*member) {
  return {offset, member};
}

using M = EagerPlanMetadata;
// Bytes 6 to 7 and 208 to 223 belong to no field. The encoder leaves them zero and
// decode_eager_plan_metadata tests them by these same positions, so a field moved into either gap
// needs that test changed too.
constexpr auto kMetadata = layout<M>(
    224, at(0, &M::serialization_schema), at(4, &M::layout_revision), at(8, &M::identity_string_ids),
    at(36, &M::identity_string_count), at(40, &M::retained_column_count), at(48, &M::current_component_count),
    at(56, &M::value_component_count), at(64, &M::momentum_component_count),
    at(72, &M::color_contraction_entry_start), at(80, &M::color_contraction_entry_count), at(88, &M::string_count),
    at(96, &M::exact_ir_count), at(104, &M::semantic_limitation_count), at(112, &M::retained_table_count),
    at(120, &M::current_count), at(128, &M::value_count), at(136, &M::momentum_count), at(144, &M::source_count),
    at(152, &M::stage_count), at(160, &M::invocation_count), at(168, &M::closure_count),
    at(176, &M::direct_coefficient_count), at(184, &M::helicity_selector_count),
    at(192, &M::color_selector_count), at(200, &M::exact_factor_count));

using I = EagerInspectionCounts;
// Twenty slots, eight bytes apart, fill the 160 bytes without a gap.
constexpr auto kInspection = layout<I>(
    160, at(0, &I::current_count), at(8, &I::value_count), at(16, &I::momentum_count), at(24, &I::source_count),
    at(32, &I::parameter_count), at(40, &I::stage_count), at(48, &I::coupling_count), at(56, &I::invocation_count),
    at(64, &I::attachment_count), at(72, &I::finalization_count), at(80, &I::closure_count),
    at(88, &I::direct_coefficient_count), at(96, &I::selector_domain_count),
    at(104, &I::selector_membership_count), at(112, &I::helicity_selector_count),
    at(120, &I::color_selector_count), at(128, &I::reduction_group_count), at(136, &I::reduction_entry_count),
    at(144, &I::exact_factor_count), at(152, &I::retained_table_count));

// The slot of component_offset runs from byte 4 to byte 12, so it is not aligned to eight. The
// record therefore has to go through the offset table and cannot be overlaid with a naturally
// aligned struct.
constexpr auto kCurrent = layout<EagerCurrentRow>(
    24, at(0, &EagerCurrentRow::current_id), at(4, &EagerCurrentRow::component_offset),
    at(12, &EagerCurrentRow::component_count), at(16, &EagerCurrentRow::momentum_slot_id),
    at(20, &EagerCurrentRow::flags));

// As wide as kCurrent and kMomentumSlot but with other offsets, so the width alone would not
// reveal a mix-up; eager_container_section compares the section kind too.
constexpr auto kValueSlot = layout<EagerValueSlotRow>(
    24, at(0, &EagerValueSlotRow::slot_id), at(4, &EagerValueSlotRow::current_id),
    at(8, &EagerValueSlotRow::component_offset), at(16, &EagerValueSlotRow::component_count),
    at(20, &EagerValueSlotRow::kind));

constexpr auto kMomentumSlot = layout<EagerMomentumSlotRow>(
    24, at(0, &EagerMomentumSlotRow::slot_id), at(4, &EagerMomentumSlotRow::bitset_id),
    at(8, &EagerMomentumSlotRow::component_offset), at(16, &EagerMomentumSlotRow::component_count));

constexpr auto kSource = layout<EagerSourceRow>(
    40, at(0, &EagerSourceRow::source_id), at(4, &EagerSourceRow::current_id),
    at(8, &EagerSourceRow::value_slot_id), at(12, &EagerSourceRow::external_label),
    at(16, &EagerSourceRow::input_momentum_slot), at(20, &EagerSourceRow::source_ir_id),
    at(24, &EagerSourceRow::crossing_ir_id), at(28, &EagerSourceRow::crossing_factor_id),
    at(32, &EagerSourceRow::declared_state_index));

constexpr auto kParameter = layout<EagerParameterRow>(
    32, at(0, &EagerParameterRow::parameter_id), at(4, &EagerParameterRow::name_string_id),
    at(8, &EagerParameterRow::kind_string_id), at(12, &EagerParameterRow::default_factor_id),
    at(16, &EagerParameterRow::runtime_name_string_id), at(20, &EagerParameterRow::component),
    at(24, &EagerParameterRow::flags));

// After the two leading fields come three start and count pairs, for invocations, attachments and
// finalizations, each pair 16 bytes long.
constexpr auto kStage = layout<EagerStageRow>(
    56, at(0, &EagerStageRow::stage_index), at(4, &EagerStageRow::stage_key),
    at(8, &EagerStageRow::invocation_start), at(16, &EagerStageRow::invocation_count),
    at(24, &EagerStageRow::attachment_start), at(32, &EagerStageRow::attachment_count),
    at(40, &EagerStageRow::finalization_start), at(48, &EagerStageRow::finalization_count));

constexpr auto kCoupling = layout<EagerCouplingRow>(
    16, at(0, &EagerCouplingRow::coupling_id), at(4, &EagerCouplingRow::real_parameter_id),
    at(8, &EagerCouplingRow::imaginary_parameter_id), at(12, &EagerCouplingRow::constant_factor_id));

// The eight leading four-byte slots put attachment_start at byte 32, so the start and count pair
// lies on multiples of eight within the record.
constexpr auto kInvocation = layout<EagerInvocationRow>(
    56, at(0, &EagerInvocationRow::evaluation_group_id), at(4, &EagerInvocationRow::kernel_id),
    at(8, &EagerInvocationRow::left_value_slot_id), at(12, &EagerInvocationRow::right_value_slot_id),
    at(16, &EagerInvocationRow::left_momentum_slot_id), at(20, &EagerInvocationRow::right_momentum_slot_id),
    at(24, &EagerInvocationRow::coupling_id), at(28, &EagerInvocationRow::output_factor_source),
    at(32, &EagerInvocationRow::attachment_start), at(40, &EagerInvocationRow::attachment_count),
    at(48, &EagerInvocationRow::selector_domain_id));

// Seven four-byte slots make 28 bytes, so in a section the second record starts at byte 28 and the
// third at byte 56.
constexpr auto kAttachment = layout<EagerAttachmentRow>(
    28, at(0, &EagerAttachmentRow::interaction_id), at(4, &EagerAttachmentRow::result_current_id),
    at(8, &EagerAttachmentRow::color_factor_id), at(12, &EagerAttachmentRow::evaluation_factor_id),
    at(16, &EagerAttachmentRow::normalization_factor_id), at(20, &EagerAttachmentRow::representative_factor_id),
    at(24, &EagerAttachmentRow::selector_domain_id));

// Shares the 28-byte width of kAttachment; only the section kind, Finalizations against
// Attachments, tells the two apart.
constexpr auto kFinalization = layout<EagerFinalizationRow>(
    28, at(0, &EagerFinalizationRow::kernel_id), at(4, &EagerFinalizationRow::current_id),
    at(8, &EagerFinalizationRow::unpropagated_value_slot_id),
    at(12, &EagerFinalizationRow::propagated_value_slot_id), at(16, &EagerFinalizationRow::momentum_slot_id),
    at(20, &EagerFinalizationRow::unpropagated_selector_domain_id),
    at(24, &EagerFinalizationRow::propagated_selector_domain_id));

// Eleven four-byte slots come before the coefficient range, which places its start at byte 44 and
// its count at byte 52. Neither is a multiple of eight, and the packing leaves no gap before
// selector_domain_id at 60.
constexpr auto kClosure = layout<EagerClosureRow>(
    64, at(0, &EagerClosureRow::root_id), at(4, &EagerClosureRow::kernel_id),
    at(8, &EagerClosureRow::left_value_slot_id), at(12, &EagerClosureRow::right_value_slot_id),
    at(16, &EagerClosureRow::amplitude_index), at(20, &EagerClosureRow::coherent_group_id),
    at(24, &EagerClosureRow::coupling_id), at(28, &EagerClosureRow::coupling_factor_id),
    at(32, &EagerClosureRow::output_factor_source), at(36, &EagerClosureRow::color_factor_id),
    at(40, &EagerClosureRow::normalization_factor_id), at(44, &EagerClosureRow::direct_coefficient_start),
    at(52, &EagerClosureRow::direct_coefficient_count), at(60, &EagerClosureRow::selector_domain_id));

// Stored in a section of kind Closures, like kClosure, so the 16-byte record size is what
// separates the two when a section is checked.
constexpr auto kDirectCoefficient = layout<EagerDirectCoefficientRow>(
    16, at(0, &EagerDirectCoefficientRow::contraction_ir_id), at(4, &EagerDirectCoefficientRow::component_index),
    at(8, &EagerDirectCoefficientRow::factor_id));

constexpr auto kSelectorDomain = layout<EagerSelectorDomainRow>(16, at(0, &EagerSelectorDomainRow::member_start),
                                                            at(8, &EagerSelectorDomainRow::member_count));

// `computed` takes the single byte 16 and structural_zero follows directly at 17. Offsets up to
// there match kColorSelector, which has no structural_zero.
constexpr auto kHelicitySelector = layout<EagerHelicitySelectorRow>(
    24, at(0, &EagerHelicitySelectorRow::helicity_selector_id), at(4, &EagerHelicitySelectorRow::values_sequence_id),
    at(8, &EagerHelicitySelectorRow::representative_sequence_id),
    at(12, &EagerHelicitySelectorRow::coefficient_factor_id), at(16, &EagerHelicitySelectorRow::computed),
    at(17, &EagerHelicitySelectorRow::structural_zero));

// Helicity and color selectors share both the section kind SelectorDomains and the width 24. The
// shape check cannot separate them, so the member path a caller reads has to match the row type it
// decodes into.
constexpr auto kColorSelector = layout<EagerColorSelectorRow>(
    24, at(0, &EagerColorSelectorRow::color_selector_id), at(4, &EagerColorSelectorRow::word_sequence_id),
    at(8, &EagerColorSelectorRow::representative_word_sequence_id),
    at(12, &EagerColorSelectorRow::coefficient_factor_id), at(16, &EagerColorSelectorRow::computed));

constexpr auto kReductionGroup = layout<EagerReductionGroupRow>(
    48, at(0, &EagerReductionGroupRow::coherent_group_id), at(8, &EagerReductionGroupRow::amplitude_entry_start),
    at(16, &EagerReductionGroupRow::amplitude_entry_count), at(24, &EagerReductionGroupRow::selector_entry_start),
    at(32, &EagerReductionGroupRow::selector_entry_count),
    at(40, &EagerReductionGroupRow::helicity_weight_factor_id),
    at(44, &EagerReductionGroupRow::all_sector_weight_factor_id));

// The four numbered operands are carried as stored; nothing here interprets them in the light of
// entry_kind.
constexpr auto kReductionEntry = layout<EagerReductionEntryRow>(
    24, at(0, &EagerReductionEntryRow::entry_kind), at(4, &EagerReductionEntryRow::owner_group_id),
    at(8, &EagerReductionEntryRow::first), at(12, &EagerReductionEntryRow::second),
    at(16, &EagerReductionEntryRow::third), at(20, &EagerReductionEntryRow::fourth));

constexpr auto kExactFactor = layout<EagerExactFactorRow>(
    40, at(0, &EagerExactFactorRow::factor_id), at(8, &EagerExactFactorRow::real), at(16, &EagerExactFactorRow::imag),
    at(24, &EagerExactFactorRow::canonical_string_id), at(28, &EagerExactFactorRow::source),
    at(32, &EagerExactFactorRow::exact_ir_id), at(36, &EagerExactFactorRow::source_ir_id));

// Serves the ranges members of the catalogs, identity strings and retained names, which are all
// listed above with record size 16.
constexpr auto kRange = layout<EagerRange>(16, at(0, &EagerRange::start), at(8, &EagerRange::count));

// Same kind and width as kRetainedColumn, Metadata and 40 bytes, so here again the path decides
// which row type applies.
constexpr auto kRetainedTable = layout<EagerRetainedTable>(
    40, at(0, &EagerRetainedTable::table_index), at(4, &EagerRetainedTable::name_index),
    at(8, &EagerRetainedTable::row_count), at(16, &EagerRetainedTable::first_column),
    at(24, &EagerRetainedTable::column_count));

constexpr auto kRetainedColumn = layout<EagerRetainedColumn>(
    40, at(0, &EagerRetainedColumn::table_index), at(4, &EagerRetainedColumn::column_index),
    at(8, &EagerRetainedColumn::name_index), at(12, &EagerRetainedColumn::element_type),
    at(16, &EagerRetainedColumn::elements_per_row), at(24, &EagerRetainedColumn::value_start),
    at(32, &EagerRetainedColumn::value_count));

// The single record of a one-record section: the count must be 1 and the body long enough.
ByteSpan single_record(const EagerSectionView& section, std::string_view label, std::uint32_t size) {
  if (section.record_count != 1) {
    fail(ErrorKind::Integrity, "{} has {} records, expected {}", label, section.record_count, 1);
  }
  // Only a shorter payload is refused; the result is cut to `size`, which gives decode_fields the
  // exact width it insists on. An exact record size is the business of eager_container_section.
  if (section.payload.size() < size) fail(ErrorKind::Integrity, "truncated eager fixed-width record");
  return section.payload.first(size);
}

}  // namespace
}  // namespace eager_records


std::string_view eager_section_kind_name(EagerSectionKind kind) noexcept {
  // There is no default case, so a compiler can warn about an enumerator left out; a value outside
  // the enumeration falls through to the return below.
  switch (kind) {
    case EagerSectionKind::Metadata: return "Metadata";
    case EagerSectionKind::CurrentLayout: return "CurrentLayout";
    case EagerSectionKind::ValueLayout: return "ValueLayout";
    case EagerSectionKind::MomentumLayout: return "MomentumLayout";
    case EagerSectionKind::SourceFill: return "SourceFill";
    case EagerSectionKind::ParameterLayout: return "ParameterLayout";
    case EagerSectionKind::Stages: return "Stages";
    case EagerSectionKind::Couplings: return "Couplings";
    case EagerSectionKind::Invocations: return "Invocations";
    case EagerSectionKind::Attachments: return "Attachments";
    case EagerSectionKind::Finalizations: return "Finalizations";
    case EagerSectionKind::Closures: return "Closures";
    case EagerSectionKind::SelectorDomains: return "SelectorDomains";
    case EagerSectionKind::SelectorMemberships: return "SelectorMemberships";
    case EagerSectionKind::ReductionGroups: return "ReductionGroups";
    case EagerSectionKind::ReductionEntries: return "ReductionEntries";
    case EagerSectionKind::ExactFactors: return "ExactFactors";
    case EagerSectionKind::InspectionSummary: return "InspectionSummary";
  }
  return "Unknown";
}

std::span<const EagerContainerMemberSpec> eager_container_members() noexcept { return eager_records::kMembers; }

// Fills in the payload length by a checked product, for example 3 records of 28 bytes give 84. It
// also keeps room for the header in u64, the same bound parse_eager_section_header puts on header
// plus payload. A record count of 0 is fine, a record size of 0 is not.
EagerSectionHeader make_eager_section_header(EagerSectionKind kind, std::uint32_t record_size,
                                             std::uint64_t record_count) {
  TRINDLE_INVARIANT(record_size > 0, "eager section record size");
  EagerSectionHeader header{kind, record_size, record_count, 0};
  TRINDLE_INVARIANT(checked_mul(record_size, record_count, header.payload_length) &&
                        header.payload_length <= UINT64_MAX - kEagerSectionHeaderSize,
                    "eager section payload length");
  return header;
}

std::array<std::uint8_t, kEagerSectionHeaderSize> encode_eager_section_header(const EagerSectionHeader& header) {
  // Starts zeroed because the flags at 14, the word at 20 and bytes 48 to 63 are never written
  // below, while the parser demands zero in all of them.
  std::array<std::uint8_t, kEagerSectionHeaderSize> bytes{};
  std::uint8_t* p = bytes.data();
  store_le<std::uint64_t>(p, eager_records::kMagic);
  store_le<std::uint16_t>(p + 8, kEagerSectionSchema);
  store_le<std::uint16_t>(p + 10, static_cast<std::uint16_t>(kEagerSectionHeaderSize));
  store_le<std::uint16_t>(p + 12, static_cast<std::uint16_t>(header.kind));
  store_le<std::uint32_t>(p + 16, header.record_size);
  store_le<std::uint64_t>(p + 24, header.record_count);
  // The payload offset: records begin right after the header, and the parser accepts no other
  // value.
  store_le<std::uint64_t>(p + 32, kEagerSectionHeaderSize);
  store_le<std::uint64_t>(p + 40, header.payload_length);
  return bytes;
}

// The length test comes first because all loads below use fixed offsets. Magic, schema and header
// size are settled before the other fields are given a meaning. Integrity reports bytes that
// contradict themselves or are cut short; Compatibility reports a schema, header size, kind or
// flag that this reader does not know.
EagerSectionView parse_eager_section_header(ByteSpan member) {
  if (member.size() < kEagerSectionHeaderSize) fail(ErrorKind::Integrity, "truncated eager runtime section header");
  const std::uint8_t* p = member.data();
  if (load_u64_le(p) != eager_records::kMagic) fail(ErrorKind::Integrity, "invalid eager runtime section magic");
  if (const std::uint16_t schema = load_u16_le(p + 8); schema != kEagerSectionSchema) {
    fail(ErrorKind::Compatibility, "unsupported eager runtime section schema: {}", schema);
  }
  if (const std::uint16_t size = load_u16_le(p + 10); size != kEagerSectionHeaderSize) {
    fail(ErrorKind::Compatibility, "unsupported eager runtime section header size: {}", size);
  }
  const std::uint16_t kind = load_u16_le(p + 12);
  // Bounds the raw number before it is cast to EagerSectionKind at the end.
  if (kind < 1 || kind > eager_records::kMaxKind) {
    fail(ErrorKind::Compatibility, "unknown eager runtime section kind: {}", kind);
  }
  if (const std::uint16_t flags = load_u16_le(p + 14); flags != 0) {
    fail(ErrorKind::Compatibility, "unknown eager runtime section flags: {}", flags);
  }
  const std::uint32_t record_size = load_u32_le(p + 16);
  if (record_size == 0) fail(ErrorKind::Integrity, "eager section record size must be positive");
  if (load_u32_le(p + 20) != 0 || !all_zero(member.subspan(48, 16))) {
    fail(ErrorKind::Integrity, "eager section reserved fields must be zero");
  }
  if (load_u64_le(p + 32) != kEagerSectionHeaderSize) {
    fail(ErrorKind::Integrity, "eager section payload offset is not canonical");
  }
  const std::uint64_t record_count = load_u64_le(p + 24);
  std::uint64_t shape_length = 0;
  // Both factors come from the member, so the product is checked before it is compared. With 3
  // records of 28 bytes the header must state 84; a stated 80 is refused even if 80 bytes follow.
  if (!checked_mul(record_size, record_count, shape_length)) {
    fail(ErrorKind::Integrity, "eager section payload length exceeds u64");
  }
  const std::uint64_t payload_length = load_u64_le(p + 40);
  if (shape_length != payload_length) {
    fail(ErrorKind::Integrity, "eager section payload length disagrees with record shape");
  }
  std::uint64_t section_length = 0;
  if (!checked_add(kEagerSectionHeaderSize, payload_length, section_length)) {
    fail(ErrorKind::Integrity, "eager section size exceeds u64");
  }
  // Together the two tests demand an exact length. The payload view is then a whole number of
  // records, and a reader can step through it by record_size without a remainder.
  if (member.size() < section_length) fail(ErrorKind::Integrity, "truncated eager runtime section payload");
  if (member.size() > section_length) fail(ErrorKind::Integrity, "eager runtime section has trailing bytes");
  // The payload is a view into `member`, not a copy, so those bytes must outlive the returned
  // section.
  return {record_count, payload_length, record_size, static_cast<EagerSectionKind>(kind),
          member.subspan(kEagerSectionHeaderSize)};
}

// Reading by path is not enough, since a member could hold another section. Matching kind and
// record size here means that slices of expected_record_size bytes meet the width demanded by
// decode_eager_record, provided the caller passes the size of the layout it decodes with.
EagerSectionView eager_container_section(const KolvexContainer& container, std::string_view path,
                                         EagerSectionKind expected_kind, std::uint32_t expected_record_size) {
  const EagerSectionView section = parse_eager_section_header(read_kolvex_member(container, path));
  if (section.kind != expected_kind || section.record_size != expected_record_size) {
    fail(ErrorKind::Compatibility, "eager KOLVEX member {} has shape ({}, {}), expected ({}, {})", path,
         eager_section_kind_name(section.kind), section.record_size, eager_section_kind_name(expected_kind),
         expected_record_size);
  }
  return section;
}

EagerPlanMetadata decode_eager_plan_metadata(const EagerSectionView& section) {
  const ByteSpan record = eager_records::single_record(section, "eager metadata", eager_records::kMetadata.size);
  EagerPlanMetadata metadata;
  eager_records::decode_fields(eager_records::kMetadata, record, metadata);
  // Tested before the reserved bytes and identity fields, so that metadata of another schema or
  // revision is reported as a Compatibility error and not as damaged content.
  if (metadata.serialization_schema != kEagerSerializationSchema || metadata.layout_revision != kEagerLayoutRevision) {
    fail(ErrorKind::Compatibility, "unsupported eager plan-v3 serialization schema");
  }
  // The gap between layout_revision and the identity string IDs.
  if (!all_zero(record.subspan(6, 2))) fail(ErrorKind::Integrity, "{} must be zero", "metadata reserved bytes");
  // The default member values of EagerPlanMetadata are the one accepted mapping. Changing those
  // defaults therefore changes which stored metadata can be read, not just how a new object starts
  // out.
  if (metadata.identity_string_ids != EagerPlanMetadata{}.identity_string_ids ||
      metadata.identity_string_count != kEagerIdentityStringCount) {
    fail(ErrorKind::Integrity, "eager metadata identity catalog mapping is not canonical");
  }
  // The tail after exact_factor_count, whose slot at 200 ends at byte 208; 208 + 16 reaches the
  // record size of 224.
  if (!all_zero(record.subspan(208, 16))) {
    fail(ErrorKind::Integrity, "{} must be zero", "metadata trailing reserved bytes");
  }
  return metadata;
}

// Checks only that there is one record of sufficient length. The counts are returned as stored,
// without comparing them with the sections they describe.
EagerInspectionCounts decode_eager_inspection_counts(const EagerSectionView& section) {
  EagerInspectionCounts counts;
  const ByteSpan record =
      eager_records::single_record(section, "eager inspection summary", eager_records::kInspection.size);
  eager_records::decode_fields(eager_records::kInspection, record, counts);
  return counts;
}

// Metadata and inspection counts get only an encoder under this name. They are decoded from a
// whole section by the two functions above, which also test the record count.
void encode_eager_record(const EagerPlanMetadata& row, std::span<std::uint8_t> record) {
  eager_records::encode_fields(eager_records::kMetadata, row, record);
}
void encode_eager_record(const EagerInspectionCounts& row, std::span<std::uint8_t> record) {
  eager_records::encode_fields(eager_records::kInspection, row, record);
}

// Defines the encoder and decoder of one row type from one table, so both directions use the same
// layout. The functions are overloads on the row type, which lets a call choose its layout by the
// struct it passes. Both demand a span of exactly the layout's size.
#define TRINDLE_EAGER_RECORD(Row, table)                                    \
  void encode_eager_record(const Row& row, std::span<std::uint8_t> record) { \
    eager_records::encode_fields(eager_records::table, row, record);         \
  }                                                                          \
  void decode_eager_record(ByteSpan record, Row& row) {                      \
    eager_records::decode_fields(eager_records::table, record, row);         \
  }

// A new row type needs a layout table above and a line here. The pairing of type and table is
// checked by the compiler, because the fields hold pointers to members of that row type.
TRINDLE_EAGER_RECORD(EagerCurrentRow, kCurrent)
TRINDLE_EAGER_RECORD(EagerValueSlotRow, kValueSlot)
TRINDLE_EAGER_RECORD(EagerMomentumSlotRow, kMomentumSlot)
TRINDLE_EAGER_RECORD(EagerSourceRow, kSource)
TRINDLE_EAGER_RECORD(EagerParameterRow, kParameter)
TRINDLE_EAGER_RECORD(EagerStageRow, kStage)
TRINDLE_EAGER_RECORD(EagerCouplingRow, kCoupling)
TRINDLE_EAGER_RECORD(EagerInvocationRow, kInvocation)
TRINDLE_EAGER_RECORD(EagerAttachmentRow, kAttachment)
TRINDLE_EAGER_RECORD(EagerFinalizationRow, kFinalization)
TRINDLE_EAGER_RECORD(EagerClosureRow, kClosure)
TRINDLE_EAGER_RECORD(EagerDirectCoefficientRow, kDirectCoefficient)
TRINDLE_EAGER_RECORD(EagerSelectorDomainRow, kSelectorDomain)
TRINDLE_EAGER_RECORD(EagerHelicitySelectorRow, kHelicitySelector)
TRINDLE_EAGER_RECORD(EagerColorSelectorRow, kColorSelector)
TRINDLE_EAGER_RECORD(EagerReductionGroupRow, kReductionGroup)
TRINDLE_EAGER_RECORD(EagerReductionEntryRow, kReductionEntry)
TRINDLE_EAGER_RECORD(EagerExactFactorRow, kExactFactor)
TRINDLE_EAGER_RECORD(EagerRange, kRange)
TRINDLE_EAGER_RECORD(EagerRetainedTable, kRetainedTable)
TRINDLE_EAGER_RECORD(EagerRetainedColumn, kRetainedColumn)

#undef TRINDLE_EAGER_RECORD

}  // namespace trindle
