// The exact complex factor of a semantic template catalog row: four decimal texts, parsed and
// checked when the row is converted, not when it is read.
#pragma once

#include <string>

#include "json/record_fwd.hpp"

namespace trindle {

class JsonValue;

// Read from the catalog's value tree (family `kCatalogRecords`): an object of exactly the four
// members, or an array of the four strings in this order.
struct ExactFactorJson {
  std::string real_numerator;
  std::string real_denominator;
  std::string imag_numerator;
  std::string imag_denominator;

  bool operator==(const ExactFactorJson&) const = default;

  static ExactFactorJson deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const ExactFactorJson*);

}  // namespace trindle
