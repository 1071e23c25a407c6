#include "support/eager_process_kernels.hpp"

#include <cstddef>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "support/eager_process_inputs.hpp"

namespace trindle::test {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace process_kernels_detail {
namespace {

using Role = PreparedKernelInputRole;

// A kernel's C: its pack input symbols, the statements of one point and the names of its outputs.
struct KernelSource {
  std::vector<std::string_view> inputs;
  std::string_view statements;
  std::vector<std::string_view> outputs;
};

constexpr std::string_view kRoleTexts[] = {"left-current",  "right-current", "left-momentum",  "right-momentum",
                                           "coupling-real", "coupling-imag", "model-parameter"};

std::string_view contract_kind_text(EagerKernelContract contract) {
  switch (contract) {
    case EagerKernelContract::Vertex: return "vertex";
    case EagerKernelContract::Propagator: return "propagator";
    case EagerKernelContract::Closure: return "closure";
  }
  throw std::logic_error("eager kernel contract");
}

// Each input loaded as the complex value of its symbol, the statements, each output stored.
std::string c_body(const KernelSource& source) {
  std::string body;
  for (std::size_t k = 0; k < source.inputs.size(); ++k) {
    fmt::format_to(std::back_inserter(body), "const _Complex double {} = __builtin_complex(in[{}], in[{}]);\n",
                   source.inputs[k], 2 * k, 2 * k + 1);
  }
  body += source.statements;
  for (std::size_t k = 0; k < source.outputs.size(); ++k) {
    fmt::format_to(std::back_inserter(body), "out[{}] = __real__ {}; out[{}] = __imag__ {};\n", 2 * k,
                   source.outputs[k], 2 * k + 1, source.outputs[k]);
  }
  return body;
}

// The pack form of the plan's `kernel`: its inputs in order with the roles the pack names, a
// model-parameter input with the name `parameter_names` gives its index.
PackKernelSpec pack_kernel(const EagerPreparedKernel& kernel, const KernelSource& source,
                           const std::vector<std::string>& parameter_names) {
  if (source.inputs.size() != kernel.inputs.size() || source.outputs.size() != kernel.output_arity) {
    throw std::logic_error(fmt::format("kernel {} source shape", kernel.kernel_id));
  }
  PackKernelSpec spec;
  spec.kernel_id = kernel.kernel_id;
  spec.contract_kind = contract_kind_text(kernel.contract);
  for (std::size_t k = 0; k < kernel.inputs.size(); ++k) {
    const auto [code, operand] = kernel.inputs[k];
    PreparedKernelInputManifest input;
    input.role = kRoleTexts[code];
    input.symbol = source.inputs[k];
    if (code == static_cast<std::uint32_t>(Role::ModelParameter)) {
      input.model_parameter_name = parameter_names.at(operand);
      input.model_parameter_index = operand;
    } else if (eager_kernel_input_has_index(code)) {
      input.component = operand;
    }
    spec.inputs.push_back(std::move(input));
  }
  for (std::uint32_t k = 0; k < kernel.output_arity; ++k) spec.output_layout.push_back(fmt::format("out:{}", k));
  spec.c_body = c_body(source);
  return spec;
}

// The pack forms of `specs`, kernel k written by `sources[k]`.
std::vector<PackKernelSpec> pack_kernels(const std::vector<EagerPreparedKernel>& specs,
                                         const std::vector<KernelSource>& sources,
                                         const std::vector<std::string>& parameter_names) {
  std::vector<PackKernelSpec> out;
  for (std::size_t k = 0; k < specs.size(); ++k) {
    if (specs[k].kernel_id != k) throw std::logic_error("kernel specs out of pack order");
    out.push_back(pack_kernel(specs[k], sources.at(k), parameter_names));
  }
  return out;
}

EagerProcessKernels process_kernels(std::vector<EagerPreparedKernel> specs, std::vector<PackKernelSpec> kernels) {
  EagerProcessKernels out;
  out.pack_kernels = std::move(kernels);
  out.specs = std::move(specs);
  out.pack = write_prepared_kernel_pack("cpp", out.pack_kernels);
  out.entries = pack_direct_table_entries(out.pack, out.specs);
  if (!out.entries.empty()) out.library = std::get<NativeEagerDirectKernelFields>(out.entries.front().backend).library;
  return out;
}

// ---------------------------------------------------------------------------------------------
// phi^3.

const KernelSource kPhi3Vertex{{"l", "r", "gr", "gi"},
                               "const _Complex double g = gr + 1.0i * gi;\n"
                               "const _Complex double v = -1.0i * g * l * r;\n",
                               {"v"}};

const KernelSource kPhi3Propagator{{"l", "p0", "p1", "p2", "p3", "m"},
                                   "const _Complex double p_sq = p0 * p0 - p1 * p1 - p2 * p2 - p3 * p3;\n"
                                   "const _Complex double v = 1.0i * l / (p_sq - m * m);\n",
                                   {"v"}};

// The same kernels as expression-compiler programs. Vertex, inputs (l, r, gr, gi): constants i
// and -i. Propagator, inputs (l, p0, p1, p2, p3, m): constants -1 and i; temp 9 the denominator.
constexpr std::string_view kPhi3VertexProgram =
    "( [ (mul, (temp, 0), [(const, 0), (param, 3)], 2),"
    "    (add, (temp, 1), [(param, 2), (temp, 0)], 2),"
    "    (mul, (out, 0), [(const, 1), (temp, 1), (param, 0), (param, 1)], 4) ], 2, [ 1𝑖, -1𝑖 ] )";

constexpr std::string_view kPhi3PropagatorProgram =
    "( [ (pow, (temp, 0), (param, 1), 2, False), (pow, (temp, 1), (param, 2), 2, False),"
    "    (pow, (temp, 2), (param, 3), 2, False), (pow, (temp, 3), (param, 4), 2, False),"
    "    (pow, (temp, 4), (param, 5), 2, False),"
    "    (mul, (temp, 5), [(const, 0), (temp, 1)], 2), (mul, (temp, 6), [(const, 0), (temp, 2)], 2),"
    "    (mul, (temp, 7), [(const, 0), (temp, 3)], 2), (mul, (temp, 8), [(const, 0), (temp, 4)], 2),"
    "    (add, (temp, 9), [(temp, 0), (temp, 5), (temp, 6), (temp, 7), (temp, 8)], 5),"
    "    (pow, (temp, 10), (temp, 9), -1, False),"
    "    (mul, (out, 0), [(const, 1), (param, 0), (temp, 10)], 3) ], 11, [ -1, 1𝑖 ] )";

// ---------------------------------------------------------------------------------------------
// QED. x sigma^mu y = (x0 y0 + x1 y1, x0 y1 + x1 y0, -i x0 y1 + i x1 y0, x0 y0 - x1 y1); sigma-bar
// negates the last three.

const std::vector<std::string_view> kQedVertexInputs = {"vbar0", "vbar1", "vbar2", "vbar3", "u0",
                                                        "u1",    "u2",    "u3",    "gr",    "gi"};
const std::vector<std::string_view> kLorentzOutputs = {"j0", "j1", "j2", "j3"};

// -i g vbar gamma^mu P_L u = -i g (vbar2, vbar3) sigma-bar^mu (u0, u1).
const KernelSource kQedLeftVertex{
    kQedVertexInputs,
    "const _Complex double g = gr + 1.0i * gi;\n"
    "const _Complex double j0 = -1.0i * g * (vbar2 * u0 + vbar3 * u1);\n"
    "const _Complex double j1 = -1.0i * g * -(vbar2 * u1 + vbar3 * u0);\n"
    "const _Complex double j2 = -1.0i * g * -(-1.0i * vbar2 * u1 + 1.0i * vbar3 * u0);\n"
    "const _Complex double j3 = -1.0i * g * -(vbar2 * u0 - vbar3 * u1);\n",
    kLorentzOutputs};

// -i g vbar gamma^mu P_R u = -i g (vbar0, vbar1) sigma^mu (u2, u3).
const KernelSource kQedRightVertex{
    kQedVertexInputs,
    "const _Complex double g = gr + 1.0i * gi;\n"
    "const _Complex double j0 = -1.0i * g * (vbar0 * u2 + vbar1 * u3);\n"
    "const _Complex double j1 = -1.0i * g * (vbar0 * u3 + vbar1 * u2);\n"
    "const _Complex double j2 = -1.0i * g * (-1.0i * vbar0 * u3 + 1.0i * vbar1 * u2);\n"
    "const _Complex double j3 = -1.0i * g * (vbar0 * u2 - vbar1 * u3);\n",
    kLorentzOutputs};

// A^mu = -i j^mu / q^2.
const KernelSource kPhotonPropagator{
    {"j0", "j1", "j2", "j3", "q0", "q1", "q2", "q3"},
    "const _Complex double q_sq = q0 * q0 - q1 * q1 - q2 * q2 - q3 * q3;\n"
    "const _Complex double a0 = -1.0i * j0 / q_sq, a1 = -1.0i * j1 / q_sq;\n"
    "const _Complex double a2 = -1.0i * j2 / q_sq, a3 = -1.0i * j3 / q_sq;\n",
    {"a0", "a1", "a2", "a3"}};

// psi = -i g (A^mu gamma_mu) v: psi_L = -i g (a0 - a.s) v_R, psi_R = -i g (a0 + a.s) v_L with
// a.s = [[a3, a1 - i a2], [a1 + i a2, -a3]].
const KernelSource kMuonVertex{
    {"a0", "a1", "a2", "a3", "v0", "v1", "v2", "v3", "gr", "gi"},
    "const _Complex double g = gr + 1.0i * gi;\n"
    "const _Complex double s00 = a3, s01 = a1 - 1.0i * a2, s10 = a1 + 1.0i * a2, s11 = -a3;\n"
    "const _Complex double psi0 = -1.0i * g * ((a0 - s00) * v2 - s01 * v3);\n"
    "const _Complex double psi1 = -1.0i * g * (-s10 * v2 + (a0 - s11) * v3);\n"
    "const _Complex double psi2 = -1.0i * g * ((a0 + s00) * v0 + s01 * v1);\n"
    "const _Complex double psi3 = -1.0i * g * (s10 * v0 + (a0 + s11) * v1);\n",
    {"psi0", "psi1", "psi2", "psi3"}};

}  // namespace
}  // namespace process_kernels_detail

EagerProcessKernels phi3_process_kernels() {
  return process_kernels_detail::process_kernels(phi3_eager_kernel_specs(), phi3_pack_kernels());
}

EagerProcessKernels ee_mumu_process_kernels() {
  return process_kernels_detail::process_kernels(ee_mumu_eager_kernel_specs(), ee_mumu_pack_kernels());
}

std::vector<PackKernelSpec> phi3_pack_kernels() {
  using namespace process_kernels_detail;
  return pack_kernels(phi3_eager_kernel_specs(), {kPhi3Vertex, kPhi3Propagator}, {"g", "m"});
}

std::vector<PackKernelSpec> phi3_jit_pack_kernels() {
  using namespace process_kernels_detail;
  std::vector<PackKernelSpec> out = phi3_pack_kernels();
  out.at(phi3::kVertexKernel).jit_program = kPhi3VertexProgram;
  out.at(phi3::kPropagatorKernel).jit_program = kPhi3PropagatorProgram;
  for (PackKernelSpec& kernel : out) kernel.c_body.clear();
  return out;
}

std::vector<PackKernelSpec> ee_mumu_pack_kernels() {
  using namespace process_kernels_detail;
  return pack_kernels(ee_mumu_eager_kernel_specs(),
                      {kQedLeftVertex, kQedRightVertex, kPhotonPropagator, kMuonVertex}, {"e"});
}

EagerDirectEvaluationState eager_process_evaluation_state(const DecodedEagerProcess& process,
                                                          const EagerProcessKernels& kernels,
                                                          std::vector<std::complex<double>> parameters,
                                                          std::uint64_t tile) {
  EagerDirectEvaluationState state;
  state.arena = eager_direct_invocation_arena_build(process.plan, kernels.specs, kernels.entries,
                                                    static_cast<std::uint32_t>(parameters.size()), tile,
                                                    std::uint64_t{1} << 30);
  state.parameters = std::move(parameters);
  return state;
}

}  // namespace trindle::test
