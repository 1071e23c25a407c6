/*
 * Checks one validation-point record against the expected seed, the process in the source
 * semantics and the binary64 kinematics, and throws at the first mismatch. The record gives
 * momenta as decimal text and the kinematics give them as binary64 hex text. check_particle
 * bridges the two by reading the decimal exactly, rounding it once to the nearest binary64 and
 * comparing the resulting text, with no tolerance. Particles, kinematic rows and process legs are
 * matched purely by position.
 */
#include "recurrence/numerical_evidence/validation_points.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/builder_bridge/direct_template_fields.hpp"
#include "recurrence/builder_bridge/json_fields.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"

namespace trindle {
namespace validation_points {

using namespace builder_bridge;

constexpr std::size_t kMomentumWidth = 4;

// A JSON integer within the signed 32-bit range.
std::optional<std::int32_t> pdg_code(const JsonValue& value) {
  // Nonnegative integers are taken here, up to 2147483647, and negative ones, such as -11, by the
  // signed test below. That test has only a lower bound, so it relies on nonnegative integers
  // arriving in unsigned form. An unsigned 3000000000 fails both and yields no value.
  if (value.is_unsigned() && value.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return static_cast<std::int32_t>(value.as_unsigned());
  }
  if (value.is_signed() && value.as_signed() >= std::numeric_limits<std::int32_t>::min()) {
    return static_cast<std::int32_t>(value.as_signed());
  }
  return std::nullopt;
}

void check_particle(const JsonValue& particle, const JsonValue& binary64_momentum, std::int32_t leg,
                    const std::string& label) {
  const JsonObject& object = json_as_object(particle, label);
  check_direct_template_fields(object, {"pdg", "momentum"}, label);
  const std::optional<std::int32_t> pdg = pdg_code(json_required_field(object, "pdg", label));
  if (!pdg) fail(ErrorKind::InvalidArgument, "{} PDG is not an i32", label);
  // A code that is no i32 is a malformed record and gives InvalidArgument, while a readable code
  // that differs from the leg's gives Integrity.
  if (*pdg != leg) fail(ErrorKind::Integrity, "{} PDG does not match the authenticated recurrence process", label);
  const JsonArray& momentum = json_required_array(object, "momentum", label);
  // Both widths are settled before the loop, which indexes the two arrays with the same k.
  if (!binary64_momentum.is_array() || binary64_momentum.as_array().size() != kMomentumWidth) {
    fail(ErrorKind::InvalidArgument, "{} binary64 momentum is not four-wide", label);
  }
  if (momentum.size() != kMomentumWidth) fail(ErrorKind::InvalidArgument, "{} decimal momentum is not four-wide", label);
  const JsonArray& binary64 = binary64_momentum.as_array();
  for (std::size_t k = 0; k < kMomentumWidth; ++k) {
    if (!momentum[k].is_string()) {
      fail(ErrorKind::InvalidArgument, "{} momentum component {} is not a string", label, k);
    }
    const UnboundedRational exact =
        parse_canonical_decimal_rational(momentum[k].as_string(), fmt::format("{} momentum component {}", label, k));
    const double nearest = rational_to_nearest_binary64(exact);
    // A decimal beyond the binary64 range has no finite nearest value and is refused even if the
    // kinematics hold an infinity. Because texts are compared, a neighbouring binary64 value
    // fails, and so does another spelling of the same number.
    if (!std::isfinite(nearest) || !binary64[k].is_string() || binary64[k].as_string() != format_binary64_hex(nearest)) {
      fail(ErrorKind::Integrity, "{} decimal and binary64 momentum disagree at component {}", label, k);
    }
  }
}

}  // namespace validation_points

// Looks for the seed alone and does not check the other keys, so it works on objects of differing
// forms. The first member with that name is used. A missing seed and one of the wrong type give
// different messages.
std::uint64_t read_evidence_seed(const JsonObject& object, std::string_view label) {
  const JsonValue* seed = nullptr;
  for (const JsonMember& member : object) {
    if (member.first == "seed") {
      seed = &member.second;
      break;
    }
  }
  if (seed == nullptr) fail(ErrorKind::InvalidArgument, "{} has no {} field", label, quoted(std::string_view("seed")));
  if (!seed->is_unsigned()) fail(ErrorKind::InvalidArgument, "{} must be a nonnegative u64", label);
  return seed->as_unsigned();
}

void validate_validation_point(const JsonValue& record, const JsonValue& kinematics,
                               const NumericalSourceSemantics& semantics, std::uint64_t expected_seed,
                               std::string_view point_label) {
  using namespace builder_bridge;
  const std::string_view P = point_label;
  const std::string record_label = fmt::format("{} point record", P);
  const JsonObject& object = json_as_object(record, record_label);
  check_direct_template_fields(object, {"schema_version", "kind", "process_id", "process", "seed", "available", "error", "points"},
                        record_label);
  const std::uint32_t schema_version = json_required_u32(object, "schema_version", P);
  const std::string_view kind = json_required_str(object, "kind", P);
  const bool available = json_required_bool(object, "available", P);
  const JsonValue& error = json_required_field(object, "error", P);
  // All four fields are read before this test, so a missing or mistyped one gets its reader's own
  // message. The general "unavailable" message is left for well-formed fields with an unacceptable
  // value, such as available being false or error not being null.
  if (schema_version != 1 || kind != "velmorra-trindle-validation-momenta" || !available || !error.is_null()) {
    fail(ErrorKind::InvalidArgument, "{} validation point is unavailable", P);
  }
  json_expect_str(object, "process_id", semantics.process_id, P);
  // The process text only has to be present and nonempty; the record is tied to the process by the
  // process_id check above and by the PDG codes of its legs.
  json_required_nonempty_str(object, "process", P);
  if (read_evidence_seed(object, P) != expected_seed) {
    fail(ErrorKind::Integrity, "{} validation-point seed is stale", P);
  }
  const JsonArray& momentum_sets = json_required_array(object, "points", P);
  // The "points" field is nested, an outer array with exactly one element, which is itself the
  // array of particles.
  if (momentum_sets.size() != 1) fail(ErrorKind::InvalidArgument, "{} validation point must contain one momentum set", P);
  if (!momentum_sets[0].is_array()) fail(ErrorKind::InvalidArgument, "{} particle set is not an array", P);
  if (!kinematics.is_array()) fail(ErrorKind::InvalidArgument, "{} kinematics are not an array", P);
  const JsonArray& particles = momentum_sets[0].as_array();
  const JsonArray& binary64 = kinematics.as_array();
  // The loop below uses j on all three lists, so their lengths must agree first: four legs need
  // four particles and four kinematic rows. The emptiness test is needed too, because three empty
  // lists would agree and pass with nothing checked.
  if (particles.size() != binary64.size() || particles.empty() ||
      particles.size() != semantics.physical_external_legs.size()) {
    fail(ErrorKind::InvalidArgument, "{} point, process, and binary64 kinematic widths disagree", P);
  }
  for (std::size_t j = 0; j < particles.size(); ++j) {
    // Order matters here: two particles with different PDG codes cannot be swapped, even if their
    // kinematic rows are swapped with them.
    validation_points::check_particle(particles[j], binary64[j], semantics.physical_external_legs[j],
                                      fmt::format("{} particle {}", P, j));
  }
}

}  // namespace trindle
