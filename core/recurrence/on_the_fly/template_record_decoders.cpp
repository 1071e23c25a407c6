/*
 * Range checks for one-byte codes read from template records: a known code comes back unchanged,
 * and a larger byte fails with its decimal value in the message. An upper bound is enough because
 * the codes start at zero and have no gaps.
 */
#include "recurrence/on_the_fly/template_record_decoders.hpp"

#include "common/error.hpp"

namespace trindle {

std::uint8_t err_unsupported_particle_statistics(std::uint8_t statistics) {
  if (statistics > 1) fail(ErrorKind::InvalidArgument, "unsupported particle statistics {}", statistics);
  return statistics;
}

std::uint8_t err_unsupported_output_factor_source(std::uint8_t source) {
  if (source > 2) fail(ErrorKind::InvalidArgument, "unsupported output-factor source {}", source);
  return source;
}

std::uint8_t err_unsupported_evaluator_callable_kind(std::uint8_t kind) {
  if (kind > 1) fail(ErrorKind::InvalidArgument, "unsupported evaluator callable kind {}", kind);
  return kind;
}

std::uint8_t err_unsupported_evaluator_contract_kind(std::uint8_t kind) {
  if (kind > 4) fail(ErrorKind::InvalidArgument, "unsupported evaluator contract kind {}", kind);
  return kind;
}

}  // namespace trindle
