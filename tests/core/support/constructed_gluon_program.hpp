// Gluon programs built by recurrence construction from generated builder inputs on the
// colour-ordered model template, and the mapping of the model's evaluator bindings to the gluon
// kernel pack's executors, for the tests and tools that lower and run them.
#pragma once

#include <cstdint>
#include <memory>

#include "common/sha256.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle::test {

// The model template with prepared closures and resolved spins, validated once.
const RecurrenceTemplate& constructed_gluon_model();

struct ConstructedGluonProgram {
  std::unique_ptr<const RecurrenceProcess> process;  // g(0) g(1) -> n - 2 gluons, or q(0) qbar(1) -> gluons
  RecurrenceProgram program;
};

// The program of g g -> (n - 2) g in `strategy`, its QED coupling limit dropped (the model knows
// only QCD).
ConstructedGluonProgram construct_gluon_program(std::uint32_t gluons, RecurrenceStrategy strategy);

// The program of q qbar -> m g (quark_gluon_builder_input) in `strategy`, likewise.
ConstructedGluonProgram construct_quark_gluon_program(std::uint32_t gluons, RecurrenceStrategy strategy);

// The gluon kernel pack's executors for the model's bindings: sources 0, the three-gluon vertex 1,
// the wedge 2, the tensor-vector vertex 3 (their prepared kernels), every other vertex 1,
// propagators 4, closures 5 (the metric reduction of the closure's components).
PreparedDirectTemplateMapping constructed_gluon_mapping(const RecurrenceTemplateView& view,
                                                        const Sha256Digest& catalog_digest);

}  // namespace trindle::test
