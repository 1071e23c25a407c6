/*
 * Rebuilds the parameter schema that relation evidence is decoded against, then decodes and checks
 * that evidence. attach_relation_evidence drives the chain: template defaults, schema, leg codes,
 * context, decoder, check. The schema holds the same facts twice, as typed rows and as a JSON
 * document, and one loop fills both, so entry i of each describes runtime slot i. The context
 * takes the rows' values and the document's digest, so a changed key, number text or row order
 * changes the digest evidence is decoded against.
 */
#include "recurrence/builder_bridge/parameter_probe_schema.hpp"

#include <cmath>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/numerical_evidence/compressed_evidence.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/relation/numerical_evidence_checks.hpp"

namespace trindle::builder_bridge {
namespace parameter_probe_schema {

// The u32 column has no room for an empty cell, so its largest value stands for no prepared
// parameter. It must become an empty optional before it reaches the document, or it would appear
// there as a real ID.
constexpr std::uint32_t kAbsentPreparedParameter = 0xFFFFFFFFu;
constexpr std::uint8_t kDerivedParameterKind = 1;

// GMP's unsigned setters take an unsigned long, so the magnitude goes in as two 64-bit halves,
// which relies on that type having 64 bits. For -(2^64 + 5) the halves are 1 and 5: 1 is set,
// shifted to 2^64, 5 is added and the sign is applied last.
void set_integer(mpz_ptr out, ExactInteger value) {
  const bool negative = value < 0;
  // The cast comes before the negation because unsigned arithmetic wraps: -2^127 gives the
  // magnitude 2^127, which a signed 128-bit negation could not represent.
  unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  mpz_set_ui(out, static_cast<unsigned long>(magnitude >> 64));
  mpz_mul_2exp(out, out, 64);
  mpz_add_ui(out, out, static_cast<unsigned long>(magnitude & 0xFFFFFFFFFFFFFFFFull));
  if (negative) mpz_neg(out, out);
}

// The exact value of a 128-bit rational.
UnboundedRational unbounded_of(const ExactRational& value) {
  UnboundedRational out;
  set_integer(mpq_numref(out.gmp()), value.numerator);
  set_integer(mpq_denref(out.gmp()), value.denominator);
  // Writing the two parts directly bypasses GMP's normal form, which its rational arithmetic
  // expects: no common factor and a positive denominator. 2/-4 becomes -1/2 here. The denominator
  // must not be zero.
  mpq_canonicalize(out.gmp());
  return out;
}

}  // namespace parameter_probe_schema

// Each pass checks one row, fills `probe` and then derives the JSON object from `probe`, not from
// the raw row, so the two forms cannot disagree. No rows give an empty parameter list, not an
// error.
RuntimeParameterProbeSchema build_runtime_parameter_probe_schema(std::span<const BuilderParameterProjectionRow> rows,
                                                                 std::span<const ColumnRange> string_ranges,
                                                                 std::span<const std::uint8_t> string_bytes,
                                                                 std::span<const TemplateParameterDefault> defaults) {
  using namespace parameter_probe_schema;
  RuntimeParameterProbeSchema schema;
  JsonArray parameters;
  schema.rows.reserve(rows.size());
  parameters.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BuilderParameterProjectionRow& row = rows[i];
    // The slot must equal the row's position, which rules out gaps, duplicates and reordering at
    // once: slots 0, 1, 3 fail at i = 2. Later code can then use the position as the slot.
    if (row.runtime_slot != i) {
      fail(ErrorKind::InvalidArgument, "authenticated runtime parameter projection is not dense");
    }
    // Span indexing does no bounds check, so this test has to come before the lookup below.
    if (row.runtime_name_string_id >= string_ranges.size()) {
      fail(ErrorKind::InvalidArgument, "runtime-parameter name string range is absent");
    }
    const ColumnRange& name_range = string_ranges[row.runtime_name_string_id];
    const TableRange range =
        checked_table_range(name_range.start, name_range.count, string_bytes.size(), "runtime-parameter name string range");
    // The view borrows the input's bytes, and its range has just been checked against their
    // length. The probe takes its own copy, so the schema can outlive the input.
    const std::string_view name(reinterpret_cast<const char*>(string_bytes.data()) + range.start, range.size());
    if (!is_valid_utf8(name)) fail(ErrorKind::InvalidArgument, "runtime-parameter name is not UTF-8");
    if (row.parameter_template_id >= defaults.size()) {
      fail(ErrorKind::InvalidArgument, "runtime-parameter projection references an absent template");
    }
    const TemplateParameterDefault& parameter = defaults[row.parameter_template_id];
    RuntimeParameterProbeRow probe;
    probe.runtime_slot = row.runtime_slot;
    probe.runtime_name = std::string(name);
    probe.parameter_template_id = row.parameter_template_id;
    if (row.prepared_parameter_id != kAbsentPreparedParameter) probe.prepared_parameter_id = row.prepared_parameter_id;
    probe.component = row.component;
    // For a derived parameter neither the factor nor the component is looked at; the number and
    // its exact value keep their initial state.
    if (parameter.kind == kDerivedParameterKind) {
      probe.probe_policy = std::string(kDerivedParameterProbeRule);
    } else {
      if (!parameter.default_factor) {
        fail(ErrorKind::InvalidArgument, "material runtime parameter has no authenticated template default");
      }
      if (row.component > 1) fail(ErrorKind::InvalidArgument, "runtime-parameter component is not real or imaginary");
      // The component test above leaves 0 or 1, so the second branch can mean nothing but the
      // imaginary part.
      const ExactRational& part = row.component == 0 ? parameter.default_factor->real : parameter.default_factor->imag;
      const double nearest = rational_to_nearest_binary64(unbounded_of(part));
      if (std::isnan(nearest)) throw err_runtime_parameter_default_outside_binary64();
      if (std::isinf(nearest)) fail(ErrorKind::InvalidArgument, "authenticated runtime-parameter default is not finite binary64");
      probe.default_binary64 = nearest;
      // The context carries the exact value of the rounded number, not the template's fraction. A
      // default of 1/10 becomes 3602879701896397/36028797018963968, the value of the nearest
      // binary64.
      probe.exact_default = binary64_to_rational(nearest);
      probe.probe_policy = std::string(kPerturbedParameterProbeRule);
    }
    JsonObject object;
    object.emplace_back("runtime_slot", JsonValue(static_cast<std::uint64_t>(probe.runtime_slot)));
    object.emplace_back("runtime_name", JsonValue(probe.runtime_name));
    object.emplace_back("parameter_template_id", JsonValue(static_cast<std::uint64_t>(probe.parameter_template_id)));
    object.emplace_back("prepared_parameter_id", probe.prepared_parameter_id
                                                     ? JsonValue(static_cast<std::uint64_t>(*probe.prepared_parameter_id))
                                                     : JsonValue());
    object.emplace_back("component", JsonValue(static_cast<std::uint64_t>(probe.component)));
    // The hexadecimal text is made from the rounded number, the same one `exact_default` is
    // derived from, so document and rows agree.
    object.emplace_back("default_binary64", JsonValue(format_binary64_hex(probe.default_binary64)));
    object.emplace_back("probe_policy", JsonValue(probe.probe_policy));
    parameters.push_back(key_ordered_object(std::move(object)));
    // The move must stay last in the pass, since the JSON entries above still read `probe`.
    schema.rows.push_back(std::move(probe));
  }
  JsonObject document;
  document.emplace_back("abi", JsonValue(std::string(kRuntimeParameterSchemaAbi)));
  document.emplace_back("parameters", JsonValue(std::move(parameters)));
  schema.document = key_ordered_object(std::move(document));
  return schema;
}

NativeTemplateEvidenceContext runtime_parameter_evidence_context(const RuntimeParameterProbeSchema& schema,
                                                                 std::string process_id,
                                                                 std::vector<std::int32_t> physical_external_legs) {
  std::vector<RuntimeParameterDefault> defaults;
  defaults.reserve(schema.rows.size());
  // The position in this list is the runtime slot, because the schema builder accepted dense rows
  // alone; keep the order.
  for (const RuntimeParameterProbeRow& row : schema.rows) defaults.push_back({row.exact_default, row.probe_policy});
  return NativeTemplateEvidenceContext(canonical_json_sha256_hex(schema.document, kRuntimeParameterSchemaLabel),
                                       std::move(defaults), std::move(process_id), std::move(physical_external_legs),
                                       schema.document);
}

DirectLoweringOptions attach_relation_evidence(std::span<const std::uint8_t> evidence, DirectLoweringOptions options,
                                               const RecurrenceProcess& process, const RecurrenceTemplate& validated,
                                               std::string_view process_id) {
  const std::vector<TemplateParameterDefault> defaults = collect_template_parameter_defaults(validated);
  const trindle::RecurrenceBuilderInput& input = process.input;
  const RuntimeParameterProbeSchema schema =
      build_runtime_parameter_probe_schema(input.parameter_projection, input.string_ranges, input.string_bytes, defaults);
  std::vector<std::int32_t> legs;
  legs.reserve(input.external_legs.size());
  // The physical codes are taken, not the outgoing ones that the leg rows also have, and they stay
  // in row order.
  for (const trindle::BuilderExternalLegRow& leg : input.external_legs) legs.push_back(leg.physical_pdg);
  const NativeTemplateEvidenceContext context =
      runtime_parameter_evidence_context(schema, std::string(process_id), std::move(legs));
  NumericalRelationEvidence decoded = decode_compressed_relation_evidence(evidence, context);
  return check_numerical_relation_evidence(std::move(options), std::move(decoded));
}

}  // namespace trindle::builder_bridge
