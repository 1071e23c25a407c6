/*
 * Tests the byte form of the recurrence bootstrap body and of the recipe inside it, and the
 * projection that reduces a plan summary to the record stored there. Hand-built bodies and images
 * from generated artifacts are encoded, sized, decoded and compared. Literal byte arrays pin the
 * format itself, since a writer and a reader changed together would still round trip. The failure
 * tests edit or cut such encodings and compare the error text. Fixtures are built anew by value,
 * so the tests share no mutable state and can run in any order.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compact/record.hpp"
#include "json/record.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "recurrence/bootstrap/bootstrap_body.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/ready_plan.hpp"
#include "recurrence/bootstrap/ready_recipe_codec.hpp"
#include "recurrence/manifest/plan_fixtures.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using BodyBytes = std::vector<std::uint8_t>;
using test::Failure;
using test::failure_of;

// Expected value for a decoding refusal. Kind and message are compared together, so rewording an
// error in the decoder fails these tests too.
Failure body_serialization(std::string message) { return {"Serialization", std::move(message)}; }

// A NaN with a payload and a negative zero: doubles must come back bit for bit.
const double kPayloadNan = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'1234});

// The spin goes in twice, once in the key and once in the record. The two leading zeros of the
// record mean no mass, and the 3 near its end is the family that ByteForms expects to see written
// for a vector.
DirectSourceStateRecord spin_entry(std::int32_t spin, std::int32_t helicity) {
  return {DirectSourceStateKey::spin_state(spin), {0, 0, spin, helicity, 0, 0, 3, 0}};
}

// A recipe with every optional member present: the plans of the manifest fixtures (with their
// certificate and dispatch), a companion, massive and variant-1 source entries, a colour
// contraction with all its options, and awkward doubles.
RecurrenceProcessReadyRecipe full_recipe() {
  const auto primary = read_json_document<RecurrencePlanSummary>(test::recurrence::primary_plan_json());
  const auto selector = read_json_document<RecurrencePlanSummary>(test::recurrence::selector_plan_json());
  RecurrenceProcessReadyRecipe r;
  r.required_runtime_capabilities = {"direct-arena-v2", "f64"};
  r.process = "u u~ > u u~";
  r.key = "uu_uu";
  r.color_accuracy = "full";
  r.external_pdg_order = {2, -2, 2212, -11};
  r.compiled_model_digest = std::string(64, 'a');
  r.recurrence_template_catalog_digest = std::string(64, 'b');
  r.prepared_kernel_pack_digest = std::string(64, 'c');
  r.direct_template_catalog_digest = std::string(64, 'd');
  r.kernel_pack = {"model/eager-kernel-pack.json", "model/eager-kernels"};
  r.plan = project_bootstrap_plan_record(primary);
  // The certificate comes with the primary plan and the dispatch is taken from the selector plan,
  // so one plan record carries both optional members.
  r.plan.helicity_dispatch = selector.helicity_dispatch;
  // 70000 does not fit in 16 bits, so it is written as the marker 252 and four bytes: 252, 112,
  // 17, 1, 0. The two parameters also show the trailing optional texts once present and once
  // absent, and -0.0 changes the bytes if its sign is lost.
  r.runtime_parameters = {{"MT", "mass", 3, -0.0, "MT", "real"}, {"aS", "coupling", 70000, 0.118, std::nullopt, std::nullopt}};
  r.prepared_parameter_defaults = {{-0.0, kPayloadNan}, {std::numeric_limits<double>::infinity(), 1e-300}};
  r.parameter_projection = {{0, "MT", 4, 2, 0}, {1, "aS", 5, std::nullopt, 1}};
  // Row 300 takes the 16-bit form 251, 44, 1 and variant 70000 the 32-bit form, so one key uses
  // both widths. The leading 1, 9 in the record stands for a mass in slot 9.
  DirectSourceStateRecord massive{DirectSourceStateKey::runtime_variant(300, 70000), {1, 9, -1, 1, -1, 1, 1, 0}};
  // Domains of two, one and no entries. The empty one at the end checks that a count of 0 does not
  // shift the members that follow.
  r.source_domains = {{spin_entry(-1, -1), spin_entry(1, 1)}, {massive}, {}};
  r.external_roles = {1, 1, 0, 0};
  r.particle_masses = {{6, 173.0}, {-11, -0.0}};
  // The name é takes two bytes in UTF-8, so a length counted in characters instead of bytes would
  // break the round trip.
  r.particle_mass_names = {{6, "MT"}, {2212, "é"}};
  // The -0.0 lands in average_factor, whose sign is read back on its own in a later test. The NaN
  // in this record makes it unequal to its own copy.
  r.normalization = {"full", 0.125, -0.0, 1.0 / 3.0, kPayloadNan, 2, 70000, true, "fixed-order"};
  r.public_flow_mapping = {0, 70000};
  r.public_flow_ids = {"flow:1", "flow:2"};
  // The second value needs more than 32 bits and so takes the 64-bit form, marker 253 and eight
  // bytes, next to a 0 that takes a single byte.
  r.helicity_mapping = {0, std::uint64_t{1} << 40};
  RecurrenceColorContractionReference contraction;
  contraction = {"abi", "color.bin", 300, std::string(64, 'e'), "full", "convolution-kernels", true, 1, 2, 3, 4, 5,
                 6, 7, 8, std::string(64, 'f'), RecurrenceColorFactorizationReference{"symmetric-group-fourier", 4, 24},
                 RecurrenceColorFftProvenance{"fft", 4, 5, 6, 7, 8, 9, 10, "fft-v1"}};
  r.color_contraction = contraction;
  RecurrenceProcessReadyCompanion companion;
  companion.process_digest = std::string(64, '1');
  companion.plan = project_bootstrap_plan_record(selector);
  // Domains and mapping differ from those of the outer recipe, so a codec that mixed up the two
  // levels would be noticed.
  companion.source_domains = {{massive}};
  companion.helicity_mapping = {3, 2, 1};
  r.helicity_selector_companion = companion;
  return r;
}

// A recipe with every optional member absent and every sequence empty.
RecurrenceProcessReadyRecipe empty_recipe() {
  RecurrenceProcessReadyRecipe r;
  r.plan.runtime_schedule.kind = "k";
  return r;
}

Target body_target() { return {"x86_64-unknown-linux-gnu", {"avx2", "fma"}}; }

RecurrenceBootstrapBody full_body() {
  RecurrenceBootstrapBody b;
  b.producer = {"velmorra", "1.2.3", {1, 2, 3, 4, 5, "q1", 6}, body_target(), "abc123", std::string(64, '9')};
  b.runtime = {"trindle", "0.1", "runtime/evaluators.json", {"recurrence"}, "api/bundle"};
  b.process = {"uu_uu", "u u~ > u u~", "full", {2, -2, 2, -2}, "processes/uu_uu/physics.json", {"recurrence"},
               {{"alias", "u~ u > u u~", {-2, 2, 2, -2}, {1, 0, 2, 3}}}};
  // One payload has its flag true and its target and process id present, the other has the flag
  // false and both absent, so both states pass through the same vector. The sizes 70000 and 0 take
  // five bytes and one.
  b.payloads = {{"artifact-payload", PayloadRole::SdkMetadata, "application/json", 70000, std::string(64, '2'), true,
                 body_target(), "uu_uu"},
                {"plain", PayloadRole::ConfigurationRequested, "text/plain", 0, "", false, std::nullopt, std::nullopt}};
  b.evaluator_payload_container = {"kind", 1, "abi", "evaluators.kolvex", 2, 300, std::string(64, '3')};
  b.evaluator_manifest_source_path = "processes/uu_uu/execution.json";
  b.evaluator_manifest_source_sha256 = std::string(64, '4');
  b.runtime_physics_source_path = "processes/uu_uu/physics.json";
  b.runtime_physics_source_sha256 = std::string(64, '5');
  b.recipe = full_recipe();
  b.compact_physics = {'K', 'O', 'L', 0xFF, 0};  // opaque here: not a valid binary
  return b;
}

// Starts from an empty buffer, so the length of the result can be held against what the size
// function reports.
BodyBytes encoded_body(const RecurrenceBootstrapBody& body) {
  BodyBytes out;
  encode_recurrence_bootstrap_body(out, body);
  return out;
}

// When decoding throws, the exception leaves before the end check, and the failure tests catch it
// by wrapping this call in failure_of. When decoding succeeds but bytes are left over, the calling
// test is marked as failed, yet the body is still returned, because EXPECT_TRUE does not stop the
// run.
RecurrenceBootstrapBody decoded_body(const BodyBytes& bytes) {
  RecordDecoder decoder(bytes, kBootstrapBodyBudget);
  RecurrenceBootstrapBody body = decode_recurrence_bootstrap_body(decoder);
  EXPECT_TRUE(decoder.at_end());
  return body;
}

// Written, sized and read back: the size is the length written, and the decoded body writes the
// same bytes again (so doubles came back bit for bit).
void expect_body_round_trip(const RecurrenceBootstrapBody& body) {
  // The comparison is between bytes and not between bodies, because full_body holds NaN values,
  // which would make equal bodies compare unequal.
  const BodyBytes bytes = encoded_body(body);
  EXPECT_EQ(recurrence_bootstrap_body_size(body), bytes.size());
  EXPECT_EQ(encoded_body(decoded_body(bytes)), bytes);
}

TEST(BootstrapBodyCodec, GeneratedArtifactsRoundTrip) {
  struct Kind {
    std::string name;
    test::GluonRecurrenceStrategy strategy;
    bool companion;
  };
  // The last kind alone asks for a helicity selector companion, and it is also the one given the
  // symmetric-group colour payload below.
  const Kind kinds[] = {{"topology replay", test::GluonRecurrenceStrategy::TopologyReplay, false},
                        {"all-flow union", test::GluonRecurrenceStrategy::AllFlowUnion, false},
                        {"contracted with its companion", test::GluonRecurrenceStrategy::Contracted, true}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // A new directory in each round keeps the artifact of one strategy apart from that of the
    // next.
    test::TempDir dir;
    test::RecurrenceArtifactSpec spec;
    spec.strategy = kind.strategy;
    if (kind.companion) spec.color_payload = test::GluonColorPayload::SymmetricGroup;
    spec.helicity_selector_companion = kind.companion;
    const test::BootstrappedRecurrenceArtifact artifact = test::write_bootstrapped_recurrence_artifact(dir.path(), spec);
    const LoadedRecurrenceBootstrap& image = artifact.image;
    // Guards the fixture: if the generator left the companion out, the round trip would still pass
    // while testing less.
    EXPECT_EQ(image.recipe.helicity_selector_companion.has_value(), kind.companion);
    RecurrenceBootstrapBody body = test::bootstrap_image_members(image);
    // The body codec carries the physics as plain bytes, so three arbitrary ones are enough here.
    body.compact_physics = {1, 2, 3};
    const BodyBytes bytes = encoded_body(body);
    EXPECT_EQ(recurrence_bootstrap_body_size(body), bytes.size());
    // Comparing values adds to comparing bytes: a member that writer and reader both skipped would
    // leave the bytes the same and show up here.
    EXPECT_EQ(decoded_body(bytes), body);

    // The recipe can also be written by itself. Its section must then have its own correct size,
    // decode without the surrounding body and use up its bytes exactly.
    BodyBytes recipe_bytes;
    bootstrap_encode_recurrence_section(recipe_bytes, image.recipe);
    EXPECT_EQ(bootstrap_recurrence_section_size(image.recipe), recipe_bytes.size());
    RecordDecoder decoder(recipe_bytes, kBootstrapBodyBudget);
    EXPECT_EQ(bootstrap_decode_recurrence_section(decoder), image.recipe);
    EXPECT_TRUE(decoder.at_end());
  }
}

TEST(BootstrapBodyCodec, EveryOptionPresentOrAbsentRoundTrips) {
  const RecurrenceBootstrapBody full = full_body();
  expect_body_round_trip(full);
  // Writing the same bytes twice would not reveal a member that the writer leaves out, so parts
  // are compared as values too. This goes part by part because the NaN values in the parameter
  // defaults and the normalization would make the whole bodies unequal.
  const RecurrenceBootstrapBody back = decoded_body(encoded_body(full));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back.recipe.prepared_parameter_defaults[0][1]),
            std::bit_cast<std::uint64_t>(kPayloadNan));
  EXPECT_TRUE(std::signbit(back.recipe.normalization.average_factor));
  EXPECT_EQ(back.recipe.source_domains, full.recipe.source_domains);
  EXPECT_EQ(back.recipe.helicity_selector_companion, full.recipe.helicity_selector_companion);
  EXPECT_EQ(back.recipe.color_contraction, full.recipe.color_contraction);
  EXPECT_EQ(back.producer, full.producer);
  EXPECT_EQ(back.payloads, full.payloads);
  EXPECT_EQ(back.process, full.process);

  RecurrenceBootstrapBody empty;
  empty.recipe = empty_recipe();
  expect_body_round_trip(empty);
  EXPECT_EQ(decoded_body(encoded_body(empty)), empty);

  // The size functions of the records the image writer sizes.
  const RecurrenceProcessReadyRecipe& recipe = full.recipe;
  // The size is worked out from the record before anything is written, and the encoder comes in as
  // a callback, so records with different encoders share one check.
  const auto expect_size = [](std::uint64_t size, auto&& write) {
    BodyBytes out;
    write(out);
    EXPECT_EQ(size, out.size());
  };
  expect_size(bootstrap_ready_plan_size(recipe.plan), [&](BodyBytes& o) { bootstrap_encode_ready_plan(o, recipe.plan); });
  expect_size(bootstrap_helicity_dispatch_size(recipe.plan.helicity_dispatch),
              [&](BodyBytes& o) { bootstrap_encode_helicity_dispatch(o, recipe.plan.helicity_dispatch); });
  // The full recipe has its dispatch and its colour contraction present, so the absent forms need
  // calls of their own, here and further down.
  expect_size(bootstrap_helicity_dispatch_size(std::nullopt),
              [&](BodyBytes& o) { bootstrap_encode_helicity_dispatch(o, std::nullopt); });
  expect_size(bootstrap_source_domains_size(recipe.source_domains),
              [&](BodyBytes& o) { bootstrap_encode_source_domains(o, recipe.source_domains); });
  expect_size(bootstrap_string_vec_size(recipe.public_flow_ids),
              [&](BodyBytes& o) { bootstrap_encode_string_vec(o, recipe.public_flow_ids); });
  expect_size(bootstrap_u64_vec_size(recipe.helicity_mapping),
              [&](BodyBytes& o) { bootstrap_encode_u64_vec(o, recipe.helicity_mapping); });
  expect_size(bootstrap_color_contraction_size(recipe.color_contraction),
              [&](BodyBytes& o) { bootstrap_encode_color_contraction(o, recipe.color_contraction); });
  expect_size(bootstrap_color_contraction_size(std::nullopt),
              [&](BodyBytes& o) { bootstrap_encode_color_contraction(o, std::nullopt); });
  // This size arrives through a reference parameter and not as a return value, so it is fetched
  // first and then passed to the check.
  std::uint64_t bijection = 0;
  RecurrenceSparseBijection::encoded_len(recipe.plan.process_binding.remap.parameter_slots, bijection);
  expect_size(bijection, [&](BodyBytes& o) {
    RecurrenceSparseBijection::encode(recipe.plan.process_binding.remap.parameter_slots, o);
  });
}

TEST(BootstrapBodyCodec, ByteForms) {
  // A recipe without companion ends with its absent colour contraction and the companion byte.
  BodyBytes recipe;
  bootstrap_encode_recurrence_section(recipe, empty_recipe());
  ASSERT_GE(recipe.size(), 2u);
  EXPECT_EQ(recipe[recipe.size() - 2], 0);
  EXPECT_EQ(recipe.back(), 0);

  // A source domain with no entries is one count byte; a spin entry and a massive variant-1 entry.
  BodyBytes domains;
  // Signed numbers are zigzagged, so -1 is written as 1 and 1 as 2. Variant 300 is 0x012C, written
  // as the marker 0xFB and then its low and high byte. The mass ends an entry: 0 when absent, 1
  // and the slot when present.
  bootstrap_encode_source_domains(
      domains, {{}, {spin_entry(-1, -1)},
                {{DirectSourceStateKey::runtime_variant(2, 300), {1, 7, 1, 1, -1, 1, 1, 0}}}});
  EXPECT_EQ(domains, (BodyBytes{3, 0,
                                // key variant 0, spin -1; helicity -1, vector, particle, chirality 0, crossed -1, massless
                                1, 0, 1, 1, 3, 0, 0, 1, 0,
                                // key variant 1, row 2, variant 300; helicity 1, Weyl, antiparticle, chirality -1,
                                // crossed 1, mass slot 7
                                1, 1, 2, 0xFB, 0x2C, 0x01, 2, 1, 1, 1, 2, 1, 7}));

  // An absent materialized destination count is one byte 0 between the destination and entry
  // counts; absent factorization and provenance end the record.
  RecurrenceColorContractionReference contraction{"a", "p", 1, "s", "lc", "expanded", false, 2, 3, 4, 5, 6,
                                                  std::nullopt, 7, 8, "d", std::nullopt, std::nullopt};
  BodyBytes color;
  bootstrap_encode_color_contraction(color, contraction);
  // Members carry no tags, so a reader finds them by position alone. The counts here run 6, 0, 7;
  // with a destination count of 9 present they would run 6, 1, 9, 7.
  EXPECT_EQ(color, (BodyBytes{1, 1, 'a', 1, 'p', 1, 1, 's', 2, 'l', 'c', 8, 'e', 'x', 'p', 'a', 'n', 'd', 'e', 'd', 0,
                              2, 3, 4, 5, 6, 0, 7, 8, 1, 'd', 0, 0}));

  // PDG codes are zigzagged: -11 is 21, 2212 is 251 72 17.
  BodyBytes pdgs;
  // Zigzag turns -11 into 2 * 11 - 1 = 21 and 2212 into 4424. The latter is 0x1148, so the marker
  // 251 is followed by 0x48 = 72 and 0x11 = 17.
  bootstrap_encode_i32_vec(pdgs, std::vector<std::int32_t>{-11, 2212});
  EXPECT_EQ(pdgs, (BodyBytes{2, 21, 251, 72, 17}));

  // A payload's target: present, the byte 1 then the triple and features; absent, the byte 0.
  BodyBytes payloads;
  bootstrap_encode_payloads(payloads, std::vector<Payload>{{"p", PayloadRole::SdkMetadata, "m", 1, "s", true,
                                                            Target{"t", {"f"}}, std::nullopt},
                                                           {"q", PayloadRole::CompiledModel, "m", 1, "s", false,
                                                            std::nullopt, "k"}});
  // Roles are written as numbers, SdkMetadata as 11 and CompiledModel as 2, so renumbering them
  // would change the format and fail here. The first payload ends in 0 for its absent process id,
  // the second in 1, 1, 'k'.
  EXPECT_EQ(payloads, (BodyBytes{2, 1, 'p', 11, 1, 'm', 1, 1, 's', 1, 1, 1, 't', 1, 1, 'f', 0,
                                 1, 'q', 2, 1, 'm', 1, 1, 's', 0, 0, 1, 1, 'k'}));
}

// The offset of the payload count in the encoding of `body`: just before the container record.
std::size_t payloads_offset(const RecurrenceBootstrapBody& body) {
  // Clearing the payloads puts their count directly before the container record and leaves the
  // bytes in front of it as they were, so the offset found here also holds for the encoding of the
  // original body.
  RecurrenceBootstrapBody without = body;
  without.payloads.clear();
  const BodyBytes all = encoded_body(without);
  BodyBytes container;
  body.evaluator_payload_container.encode(container);
  const auto at = std::search(all.begin(), all.end(), container.begin(), container.end());
  // An empty payload list is the single byte 0, hence one step back from the container. The search
  // takes the first match, so the container's bytes must not occur earlier; the caller asserts the
  // byte it finds at this offset.
  return static_cast<std::size_t>(at - all.begin()) - 1;
}

TEST(BootstrapBodyCodec, EachDecodeFailureNamesItsTypeOrField) {
  // Bodies with one payload, a byte of which is replaced.
  RecurrenceBootstrapBody body = full_body();
  body.payloads = {{"p", PayloadRole::SdkMetadata, "m", 1, "s", true, std::nullopt, std::nullopt}};
  const std::size_t at = payloads_offset(body);
  const BodyBytes bytes = encoded_body(body);
  ASSERT_EQ(bytes[at], 1);  // the payload count
  // Offsets are relative to the payload count, so 3 is the role and 9 the executable flag. Each
  // call edits a fresh copy and keeps its length, so decoding gets as far as the changed byte
  // without trouble.
  const auto with_byte = [&](std::size_t offset, std::uint8_t value) {
    BodyBytes edited = bytes;
    edited[at + offset] = value;
    return edited;
  };
  // The payload's bytes: count, path "p" (2), role (1), media type (2), size (1), digest (2),
  // executable (1), target option (1), process id option (1).
  const Failure role = failure_of([&] { decoded_body(with_byte(3, 12)); });
  EXPECT_EQ(role, body_serialization("unexpected variant 12 of PayloadRole, expected 0 to 11"));
  EXPECT_EQ(failure_of([&] { decoded_body(with_byte(9, 2)); }), body_serialization("invalid boolean byte 2"));
  EXPECT_EQ(failure_of([&] { decoded_body(with_byte(10, 2)); }),
            body_serialization("unexpected variant 2 of Option<Target>, expected 0 to 1"));
  // The role as a u32 with the 64-bit marker.
  EXPECT_EQ(failure_of([&] { decoded_body(with_byte(3, 253)); }),
            body_serialization("invalid integer marker 253 for a 32-bit unsigned integer: announces a 64-bit unsigned "
                               "integer"));
  // A text longer than the input.
  const BodyBytes short_text = {5, 'a', 'b'};
  // The length byte announces 5 bytes and two follow, so 3 are missing.
  EXPECT_EQ(failure_of([&] {
              RecordDecoder decoder(short_text, kBootstrapBodyBudget);
              bootstrap_decode_string(decoder);
            }),
            body_serialization("unexpected end of input: 3 more bytes needed"));

  // Source entries: a family of 5, an orientation of 3, a key variant of 2, an optional u32 of 2;
  // each alone at the end of the input and followed by enough bytes to be read in one piece.
  const BodyBytes entry = {1, 1, 0, 1, 1, 3, 0, 0, 1, 0};
  const auto entry_failure = [&](std::size_t offset, std::uint8_t value) {
    BodyBytes edited = entry;
    edited[offset] = value;
    const Failure at_end = failure_of([&] {
      RecordDecoder decoder(edited, kBootstrapBodyBudget);
      bootstrap_decode_ready_source_keys(decoder);
    });
    // The added zeros give the reader room to take the entry in one piece. Both ways of reading
    // must report the same error, or the message would depend on what happens to follow an entry.
    edited.resize(edited.size() + 64, 0);
    const Failure followed = failure_of([&] {
      RecordDecoder decoder(edited, kBootstrapBodyBudget);
      bootstrap_decode_ready_source_keys(decoder);
    });
    EXPECT_EQ(followed, at_end);
    return at_end;
  };
  EXPECT_EQ(entry_failure(5, 5),
            body_serialization("unexpected variant 5 of RecurrenceReadySourceFamilyV1, expected 0 to 4"));
  EXPECT_EQ(entry_failure(6, 3),
            body_serialization("unexpected variant 3 of RecurrenceReadySourceOrientationV1, expected 0 to 2"));
  EXPECT_EQ(entry_failure(2, 2), body_serialization("unexpected variant 2 of RecurrenceReadySourceKeyV1, expected 0 to 1"));
  EXPECT_EQ(entry_failure(9, 2), body_serialization("unexpected variant 2 of Option<u32>, expected 0 to 1"));
  EXPECT_EQ(entry_failure(4, 253), body_serialization("invalid integer marker 253 for a 32-bit signed integer: announces a "
                                                      "64-bit signed integer"));
  // Entries read in one piece and field by field give the same records and charges.
  const SourceDispatchCatalog domains = full_recipe().source_domains;
  BodyBytes encoded;
  bootstrap_encode_source_domains(encoded, domains);
  // This input ends with the last domain, while the padded one leaves room behind it. Equal
  // charges matter because the budget would otherwise accept or refuse the same domains depending
  // on the bytes after them.
  RecordDecoder tight(encoded, kBootstrapBodyBudget);
  EXPECT_EQ(bootstrap_decode_ready_source_keys(tight), domains);
  BodyBytes padded = encoded;
  padded.resize(padded.size() + 64, 0);
  RecordDecoder roomy(padded, kBootstrapBodyBudget);
  EXPECT_EQ(bootstrap_decode_ready_source_keys(roomy), domains);
  EXPECT_EQ(roomy.charged(), tight.charged());

  // 6,000,000 source domains charge 24 each: the budget fails right after the count, before
  // anything is reserved.
  BodyBytes many = {};
  // The input is the count and nothing else, and 6,000,000 * 24 = 144,000,000. If the charge came
  // after the reservation, the heap peak would be far above 4096 bytes; if it came entry by entry,
  // the error would be a missing byte instead.
  write_varint_u64(many, 6'000'000);
  Failure budget;
  const std::size_t peak = test::heap_peak_of([&] {
    budget = failure_of([&] {
      RecordDecoder decoder(many, kBootstrapBodyBudget);
      bootstrap_decode_ready_source_keys(decoder);
    });
  });
  EXPECT_EQ(budget, body_serialization("decode budget exceeded"));
  EXPECT_LT(peak, 4096u);
  // A change count whose charge passes what is left of the budget.
  BodyBytes changes = {3};
  write_varint_u64(changes, 10);
  EXPECT_EQ(failure_of([&] {
              RecordDecoder decoder(changes, 80);
              // Spending 8 of the 80 beforehand leaves at most 72, so the refusal is measured
              // against the remainder and not against a fresh budget.
              decoder.charge(8);
              decode_sparse_bijection(decoder);
            }),
            body_serialization("decode budget exceeded"));
}

TEST(BootstrapBodyCodec, EveryPrefixFailsCleanly) {
  const BodyBytes bytes = encoded_body(full_body());
  // The loop stops before the full length, which is a valid body. A cut between two members must
  // fail just like a cut inside one: no member may be taken as absent because the input has ended.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const BodyBytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    const Failure failure = failure_of([&] { decoded_body(prefix); });
    EXPECT_TRUE(failure.message.starts_with("unexpected end of input: ")) << length << ": " << failure.message;
  }
}

// The projection keeps exactly the five references, copies values as they are, and owns them.
TEST(BootstrapPlanProjection, KeepsTheFiveReferencesAndOwnsThem) {
  // Held through a pointer so that the summary can be destroyed before the plan is compared.
  auto summary = std::make_unique<RecurrencePlanSummary>(
      read_json_document<RecurrencePlanSummary>(test::recurrence::primary_plan_json()));
  ASSERT_TRUE(summary->inspection_summary.color_projection_certificate.has_value());
  // Values that a checking projection might refuse or correct. Finding them unchanged in the plan
  // shows that they are copied without being judged.
  summary->inspection_summary.color_projection_certificate->publishable = false;
  summary->process_binding.process_digest = "not hex";
  const RecurrenceRuntimeContainer schedule = summary->runtime_schedule;
  const RecurrenceProcessBinding binding = summary->process_binding;
  const RecurrenceRuntimeContainerMember member = summary->inspection_summary.runtime_container_member;
  const RecurrenceColorProjectionCertificate certificate = *summary->inspection_summary.color_projection_certificate;
  const std::optional<RecurrenceHelicityDispatchReference> dispatch = summary->helicity_dispatch;

  const RecurrenceProcessReadyPlan plan = project_bootstrap_plan_record(*summary);
  // From here on the plan has to stand alone: a pointer or view into the summary would dangle in
  // the comparisons below, which use copies taken earlier.
  summary.reset();
  EXPECT_EQ(plan.runtime_schedule, schedule);
  EXPECT_EQ(plan.process_binding, binding);
  EXPECT_EQ(plan.process_binding.process_digest, "not hex");
  EXPECT_EQ(plan.runtime_container_member, member);
  ASSERT_TRUE(plan.color_projection_certificate.has_value());
  EXPECT_EQ(*plan.color_projection_certificate, certificate);
  EXPECT_FALSE(plan.color_projection_certificate->publishable);
  EXPECT_EQ(plan.helicity_dispatch, dispatch);

  // Without certificate and dispatch the written plan ends 0, 0.
  auto bare = read_json_document<RecurrencePlanSummary>(test::recurrence::primary_plan_json());
  // Certificate and dispatch are the last two members of a written plan, so clearing both leaves
  // one absent byte for each at the very end.
  bare.inspection_summary.color_projection_certificate.reset();
  bare.helicity_dispatch.reset();
  BodyBytes bytes;
  bootstrap_encode_ready_plan(bytes, project_bootstrap_plan_record(bare));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[bytes.size() - 2], 0);
  EXPECT_EQ(bytes.back(), 0);
}

}  // namespace
}  // namespace trindle
