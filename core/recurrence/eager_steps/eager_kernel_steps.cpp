/*
 * Converts raw eager-plan data into checked values: a parameter row into its record, a derivation
 * output entry into a parameter name, and a kernel input into a pair of numbers. The three
 * conversions are independent and keep no state; they share only constants and the error style.
 * Catalog IDs are bounds-tested before use, and bad input throws, so a caller never receives a
 * partly filled result.
 */
#include "recurrence/eager_steps/eager_kernel_steps.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "common/error.hpp"
#include "common/text.hpp"
#include "records/kernel_pack.hpp"

namespace trindle {
namespace {

constexpr std::string_view kDerivedOutputPrefix = "model-parameter:";

// The label serves only the error text. The result refers into the caller's catalog, and the
// decoder below copies it at once.
const std::string& eager_row_string(std::span<const std::string> strings, std::uint32_t id, std::string_view label) {
  if (id >= strings.size()) fail(ErrorKind::Integrity, "{} string {} is absent", label, id);
  return strings[id];
}

struct InputRoleName {
  std::string_view text;
  PreparedKernelInputRole role;
};

// The unprefixed current and momentum spellings are aliases of the left ones. The texts are
// distinct, so at most one entry matches and their order does not matter.
constexpr InputRoleName kInputRoleNames[] = {
    {"current", PreparedKernelInputRole::LeftCurrent},
    {"left-current", PreparedKernelInputRole::LeftCurrent},
    {"right-current", PreparedKernelInputRole::RightCurrent},
    {"momentum", PreparedKernelInputRole::LeftMomentum},
    {"left-momentum", PreparedKernelInputRole::LeftMomentum},
    {"right-momentum", PreparedKernelInputRole::RightMomentum},
    {"coupling-real", PreparedKernelInputRole::CouplingReal},
    {"coupling-imag", PreparedKernelInputRole::CouplingImag},
    {"model-parameter", PreparedKernelInputRole::ModelParameter},
};

}  // namespace

GenericRuntimeModelParameterManifest decode_eager_model_parameter(const EagerParameterRow& row, std::int32_t pdg,
                                                                  std::span<const std::complex<double>> factors,
                                                                  std::span<const std::string> strings) {
  if (row.default_factor_id >= factors.size()) fail(ErrorKind::Integrity, "parameter default factor is absent");
  const std::complex<double> value = factors[row.default_factor_id];
  // A NaN imaginary part compares unequal to zero and is refused too, while negative zero passes.
  if (!std::isfinite(value.real()) || value.imag() != 0.0) {
    fail(ErrorKind::Integrity, "eager model-parameter default is not finite and real");
  }
  GenericRuntimeModelParameterManifest out;
  out.name = eager_row_string(strings, row.name_string_id, "parameter name");
  out.kind = eager_row_string(strings, row.kind_string_id, "parameter kind");
  // The missing mark must be tested before the lookup, which would otherwise reject it as an
  // absent string.
  if (row.runtime_name_string_id != kEagerMissingId) {
    out.runtime_name = eager_row_string(strings, row.runtime_name_string_id, "optional parameter");
  }
  // A missing component is accepted and leaves the field as constructed; any other value, such as
  // 2, fails.
  if (row.component == 0) {
    out.complex_component = "real";
  } else if (row.component == 1) {
    out.complex_component = "imag";
  } else if (row.component != kEagerMissingId) {
    fail(ErrorKind::Integrity, "invalid eager parameter complex component");
  }
  // The i32 minimum is the mark for no value, so ordinary negative codes such as -11 are kept.
  if (pdg != std::numeric_limits<std::int32_t>::min()) out.pdg = pdg;
  out.parameter_index = row.parameter_id;
  out.default_value = value.real();
  return out;
}

std::pair<std::uint64_t, std::string> derived_output_name(std::string_view entry, std::uint64_t index) {
  // For example, "model-parameter:mass" yields "mass", paired with the index exactly as the caller
  // gave it.
  if (!entry.starts_with(kDerivedOutputPrefix)) {
    fail(ErrorKind::Integrity, "prepared derivation output layout {} is invalid", quoted(entry));
  }
  return {index, std::string(entry.substr(kDerivedOutputPrefix.size()))};
}

std::pair<std::uint32_t, std::uint32_t> prepared_kernel_input_operand(const PreparedKernelInputManifest& input) {
  if (input.symbol.empty()) fail(ErrorKind::Integrity, "prepared kernel input symbol must be nonempty");
  std::optional<PreparedKernelInputRole> role;
  for (const InputRoleName& name : kInputRoleNames) {
    if (name.text == input.role) role = name.role;
  }
  if (!role) fail(ErrorKind::Integrity, "unsupported prepared kernel input role {}", quoted(input.role));
  const auto code = static_cast<std::uint32_t>(*role);
  if (*role != PreparedKernelInputRole::ModelParameter) {
    if (input.model_parameter_name || input.model_parameter_index) {
      fail(ErrorKind::Integrity, "only prepared model-parameter inputs may carry parameter metadata");
    }
    const bool coupling =
        *role == PreparedKernelInputRole::CouplingReal || *role == PreparedKernelInputRole::CouplingImag;
    // The role already tells the real part from the imaginary one, so a coupling's component is
    // dropped without a check: coupling-imag with component 1 still gives operand 0.
    return {code, coupling ? 0u : input.component};
  }
  // This tests presence, not value, so index 0 is valid. The name is required as well, though only
  // the index is returned.
  if (!input.model_parameter_index) fail(ErrorKind::Integrity, "prepared model-parameter input lacks its stable index");
  if (!input.model_parameter_name || input.model_parameter_name->empty()) {
    fail(ErrorKind::Integrity, "prepared model-parameter input lacks its name");
  }
  return {code, *input.model_parameter_index};
}

}  // namespace trindle
