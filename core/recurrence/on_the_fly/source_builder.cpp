/*
 * Turns projected external sources into validated source anchors, and decodes digest text. Each
 * state is built by looking up its template rows, applying the crossing to the template's quantum
 * numbers and requiring the projection to match the results. One set of roles per anchor is filled
 * by the first state and compared by the later ones, then goes into the anchor together with the
 * states. A failure in any state ends the whole build, so no partial list is returned.
 */
#include "recurrence/on_the_fly/source_builder.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/source_currents.hpp"
#include "recurrence/on_the_fly/source_mass_slot.hpp"
#include "recurrence/on_the_fly/template_codes.hpp"

namespace trindle {
namespace source_builder_rules {

[[noreturn]] void source_refused(ErrorKind kind, std::string_view text) {
  fail(kind, "on-the-fly recurrence: {}", text);
}

constexpr std::string_view kCrossedValuesDisagree =
    "crossed source execution values disagree with their prepared source/current templates";

// The crossing applied to one state: the factors of the source template's contract for an
// initial-state source, the identity otherwise.
struct SourceCrossing {
  std::int32_t helicity_factor = 1;
  std::int32_t chirality_factor = 1;
  std::int32_t spin_state_factor = 1;
  std::int32_t momentum_sign = 1;
  ExactComplexRational phase = ExactComplexRational::one();
};

SourceCrossing read_crossing(const TemplateSourceRecord& source, std::span<const std::string_view> strings) {
  const std::string_view text = string_catalog_get(strings, "source crossing", source.crossing_string_id);
  SourceCrossingProjection contract;
  try {
    // Only the reader runs inside the try. Whatever kind of error it raises, the caller sees an
    // Integrity error that carries the reader's message.
    contract = read_source_crossing_projection(text);
  } catch (const TrindleError& error) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: source crossing contract is invalid: {}", error.message());
  }
  const auto is_sign = [](std::int32_t factor) { return factor == 1 || factor == -1; };
  // Factors are limited to 1 and -1, so a crossing can keep or flip a quantum number but not
  // rescale or erase it; 0 and 2 are both refused.
  if (!is_sign(contract.helicity_factor) || !is_sign(contract.chirality_factor) ||
      !is_sign(contract.spin_state_factor)) {
    source_refused(ErrorKind::Integrity, "source crossing contract has a non-sign state factor");
  }
  SourceCrossing crossing;
  crossing.helicity_factor = contract.helicity_factor;
  crossing.chirality_factor = contract.chirality_factor;
  crossing.spin_state_factor = contract.spin_state_factor;
  crossing.phase = parse_exact_complex_factor(contract.phase, "source crossing phase");
  // The phase is an exact rational, so this test needs no tolerance.
  if (crossing.phase.is_zero()) source_refused(ErrorKind::Integrity, "source crossing phase is zero");
  // The sign is derived rather than read: the identity transform gives 1 and any other transform
  // gives -1.
  crossing.momentum_sign = contract.momentum_transform == MomentumTransform::Identity ? 1 : -1;
  return crossing;
}

// A helicity of -1 with factor -1 gives 1. With sign factors the one product that overflows is
// -2147483648 times -1, which has no 32-bit result; the builtin reports it, where a plain
// multiplication would be undefined behaviour.
std::int32_t crossed_value(std::int32_t value, std::int32_t factor, std::string_view overflow) {
  std::int32_t product = 0;
  if (__builtin_mul_overflow(value, factor, &product)) source_refused(ErrorKind::Integrity, overflow);
  return product;
}

// The family of a state from its source template's family text and its current state.
SourceWavefunctionFamily wavefunction_family(std::string_view text, const TemplateCurrentStateRecord& current) {
  const TemplateParticleStatistics statistics = decode_particle_statistics(current.statistics);
  // Refused before the dimension is looked at, so that an unsupported kind of state is
  // InvalidArgument while contradictory template data is Integrity.
  if (text == "ghost" || text == "auxiliary") {
    source_refused(ErrorKind::InvalidArgument,
                   "on-the-fly source execution does not support ghost or auxiliary external states");
  }
  const bool boson = statistics == TemplateParticleStatistics::Boson;
  const std::uint32_t dimension = current.dimension;
  // Text, statistics and dimension must all fit one line. Only the fermion text leaves a choice,
  // which the dimension settles: 2 gives Weyl and 4 gives Dirac. A "vector" of dimension 4 with
  // fermionic statistics matches nothing and is refused.
  if (text == "scalar" && boson && dimension == 1) return SourceWavefunctionFamily::Scalar;
  if (text == "fermion" && !boson && dimension == 2) return SourceWavefunctionFamily::WeylFermion;
  if (text == "fermion" && !boson && dimension == 4) return SourceWavefunctionFamily::DiracFermion;
  if (text == "vector" && boson && dimension == 4) return SourceWavefunctionFamily::Vector;
  if (text == "spin2" && boson && dimension == 16) return SourceWavefunctionFamily::Spin2;
  source_refused(ErrorKind::Integrity, "source family, statistics, and component dimension disagree");
}

[[noreturn]] void color_role_disagrees() {
  source_refused(ErrorKind::Integrity, "source color representation disagrees with the compact pairing endpoints");
}

// The colour role of a source slot and its pairing contract, from the current state's
// representation and the slot's pairing endpoint.
std::pair<SourceColorRole, std::optional<Sha256Digest>> color_role(std::int32_t representation,
                                                                   const SourcePairingEndpoint* endpoint) {
  // Representations 1 and 8 take no part in the pairing, so an endpoint for such a slot is a
  // contradiction. They return no contract, which the caller relies on to skip the contract
  // comparison.
  if (representation == 1 || representation == 8) {
    if (endpoint) color_role_disagrees();
    return {representation == 1 ? SourceColorRole::Singlet : SourceColorRole::Adjoint, std::nullopt};
  }
  if (representation != 3 && representation != -3) color_role_disagrees();
  const bool fundamental = representation == 3;
  const ColorOrientation expected = fundamental ? ColorOrientation::Fundamental : ColorOrientation::Antifundamental;
  // Representations 3 and -3 need an endpoint, and its orientation must have the same sense: 3
  // with an Antifundamental endpoint is refused. The null test has to come before the orientation
  // is read.
  if (!endpoint || endpoint->orientation != expected) color_role_disagrees();
  return {fundamental ? SourceColorRole::Fundamental : SourceColorRole::Antifundamental, endpoint->contract_digest};
}

// Record `id` of a catalog whose records carry their position as ID.
template <typename Record>
const Record& canonical_record(std::span<const Record> records, std::uint32_t id, std::string_view absent,
                               std::string_view not_canonical) {
  if (id >= records.size()) source_refused(ErrorKind::Integrity, absent);
  // The position finds the record and its ID confirms it. Without this, a reordered catalog would
  // silently supply another template's data.
  if (records[id].id != id) source_refused(ErrorKind::Integrity, not_canonical);
  return records[id];
}

// What the states of one anchor must share.
struct AnchorRoles {
  // Empty until the anchor's first state sets it. `is_fermion` is set in the same step, so it may
  // be read whenever this has a value.
  std::optional<SourceColorRole> color_role;
  std::optional<bool> is_fermion;
  // Stays empty when the anchor's colour role needs no pairing endpoint.
  std::optional<Sha256Digest> pairing_contract;
};

SourceState build_source_state(const SourceAnchorProjection& anchor, const SourceStateProjection& projection,
                               const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                               const PreparedDirectTemplateMapping& direct_templates,
                               const PairingEndpointMap& endpoints, std::span<const ParameterProjection> parameters,
                               AnchorRoles& roles) {
  constexpr std::string_view kCurrentAbsent = "current-state template is absent";
  constexpr std::string_view kCurrentNotCanonical = "current-state catalog is not canonical";
  const TemplateSourceRecord& source =
      canonical_record(view.source_records, projection.source_template_id, "source template is absent",
                       "source-template catalog is not canonical");
  const TemplateCurrentStateRecord& current = canonical_record(
      view.current_state_records, projection.current_state_template_id, kCurrentAbsent, kCurrentNotCanonical);
  // The current state the source template names, as opposed to `current`, which the projection
  // names. Crossing can make them different rows: a canonical chirality of 1 with factor -1
  // requires a current state of chirality -1.
  const TemplateCurrentStateRecord& canonical =
      canonical_record(view.current_state_records, source.state_template_id, kCurrentAbsent, kCurrentNotCanonical);

  // Exists only as input to the matching check below; the stored state is filled separately
  // further down.
  BuilderSourceStateRow row;
  row.source_slot = anchor.source_slot;
  row.state_index = projection.state_index;
  row.public_helicity = projection.public_helicity;
  row.chirality = projection.chirality;
  row.spin_state = projection.spin_state;
  row.current_state_template_id = projection.current_state_template_id;
  row.source_template_id = projection.source_template_id;
  row.momentum_sign = projection.momentum_sign;
  process_source_matches_current_state(anchor.is_initial, row, source.state_template_id, view.current_state_records);

  // A final-state source never reads its crossing text. Its factors stay at 1, so the comparisons
  // below demand the template's values unchanged.
  const SourceCrossing crossing = anchor.is_initial ? read_crossing(source, catalogs.strings) : SourceCrossing{};
  const std::int32_t helicity =
      crossed_value(source.helicity, crossing.helicity_factor, "source crossing overflows the helicity state");
  const std::int32_t chirality =
      crossed_value(canonical.chirality, crossing.chirality_factor, "source crossing overflows the chirality state");
  const std::int32_t spin_state =
      crossed_value(source.spin_state, crossing.spin_state_factor, "source crossing overflows the spin state");
  const ExactComplexRational phase = parse_exact_complex_factor(projection.crossing_phase, "source crossing phase");
  // The projection is compared, not corrected. A template helicity of 1 with factor -1 requires
  // both the public and the source helicity to be -1, and the chirality must match in the
  // projection and in the current-state row.
  if (projection.spin_state != spin_state || projection.chirality != chirality || current.chirality != chirality ||
      projection.public_helicity != helicity || projection.source_helicity != helicity ||
      projection.momentum_sign != crossing.momentum_sign || phase != crossing.phase) {
    source_refused(ErrorKind::Integrity, kCrossedValuesDisagree);
  }

  // The returned executor is dropped. The lookup is made for its failure when the mapping has no
  // source executor for this evaluator binding, which then surfaces while the seed is built.
  prepared_template_mapping_for_binding(direct_templates, DirectExecutorRole::Source, source.evaluator_binding_id);

  const SourceWavefunctionFamily family = wavefunction_family(
      string_catalog_get(catalogs.strings, "source wavefunction family", source.wavefunction_family_string_id),
      current);
  // A slot missing from the map is passed as null, which only representations 1 and 8 accept.
  const auto endpoint = endpoints.find(anchor.source_slot);
  const auto [role, contract] =
      color_role(current.color_representation, endpoint == endpoints.end() ? nullptr : &endpoint->second);
  const bool fermion = is_fermionic(family);
  // The first state decides for the anchor and the later ones must agree, so the result does not
  // depend on which state is taken as the reference.
  if (!roles.color_role) {
    roles.color_role = role;
    roles.is_fermion = fermion;
  } else if (*roles.color_role != role) {
    source_refused(ErrorKind::Integrity, "one source anchor mixes color roles");
  } else if (*roles.is_fermion != fermion) {
    source_refused(ErrorKind::Integrity, "one source anchor mixes statistics");
  }
  // The colour role settles whether a contract is present, and the roles were just found equal, so
  // states with and without a contract cannot meet here; only the digests remain to be compared.
  if (contract) {
    if (!roles.pairing_contract) {
      roles.pairing_contract = contract;
    } else if (*roles.pairing_contract != *contract) {
      source_refused(ErrorKind::Integrity, "one source anchor mixes pairing contracts");
    }
  }

  SourceState state;
  state.state_index = projection.state_index;
  state.public_helicity = projection.public_helicity;
  state.source_helicity = projection.source_helicity;
  state.source_template_id = projection.source_template_id;
  state.current_state_template_id = projection.current_state_template_id;
  state.color_seed_proof_digest = decode_lc_color_source_records(catalogs.digests, source).proof_digest;
  state.source_semantic_digest = digest_catalog_get(catalogs.digests, "source semantic", source.semantic_digest_id);
  state.current_semantic_digest =
      digest_catalog_get(catalogs.digests, "current-state semantic", current.semantic_digest_id);
  state.momentum_sign = projection.momentum_sign;
  state.crossing_phase = phase;
  state.spin_state = projection.spin_state;
  state.chirality = projection.chirality;
  // Flavour flows hold signed particle codes; the state keeps their bit patterns.
  const std::span<const std::int32_t> flavour = sequence_slice_get(
      view.flavour_flow_ranges, view.flavour_flow_values, "source flavour flow", source.flavour_flow_id);
  state.flavour_flow.reserve(flavour.size());
  // The conversion is modulo 2^32: a code of -1 is stored as 4294967295. Readers must cast back to
  // a signed 32-bit integer to recover it.
  for (const std::int32_t code : flavour) state.flavour_flow.push_back(static_cast<std::uint32_t>(code));
  state.quantum_number_flow_id = source.quantum_number_flow_id;
  state.wavefunction_family = family;
  // The cast relies on both orientation enums numbering their values alike; reordering one of them
  // would change stored orientations without an error.
  state.orientation = static_cast<SourceOrientation>(decode_current_orientation(current.orientation));
  // The load-time check recomputes this slot with the same rules, so a change to the slot rules
  // can make seeds built earlier fail that check.
  state.prepared_mass_parameter_slot =
      source_mass_parameter_slot(source, current, view.parameter_records, catalogs.strings, parameters);
  return new_source_state(std::move(state));
}

}  // namespace source_builder_rules

Sha256Digest parse_semantic_digest_hex(std::string_view text, std::string_view label) {
  const std::optional<Sha256Digest> digest = sha256_from_lower_hex(text);
  if (!digest) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: {} must be a lowercase SHA-256 digest", label);
  }
  // Runs on the decoded bytes, after the format test, so malformed text and a well-formed run of
  // 64 zeros give different error kinds.
  if (std::ranges::all_of(*digest, [](std::uint8_t byte) { return byte == 0; })) {
    fail(ErrorKind::Integrity, "semantic digest must not be all zero");
  }
  return *digest;
}

std::vector<SourceAnchor> build_source_anchors(std::span<const SourceAnchorProjection> sources,
                                               const RecurrenceTemplateView& view,
                                               const TemplateCatalogView& catalogs,
                                               const PreparedDirectTemplateMapping& direct_templates,
                                               const PairingEndpointMap& endpoints,
                                               std::span<const ParameterProjection> parameters) {
  std::vector<SourceAnchor> anchors;
  // A reservation can throw for lack of memory or for an excessive length; both derive from
  // std::exception and are reported as InvalidArgument.
  try {
    anchors.reserve(sources.size());
  } catch (const std::exception& error) {
    fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: source-anchor allocation failed: {}", error.what());
  }
  for (const SourceAnchorProjection& anchor : sources) {
    // At least one state is required because the anchor's colour role and statistics are set only
    // while a state is built, and both optionals are dereferenced below.
    if (anchor.states.empty()) source_builder_rules::source_refused(ErrorKind::Integrity, "source anchor is empty");
    std::vector<SourceState> states;
    try {
      states.reserve(anchor.states.size());
    } catch (const std::exception& error) {
      fail(ErrorKind::InvalidArgument, "on-the-fly recurrence: source-state allocation failed: {}", error.what());
    }
    // Starts afresh for each anchor: different anchors may have different roles, while the states
    // of one anchor may not.
    source_builder_rules::AnchorRoles roles;
    for (const SourceStateProjection& projection : anchor.states) {
      states.push_back(source_builder_rules::build_source_state(anchor, projection, view, catalogs, direct_templates,
                                                                endpoints, parameters, roles));
    }
    anchors.push_back(new_source_anchor(anchor.source_slot, anchor.public_label, anchor.is_initial, *roles.color_role,
                                        *roles.is_fermion, roles.pairing_contract, std::move(states)));
  }
  return anchors;
}

}  // namespace trindle
