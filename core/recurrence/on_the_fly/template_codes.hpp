// Three small services of the on-the-fly machinery over a recurrence template: the cyclic anchor
// of a pure adjoint single-trace process, the decoders of the one-byte codes a template stores,
// and the exact complex factor of four decimal texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

enum class TemplateParticleStatistics : std::uint8_t { Boson = 0, Fermion = 1 };
enum class EvaluatorContractKind : std::uint8_t {
  Source = 0,
  Vertex = 1,
  Propagator = 2,
  Closure = 3,
  ModelParameter = 4,
};
enum class EvaluatorCallableKind : std::uint8_t { PreparedKernel = 0, RuntimeTemplate = 1 };
enum class OutputFactorSource : std::uint8_t { None = 0, CouplingReal = 1, CouplingImag = 2 };

// Each returns its byte as the enum value when the byte is a code of its table, and otherwise
// fails with InvalidArgument, unprefixed, the byte in decimal: "unsupported particle statistics
// {}", "unsupported evaluator contract kind {}", "unsupported evaluator callable kind {}",
// "unsupported output-factor source {}". The orientation's decoder is decode_current_orientation
// (external_fermion_ordering.hpp).
TemplateParticleStatistics decode_particle_statistics(std::uint8_t code);
EvaluatorContractKind decode_evaluator_contract_kind(std::uint8_t code);
EvaluatorCallableKind decode_evaluator_callable_kind(std::uint8_t code);
OutputFactorSource decode_output_factor_source(std::uint8_t code);

// The source slot at which every closure of a pure adjoint single-trace process can be anchored:
// the least slot of `seed`, when the seed has no pairing classes, every anchor is an adjoint boson
// whose states all feed one self-conjugate adjoint boson current state a ("adjoint-segment", not
// auxiliary), and some closure template of `view` closes (a, a) through a direct colour
// contraction (no result, couplings, coupling orders or quantum flows, output factor none,
// equivalence class "direct-contraction", a runtime-template closure evaluator of (a, a) and a
// colour contraction of (8, 8) without output). None otherwise; the seed alone decides the first
// tests, before the template is read. A missing current-state template, coupling-order set,
// evaluator or colour contraction is Integrity "on-the-fly recurrence: cyclic-anchor ... is
// absent"; a stored code outside its table fails with its decoder's message; lookups in
// `catalogs.strings` and the sequences fail with their own messages.
std::optional<std::uint32_t> find_cyclic_anchor(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                                const OnTheFlyProcessSeed& seed);

// The real part of `factor`, then its imaginary part, each by ExactRational::parse_decimal_parts.
// A failure is InvalidArgument "on-the-fly recurrence: {label} is invalid: {reason}", the reason
// being the parser's message (the real part's when both fail).
ExactComplexRational parse_exact_complex_factor(const ExactFactorProjection& factor, std::string_view label);

}  // namespace trindle
