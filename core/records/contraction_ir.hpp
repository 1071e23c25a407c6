// The typed contraction of an amplitude root: the bases of its two operands, its coefficients and
// the relation required between their chiralities.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "records/chirality_relation.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

// Every key is required; `metric_signature` may be null for none.
struct GenericContractionIrManifest {
  std::string name;
  std::string left_basis;
  std::string right_basis;
  std::vector<std::array<double, 2>> coefficients;
  ChiralityRelation chirality_relation = ChiralityRelation::Any;
  std::optional<std::string> metric_signature;

  bool operator==(const GenericContractionIrManifest&) const = default;
};
const RecordSpec& json_record_spec(const GenericContractionIrManifest*);

}  // namespace trindle
