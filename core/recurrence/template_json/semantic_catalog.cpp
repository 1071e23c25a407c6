/*
 * Maps the catalog document to its typed form through one table of fourteen key and member pairs,
 * which the reader follows for the header and each row array.
 */
#include "recurrence/template_json/semantic_catalog.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const SemanticCatalogJson*) {
  using R = SemanticCatalogJson;
  // Built on the first call and shared by later ones. The entries keep the struct's declaration
  // order, since an array document has no keys and is matched by position.
  static const RecordSpec spec = make_record_spec<R>("SemanticCatalogJson", kCatalogRecords, {
      field<&R::header>("header"),
      field<&R::parameters>("parameters"),
      field<&R::current_states>("current_states"),
      field<&R::sources>("sources"),
      field<&R::quantum_flows>("quantum_flows"),
      field<&R::contact_orbit_certificates>("contact_orbit_certificates"),
      field<&R::contact_orbit_steps>("contact_orbit_steps"),
      field<&R::transitions>("transitions"),
      field<&R::propagators>("propagators"),
      field<&R::closures>("closures"),
      field<&R::color_contractions>("color_contractions"),
      field<&R::symmetry_proofs>("symmetry_proofs"),
      field<&R::runtime_helicity_contracts>("runtime_helicity_contracts"),
      field<&R::evaluator_bindings>("evaluator_bindings"),
  });
  return spec;
}

SemanticCatalogJson SemanticCatalogJson::deserialize(const JsonValue& value) {
  return read_json_value<SemanticCatalogJson>(value);
}

}  // namespace trindle
