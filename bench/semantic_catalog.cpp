// Verifying the digests of a generated semantic template catalog of 20,000 rows (every row's digest
// and the catalog digest recomputed over canonical JSON) against reading its text into the value
// tree plus one canonical write and SHA-256 of the whole document, in the same run (goal: at most
// 2.5 times the reading); and the whole load of a valid 20,000-row template catalog (verify, load,
// convert, validate) against the same reading of its text (goal: at most 5 times).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/sha256.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "records/canonical_json.hpp"
#include "recurrence/template/template_gate.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_loading.hpp"
#include "support/template_builder.hpp"
#include "support/template_catalog_writer.hpp"

namespace {

using namespace trindle;

// The template holds exactly this many parameters. The generated catalog spreads the number over
// its arrays and rounds up.
constexpr std::size_t kRows = 20'000;

JsonValue text_value(std::string text) { return JsonValue(std::move(text)); }

// The number 1 + 0i as two fractions, 1/1 and 0/1, with each integer held as text and not as a
// JSON number.
JsonValue exact_one() {
  return key_ordered_object({{"imag_denominator", text_value("1")},
                             {"imag_numerator", text_value("0")},
                             {"real_denominator", text_value("1")},
                             {"real_numerator", text_value("1")}});
}

// A row of `kind` with identity `id` and a dozen fields of the kinds catalogs hold, sealed.
JsonValue generated_row(const SemanticCatalogArray& array, std::size_t id) {
  // `array` supplies the record kind and the name of the identity field. The identity itself is
  // the array's key and a six-digit index, such as 000042 for row 42, so it differs between the
  // rows of an array.
  JsonObject members = {
      {"record_kind", text_value(std::string(array.record_kind))},
      {std::string(array.identity_field), text_value(fmt::format("{}.{:06}", array.key, id))},
      {"input_state_template_ids", JsonValue(JsonArray{text_value("state.g"), text_value("state.g")})},
      {"coupling_orders", JsonValue(JsonArray{JsonValue(JsonArray{text_value("QCD"), JsonValue(std::uint64_t{1})})})},
      {"exact_factor", exact_one()},
      {"binding_coupling", exact_one()},
      {"expression_digest", text_value(digest_to_text(sha256(fmt::format("{}", id))))},
      {"canonical_input_order", JsonValue(JsonArray{JsonValue(std::uint64_t{0}), JsonValue(std::uint64_t{1})})},
      {"equivalence_class", text_value("gluon vertex")},
      {"optional_text", JsonValue()},
      {"helicity", JsonValue(std::int64_t{-1})},
      {"mutable", JsonValue(true)},
  };
  JsonValue row = key_ordered_object(std::move(members));
  // The digest is taken while the row has no `semantic_digest` member, so it covers all the other
  // members and not itself. It must also come before the members are moved out of `row` below.
  const std::string digest = catalog_json_sha256_hex(row);
  JsonObject sealed = std::move(row.as_object());
  sealed.emplace_back("semantic_digest", text_value(digest));
  // The digest was appended at the end, so the members are put in key order again.
  return key_ordered_object(std::move(sealed));
}

std::string generated_catalog_text() {
  JsonObject root;
  // Starts without `catalog_digest`, which can be added only once the digest of the whole document
  // is known.
  JsonObject header = {{"abi", text_value("velmorra-recurrence-template-v1")},
                       {"canonicalization_abi", text_value("velmorra-canonical-json-v1")},
                       {"compiled_model_digest", text_value(std::string(64, 'a'))},
                       {"exact_scalar_abi", text_value("velmorra-exact-complex-rational-v1")},
                       {"prepared_kernel_pack_digest", text_value(std::string(64, 'b'))}};
  // Dividing and adding one gives slightly more than `kRows` rows in total, by at most one for
  // each array. With 8 arrays it would be 20,000 / 8 + 1 = 2,501 rows each, or 20,008.
  const std::size_t per_array = kRows / std::size(kSemanticCatalogArrays) + 1;
  for (const SemanticCatalogArray& array : kSemanticCatalogArrays) {
    JsonArray rows;
    for (std::size_t i = 0; i < per_array; ++i) rows.push_back(generated_row(array, i));
    root.emplace_back(std::string(array.key), JsonValue(std::move(rows)));
  }
  // `header` is passed as a copy because it is extended and used again below.
  root.emplace_back("header", key_ordered_object(header));
  // The catalog digest covers the sealed rows and the header as it stands without
  // `catalog_digest`. `root` is copied here since its header is still to be replaced.
  const std::string digest = catalog_json_sha256_hex(key_ordered_object(root));
  // Swaps in the header that carries the digest. The arrays stay as they were hashed, so only the
  // added member sets the final text apart from the digested document.
  for (JsonMember& member : root) {
    if (member.first == "header") {
      header.emplace_back("catalog_digest", text_value(digest));
      member.second = key_ordered_object(std::move(header));
    }
  }
  return to_json_text(key_ordered_object(std::move(root)));
}

const std::string& catalog_text() {
  static const std::string text = generated_catalog_text();
  return text;
}

// The text is parsed once before the loop, so the timing holds the verification and not the
// reading, which is what it is compared with.
void BM_SemanticCatalogVerify(benchmark::State& state) {
  const JsonValue catalog = parse_semantic_catalog_text(catalog_text());
  for (auto _ : state) {
    // Verification takes the value; the copy it is given is made outside the timing.
    state.PauseTiming();
    JsonValue copy = catalog;
    state.ResumeTiming();
    benchmark::DoNotOptimize(verify_semantic_catalog_digests(std::move(copy)));
  }
  state.counters["text_mib"] = static_cast<double>(catalog_text().size()) / (1u << 20);
}

// The yardstick for the verification: each iteration parses the text, writes it back in canonical
// form and hashes the result once, all of it timed.
void BM_SemanticCatalogReadWriteHash(benchmark::State& state) {
  for (auto _ : state) {
    const JsonValue catalog = parse_json_document(catalog_text());
    std::string text;
    write_canonical_json(catalog, text);
    benchmark::DoNotOptimize(sha256(text));
  }
}

// A valid template of 20,000 parameters, each with its own texts, digests and default.
std::string generated_template_text() {
  // Three different fixed digests, so the model, the pack and the catalog cannot be mistaken for
  // one another.
  Sha256Digest model{}, pack{}, catalog{};
  model.fill(1);
  pack.fill(2);
  catalog.fill(3);
  test::TemplateBuilder b(model, pack, catalog);
  for (std::uint32_t i = 0; i < kRows; ++i) {
    TemplateParameterRecord p;
    p.template_string_id = b.string(fmt::format("parameter:{:06}", i));
    p.name_string_id = b.string(fmt::format("p{}", i));
    p.kind = 0;
    p.value_type = 0;
    p.is_mutable = 1;
    // Starts at 1 and not 0, so no default is zero and no two are equal: parameter 0 gets 1/1 and
    // the last one 20,000/1.
    p.default_factor_id = b.factor(ExactComplexRational{ExactRational(i + 1, 1), ExactRational(0, 1)});
    // The prefixes "expression" and "parameter" give the two digests of one parameter different
    // inputs, although both are made from the same `i`.
    p.exact_expression_digest_id = b.digest(sha256(fmt::format("expression {}", i)));
    // An empty sequence: no parameter depends on another.
    p.dependency_sequence_id = b.sequence(test::TemplateSequenceOf::ParameterSet, {});
    p.prepared_parameter_id = i;
    p.semantic_digest_id = b.digest(sha256(fmt::format("parameter {}", i)));
    b.parameter(p);
  }
  return test::semantic_catalog_text_of(test::template_input_of(b.finish()));
}

const std::string& template_text() {
  static const std::string text = generated_template_text();
  return text;
}

// Every iteration starts from the text and runs the full chain of parsing, verifying, loading and
// building the template. Each step takes the result of the one before, so no prepared value has to
// be copied outside the timing.
void BM_SemanticCatalogLoad(benchmark::State& state) {
  for (auto _ : state) {
    const RecurrenceTemplateInput input =
        load_semantic_template_catalog(verify_semantic_catalog_digests(parse_semantic_catalog_text(template_text())));
    benchmark::DoNotOptimize(RecurrenceTemplate::from_input(input));
  }
  state.counters["text_mib"] = static_cast<double>(template_text().size()) / (1u << 20);
}

// The same yardstick as `BM_SemanticCatalogReadWriteHash`, run on the template's text, so that the
// load is measured against reading the very document it loads.
void BM_SemanticCatalogLoadReadWriteHash(benchmark::State& state) {
  for (auto _ : state) {
    const JsonValue catalog = parse_json_document(template_text());
    std::string text;
    write_canonical_json(catalog, text);
    benchmark::DoNotOptimize(sha256(text));
  }
}

// No ratio is printed here. To check the goals, divide the time of `BM_SemanticCatalogVerify` by
// that of `BM_SemanticCatalogReadWriteHash`, and `BM_SemanticCatalogLoad` by
// `BM_SemanticCatalogLoadReadWriteHash`.
BENCHMARK(BM_SemanticCatalogVerify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticCatalogLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticCatalogLoadReadWriteHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticCatalogReadWriteHash)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
