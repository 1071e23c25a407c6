// The raw observation arrays are read where they lie: validating captures whose arrays hold 10 MB
// takes no more heap than validating the same captures with one-digit values.
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/bridge_digests.hpp"
#include "recurrence/numerical_evidence/capture_independence.hpp"
#include "recurrence/numerical_evidence/number_texts.hpp"
#include "recurrence/numerical_evidence/raw_array_digests.hpp"
#include "recurrence/numerical_evidence/raw_capture.hpp"
#include "recurrence/numerical_evidence/raw_metadata.hpp"
#include "recurrence/numerical_evidence/selector_contexts.hpp"
#include "support/heap_meter.hpp"

namespace trindle {
namespace capture_memory_test {
namespace {

using builder_bridge::canonical_json_sha256_hex;

// Measures the peak heap use of the whole validation path on two evidence texts that differ only
// in the length of their observed values. A capture is built as JSON metadata plus a separate raw
// observation array, with its digests computed along the way, and the arrays are then spliced into
// the canonical evidence text. The metered path locates the arrays again, cuts them out of the
// metadata, validates each capture and checks that the two are independent. The seed, precision,
// point count and digests below must be the same for building and validating.
constexpr std::uint64_t kSeed = 7;
constexpr std::uint32_t kPrecision = 50;
constexpr std::uint32_t kPoints = 55;
// The digested words are arbitrary. What matters is that the capture, its contract and the
// validation call all carry the same two digests.
const std::string kSchemaSha256 = builder_bridge::digest_hex_string(sha256(std::string_view("schema")));
const std::string kSemanticsSha256 = builder_bridge::digest_hex_string(sha256(std::string_view("semantics")));

// Three currents of dimension 1 under the fixed contracted schedule, a process of two legs.
NumericalSourceSemantics contracted_semantics() {
  NumericalSourceSemantics semantics;
  semantics.process_id = "velmorra-process-ee-mumu-0001";
  semantics.physical_external_legs = {-11, 11};
  semantics.strategy = "contracted-color-union";
  // Only current 0 has its second field set. The IDs run 0, 1, 2, matching the current_id values
  // written into the observation array.
  for (std::uint32_t j = 0; j < 3; ++j) semantics.currents.push_back({j, j == 0, 1, 0, "[]"});
  // The policy text here has to match the context_policy that capture_of writes.
  semantics.selector_schedule =
      parse_json_document(R"({"fixed_source_schedule":true,"policy":"fixed-contracted-source-schedule-v1"})");
  return semantics;
}

// Wraps strings as a JSON array. The digest lists go through it twice, once for the contract and
// once for the capture.
JsonValue texts(const std::vector<std::string>& values) {
  JsonArray out;
  for (const std::string& value : values) out.emplace_back(value);
  return JsonValue(std::move(out));
}

// The raw array stays outside the JSON value because it must appear in the evidence byte for byte
// as it was digested, and because it can run to megabytes.
struct Capture {
  JsonValue metadata;        // the capture with "observations": []
  std::string observations;  // its raw observation array
};

// A valid capture of kPoints points in `domain`, no runtime parameters, every observed value `value`.
Capture capture_of(const NumericalSourceSemantics& semantics, std::string_view domain, std::uint64_t first_energy,
                   const std::string& value) {
  JsonArray points, kinematics, selectors, parameters;
  std::vector<std::string> point_sha256s, kinematic_sha256s, selector_sha256s, parameter_sha256s;
  for (std::uint32_t i = 0; i < kPoints; ++i) {
    // Each point gets its own energy. The candidate starts at 1 and covers 1 to 55, the
    // verification capture starts at 1001 and covers 1001 to 1055, so no point or kinematics
    // digest is shared between them.
    const std::uint64_t energy = first_energy + i;
    // Two back-to-back momenta along the last axis, each with energy equal to its momentum. The
    // pdg values -11 and 11 follow the order of physical_external_legs, and the seed is the draw
    // for this domain and point.
    points.push_back(parse_json_document(fmt::format(
        R"({{"available":true,"error":null,"kind":"velmorra-trindle-validation-momenta",)"
        R"("points":[[{{"momentum":["{0}","0","0","{0}"],"pdg":-11}},{{"momentum":["{0}","0","0","-{0}"],"pdg":11}}]],)"
        R"("process":"e+ e- > mu+ mu-","process_id":"{1}","schema_version":1,"seed":{2}}})",
        energy, semantics.process_id, seeded_point_draw(kSeed, domain, i))));
    // The same components as the decimal momenta, written as binary64 hex. The energies are small
    // integers, so the conversion to double is exact.
    const std::string e = format_binary64_hex(static_cast<double>(energy));
    const std::string z = format_binary64_hex(0.0);
    const std::string minus_e = format_binary64_hex(-static_cast<double>(energy));
    kinematics.push_back(
        parse_json_document(fmt::format(R"([["{0}","{1}","{1}","{0}"],["{0}","{1}","{1}","{2}"]])", e, z, minus_e)));
    selectors.push_back(resolve_point_selector_context(semantics, kSeed, domain, i));
    parameters.emplace_back(JsonArray{});
    // Each digest is taken from the canonical form of the value just appended, which keeps the
    // lists of values and digests aligned by point index.
    point_sha256s.push_back(canonical_json_sha256_hex(points.back(), "point"));
    kinematic_sha256s.push_back(canonical_json_sha256_hex(kinematics.back(), "kinematics"));
    selector_sha256s.push_back(canonical_json_sha256_hex(selectors.back(), "selector"));
    // The object behind the parameter digest is not stored in the capture; only its digest and the
    // empty values list are. It includes the domain and the point digest, so the digests stay
    // distinct between points and captures although there are no parameters.
    JsonObject context;
    context.emplace_back("abi", JsonValue(std::string("velmorra-recurrence-parameter-context-v1")));
    context.emplace_back("domain", JsonValue(std::string(domain)));
    context.emplace_back("point_index", JsonValue(std::uint64_t{i}));
    context.emplace_back("point_sha256", JsonValue(point_sha256s.back()));
    context.emplace_back("runtime_parameter_schema_sha256", JsonValue(kSchemaSha256));
    context.emplace_back("values", JsonValue(JsonArray{}));
    parameter_sha256s.push_back(canonical_json_sha256_hex(key_ordered_object(std::move(context)), "parameters"));
  }
  // Written as text rather than through a JSON value, so it has to be canonical by hand: no
  // spaces, and the keys in the order current_id, dimension, values.
  std::string observations = "[";
  JsonArray census_entries;
  JsonObject census;
  for (std::uint32_t j = 0; j < 3; ++j) {
    observations += fmt::format(R"({}{{"current_id":{},"dimension":1,"values":[)", j == 0 ? "" : ",", j);
    // One pair for each point, with the same text in both places. With 3 currents and 55 points, a
    // capture holds 330 copies of `value`.
    for (std::uint32_t i = 0; i < kPoints; ++i) observations += fmt::format(R"({}["{}","{}"])", i == 0 ? "" : ",", value, value);
    observations += "]}";
    // The dimensions are recorded in two forms: a list of entries, used in both the contract and
    // the capture, and a map from current ID to dimension, of which only the digest is kept.
    census_entries.push_back(parse_json_document(fmt::format(R"({{"current_id":{},"dimension":1}})", j)));
    census.emplace_back(std::to_string(j), JsonValue(std::uint64_t{1}));
  }
  observations += "]";
  // Digests the array from offset 0 to its end together with the semantics, schema and context
  // digests. In the long case the array is about 5.3 MB, so its size fits the 32-bit offset.
  const std::string batch = observation_batch_sha256_hex(observations, 0, static_cast<std::uint32_t>(observations.size()),
                                                         kSemanticsSha256, kSchemaSha256, point_sha256s, selector_sha256s,
                                                         parameter_sha256s, "batch");
  const std::string policy = "fixed-contracted-source-schedule-v1";
  // The contract is built only to be digested into capture_contract_sha256. Its entries repeat
  // values of the capture, so a change to one has to be made in both.
  JsonObject contract;
  contract.emplace_back("abi", JsonValue(std::string(kRawCaptureAbi)));
  contract.emplace_back("precision_digits", JsonValue(std::uint64_t{kPrecision}));
  contract.emplace_back("source_semantics_sha256", JsonValue(kSemanticsSha256));
  contract.emplace_back("runtime_parameter_schema_sha256", JsonValue(kSchemaSha256));
  contract.emplace_back("point_sha256s", texts(point_sha256s));
  contract.emplace_back("kinematic_sha256s", texts(kinematic_sha256s));
  // The same list appears in the capture under another key, context_sha256s.
  contract.emplace_back("selector_context_sha256s", texts(selector_sha256s));
  contract.emplace_back("parameter_context_sha256s", texts(parameter_sha256s));
  // Copied here because the capture still needs the list; its last use below moves it.
  contract.emplace_back("current_dimensions", JsonValue(census_entries));
  contract.emplace_back("observation_batch_sha256", JsonValue(batch));
  contract.emplace_back("context_policy", JsonValue(policy));
  JsonObject capture;
  capture.emplace_back("abi", JsonValue(std::string(kRawCaptureAbi)));
  capture.emplace_back("precision_digits", JsonValue(std::uint64_t{kPrecision}));
  capture.emplace_back("point_count", JsonValue(std::uint64_t{kPoints}));
  capture.emplace_back("point_sha256s", texts(point_sha256s));
  capture.emplace_back("kinematic_sha256s", texts(kinematic_sha256s));
  capture.emplace_back("parameter_contexts", JsonValue(std::move(parameters)));
  capture.emplace_back("parameter_context_sha256s", texts(parameter_sha256s));
  capture.emplace_back("context_sha256s", texts(selector_sha256s));
  capture.emplace_back("points", JsonValue(std::move(points)));
  capture.emplace_back("current_count", JsonValue(std::uint64_t{3}));
  capture.emplace_back("runtime_parameter_schema_sha256", JsonValue(kSchemaSha256));
  capture.emplace_back("source_semantics_sha256", JsonValue(kSemanticsSha256));
  capture.emplace_back("observation_batch_sha256", JsonValue(batch));
  // The keys are put in order before digesting, so the order of the emplace_back calls above does
  // not affect the digest.
  capture.emplace_back("capture_contract_sha256",
                       JsonValue(canonical_json_sha256_hex(key_ordered_object(std::move(contract)), "contract")));
  capture.emplace_back("context_policy", JsonValue(policy));
  capture.emplace_back("complete_current_components", JsonValue(true));
  capture.emplace_back("point_major", JsonValue(true));
  capture.emplace_back("current_dimensions_sha256",
                       JsonValue(canonical_json_sha256_hex(key_ordered_object(std::move(census)), "census")));
  capture.emplace_back("evaluator", JsonValue(std::string("recurrence-direct-plan-decimal-quillara-exact")));
  capture.emplace_back("kinematic_binary64", JsonValue(std::move(kinematics)));
  capture.emplace_back("selector_contexts", JsonValue(std::move(selectors)));
  capture.emplace_back("current_dimensions", JsonValue(std::move(census_entries)));
  // The empty array marks the place where evidence_of inserts the raw text.
  capture.emplace_back("observations", JsonValue(JsonArray{}));
  return {key_ordered_object(std::move(capture)), std::move(observations)};
}

// The evidence text of both captures, each raw array in its capture's place.
std::string evidence_of(const NumericalSourceSemantics& semantics, const std::string& value) {
  // Both captures share the semantics and the value, and differ in domain and first energy.
  const Capture candidate = capture_of(semantics, kCandidateProbeDomain, 1, value);
  const Capture verification = capture_of(semantics, kVerificationProbeDomain, 1'001, value);
  JsonObject document;
  document.emplace_back("candidate_capture", candidate.metadata);
  document.emplace_back("verification_capture", verification.metadata);
  // The canonical text is made while the arrays are still empty, so the large raw text never
  // passes through a JSON value. Key order puts candidate_capture before verification_capture, and
  // the two replacements rely on that.
  std::string text = builder_bridge::canonical_json_bytes(key_ordered_object(std::move(document)), "evidence");
  const std::string placeholder = R"("observations":[])";
  // Position of the opening bracket: the end of the match less the two characters of "[]". Exactly
  // those two are replaced.
  const std::size_t first = text.find(placeholder) + placeholder.size() - 2;
  text.replace(first, 2, candidate.observations);
  // The search resumes at the array just inserted. That text contains no placeholder, so the next
  // match belongs to the verification capture.
  const std::size_t second = text.find(placeholder, first) + placeholder.size() - 2;
  text.replace(second, 2, verification.observations);
  return text;
}

// The heap peak of locating the arrays, cutting and checking the metadata, validating both
// captures and proving them independent.
std::size_t validation_peak(const std::string& text, const NumericalSourceSemantics& semantics) {
  // The evidence text is passed in ready-made, so building it does not count towards the peak;
  // what the steps below allocate does.
  return test::heap_peak_of([&] {
    const RawEvidenceKeyMap top_level = read_raw_evidence_key_map(text);
    RawObservationArrayRanges ranges;
    // Start and end are offsets into the full text. They serve twice, first to cut the arrays out
    // of the metadata and then to read them in place.
    std::tie(ranges.candidate_start, ranges.candidate_end) =
        locate_raw_capture_observations(top_level, text, "candidate_capture");
    std::tie(ranges.verification_start, ranges.verification_end) =
        locate_raw_capture_observations(top_level, text, "verification_capture");
    // The metadata is a text of its own without the observation values, so parsing it costs the
    // same however long those values are.
    const std::string metadata = materialize_raw_metadata(text, ranges);
    const JsonValue document = parse_json_document(metadata);
    check_canonical_metadata(document, metadata, "metadata");
    // Reads the raw array from the full text by its offsets and everything else from the parsed
    // metadata. The lookup is dereferenced directly because evidence_of wrote both fields.
    const auto validate = [&](std::string_view field, std::string_view role, std::string_view domain,
                              std::uint32_t start, std::uint32_t end) {
      return validate_raw_numerical_capture(text, start, end, *document.find(field), role, domain, kPrecision, kPoints,
                                            semantics, kSemanticsSha256, kSchemaSha256, 0, kSeed);
    };
    const ValidatedNumericalCapture candidate =
        validate("candidate_capture", "candidate", kCandidateProbeDomain, ranges.candidate_start, ranges.candidate_end);
    const ValidatedNumericalCapture verification = validate("verification_capture", "verification", kVerificationProbeDomain,
                                                            ranges.verification_start, ranges.verification_end);
    // The empty defaults match the empty parameter lists that capture_of wrote for each point.
    verify_capture_independence_and_parameter_probes(candidate, verification, {}, kSeed);
  });
}

TEST(CaptureMemory, TenMegabytesOfObservationsAreNeverCopied) {
  const NumericalSourceSemantics semantics = contracted_semantics();
  // 16,000-byte canonical decimals: 2 x 3 x 55 pairs of them, over 10 MB of raw arrays.
  const std::string long_text = evidence_of(semantics, "1." + std::string(15'998, '3'));
  const std::string short_text = evidence_of(semantics, "1");
  // Guards the limits below: if the texts stopped differing by this much, a low peak would prove
  // nothing.
  ASSERT_GT(long_text.size() - short_text.size(), 10'000'000u);
  const std::size_t long_peak = validation_peak(long_text, semantics);
  const std::size_t short_peak = validation_peak(short_text, semantics);
  // One capture's array alone is about 5.3 MB, so copying even one of them would break this limit.
  EXPECT_LT(long_peak, 2'000'000u);
  // The tighter limit, relative to the short run: 65,536 bytes leave room for four long values at
  // once but not five, so buffering even a small part of an array would show.
  EXPECT_LT(long_peak, short_peak + 65'536) << "short " << short_peak;
}

}  // namespace
}  // namespace capture_memory_test
}  // namespace trindle
