// The typed row records of the semantic template catalog for parameters, current states and
// sources (the rows of `parameters`, `current_states` and `sources`).
//
// Read from one value of the parsed tree (family `kCatalogRecords`) like the other catalog rows:
// an object (keys once, in ascending byte order) or an array of exactly the members in declared
// order; an optional member may be absent or null in the object form, and is null in its position
// in the array form. Shape and value kinds only: the catalog loader verifies the enumeration texts,
// digests, references and exact factors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "recurrence/template_json/exact_factor.hpp"

namespace trindle {

class JsonValue;

// `default_value`, `exact_expression_digest` and `prepared_parameter_id` may be absent or null.
struct ParameterJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::string name;
  std::string parameter_kind;
  std::string value_type;
  bool is_mutable = false;  // key "mutable" (a C++ keyword)
  std::optional<ExactFactorJson> default_value;
  std::optional<std::string> exact_expression_digest;
  std::vector<std::string> dependency_parameter_ids;
  std::optional<std::uint32_t> prepared_parameter_id;

  bool operator==(const ParameterJson&) const = default;

  static ParameterJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const ParameterJson*);

// `auxiliary_kind`, `mass_parameter_id` and `width_parameter_id` may be absent or null.
struct CurrentStateJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::int32_t particle_id = 0;
  std::int32_t anti_particle_id = 0;
  std::string species_id;
  std::string orientation;
  std::string statistics;
  std::int32_t color_representation = 0;
  std::string basis;
  std::vector<std::string> tensor_ordering;
  std::uint32_t dimension = 0;
  std::int32_t chirality = 0;
  std::string lc_color_shape_kind;
  std::optional<std::string> auxiliary_kind;
  std::optional<std::string> mass_parameter_id;
  std::optional<std::string> width_parameter_id;

  bool operator==(const CurrentStateJson&) const = default;

  static CurrentStateJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const CurrentStateJson*);

// `mass_parameter_id` and `width_parameter_id` may be absent or null; the LC colour seed is
// required and never null.
struct SourceJson {
  std::string record_kind;
  std::string semantic_digest;
  std::string template_id;
  std::string state_template_id;
  std::string crossing;
  std::string wavefunction_family;
  std::int32_t helicity = 0;
  std::int32_t spin_state = 0;
  std::vector<std::int32_t> flavour_flow;
  std::vector<CatalogStringPair> quantum_number_flow;
  LCColorSourceSeedJson lc_color_seed;
  std::string wavefunction_expression_digest;
  std::string evaluator_resolver_key;
  std::optional<std::string> mass_parameter_id;
  std::optional<std::string> width_parameter_id;

  bool operator==(const SourceJson&) const = default;

  static SourceJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const SourceJson*);

}  // namespace trindle
