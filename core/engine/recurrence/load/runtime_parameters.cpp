/*
 * Turns a recurrence process's parameter records, prepared defaults and normalization factors into
 * checked values for evaluation. The functions share no state and can be called in any order; each
 * returns a complete result or throws at the first fault it meets. In the name table a plain
 * parameter comes from one record, while a complex one is gathered from separate component records
 * before it is entered.
 */
#include "engine/recurrence/load/runtime_parameters.hpp"

#include <cmath>
#include <string_view>

#include "common/error.hpp"

namespace trindle {
namespace {

// A complex parameter's components while the records are read.
struct ComplexParameterSlots {
  // Both start empty, so a filled slot shows that a record for that component has already been
  // read.
  std::optional<std::uint32_t> real;
  std::optional<std::uint32_t> imaginary;
};

}  // namespace

RecurrenceParameterNameTable build_runtime_parameter_names(std::span<const RecurrenceRuntimeParameter> records) {
  RecurrenceParameterNameTable table;
  // The keys are views into the records' own `runtime_name` strings, which stay in place for the
  // whole call; the table gets its own copies further down.
  std::map<std::string_view, ComplexParameterSlots, std::less<>> complex;
  for (const RecurrenceRuntimeParameter& record : records) {
    if (!record.runtime_name) {
      if (!table.emplace(record.name, RecurrenceParameterNameEntry{false, record.parameter_index, std::nullopt}).second) {
        throw TrindleError::integrity("recurrence runtime parameter names are not unique");
      }
      continue;
    }
    const std::optional<std::string>& component = record.complex_component;
    const bool real = component && *component == "real";
    if (!real && !(component && *component == "imag")) {
      throw TrindleError::integrity("recurrence complex parameter lacks component metadata");
    }
    // The first record of a complex parameter creates its empty pair, so the components may arrive
    // in either order: "imag" with index 5 and then "real" with index 4 still give real 4 and
    // imaginary 5.
    ComplexParameterSlots& slots = complex[*record.runtime_name];
    std::optional<std::uint32_t>& slot = real ? slots.real : slots.imaginary;
    if (slot) throw TrindleError::integrity("recurrence complex parameter repeats a component");
    slot = record.parameter_index;
  }
  for (const auto& [name, slots] : complex) {
    if (!slots.real) throw TrindleError::integrity("recurrence complex parameter lacks a real component");
  }
  // Names enter the table only after every pair is known to have a real component, which makes
  // `*slots.real` valid here. The imaginary index may stay empty.
  for (const auto& [name, slots] : complex) {
    if (!table.emplace(std::string(name), RecurrenceParameterNameEntry{true, *slots.real, slots.imaginary}).second) {
      throw TrindleError::integrity("recurrence runtime parameter names conflict");
    }
  }
  return table;
}

PreparedParameterDefaults prepare_parameter_defaults(std::uint32_t parameter_value_count,
                                                     std::span<const std::array<double, 2>> defaults,
                                                     std::span<const RecurrenceParameterProjection> projection) {
  for (const std::array<double, 2>& value : defaults) {
    if (!std::isfinite(value[0]) || !std::isfinite(value[1])) {
      throw TrindleError::integrity("recurrence prepared parameter defaults are not finite");
    }
  }
  if (defaults.size() != parameter_value_count) {
    throw TrindleError::integrity("recurrence prepared defaults do not match the direct plan");
  }
  PreparedParameterDefaults out;
  out.defaults.assign(defaults.begin(), defaults.end());
  for (const RecurrenceParameterProjection& entry : projection) {
    if (!entry.prepared_parameter_id) continue;
    // The range check must come before the narrowing: 256 cast to u8 would become 0 and pass for a
    // real component. Entries without a prepared parameter are skipped first, so their component
    // is not examined.
    if (entry.component > 0xFF) throw TrindleError::artifact("recurrence parameter component exceeds u8");
    out.projections.push_back(
        {entry.runtime_slot, *entry.prepared_parameter_id, static_cast<std::uint8_t>(entry.component)});
  }
  return out;
}

RecurrenceNormalizationValue compute_recurrence_normalization(
    const RecurrenceNormalization& normalization, const RecurrenceColorContractionReference* color_contraction) {
  if (!normalization.couplings_in_stage_evaluators) {
    throw TrindleError::compatibility("recurrence execution requires local vertex couplings in prepared kernel calls");
  }
  // A contraction that already includes the colour factor must not have it multiplied in again.
  // With colour factor 3, coupling 2, average factor 4 and identical factor 2, the value is 6 / 8
  // = 0.75, or 2 / 8 = 0.25 when the contraction includes it.
  const double c =
      color_contraction != nullptr && color_contraction->includes_color_factor ? 1.0 : normalization.color_factor;
  const double numerator = c * normalization.global_coupling_factor;
  const double denominator = normalization.average_factor * normalization.identical_factor;
  const double value = numerator / denominator;
  // The denominator is not tested beforehand: a zero there gives an infinity or a NaN, which is
  // refused here along with overflow.
  if (!std::isfinite(value)) throw TrindleError::integrity("recurrence runtime normalization is not finite");
  return {value, c};
}

}  // namespace trindle
