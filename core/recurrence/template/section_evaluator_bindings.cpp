// The evaluator bindings: the callable behind every source, transition, propagator, closure and
// model parameter, either a kernel of the prepared kernel pack or a runtime template of the engine
// authenticated by its callable signature; and the check, run last, that every record names a
// binding of its own contract.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/input/column_checks.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kBindingLabel = "evaluator binding";

// These codes are compared with contract_kind as stored in the rows and also serve as positions in
// kContractVariantNames and kContractOwners. The enumeration and both arrays must therefore keep
// the same order and grow together.
enum : std::uint8_t { kSourceContract = 0, kVertexContract = 1, kPropagatorContract = 2, kClosureContract = 3,
                      kModelParameterContract = 4 };
enum : std::uint8_t { kPreparedKernelCallable = 0, kTrindleTemplateCallable = 1 };

constexpr std::string_view kContractVariantNames[] = {"Source", "Vertex", "Propagator", "Closure", "ModelParameter"};
// The record owner whose template strings a binding of each contract kind may list.
constexpr TemplateStringOwner kContractOwners[] = {TemplateStringOwner::Source, TemplateStringOwner::Transition,
                                                   TemplateStringOwner::Propagator, TemplateStringOwner::Closure,
                                                   TemplateStringOwner::Parameter};
constexpr std::string_view kSourceFamilies[] = {"scalar", "fermion", "vector", "spin2", "ghost", "auxiliary"};

// Relies on the numbering of the contract kinds: 0 to 2 (source, vertex, propagator) yield a
// state, while 3 and 4 (closure, model parameter) do not. A new kind has to be numbered with this
// comparison in mind.
bool produces_state(std::uint8_t contract_kind) noexcept { return contract_kind <= kPropagatorContract; }

// What bindings sharing one callable must agree on.
struct CallableContract {
  std::uint32_t signature_digest_id = 0;
  std::uint8_t contract_kind = 0;
  // The spans do not own their elements, so the sequences they view must outlive every stored
  // contract. The maps that hold contracts are local to read_evaluator_bindings, which keeps their
  // lifetime within that of the input.
  std::span<const std::uint32_t> input_layout;
  std::span<const std::uint32_t> output_layout;
  std::span<const std::uint32_t> expressions;

  friend bool operator==(const CallableContract& a, const CallableContract& b) {
    // Layouts and expressions are compared element by element, so two bindings that reach equal
    // contents through different sequence IDs still agree.
    return a.signature_digest_id == b.signature_digest_id && a.contract_kind == b.contract_kind &&
           std::ranges::equal(a.input_layout, b.input_layout) && std::ranges::equal(a.output_layout, b.output_layout) &&
           std::ranges::equal(a.expressions, b.expressions);
  }
};

void record_callable_contract(std::unordered_map<std::uint32_t, CallableContract>& contracts, std::uint32_t callable,
                              const CallableContract& contract, std::string_view label) {
  // try_emplace never overwrites, so the first binding of a callable fixes the contract and each
  // later one is compared with that first entry.
  const auto [found, inserted] = contracts.try_emplace(callable, contract);
  if (!inserted && !(found->second == contract)) {
    fail(ErrorKind::InvalidArgument, "{} has inconsistent evaluator callable contracts", label);
  }
}

// A runtime template is the engine's own only when its text carries the prefix of the binding's
// callable signature.
void authenticate_runtime_template(const TemplateEvaluatorBindingRecord& binding, const TemplateCatalogs& catalogs,
                                   std::size_t k) {
  const std::string_view text =
      template_string_get(catalogs.strings, binding.runtime_template_string_id, "evaluator runtime template");
  // The text is kept in a named local because the prefix below is only a view into it. The digest
  // subscript has no check of its own and depends on the caller having bounded the signature ID
  // first.
  const std::string signature = digest_to_text(catalogs.digests[binding.callable_signature_digest_id]);
  const std::string_view prefix = std::string_view(signature).substr(0, 24);
  if (binding.contract_kind == kClosureContract) {
    // A closure template has no variable part, so the whole text must equal the head followed by
    // the signature prefix.
    if (text != std::string("trindle.closure-reduce.v1:").append(prefix)) {
      fail(ErrorKind::InvalidArgument, "Trindle closure evaluator binding {} has an unauthenticated runtime template", k);
    }
    return;
  }
  if (binding.contract_kind == kSourceContract) {
    constexpr std::string_view head = "trindle.source-fill.";
    const std::string tail = std::string(".v1:").append(prefix);
    // The length test does more than save work. The head ends in a dot and the tail begins with
    // one, so a text with no family between them could share that dot and satisfy both starts_with
    // and ends_with. The family length computed below would then wrap around, being an unsigned
    // subtraction.
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) {
      fail(ErrorKind::InvalidArgument, "Trindle source evaluator binding {} has an unauthenticated runtime template", k);
    }
    // What remains between head and tail is the family. The head has 20 characters and the tail 4
    // plus the prefix, so with a 24-character prefix a text of 54 characters leaves 6, enough for
    // "vector".
    const std::string_view family = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (std::find(std::begin(kSourceFamilies), std::end(kSourceFamilies), family) == std::end(kSourceFamilies)) {
      fail(ErrorKind::InvalidArgument, "Trindle source evaluator binding {} has unsupported family {}", k,
           quoted(family));
    }
    return;
  }
  // Vertex, propagator and model parameter bindings end up here, so they can only be served by a
  // prepared kernel. Subscripting the name array relies on the contract kind having been checked
  // before the call.
  fail(ErrorKind::InvalidArgument, "Trindle runtime templates are not registered for evaluator binding {} contract {}", k,
       kContractVariantNames[binding.contract_kind]);
}

// One user of a binding: the record's contract, inputs, output and template string.
void check_evaluator_binding_use(const RecurrenceTemplateInput& input, std::uint32_t binding_id,
                                 std::uint8_t expected_kind, std::span<const std::uint32_t> inputs,
                                 std::optional<std::uint32_t> output, std::uint32_t template_string_id) {
  // The ID comes straight from the record that uses the binding, so it is bounded before the
  // subscript.
  if (binding_id >= input.evaluator_bindings.size()) {
    fail(ErrorKind::InvalidArgument, "unknown evaluator binding {}", binding_id);
  }
  const TemplateEvaluatorBindingRecord& binding = input.evaluator_bindings[binding_id];
  if (err_unsupported_evaluator_contract_kind(binding.contract_kind) != expected_kind) {
    fail(ErrorKind::InvalidArgument, "semantic template string id {} uses the wrong evaluator contract kind",
         template_string_id);
  }
  // The comparison is positional: the same states in another order do not match.
  if (!std::ranges::equal(template_sequence_get(input, binding.input_state_sequence_id, "evaluator states"), inputs)) {
    fail(ErrorKind::InvalidArgument, "semantic template string id {} evaluator input states do not match",
         template_string_id);
  }
  // The none marker becomes an empty optional, so the single comparison below accepts both sides
  // absent or both equal, and refuses an output on one side only.
  const std::optional<std::uint32_t> binding_output =
      binding.output_state_template_id == kTemplateNone ? std::nullopt
                                                        : std::optional<std::uint32_t>(binding.output_state_template_id);
  if (binding_output != output) {
    fail(ErrorKind::InvalidArgument, "semantic template string id {} evaluator output state does not match",
         template_string_id);
  }
  const auto templates = template_sequence_get(input, binding.semantic_template_sequence_id, "evaluator semantic templates");
  // The binary search needs an ascending list, which read_evaluator_bindings enforces for each
  // binding. On unsorted data a listed template could be reported as absent.
  if (!std::binary_search(templates.begin(), templates.end(), template_string_id)) {
    fail(ErrorKind::InvalidArgument, "semantic template string id {} is absent from its evaluator binding",
         template_string_id);
  }
}

}  // namespace

// Checks every binding and returns how many distinct prepared kernels they name. The sections that
// claim source, transition, propagator, closure and parameter template strings must be read first,
// because the owner lookup below finds only what is already in the registers.
std::uint32_t read_evaluator_bindings(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                                      TemplateRegisters& registers) {
  const std::span<const TemplateEvaluatorBindingRecord> rows = input.evaluator_bindings;
  // A binding serves a list of template strings and claims none for itself, so its rows are
  // ordered by the resolver key instead.
  check_record_section_order(kBindingLabel, rows, &TemplateEvaluatorBindingRecord::resolver_key_string_id);
  const std::size_t states = input.current_states.size();
  const std::size_t strings = catalogs.strings.size();
  const std::size_t digests = catalogs.digests.size();
  // A set, because several bindings may share one kernel: bindings naming kernels 5, 5 and 9 give
  // a count of 2.
  std::set<std::uint32_t> prepared_kernels;
  std::unordered_map<std::uint32_t, std::size_t> template_bindings;  // semantic template string -> binding row
  std::unordered_map<std::uint32_t, CallableContract> kernel_contracts;
  std::unordered_map<std::uint32_t, CallableContract> runtime_template_contracts;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const TemplateEvaluatorBindingRecord& row = rows[k];
    claim_semantic_digest(registers, row.semantic_digest_id, kBindingLabel);
    template_index_check(row.resolver_key_string_id, strings, "evaluator resolver key");
    (void)err_unsupported_evaluator_contract_kind(row.contract_kind);
    (void)err_unsupported_evaluator_callable_kind(row.callable_kind);
    // Must stay ahead of authenticate_runtime_template, which subscripts the digests with this ID
    // unchecked.
    template_index_check(row.callable_signature_digest_id, digests, "evaluator callable signature");
    template_index_check(row.semantic_digest_id, digests, "evaluator semantic digest");
    check_column_references("evaluator input states",
                            template_sequence_get(input, row.input_state_sequence_id, "evaluator input states"), states);
    const bool has_output = row.output_state_template_id != kTemplateNone;
    // Bounds the ID for the dimension lookup further down, which subscripts the current states
    // with it.
    if (has_output) template_index_check(row.output_state_template_id, states, "evaluator output state");

    CallableContract contract{row.callable_signature_digest_id, row.contract_kind,
                              template_sequence_get(input, row.input_layout_sequence_id, "evaluator input layout"),
                              template_sequence_get(input, row.output_layout_sequence_id, "evaluator output layout"),
                              template_sequence_get(input, row.exact_expression_digest_sequence_id,
                                                    "evaluator exact expressions")};
    if (contract.input_layout.empty() || contract.output_layout.empty() || contract.expressions.empty()) {
      fail(ErrorKind::InvalidArgument, "evaluator binding {} has an empty layout or expression contract", k);
    }
    check_column_references("evaluator input layout", contract.input_layout, strings);
    check_column_references("evaluator output layout", contract.output_layout, strings);
    check_column_references("evaluator exact expressions", contract.expressions, digests);
    // Each output slot has its own expression, so the lengths must agree. Together with the
    // dimension test below, a binding that yields a state of dimension 4 needs four output labels
    // and four expressions.
    if (contract.output_layout.size() != contract.expressions.size()) {
      fail(ErrorKind::InvalidArgument, "evaluator binding {} output layout and exact expressions do not align", k);
    }
    // Output and contract kind are tied in both directions: a kind that yields a state must name
    // one, and a closure or model parameter binding must not.
    if (has_output) {
      if (contract.output_layout.size() != input.current_states[row.output_state_template_id].dimension) {
        fail(ErrorKind::InvalidArgument, "evaluator binding {} output layout does not match state dimension", k);
      }
      if (!produces_state(row.contract_kind)) {
        fail(ErrorKind::InvalidArgument, "evaluator binding {} cannot produce a current state", k);
      }
    } else if (produces_state(row.contract_kind)) {
      fail(ErrorKind::InvalidArgument, "evaluator binding {} requires an output state", k);
    }

    // Exactly one of the two callable IDs may be set, and the callable kind decides which. A row
    // with both or neither is refused in either branch, so the contract recording below can use
    // the matching ID without testing it again.
    if (row.callable_kind == kTrindleTemplateCallable) {
      if (row.prepared_kernel_id != kTemplateNone || row.runtime_template_string_id == kTemplateNone) {
        fail(ErrorKind::InvalidArgument, "Trindle-template evaluator binding {} has invalid callable identity", k);
      }
      authenticate_runtime_template(row, catalogs, k);
    } else {
      if (row.prepared_kernel_id == kTemplateNone || row.runtime_template_string_id != kTemplateNone) {
        fail(ErrorKind::InvalidArgument, "prepared-kernel evaluator binding {} has invalid callable identity", k);
      }
      prepared_kernels.insert(row.prepared_kernel_id);
    }

    constexpr std::string_view semantic_label = "evaluator semantic templates";
    const auto templates = template_sequence_get(input, row.semantic_template_sequence_id, semantic_label);
    if (templates.empty()) fail(ErrorKind::InvalidArgument, "evaluator binding {} has no semantic templates", k);
    // Strictly rising IDs rule out duplicates within one list and give check_evaluator_binding_use
    // the order its binary search needs. The list 3, 7, 7 fails at item 2.
    for (std::size_t i = 1; i < templates.size(); ++i) {
      if (templates[i] <= templates[i - 1]) {
        fail(ErrorKind::InvalidArgument, "{} is not strictly ordered at item {}", semantic_label, i);
      }
    }
    for (const std::uint32_t string_id : templates) {
      const std::optional<TemplateStringOwner> owner = registers.owner_of(string_id);
      if (!owner) {
        fail(ErrorKind::InvalidArgument, "evaluator binding {} references unknown semantic template string id {}", k,
             string_id);
      }
      // Keeps a binding from listing templates of another section: a vertex binding, for example,
      // may list only strings claimed by transitions.
      if (*owner != kContractOwners[row.contract_kind]) {
        fail(ErrorKind::InvalidArgument, "evaluator binding {} contract kind does not match semantic template {}", k,
             string_id);
      }
      // The map spans all rows, so a template string can belong to one binding at most. The stored
      // row number lets the message name both claimants.
      const auto [earlier, inserted] = template_bindings.try_emplace(string_id, k);
      if (!inserted) {
        fail(ErrorKind::InvalidArgument, "semantic template {} belongs to evaluator bindings {} and {}", string_id,
             earlier->second, k);
      }
    }

    // Kernel IDs and template string IDs are numbered independently, so each has its own map. In a
    // shared one, kernel 7 and string 7 would be taken for the same callable.
    if (row.callable_kind == kPreparedKernelCallable) {
      record_callable_contract(kernel_contracts, row.prepared_kernel_id, contract, "prepared kernel ID");
    } else {
      record_callable_contract(runtime_template_contracts, row.runtime_template_string_id, contract,
                               "Trindle runtime template");
    }
  }
  return template_count_u32(prepared_kernels.size(), "prepared kernels");
}

// Looks at the bindings from the side of the records that use them. It must run after
// read_evaluator_bindings, which establishes the sorted template lists relied on here.
void check_evaluator_binding_users(const RecurrenceTemplateInput& input) {
  for (const TemplateSourceRecord& source : input.sources) {
    // A source starts from no current state, so its binding must have an empty input list and the
    // source's own state as output.
    check_evaluator_binding_use(input, source.evaluator_binding_id, kSourceContract, {}, source.state_template_id,
                                source.template_string_id);
  }
  for (const TemplateTransitionRecord& transition : input.transitions) {
    check_evaluator_binding_use(input, transition.evaluator_binding_id, kVertexContract,
                                template_sequence_get(input, transition.input_state_sequence_id, "transition states"),
                                transition.result_state_template_id, transition.template_string_id);
  }
  for (const TemplatePropagatorRecord& propagator : input.propagators) {
    // Identity propagators have no evaluator, as read_propagators requires, so there is no binding
    // to compare.
    if (propagator.evaluator_binding_id == kTemplateNone) continue;
    // A propagator maps a state to itself, so the same ID is both the only input and the output.
    // The local copy gives the one-element span something to point at during the call.
    const std::uint32_t state = propagator.state_template_id;
    check_evaluator_binding_use(input, propagator.evaluator_binding_id, kPropagatorContract,
                                std::span<const std::uint32_t>(&state, 1), state, propagator.template_string_id);
  }
  for (const TemplateClosureRecord& closure : input.closures) {
    // A closure consumes its input states and yields none, hence the empty output.
    check_evaluator_binding_use(input, closure.evaluator_binding_id, kClosureContract,
                                template_sequence_get(input, closure.input_state_sequence_id, "closure states"),
                                std::nullopt, closure.template_string_id);
  }
}

}  // namespace trindle
