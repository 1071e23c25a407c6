// The lookups through which construction resolves the IDs of template and builder-input records:
// sequences, digests, strings and exact factors, each under a label naming the field, so that a
// failure names the field, the catalog and the ID. Pure; nothing is allocated but messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The largest ID of a construction table.
inline constexpr std::uint64_t kConstructionU32Limit = 0xFFFFFFFFu;

// A fixed message of the calling step as an error value.
TrindleError invalid_argument_error(std::string_view message);
TrindleError integrity_error(std::string_view message);
// "transition color contraction is absent".
TrindleError err_transition_color_contraction_is_absent();

// The values of sequence `id` of a catalog held as rows (with `start` and `count`) over a value
// table: "{label} sequence {id} is absent", then the range messages under `label`.
template <typename Row, typename Value>
std::span<const Value> sequence_slice_get(std::span<const Row> rows, std::span<const Value> values, std::string_view label,
                                          std::uint32_t id) {
  if (id >= rows.size()) fail(ErrorKind::InvalidArgument, "{} sequence {} is absent", label, id);
  const TableRange range = checked_table_range(rows[id].start, rows[id].count, values.size(), label);
  return values.subspan(range.start, range.size());
}

// A u32 sequence of the template.
std::span<const std::uint32_t> u32_sequence_catalog_get(const RecurrenceTemplateView& view, std::string_view label,
                                                        std::uint32_t id);
// A u32 sequence of the builder input.
std::span<const std::uint32_t> construction_sequence_get(const RecurrenceProcess& process, std::string_view label,
                                                         std::uint32_t id);

// "{label} digest {id} is absent", "{label} string {id} is absent", "{label} factor {id} is absent".
Sha256Digest digest_catalog_get(std::span<const Sha256Digest> digests, std::string_view label, std::uint32_t id);
std::string_view string_catalog_get(std::span<const std::string_view> strings, std::string_view label, std::uint32_t id);
ExactComplexRational exact_factor_catalog_get(std::span<const ExactComplexRational> factors, std::string_view label,
                                              std::uint32_t id);

}  // namespace trindle
