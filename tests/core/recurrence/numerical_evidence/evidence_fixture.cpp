/*
 * Loads fixture texts from the source tree, or from a python3 run, and turns them into the typed
 * inputs the evidence readers take. A document's text first yields the byte ranges of its two
 * observation arrays; the metadata is made from text and ranges, and the semantics and the seed
 * are then read from that metadata. Validating one capture later reuses all of these pieces
 * together. Small captures and semantics can also be built by hand, with no document behind them.
 * A missing member, unsorted edits or a failed producer run throws std::runtime_error.
 */
#include "evidence_fixture.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "json/record.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/validation_points.hpp"
#include "support/temp_dir.hpp"

namespace trindle::evidence_fixture {

namespace fixture_files {

std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" / "recurrence" / "numerical_evidence" /
         "fixtures" / name;
}

// Drops one newline at most, so "{}\n\n" keeps its first. Edit offsets and byte-for-byte
// comparisons in the tests count on the trimmed text.
std::string without_final_newline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace fixture_files

std::string fixture_text(std::string_view name) {
  using namespace fixture_files;
  return without_final_newline(test::read_file(fixture_path(name)));
}

std::string produced_document(std::string_view mode, const std::vector<std::string>& arguments) {
  using namespace fixture_files;
  const test::TempDir directory;
  const std::filesystem::path document = directory / "evidence.json";
  // The two paths are quoted and may hold blanks; the mode and the arguments go in bare, so each
  // must be a word the shell passes on unchanged.
  std::string command = "python3 '" + fixture_path("make_numerical_evidence.py").string() + "' " + std::string(mode) +
                        " '" + document.string() + "'";
  for (const std::string& argument : arguments) command += " " + argument;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the evidence producer failed: " + command);
  // The text is read into the return value before `directory` is destroyed.
  return without_final_newline(test::read_file(document));
}

// The result refers into `object`, which must outlive it.
const JsonValue& member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr) throw std::runtime_error("fixture has no " + std::string(key));
  return *value;
}

NativeTemplateEvidenceContext golden_context() {
  const JsonValue context = parse_json_document(fixture_text("evidence_context.json"));
  std::vector<RuntimeParameterDefault> defaults;
  for (const JsonValue& entry : member(context, "runtime_parameter_defaults").as_array()) {
    // The defaults keep the fixture's order, because the tests match parameter values to them by
    // position.
    defaults.push_back({parse_canonical_decimal_rational(member(entry, "value").as_string(), "default"),
                        member(entry, "rule").as_string()});
  }
  std::vector<std::int32_t> legs;
  for (const JsonValue& leg : member(context, "physical_external_legs").as_array()) {
    // The integer may be held signed or unsigned, so the matching accessor is picked first; both
    // branches share std::int64_t before the narrowing to 32 bits.
    legs.push_back(static_cast<std::int32_t>(leg.is_signed() ? leg.as_signed() : static_cast<std::int64_t>(leg.as_unsigned())));
  }
  return NativeTemplateEvidenceContext(member(context, "runtime_parameter_schema_sha256").as_string(), std::move(defaults),
                                       member(context, "process_id").as_string(), std::move(legs),
                                       member(context, "runtime_parameter_schema"));
}

// Offsets count in `golden`, not in the text built so far. "[1,2]" with [1,1,"7"] and [3,0,"9"]
// gives "[" "7" "," "9" "2]", that is "[7,92]"; a length of 0 inserts.
std::string with_edits(const std::string& golden, const JsonValue& edits) {
  std::string out;
  std::size_t cursor = 0;
  for (const JsonValue& edit : edits.as_array()) {
    const std::size_t offset = edit.as_array()[0].as_unsigned();
    const std::size_t length = edit.as_array()[1].as_unsigned();
    // An offset equal to the cursor is fine, as the edits then touch. A smaller one would make the
    // unsigned difference below wrap and copy far too much.
    if (offset < cursor) throw std::runtime_error("fixture edits out of order");
    out.append(golden, cursor, offset - cursor).append(edit.as_array()[2].as_string());
    cursor = offset + length;
  }
  return out.append(golden, cursor);
}

GoldenEvidence golden_evidence() { return golden_evidence("evidence.json"); }

GoldenEvidence golden_evidence(std::string_view name) { return read_golden_evidence(fixture_text(name)); }

GoldenEvidence read_golden_evidence(std::string text) {
  // `text` is moved from here on, so every later step reads `golden.text`. The context is built
  // now because the semantics reader needs it.
  GoldenEvidence golden{std::move(text), golden_context(), {}, {}, {}, 0};
  const RawEvidenceKeyMap top_level = read_raw_evidence_key_map(golden.text);
  const auto [candidate_start, candidate_end] =
      locate_raw_capture_observations(top_level, golden.text, "candidate_capture");
  const auto [verification_start, verification_end] =
      locate_raw_capture_observations(top_level, golden.text, "verification_capture");
  golden.ranges = {candidate_start, candidate_end, verification_start, verification_end};
  // Must come before the semantics and the seed, which are both read from the metadata. The token,
  // envelope and overlap checks are not called in this function.
  golden.metadata = parse_json_document(materialize_raw_metadata(golden.text, golden.ranges));
  golden.semantics = read_numerical_source_semantics(
      member(golden.metadata, "source_semantics"), member(golden.metadata, "source_semantics_sha256").as_string(),
      member(golden.metadata, "schedule_semantic_digest").as_string(),
      member(golden.metadata, "baseline_runtime_layout_digest").as_string(), golden.context);
  golden.seed = read_evidence_seed(golden.metadata.as_object(), "numerical relation seed");
  return golden;
}

ValidatedNumericalCapture validate_golden_capture(const GoldenEvidence& golden, const CaptureRole& role,
                                                  const JsonValue& capture) {
  // Any role whose word is not that of the first entry counts as verification. The observation
  // bytes still come from the golden text, whatever `capture` says.
  const bool candidate = role.word == kCaptureRoles[0].word;
  const JsonValue& metadata = golden.metadata;
  return validate_raw_numerical_capture(
      golden.text, candidate ? golden.ranges.candidate_start : golden.ranges.verification_start,
      candidate ? golden.ranges.candidate_end : golden.ranges.verification_end, capture, role.word, role.domain,
      static_cast<std::uint32_t>(member(metadata, "precision_digits").as_unsigned()),
      static_cast<std::uint32_t>(member(metadata, role.count).as_unsigned()), golden.semantics,
      member(metadata, "source_semantics_sha256").as_string(), golden.context.runtime_parameter_schema_sha256,
      golden.context.runtime_parameter_defaults.size(), golden.seed);
}

HandCapture hand_capture(const std::vector<std::string>& values, const std::vector<std::uint16_t>& dimensions,
                         std::size_t point_count, std::string_view contract_sha256) {
  // The string lives on the heap so that moving the HandCapture leaves its bytes, and the view of
  // them, in place.
  HandCapture out{std::make_unique<std::string>(), {}};
  std::string& raw = *out.raw;
  for (const std::string& text : values) {
    const auto start = static_cast<std::uint32_t>(raw.size());
    raw += text;
    // The row and its values cover the same bytes. "[1]" and "[22]" give the raw text "[1] [22] "
    // with the ranges 0 to 3 and 4 to 8, ends exclusive.
    out.capture.observation_rows.push_back({start, static_cast<std::uint32_t>(raw.size()), start,
                                            static_cast<std::uint32_t>(raw.size())});
    raw += ' ';
  }
  out.capture.current_dimensions = dimensions;
  for (std::size_t i = 0; i < point_count; ++i) out.capture.point_sha256s.push_back(digest_of("point " + std::to_string(i)));
  out.capture.capture_contract_sha256 = std::string(contract_sha256);
  // Set only after the last append, since growing the string can move its bytes.
  out.capture.raw_evidence = raw;
  out.capture.point_count = point_count;
  return out;
}

// No pairs give "[]". The texts go in unescaped and unchecked, so a test can pass a number text
// that is not canonical.
std::string values_text(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = "[";
  for (std::size_t c = 0; c < pairs.size(); ++c) {
    out += (c > 0 ? ",[\"" : "[\"") + pairs[c].first + "\",\"" + pairs[c].second + "\"]";
  }
  return out + "]";
}

std::string digest_of(std::string_view seed) { return builder_bridge::digest_hex_string(sha256(seed)); }

NumericalSourceSemantics hand_semantics(const std::vector<HandCurrent>& currents, std::string strategy,
                                        JsonValue selector_schedule) {
  NumericalSourceSemantics semantics;
  JsonArray listed;
  for (std::size_t j = 0; j < currents.size(); ++j) {
    const HandCurrent& current = currents[j];
    // A current's id is its position in `currents`.
    semantics.currents.push_back({static_cast<std::uint32_t>(j), current.is_source, current.dimension,
                                  current.selector_domain, current.contract});
    listed.emplace_back(current.contract);
  }
  JsonObject document;
  document.emplace_back("currents", JsonValue(std::move(listed)));
  // Copies `strategy`, which is moved away two lines further down; the order matters.
  document.emplace_back("strategy", JsonValue(strategy));
  semantics.document = JsonValue(std::move(document));
  semantics.strategy = std::move(strategy);
  semantics.selector_schedule = std::move(selector_schedule);
  return semantics;
}

}  // namespace trindle::evidence_fixture
