// What the evaluating methods of `Runtime` share: their selections and precision as converted,
// the precision rule, and the views the engine takes of the selections.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/native_runtime/native_runtime.hpp"
#include "lib/python.hpp"

namespace trindle::py {

inline constexpr std::uint32_t kNativePrecision = 16;

// The selections and the precision of one call, as converted.
struct EvaluationOptions {
  std::optional<std::vector<std::string>> helicities;
  std::optional<std::vector<std::string>> color_flows;
  std::optional<std::vector<std::uint32_t>> helicity_by_point;
  std::optional<std::vector<std::uint32_t>> color_flow_by_point;
  std::uint32_t precision = kNativePrecision;
};

// The precision argument (absent or None: keeps `out`).
bool convert_precision(PyObject* object, const char* parameter, std::uint32_t& out);

// Only precision 16 is evaluated natively; checked before the momenta are read (Compatibility).
void check_precision(std::uint32_t precision);

RequestedSelection requested(const std::optional<std::vector<std::string>>& ids);
std::optional<std::span<const std::uint32_t>> per_point(const std::optional<std::vector<std::uint32_t>>& ids);

}  // namespace trindle::py
