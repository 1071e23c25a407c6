/*
 * Works out what one on-the-fly transition contributes in exact arithmetic. One function turns a
 * coupling and a source number into an output factor; the other turns two parent IDs into an input
 * order and the factor that order costs. Neither keeps state.
 */
#include "recurrence/on_the_fly/transition_factors.hpp"

#include "common/error.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"

namespace trindle {

ExactComplexRational resolve_transition_output_factor(bool coupling_matches_witness, std::uint8_t source,
                                                      const ExactComplexRational& binding_coupling) {
  if (!coupling_matches_witness) {
    fail(ErrorKind::InvalidArgument,
         "on-the-fly recurrence: transition binding coupling does not match its quantum-flow coupling witness");
  }
  if (err_unsupported_output_factor_source(source) == 0) return ExactComplexRational::one();
  // The source check above leaves 1 or 2 here, so anything but 1 reads the imaginary part. The
  // part is returned as a real number: for 2 + 3i, source 2 yields 3, not 3i.
  const ExactRational& part = source == 1 ? binding_coupling.real : binding_coupling.imag;
  if (part.numerator == 0) {
    fail(ErrorKind::InvalidArgument, "on-the-fly transition selects a zero binding-coupling component");
  }
  return {part, ExactRational()};
}

CanonicalParentOrder bind_transition_parents(std::array<std::uint32_t, 2> canonical_input_order,
                                             const std::optional<ExactComplexRational>& input_exchange_factor,
                                             std::uint32_t a, std::uint32_t b) {
  const bool keeps_order = canonical_input_order == std::array<std::uint32_t, 2>{0, 1};
  TRINDLE_INVARIANT(keeps_order || canonical_input_order == (std::array<std::uint32_t, 2>{1, 0}),
                    "transition canonical input order");
  const std::uint32_t first = keeps_order ? a : b;
  const std::uint32_t second = keeps_order ? b : a;
  // With a = 3, b = 7 and order (1, 0), the ports are (7, 3); a factor turns them into (3, 7) at
  // its cost, while no factor leaves (7, 3) at cost one.
  if (input_exchange_factor && first > second) return {second, first, *input_exchange_factor};
  return {first, second, ExactComplexRational::one()};
}

}  // namespace trindle
