/*
 * Builds two small recurrence templates from plain descriptions and pairs each with a
 * direct-template mapping and a JSON source projection. SeedTemplateWriter collects parameters,
 * then states, then the sources that refer to those states, all under draft IDs. After finish()
 * the records carry canonical IDs, so the projection callbacks find every record again by its
 * template string instead of reusing the writer's IDs. seed_template then maps the sources,
 * renders the projection and validates the record set, in that order, because validation consumes
 * the set.
 */
#include "support/on_the_fly_seed_templates.hpp"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "recurrence/template/template_input.hpp"
#include "support/template_builder.hpp"

namespace trindle::test {
namespace seed_template_writing {

// The builder of both templates: states, sources and parameters described by value, each source
// with the engine's source-fill runtime template of its family.
class SeedTemplateWriter {
 public:
  SeedTemplateWriter()
      : b_(sha256(std::string_view("model")), sha256(std::string_view("pack")), sha256(std::string_view("catalog"))),
        none_(b_.sequence(TemplateSequenceOf::Values, {})),
        neutral_(b_.quantum_number_flow({})) {
    // The one coupling order of the model.
    b_.coupling_orders({{"QCD", 1}});
  }

  // Returns the builder's ID for the SHA-256 of `text`, not the digest itself; record fields hold
  // such IDs.
  std::uint32_t digest_of(std::string_view text) { return b_.digest(sha256(text)); }

  // A real external parameter `name` with prepared slot `prepared`.
  std::uint32_t mass_parameter(std::string_view name, std::uint32_t prepared) {
    TemplateParameterRecord parameter;
    parameter.template_string_id = b_.string(fmt::format("parameter:{}", name));
    parameter.name_string_id = b_.string(name);
    // The default is the exact complex number 125 + 0i, each part a numerator over a denominator.
    parameter.default_factor_id = b_.factor({ExactRational(125, 1), ExactRational(0, 1)});
    parameter.exact_expression_digest_id = kTemplateNone;
    parameter.dependency_sequence_id = none_;
    // The projection in three_scalars writes this slot number again as prepared_parameter_id, so
    // the two must agree.
    parameter.prepared_parameter_id = prepared;
    parameter.semantic_digest_id = digest_of(fmt::format("semantic:parameter:{}", name));
    return b_.parameter(parameter);
  }

  // Orientation is 0 for a particle, 1 for an antiparticle and 2 for a self-conjugate state;
  // statistics is 0 for a boson and 1 for a fermion. The colour is signed, so quark and antiquark,
  // which share the labels 2 and -2, differ by orientation and by 3 against -3.
  struct State {
    std::string_view name;
    std::int32_t particle = 0;
    std::int32_t anti_particle = 0;
    std::uint8_t orientation = 0;
    std::uint8_t statistics = 0;
    std::int32_t color = 1;
    std::uint32_t dimension = 1;
    std::string_view shape;  // the LC colour shape
  };
  // Adds the state together with its propagator and returns the draft ID. It also appends the
  // dimension and shape to two vectors that source() indexes with that ID, so IDs must run 0, 1,
  // 2, ... in call order: with quark, antiquark and gluon added in turn, ID 2 has to find the
  // gluon's "adjoint-segment".
  std::uint32_t current_state(const State& s) {
    std::vector<std::uint32_t> components;
    for (std::uint32_t k = 0; k < s.dimension; ++k) components.push_back(b_.string(fmt::format("c{}", k)));
    TemplateCurrentStateRecord state;
    state.template_string_id = b_.string(fmt::format("state:{}", s.name));
    state.particle_id = s.particle;
    state.anti_particle_id = s.anti_particle;
    // Only the first letter of the name is the species: "quark" gives "q", the species that the
    // pairing class of the projection names.
    state.species_string_id = b_.string(s.name.substr(0, 1));
    state.orientation = s.orientation;
    state.statistics = s.statistics;
    state.color_representation = s.color;
    state.basis_string_id = b_.string("helicity-basis");
    state.tensor_ordering_sequence_id = b_.sequence(TemplateSequenceOf::Strings, components);
    state.dimension = s.dimension;
    state.lc_color_shape_string_id = b_.string(s.shape);
    state.auxiliary_kind_string_id = kTemplateNone;
    state.mass_parameter_id = kTemplateNone;
    state.width_parameter_id = kTemplateNone;
    state.semantic_digest_id = digest_of(fmt::format("semantic:state:{}", s.name));
    dimensions_.push_back(s.dimension);
    shapes_.emplace_back(s.shape);
    const std::uint32_t id = b_.current_state(state);

    // Its identity propagator.
    TemplatePropagatorRecord propagator;
    propagator.template_string_id = b_.string(fmt::format("propagator:{}", s.name));
    propagator.state_template_id = id;
    // Zero goes with the absent evaluator, numerator and denominator below: the current passes
    // through unchanged.
    propagator.applies_propagator = 0;
    propagator.evaluator_binding_id = kTemplateNone;
    propagator.numerator_expression_digest_id = kTemplateNone;
    propagator.denominator_expression_digest_id = kTemplateNone;
    propagator.mass_parameter_id = kTemplateNone;
    propagator.width_parameter_id = kTemplateNone;
    propagator.gauge_string_id = kTemplateNone;
    propagator.linearity_proof_template_id = kTemplateNone;
    propagator.semantic_digest_id = digest_of(fmt::format("semantic:propagator:{}", s.name));
    b_.propagator(propagator);
    return id;
  }

  // `state` is the draft ID that current_state returned, and `crossing` is the complete JSON text
  // made by crossing_json. The one helicity value also serves as the spin state.
  struct Source {
    std::string_view name;
    std::uint32_t state = 0;
    std::string_view family;
    std::int32_t helicity = 0;
    std::string_view crossing;
    std::int32_t flavour = 0;
  };
  // Adds a source and the evaluator binding that fills it, each referring to the other: the
  // binding lists the source's template string, and the source holds the binding's ID. The state
  // must have been added before, otherwise the lookup below throws std::out_of_range.
  void source(const Source& s) {
    const std::uint32_t state_dimension = dimensions_.at(s.state);
    std::vector<std::uint32_t> layout;
    std::vector<std::uint32_t> expressions;
    // The output layout repeats the component names of the state's tensor ordering, with one
    // expression digest per component. A gluon source of dimension 4 gets c0 to c3 and four
    // digests.
    for (std::uint32_t k = 0; k < state_dimension; ++k) {
      layout.push_back(b_.string(fmt::format("c{}", k)));
      expressions.push_back(digest_of(fmt::format("expression:{}:{}", s.name, k)));
    }
    const std::string key = fmt::format("source-{}", s.name);
    const Sha256Digest signature = sha256(fmt::format("signature:{}", key));
    std::string runtime_template = fmt::format("trindle.source-fill.{}.v1:", s.family);
    // The name ends in the first 12 bytes of the signature digest as 24 hex digits. The binding
    // stores the same digest as its callable signature, so both must come from `signature`. The
    // two gluon sources share the family "vector" and differ only in this suffix.
    for (std::size_t k = 0; k < 12; ++k) runtime_template += fmt::format("{:02x}", signature[k]);
    const std::uint32_t template_string = b_.string(fmt::format("source:{}", s.name));

    TemplateEvaluatorBindingRecord binding;
    binding.resolver_key_string_id = b_.string(key);
    binding.contract_kind = 0;
    binding.callable_signature_digest_id = b_.digest(signature);
    // A source takes no input currents, so this sequence is empty and the momentum is its only
    // input.
    binding.input_state_sequence_id = none_;
    binding.output_state_template_id = s.state;
    binding.input_layout_sequence_id = b_.sequence(TemplateSequenceOf::Strings, {b_.string("momentum")});
    binding.output_layout_sequence_id = b_.sequence(TemplateSequenceOf::Strings, layout);
    binding.exact_expression_digest_sequence_id = b_.sequence(TemplateSequenceOf::Digests, expressions);
    binding.semantic_template_sequence_id = b_.sequence(TemplateSequenceOf::StringSet, {template_string});
    // No prepared kernel stands behind a source; the runtime template string names the callable
    // instead.
    binding.prepared_kernel_id = kTemplateNone;
    binding.callable_kind = 1;
    binding.runtime_template_string_id = b_.string(runtime_template);
    binding.semantic_digest_id = digest_of(fmt::format("semantic:binding:{}", key));

    // The seed shape is taken from the state, not from the caller, so a source and its state
    // cannot disagree about colour.
    const std::string shape = shapes_.at(s.state);
    TemplateSourceRecord source;
    source.template_string_id = template_string;
    source.state_template_id = s.state;
    source.crossing_string_id = b_.string(s.crossing);
    source.wavefunction_family_string_id = b_.string(s.family);
    source.helicity = s.helicity;
    source.spin_state = s.helicity;
    source.flavour_flow_id = b_.flavour_flow({s.flavour});
    source.quantum_number_flow_id = neutral_;
    source.lc_color_seed_shape_string_id = b_.string(shape);
    if (shape == "singlet-forest") {
      source.lc_color_seed_operation = 0;
      source.lc_color_seed_component_kind = 0xFF;
      source.lc_color_seed_component_role = 2;
    } else {
      // Every shape other than the singlet comes here. "adjoint-segment" gets component kind 1,
      // while the fundamental and antifundamental open strings both get 0.
      source.lc_color_seed_operation = 1;
      source.lc_color_seed_component_kind = shape == "adjoint-segment" ? 1 : 0;
      source.lc_color_seed_component_role = 0;
    }
    source.lc_color_seed_proof_digest_id = digest_of(fmt::format("seed-proof:{}", s.name));
    source.lc_color_seed_provenance_sequence_id = none_;
    source.wavefunction_expression_digest_id = digest_of(fmt::format("expression:source:{}", s.name));
    // The binding is added only now, when all its fields are set, and its new ID goes straight
    // into the source record.
    source.evaluator_binding_id = b_.evaluator_binding(binding);
    source.mass_parameter_id = kTemplateNone;
    source.width_parameter_id = kTemplateNone;
    source.semantic_digest_id = digest_of(fmt::format("semantic:source:{}", s.name));
    b_.source(source);
  }

  // Draft IDs obtained before this call must not be used with the returned set; look records up
  // with record_named.
  TemplateRecordSet finish() { return b_.finish(); }

 private:
  // Must stay declared before none_ and neutral_, which the constructor initializes by calls on
  // it.
  TemplateBuilder b_;
  std::uint32_t none_;
  std::uint32_t neutral_;
  // By draft state ID.
  std::vector<std::uint32_t> dimensions_;
  // Owns its text, because State holds only a view of the shape.
  std::vector<std::string> shapes_;
};

// The canonical ID of the record whose template string is `name`.
template <typename Record>
std::uint32_t record_named(const TemplateRecordSet& set, const std::vector<Record>& records, std::string_view name) {
  // The comparison covers the whole template string, so callers pass the prefix too:
  // "source:gluon+", not "gluon+". The first match wins.
  for (const Record& record : records) {
    if (set.strings.at(record.template_string_id) == name) return record.id;
  }
  // A misspelt name stops the fixture here instead of putting a wrong ID into the projection.
  throw std::logic_error(fmt::format("fixture record {} is missing", name));
}

// The finished template validated, with its sources' bindings mapped in the source role
// (executors 0, 1, ... in source order) and `projection(set)` as its projection.
template <typename Projection>
OnTheFlySeedTemplate seed_template(TemplateRecordSet set, Projection projection) {
  std::vector<PreparedDirectTemplateEntry> entries;
  for (const TemplateSourceRecord& source : set.sources) {
    PreparedDirectTemplateEntry entry;
    entry.role = static_cast<std::uint16_t>(DirectExecutorRole::Source);
    entry.evaluator_binding = source.evaluator_binding_id;
    // The size before the push is the executor number, so four sources get 0, 1, 2 and 3.
    entry.executor = static_cast<std::uint32_t>(entries.size());
    entries.push_back(entry);
  }
  // The projection has to be rendered while `set` is still whole, since the return statement moves
  // it into validation.
  std::string json = projection(set);
  PreparedDirectTemplateMapping mapping =
      build_prepared_direct_template_mapping(sha256(std::string_view("direct-template catalog")), entries);
  // OnTheFlySeedTemplate can be neither copied nor moved. Returning a temporary constructs it
  // directly in the caller's object; a named local returned from here would not compile.
  return OnTheFlySeedTemplate(validate_recurrence_template_input(template_input_of(std::move(set))),
                              std::move(mapping), std::move(json));
}

// The number 1 + 0i as exact fractions, their integers written as strings. It is passed to fmt as
// an argument, never as part of a format string, so its braces are not doubled.
constexpr std::string_view kUnitPhase =
    R"({"real_numerator": "1", "real_denominator": "1", "imag_numerator": "0", "imag_denominator": "1"})";

// A state of the projection, its phase 1.
std::string state_json(std::uint32_t index, std::int32_t helicity, std::uint32_t source, std::uint32_t current,
                       std::int32_t momentum_sign) {
  // The one `helicity` argument fills public_helicity, source_helicity and spin_state. It is not
  // read from the named source template, whose own helicity may have the opposite sign for a
  // crossed leg.
  return fmt::format(
      R"({{"state_index": {}, "public_helicity": {}, "source_helicity": {}, "source_template_id": {}, )"
      R"("current_state_template_id": {}, "momentum_sign": {}, "crossing_phase": {}, "spin_state": {}, )"
      R"("chirality": 0}})",
      index, helicity, helicity, source, current, momentum_sign, kUnitPhase, helicity);
}

// `states` is a list already joined with commas, and fmt prints the bool as true or false, which
// is valid JSON. Slots count from 0, while public labels start at 1.
std::string anchor_json(std::uint32_t slot, std::uint32_t label, bool initial, std::string_view states) {
  return fmt::format(R"({{"source_slot": {}, "public_label": {}, "is_initial": {}, "states": [{}]}})", slot, label,
                     initial, states);
}

// Apart from the digest, the arguments are JSON fragments inserted as they stand. The three lists
// come without their brackets, so an empty `parameters` gives [], whereas `pairing` is a whole
// value, either an object or null.
std::string projection_json(std::string_view digest, std::string_view permutation, std::string_view sources,
                            std::string_view parameters, std::string_view pairing) {
  return fmt::format(
      R"({{"schema_version": 1, "process_digest": "{}", "external_permutation": [{}], "external_sources": [{}], )"
      R"("parameter_projection": [{}], "coupling_order_policy": "minimal", )"
      R"("coupling_hierarchies": [{{"name": "QCD", "hierarchy": 1}}], "coupling_limits": [], )"
      R"("fermion_pairing": {}, "normalization": {{"factor": {}, "convention": "raw", "semantic_digest": "{}"}}}})",
      digest, permutation, sources, parameters, pairing, kUnitPhase, std::string(64, 'e'));
}

// `factor` multiplies both helicity and spin state. The scalar passes 1, having helicity 0; the
// quark and gluon sources pass -1, which turns helicity +1 into -1.
std::string crossing_json(std::string_view transform, std::int32_t factor) {
  return fmt::format(
      R"({{"momentum_transform": "{}", "helicity_factor": {}, "chirality_factor": 1, "spin_state_factor": {}, )"
      R"("phase": {}}})",
      transform, factor, factor, kUnitPhase);
}

// All three legs use the same source and state and differ only in slot, label and direction: the
// two initial legs have momentum sign -1, the final one +1. The mass parameter is reached only
// through the parameter projection.
OnTheFlySeedTemplate three_scalars() {
  SeedTemplateWriter w;
  w.mass_parameter("particle.25.mass", 0);
  const std::uint32_t scalar = w.current_state({"scalar", 25, 25, 2, 0, 1, 1, "singlet-forest"});
  w.source({"scalar", scalar, "scalar", 0, crossing_json("negate-four-momentum", 1), 25});
  return seed_template(w.finish(), [](const TemplateRecordSet& set) {
    const std::uint32_t source = record_named(set, set.sources, "source:scalar");
    const std::uint32_t state = record_named(set, set.current_states, "state:scalar");
    const std::uint32_t mass = record_named(set, set.parameters, "parameter:particle.25.mass");
    const std::string sources =
        fmt::format("{}, {}, {}", anchor_json(0, 1, true, state_json(0, 0, source, state, -1)),
                    anchor_json(1, 2, true, state_json(0, 0, source, state, -1)),
                    anchor_json(2, 3, false, state_json(0, 0, source, state, 1)));
    const std::string parameters =
        fmt::format(R"({{"parameter_template_id": {}, "prepared_parameter_id": 0, "component": 0}})", mass);
    return projection_json(std::string(64, 'a'), "0, 1, 2", sources, parameters, "null");
  });
}

// The gluon needs two sources, one per helicity, while quark and antiquark have a single state of
// helicity +1 each. The gluon takes slot 0, the quark slot 1 and the antiquark slot 2.
OnTheFlySeedTemplate quark_antiquark_gluon() {
  SeedTemplateWriter w;
  const std::uint32_t quark = w.current_state({"quark", 2, -2, 0, 1, 3, 4, "fundamental-open-string"});
  const std::uint32_t antiquark = w.current_state({"antiquark", 2, -2, 1, 1, -3, 4, "antifundamental-open-string"});
  const std::uint32_t gluon = w.current_state({"gluon", 21, 21, 2, 0, 8, 4, "adjoint-segment"});
  // One crossing for every source: momentum, helicity and spin state negated.
  const std::string crossing = crossing_json("negate-four-momentum", -1);
  w.source({"quark", quark, "fermion", 1, crossing, 2});
  w.source({"antiquark", antiquark, "fermion", 1, crossing, -2});
  w.source({"gluon-", gluon, "vector", -1, crossing, 21});
  w.source({"gluon+", gluon, "vector", 1, crossing, 21});
  return seed_template(w.finish(), [](const TemplateRecordSet& set) {
    // IDs are looked up in the finished set; `quark`, `antiquark` and `gluon` outside the callback
    // are draft IDs. The initial gluon is crossed, so its public helicity -1 comes from
    // "source:gluon+" and +1 from "source:gluon-".
    const std::uint32_t quark_state = record_named(set, set.current_states, "state:quark");
    const std::uint32_t antiquark_state = record_named(set, set.current_states, "state:antiquark");
    const std::uint32_t gluon_state = record_named(set, set.current_states, "state:gluon");
    // The initial gluon first, as the legs of a loadable seed come.
    const std::string sources = fmt::format(
        "{}, {}, {}",
        anchor_json(0, 1, true,
                    fmt::format("{}, {}",
                                state_json(0, -1, record_named(set, set.sources, "source:gluon+"), gluon_state, -1),
                                state_json(1, 1, record_named(set, set.sources, "source:gluon-"), gluon_state, -1))),
        anchor_json(1, 3, false, state_json(0, 1, record_named(set, set.sources, "source:quark"), quark_state, 1)),
        anchor_json(2, 4, false,
                    state_json(0, 1, record_named(set, set.sources, "source:antiquark"), antiquark_state, 1)));
    // The endpoints and the class name the quark by slot 1 and the antiquark by slot 2, so
    // reordering the anchors above means changing these numbers as well.
    const std::string pairing = fmt::format(
        R"({{"endpoints": [{{"source_slot": 1, "color_orientation": "fundamental", "contract_digest": "{}"}}, )"
        R"({{"source_slot": 2, "color_orientation": "antifundamental", "contract_digest": "{}"}}], )"
        R"("classes": [{{"species": "q", "proof_digest": "{}", "fundamental_source_slots": [1], )"
        R"("antifundamental_source_slots": [2]}}]}})",
        std::string(64, '1'), std::string(64, '2'), std::string(64, '3'));
    // The parameter list is empty because this template adds no parameter.
    return projection_json(std::string(64, 'b'), "1, 2, 0", sources, "", pairing);
  });
}

}  // namespace seed_template_writing

// `catalogs` refers to the view of the member `validated`, not of the moved-from argument. That
// works because members are initialized in declaration order, so `validated` has to stay declared
// before `catalogs`.
OnTheFlySeedTemplate::OnTheFlySeedTemplate(RecurrenceTemplate validated_template,
                                           PreparedDirectTemplateMapping mapping, std::string projection)
    : validated(std::move(validated_template)),
      catalogs(decode_template_catalogs(validated.view())),
      direct_templates(std::move(mapping)),
      projection_json(std::move(projection)) {}

OnTheFlySeedTemplate three_scalars_seed_template() { return seed_template_writing::three_scalars(); }

OnTheFlySeedTemplate quark_antiquark_gluon_seed_template() { return seed_template_writing::quark_antiquark_gluon(); }

}  // namespace trindle::test
