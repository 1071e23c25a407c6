/*
 * Checks the quantum flows, each of which combines two input current states into one result state,
 * chiefly by recomputing the result. The row's operation name selects a rule from a table,
 * produce_quantum_flavour applies it to the two input flavour flows and the particle of the result
 * state, and the outcome must equal the flavour flow the row stores. Across rows, a map holds each
 * result state to a single quantum-number flow. IDs used as subscripts are bounded before the
 * lookups that need them.
 */
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kQuantumFlowLabel = "quantum flow";
// The lowest 32-bit value is reserved, so it may not appear as an ordinary spin in the inputs or
// in the result.
constexpr std::int32_t kQuantumFlowSpinSentinel = INT32_MIN;

enum class QuantumFlavourOperation { Constant, AppendLeft, AppendRight, ConcatLeftRight };

// The stored operation name must match an entry exactly. A new operation needs both an entry here
// and a case in produce_quantum_flavour.
constexpr std::array<std::pair<std::string_view, QuantumFlavourOperation>, 4> kQuantumFlavourOperations = {{
    {"constant-result", QuantumFlavourOperation::Constant},
    {"append-left-result", QuantumFlavourOperation::AppendLeft},
    {"append-right-result", QuantumFlavourOperation::AppendRight},
    {"concat-left-right-result", QuantumFlavourOperation::ConcatLeftRight},
}};

void check_quantum_flow_spin(std::int32_t spin, std::string_view label) {
  if (spin == kQuantumFlowSpinSentinel) {
    fail(ErrorKind::InvalidArgument, "{} uses the reserved dynamic-union source-spin sentinel", label);
  }
}

// The flavour flow the operation gives for inputs L and R and result particle p.
void produce_quantum_flavour(QuantumFlavourOperation operation, std::span<const std::int32_t> left,
                             std::span<const std::int32_t> right, std::int32_t particle, std::vector<std::int32_t>& out) {
  // The caller reuses one buffer for all rows, so whatever the previous row left has to go first.
  out.clear();
  switch (operation) {
    case QuantumFlavourOperation::Constant:
      // The inputs play no part in this operation; the result is the particle alone.
      out.push_back(particle);
      return;
    case QuantumFlavourOperation::AppendLeft:
    case QuantumFlavourOperation::AppendRight: {
      const auto base = operation == QuantumFlavourOperation::AppendLeft ? left : right;
      out.assign(base.begin(), base.end());
      // The particle is added only when it differs from the last entry: {1, 2} with particle 2
      // stays {1, 2}, and with particle 3 becomes {1, 2, 3}. Earlier entries do not count, so {2,
      // 1} with particle 2 becomes {2, 1, 2}. The empty test comes first because back() is
      // undefined on an empty sequence.
      if (base.empty() || base.back() != particle) out.push_back(particle);
      return;
    }
    case QuantumFlavourOperation::ConcatLeftRight:
      // Unlike the append operations, this one adds the particle even when it repeats the last
      // entry: {1, 2} and {3} with particle 3 give {1, 2, 3, 3}.
      out.assign(left.begin(), left.end());
      out.insert(out.end(), right.begin(), right.end());
      out.push_back(particle);
      return;
  }
}

}  // namespace

void read_quantum_flows(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                        TemplateRegisters& registers) {
  const std::span<const TemplateQuantumFlowRecord> rows = input.quantum_flows;
  check_record_section_order(kQuantumFlowLabel, rows);
  const std::size_t states = input.current_states.size();
  const std::size_t flavour_flows = input.flavour_flow_ranges.size();
  const std::size_t number_flows = input.quantum_number_flow_ranges.size();
  std::map<std::uint32_t, std::uint32_t> number_flow_of_result;
  std::vector<std::int32_t> produced;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const TemplateQuantumFlowRecord& row = rows[k];
    claim_template_string(registers, row.template_string_id, TemplateStringOwner::QuantumFlow, kQuantumFlowLabel);
    claim_semantic_digest(registers, row.semantic_digest_id, kQuantumFlowLabel);
    template_index_check(row.template_string_id, catalogs.strings.size(), "quantum-flow template");
    const auto inputs = template_sequence_get(input, row.input_state_sequence_id, "quantum-flow input states");
    // Exactly two inputs are required, and the spin, flavour and quantum-number columns run
    // parallel to them: position 0 is the left input and position 1 the right.
    if (inputs.size() != 2) fail(ErrorKind::InvalidArgument, "quantum flow {} must have binary input arity", k);
    check_column_references("quantum-flow input states", inputs, states);
    const auto spins = template_i32_sequence_get(input, row.input_spin_sequence_id, "quantum-flow spins");
    for (const std::int32_t spin : spins) check_quantum_flow_spin(spin, "quantum-flow input spin state");
    check_quantum_flow_spin(row.result_spin_state, "quantum-flow result spin state");
    const auto flavours = template_sequence_get(input, row.input_flavour_sequence_id, "quantum-flow flavour flows");
    const auto numbers = template_sequence_get(input, row.input_quantum_sequence_id, "quantum-flow quantum-number flows");
    // Guards the fixed subscripts 0 and 1 on the flavour flows further down.
    if (spins.size() != 2 || flavours.size() != 2 || numbers.size() != 2) {
      fail(ErrorKind::InvalidArgument, "quantum flow {} input contract columns have different arity", k);
    }
    check_column_references("quantum-flow flavour flows", flavours, flavour_flows);
    check_column_references("quantum-flow quantum-number flows", numbers, number_flows);
    const std::string_view flavour_name =
        template_string_get(catalogs.strings, row.flavour_flow_operation_string_id, "quantum-flow flavour operation");
    const auto operation = std::find_if(kQuantumFlavourOperations.begin(), kQuantumFlavourOperations.end(),
                                        [&](const auto& entry) { return entry.first == flavour_name; });
    if (operation == kQuantumFlavourOperations.end()) {
      fail(ErrorKind::InvalidArgument, "quantum flow {} has unsupported flavour operation {}", k, quoted(flavour_name));
    }
    const std::string_view number_name = template_string_get(catalogs.strings, row.quantum_number_flow_operation_string_id,
                                                             "quantum-flow quantum-number operation");
    if (number_name != "particle-static-result") {
      fail(ErrorKind::InvalidArgument, "quantum flow {} has unsupported quantum-number operation {}", k,
           quoted(number_name));
    }
    // This bound is needed before the result state's particle is read below.
    template_index_check(row.result_state_template_id, states, "quantum-flow result state");
    template_index_check(row.result_flavour_flow_id, flavour_flows, "quantum-flow result flavour flow");
    template_index_check(row.result_quantum_number_flow_id, number_flows, "quantum-flow result quantum-number flow");
    // The first row with a given result state fixes its quantum-number flow, since emplace keeps
    // the existing entry. If state 4 appears with flow 2 and later with flow 5, the later row is
    // refused; a repeat of flow 2 is fine.
    const auto [recorded, inserted] =
        number_flow_of_result.emplace(row.result_state_template_id, row.result_quantum_number_flow_id);
    if (!inserted && recorded->second != row.result_quantum_number_flow_id) {
      fail(ErrorKind::InvalidArgument, "quantum flow {} violates particle-static quantum-number flow", k);
    }
    const auto left = template_flavour_flow_get(input, flavours[0], "quantum-flow left flavour flow");
    const auto right = template_flavour_flow_get(input, flavours[1], "quantum-flow right flavour flow");
    const auto stored = template_flavour_flow_get(input, row.result_flavour_flow_id, "quantum-flow result flavour flow");
    // The particle comes from the result state's own record, not from the flow row, so a row
    // cannot claim a flavour flow that disagrees with the state it yields.
    produce_quantum_flavour(operation->second, left, right, input.current_states[row.result_state_template_id].particle_id,
                            produced);
    // The form of std::equal that takes both end iterators also compares lengths, so a stored flow
    // that is merely a prefix or an extension of the computed one is refused.
    if (!std::equal(produced.begin(), produced.end(), stored.begin(), stored.end())) {
      fail(ErrorKind::InvalidArgument, "quantum flow {} flavour operation does not reproduce its stored result witness", k);
    }
    // The remaining references are only held to the size of their tables; what they point to does
    // not influence the checks in this function.
    template_index_check(row.coupling_order_set_id, input.coupling_order_ranges.size(), "quantum-flow coupling-order set");
    template_index_check(row.exact_coupling_factor_id, catalogs.exact_factors.size(), "quantum-flow exact coupling");
    template_index_check(row.predicate_digest_id, catalogs.digests.size(), "quantum-flow predicate");
    template_index_check(row.semantic_digest_id, catalogs.digests.size(), "quantum-flow semantic digest");
  }
}

}  // namespace trindle
