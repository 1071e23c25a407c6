// The `sources` section: the wavefunction of an external leg as a recurrence starts it, with the
// state it produces, its flows, its LC colour seed and the binding that evaluates it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/template/section_support.hpp"
#include "recurrence/template/template_sections.hpp"

namespace trindle {
namespace {

constexpr std::string_view kSourceLabel = "source";
// Lies outside the component kinds 0 to 2, so it can mark a seed that has no component kind. In
// the table below the singlet shape uses it.
constexpr std::uint8_t kSourceSeedNoComponent = 0xFF;

// The one seed each LC colour shape of the produced state admits.
struct SourceSeedOfShape {
  std::string_view shape;
  std::uint8_t operation;
  std::uint8_t component_kind;
  std::uint8_t component_role;
};

// The two open-string shapes share one triple, so a triple does not identify its shape and the
// search goes by shape. These are the same four shapes as in the representation table of
// section_support.cpp; a shape added there also needs a row here, or its sources will be refused.
constexpr std::array<SourceSeedOfShape, 4> kSourceSeedsOfShapes = {{
    {"singlet-forest", 0, kSourceSeedNoComponent, 2},
    {"fundamental-open-string", 1, 0, 0},
    {"antifundamental-open-string", 1, 0, 0},
    {"adjoint-segment", 1, 1, 0},
}};

// Matched by exact text, including case.
constexpr std::array<std::string_view, 6> kSourceWavefunctionFamilies = {"scalar", "fermion", "vector",
                                                                         "spin2",  "ghost",   "auxiliary"};

// A parameter row, or none.
void source_optional_parameter(std::uint32_t id, std::size_t parameter_count, std::string_view label) {
  if (id != kTemplateNone) template_index_check(id, parameter_count, label);
}

// Works in two stages: each field is first held to its own range, with its own message, then the
// three together are compared with the row of the shape. For "adjoint-segment" the values 1, 1, 0
// pass, while 1, 0, 0 are in range but reach the failure at the end.
void check_source_seed(const TemplateSourceRecord& source, std::string_view shape) {
  if (source.lc_color_seed_operation > 1) {
    fail(ErrorKind::InvalidArgument, "unsupported LC source seed operation {}",
         unsigned{source.lc_color_seed_operation});
  }
  // The no-component marker is exempted first, since as a number it is above 2.
  if (source.lc_color_seed_component_kind != kSourceSeedNoComponent && source.lc_color_seed_component_kind > 2) {
    fail(ErrorKind::InvalidArgument, "unsupported LC color component kind {}",
         unsigned{source.lc_color_seed_component_kind});
  }
  if (source.lc_color_seed_component_role > 2) {
    fail(ErrorKind::InvalidArgument, "unsupported LC color component role {}",
         unsigned{source.lc_color_seed_component_role});
  }
  for (const SourceSeedOfShape& seed : kSourceSeedsOfShapes) {
    if (seed.shape != shape) continue;
    if (source.lc_color_seed_operation == seed.operation &&
        source.lc_color_seed_component_kind == seed.component_kind &&
        source.lc_color_seed_component_role == seed.component_role) {
      return;
    }
    // A shape has one row, so a mismatch ends the search. It then meets the same failure as a
    // shape without a row.
    break;
  }
  fail(ErrorKind::InvalidArgument, "source LC color seed does not match its certified output shape");
}

}  // namespace

// Validates each source row against the tables it refers to and records its template string and
// semantic digest in the shared registers. The rows themselves are not changed or copied.
void read_sources(const RecurrenceTemplateInput& input, const TemplateCatalogs& catalogs,
                  TemplateRegisters& registers) {
  const std::span<const TemplateSourceRecord> sources(input.sources);
  const std::span<const std::string_view> strings(catalogs.strings);
  const std::span<const Sha256Digest> digests(catalogs.digests);
  check_record_section_order(kSourceLabel, sources);
  for (const TemplateSourceRecord& source : sources) {
    // The smallest i32 is reserved as a marker, so a source row may not carry it as an actual spin
    // state.
    if (source.spin_state == std::numeric_limits<std::int32_t>::min()) {
      fail(ErrorKind::InvalidArgument, "{} uses the reserved dynamic-union source-spin sentinel",
           "source template spin state");
    }
    // Claimed before the bounds lookups of the same two ids further down, so reuse is reported
    // ahead of an id outside the catalog.
    claim_template_string(registers, source.template_string_id, TemplateStringOwner::Source, kSourceLabel);
    claim_semantic_digest(registers, source.semantic_digest_id, kSourceLabel);

    // The row is kept because the seed checks below need its shape id and colour representation.
    const TemplateCurrentStateRecord& state = input.current_states[template_index_check(
        source.state_template_id, input.current_states.size(), "source state")];
    template_index_check(source.evaluator_binding_id, input.evaluator_bindings.size(), "source evaluator");
    template_index_check(source.flavour_flow_id, input.flavour_flow_ranges.size(), "source flavour flow");
    template_index_check(source.quantum_number_flow_id, input.quantum_number_flow_ranges.size(),
                         "source quantum-number flow");

    // Ids are compared here, not texts, so two catalog entries with equal text would still count
    // as different shapes.
    if (source.lc_color_seed_shape_string_id != state.lc_color_shape_string_id) {
      fail(ErrorKind::InvalidArgument, "source LC color seed shape does not match its current state");
    }
    const std::string_view shape =
        template_string_get(strings, source.lc_color_seed_shape_string_id, "source LC color seed shape");
    // This must come before the seed check. Once it passes, the shape is one of the four known
    // ones and fits the representation, such as "adjoint-segment" for 8, so the next call can fail
    // just on the seed fields.
    check_lc_shape_representation(shape, state.color_representation, "source LC color seed");
    check_source_seed(source, shape);
    template_digest_get(digests, source.lc_color_seed_proof_digest_id, "source LC color seed proof");
    // The sequence holds string ids as key, value, key, value. The pair check bounds those ids
    // itself, and an empty sequence passes.
    const std::span<const std::uint32_t> provenance =
        template_sequence_get(input, source.lc_color_seed_provenance_sequence_id, "source LC color seed provenance");
    check_key_value_pairs(strings, provenance, "source LC color seed provenance");

    // Mass and width are optional independently of each other: kTemplateNone passes, while another
    // id must name a parameter row.
    source_optional_parameter(source.mass_parameter_id, input.parameters.size(), "source mass parameter");
    source_optional_parameter(source.width_parameter_id, input.parameters.size(), "source width parameter");

    template_string_get(strings, source.template_string_id, "source template");
    template_string_get(strings, source.crossing_string_id, "source crossing");
    const std::string_view family =
        template_string_get(strings, source.wavefunction_family_string_id, "source wavefunction family");
    // The family must be one of the listed names; the text is quoted in the message because it
    // comes from the input.
    if (std::ranges::find(kSourceWavefunctionFamilies, family) == kSourceWavefunctionFamilies.end()) {
      fail(ErrorKind::InvalidArgument, "unsupported source wavefunction family {}", quoted(family));
    }

    template_digest_get(digests, source.wavefunction_expression_digest_id, "source wavefunction expression");
    template_digest_get(digests, source.semantic_digest_id, "source semantic digest");
  }
}

}  // namespace trindle
