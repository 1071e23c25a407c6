// The entries of the prepared Direct-Arena template catalog: one template per Direct-Arena
// executor, with the payload binding that says how its code is reached and how each of its input
// planes and scalar slots is taken from the arena (tagged plane and scalar projections, tagged
// parameter bindings).
//
// Read from the catalog's parsed value tree (family `kCatalogRecords`): keys once, in ascending
// byte order, errors without position; an array form longer than the record fails with "invalid
// length {}, expected fewer elements in array", and a tagged variant's with "{} elements in
// sequence". Shape and value kinds only: the catalog reader applies the template rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonValue;
struct JsonValueContext;

// Where an input plane comes from; tagged by "kind": "parent-current", "momentum",
// "destination-current", "destination-amplitude". (The variant bodies have no member
// initializers, so that the variant is default-constructible inside its enclosing record; they
// are value-initialized wherever they are made.)
struct RecurrenceDirectPlaneProjectionManifest {
  struct ParentCurrent {
    std::uint8_t parent;
    std::uint16_t component;
    bool imaginary;
    bool operator==(const ParentCurrent&) const = default;
  };
  struct Momentum {
    std::uint8_t operand;
    std::uint16_t lorentz_component;
    bool operator==(const Momentum&) const = default;
  };
  struct DestinationCurrent {
    std::uint16_t component;
    bool imaginary;
    bool operator==(const DestinationCurrent&) const = default;
  };
  struct DestinationAmplitude {
    std::uint16_t component;
    bool imaginary;
    bool operator==(const DestinationAmplitude&) const = default;
  };

  std::variant<ParentCurrent, Momentum, DestinationCurrent, DestinationAmplitude> value;

  bool operator==(const RecurrenceDirectPlaneProjectionManifest&) const = default;

  static RecurrenceDirectPlaneProjectionManifest deserialize(const JsonValue& value);
};
void json_from_value(const JsonValue& value, JsonValueContext& context, RecurrenceDirectPlaneProjectionManifest& out);

// Where a scalar slot comes from; tagged by "kind": "exact-factor", "parameter", "literal",
// "intrinsic-scale-v1".
struct RecurrenceDirectScalarProjectionManifest {
  struct ExactFactor {
    bool imaginary;
    bool operator==(const ExactFactor&) const = default;
  };
  struct Parameter {
    std::uint32_t index;
    bool imaginary;
    bool operator==(const Parameter&) const = default;
  };
  struct Literal {
    double value;
    bool operator==(const Literal&) const = default;
  };
  // The bit patterns of a complex constant's binary64 parts, kept exactly; `parameter_index` may
  // be absent or null (and is given, null for none, in the array form).
  struct IntrinsicScale {
    std::uint64_t constant_real_bits;
    std::uint64_t constant_imag_bits;
    std::optional<std::uint32_t> parameter_index;
    bool operator==(const IntrinsicScale&) const = default;

    // The member's position (0, 1, 2) for a key given as bytes; an unknown key fails with the
    // unknown-field error, invalid UTF-8 shown as U+FFFD.
    static std::size_t field_index_bytes(ByteSpan key);
  };

  std::variant<ExactFactor, Parameter, Literal, IntrinsicScale> value;

  bool operator==(const RecurrenceDirectScalarProjectionManifest&) const = default;

  static RecurrenceDirectScalarProjectionManifest deserialize(const JsonValue& value);
};
void json_from_value(const JsonValue& value, JsonValueContext& context, RecurrenceDirectScalarProjectionManifest& out);

// Where a model parameter enters: an input plane ("plane") or a scalar input ("scalar").
struct RecurrenceDirectParameterBindingManifest {
  struct Plane {
    std::uint32_t index;
    bool operator==(const Plane&) const = default;
  };
  struct Scalar {
    std::uint32_t index;
    bool operator==(const Scalar&) const = default;
  };

  std::variant<Plane, Scalar> value;

  bool operator==(const RecurrenceDirectParameterBindingManifest&) const = default;
};
void json_from_value(const JsonValue& value, JsonValueContext& context, RecurrenceDirectParameterBindingManifest& out);

// Twenty-four fields, thirteen required; in the array form an optional one is given as null.
struct RecurrenceDirectPayloadBindingManifest {
  std::string abi;
  std::string kind;
  std::string payload_digest;
  std::optional<std::uint32_t> prepared_kernel_id;
  std::optional<std::string> runtime_template;
  std::vector<std::string> payload_paths;
  std::optional<std::string> source_application_path;
  std::optional<std::string> source_application_sha256;
  std::optional<std::string> source_application_abi;
  std::optional<std::string> direct_application_abi;
  std::optional<std::string> native_entry_point;
  std::optional<std::string> role;
  std::optional<std::string> destination_operation;
  std::vector<std::uint32_t> exact_factor_scalar_slots;
  std::vector<std::uint32_t> state_plane_indices;
  std::vector<RecurrenceDirectParameterBindingManifest> parameter_bindings;
  std::uint32_t input_plane_count = 0;
  std::uint32_t scalar_input_count = 0;
  std::vector<std::uint32_t> output_alias_inputs;
  std::vector<std::uint8_t> contribution_parent_permutation;
  std::vector<RecurrenceDirectPlaneProjectionManifest> input_plane_projections;
  std::vector<RecurrenceDirectScalarProjectionManifest> scalar_projections;
  std::optional<std::string> intrinsic_contract_digest;
  std::optional<std::string> prepared_template_semantic_digest;

  bool operator==(const RecurrenceDirectPayloadBindingManifest&) const = default;
};
const RecordSpec& json_record_spec(const RecurrenceDirectPayloadBindingManifest*);

// Twenty-four fields, all required.
struct RecurrenceDirectTemplateManifest {
  std::string abi;
  std::string template_id;
  std::uint32_t direct_executor_id = 0;
  std::uint32_t evaluator_binding_id = 0;
  std::string evaluator_resolver_key;
  std::string role;
  std::uint32_t parent_arity = 0;
  std::vector<std::uint32_t> parent_component_counts;
  std::uint32_t destination_component_count = 0;
  std::uint32_t momentum_operand_count = 0;
  std::string destination_operation;
  std::uint32_t coupling_slot_count = 0;
  std::uint32_t parameter_slot_count = 0;
  std::vector<std::string> semantic_template_ids;
  std::string exact_expression_digest;
  RecurrenceDirectPayloadBindingManifest payload_binding;
  std::string backend;
  std::string target_triple;
  bool portable = false;
  std::uint32_t optimization_level = 0;
  std::uint32_t alignment_bytes = 0;
  std::string simd_axis;
  bool destination_aliasing = false;
  std::string semantic_digest;

  bool operator==(const RecurrenceDirectTemplateManifest&) const = default;

  static RecurrenceDirectTemplateManifest deserialize(const JsonValue& value);
};
const RecordSpec& json_record_spec(const RecurrenceDirectTemplateManifest*);

// The list readers of a catalog's `templates` and of a binding's `parameter_bindings`,
// `input_plane_projections` and `scalar_projections`: a JSON array ("a sequence" otherwise),
// elements read in order, the first failing element's error returned.
std::vector<RecurrenceDirectTemplateManifest> deserialize_direct_template_manifests(const JsonValue& value);
std::vector<RecurrenceDirectParameterBindingManifest> deserialize_parameter_bindings(const JsonValue& value);
std::vector<RecurrenceDirectPlaneProjectionManifest> deserialize_plane_projections(const JsonValue& value);
std::vector<RecurrenceDirectScalarProjectionManifest> deserialize_scalar_projections(const JsonValue& value);

}  // namespace trindle
