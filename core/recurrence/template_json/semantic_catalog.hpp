// The semantic template catalog document in its typed form: the header and the thirteen row arrays,
// read strictly from the parsed value tree (object with exactly the fourteen keys, or an array of
// fourteen elements in declaration order; family `kCatalogRecords`). Shape and JSON types only: the
// digests are proven before (catalog_digests.hpp) and the values judged after, by the loader.
#pragma once

#include <vector>

#include "json/record_fwd.hpp"
#include "recurrence/template_json/catalog_binding_rows.hpp"
#include "recurrence/template_json/catalog_orbit_rows.hpp"
#include "recurrence/template_json/catalog_rows.hpp"
#include "recurrence/template_json/catalog_state_rows.hpp"

namespace trindle {

class JsonValue;

struct SemanticCatalogJson {
  CatalogHeaderJson header;
  std::vector<ParameterJson> parameters;
  std::vector<CurrentStateJson> current_states;
  std::vector<SourceJson> sources;
  std::vector<QuantumFlowJson> quantum_flows;
  std::vector<ContactOrbitCertificateJson> contact_orbit_certificates;
  std::vector<ContactOrbitStepJson> contact_orbit_steps;
  std::vector<TransitionJson> transitions;
  std::vector<PropagatorJson> propagators;
  std::vector<ClosureJson> closures;
  std::vector<ColorContractionJson> color_contractions;
  std::vector<SymmetryProofJson> symmetry_proofs;
  std::vector<RuntimeHelicityContractJson> runtime_helicity_contracts;
  std::vector<EvaluatorBindingJson> evaluator_bindings;

  bool operator==(const SemanticCatalogJson&) const = default;

  // The reader's failures are `JsonReadError`s ("missing field `{}`", "unknown field `{}`, expected
  // ...", "invalid type: {}, expected struct SemanticCatalogJson", "invalid length {}, expected
  // struct SemanticCatalogJson with 14 elements", ...).
  static SemanticCatalogJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const SemanticCatalogJson*);

}  // namespace trindle
