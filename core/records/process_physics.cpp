/*
 * Describes, reads and validates the resolved physics of one process: its particles, helicities,
 * colour components, reduction groups and model parameters. Reading settles only shape and value
 * types; `validate_process_physics` then checks how the parts agree. The helicity and colour
 * checks each return a map from id to list position, which the reduction group check needs, so
 * they must run first. The first broken rule ends validation with an error.
 */
#include "records/process_physics.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <type_traits>
#include <variant>

#include "artifact/validate_manifest.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "json/record.hpp"

namespace trindle {
namespace {

// `momentum_components`: an array of exactly four strings.
struct FourTexts {
  using value_type = std::array<std::string, 4>;
  // Shared by both overloads, so text and tree input describe the expected value in the same
  // words.
  static constexpr std::string_view kExpected = "an array of length 4";

  // Reads straight from JSON text. The opening character is peeked at first, so that a value of
  // another type is reported as such before anything is consumed.
  static void read(JsonTextReader& r, value_type& out) {
    if (r.peek() != '[') r.fail_invalid_type(kExpected, r.null_text());
    r.begin_array();
    for (std::size_t i = 0; i < out.size(); ++i) {
      // A closing bracket met early makes `i` the number of strings found: for two strings the
      // loop fails at `i` = 2 and reports length 2.
      if (!r.next_element(i == 0)) r.fail_at(r.offset() - 1, msg_invalid_length(i, kExpected));
      Text::read(r, out[i]);
    }
    // After four strings the array must end; a fifth element is refused here.
    if (r.next_element(false)) r.fail("trailing characters");
  }

  // Reads from an already parsed tree, where the length is known in advance.
  static void read(const JsonValue& v, JsonValueContext& c, value_type& out) {
    if (!v.is_array()) fail_value_type(v, c, kExpected);
    const JsonArray& elements = v.as_array();
    const std::size_t used = std::min(elements.size(), out.size());
    // The strings that fit are read before the length is judged, so in a five-element array whose
    // first element is a number, the type error is reported and not the surplus.
    for (std::size_t i = 0; i < used; ++i) Text::read(elements[i], c, out[i]);
    if (elements.size() < out.size()) throw JsonReadError(msg_invalid_length(elements.size(), kExpected));
    if (elements.size() > out.size()) fail_surplus_elements(c, elements.size(), out.size());
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Declarations.

const EnumSpec& json_enum_spec(const ColorAccuracy*) {
  // The checks below compare only against `Lc`; `nlc` and `full` follow the same rules.
  static const EnumSpec spec = make_enum_spec("ColorAccuracy", {"lc", "nlc", "full"});
  return spec;
}

const EnumSpec& json_enum_spec(const ParticleRole*) {
  static const EnumSpec spec = make_enum_spec("ParticleRole", {"initial", "final"});
  return spec;
}

const EnumSpec& json_enum_spec(const ParameterKind*) {
  // The kind matters to validation in one case: a `derived` parameter may not be mutable.
  static const EnumSpec spec =
      make_enum_spec("ParameterKind", {"normalization", "mass", "width", "coupling", "external", "derived"});
  return spec;
}

const EnumSpec& json_enum_spec(const ReductionKind*) {
  // `check_color_form` ties these to the colour accuracy: `lc-diagonal` goes with `lc`,
  // `contracted-color` with the other two.
  static const EnumSpec spec = make_enum_spec("ReductionKind", {"lc-diagonal", "contracted-color"});
  return spec;
}

const RecordSpec& json_record_spec(const Coverage*) {
  // The three coverage texts are plain strings here, so reading accepts any wording;
  // `validate_process_physics` restricts them to the known values.
  static const RecordSpec spec = make_record_spec<Coverage>("Coverage", kManifestRecords, {
      field<&Coverage::helicities>("helicities"),
      field<&Coverage::color>("color"),
      field<&Coverage::color_kind>("color_kind"),
      field<&Coverage::structural_zero_helicity_count, Usize>("structural_zero_helicity_count"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ExternalParticle*) {
  // `FourTexts` is named explicitly because the member is a fixed array, whose length has to be
  // enforced while reading.
  static const RecordSpec spec = make_record_spec<ExternalParticle>("ExternalParticle", kManifestRecords, {
      field<&ExternalParticle::index, Usize>("index"),
      field<&ExternalParticle::label, Usize>("label"),
      field<&ExternalParticle::particle>("particle"),
      field<&ExternalParticle::pdg>("pdg"),
      field<&ExternalParticle::role>("role"),
      field<&ExternalParticle::momentum_slot, Usize>("momentum_slot"),
      field<&ExternalParticle::momentum_components, FourTexts>("momentum_components"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const Helicity*) {
  // `values` holds one entry per external particle, a length that only `check_helicities`
  // enforces.
  static const RecordSpec spec = make_record_spec<Helicity>("Helicity", kManifestRecords, {
      field<&Helicity::id>("id"),
      field<&Helicity::index, Usize>("index"),
      field<&Helicity::values>("values"),
      field<&Helicity::computed>("computed"),
      field<&Helicity::structural_zero>("structural_zero"),
      field<&Helicity::representative_id>("representative_id"),
      field<&Helicity::coefficient>("coefficient"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const LcColorFlow*) {
  // `word` lists external labels, which count from 1, not particle indices, which count from 0.
  static const RecordSpec spec = make_record_spec<LcColorFlow>("LcColorFlow", kManifestRecords, {
      field<&LcColorFlow::id>("id"),
      field<&LcColorFlow::index, Usize>("index"),
      field<&LcColorFlow::word, ListOf<Usize>>("word"),
      field<&LcColorFlow::computed>("computed"),
      field<&LcColorFlow::representative_id>("representative_id"),
      field<&LcColorFlow::coefficient>("coefficient"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ContractedColor*) {
  static const RecordSpec spec = make_record_spec<ContractedColor>("ContractedColor", kManifestRecords, {
      field<&ContractedColor::id>("id"),
      field<&ContractedColor::index, Usize>("index"),
      field<&ContractedColor::description>("description"),
  });
  return spec;
}

const UnionSpec& json_union_spec(const ColorComponent*) {
  // The `kind` member of the JSON object selects which alternative of the variant is read.
  static const UnionSpec spec =
      make_union_spec<ColorComponent>("ColorComponent", "kind", kManifestRecords, {"lc-flow", "contracted-color"});
  return spec;
}

const RecordSpec& json_record_spec(const ReductionGroup*) {
  // Helicities and colours are named by id, not by position; `check_reduction_groups` looks the
  // ids up.
  static const RecordSpec spec = make_record_spec<ReductionGroup>("ReductionGroup", kManifestRecords, {
      field<&ReductionGroup::id>("id"),
      field<&ReductionGroup::representative_helicity_id>("representative_helicity_id"),
      field<&ReductionGroup::representative_color_id>("representative_color_id"),
      field<&ReductionGroup::physical_helicity_ids>("physical_helicity_ids"),
      field<&ReductionGroup::physical_color_ids>("physical_color_ids"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const Reduction*) {
  static const RecordSpec spec = make_record_spec<Reduction>("Reduction", kManifestRecords, {
      field<&Reduction::kind>("kind"),
      field<&Reduction::groups>("groups"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ModelParameter*) {
  // The JSON name is `mutable`, a C++ keyword, hence the different member name `is_mutable`.
  static const RecordSpec spec = make_record_spec<ModelParameter>("ModelParameter", kManifestRecords, {
      field<&ModelParameter::name>("name"),
      field<&ModelParameter::kind>("kind"),
      field<&ModelParameter::default_real>("default_real"),
      field<&ModelParameter::default_imaginary>("default_imaginary"),
      field<&ModelParameter::is_mutable>("mutable"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const SelectorCapabilities*) {
  static const RecordSpec spec = make_record_spec<SelectorCapabilities>("SelectorCapabilities", kManifestRecords, {
      field<&SelectorCapabilities::helicity>("helicity"),
      field<&SelectorCapabilities::color_flow>("color_flow"),
      field<&SelectorCapabilities::contracted_color>("contracted_color"),
  });
  return spec;
}

const RecordSpec& json_record_spec(const ProcessPhysics*) {
  // Only `extensions` may be left out; every other member must be present.
  static const RecordSpec spec = make_record_spec<ProcessPhysics>("ProcessPhysics", kManifestRecords, {
      field<&ProcessPhysics::schema_version>("schema_version"),
      field<&ProcessPhysics::kind>("kind"),
      field<&ProcessPhysics::process_id>("process_id"),
      field<&ProcessPhysics::process>("process"),
      field<&ProcessPhysics::color_accuracy>("color_accuracy"),
      field<&ProcessPhysics::coverage>("coverage"),
      field<&ProcessPhysics::external_particles>("external_particles"),
      field<&ProcessPhysics::helicities>("helicities"),
      field<&ProcessPhysics::color_components>("color_components"),
      field<&ProcessPhysics::reduction>("reduction"),
      field<&ProcessPhysics::model_parameters>("model_parameters"),
      field<&ProcessPhysics::selectors>("selectors"),
      field<&ProcessPhysics::extensions>("extensions", Presence::Defaulted),
  });
  return spec;
}

// ---------------------------------------------------------------------------------------------
// Readers.

ProcessPhysics ProcessPhysics::deserialize(JsonTextReader& reader) {
  // The result is read but not validated; call `validate_process_physics` before relying on ids,
  // indices or representatives.
  ProcessPhysics out;
  DefaultCodec<ProcessPhysics>::read(reader, out);
  return out;
}

ColorAccuracy deserialize_color_accuracy(JsonTextReader& reader) {
  // The braces give the enum a defined value before the codec overwrites it.
  ColorAccuracy out{};
  DefaultCodec<ColorAccuracy>::read(reader, out);
  return out;
}

std::optional<Reduction> deserialize_reduction(JsonTextReader& reader) {
  // Goes through the optional codec, so the result can be empty; a caller must test it before use.
  std::optional<Reduction> out;
  DefaultCodec<std::optional<Reduction>>::read(reader, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Rules.

bool equals_four_texts(std::span<const std::string> texts, const std::array<std::string_view, 4>& expected) noexcept {
  // The size test must come first. `std::equal` is bounded only by `texts`, so five texts would
  // run past the end of `expected`, and two matching texts would pass as a prefix.
  return texts.size() == expected.size() && std::equal(texts.begin(), texts.end(), expected.begin());
}

namespace {

// Kind and schema version must both match exactly; there is no range of accepted versions.
constexpr std::string_view kPhysicsKind = "velmorra-resolved-physics";
constexpr std::uint32_t kPhysicsSchemaVersion = 1;
// The order is part of the rule, as the comparison goes element by element.
constexpr std::array<std::string_view, 4> kMomentumComponents{"E", "px", "py", "pz"};

// Finite and not below zero; -0.0 passes.
bool is_valid_coefficient(double value) noexcept { return std::isfinite(value) && !(value < 0); }

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) noexcept {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Returns a pointer into the map, or null for an unknown key; it stays valid while the map keeps
// that entry. Looking up a `string_view` without building a string relies on the transparent
// `std::less<>` of `IdMap`.
template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool contains(std::span<const std::string> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

using IdMap = std::map<std::string, std::size_t, std::less<>>;

// Particles must be listed in order, with index and label both derived from the position: the
// third one has index 2 and label 3.
void check_external_particles(const ProcessPhysics& physics) {
  const std::vector<ExternalParticle>& particles = physics.external_particles;
  const std::size_t n = particles.size();
  // An ordered set, because the last test reads the largest slot from its end.
  std::set<std::uint64_t> slots;
  for (std::size_t i = 0; i < n; ++i) {
    const ExternalParticle& particle = particles[i];
    if (particle.index != i || particle.label != i + 1) {
      fail(ErrorKind::Artifact, "external particle {} has inconsistent index/label metadata", i);
    }
    if (particle.particle.empty()) fail(ErrorKind::Artifact, "external particle {} has an empty particle name", i);
    if (!slots.insert(particle.momentum_slot).second) {
      fail(ErrorKind::Artifact, "external particle {} reuses momentum slot {}", i, particle.momentum_slot);
    }
    if (!equals_four_texts(particle.momentum_components, kMomentumComponents)) {
      fail(ErrorKind::Artifact, "external particle {} must use momentum components [E, px, py, pz]", i);
    }
  }
  // The slots are distinct, so n of them below n are exactly 0 to n-1.
  if (!slots.empty() && *slots.rbegin() >= n) {
    fail(ErrorKind::Artifact, "external particle momentum slots must form a complete zero-based permutation");
  }
}

// Works in two passes: the first checks each entry alone and maps its id to its position, the
// second resolves representatives. A helicity may therefore name a representative that comes later
// in the list.
IdMap check_helicities(const ProcessPhysics& physics) {
  const std::vector<Helicity>& helicities = physics.helicities;
  const std::size_t n = physics.external_particles.size();
  IdMap by_id;
  for (std::size_t j = 0; j < helicities.size(); ++j) {
    const Helicity& helicity = helicities[j];
    validate_artifact_identifier(helicity.id, "helicity id");
    validate_artifact_identifier(helicity.representative_id, "representative helicity id");
    if (helicity.index != j || helicity.values.size() != n) {
      fail(ErrorKind::Artifact, "helicity {} has inconsistent index or particle count", helicity.id);
    }
    // Zero still passes here, since structural zeros need it; the second pass decides which
    // entries may have it.
    if (!is_valid_coefficient(helicity.coefficient)) {
      fail(ErrorKind::Artifact, "helicity {} has an invalid reduction coefficient", helicity.id);
    }
    // `emplace` does not overwrite, so a false result means that an earlier helicity already has
    // this id.
    if (!by_id.emplace(helicity.id, j).second) fail(ErrorKind::Artifact, "duplicate helicity id {}", quoted(helicity.id));
  }

  std::uint64_t structural_zeros = 0;
  for (const Helicity& helicity : helicities) {
    const std::size_t* representative_at = find_in(by_id, helicity.representative_id);
    if (representative_at == nullptr) {
      fail(ErrorKind::Artifact, "helicity {} references unknown representative {}", helicity.id,
           quoted(helicity.representative_id));
    }
    // Relies on `fail` not returning, as the pointer is null for an unknown id.
    const Helicity& representative = helicities[*representative_at];
    // A structural zero must name a known representative, but the `continue` skips the tests on
    // it, so that representative need not be computed.
    if (helicity.structural_zero) {
      ++structural_zeros;
      if (helicity.computed) fail(ErrorKind::Artifact, "structural-zero helicity {} may not be marked computed", helicity.id);
      if (helicity.coefficient != 0) {
        fail(ErrorKind::Artifact, "structural-zero helicity {} must have a zero reduction coefficient", helicity.id);
      }
      continue;
    }
    // Written as a negated comparison; together with the first pass it leaves only finite values
    // above zero.
    if (!(helicity.coefficient > 0)) {
      fail(ErrorKind::Artifact, "nonzero helicity {} must have a positive reduction coefficient", helicity.id);
    }
    // Representatives are resolved in a single step. The target must be computed, and a computed
    // helicity must represent itself, so chains such as a to b to c cannot occur.
    if (!representative.computed || representative.structural_zero) {
      fail(ErrorKind::Artifact, "helicity {} references a non-computed representative {}", helicity.id,
           quoted(helicity.representative_id));
    }
    if (helicity.computed && helicity.representative_id != helicity.id) {
      fail(ErrorKind::Artifact, "computed helicity {} must represent itself", helicity.id);
    }
  }

  // The declared count must equal the flags counted above: if 10 of 16 helicities are marked as
  // structural zeros, coverage has to say 10.
  if (structural_zeros != physics.coverage.structural_zero_helicity_count) {
    fail(ErrorKind::Artifact, "coverage declares {} structural-zero helicities, metadata contains {}",
         physics.coverage.structural_zero_helicity_count, structural_zeros);
  }
  return by_id;
}

// Both texts are used twice, for an empty component list and for a list of the wrong form.
constexpr std::string_view kLcNeedsFlows = "LC physics requires one or more physical LC color flows";
constexpr std::string_view kContractedNeedsOne = "NLC/full physics requires exactly one contracted color component";

// Follows the two passes of `check_helicities`, but over a variant. Whether the alternatives suit
// the colour accuracy is left to `check_color_form`.
IdMap check_color_components(const ProcessPhysics& physics) {
  const std::vector<ColorComponent>& components = physics.color_components;
  const std::uint64_t n = physics.external_particles.size();
  // An empty list must be refused here, because the `std::all_of` test in `check_color_form` is
  // true for an empty range and would let LC physics through without a flow.
  if (components.empty()) {
    throw TrindleError::artifact(std::string(physics.color_accuracy == ColorAccuracy::Lc ? kLcNeedsFlows
                                                                                          : kContractedNeedsOne));
  }

  IdMap by_id;
  for (std::size_t k = 0; k < components.size(); ++k) {
    // The lambda is compiled once per alternative; `T` picks the rules that apply to only one of
    // them.
    std::visit(
        [&](const auto& component) {
          using T = std::decay_t<decltype(component)>;
          validate_artifact_identifier(component.id, "color id");
          bool valid = component.index == k;
          // `if constexpr` discards this statement for `ContractedColor`, whose record has no
          // coefficient.
          if constexpr (std::is_same_v<T, LcColorFlow>) valid = valid && is_valid_coefficient(component.coefficient);
          if (!valid) fail(ErrorKind::Artifact, "color component {} has an invalid index or coefficient", component.id);
          if (!by_id.emplace(component.id, k).second) {
            fail(ErrorKind::Artifact, "duplicate color component id {}", quoted(component.id));
          }
          if constexpr (std::is_same_v<T, ContractedColor>) {
            if (component.description.empty()) {
              fail(ErrorKind::Artifact, "contracted color component {} has an empty description", component.id);
            }
          } else {
            for (const std::uint64_t label : component.word) {
              // Labels run from 1 to `n`: with five particles, 5 is accepted while 0 and 6 are
              // refused. Repeated labels are not tested.
              if (label < 1 || label > n) {
                fail(ErrorKind::Artifact, "LC color component {} contains an out-of-range external label", component.id);
              }
            }
          }
        },
        components[k]);
  }

  // Runs after the map is complete, so a flow may refer to one further down the list. Contracted
  // components have no representative and are skipped.
  for (const ColorComponent& component : components) {
    const auto* flow = std::get_if<LcColorFlow>(&component);
    if (flow == nullptr) continue;
    const std::size_t* representative_at = find_in(by_id, flow->representative_id);
    if (representative_at == nullptr) {
      fail(ErrorKind::Artifact, "color component {} references unknown representative {}", flow->id,
           quoted(flow->representative_id));
    }
    // `std::get_if` yields null when the id belongs to a contracted component, which cannot stand
    // for a flow.
    const auto* representative = std::get_if<LcColorFlow>(&components[*representative_at]);
    if (representative == nullptr) {
      fail(ErrorKind::Artifact, "LC color component {} references a contracted representative", flow->id);
    }
    if (!representative->computed) {
      fail(ErrorKind::Artifact, "LC color component {} references a non-computed representative {}", flow->id,
           quoted(flow->representative_id));
    }
    // As with helicities, this keeps resolution to one step: a flow's representative is computed
    // and thus represents itself.
    if (flow->computed && flow->representative_id != flow->id) {
      fail(ErrorKind::Artifact, "computed LC color component {} must represent itself", flow->id);
    }
  }
  return by_id;
}

// The colour form that the colour accuracy fixes for the whole record.
void check_color_form(const ProcessPhysics& physics) {
  const std::vector<ColorComponent>& components = physics.color_components;
  const Coverage& coverage = physics.coverage;
  const SelectorCapabilities& selectors = physics.selectors;
  if (physics.color_accuracy == ColorAccuracy::Lc) {
    // True for an empty list too, so this depends on `check_color_components` having run before.
    const bool all_flows = std::all_of(components.begin(), components.end(),
                                       [](const ColorComponent& c) { return std::holds_alternative<LcColorFlow>(c); });
    if (!all_flows) throw TrindleError::artifact(std::string(kLcNeedsFlows));
    // For LC the flow selector must be on and the contracted one off, in line with the reduction
    // and coverage kinds.
    if (coverage.color_kind != "physical-lc-flows" || physics.reduction.kind != ReductionKind::LcDiagonal ||
        !selectors.color_flow || selectors.contracted_color) {
      throw TrindleError::artifact("LC physics has inconsistent reduction, coverage, or selector metadata");
    }
    return;
  }
  // The size is tested before element 0 is touched, and `contracted` ends up null both for a wrong
  // count and for a flow.
  const auto* contracted = components.size() == 1 ? std::get_if<ContractedColor>(&components[0]) : nullptr;
  if (contracted == nullptr || contracted->index != 0) throw TrindleError::artifact(std::string(kContractedNeedsOne));
  // With a single contracted component both colour selectors must be off.
  if (coverage.color != "contracted" || physics.reduction.kind != ReductionKind::ContractedColor ||
      coverage.color_kind != "contracted-color" || selectors.color_flow || selectors.contracted_color) {
    throw TrindleError::artifact("NLC/full physics has inconsistent reduction, coverage, or selector metadata");
  }
}

void check_model_parameters(const ProcessPhysics& physics) {
  // The views point into the parameter names of `physics`, which outlives this set.
  std::set<std::string_view> names;
  for (const ModelParameter& parameter : physics.model_parameters) {
    // The tests run left to right, so an empty name is refused before it is inserted. Defaults may
    // be negative but not infinite or NaN. One message covers every cause, so it does not tell a
    // duplicate from a bad default.
    const bool valid = !parameter.name.empty() && names.insert(parameter.name).second &&
                       std::isfinite(parameter.default_real) && std::isfinite(parameter.default_imaginary) &&
                       !(parameter.kind == ParameterKind::Derived && parameter.is_mutable);
    if (!valid) fail(ErrorKind::Artifact, "invalid or duplicate model parameter {}", quoted(parameter.name));
  }
}

// Needs the id maps of the two earlier checks. Uniqueness within an expansion is tested per group,
// so the same helicity or colour may appear in several groups.
void check_reduction_groups(const ProcessPhysics& physics, const IdMap& helicity_ids, const IdMap& color_ids) {
  std::set<std::string_view> group_ids;
  for (const ReductionGroup& group : physics.reduction.groups) {
    validate_artifact_identifier(group.id, "reduction group id");
    if (!group_ids.insert(group.id).second) fail(ErrorKind::Artifact, "duplicate reduction group id {}", quoted(group.id));
    if (group.physical_helicity_ids.empty() || group.physical_color_ids.empty()) {
      fail(ErrorKind::Artifact, "reduction group {} has an empty physical expansion", group.id);
    }
    // Both lookups are done before failing, so the message can say which of the two ids is
    // unknown.
    const bool helicity_present = helicity_ids.contains(group.representative_helicity_id);
    const bool color_present = color_ids.contains(group.representative_color_id);
    if (!helicity_present || !color_present) {
      std::vector<std::string> available;
      available.reserve(color_ids.size());
      for (const auto& entry : color_ids) available.push_back(entry.first);  // byte order
      fail(ErrorKind::Artifact,
           "reduction group {} references an unknown representative: helicity {} present={}, color {} present={}; "
           "available colors={}",
           group.id, quoted(group.representative_helicity_id), helicity_present, quoted(group.representative_color_id),
           color_present, quoted_list(available));
    }
    // A known representative is not enough: it must also be listed in the group's own expansion. A
    // group represented by helicity a with the expansion b, c is refused even if all three exist.
    if (!contains(group.physical_helicity_ids, group.representative_helicity_id) ||
        !contains(group.physical_color_ids, group.representative_color_id)) {
      fail(ErrorKind::Artifact, "reduction group {} does not include its representative in its physical expansion",
           group.id);
    }
    std::set<std::string_view> seen;
    for (const std::string& id : group.physical_helicity_ids) {
      if (!helicity_ids.contains(id) || !seen.insert(id).second) {
        fail(ErrorKind::Artifact, "reduction group {} has an unknown or duplicate helicity {}", group.id, quoted(id));
      }
    }
    // Cleared because helicity and colour ids are separate sets of names; an id used in both lists
    // is not a duplicate.
    seen.clear();
    for (const std::string& id : group.physical_color_ids) {
      if (!color_ids.contains(id) || !seen.insert(id).second) {
        fail(ErrorKind::Artifact, "reduction group {} has an unknown or duplicate color {}", group.id, quoted(id));
      }
    }
  }
}

}  // namespace

// Throws on the first problem and returns nothing on success. The order of the checks is
// significant, as later ones build on what earlier ones have established.
void validate_process_physics(const ProcessPhysics& physics) {
  // Comes before all other checks and uses `Compatibility`, not `Artifact`, so an unsupported
  // schema is not reported as broken contents.
  if (physics.kind != kPhysicsKind || physics.schema_version != kPhysicsSchemaVersion) {
    fail(ErrorKind::Compatibility,
         "unsupported runtime physics kind {} schema {}; regenerate the artifact with VelMorra 0.1 or newer",
         quoted(physics.kind), physics.schema_version);
  }
  // From here on there are at least three particles and one helicity, so the later checks do not
  // handle empty lists of either.
  if (physics.external_particles.size() < 3 || physics.helicities.empty()) {
    throw TrindleError::artifact("runtime physics requires at least three particles and one helicity");
  }
  const Coverage& coverage = physics.coverage;
  // Each text must be one of the listed values; whether they fit the colour accuracy is settled
  // later in `check_color_form`.
  if (physics.process.empty() || !is_one_of(coverage.helicities, {"complete", "selected"}) ||
      !is_one_of(coverage.color, {"contracted", "complete", "selected"}) ||
      !is_one_of(coverage.color_kind, {"contracted-color", "physical-lc-flows"})) {
    throw TrindleError::artifact("runtime physics has an invalid process or coverage value");
  }
  validate_artifact_identifier(physics.process_id, "process id");
  check_external_particles(physics);
  // The particle count has been verified by now, and helicity value counts and colour labels are
  // measured against it.
  const IdMap helicity_ids = check_helicities(physics);
  const IdMap color_ids = check_color_components(physics);
  // Must follow `check_color_components`, which rules out an empty list.
  check_color_form(physics);
  check_model_parameters(physics);
  check_reduction_groups(physics, helicity_ids, color_ids);
}

}  // namespace trindle
