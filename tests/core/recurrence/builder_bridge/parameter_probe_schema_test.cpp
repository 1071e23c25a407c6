// The runtime-parameter probe schema rebuilt from the authenticated inputs: its rows, its document
// and digest, each refusal, and the context it gives the evidence: the schema of the golden
// evidence's one parameter, rebuilt from its exact template default, is the producer's, and the
// golden evidence validates against it.
#include "recurrence/builder_bridge/parameter_probe_schema.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/numerical_evidence/compressed_evidence.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/evidence_fixture.hpp"
#include "support/constructed_gluon_program.hpp"
#include "support/outcome.hpp"

namespace trindle::builder_bridge {
namespace parameter_probe_schema_test {
namespace {

using test::invalid_argument;
using test::ok;
using test::outcome_of;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct Catalog {
  std::vector<ColumnRange> ranges;
  std::vector<std::uint8_t> bytes;
};

// The strings one after another, each its own range.
Catalog catalog_of(const std::vector<std::string>& names) {
  Catalog out;
  for (const std::string& name : names) {
    out.ranges.push_back({out.bytes.size(), name.size()});
    out.bytes.insert(out.bytes.end(), name.begin(), name.end());
  }
  return out;
}

TemplateParameterDefault material(ExactRational real, ExactRational imag = ExactRational()) {
  return {0, ExactComplexRational{real, imag}};
}
const TemplateParameterDefault kDerived{1, std::nullopt};

RuntimeParameterProbeSchema build(const std::vector<BuilderParameterProjectionRow>& rows, const Catalog& catalog,
                                  const std::vector<TemplateParameterDefault>& defaults) {
  return build_runtime_parameter_probe_schema(rows, catalog.ranges, catalog.bytes, defaults);
}

TEST(ParameterProbeSchema, RowsAndDocument) {
  const Catalog catalog = catalog_of({"mass", "width", "gs"});
  const std::vector<TemplateParameterDefault> defaults = {material(ExactRational(1, 3), ExactRational(-5, 2)), kDerived};
  const RuntimeParameterProbeSchema schema =
      build({{0, 2, 1, kNone, 7}, {1, 0, 0, 4, 0}, {2, 1, 0, 5, 1}}, catalog, defaults);
  ASSERT_EQ(schema.rows.size(), 3u);

  // A derived parameter: any component, default 0, its own policy; the absent prepared ID is null.
  const RuntimeParameterProbeRow& derived = schema.rows[0];
  EXPECT_EQ(derived.runtime_name, "gs");
  EXPECT_EQ(derived.component, 7u);
  EXPECT_FALSE(derived.prepared_parameter_id.has_value());
  EXPECT_EQ(derived.default_binary64, 0.0);
  EXPECT_TRUE(derived.exact_default.is_zero());
  EXPECT_EQ(derived.probe_policy, "derived-overwritten-fixed-zero-v1");

  // One third becomes the nearest binary64 value, and its exact default is that value's, not 1/3.
  const RuntimeParameterProbeRow& third = schema.rows[1];
  EXPECT_EQ(third.default_binary64, 1.0 / 3.0);
  EXPECT_EQ(third.exact_default, binary64_to_rational(1.0 / 3.0));
  EXPECT_NE(third.exact_default, UnboundedRational(1) / UnboundedRational(3));
  EXPECT_EQ(third.prepared_parameter_id, std::optional<std::uint32_t>(4));
  EXPECT_EQ(third.probe_policy, "native-template-default-perturbed-v1");
  // Component 1 selects the imaginary part.
  EXPECT_EQ(schema.rows[2].default_binary64, -2.5);

  EXPECT_EQ(to_json_text(schema.document),
            R"({"abi":"velmorra-recurrence-runtime-parameter-schema-v2","parameters":[)"
            R"({"component":7,"default_binary64":"0x0.0p+0","parameter_template_id":1,"prepared_parameter_id":null,)"
            R"("probe_policy":"derived-overwritten-fixed-zero-v1","runtime_name":"gs","runtime_slot":0},)"
            R"({"component":0,"default_binary64":"0x1.5555555555555p-2","parameter_template_id":0,"prepared_parameter_id":4,)"
            R"("probe_policy":"native-template-default-perturbed-v1","runtime_name":"mass","runtime_slot":1},)"
            R"({"component":1,"default_binary64":"-0x1.4000000000000p+1","parameter_template_id":0,"prepared_parameter_id":5,)"
            R"("probe_policy":"native-template-default-perturbed-v1","runtime_name":"width","runtime_slot":2}]})");

  // No rows: an empty parameter list, still digested.
  const RuntimeParameterProbeSchema empty = build({}, catalog, defaults);
  EXPECT_EQ(to_json_text(empty.document), R"({"abi":"velmorra-recurrence-runtime-parameter-schema-v2","parameters":[]})");
  EXPECT_EQ(runtime_parameter_evidence_context(empty, "p", {1}).runtime_parameter_schema_sha256,
            canonical_json_sha256_hex(empty.document, "schema"));
}

TEST(ParameterProbeSchema, RefusalsInRowOrder) {
  const Catalog catalog = catalog_of({"mass", std::string("\xff", 1)});
  Catalog short_catalog = catalog;
  short_catalog.ranges.push_back({3, 4});  // past the 5 string bytes
  const std::vector<TemplateParameterDefault> defaults = {material(ExactRational(2, 1)), {0, std::nullopt}};
  struct Case {
    std::string name;
    std::vector<BuilderParameterProjectionRow> rows;
    test::Outcome expected;
  };
  const std::vector<Case> cases = {
      {"slots-0-2", {{0, 0, 0, 1, 0}, {2, 0, 0, 1, 0}},
       invalid_argument("authenticated runtime parameter projection is not dense")},
      {"name-string-absent", {{0, 3, 0, 1, 0}}, invalid_argument("runtime-parameter name string range is absent")},
      {"name-range-outside", {{0, 2, 0, 1, 0}},
       invalid_argument("runtime-parameter name string range range 3..7 exceeds table length 5")},
      {"name-not-utf8", {{0, 1, 0, 1, 0}}, invalid_argument("runtime-parameter name is not UTF-8")},
      {"template-absent", {{0, 0, 2, 1, 0}},
       invalid_argument("runtime-parameter projection references an absent template")},
      {"material-without-default", {{0, 0, 1, 1, 0}},
       invalid_argument("material runtime parameter has no authenticated template default")},
      {"material-component-2", {{0, 0, 0, 1, 2}},
       invalid_argument("runtime-parameter component is not real or imaginary")},
      {"first-failure-decides", {{0, 0, 0, 1, 2}, {5, 0, 0, 1, 0}},
       invalid_argument("runtime-parameter component is not real or imaginary")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome_of([&] { build(c.rows, short_catalog, defaults); }), c.expected) << c.name;
  }
}

TEST(ParameterProbeSchema, DigestFollowsValuesNotInsertionOrder) {
  const Catalog catalog = catalog_of({"mass"});
  const RuntimeParameterProbeSchema schema = build({{0, 0, 0, 1, 0}}, catalog, {material(ExactRational(3, 1))});
  const std::string digest = runtime_parameter_evidence_context(schema, "p", {1}).runtime_parameter_schema_sha256;
  // The same members inserted in reverse order.
  JsonObject reversed = schema.document.as_object();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(canonical_json_sha256_hex(JsonValue(std::move(reversed)), "schema"), digest);
  const RuntimeParameterProbeSchema other = build({{0, 0, 0, 1, 0}}, catalog, {material(ExactRational(4, 1))});
  EXPECT_NE(runtime_parameter_evidence_context(other, "p", {1}).runtime_parameter_schema_sha256, digest);
}

// The golden evidence's one parameter, "aEWM1" (template 0, prepared ID 3), with the exact template
// default 132.507: the rebuilt context is the producer's, and the evidence decodes against it.
TEST(ParameterProbeSchema, GoldenEvidenceContextRebuilt) {
  const NativeTemplateEvidenceContext golden = evidence_fixture::golden_context();
  const RuntimeParameterProbeSchema schema =
      build({{0, 0, 0, 3, 0}}, catalog_of({"aEWM1"}), {material(ExactRational(132507, 1000))});
  const NativeTemplateEvidenceContext context =
      runtime_parameter_evidence_context(schema, golden.process_id, golden.physical_external_legs);
  EXPECT_EQ(context.runtime_parameter_schema, golden.runtime_parameter_schema);
  EXPECT_EQ(context.runtime_parameter_schema_sha256, golden.runtime_parameter_schema_sha256);
  ASSERT_EQ(context.runtime_parameter_defaults.size(), 1u);
  EXPECT_EQ(context.runtime_parameter_defaults[0].value, golden.runtime_parameter_defaults[0].value);
  EXPECT_EQ(context.runtime_parameter_defaults[0].rule, golden.runtime_parameter_defaults[0].rule);
  const std::string text = evidence_fixture::fixture_text("evidence.json");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(decode_compressed_relation_evidence(bytes, context).relations.size(), 2u);
}

// The intake on a real process and template: the schema is rebuilt from them, and evidence made for
// another process is refused by the decoder with the schema's Integrity error, before any options
// check; empty bytes are refused first.
TEST(ParameterProbeSchema, AttachRebuildsTheContextFromProcessAndTemplate) {
  const test::ConstructedGluonProgram gluons = test::construct_gluon_program(4, RecurrenceStrategy::TopologyReplay);
  const RecurrenceTemplate& model = test::constructed_gluon_model();
  const trindle::RecurrenceBuilderInput& input = gluons.process->input;
  const RuntimeParameterProbeSchema schema = build_runtime_parameter_probe_schema(
      input.parameter_projection, input.string_ranges, input.string_bytes, collect_template_parameter_defaults(model));
  EXPECT_EQ(schema.rows.size(), input.parameter_projection.size());

  DirectLoweringOptions options;
  options.relation_discovery_mode = RelationDiscoveryMode::CertifiedReuse;
  const std::string text = evidence_fixture::fixture_text("evidence.json");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The evidence's own process ID, so that its source semantics pass and its schema is compared.
  const std::string process_id = evidence_fixture::golden_context().process_id;
  EXPECT_EQ(outcome_of([&] { attach_relation_evidence(bytes, options, *gluons.process, model, process_id); }),
            test::integrity("recurrence runtime parameter schema/defaults do not match the authenticated native "
                            "template input"));
  EXPECT_EQ(outcome_of([&] { attach_relation_evidence({}, options, *gluons.process, model, process_id); }),
            invalid_argument("numerical relation evidence must not be empty"));
}

}  // namespace
}  // namespace parameter_probe_schema_test
}  // namespace trindle::builder_bridge
