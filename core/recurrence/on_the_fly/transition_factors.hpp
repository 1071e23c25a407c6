// The exact factors an on-the-fly transition contributes each time the sweep or the global
// topology applies it: its output factor, chosen by its output-factor source, and the order in
// which its two parents are bound to its inputs, with the factor that order costs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "recurrence/construct/prepared_templates.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// 1 for source 0; the real (source 1) or imaginary (source 2) part of `binding_coupling` as a real
// number. InvalidArgument, in this order: "on-the-fly recurrence: transition binding coupling does
// not match its quantum-flow coupling witness" when `coupling_matches_witness` is false;
// "unsupported output-factor source {}"; "on-the-fly transition selects a zero binding-coupling
// component".
ExactComplexRational resolve_transition_output_factor(bool coupling_matches_witness, std::uint8_t source,
                                                      const ExactComplexRational& binding_coupling);

// Parents `a` and `b`, in the order the sweep pairs them, bound to the transition's inputs: the
// port order is (a, b) under canonical input order (0, 1) and (b, a) under (1, 0). A transition
// with an input-exchange factor binds them in ascending ID order, paying the factor exactly when
// that exchanges the port order; otherwise the port order is kept with factor 1. Any other input
// order is an internal fault.
CanonicalParentOrder bind_transition_parents(std::array<std::uint32_t, 2> canonical_input_order,
                                             const std::optional<ExactComplexRational>& input_exchange_factor,
                                             std::uint32_t a, std::uint32_t b);

}  // namespace trindle
