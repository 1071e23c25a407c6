/*
 * Reads the plan tables of an eager container by describing each one as data: a constexpr Table
 * holds the member path, section kind, record width and an optional check on the raw bytes. Each
 * public decoder pairs one Table with its row type and hands both to the shared decode template,
 * which passes the description on to decode_eager_member_records. The decoders share no mutable
 * state and do not depend on each other, so the tables can be read in any order. A new table needs
 * its Table entry, a check if its record has reserved bytes or a kind, and a one-line decoder.
 */
#include "engine/eager/decode/table_decoders.hpp"

#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "eager/container/format.hpp"
#include "engine/eager/decode/member_access.hpp"
#include "kolvex/reader.hpp"

namespace trindle {

// Unity builds merge translation units: the helpers live in a namespace of their own.
namespace eager_tables {
namespace {

using Kind = EagerSectionKind;

// The row checks, in order; the other tables have none.
void check_value_row(ByteSpan record) {
  // Padding is tested before the kind, so a row wrong in both reports the padding. The end offset
  // is exclusive: bytes 21, 22 and 23 fill the record after the kind byte at 20.
  check_zero_bytes(record, 21, 24, "value row padding");
  const unsigned kind = record[20];
  // The range test relies on the kinds from Source to Propagated having consecutive values. With 1
  // to 3 accepted, a stored 0 or 4 fails and the message prints that number.
  if (kind < static_cast<unsigned>(EagerValueSlotKind::Source) ||
      kind > static_cast<unsigned>(EagerValueSlotKind::Propagated)) {
    fail(ErrorKind::Compatibility, "unknown eager value-slot kind {}", kind);
  }
}

void check_momentum_row(ByteSpan record) { check_zero_bytes(record, 20, 24, "momentum row padding"); }

void check_source_row(ByteSpan record) { check_zero_bytes(record, 36, 40, "source row padding"); }

void check_parameter_row(ByteSpan record) { check_zero_bytes(record, 28, 32, "parameter row padding"); }

void check_invocation_row(ByteSpan record) {
  // The record has two gaps, one inside it after byte 28 and one at its end. Both use the same
  // label, so the error does not tell which gap was nonzero.
  check_zero_bytes(record, 29, 32, "invocation row padding");
  check_zero_bytes(record, 52, 56, "invocation row padding");
}

// This gap lies inside the 64-byte record, not at its end: data resumes at byte 36.
void check_closure_row(ByteSpan record) { check_zero_bytes(record, 33, 36, "closure row padding"); }

void check_direct_coefficient_row(ByteSpan record) {
  check_zero_bytes(record, 12, 16, "direct coefficient row padding");
}

// A table member as its decoder expects it: path, section kind, record width and row check.
struct Table {
  std::string_view path;
  Kind kind;
  std::uint32_t width;
  // Null when the table has no row check. The byte offsets a check uses must stay below width, so
  // a change of record layout has to update both together.
  void (*check)(ByteSpan record);
};

constexpr Table kCurrents{"tables/currents.bin", Kind::CurrentLayout, 24, nullptr};
constexpr Table kValues{"tables/values.bin", Kind::ValueLayout, 24, check_value_row};
constexpr Table kMomenta{"tables/momenta.bin", Kind::MomentumLayout, 24, check_momentum_row};
constexpr Table kSources{"tables/sources.bin", Kind::SourceFill, 40, check_source_row};
constexpr Table kParameters{"tables/parameters.bin", Kind::ParameterLayout, 32, check_parameter_row};
constexpr Table kStages{"tables/stages.bin", Kind::Stages, 56, nullptr};
constexpr Table kCouplings{"tables/couplings.bin", Kind::Couplings, 16, nullptr};
constexpr Table kInvocations{"tables/invocations.bin", Kind::Invocations, 56, check_invocation_row};
constexpr Table kAttachments{"tables/attachments.bin", Kind::Attachments, 28, nullptr};
constexpr Table kFinalizations{"tables/finalizations.bin", Kind::Finalizations, 28, nullptr};
constexpr Table kClosures{"tables/closures.bin", Kind::Closures, 64, check_closure_row};
// The direct coefficients are stored with the closures' section kind.
constexpr Table kDirectCoefficients{"tables/direct-coefficients.bin", Kind::Closures, 16,
                                    check_direct_coefficient_row};

// The rows of `table` in file order, each record checked before it is decoded.
template <typename Row>
std::vector<Row> decode(const KolvexContainer& container, const Table& table) {
  return decode_eager_member_records<Row>(container, table.path, table.kind, table.width, [&](ByteSpan record) {
    // A check reports a bad record by failing out of this callback, so returning normally means
    // the record is accepted.
    if (table.check != nullptr) table.check(record);
  });
}

}  // namespace
}  // namespace eager_tables

// With no row check, an unexpected flag value gets through here and has to be caught once the
// whole plan is decoded.
std::vector<EagerCurrentRow> decode_eager_currents(const KolvexContainer& container) {
  return eager_tables::decode<EagerCurrentRow>(container, eager_tables::kCurrents);
}

std::vector<EagerValueSlotRow> decode_eager_values(const KolvexContainer& container) {
  return eager_tables::decode<EagerValueSlotRow>(container, eager_tables::kValues);
}

std::vector<EagerMomentumSlotRow> decode_eager_momenta(const KolvexContainer& container) {
  return eager_tables::decode<EagerMomentumSlotRow>(container, eager_tables::kMomenta);
}

std::vector<EagerSourceRow> decode_eager_source_rows(const KolvexContainer& container) {
  return eager_tables::decode<EagerSourceRow>(container, eager_tables::kSources);
}

std::vector<EagerParameterRow> decode_eager_parameters(const KolvexContainer& container) {
  return eager_tables::decode<EagerParameterRow>(container, eager_tables::kParameters);
}

std::vector<EagerStageRow> decode_eager_stages(const KolvexContainer& container) {
  return eager_tables::decode<EagerStageRow>(container, eager_tables::kStages);
}

std::vector<EagerCouplingRow> decode_eager_couplings(const KolvexContainer& container) {
  return eager_tables::decode<EagerCouplingRow>(container, eager_tables::kCouplings);
}

std::vector<EagerInvocationRow> decode_eager_invocations(const KolvexContainer& container) {
  return eager_tables::decode<EagerInvocationRow>(container, eager_tables::kInvocations);
}

std::vector<EagerAttachmentRow> decode_eager_attachments(const KolvexContainer& container) {
  return eager_tables::decode<EagerAttachmentRow>(container, eager_tables::kAttachments);
}

std::vector<EagerFinalizationRow> decode_eager_finalizations(const KolvexContainer& container) {
  return eager_tables::decode<EagerFinalizationRow>(container, eager_tables::kFinalizations);
}

std::vector<EagerClosureRow> decode_eager_closures(const KolvexContainer& container) {
  return eager_tables::decode<EagerClosureRow>(container, eager_tables::kClosures);
}

std::vector<EagerDirectCoefficientRow> decode_eager_direct_coefficients(const KolvexContainer& container) {
  return eager_tables::decode<EagerDirectCoefficientRow>(container, eager_tables::kDirectCoefficients);
}

}  // namespace trindle
