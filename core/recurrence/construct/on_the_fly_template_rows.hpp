// The transition and closure tables of the on-the-fly template tables: every template transition
// and closure decoded, in row order, into its entry and filed under the (smaller, larger) pair of
// its input current states. The first failure ends the table; the caller drops what was filed.
// Prefixed messages ("on-the-fly recurrence: ...") are InvalidArgument; the lookups' and the
// called services' messages pass unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// Appends every transition of the template to `transitions`. Refusals of its own, in the order a
// row meets them: "on-the-fly transition must be binary", "transition quantum flow is absent",
// "on-the-fly quantum flow must be binary" (its spins), "transition and quantum-flow input states
// disagree", "transition canonical input order is not binary", "transition color contraction is
// absent", the evaluator binding's, "unsupported quantum-flow flavour operation {quoted text}",
// "quantum result flavour ancestry is empty".
void build_on_the_fly_transition_table(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                       OnTheFlyTransitionMap& transitions);

// Appends every closure of the template to `closures`. Refusals of its own: "on-the-fly closure
// must be binary", "closure canonical input order is not binary", "closure color contraction is
// absent", the evaluator binding's and those of its eligible quantum flows.
void build_on_the_fly_closure_table(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                    OnTheFlyClosureMap& closures);

// The entry of the first of `remaining` eligible quantum-flow IDs of a closure, which is consumed;
// none when no ID remains. "closure quantum flow is absent", "closure quantum flow must be binary"
// (its input states or spins), then the lookup of its coupling.
std::optional<ClosureQuantumFlowTemplate> next_closure_quantum_flow_template(
    std::span<const std::uint32_t>& remaining, const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
    const ExactComplexRational& binding_coupling, std::uint8_t output_factor_source);

}  // namespace trindle
