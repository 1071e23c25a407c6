/*
 * Turns IDs into catalog entries by a bounds check followed by an index, and builds the error
 * values that construction steps throw. The two u32 sequence getters differ in which input they
 * read and leave the range checks to sequence_slice_get. The digest, string and factor getters
 * index a flat span themselves and raise InvalidArgument with the caller's label and the ID.
 */
#include "recurrence/construct/catalog_lookups.hpp"

namespace trindle {

TrindleError invalid_argument_error(std::string_view message) { return TrindleError::invalid_argument(std::string(message)); }

TrindleError integrity_error(std::string_view message) { return TrindleError::integrity(std::string(message)); }

TrindleError err_transition_color_contraction_is_absent() {
  return invalid_argument_error("transition color contraction is absent");
}

std::span<const std::uint32_t> u32_sequence_catalog_get(const RecurrenceTemplateView& view, std::string_view label,
                                                        std::uint32_t id) {
  return sequence_slice_get(view.u32_sequence_ranges, view.u32_sequence_values, label, id);
}

std::span<const std::uint32_t> construction_sequence_get(const RecurrenceProcess& process, std::string_view label,
                                                         std::uint32_t id) {
  // Template deduction applies no conversions, so both columns are wrapped as spans here to let
  // Row and Value be deduced.
  return sequence_slice_get(std::span<const ColumnRange>(process.input.u32_sequence_ranges),
                            std::span<const std::uint32_t>(process.input.u32_sequence_values), label, id);
}

Sha256Digest digest_catalog_get(std::span<const Sha256Digest> digests, std::string_view label, std::uint32_t id) {
  // IDs count from 0: with three digests, 2 is the last valid ID and 3 fails.
  if (id >= digests.size()) fail(ErrorKind::InvalidArgument, "{} digest {} is absent", label, id);
  return digests[id];
}

std::string_view string_catalog_get(std::span<const std::string_view> strings, std::string_view label, std::uint32_t id) {
  if (id >= strings.size()) fail(ErrorKind::InvalidArgument, "{} string {} is absent", label, id);
  return strings[id];
}

ExactComplexRational exact_factor_catalog_get(std::span<const ExactComplexRational> factors, std::string_view label,
                                              std::uint32_t id) {
  if (id >= factors.size()) fail(ErrorKind::InvalidArgument, "{} factor {} is absent", label, id);
  return factors[id];
}

}  // namespace trindle
