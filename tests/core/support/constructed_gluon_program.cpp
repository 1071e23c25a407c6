/*
 * Builds gluon and quark-gluon programs by parsing a generated input and constructing it on one
 * shared model template, and maps that model's evaluator bindings to executor numbers.
 */
#include "support/constructed_gluon_program.hpp"

#include <vector>

#include "recurrence/construct/program_construction.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/template_builder.hpp"

namespace trindle::test {

const RecurrenceTemplate& constructed_gluon_model() {
  // Built and validated on the first call, then shared by reference for the rest of the run.
  static const RecurrenceTemplate model = validate_recurrence_template_input(
      template_input_of(colour_ordered_model_template({.prepared_closures = true, .resolved_spins = true})));
  return model;
}

namespace {

ConstructedGluonProgram construct_program(RecurrenceBuilderInput input) {
  ConstructedGluonProgram out;
  // The process lives on the heap, so its address stays the same when the returned struct is
  // moved.
  out.process = std::make_unique<const RecurrenceProcess>(parse_recurrence_builder_input(std::move(input)));
  out.program = construct_recurrence_program(*out.process, constructed_gluon_model(), nullptr, false).program;
  return out;
}

}  // namespace

ConstructedGluonProgram construct_gluon_program(std::uint32_t gluons, RecurrenceStrategy strategy) {
  return construct_program(gluon_builder_input(gluons, strategy));
}

ConstructedGluonProgram construct_quark_gluon_program(std::uint32_t gluons, RecurrenceStrategy strategy) {
  return construct_program(quark_gluon_builder_input(gluons, strategy));
}

PreparedDirectTemplateMapping constructed_gluon_mapping(const RecurrenceTemplateView& view,
                                                        const Sha256Digest& catalog_digest) {
  std::vector<PreparedDirectTemplateEntry> entries;
  for (std::size_t b = 0; b < view.evaluator_bindings.size(); ++b) {
    const TemplateEvaluatorBindingView& binding = view.evaluator_bindings[b];
    // Kinds from 4 up get no entry; this also keeps the index into the four-element `by_role` in
    // range.
    if (binding.contract_kind >= 4) continue;
    PreparedDirectTemplateEntry entry;
    entry.role = binding.contract_kind;
    // The index counts all bindings of the view, skipped ones included.
    entry.evaluator_binding = static_cast<std::uint32_t>(b);
    const std::uint32_t kernel = binding.prepared_kernel;
    // For kind 1, prepared kernels 1 to 3 are their own executor and anything else falls back to
    // 1: kernel 3 gives 3, kernel 0 or 7 gives 1.
    const std::uint32_t by_role[] = {0, kernel >= 1 && kernel <= 3 ? kernel : 1, 4, 5};
    entry.executor = by_role[binding.contract_kind];
    entries.push_back(entry);
  }
  return build_prepared_direct_template_mapping(catalog_digest, entries);
}

}  // namespace trindle::test
