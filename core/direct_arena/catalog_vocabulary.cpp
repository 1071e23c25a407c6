/*
 * Translates between the text and numbers of a Direct-Arena catalog and the enums, digests,
 * scalars and function pointers the program runs with. Parsers fail on anything they do not know,
 * whereas the enum-to-name and enum-to-function lookups return a fallback instead. Contribution
 * intrinsics go through one table, so identifier, enum value and executor function stay in step.
 * The functions keep no state, and the names they return are string literals that remain valid for
 * the whole run.
 */
#include "direct_arena/catalog_vocabulary.hpp"

#include <bit>
#include <cmath>

#include "common/error.hpp"
#include "common/text.hpp"
#include "arena_plan/executor_status.hpp"
#include "arena_plan/direct_template.hpp"
#include "records/canonical_json.hpp"

namespace trindle {
namespace {

struct ContributionIntrinsicName {
  std::string_view identifier;
  RecurrenceContributionIntrinsic intrinsic;
  DirectExecutorFn executor;
};

// Read in three directions: identifier to enum, enum to function, and function to membership. A
// new contribution intrinsic needs a row here, or it cannot be parsed and its function is not
// recognised by the fused fanout check.
constexpr ContributionIntrinsicName kContributionIntrinsics[] = {
    {kWeylVectorToWeylAIntrinsic, RecurrenceContributionIntrinsic::WeylVectorToWeylA,
     execute_weyl_vector_to_weyl_a_rows},
    {kWeylVectorToWeylBIntrinsic, RecurrenceContributionIntrinsic::WeylVectorToWeylB,
     execute_weyl_vector_to_weyl_b_rows},
    {kAntisymmetricTensorVectorIntrinsic, RecurrenceContributionIntrinsic::AntisymmetricTensorVector,
     execute_antisymmetric_tensor_vector_rows},
    {kVectorWedgeVectorIntrinsic, RecurrenceContributionIntrinsic::VectorWedgeVector,
     execute_vector_wedge_vector_rows},
    {kColorOrderedThreeVectorIntrinsic, RecurrenceContributionIntrinsic::ColorOrderedThreeVector,
     execute_color_ordered_three_vector_rows},
};

}  // namespace

// These strings are also what parse_direct_arena_role matches against, so changing one changes
// which catalogs load. The fallback is reached only by a value outside the four roles.
std::string_view direct_executor_role_manifest_name(DirectExecutorRole role) noexcept {
  switch (role) {
    case DirectExecutorRole::Source: return "source";
    case DirectExecutorRole::Contribution: return "contribution";
    case DirectExecutorRole::Finalization: return "finalization";
    case DirectExecutorRole::Closure: return "closure";
  }
  return "unknown";
}

// Each role has exactly one destination operation, which lets check_destination_operation derive
// the expected text from the role alone.
std::string_view direct_destination_operation_name(DirectExecutorRole role) noexcept {
  switch (role) {
    case DirectExecutorRole::Source: return "initialize";
    case DirectExecutorRole::Contribution: return "add";
    case DirectExecutorRole::Finalization: return "finalize-in-place";
    case DirectExecutorRole::Closure: return "closure-add";
  }
  return "unknown";
}

// Checks the form only and returns nothing; unlike parse_sha256_digest it accepts a digest of all
// zeros.
void parse_sha256_hex_field(std::string_view field, std::string_view text) {
  if (!is_lower_hex(text, 64)) fail(ErrorKind::Artifact, "{} must be a lowercase SHA-256 digest", field);
}

// Length is tested first so that a wrong size and a wrong character give different messages: 64
// digits make 32 bytes. The all-zero digest is refused because it equals a default Sha256Digest,
// the value digest fields hold before they are set.
Sha256Digest parse_sha256_digest(std::string_view label, std::string_view text) {
  if (text.size() != 64) fail(ErrorKind::Artifact, "{} is not a SHA-256 digest", label);
  const std::optional<Sha256Digest> digest = sha256_from_lower_hex(text);
  if (!digest) fail(ErrorKind::Artifact, "{} is not lowercase hexadecimal", label);
  if (*digest == Sha256Digest{}) fail(ErrorKind::Artifact, "{} must not be all zero", label);
  return *digest;
}

std::string canonical_value_sha256_hex(const JsonValue& value) { return catalog_json_sha256_hex(value); }

// Tries each role's manifest name, so parsing and naming cannot drift apart. The match is exact,
// including case.
DirectExecutorRole parse_direct_arena_role(std::string_view role_name) {
  for (const DirectExecutorRole role : {DirectExecutorRole::Source, DirectExecutorRole::Contribution,
                                        DirectExecutorRole::Finalization, DirectExecutorRole::Closure}) {
    if (role_name == direct_executor_role_manifest_name(role)) return role;
  }
  fail(ErrorKind::Compatibility, "unsupported Direct-Arena executor role {}", role_name);
}

// Returns the operation that belongs to the role, not the role's name: "contribution" gives "add".
std::string_view parse_direct_arena_executor_role(std::string_view role_name) {
  return direct_destination_operation_name(parse_direct_arena_role(role_name));
}

void check_destination_operation(DirectExecutorRole role, std::string_view operation) {
  const std::string_view expected = direct_destination_operation_name(role);
  if (operation != expected) {
    fail(ErrorKind::Integrity, "Direct-Arena destination operation {} does not match role {}; expected {}", operation,
         direct_executor_role_name(role), expected);
  }
}

DirectDestinationOperation decode_destination_operation(std::uint16_t value) {
  // Tested before the cast, so only 0 to 3 ever become an enum value.
  if (value > 3) {
    fail(ErrorKind::InvalidArgument, "{}unknown destination-operation discriminant {}", kDirectPlanPrefix, value);
  }
  return static_cast<DirectDestinationOperation>(value);
}

// Follows two hops: the parameter binding names a scalar slot, and that slot's projection must be
// a literal. If binding 2 is scalar 0 and projection 0 is the literal 0.5, the result is 0.5.
double native_literal_scalar(const RecurrenceDirectPayloadBindingManifest& binding, std::uint32_t parameter_binding,
                             std::string_view label) {
  using Binding = RecurrenceDirectParameterBindingManifest;
  using Projection = RecurrenceDirectScalarProjectionManifest;
  // Null stands for both an index past the end and a binding that is not a scalar, so one test
  // below covers the two.
  const Binding::Scalar* scalar = parameter_binding < binding.parameter_bindings.size()
                                      ? std::get_if<Binding::Scalar>(&binding.parameter_bindings[parameter_binding].value)
                                      : nullptr;
  if (scalar == nullptr || scalar->index >= binding.scalar_projections.size()) {
    fail(ErrorKind::Integrity, "native Direct-Arena {} is not bound to a scalar", label);
  }
  const auto* literal = std::get_if<Projection::Literal>(&binding.scalar_projections[scalar->index].value);
  if (literal == nullptr) fail(ErrorKind::Integrity, "native Direct-Arena {} is not an immutable literal", label);
  if (!std::isfinite(literal->value)) fail(ErrorKind::Integrity, "native Direct-Arena {} is non-finite", label);
  return literal->value;
}

RecurrenceContributionIntrinsic parse_contribution_intrinsic(std::string_view identifier) {
  for (const ContributionIntrinsicName& known : kContributionIntrinsics) {
    if (identifier == known.identifier) return known.intrinsic;
  }
  fail(ErrorKind::Compatibility, "unsupported Direct-Arena recurrence contribution intrinsic {}", identifier);
}

// Reads the scale and the intrinsic from one template. The scale is checked before the identifier
// is looked up, so its errors are reported first.
ContributionIntrinsicScale contribution_intrinsic_scale(const RecurrenceDirectTemplateManifest* entry) {
  using Projection = RecurrenceDirectScalarProjectionManifest;
  if (entry == nullptr) fail(ErrorKind::Artifact, "contribution intrinsic has no template");
  const auto& projections = entry->payload_binding.scalar_projections;
  // The size is tested before element 0 is read; no projections, several, or one of another kind
  // all give null.
  const Projection::IntrinsicScale* scale =
      projections.size() == 1 ? std::get_if<Projection::IntrinsicScale>(&projections[0].value) : nullptr;
  if (scale == nullptr) fail(ErrorKind::Integrity, "contribution intrinsic must carry exactly one intrinsic scale");
  // The manifest holds the constants as bit patterns, so they are reinterpreted, not converted:
  // 0x3FF0000000000000 becomes 1.0. A pattern can also encode infinity or NaN, hence the finite
  // test.
  const double constant_re = std::bit_cast<double>(scale->constant_real_bits);
  const double constant_im = std::bit_cast<double>(scale->constant_imag_bits);
  if (!std::isfinite(constant_re) || !std::isfinite(constant_im)) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena recurrence intrinsic scale must be finite");
  }
  // An empty optional does not equal the sentinel and passes. Only an explicit index with that
  // value is refused, since it would read as "no parameter" once stored below.
  if (scale->parameter_index == kDirectRowAbsent) {
    fail(ErrorKind::InvalidArgument, "Direct-Arena recurrence intrinsic parameter index uses the reserved sentinel");
  }
  ContributionIntrinsicScale result;
  // The first field tells whether a parameter is used: index 4 gives 1 and 4, no index gives 0 and
  // the sentinel. The constants are kept in both cases.
  result.scale = {scale->parameter_index ? 1u : 0u, scale->parameter_index.value_or(kDirectRowAbsent), constant_re,
                  constant_im};
  result.intrinsic = parse_contribution_intrinsic(entry->payload_binding.runtime_template.value_or(""));
  return result;
}

void check_contribution_scale_parameter(std::uint32_t executor, std::uint32_t parameter_index,
                                        std::uint32_t parameter_count) {
  // With a parameter count of 3, indices 0 to 2 pass and 3 fails. The sentinel means a constant
  // scale and passes even when the plan has no parameters.
  if (parameter_index == kDirectRowAbsent || parameter_index < parameter_count) return;
  fail(ErrorKind::InvalidArgument,
       "Direct-Arena template {} scales by prepared parameter {}, but the plan's prepared parameter count is {}",
       executor, parameter_index, parameter_count);
}

// Gives null for a value without a table row, so a caller with an unchecked enum value has to test
// the result.
DirectExecutorFn contribution_intrinsic_executor(RecurrenceContributionIntrinsic intrinsic) noexcept {
  for (const ContributionIntrinsicName& known : kContributionIntrinsics) {
    if (known.intrinsic == intrinsic) return known.executor;
  }
  return nullptr;
}

// Compares function addresses with the table. A null pointer matches no row, so an empty handle
// counts as no intrinsic.
bool is_contribution_intrinsic_executor(DirectExecutorFn function) noexcept {
  for (const ContributionIntrinsicName& known : kContributionIntrinsics) {
    if (function == known.executor) return true;
  }
  return false;
}

// Finalization identifiers must match exactly, while closure needs only the prefix, so every
// identifier that begins with it runs the same function. Source and contribution roles always fail
// here; contributions resolve through the table instead.
DirectExecutorFn resolve_process_intrinsic(DirectExecutorRole role, std::string_view identifier) {
  if (role == DirectExecutorRole::Finalization) {
    if (identifier == kIdentityFinalizeIntrinsic) return execute_identity_finalize_in_place_rows;
    if (identifier == kWeylPropagatorAIntrinsic) return execute_weyl_propagator_a_rows;
    if (identifier == kWeylPropagatorBIntrinsic) return execute_weyl_propagator_b_rows;
    if (identifier == kVectorPropagatorFeynmanIntrinsic) return execute_vector_propagator_feynman_rows;
  } else if (role == DirectExecutorRole::Closure && identifier.starts_with(kClosureReducePrefix)) {
    return execute_closure_reduce_rows;
  }
  fail(ErrorKind::Compatibility, "unsupported process Direct-Arena intrinsic {} for {}", identifier,
       direct_executor_role_name(role));
}

// Packs a projection into kind, imaginary flag, index and value, with zeros in the fields its kind
// does not use. Parameter 3 with the imaginary flag set becomes Parameter, true, 3, 0.0.
RecurrenceScalarProjection check_literal_scalar_projection(const RecurrenceDirectScalarProjectionManifest& binding) {
  using Projection = RecurrenceDirectScalarProjectionManifest;
  using Compact = RecurrenceScalarProjection;
  if (const auto* factor = std::get_if<Projection::ExactFactor>(&binding.value)) {
    return {Compact::Kind::ExactFactor, factor->imaginary, 0, 0.0};
  }
  if (const auto* parameter = std::get_if<Projection::Parameter>(&binding.value)) {
    return {Compact::Kind::Parameter, parameter->imaginary, parameter->index, 0.0};
  }
  if (const auto* literal = std::get_if<Projection::Literal>(&binding.value)) {
    // Only literals carry a value at this stage, so only they need the finite test.
    if (!std::isfinite(literal->value)) {
      fail(ErrorKind::Artifact, "Direct-Arena literal scalar projection is not finite");
    }
    return {Compact::Kind::Literal, false, 0, literal->value};
  }
  fail(ErrorKind::Integrity, "intrinsic scale cannot be used by a prepared OstRel callable");
}

}  // namespace trindle
