/*
 * Reads an exact factor through one table that pairs its four text members with their JSON keys.
 */
#include "recurrence/template_json/exact_factor.hpp"

#include "json/record.hpp"

namespace trindle {

const RecordSpec& json_record_spec(const ExactFactorJson*) {
  using R = ExactFactorJson;
  // Order matters for the array form: all four are strings, so two swapped entries would raise no
  // type error.
  static const RecordSpec spec = make_record_spec<R>("ExactFactorJson", kCatalogRecords, {
      field<&R::real_numerator>("real_numerator"),
      field<&R::real_denominator>("real_denominator"),
      field<&R::imag_numerator>("imag_numerator"),
      field<&R::imag_denominator>("imag_denominator"),
  });
  return spec;
}

ExactFactorJson ExactFactorJson::deserialize(const JsonValue& value) { return read_json_value<ExactFactorJson>(value); }

}  // namespace trindle
