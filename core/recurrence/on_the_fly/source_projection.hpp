// The source projection of an on-the-fly process: the JSON description of one process from which
// the artifact writer builds its process seed (`OnTheFlyProcessSeedProjectionV1`), the records it
// is made of (external sources with their helicity states, the parameter projection, coupling
// hierarchies and limits, the fermion pairing, exact complex factors, the normalization), and the
// crossing contract of a source template (`SourceCrossingProjection`), which shares its exact
// factor and momentum transform.
//
// Every record is read strictly (json/record.hpp, family `kArtifactRecords`): the object form with
// each of its keys at most once and no other, or the array form holding all its fields in declared
// order. u32 and i32 fields take JSON integers in their range only; a number with a fraction or an
// exponent is refused even when whole. The only optional fields are `prepared_parameter_id` of
// `ParameterProjection` and `fermion_pairing` of the projection: null, or the key left out, is
// none; the array form writes null. Reading checks form and type only: names, slots, labels,
// template identifiers, digest texts and the decimal texts of exact factors are kept as given for
// the seed builder and the source builder to judge.
//
// Enumerations read from their exact names, or from a one-key object {"name": null}.
//   `ColorOrientation`: "fundamental", "antifundamental".
//   `CouplingOrderPolicy` (process_seed.hpp): "minimal", "explicit".
//   `MomentumTransform` (records/particle_identity.hpp): "identity", "negate-four-momentum".
// Nothing writes these records as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/particle_identity.hpp"
#include "json/record_fwd.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"

namespace trindle {

const EnumSpec& json_enum_spec(const CouplingOrderPolicy*);

enum class ColorOrientation : std::uint8_t { Fundamental = 0, Antifundamental = 1 };
const EnumSpec& json_enum_spec(const ColorOrientation*);

// An exact complex number as two fractions of decimal integer texts: real part
// `real_numerator` / `real_denominator`, imaginary part `imag_numerator` / `imag_denominator`.
// Any four texts read; their conversion refuses what is no exact factor.
struct ExactFactorProjection {
  std::string real_numerator;
  std::string real_denominator;
  std::string imag_numerator;
  std::string imag_denominator;

  bool operator==(const ExactFactorProjection&) const = default;
};
const RecordSpec& json_record_spec(const ExactFactorProjection*);

// One helicity state of an external source.
struct SourceStateProjection {
  std::uint32_t state_index = 0;
  std::int32_t public_helicity = 0;
  std::int32_t source_helicity = 0;
  std::uint32_t source_template_id = 0;
  std::uint32_t current_state_template_id = 0;
  std::int32_t momentum_sign = 0;
  ExactFactorProjection crossing_phase;
  std::int32_t spin_state = 0;
  std::int32_t chirality = 0;

  bool operator==(const SourceStateProjection&) const = default;
};
const RecordSpec& json_record_spec(const SourceStateProjection*);

// One external source of the process; `states` in the order given, possibly empty.
struct SourceAnchorProjection {
  std::uint32_t source_slot = 0;
  std::uint32_t public_label = 0;
  bool is_initial = false;
  std::vector<SourceStateProjection> states;

  bool operator==(const SourceAnchorProjection&) const = default;
};
const RecordSpec& json_record_spec(const SourceAnchorProjection*);

// One entry of the parameter projection.
struct ParameterProjection {
  std::uint32_t parameter_template_id = 0;
  std::optional<std::uint32_t> prepared_parameter_id;
  std::uint32_t component = 0;

  bool operator==(const ParameterProjection&) const = default;
};
const RecordSpec& json_record_spec(const ParameterProjection*);

// A named coupling with its hierarchy weight.
struct CouplingHierarchyProjection {
  std::string name;
  std::uint32_t hierarchy = 0;

  bool operator==(const CouplingHierarchyProjection&) const = default;
};
const RecordSpec& json_record_spec(const CouplingHierarchyProjection*);

// A model coupling-order name with its largest allowed order.
struct CouplingLimitProjection {
  std::string name;
  std::uint32_t maximum = 0;

  bool operator==(const CouplingLimitProjection&) const = default;
};
const RecordSpec& json_record_spec(const CouplingLimitProjection*);

// One source taking part in the fermion pairing.
struct PairingEndpointProjection {
  std::uint32_t source_slot = 0;
  ColorOrientation color_orientation = ColorOrientation::Fundamental;
  std::string contract_digest;

  bool operator==(const PairingEndpointProjection&) const = default;
};
const RecordSpec& json_record_spec(const PairingEndpointProjection*);

// One pairing class with the source slots on its fundamental and antifundamental side.
struct PairingClassProjection {
  std::string species;
  std::string proof_digest;
  std::vector<std::uint32_t> fundamental_source_slots;
  std::vector<std::uint32_t> antifundamental_source_slots;

  bool operator==(const PairingClassProjection&) const = default;
};
const RecordSpec& json_record_spec(const PairingClassProjection*);

struct FermionPairingProjection {
  std::vector<PairingEndpointProjection> endpoints;
  std::vector<PairingClassProjection> classes;

  bool operator==(const FermionPairingProjection&) const = default;
};
const RecordSpec& json_record_spec(const FermionPairingProjection*);

struct NormalizationProjection {
  ExactFactorProjection factor;
  std::string convention;
  std::string semantic_digest;

  bool operator==(const NormalizationProjection&) const = default;
};
const RecordSpec& json_record_spec(const NormalizationProjection*);

// The crossing contract of a source template, held as JSON text in the template's strings.
struct SourceCrossingProjection {
  MomentumTransform momentum_transform = MomentumTransform::Identity;
  std::int32_t helicity_factor = 0;
  std::int32_t chirality_factor = 0;
  std::int32_t spin_state_factor = 0;
  ExactFactorProjection phase;

  bool operator==(const SourceCrossingProjection&) const = default;
};
const RecordSpec& json_record_spec(const SourceCrossingProjection*);

// The source projection of one process, as handed to the seed builder.
struct OnTheFlyProcessSeedProjectionV1 {
  std::uint32_t schema_version = 0;
  std::string process_digest;
  std::vector<std::uint32_t> external_permutation;
  std::vector<SourceAnchorProjection> external_sources;
  std::vector<ParameterProjection> parameter_projection;
  CouplingOrderPolicy coupling_order_policy = CouplingOrderPolicy::Minimal;
  std::vector<CouplingHierarchyProjection> coupling_hierarchies;
  std::vector<CouplingLimitProjection> coupling_limits;
  std::optional<FermionPairingProjection> fermion_pairing;
  NormalizationProjection normalization;

  bool operator==(const OnTheFlyProcessSeedProjectionV1&) const = default;
};
const RecordSpec& json_record_spec(const OnTheFlyProcessSeedProjectionV1*);

// The whole-document readers: the record, or the reader's `JsonReadError` (its message ending in
// " at line {} column {}"); only white space may follow the record.
OnTheFlyProcessSeedProjectionV1 read_on_the_fly_process_seed_projection(std::string_view text);
SourceCrossingProjection read_source_crossing_projection(std::string_view text);

}  // namespace trindle
