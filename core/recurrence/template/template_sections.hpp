// The record-section readers of template validation, each run once by the gate in its fixed order
// over the input, the catalogs and the shared registers; the first violation is the error.
#pragma once

#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_input.hpp"

namespace trindle {

void read_current_states(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                         TemplateRegisters& registers);
void read_sources(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs, TemplateRegisters& registers);
// With the variants, embeddings and projections.
void read_runtime_helicity_contracts(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                                     TemplateRegisters& registers);
// Binary steps: arity, spins, flows, operations, the particle-static quantum-number flow of every
// result state and the replayed flavour operation against its stored result.
void read_quantum_flows(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                        TemplateRegisters& registers);
// Every certificate (four or five legs, canonical leg classes, unit reconstruction), then every
// step (covered legs, source-particle legs and the lineage of partial and final steps).
void read_contact_orbits(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                         TemplateRegisters& registers);
// Inputs, order, conventions, coupling parameters, contact-orbit step bindings and the contract of
// the quantum flow each transition realises.
void read_transitions(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                      TemplateRegisters& registers);
// Inputs, order, parameters, eligible quantum flows (prepared closures) or none (direct ones),
// factors, coefficients and the chirality relation.
void read_closures(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs, TemplateRegisters& registers);
// With their LC colour transition witnesses and Nc polynomial terms.
void read_color_contractions(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                             TemplateRegisters& registers);
// The open colour ports of the LC representations 1, 3, -3 and 8 summed; another value fails
// with "LC color witness uses an unsupported representation".
std::uint32_t lc_representation_port_count(std::span<const std::int32_t> representations);
// "LC color witness port references an absent parent".
TrindleError err_lc_witness_port_absent_parent();
void read_symmetry_proofs(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                          TemplateRegisters& registers);
void read_propagators(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                      TemplateRegisters& registers);
// Each binding by itself (IDs, contract, callable identity with the authentication of runtime
// templates, the records it evaluates, the agreement of bindings sharing a callable), once every
// record section has claimed its template strings. Returns the number of distinct prepared
// kernels the bindings use.
std::uint32_t read_evaluator_bindings(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                                      TemplateRegisters& registers);
// The subjects of every symmetry proof, once every section has claimed its template strings.
void check_symmetry_proof_subjects(const RecurrenceTemplateInput& input, const TemplateRegisters& registers);
// Last of all: every source, transition, propagator with a binding and closure names a binding of
// its contract kind, with its input and output states, that lists it among its semantic templates.
void check_evaluator_binding_users(const RecurrenceTemplateInput& input);

}  // namespace trindle
