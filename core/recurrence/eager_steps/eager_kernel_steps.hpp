// Per-row steps of the eager loaders: one row of the eager model-parameter table decoded into its
// generic record, one output-layout entry of a prepared derivation kernel turned into the name of
// the parameter it derives, and one prepared-kernel input contract turned into its role code and
// operand. Each yields one value or fails; every failure is Integrity.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"
#include "records/plan_particles.hpp"

namespace trindle {

struct PreparedKernelInputManifest;

// The generic record of one row of the plan's parameters table (string and factor IDs index
// the plan's catalogs) with `pdg` from the row's "pdg" column (i32 minimum: none):
// Integrity "parameter default factor is absent", "eager model-parameter default is not finite
// and real", "{label} string {id} is absent" ("parameter name", "parameter kind", "optional
// parameter"), "invalid eager parameter complex component" (0 is "real", 1 "imag").
GenericRuntimeModelParameterManifest decode_eager_model_parameter(const EagerParameterRow& row, std::int32_t pdg,
                                                                  std::span<const std::complex<double>> factors,
                                                                  std::span<const std::string> strings);

// The output index and derived parameter name of one entry of a derivation kernel's output
// layout: the text after "model-parameter:", possibly empty. Integrity "prepared derivation
// output layout {quoted entry} is invalid" for any other entry.
std::pair<std::uint64_t, std::string> derived_output_name(std::string_view entry, std::uint64_t index);

// The (role code, operand) pair of one input contract: the operand is the input's `component`
// for currents and momenta, its `model_parameter_index` for a model parameter and 0 for the
// coupling parts. Integrity "prepared kernel input symbol must be nonempty", "only prepared
// model-parameter inputs may carry parameter metadata", "prepared model-parameter input lacks its
// stable index", "prepared model-parameter input lacks its name", "unsupported prepared kernel
// input role {quoted}".
std::pair<std::uint32_t, std::uint32_t> prepared_kernel_input_operand(const PreparedKernelInputManifest& input);

}  // namespace trindle
