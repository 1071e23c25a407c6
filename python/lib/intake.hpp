// Conversion of the evaluating methods' inputs: momenta into a flat point-major batch, model
// parameter values into complex numbers, and the selection sequences. Every function returns false
// with a Python exception set when it refuses its input.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model_parameters/model_parameters.hpp"
#include "lib/borrow_table.hpp"
#include "lib/python.hpp"

namespace trindle::py {

// Momenta as the engine reads them: point, leg, four components, in one flat run of values. A
// row-major, aligned float64 array is borrowed in place (registered as shared-borrowed until the
// batch is dropped); anything else is copied value by value into the batch's own buffer.
class MomentumBatch {
 public:
  std::span<const double> values() const noexcept { return values_; }
  std::uint64_t point_count() const noexcept { return point_count_; }
  bool borrowed() const noexcept { return static_cast<bool>(borrow_); }

 private:
  friend bool extract_momenta(PyObject*, std::uint64_t, MomentumBatch&);

  // Members drop in reverse order: the registration is withdrawn before the array is released.
  Ref array_;
  ArrayBorrow borrow_;
  std::vector<double> owned_;
  std::span<const double> values_;
  std::uint64_t point_count_ = 0;
};

// Momenta of `expected_legs` legs per point. ValueError "momenta array has shape ({}, {}, {}),
// expected (points, {}, 4)", "momenta must contain at least one point", "momenta point {} leg {}
// has {} components, expected 4", "momenta point {} has {} external legs, expected {}"; the
// interpreter's own iteration and float-conversion errors unchanged.
bool extract_momenta(PyObject* object, std::uint64_t expected_legs, MomentumBatch& out);

// One model-parameter value as (real, imaginary); `name` appears only in messages.
bool extract_model_parameter_value(std::string_view name, PyObject* value, std::complex<double>& out);

// A mapping from parameter names to values, through its `items`.
bool extract_model_parameter_values(PyObject* mapping, ModelParameterValues& out);

// An optional sequence of str (absent or None: none), refused for a str itself.
bool convert_str_sequence(PyObject* object, const char* parameter, std::optional<std::vector<std::string>>& out);
// An optional sequence of unsigned 32-bit integers.
bool convert_u32_sequence(PyObject* object, const char* parameter,
                          std::optional<std::vector<std::uint32_t>>& out);

}  // namespace trindle::py
