// The runtime parameters of a recurrence process as the loader turns them into evaluation tables:
// the name table through which model-parameter values are addressed by name, the prepared
// parameter defaults with the projection of runtime slots onto prepared parameters, and the
// normalization applied to every amplitude.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/recurrence/load/source_domains.hpp"
#include "recurrence/manifest/runtime_metadata.hpp"

namespace trindle {

// In record order: a record without `runtime_name` is a plain parameter under its `name`; one
// with it is the "real" or "imag" component of the complex parameter of that runtime name.
// Integrity: "recurrence runtime parameter names are not unique", "recurrence complex parameter
// lacks component metadata", "recurrence complex parameter repeats a component"; after all
// records "recurrence complex parameter lacks a real component", "recurrence runtime parameter
// names conflict" (a complex runtime name that is also a plain name).
RecurrenceParameterNameTable build_runtime_parameter_names(std::span<const RecurrenceRuntimeParameter> records);

// One projection of a runtime slot onto a prepared parameter: component 0 real, 1 imaginary.
struct RecurrenceProjectionEntry {
  std::uint64_t runtime_slot = 0;
  std::uint64_t prepared_parameter_id = 0;
  std::uint8_t component = 0;

  bool operator==(const RecurrenceProjectionEntry&) const = default;
};

struct PreparedParameterDefaults {
  std::vector<std::array<double, 2>> defaults;  // (real, imaginary), one per plan parameter value
  std::vector<RecurrenceProjectionEntry> projections;  // the projections with a prepared parameter
};

// Integrity "recurrence prepared parameter defaults are not finite", "recurrence prepared
// defaults do not match the direct plan"; Artifact "recurrence parameter component exceeds u8".
PreparedParameterDefaults prepare_parameter_defaults(std::uint32_t parameter_value_count,
                                                     std::span<const std::array<double, 2>> defaults,
                                                     std::span<const RecurrenceParameterProjection> projection);

struct RecurrenceNormalizationValue {
  double value = 0;
  double color_factor = 0;  // the colour factor that entered `value`
};

// (c × global coupling factor) / (average factor × identical factor), c being 1 when the colour
// contraction includes the colour factor, else `color_factor`. Compatibility "recurrence execution
// requires local vertex couplings in prepared kernel calls"; Integrity "recurrence runtime
// normalization is not finite".
RecurrenceNormalizationValue compute_recurrence_normalization(
    const RecurrenceNormalization& normalization, const RecurrenceColorContractionReference* color_contraction);

}  // namespace trindle
