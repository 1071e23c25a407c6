// The probe points of the evidence: each is a validation-momenta record of the authenticated
// process (PDG codes, momenta as exact decimals, the seed it was drawn with) beside its binary64
// kinematics, which must be exactly the nearest binary64 values of those decimals.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_value.hpp"
#include "recurrence/numerical_evidence/source_semantics.hpp"

namespace trindle {

// The object's "seed", an integer 0 to 2^64 - 1 written without fraction or exponent: "{label} has
// no "seed" field", "{label} must be a nonnegative u64".
std::uint64_t read_evidence_seed(const JsonObject& object, std::string_view label);

// Checks one probe point, P being its label ("{capture} point {i}"): the record with exactly the
// keys "schema_version" (1), "kind" ("velmorra-trindle-validation-momenta"), "process_id" (the
// semantics'), "process" (not empty), "seed" (`expected_seed`), "available" (true), "error" (null)
// and "points" (one particle set: per leg {"pdg", "momentum": four decimal texts}), and the
// kinematics, per leg the four `format_binary64_hex` texts of the momentum's nearest binary64 values.
// Integrity: "{P} validation-point seed is stale", "{P} particle {j} PDG does not match the
// authenticated recurrence process", "{P} particle {j} decimal and binary64 momentum disagree at
// component {k}". InvalidArgument: the readers', the key-set check's and the decimal check's
// messages, and "{P} validation point is unavailable", "... must contain one momentum set",
// "{P} particle set is not an array", "{P} kinematics are not an array", "{P} point, process, and
// binary64 kinematic widths disagree", "{Q} PDG is not an i32", "{Q} binary64 momentum is not
// four-wide", "{Q} decimal momentum is not four-wide", "{Q} momentum component {k} is not a string".
void validate_validation_point(const JsonValue& record, const JsonValue& kinematics,
                               const NumericalSourceSemantics& semantics, std::uint64_t expected_seed,
                               std::string_view point_label);

}  // namespace trindle
