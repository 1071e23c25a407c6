// The process physics record: the typed form of a process's "physics.json", and the rules that a
// record must satisfy before anything uses it.
//
// The records are plain owned values read by the strict JSON record mechanism (json/record.hpp,
// family `kManifestRecords`): object or array form, every field required except `extensions`,
// null accepted for no field. Reading checks types, widths and presence only; every value rule
// (kind, schema, identifiers, counts, references) is `validate_process_physics`, the single gate
// for physics records from every source.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json_value.hpp"
#include "json/record_fwd.hpp"

namespace trindle {

class JsonTextReader;
class CompactDecodeSession;

// ---------------------------------------------------------------------------------------------
// Enumerations, each held as a one-byte ordinal in this order.

// "lc" (leading colour), "nlc", "full".
enum class ColorAccuracy : std::uint8_t { Lc, Nlc, Full };
const EnumSpec& json_enum_spec(const ColorAccuracy*);

// "initial", "final".
enum class ParticleRole : std::uint8_t { Initial, Final };
const EnumSpec& json_enum_spec(const ParticleRole*);

// "normalization", "mass", "width", "coupling", "external", "derived".
enum class ParameterKind : std::uint8_t { Normalization, Mass, Width, Coupling, External, Derived };
const EnumSpec& json_enum_spec(const ParameterKind*);

// "lc-diagonal", "contracted-color".
enum class ReductionKind : std::uint8_t { LcDiagonal, ContractedColor };
const EnumSpec& json_enum_spec(const ReductionKind*);

// ---------------------------------------------------------------------------------------------
// Records.

// What the artifact covers: `helicities` "complete" or "selected"; `color` "complete",
// "selected" or "contracted"; `color_kind` "physical-lc-flows" or "contracted-color".
struct Coverage {
  std::string helicities;
  std::string color;
  std::string color_kind;
  std::uint64_t structural_zero_helicity_count = 0;

  bool operator==(const Coverage&) const = default;
};
const RecordSpec& json_record_spec(const Coverage*);

// One external leg: entry i of the list has `index` i and `label` i + 1.
struct ExternalParticle {
  std::uint64_t index = 0;
  std::uint64_t label = 0;
  std::string particle;
  std::int32_t pdg = 0;
  ParticleRole role = ParticleRole::Initial;
  std::uint64_t momentum_slot = 0;
  std::array<std::string, 4> momentum_components;  // "E", "px", "py", "pz"

  bool operator==(const ExternalParticle&) const = default;
};
const RecordSpec& json_record_spec(const ExternalParticle*);

// One helicity configuration and how it reduces onto a computed representative.
struct Helicity {
  std::string id;
  std::uint64_t index = 0;
  std::vector<std::int32_t> values;  // one per external particle
  bool computed = false;
  bool structural_zero = false;
  std::string representative_id;
  double coefficient = 0;

  bool operator==(const Helicity&) const = default;
};
const RecordSpec& json_record_spec(const Helicity*);

// One leading-colour flow; `word` holds one-based external labels.
struct LcColorFlow {
  std::string id;
  std::uint64_t index = 0;
  std::vector<std::uint64_t> word;
  bool computed = false;
  std::string representative_id;
  double coefficient = 0;

  bool operator==(const LcColorFlow&) const = default;
};
const RecordSpec& json_record_spec(const LcColorFlow*);

// The single colour component of contracted colour.
struct ContractedColor {
  std::string id;
  std::uint64_t index = 0;
  std::string description;

  bool operator==(const ContractedColor&) const = default;
};
const RecordSpec& json_record_spec(const ContractedColor*);

// Tagged by "kind": "lc-flow" (`LcFlow`) or "contracted-color" (`ContractedColor`).
using ColorComponent = std::variant<LcColorFlow, ContractedColor>;
const UnionSpec& json_union_spec(const ColorComponent*);

struct ReductionGroup {
  std::string id;
  std::string representative_helicity_id;
  std::string representative_color_id;
  std::vector<std::string> physical_helicity_ids;
  std::vector<std::string> physical_color_ids;

  bool operator==(const ReductionGroup&) const = default;
};
const RecordSpec& json_record_spec(const ReductionGroup*);

struct Reduction {
  ReductionKind kind = ReductionKind::LcDiagonal;
  std::vector<ReductionGroup> groups;

  bool operator==(const Reduction&) const = default;

  // The compact binary form (recurrence/bootstrap/compact_physics_records.cpp): the kind as a
  // one-byte variant tag, then the groups as a list, each group's fields in order.
  static void encode(const Reduction& reduction, std::vector<std::uint8_t>& out);
  static Reduction decode(CompactDecodeSession& session);
};
const RecordSpec& json_record_spec(const Reduction*);

struct ModelParameter {
  std::string name;
  ParameterKind kind = ParameterKind::Normalization;
  double default_real = 0;
  double default_imaginary = 0;
  bool is_mutable = false;  // key "mutable" (a C++ keyword)

  bool operator==(const ModelParameter&) const = default;
};
const RecordSpec& json_record_spec(const ModelParameter*);

struct SelectorCapabilities {
  bool helicity = false;
  bool color_flow = false;
  bool contracted_color = false;

  bool operator==(const SelectorCapabilities&) const = default;
};
const RecordSpec& json_record_spec(const SelectorCapabilities*);

// Free-form additions: keys once, in ascending byte order; objects inside the values likewise.
using PhysicsExtensions = std::map<std::string, JsonValue, std::less<>>;

struct ProcessPhysics {
  std::uint32_t schema_version = 0;
  std::string kind;
  std::string process_id;
  std::string process;
  ColorAccuracy color_accuracy = ColorAccuracy::Lc;
  Coverage coverage;
  std::vector<ExternalParticle> external_particles;
  std::vector<Helicity> helicities;
  std::vector<ColorComponent> color_components;
  Reduction reduction;
  std::vector<ModelParameter> model_parameters;
  SelectorCapabilities selectors;
  PhysicsExtensions extensions;  // absent: empty

  bool operator==(const ProcessPhysics&) const = default;

  // Reads one record at the reader's position and leaves the reader after it, without looking
  // at what follows. Failures are the reader's errors.
  static ProcessPhysics deserialize(JsonTextReader& reader);
};
const RecordSpec& json_record_spec(const ProcessPhysics*);

// One `ColorAccuracy` at the reader's position.
ColorAccuracy deserialize_color_accuracy(JsonTextReader& reader);
// An optional `Reduction`: null is none, anything else is read as a `Reduction`.
std::optional<Reduction> deserialize_reduction(JsonTextReader& reader);

// ---------------------------------------------------------------------------------------------
// Rules.

// True when `texts` holds exactly the four `expected` texts, in order.
bool equals_four_texts(std::span<const std::string> texts, const std::array<std::string_view, 4>& expected) noexcept;

// Checks a record against every rule of a loaded physics record, in a fixed order, and reports
// the first broken one: Compatibility for an unsupported kind or schema, Artifact for all others.
// The record is not modified.
void validate_process_physics(const ProcessPhysics& physics);

}  // namespace trindle
