// The decoders of the enumerated bytes of template records that the on-the-fly tables and
// construction read: each returns the byte when it is one of its values and fails otherwise
// (InvalidArgument, the byte in decimal).
#pragma once

#include <cstdint>

namespace trindle {

// 0 boson, 1 fermion: "unsupported particle statistics {}".
std::uint8_t err_unsupported_particle_statistics(std::uint8_t statistics);
// 0 none, 1 the coupling's real part, 2 its imaginary part: "unsupported output-factor source {}".
std::uint8_t err_unsupported_output_factor_source(std::uint8_t source);
// 0 prepared kernel, 1 runtime template: "unsupported evaluator callable kind {}".
std::uint8_t err_unsupported_evaluator_callable_kind(std::uint8_t kind);
// 0 source, 1 vertex, 2 propagator, 3 closure, 4 model parameter: "unsupported evaluator contract
// kind {}".
std::uint8_t err_unsupported_evaluator_contract_kind(std::uint8_t kind);

}  // namespace trindle
