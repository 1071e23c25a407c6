// The typed row records of the semantic template catalog for contact orbits and propagators (the
// rows of `contact_orbit_certificates`, `contact_orbit_steps` and `propagators`).
//
// Read from one value of the parsed tree (family `kCatalogRecords`) like the other catalog rows:
// an object (keys once, in ascending byte order) or an array of exactly the members in declared
// order; an optional member may be absent or null in the object form, and is null in its position
// in the array form. Shape and value kinds only: arities, leg lineage, stage texts, references and
// unit factors are checked when the catalog is converted and the template validated.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "recurrence/template_json/exact_factor.hpp"

namespace trindle {

class JsonValue;

// A contact vertex of four or five legs certified to be built from binary steps. Every member
// required.
struct ContactOrbitCertificateJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::string algorithm;
  std::uint32_t algorithm_version = 0;
  std::uint32_t term_id = 0;
  std::string vertex;
  std::vector<std::string> particles;
  std::string evaluator_class;
  std::vector<std::uint32_t> physical_leg_equivalence_classes;
  ExactFactorJson reconstruction_factor;

  bool operator==(const ContactOrbitCertificateJson&) const = default;

  static ContactOrbitCertificateJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const ContactOrbitCertificateJson*);

// One binary step of a certified contact vertex. Every member required; `result_leg` is a u8 and
// `source_particle_legs` an array of exactly three i32 ("an array of length 3": the legs the left
// side, the right side and the output stand for, -1 for none).
struct ContactOrbitStepJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::string certificate_template_id;
  std::string stage;
  std::uint8_t result_leg = 0;
  std::vector<std::uint32_t> left_covered_legs;
  std::vector<std::uint32_t> right_covered_legs;
  std::array<std::int32_t, 3> source_particle_legs{};
  ExactFactorJson reconstruction_factor;

  bool operator==(const ContactOrbitStepJson&) const = default;

  static ContactOrbitStepJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const ContactOrbitStepJson*);

// The propagator of a current state: active (`applies_propagator` true) or the identity. The
// first five members are required, the last seven may be absent or null.
struct PropagatorJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::string state_template_id;
  bool applies_propagator = false;
  std::optional<std::string> evaluator_resolver_key;
  std::optional<std::string> numerator_expression_digest;
  std::optional<std::string> denominator_expression_digest;
  std::optional<std::string> mass_parameter_id;
  std::optional<std::string> width_parameter_id;
  std::optional<std::string> gauge;
  std::optional<std::string> linearity_proof_template_id;

  bool operator==(const PropagatorJson&) const = default;

  static PropagatorJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const PropagatorJson*);

}  // namespace trindle
