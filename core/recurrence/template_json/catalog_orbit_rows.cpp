/*
 * Describes how contact-orbit certificates, contact-orbit steps and propagators are read from
 * JSON. Each type has a table that ties JSON keys to struct members, and its `deserialize` passes
 * the value to the shared record reader. The leg triple has a codec of its own, because its length
 * is fixed and its errors must name that length.
 */
#include "recurrence/template_json/catalog_orbit_rows.hpp"

#include <algorithm>

#include "json/record.hpp"

namespace trindle {
namespace orbit_rows {

// `source_particle_legs`: exactly three i32. As for the fixed pairs, the elements present are
// read in order before the length is judged.
struct LegTriple {
  using value_type = std::array<std::int32_t, 3>;
  // Shared by both overloads, so a wrong kind and a wrong length name the same expectation from
  // text and from a tree.
  static constexpr std::string_view kExpected = "an array of length 3";

  static void read(JsonTextReader& r, value_type& out) {
    // Peeking leaves the value unconsumed, so a wrong kind is reported before any array is opened.
    if (r.peek() != '[') r.fail_invalid_type(kExpected, r.null_text());
    r.begin_array();
    for (std::size_t i = 0; i < out.size(); ++i) {
      // When the array ends early, `i` equals the number of elements already read: [4, 7] stops at
      // i = 2 and is reported as length 2.
      if (!r.next_element(i == 0)) r.fail_at(r.offset() - 1, msg_invalid_length(i, kExpected));
      I32::read(r, out[i]);
    }
    // A fourth element is refused as soon as it is seen, without its value being read.
    if (r.next_element(false)) r.fail("trailing characters");
  }

  static void read(const JsonValue& v, JsonValueContext& c, value_type& out) {
    if (!v.is_array()) fail_value_type(v, c, kExpected);
    const JsonArray& elements = v.as_array();
    // The smaller count keeps both indexes in range. It also means that [1, "x"] fails on the kind
    // of its second element, not on its length of 2.
    const std::size_t present = std::min(elements.size(), out.size());
    for (std::size_t i = 0; i < present; ++i) I32::read(elements[i], c, out[i]);
    if (elements.size() < out.size()) throw JsonReadError(msg_invalid_length(elements.size(), kExpected));
    if (elements.size() > out.size()) fail_surplus_elements(c, elements.size(), out.size());
  }
};

}  // namespace orbit_rows

// The unnamed pointer only selects the overload and is never read. The table is built on the first
// call and lives until the program ends, so the returned reference stays valid.
const RecordSpec& json_record_spec(const ContactOrbitCertificateJson*) {
  using R = ContactOrbitCertificateJson;
  // Keep the entries in the struct's declared order: the array form of a row is matched by
  // position, so a swap would put values into the wrong members.
  static const RecordSpec spec = make_record_spec<R>("ContactOrbitCertificateJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::algorithm>("algorithm"),
      field<&R::algorithm_version>("algorithm_version"),
      field<&R::term_id>("term_id"),
      field<&R::vertex>("vertex"),
      field<&R::particles>("particles"),
      field<&R::evaluator_class>("evaluator_class"),
      field<&R::physical_leg_equivalence_classes>("physical_leg_equivalence_classes"),
      field<&R::reconstruction_factor>("reconstruction_factor"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ContactOrbitStepJson*) {
  using R = ContactOrbitStepJson;
  // `source_particle_legs` names its codec explicitly; the other entries leave the choice to the
  // member's type.
  static const RecordSpec spec = make_record_spec<R>("ContactOrbitStepJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::certificate_template_id>("certificate_template_id"),
      field<&R::stage>("stage"),
      field<&R::result_leg>("result_leg"),
      field<&R::left_covered_legs>("left_covered_legs"),
      field<&R::right_covered_legs>("right_covered_legs"),
      field<&R::source_particle_legs, orbit_rows::LegTriple>("source_particle_legs"),
      field<&R::reconstruction_factor>("reconstruction_factor"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const PropagatorJson*) {
  using R = PropagatorJson;
  // Optional members land in `std::optional`, which keeps an absent text distinct from an empty
  // one. No rule between members applies here: a row with `applies_propagator` true and no
  // evaluator key still reads.
  static const RecordSpec spec = make_record_spec<R>("PropagatorJson", kCatalogRecords, {
      field<&R::record_kind>("record_kind"),
      field<&R::semantic_digest>("semantic_digest"),
      field<&R::template_id>("template_id"),
      field<&R::state_template_id>("state_template_id"),
      field<&R::applies_propagator>("applies_propagator"),
      field<&R::evaluator_resolver_key>("evaluator_resolver_key", Presence::Optional),
      field<&R::numerator_expression_digest>("numerator_expression_digest", Presence::Optional),
      field<&R::denominator_expression_digest>("denominator_expression_digest", Presence::Optional),
      field<&R::mass_parameter_id>("mass_parameter_id", Presence::Optional),
      field<&R::width_parameter_id>("width_parameter_id", Presence::Optional),
      field<&R::gauge>("gauge", Presence::Optional),
      field<&R::linearity_proof_template_id>("linearity_proof_template_id", Presence::Optional),
  });
  return spec;
}

ContactOrbitCertificateJson ContactOrbitCertificateJson::deserialize(const JsonValue& value) {
  return read_json_value<ContactOrbitCertificateJson>(value);
}
ContactOrbitStepJson ContactOrbitStepJson::deserialize(const JsonValue& value) {
  return read_json_value<ContactOrbitStepJson>(value);
}
PropagatorJson PropagatorJson::deserialize(const JsonValue& value) { return read_json_value<PropagatorJson>(value); }

}  // namespace trindle
