// The recurrence artifact generator of the Python tests: writes a whole gluon recurrence artifact
// (tests/core/support/recurrence_artifact_generator.hpp) and prints, as one JSON object, what the
// artifact holds: the process key and expression, the plan's identities and header counts and
// every exact table of the plan, each row in the order of the exact-section dictionary.
//
//   recurrence-artifact-generator [--gluons N] [--strategy replay|union|contracted]
//                                 [--color expanded|symmetric-group]
//                                 [--plan hand-written|lowered|constructed|published CONTAINER]
//                                 [--direct-catalog CATALOG]
//                                 [--companion] [--key KEY] [--bootstrap-ready] DIRECTORY
//
// "--plan lowered" writes the plan the lowering makes of the gluon recurrence program instead of
// the hand-written plan; "--plan constructed" the plan it makes of the program that recurrence
// construction builds from the generated builder input on the model template (replay and union).
// "--plan published CONTAINER" packages the plan of the runtime container CONTAINER that a direct
// lowering published, as it stands, with the direct-template catalog CATALOG (the JSON file the
// lowering was given) in the kernel pack (support/published_plan_packaging.hpp); the gluons and the
// strategy are the plan's ("--gluons" and "--strategy" are ignored).
// "--companion" adds the process's helicity-selector companion (contracted colour with the
// symmetric-group payload only), through which one selected helicity evaluates
// on a persisted family; the description's "companion" tells whether it was written.
// "--bootstrap-ready" lays the artifact out for a bootstrap image of its process
// (tests/core/loading/bootstrapped_recurrence_artifact.hpp): an empty evaluator payload container
// "evaluators.kolvex", declared and named by the manifest extension "evaluator_payload_container",
// and "artifact.json" beginning with its artifact id, the runtime-payload identity of its
// payloads; no image is written.
//
//   recurrence-artifact-generator --process-set N,N,... [--default KEY] [--strategy ...] DIRECTORY
//
// writes instead one bootstrap-ready process-set artifact of the processes of those gluon counts,
// written apart and merged (tests/core/loading/recurrence_process_set.hpp): every process listed,
// KEY its default process (none without "--default"), its runtime record naming the execution-set
// manifest "execution-set.json"; it prints {"process_ids": [the keys in order]}.
//
//   recurrence-artifact-generator --declare-bootstrap IMAGE_FILE DIRECTORY
//
// writes the bytes of IMAGE_FILE as the bootstrap image of the process of the artifact in
// DIRECTORY ("processes/<key>/recurrence-bootstrap.bin", the key read from its "artifact.json"),
// declares it there with its own record in path order and recomputes the artifact id; it prints
// {"process_id": KEY, "path": the image's artifact-relative path}.
//
//   recurrence-artifact-generator --on-the-fly gg-gg|gg-ggg|gg-gggg|uux-gg|uux-ggg [--threads N]
//                                 [--color-accuracy lc|full|nlc] [--symmetric-group-color] DIRECTORY
//
// writes an on-the-fly artifact instead (tests/core/support/on_the_fly_artifact_generator.hpp) and
// prints its process key, expression, selector census, requested thread count and colour accuracy
// (a gluon process under "full" or "nlc" carries its colour-contraction companion).
//
//   recurrence-artifact-generator --kernel-pack DIRECTORY
//
// writes instead the generated artifacts' prepared kernel pack without its direct-template catalog (one
// portable JIT current vertex, kernel 0): DIRECTORY/eager-kernel-pack.json and its payloads under
// DIRECTORY/eager-kernels.
//
//   recurrence-artifact-generator --template-tables model
//
// prints instead the colour-ordered model's recurrence template input
// (tests/core/support/template_builder.hpp) as one JSON object: its "abi", its three envelope
// digests, its "tables", each table an object of columns in the input's column order, each column
// the list of its values (digests as lowercase hex), and the columns' NumPy "dtypes" by table and
// column; no artifact is written.
//
//   recurrence-artifact-generator --builder-tables NAME
//
// prints instead a generated recurrence builder input (tests/core/support/recurrence_builder_inputs.hpp)
// in its columnar form (tests/core/support/builder_input_columns.hpp) as one JSON object: its "abi",
// its declared "digest", its "tables" with their "dtypes" and, for a process with quarks, its
// "fermion_pairing_tables" with their "fermion_pairing_dtypes" and its "fermion_pairing_digest".
// Each table is an object of columns in the input's column order, each column the list of its
// values (32-byte rows as lowercase hex); the dtypes are the columns' NumPy dtype texts by table and
// column. NAME is "gluon-sample", "gluons:N:S", "quark-gluons:M:S" or "quark-pairs:M:two|same:S",
// S one of replay, union and contracted.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "artifact/open_manifest.hpp"
#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/recurrence_process_set.hpp"
#include "support/builder_input_columns.hpp"
#include "support/prepared_kernel_pack.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/recurrence_builder_inputs.hpp"
#include "support/temp_dir.hpp"
#include "support/template_builder.hpp"

namespace {

using trindle::DirectRecurrencePlan;

// Rows of numbers (or JSON texts) as nested JSON arrays.
template <typename Row, typename Fields>
std::string rows_json(std::span<const Row> rows, Fields fields) {
  // The length test works as the separator rule: while out is still the single character "[", no
  // comma is added, and after the first row it is longer. Two rows whose fields give "1,2" and
  // "3,4" become [[1,2],[3,4]], and an empty span becomes []. The fields callback supplies the
  // text inside the row's brackets, so it has to return comma-separated JSON values without
  // brackets of its own.
  std::string out = "[";
  for (const Row& row : rows) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('[');
    out.append(fields(row));
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

// This makes one flat list where rows_json makes a list of lists, for plan tables whose rows are
// single numbers. fmt prints std::uint8_t as a number and not as a character, so byte columns such
// as string_bytes come out as [65,66] and stay valid JSON. An empty span gives [].
template <typename T>
std::string values_json(std::span<const T> values) {
  return fmt::format("[{}]", fmt::join(values, ","));
}

// Enumerators are printed as their numbers, not as names. The cast to unsigned gives fmt a plain
// integer, so no formatter for the enum types is needed and a one-byte underlying type can't print
// as a character. Renumbering one of these enums therefore changes the printed rows.
std::string role(auto value) { return fmt::format("{}", static_cast<unsigned>(value)); }

// The rows carry no field names, so a reader knows a value by its position alone. Moving, adding
// or dropping an argument in one of the format calls below shifts the meaning of the values after
// it without an error here, and the consumer of the JSON has to change with it.
std::string plan_tables_json(const DirectRecurrencePlan& p) {
  using namespace trindle;
  // The result is a fragment and not a document of its own: each table is put down with a leading
  // comma, as in ,"currents":[...],"sources":[...]. description_json places it straight after the
  // closing bracket of "counts", where the first comma is needed, and adds the closing brace
  // itself.
  std::string out;
  const auto add = [&](std::string_view key, const std::string& json) {
    out += fmt::format(",\"{}\":{}", key, json);
  };
  // Twelve values a row, with node_kind at position 1 as a number. The stored values are printed
  // unchanged, including those of source_row and finalization_row, so a value the plan uses to
  // mark an absent row appears as that number and not as null.
  add("currents", rows_json(p.currents(), [](const DirectCurrentRow& r) {
        return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}", r.semantic_id, role(r.node_kind), r.stage,
                           r.state_template, r.component_base, r.component_count, r.momentum_form, r.selector_domain,
                           r.first_use, r.last_use, r.source_row, r.finalization_row);
      }));
  add("sources", rows_json(p.sources(), [](const DirectSourceRow& r) {
        return fmt::format("{},{},{},{},{},{},{}", r.external_slot, r.destination, r.momentum_form, r.template_index,
                           r.spin_state, r.exact_factor, r.selector_domain);
      }));
  add("contributions", rows_json(p.contributions(), [](const DirectContributionRow& r) {
        return fmt::format("{},{},{},{},{},{},{},{}", r.parent0, r.parent1, r.momentum0, r.momentum1, r.destination,
                           r.exact_factor, r.selector_domain, r.flags);
      }));
  add("finalizations", rows_json(p.finalizations(), [](const DirectFinalizationRow& r) {
        return fmt::format("{},{},{},{},{},{}", r.component_base, r.component_count, r.momentum_form, r.exact_factor,
                           r.selector_domain, r.flags);
      }));
  add("closures", rows_json(p.closures(), [](const DirectClosureRow& r) {
        return fmt::format("{},{},{},{},{},{},{},{},{},{}", r.parent0, r.parent1, r.momentum0, r.momentum1,
                           r.destination, r.exact_factor, r.component_factor_start, r.component_count,
                           r.selector_domain, r.flags);
      }));
  // The role and the operation stand at positions 1 and 2 as numbers, before the executor.
  // row_start and row_count close the row as a start and a length, not as a start and an end: a
  // start of 4 with a count of 3 covers rows 4, 5 and 6.
  add("row_groups", rows_json(p.row_groups(), [](const DirectRowGroup& r) {
        return fmt::format("{},{},{},{},{},{}", r.stage, role(r.role), role(r.operation), r.executor, r.row_start,
                           r.row_count);
      }));
  add("momentum_forms", rows_json(p.momentum_forms(), [](const DirectMomentumForm& r) {
        return fmt::format("{},{}", r.term_start, r.term_count);
      }));
  add("momentum_terms", rows_json(p.momentum_terms(), [](const DirectMomentumTerm& r) {
        return fmt::format("{},{}", r.source, r.coefficient);
      }));
  add("replay_targets", rows_json(p.replay_targets(), [](const DirectReplayTarget& r) {
        return fmt::format("{},{},{},{},{},{},{},{},{}", r.public_flow, r.representative, r.permutation_start,
                           r.permutation_count, r.helicity_map_start, r.helicity_map_count, r.phase_factor,
                           r.multiplicity, r.selector_domain);
      }));
  // These three tables hold bare numbers, so they are printed flat. Replay targets carry a start
  // and a count for the permutations and for the helicity map, and the lists are not cut up by
  // target here; a reader who wants one target's part has to slice them itself.
  add("source_permutations", values_json(p.source_permutations()));
  add("replay_momentum_signs", values_json(p.replay_momentum_signs()));
  add("replay_helicity_map", values_json(p.replay_helicity_map()));
  add("source_state_assignments", rows_json(p.source_state_assignments(), [](const DirectSourceStateAssignment& r) {
        return fmt::format("{},{}", r.source_slot, r.state_index);
      }));
  // Fourteen values a row, with the starts and the counts far apart: the embedding start is at
  // position 0 and its count at position 12, the projection start at 1 and its count at 13. A row
  // beginning 6,2 and ending 4,3 thus has embedding start 6 with count 4, and projection start 2
  // with count 3.
  add("source_dispatch_variants", rows_json(p.source_dispatch_variants(), [](const DirectSourceDispatchVariant& r) {
        return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}", r.embedding_start, r.projection_start,
                           r.source_row, r.domain, r.runtime_variant, r.source_state_index, r.source_template,
                           r.source_state, r.crossed_state, r.crossed_spin_state, r.direct_executor,
                           r.crossing_factor, r.embedding_count, r.projection_count);
      }));
  add("source_embeddings", rows_json(p.source_embeddings(), [](const DirectSourceEmbedding& r) {
        return fmt::format("{},{},{}", r.full_component, r.source_component, r.factor);
      }));
  add("source_projections", rows_json(p.source_projections(), [](const DirectSourceProjection& r) {
        return fmt::format("{},{}", r.source_component, r.full_component);
      }));
  add("resolved_source_selections",
      rows_json(p.resolved_source_selections(),
                [](const DirectResolvedSourceSelection& r) { return fmt::format("{},{}", r.slot, r.variant); }));
  // The range of closures comes first and the destination's own id third, so position 0 is a
  // closure start and not an identifier. The resolved helicities below follow the same habit:
  // three pairs of start and count, then the id at position 6 and the selector domain at position
  // 7.
  add("amplitude_destinations", rows_json(p.amplitude_destinations(), [](const DirectAmplitudeDestination& r) {
        return fmt::format("{},{},{},{},{},{}", r.closure_start, r.closure_count, r.id, r.sector, r.helicity,
                           r.selector_domain);
      }));
  add("resolved_helicities", rows_json(p.resolved_helicities(), [](const DirectResolvedHelicity& r) {
        return fmt::format("{},{},{},{},{},{},{},{}", r.source_state_start, r.source_state_count,
                           r.source_selection_start, r.source_selection_count, r.public_value_start,
                           r.public_value_count, r.id, r.selector_domain);
      }));
  add("public_helicities", values_json(p.public_helicities()));
  // Each factor becomes four quoted decimal texts: the real numerator and denominator, then the
  // imaginary ones. Text keeps the integers exact whatever their size, where a JSON number could
  // be rounded by a reader that parses it as floating point. A factor with real part 1/2 and
  // imaginary part 0/1 reads ["1","2","0","1"].
  add("exact_factors", rows_json(p.exact_factors(), [](const ExactComplexRational& z) {
        return fmt::format("\"{}\",\"{}\",\"{}\",\"{}\"", exact_integer_decimal_text(z.real.numerator),
                           exact_integer_decimal_text(z.real.denominator), exact_integer_decimal_text(z.imag.numerator),
                           exact_integer_decimal_text(z.imag.denominator));
      }));
  return out;
}

// The strategy name, the layout digest and the four counts are read from the plan held by the
// written artifact, not from the command line, so they also hold for a published plan. The counts
// stand in the order current arena components, amplitude destinations, parameter values, external
// sources.
std::string description_json(const trindle::test::GeneratedRecurrenceArtifact& a, bool companion) {
  const DirectRecurrencePlan& p = a.plan;
  // Doubled braces are fmt's escape for literal ones. The placeholder right after the counts'
  // bracket has no comma before it because plan_tables_json brings its own. fmt prints the bool
  // companion as true or false, which is already JSON, so it stands without quotes.
  return fmt::format(
      "{{\"process_id\":\"{}\",\"expression\":\"{}\",\"gluons\":{},\"strategy\":\"{}\",\"companion\":{},"
      "\"runtime_layout_digest\":\"{}\",\"counts\":[{},{},{},{}]{}}}\n",
      a.process_key, a.expression, a.gluons, trindle::recurrence_strategy_name(p.strategy()), companion,
      trindle::digest_to_text(p.runtime_layout_digest()), p.current_arena_components(), p.amplitude_destination_count(),
      p.parameter_value_count(), p.external_source_count(), plan_tables_json(p));
}

// A column of a template table: its name and the row field it lists.
template <typename Row, typename Field>
struct TemplateColumn {
  std::string_view name;
  // A pointer to member names the field once for the whole table, and it is applied to each row
  // when the column is listed. Its type also carries the field's C++ type as Field, from which the
  // column's dtype text is chosen at compile time.
  Field Row::*field;
};

// A table's columns as JSON twice: their values and their NumPy dtype texts.
struct TemplateTableJson {
  // Both members are complete JSON objects with the same keys in the same order. They are built
  // side by side so that a reader can pair each list of values with its dtype by name. The builder
  // input uses the same pair one level higher, for a whole set of tables.
  std::string values;
  std::string dtypes;
};

// The text is chosen at compile time from the field's type, so a column's declared dtype follows
// the record when a field changes its width. In NumPy's notation "|" means that byte order doesn't
// apply and "<" means little-endian; the digit is the size in bytes.
template <typename Field>
constexpr std::string_view template_dtype_text() {
  // A digest column has the dtype of its single bytes, although its values are printed as hex
  // texts. A reader has to decode each text into its bytes before applying "|u1"; the dtype alone
  // does not tell such a column from one of plain std::uint8_t numbers.
  if constexpr (std::is_same_v<Field, std::uint8_t> || std::is_same_v<Field, trindle::Sha256Digest>) {
    return "|u1";
  } else if constexpr (std::is_same_v<Field, std::uint32_t>) {
    return "<u4";
  } else if constexpr (std::is_same_v<Field, std::uint64_t>) {
    return "<u8";
  } else {
    // The assertion depends on Field, so it is checked only when this branch is taken. A record
    // field of a further type, for example std::uint16_t, stops the build here instead of being
    // labelled "<i4", and needs a branch of its own above.
    static_assert(std::is_same_v<Field, std::int32_t>);
    return "<i4";
  }
}

// The two overloads let one column writer serve numbers and digests alike: an integer is printed
// bare, a digest as text with its quotes included. Callers that place the result in a larger JSON
// text must therefore not add quotes of their own.
std::string template_value_json(std::integral auto value) { return fmt::format("{}", value); }
std::string template_value_json(const trindle::Sha256Digest& value) {
  return fmt::format("\"{}\"", trindle::digest_to_text(value));
}

// The table is turned from rows into columns. The columns form a parameter pack because their
// Field types differ and could not share one container. Rows with id 0, 1 and start 0, 2 give
// {"id":[0,1],"start":[0,2]}; the order of the arguments is the order of the columns in the JSON.
template <typename Row, typename... Fields>
TemplateTableJson template_table_json(const std::vector<Row>& rows, TemplateColumn<Row, Fields>... columns) {
  std::vector<std::string> values;
  std::vector<std::string> dtypes;
  // The explicit template parameter recovers the column's field type, which the dtype lookup
  // needs. Values and dtype are pushed in the same call, so the two lists can't get out of step. A
  // table without rows still gets its columns, each with an empty list and its dtype, from which a
  // reader can build empty arrays of the right type.
  const auto add = [&]<typename Field>(const TemplateColumn<Row, Field>& column) {
    std::vector<std::string> column_values;
    for (const Row& row : rows) column_values.push_back(template_value_json(row.*column.field));
    values.push_back(fmt::format("\"{}\":[{}]", column.name, fmt::join(column_values, ",")));
    dtypes.push_back(fmt::format("\"{}\":\"{}\"", column.name, template_dtype_text<Field>()));
  };
  (add(columns), ...);
  return {fmt::format("{{{}}}", fmt::join(values, ",")), fmt::format("{{{}}}", fmt::join(dtypes, ","))};
}

// A table that is a plain vector has no record and so no field name to take over; its single
// column is called "value". It still comes out as an object of columns, so a reader can treat it
// like the record tables. The element type must be one that the dtype lookup knows.
template <typename Value>
TemplateTableJson template_values_json(const std::vector<Value>& values) {
  return {fmt::format("{{\"value\":{}}}", values_json(std::span<const Value>(values))),
          fmt::format("{{\"value\":\"{}\"}}", template_dtype_text<Value>())};
}

// The template input as JSON; each table's columns named as the row record's fields (the
// parameters' `is_mutable` is the column "mutable").
std::string template_input_json(const trindle::RecurrenceTemplateInput& in) {
  using namespace trindle;
  // Each table is listed by hand, column by column. A field added to a record therefore stays out
  // of the JSON until it is added to the list below as well, whereas a removed or renamed field
  // stops the build. Values and dtypes are collected through the same helper, so both objects hold
  // the same table names.
  std::vector<std::string> tables;
  std::vector<std::string> dtypes;
  const auto add = [&](std::string_view name, const TemplateTableJson& json) {
    tables.push_back(fmt::format("\"{}\":{}", name, json.values));
    dtypes.push_back(fmt::format("\"{}\":{}", name, json.dtypes));
  };
// One token gives both the column's name and the member pointer, so the two can't disagree. The
// macro relies on a type called R in the enclosing scope, which is why each block below begins
// with its own alias. Renaming a record's field also renames the column the readers see.
#define TEMPLATE_COLUMN(field) TemplateColumn{#field, &R::field}
  {
    using R = TemplateCatalogHeaderRecord;
    add("catalog_header",
        template_table_json(in.catalog_header, TEMPLATE_COLUMN(schema_version), TEMPLATE_COLUMN(abi_string_id),
                            TEMPLATE_COLUMN(canonicalization_abi_string_id), TEMPLATE_COLUMN(exact_scalar_abi_string_id),
                            TEMPLATE_COLUMN(compiled_model_digest_id), TEMPLATE_COLUMN(prepared_kernel_pack_digest_id),
                            TEMPLATE_COLUMN(catalog_digest_id), TEMPLATE_COLUMN(parameter_count),
                            TEMPLATE_COLUMN(current_state_count), TEMPLATE_COLUMN(source_count),
                            TEMPLATE_COLUMN(quantum_flow_count), TEMPLATE_COLUMN(contact_orbit_certificate_count),
                            TEMPLATE_COLUMN(contact_orbit_step_count), TEMPLATE_COLUMN(transition_count),
                            TEMPLATE_COLUMN(propagator_count), TEMPLATE_COLUMN(closure_count),
                            TEMPLATE_COLUMN(color_contraction_count), TEMPLATE_COLUMN(symmetry_proof_count),
                            TEMPLATE_COLUMN(runtime_helicity_contract_count), TEMPLATE_COLUMN(evaluator_binding_count)));
  }
  {
    using R = TemplateIdentifiedRange;
    // Five tables share this record, so their column list is written once. They differ only in the
    // name under which they are added; a change to the list changes the layout of each of the
    // five.
    const auto ranges = [](const std::vector<R>& rows) {
      return template_table_json(rows, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(start), TEMPLATE_COLUMN(count));
    };
    add("coupling_order_ranges", ranges(in.coupling_order_ranges));
    add("flavour_flow_ranges", ranges(in.flavour_flow_ranges));
    add("i32_sequence_ranges", ranges(in.i32_sequence_ranges));
    add("quantum_number_flow_ranges", ranges(in.quantum_number_flow_ranges));
    add("u32_sequence_ranges", ranges(in.u32_sequence_ranges));
  }
  {
    using R = TemplateCouplingOrderTermRecord;
    add("coupling_order_terms", template_table_json(in.coupling_order_terms, TEMPLATE_COLUMN(set_id),
                                                    TEMPLATE_COLUMN(name_string_id), TEMPLATE_COLUMN(power)));
  }
  {
    using R = TemplateQuantumNumberFlowTermRecord;
    add("quantum_number_flow_terms",
        template_table_json(in.quantum_number_flow_terms, TEMPLATE_COLUMN(flow_id), TEMPLATE_COLUMN(name_string_id),
                            TEMPLATE_COLUMN(expression_string_id)));
  }
  // These are the flat value lists, stored without a record; each becomes a table with the single
  // column "value". string_bytes is printed as the numbers of its bytes, not as text, so no JSON
  // escaping comes into play.
  add("flavour_flow_values", template_values_json(in.flavour_flow_values));
  add("i32_sequence_values", template_values_json(in.i32_sequence_values));
  add("u32_sequence_values", template_values_json(in.u32_sequence_values));
  add("string_bytes", template_values_json(in.string_bytes));
  {
    using R = TemplateStringRange;
    add("string_ranges", template_table_json(in.string_ranges, TEMPLATE_COLUMN(start), TEMPLATE_COLUMN(count)));
  }
  {
    using R = TemplateDigestRecord;
    add("digest_catalog", template_table_json(in.digest_catalog, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(value)));
  }
  {
    using R = TemplateExactFactorRecord;
    add("exact_factors",
        template_table_json(in.exact_factors, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(real_numerator_string_id),
                            TEMPLATE_COLUMN(real_denominator_string_id), TEMPLATE_COLUMN(imag_numerator_string_id),
                            TEMPLATE_COLUMN(imag_denominator_string_id)));
  }
  {
    using R = TemplateParameterRecord;
    // The column "mutable" is spelled out because mutable is a C++ keyword and can't be a member's
    // name; the macro would have called the column "is_mutable". Readers depend on the shorter
    // name, so this entry must not be folded back into the macro form.
    add("parameters",
        template_table_json(in.parameters, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
                            TEMPLATE_COLUMN(name_string_id), TEMPLATE_COLUMN(kind), TEMPLATE_COLUMN(value_type),
                            TemplateColumn{"mutable", &R::is_mutable}, TEMPLATE_COLUMN(default_factor_id),
                            TEMPLATE_COLUMN(exact_expression_digest_id), TEMPLATE_COLUMN(dependency_sequence_id),
                            TEMPLATE_COLUMN(prepared_parameter_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateCurrentStateRecord;
    add("current_states",
        template_table_json(in.current_states, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
                            TEMPLATE_COLUMN(particle_id), TEMPLATE_COLUMN(anti_particle_id),
                            TEMPLATE_COLUMN(species_string_id), TEMPLATE_COLUMN(orientation),
                            TEMPLATE_COLUMN(statistics), TEMPLATE_COLUMN(color_representation),
                            TEMPLATE_COLUMN(basis_string_id), TEMPLATE_COLUMN(tensor_ordering_sequence_id),
                            TEMPLATE_COLUMN(dimension), TEMPLATE_COLUMN(chirality),
                            TEMPLATE_COLUMN(lc_color_shape_string_id), TEMPLATE_COLUMN(auxiliary_kind_string_id),
                            TEMPLATE_COLUMN(mass_parameter_id), TEMPLATE_COLUMN(width_parameter_id),
                            TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateSourceRecord;
    add("sources",
        template_table_json(
            in.sources, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id), TEMPLATE_COLUMN(state_template_id),
            TEMPLATE_COLUMN(crossing_string_id), TEMPLATE_COLUMN(wavefunction_family_string_id),
            TEMPLATE_COLUMN(helicity), TEMPLATE_COLUMN(spin_state), TEMPLATE_COLUMN(flavour_flow_id),
            TEMPLATE_COLUMN(quantum_number_flow_id), TEMPLATE_COLUMN(lc_color_seed_operation),
            TEMPLATE_COLUMN(lc_color_seed_shape_string_id), TEMPLATE_COLUMN(lc_color_seed_component_kind),
            TEMPLATE_COLUMN(lc_color_seed_component_role), TEMPLATE_COLUMN(lc_color_seed_proof_digest_id),
            TEMPLATE_COLUMN(lc_color_seed_provenance_sequence_id), TEMPLATE_COLUMN(wavefunction_expression_digest_id),
            TEMPLATE_COLUMN(evaluator_binding_id), TEMPLATE_COLUMN(mass_parameter_id),
            TEMPLATE_COLUMN(width_parameter_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateRuntimeHelicityContractRecord;
    // The links between the helicity tables are printed from both sides: a contract has the offset
    // and count of its variants while a variant has its contract_id, and a variant has offsets and
    // counts for embeddings and projections whose rows carry a variant_id. Nothing here checks
    // that the two sides agree; the rows are shown as they stand in the input.
    add("runtime_helicity_contracts",
        template_table_json(in.runtime_helicity_contracts, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
                            TEMPLATE_COLUMN(full_state_template_id), TEMPLATE_COLUMN(variant_offset),
                            TEMPLATE_COLUMN(variant_count), TEMPLATE_COLUMN(proof_algorithm_string_id),
                            TEMPLATE_COLUMN(proof_digest_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateRuntimeHelicityVariantRecord;
    add("runtime_helicity_variants",
        template_table_json(in.runtime_helicity_variants, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(contract_id),
                            TEMPLATE_COLUMN(source_template_id), TEMPLATE_COLUMN(source_state_template_id),
                            TEMPLATE_COLUMN(embedding_offset), TEMPLATE_COLUMN(embedding_count),
                            TEMPLATE_COLUMN(projection_offset), TEMPLATE_COLUMN(projection_count),
                            TEMPLATE_COLUMN(proof_digest_id)));
  }
  {
    using R = TemplateRuntimeHelicityEmbeddingRecord;
    add("runtime_helicity_embeddings",
        template_table_json(in.runtime_helicity_embeddings, TEMPLATE_COLUMN(variant_id),
                            TEMPLATE_COLUMN(full_component), TEMPLATE_COLUMN(source_component),
                            TEMPLATE_COLUMN(factor_id)));
  }
  {
    using R = TemplateRuntimeHelicityProjectionRecord;
    add("runtime_helicity_projections",
        template_table_json(in.runtime_helicity_projections, TEMPLATE_COLUMN(variant_id),
                            TEMPLATE_COLUMN(source_component), TEMPLATE_COLUMN(full_component)));
  }
  {
    using R = TemplateQuantumFlowRecord;
    add("quantum_flows",
        template_table_json(
            in.quantum_flows, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
            TEMPLATE_COLUMN(input_state_sequence_id), TEMPLATE_COLUMN(input_spin_sequence_id),
            TEMPLATE_COLUMN(input_flavour_sequence_id), TEMPLATE_COLUMN(input_quantum_sequence_id),
            TEMPLATE_COLUMN(flavour_flow_operation_string_id), TEMPLATE_COLUMN(quantum_number_flow_operation_string_id),
            TEMPLATE_COLUMN(coupling_order_set_id), TEMPLATE_COLUMN(result_state_template_id),
            TEMPLATE_COLUMN(result_spin_state), TEMPLATE_COLUMN(result_flavour_flow_id),
            TEMPLATE_COLUMN(result_quantum_number_flow_id), TEMPLATE_COLUMN(exact_coupling_factor_id),
            TEMPLATE_COLUMN(predicate_digest_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateContactOrbitCertificateRecord;
    add("contact_orbit_certificates",
        template_table_json(in.contact_orbit_certificates, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
                            TEMPLATE_COLUMN(algorithm_string_id), TEMPLATE_COLUMN(algorithm_version),
                            TEMPLATE_COLUMN(term_id), TEMPLATE_COLUMN(vertex_string_id),
                            TEMPLATE_COLUMN(particle_string_sequence_id), TEMPLATE_COLUMN(evaluator_class_string_id),
                            TEMPLATE_COLUMN(physical_leg_equivalence_sequence_id),
                            TEMPLATE_COLUMN(reconstruction_factor_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateContactOrbitStepRecord;
    add("contact_orbit_steps",
        template_table_json(in.contact_orbit_steps, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
                            TEMPLATE_COLUMN(certificate_id), TEMPLATE_COLUMN(stage), TEMPLATE_COLUMN(result_leg),
                            TEMPLATE_COLUMN(left_covered_leg_sequence_id),
                            TEMPLATE_COLUMN(right_covered_leg_sequence_id),
                            TEMPLATE_COLUMN(source_particle_leg_sequence_id), TEMPLATE_COLUMN(reconstruction_factor_id),
                            TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateTransitionRecord;
    add("transitions",
        template_table_json(
            in.transitions, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
            TEMPLATE_COLUMN(input_state_sequence_id), TEMPLATE_COLUMN(result_state_template_id),
            TEMPLATE_COLUMN(quantum_flow_template_id), TEMPLATE_COLUMN(evaluator_binding_id),
            TEMPLATE_COLUMN(canonical_input_order_sequence_id), TEMPLATE_COLUMN(momentum_convention_sequence_id),
            TEMPLATE_COLUMN(coupling_parameter_sequence_id), TEMPLATE_COLUMN(coupling_order_set_id),
            TEMPLATE_COLUMN(color_contraction_template_id), TEMPLATE_COLUMN(binding_coupling_factor_id),
            TEMPLATE_COLUMN(exact_factor_id), TEMPLATE_COLUMN(output_factor_source),
            TEMPLATE_COLUMN(equivalence_class_string_id), TEMPLATE_COLUMN(input_exchange_factor_id),
            TEMPLATE_COLUMN(output_projection_string_id), TEMPLATE_COLUMN(contact_orbit_step_sequence_id),
            TEMPLATE_COLUMN(contact_orbit_step_semantic_digest_sequence_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplatePropagatorRecord;
    add("propagators",
        template_table_json(in.propagators, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
                            TEMPLATE_COLUMN(state_template_id), TEMPLATE_COLUMN(applies_propagator),
                            TEMPLATE_COLUMN(evaluator_binding_id), TEMPLATE_COLUMN(numerator_expression_digest_id),
                            TEMPLATE_COLUMN(denominator_expression_digest_id), TEMPLATE_COLUMN(mass_parameter_id),
                            TEMPLATE_COLUMN(width_parameter_id), TEMPLATE_COLUMN(gauge_string_id),
                            TEMPLATE_COLUMN(linearity_proof_template_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateClosureRecord;
    // Closures and transitions have many columns in common but not the same list: the projection
    // column is projection_string_id here and output_projection_string_id there, and each table
    // has columns the other lacks. The two lists therefore have to be kept separately, and a
    // change to one does not carry over.
    add("closures",
        template_table_json(
            in.closures, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
            TEMPLATE_COLUMN(input_state_sequence_id), TEMPLATE_COLUMN(result_state_template_id),
            TEMPLATE_COLUMN(evaluator_binding_id), TEMPLATE_COLUMN(canonical_input_order_sequence_id),
            TEMPLATE_COLUMN(coupling_parameter_sequence_id), TEMPLATE_COLUMN(coupling_order_set_id),
            TEMPLATE_COLUMN(eligible_quantum_flow_sequence_id), TEMPLATE_COLUMN(color_contraction_template_id),
            TEMPLATE_COLUMN(binding_coupling_factor_id), TEMPLATE_COLUMN(exact_factor_id),
            TEMPLATE_COLUMN(output_factor_source), TEMPLATE_COLUMN(equivalence_class_string_id),
            TEMPLATE_COLUMN(input_exchange_factor_id), TEMPLATE_COLUMN(projection_string_id),
            TEMPLATE_COLUMN(component_coefficient_sequence_id), TEMPLATE_COLUMN(chirality_relation_string_id),
            TEMPLATE_COLUMN(metric_signature_string_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateColorContractionRecord;
    // The witnesses and the terms of a contraction are not nested into its row. The row keeps a
    // start and a count for each of the two tables below, and the rows there name their
    // contraction in color_contraction_id. Both output representation columns are printed for each
    // row, whatever has_output_representation says.
    add("color_contractions",
        template_table_json(in.color_contractions, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
                            TEMPLATE_COLUMN(rule_kind_string_id), TEMPLATE_COLUMN(input_representation_sequence_id),
                            TEMPLATE_COLUMN(has_output_representation), TEMPLATE_COLUMN(output_representation),
                            TEMPLATE_COLUMN(ordered_open_string_arity), TEMPLATE_COLUMN(exact_coefficient_factor_id),
                            TEMPLATE_COLUMN(witness_start), TEMPLATE_COLUMN(witness_count),
                            TEMPLATE_COLUMN(nc_term_start), TEMPLATE_COLUMN(nc_term_count),
                            TEMPLATE_COLUMN(expression_digest_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateLcColorTransitionWitnessRecord;
    add("lc_color_transition_witnesses",
        template_table_json(
            in.lc_color_transition_witnesses, TEMPLATE_COLUMN(color_contraction_id), TEMPLATE_COLUMN(ordinal),
            TEMPLATE_COLUMN(left_shape_string_id), TEMPLATE_COLUMN(right_shape_string_id),
            TEMPLATE_COLUMN(input_permutation), TEMPLATE_COLUMN(reverse_parent_mask),
            TEMPLATE_COLUMN(component_operation), TEMPLATE_COLUMN(result_component_kind),
            TEMPLATE_COLUMN(result_component_role), TEMPLATE_COLUMN(result_shape_string_id),
            TEMPLATE_COLUMN(exact_factor_id), TEMPLATE_COLUMN(proof_digest_id),
            TEMPLATE_COLUMN(input_port_pairing_sequence_id), TEMPLATE_COLUMN(result_port_binding_sequence_id),
            TEMPLATE_COLUMN(provenance_sequence_id)));
  }
  {
    using R = TemplateColorNcTermRecord;
    add("color_nc_terms", template_table_json(in.color_nc_terms, TEMPLATE_COLUMN(color_contraction_id),
                                              TEMPLATE_COLUMN(exponent), TEMPLATE_COLUMN(factor_id)));
  }
  {
    using R = TemplateSymmetryProofRecord;
    add("symmetry_proofs",
        template_table_json(in.symmetry_proofs, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(template_string_id),
                            TEMPLATE_COLUMN(proof_algorithm_string_id), TEMPLATE_COLUMN(subject_template_sequence_id),
                            TEMPLATE_COLUMN(input_permutation_sequence_id), TEMPLATE_COLUMN(exact_phase_factor_id),
                            TEMPLATE_COLUMN(expression_digest_sequence_id), TEMPLATE_COLUMN(witness_digest_id),
                            TEMPLATE_COLUMN(semantic_digest_id)));
  }
  {
    using R = TemplateEvaluatorBindingRecord;
    add("evaluator_bindings",
        template_table_json(
            in.evaluator_bindings, TEMPLATE_COLUMN(id), TEMPLATE_COLUMN(resolver_key_string_id),
            TEMPLATE_COLUMN(prepared_kernel_id), TEMPLATE_COLUMN(contract_kind),
            TEMPLATE_COLUMN(callable_signature_digest_id), TEMPLATE_COLUMN(input_state_sequence_id),
            TEMPLATE_COLUMN(output_state_template_id), TEMPLATE_COLUMN(input_layout_sequence_id),
            TEMPLATE_COLUMN(output_layout_sequence_id), TEMPLATE_COLUMN(exact_expression_digest_sequence_id),
            TEMPLATE_COLUMN(semantic_template_sequence_id), TEMPLATE_COLUMN(callable_kind),
            TEMPLATE_COLUMN(runtime_template_string_id), TEMPLATE_COLUMN(semantic_digest_id)));
  }
#undef TEMPLATE_COLUMN
  // The three digests come from template_value_json with their quotes, so their placeholders have
  // none, unlike the one for the abi. The table lists are joined here and wrapped in braces, which
  // leaves {} for an empty list. The newline ends the single line of output.
  return fmt::format(
      "{{\"abi\":\"{}\",\"catalog_digest\":{},\"compiled_model_digest\":{},\"prepared_kernel_pack_digest\":{},"
      "\"tables\":{{{}}},\"dtypes\":{{{}}}}}\n",
      in.abi, template_value_json(in.envelope.catalog_digest), template_value_json(in.envelope.compiled_model_digest),
      template_value_json(in.envelope.prepared_kernel_pack_digest), fmt::join(tables, ","), fmt::join(dtypes, ","));
}

// A column's values as JSON: one number per element, or one hex text per row of a 32-byte column.
std::string builder_column_json(const trindle::builder_bridge::BuilderColumn& column) {
  using trindle::builder_bridge::ColumnElementType;
  // The element type is known only at run time here, unlike in the template tables, so the typed
  // view is picked by a switch on the column's type. The result is a bare JSON list; the caller
  // adds the name and the dtype.
  const auto& elements = column.elements;
  // A shape with two dimensions is taken to mean rows of 32 bytes; the second extent itself is not
  // looked at. The other columns go on to the switch below and give one number per element.
  if (column.shape.size() == 2) {
    std::vector<std::string> rows;
    const std::span<const std::uint8_t> bytes = elements.bytes();
    // Testing at + 32 against the size keeps each copy inside the buffer. With 64 bytes the loop
    // takes the rows at 0 and 32 and stops at 64; with no bytes it doesn't run and the column is
    // []. Each row is copied into a digest so that the digest overload can write its quoted hex
    // text.
    for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
      trindle::Sha256Digest row;
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), row.size(), row.begin());
      rows.push_back(template_value_json(row));
    }
    return fmt::format("[{}]", fmt::join(rows, ","));
  }
  // There is no default case, which lets a compiler that warns about unhandled enumerators point
  // here when an element type is added. The return after the switch serves a value that matches
  // none of the cases.
  switch (column.type()) {
    case ColumnElementType::u8: return values_json(elements.elements_as<std::uint8_t>());
    case ColumnElementType::u32: return values_json(elements.elements_as<std::uint32_t>());
    case ColumnElementType::u64: return values_json(elements.elements_as<std::uint64_t>());
    case ColumnElementType::i32: return values_json(elements.elements_as<std::int32_t>());
  }
  return "[]";
}

// A table set as the JSON objects of its tables' columns and of their dtypes.
TemplateTableJson builder_table_set_json(const trindle::builder_bridge::NamedTableSet& set) {
  // Names and dtypes are read from the tables themselves, so a new builder table or column appears
  // in the output without a change here. The values and the dtypes of a column are pushed
  // together, which gives both objects the same keys in the same order.
  std::vector<std::string> tables;
  std::vector<std::string> dtypes;
  for (const trindle::builder_bridge::BuilderTable& table : set.tables()) {
    std::vector<std::string> values;
    std::vector<std::string> types;
    for (const trindle::builder_bridge::BuilderColumn& column : table.columns()) {
      values.push_back(fmt::format("\"{}\":{}", column.name, builder_column_json(column)));
      types.push_back(fmt::format("\"{}\":\"{}\"", column.name, column.dtype()));
    }
    tables.push_back(fmt::format("\"{}\":{{{}}}", table.name(), fmt::join(values, ",")));
    dtypes.push_back(fmt::format("\"{}\":{{{}}}", table.name(), fmt::join(types, ",")));
  }
  return {fmt::format("{{{}}}", fmt::join(tables, ",")), fmt::format("{{{}}}", fmt::join(dtypes, ","))};
}

std::string builder_input_json(const trindle::builder_bridge::RecurrenceBuilderInput& in) {
  const TemplateTableJson tables = builder_table_set_json(in.tables);
  // The presence of the pairing digest alone decides whether the three pairing keys are written.
  // Without it this text stays empty and the keys are absent, not null. With it the text begins
  // with a comma, because it is placed directly after the dtypes object.
  std::string pairing;
  if (in.fermion_pairing_digest) {
    const TemplateTableJson pairing_tables = builder_table_set_json(in.fermion_pairing_tables);
    pairing = fmt::format(
        ",\"fermion_pairing_tables\":{},\"fermion_pairing_dtypes\":{},\"fermion_pairing_digest\":\"{}\"",
        pairing_tables.values, pairing_tables.dtypes, *in.fermion_pairing_digest);
  }
  return fmt::format("{{\"abi\":\"{}\",\"digest\":\"{}\",\"tables\":{},\"dtypes\":{}{}}}\n", in.abi, in.digest,
                     tables.values, tables.dtypes, pairing);
}

// The generated builder input of a NAME of --builder-tables; none for an unknown name.
std::optional<trindle::RecurrenceBuilderInput> generated_builder_input(std::string_view name) {
  using trindle::RecurrenceStrategy;
  std::vector<std::string_view> parts;
  // The condition includes the end of the text, so an empty last part counts too and an empty name
  // gives one empty part; parts.back() below is thus always valid. For "gluons:5:union" the colons
  // are at 6 and 8, the last search is clamped to the length 14, and at becomes 15, which ends the
  // loop.
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t colon = std::min(name.find(':', at), name.size());
    parts.push_back(name.substr(at, colon - at));
    at = colon + 1;
  }
  // The part is copied into a string because strtoul needs a terminating null, while the view ends
  // in the middle of the name. Text that doesn't begin with a number gives 0, which goes on to the
  // builder as the count.
  const auto count = [](std::string_view text) {
    return static_cast<std::uint32_t>(std::strtoul(std::string(text).c_str(), nullptr, 10));
  };
  // The strategy is the last part in each form that has one, so it is read once before the forms
  // are told apart. It stays empty for any other word.
  std::optional<RecurrenceStrategy> strategy;
  if (parts.back() == "replay") strategy = RecurrenceStrategy::TopologyReplay;
  if (parts.back() == "union") strategy = RecurrenceStrategy::AllFlowUnion;
  if (parts.back() == "contracted") strategy = RecurrenceStrategy::ContractedColorUnion;
  // This name has no strategy part, so it must be tried before the test on the next line, which
  // would otherwise turn it away. After that test the strategy is known to be set and the forms
  // below can dereference it.
  if (parts.size() == 1 && parts[0] == "gluon-sample") return trindle::test::gluon_sample_builder_input();
  if (!strategy) return std::nullopt;
  if (parts.size() == 3 && parts[0] == "gluons") return trindle::test::gluon_builder_input(count(parts[1]), *strategy);
  if (parts.size() == 3 && parts[0] == "quark-gluons") {
    return trindle::test::quark_gluon_builder_input(count(parts[1]), *strategy);
  }
  // This is the one form with four parts. The third part must be exactly "two" or "same", and
  // "same" becomes the flag true: "quark-pairs:1:same:replay" calls the builder with count 1, true
  // and topology replay. Any other third part falls through to the empty result.
  if (parts.size() == 4 && parts[0] == "quark-pairs" && (parts[2] == "two" || parts[2] == "same")) {
    return trindle::test::quark_pair_builder_input(count(parts[1]), parts[2] == "same", *strategy);
  }
  return std::nullopt;
}

// The function does not return, so callers can use it where a value would otherwise be needed, as
// in the lambda that fetches an option's value. The problem text is printed with an explicit
// length because a string_view need not end in a null. It goes to stderr, which keeps stdout for
// the JSON.
[[noreturn]] void usage(std::string_view problem) {
  std::fprintf(stderr,
               "recurrence-artifact-generator: %.*s\nusage: recurrence-artifact-generator [--gluons N] "
               "[--strategy replay|union|contracted] [--color expanded|symmetric-group] "
               "[--plan hand-written|lowered|constructed|published CONTAINER] [--direct-catalog CATALOG] "
               "[--companion] [--key KEY] [--bootstrap-ready] DIRECTORY\n"
               "       recurrence-artifact-generator --process-set N,N,... [--default KEY] [--strategy ...] "
               "DIRECTORY\n"
               "       recurrence-artifact-generator --declare-bootstrap IMAGE_FILE DIRECTORY\n"
               "       recurrence-artifact-generator --kernel-pack DIRECTORY\n"
               "       recurrence-artifact-generator --template-tables model\n"
               "       recurrence-artifact-generator --builder-tables NAME\n",
               static_cast<int>(problem.size()), problem.data());
  // Status 2 means that the command line was refused; a failure while working is reported by
  // main's catch block with status 1.
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // This mode has its own option parser and gets the argument list untouched. It is recognised as
  // the first argument only; further back "--on-the-fly" reaches the loop below, which refuses it
  // as unexpected.
  if (argc > 1 && std::string_view(argv[1]) == "--on-the-fly") return trindle::test::on_the_fly_generator_main(argc, argv);
  using trindle::test::GluonColorPayload;
  using trindle::test::GluonPlanSource;
  using trindle::test::GluonRecurrenceStrategy;
  // The loop only records what was asked, and the work begins after it, so options may come in any
  // order. When several modes are asked for and the checks let them through, the order of the
  // branches in the try block decides which one runs.
  trindle::test::RecurrenceArtifactSpec spec;
  std::optional<std::filesystem::path> directory;
  std::optional<std::filesystem::path> bootstrap_image;
  bool template_tables = false;
  std::optional<std::string> builder_tables;
  bool bootstrap_ready = false;
  std::optional<std::filesystem::path> published_container;
  std::optional<std::filesystem::path> direct_catalog;
  std::optional<std::filesystem::path> kernel_pack;
  std::vector<std::uint32_t> process_set;
  std::optional<std::string> default_process;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Fetching a value moves i on, so the loop's own step then lands on the next option. arg was
    // taken before that and still names the option in the error message. The value is accepted
    // whatever it looks like: in "--key --companion" the key is the text "--companion".
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--gluons") {
      spec.gluons = static_cast<std::uint32_t>(std::strtoul(std::string(value()).c_str(), nullptr, 10));
    } else if (arg == "--strategy") {
      const std::string_view s = value();
      if (s == "replay") {
        spec.strategy = GluonRecurrenceStrategy::TopologyReplay;
      } else if (s == "union") {
        spec.strategy = GluonRecurrenceStrategy::AllFlowUnion;
      } else if (s == "contracted") {
        spec.strategy = GluonRecurrenceStrategy::Contracted;
      } else {
        usage(fmt::format("unknown strategy {}", s));
      }
    } else if (arg == "--color") {
      const std::string_view c = value();
      if (c == "expanded") {
        spec.color_payload = GluonColorPayload::Expanded;
      } else if (c == "symmetric-group") {
        spec.color_payload = GluonColorPayload::SymmetricGroup;
      } else {
        usage(fmt::format("unknown colour payload {}", c));
      }
    } else if (arg == "--plan") {
      const std::string_view plan = value();
      if (plan == "hand-written") {
        spec.plan_source = GluonPlanSource::HandWritten;
      } else if (plan == "lowered") {
        spec.plan_source = GluonPlanSource::Lowered;
      } else if (plan == "constructed") {
        spec.plan_source = GluonPlanSource::Constructed;
      } else if (plan == "published") {
        spec.plan_source = GluonPlanSource::Published;
        // This option takes two values, so value() is called a second time and i has moved by two
        // in all. A missing container path is reported under the name "--plan", since arg has not
        // changed.
        published_container = std::filesystem::path(value());
      } else {
        usage(fmt::format("unknown plan {}", plan));
      }
    } else if (arg == "--kernel-pack") {
      kernel_pack = std::filesystem::path(value());
    } else if (arg == "--direct-catalog") {
      direct_catalog = std::filesystem::path(value());
    } else if (arg == "--companion") {
      spec.helicity_selector_companion = true;
    } else if (arg == "--bootstrap-ready") {
      bootstrap_ready = true;
    } else if (arg == "--declare-bootstrap") {
      bootstrap_image = std::filesystem::path(value());
    } else if (arg == "--template-tables") {
      if (value() != "model") usage("--template-tables knows only the template \"model\"");
      template_tables = true;
    } else if (arg == "--builder-tables") {
      // The name is not checked here. It is parsed when the input is built, and an unknown one is
      // refused there.
      builder_tables = std::string(value());
    } else if (arg == "--key") {
      spec.process_key = std::string(value());
    } else if (arg == "--process-set") {
      const std::string counts(value());
      // The list is split like the names of --builder-tables: for "4,5" the comma is at 1, then
      // the search is clamped to the length 3, and at becomes 4, which ends the loop after 4 and
      // 5. At least one count is pushed, so a non-empty process_set also tells that the option was
      // given.
      for (std::size_t at = 0; at <= counts.size();) {
        const std::size_t comma = std::min(counts.find(',', at), counts.size());
        process_set.push_back(static_cast<std::uint32_t>(std::strtoul(counts.substr(at, comma - at).c_str(), nullptr, 10)));
        at = comma + 1;
      }
    } else if (arg == "--default") {
      default_process = std::string(value());
    } else if (!arg.starts_with("--") && !directory) {
      // The first bare argument is the directory. A second one fails the test for an unset
      // directory and falls to the refusal below, as does an unknown option.
      directory = std::filesystem::path(arg);
    } else {
      usage(fmt::format("unexpected argument {}", arg));
    }
  }
  // The template and builder modes only print, and the kernel pack option brings its own
  // directory, so these three are the ones that may go without the bare argument.
  if (!directory && !template_tables && !builder_tables && !kernel_pack) usage("no output directory");
  if (bootstrap_image && (template_tables || bootstrap_ready)) usage("--declare-bootstrap takes only a directory");
  if (default_process && process_set.empty()) usage("--default goes with --process-set");
  // Comparing the two has_value results catches both halves of the pair: a container without a
  // catalog and a catalog without a container. With both or neither the comparison is equal and
  // the run goes on.
  if (published_container.has_value() != direct_catalog.has_value()) {
    usage("--plan published and --direct-catalog go together");
  }
  try {
    if (bootstrap_image) {
      // The directory is not created in this mode, because it must already hold the artifact.
      // canonical throws when the path doesn't exist, which ends the run with status 1.
      const std::filesystem::path root = std::filesystem::canonical(*directory);
      // The image is declared for the first process in the manifest. With no process, at(0) throws
      // and nothing has been written yet.
      const std::string key = trindle::open_artifact_manifest(root).manifest.processes.at(0).id;
      // The string owns the bytes that as_bytes passes on, so it must stay alive until the image
      // has been declared.
      const std::string image = trindle::test::read_file(*bootstrap_image);
      const std::filesystem::path path =
          trindle::test::declare_recurrence_bootstrap_image(root, key, trindle::as_bytes(image));
      // The path is made relative by comparing its parts with those of root, without looking at
      // the disk, and generic_string writes it with forward slashes on any platform.
      const std::string printed =
          fmt::format("{{\"process_id\":\"{}\",\"path\":\"{}\"}}\n", key, path.lexically_relative(root).generic_string());
      std::fwrite(printed.data(), 1, printed.size(), stdout);
      return 0;
    }
    if (!process_set.empty()) {
      // The processes start as copies of the spec from the command line, so the strategy and the
      // other options hold for the whole set. Only the gluon count then differs: "--process-set
      // 4,5" makes two specs with 4 and 5 gluons, whatever --gluons said.
      std::vector<trindle::test::RecurrenceArtifactSpec> specs(process_set.size(), spec);
      for (std::size_t p = 0; p < specs.size(); ++p) specs[p].gluons = process_set[p];
      // The directory has to be created before canonical is called on it, since canonical fails on
      // a missing path. The same order is needed for the single artifact further down.
      std::filesystem::create_directories(*directory);
      const std::vector<std::string> keys = trindle::test::write_recurrence_process_set(
          std::filesystem::canonical(*directory), specs, default_process);
      const std::string printed =
          fmt::format("{{\"process_ids\":{}}}\n", trindle::test::json_string_list(keys));
      std::fwrite(printed.data(), 1, printed.size(), stdout);
      return 0;
    }
    // This branch leaves its files as the result and prints nothing to stdout, unlike the others.
    if (kernel_pack) {
      const trindle::test::PreparedPackFiles pack =
          trindle::test::write_prepared_kernel_pack("jit", {trindle::test::current_vertex_spec(0, 2, 2)});
      trindle::test::write_pack_files(pack, *kernel_pack / "eager-kernel-pack.json", *kernel_pack / "eager-kernels");
      return 0;
    }
    if (builder_tables) {
      const std::optional<trindle::RecurrenceBuilderInput> rows = generated_builder_input(*builder_tables);
      // usage ends the process through std::exit, not through an exception, so the catch block
      // below is not entered and an unknown name gives status 2. After this line rows is known to
      // hold an input.
      if (!rows) usage(fmt::format("unknown builder input {}", *builder_tables));
      const std::string json = builder_input_json(trindle::test::columnar_builder_input(*rows));
      std::fwrite(json.data(), 1, json.size(), stdout);
      return 0;
    }
    if (template_tables) {
      const std::string json =
          template_input_json(trindle::test::template_input_of(trindle::test::colour_ordered_model_template()));
      std::fwrite(json.data(), 1, json.size(), stdout);
      return 0;
    }
    if (published_container) {
      // The published plan decides the gluons and the strategy.
      spec.published = std::make_shared<const trindle::test::PublishedRecurrencePlan>(
          trindle::test::read_published_recurrence_plan(*published_container, *direct_catalog));
      // The count of external sources stands for the number of gluons and replaces the one given
      // by --gluons. It has to be set before the artifact is written, because the writer works
      // from the spec. The strategy needs a translation, since the plan and the spec use different
      // enum types for it.
      spec.gluons = spec.published->plan.external_source_count();
      spec.strategy = spec.published->plan.strategy() == trindle::RecurrenceStrategy::AllFlowUnion
                          ? GluonRecurrenceStrategy::AllFlowUnion
                          : GluonRecurrenceStrategy::TopologyReplay;
    }
    std::filesystem::create_directories(*directory);
    const trindle::test::GeneratedRecurrenceArtifact artifact =
        trindle::test::write_recurrence_artifact(std::filesystem::canonical(*directory), spec);
    // The rearrangement works on the finished artifact on disk, so it has to follow the writing.
    // The description is made from the artifact object in memory and is the same with or without
    // it.
    if (bootstrap_ready) trindle::test::make_recurrence_artifact_bootstrap_ready(artifact.root);
    const std::string description = description_json(artifact, spec.helicity_selector_companion);
    // Printing comes last, after the files are written and the text is complete. A failure before
    // this point leaves stdout empty, so a reader never has to deal with half a JSON object from
    // an exception.
    std::fwrite(description.data(), 1, description.size(), stdout);
    return 0;
  } catch (const std::exception& error) {
    // Failures of the file system, of the artifact writers and of reading the inputs arrive here
    // as exceptions. Files written before the failure are not removed by this handler, so the
    // directory may hold part of an artifact when the status is 1.
    std::fprintf(stderr, "recurrence-artifact-generator: %s\n", error.what());
    return 1;
  }
}
