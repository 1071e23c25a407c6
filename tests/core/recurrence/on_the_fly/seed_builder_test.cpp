// Process seeds built from source projections over the two small seed templates: the batch's
// order of reading, building and encoding, each step's refusals inside its index wrapper, the
// built bytes against the codec and the inspection, and the catalog value read for the builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "artifact/text_rules.hpp"
#include "recurrence/on_the_fly/seed_builder.hpp"
#include "recurrence/on_the_fly/seed_codec.hpp"
#include "recurrence/on_the_fly/seed_inspection.hpp"
#include "recurrence/on_the_fly/source_projection.hpp"
#include "recurrence/template_json/catalog_digests.hpp"
#include "support/json_edit.hpp"
#include "support/on_the_fly_seed_templates.hpp"
#include "support/outcome.hpp"
#include "support/semantic_catalog_seal.hpp"
#include "support/template_catalog_writer.hpp"

namespace trindle::seed_builder_test {

using Bytes = std::vector<std::uint8_t>;
using test::OnTheFlySeedTemplate;

// The function-local static is built on the first call and lives until the process ends, so the
// tests share one fixture and may keep references into its strings. It is const because a change
// would leak into other tests.
const OnTheFlySeedTemplate& scalars() {
  static const OnTheFlySeedTemplate fixture = test::three_scalars_seed_template();
  return fixture;
}

const OnTheFlySeedTemplate& quarks() {
  static const OnTheFlySeedTemplate fixture = test::quark_antiquark_gluon_seed_template();
  return fixture;
}

// Runs a whole batch against one fixture. When no pack is given, the digest handed over is the
// template's own, so the pack comparison passes; a test that wants it to fail passes another
// digest.
std::vector<Bytes> build(const OnTheFlySeedTemplate& fixture, const std::vector<std::string>& texts,
                         std::optional<Sha256Digest> pack = std::nullopt) {
  // The views borrow from texts, which must stay alive during the call. The returned seeds own
  // their bytes, so nothing points back into texts afterwards.
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  return build_on_the_fly_process_seeds(views, fixture.validated, fixture.direct_templates,
                                        pack.value_or(fixture.view().prepared_pack_digest));
}

// Drops the built bytes and keeps only success or the failure, which lets the tables below compare
// refusals and successes with one EXPECT_EQ.
test::Outcome build_outcome(const OnTheFlySeedTemplate& fixture, const std::vector<std::string>& texts,
                            std::optional<Sha256Digest> pack = std::nullopt) {
  return test::outcome_of([&] { build(fixture, texts, pack); });
}

// Reads the digest through the projection reader, so the text must be readable. A text that is
// readable but cannot be built works too.
std::string process_digest_of(const std::string& projection_json) {
  return read_on_the_fly_process_seed_projection(projection_json).process_digest;
}

// The failure of the seed at `index` whose projection names `process_digest`.
test::Outcome seed_failure(ErrorKind kind, std::size_t index, const std::string& process_digest,
                           const std::string& inner) {
  // The kind is a parameter because the wrapper keeps the kind of the step that failed, while the
  // inner message follows the wrapper's own text. Index 1 gives "on-the-fly process seed at index
  // 1 (process digest ...) failed: on-the-fly recurrence: ...".
  return test::failure(kind, "on-the-fly process seed at index " + std::to_string(index) + " (process digest " +
                                 process_digest + ") failed: on-the-fly recurrence: " + inner);
}

// Reading failures carry the index but no process digest, since the text that would supply it was
// not read. They are expected as invalid arguments in each case here.
test::Outcome projection_failure(std::size_t index, const std::string& inner) {
  return test::invalid_argument("on-the-fly process seed projection at index " + std::to_string(index) +
                                " failed: on-the-fly recurrence: " + inner);
}

// The identity that the projection and the template imply, the semantic digest the decoded seed's
// and every state's mass slot `mass_slot`.
OnTheFlyProcessSeedIdentityV1 implied_identity(const OnTheFlySeedTemplate& fixture, const std::string& projection_json,
                                               const Sha256Digest& semantic_digest,
                                               std::optional<std::uint32_t> mass_slot) {
  // The expected identity is assembled from the projection and the fixture, not from the seed. The
  // exception is the semantic digest, which the caller takes from the decoded seed, so for that
  // field the comparison shows that the inspection reports what the decoder reads.
  const OnTheFlyProcessSeedProjectionV1 projection = read_on_the_fly_process_seed_projection(projection_json);
  OnTheFlyProcessSeedIdentityV1 identity;
  identity.abi = kOnTheFlyProcessSeedIdentityAbi;
  identity.process_digest = projection.process_digest;
  identity.compiled_model_digest = digest_to_text(fixture.view().compiled_model_digest);
  identity.recurrence_template_catalog_digest = digest_to_text(fixture.view().catalog_digest);
  // Hashed here from the literal text instead of being read from the fixture's view. The builder
  // receives the view's digest, so the identities match only while the fixture's pack digest is
  // the hash of this same text; change both together.
  identity.prepared_kernel_pack_digest = digest_to_text(sha256(std::string_view("pack")));
  identity.recurrence_direct_template_catalog_digest = digest_to_text(fixture.direct_templates.catalog_digest);
  identity.semantic_digest = digest_to_text(semantic_digest);
  // Copied in projection order and never sorted, because the order of a permutation is its
  // content.
  identity.external_permutation = projection.external_permutation;
  for (const SourceAnchorProjection& source : projection.external_sources) {
    // The reference stays valid only until the next emplace_back, which may move the vector's
    // elements. It is therefore used within this iteration only.
    OnTheFlyProcessSeedSourceIdentityV1& entry = identity.external_sources.emplace_back();
    entry.source_slot = source.source_slot;
    entry.public_label = source.public_label;
    entry.is_initial = source.is_initial;
    for (const SourceStateProjection& state : source.states) {
      // One mass slot is applied to every state of every source. That fits the two fixtures, where
      // the callers expect no slot for the quark template and slot 0 for the scalars; a template
      // with mixed masses would need a value per source.
      entry.states.push_back({state.state_index, state.public_helicity, mass_slot});
    }
    // States may be listed in any order in the projection, but the identity is compared as text,
    // so they are put in ascending index order: indices 1, 0 become 0, 1.
    std::ranges::sort(entry.states, {}, &OnTheFlyProcessSeedStateIdentityV1::state_index);
  }
  // Sources are sorted only after the loop has filled them, since sorting moves the elements that
  // the loop's references name.
  std::ranges::sort(identity.external_sources, {}, &OnTheFlyProcessSeedSourceIdentityV1::source_slot);
  return identity;
}

// Bytes of the planned length that decode to a seed encoding to the same bytes, whose inspection
// is the identity the inputs imply.
OnTheFlyProcessSeed check_round_trip(const OnTheFlySeedTemplate& fixture, const std::string& projection_json,
                                     const Bytes& bytes, std::optional<std::uint32_t> mass_slot) {
  const OnTheFlyProcessSeed seed = decode_on_the_fly_process_seed(bytes);
  EXPECT_EQ(encoded_process_seed_length(seed), bytes.size());
  // Encoding the decoded seed must reproduce each byte, so a field that the decoder loses or the
  // encoder writes differently shows up here.
  EXPECT_EQ(encode_on_the_fly_process_seed(seed), bytes);
  // Both sides are JSON text, so the key order, the entry order and the number format have to
  // agree as well as the values.
  EXPECT_EQ(inspect_on_the_fly_process_seed(bytes),
            on_the_fly_process_seed_identity_json_text(
                implied_identity(fixture, projection_json, seed.semantic_digest, mass_slot)));
  // The checks above do not stop the test, so the seed is returned even when one fails and the
  // caller's own expectations still run.
  return seed;
}

TEST(SeedBuilder, BuildsEachTextInOrderAndRoundTrips) {
  const std::string& pair = quarks().projection_json;
  const std::vector<Bytes> built = build(quarks(), {pair, pair});
  // This must be fatal: the lines below index both elements.
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0], built[1]);  // no de-duplication: equal texts, equal seeds
  const OnTheFlyProcessSeed seed = check_round_trip(quarks(), pair, built[0], std::nullopt);
  EXPECT_EQ(seed.normalization_convention, "raw");
  EXPECT_EQ(seed.coupling_order_policy, CouplingOrderPolicy::Minimal);
  EXPECT_EQ(seed.coupling_hierarchies, std::vector<std::uint32_t>{1});
  // The entry for the model order is present without a limit, held as nullopt. That differs from a
  // limit of 0, which the scalar texts below cover.
  EXPECT_EQ(seed.coupling_limits, std::vector<std::optional<std::uint32_t>>{std::nullopt});
  // The one class joins the quark and the antiquark under their endpoints' contracts.
  const OnTheFlyProcessSeedProjectionV1 projection = read_on_the_fly_process_seed_projection(pair);
  ASSERT_EQ(seed.pairing_classes.size(), 1u);
  const PairingClass& pairing_class = seed.pairing_classes[0];
  EXPECT_EQ(pairing_class.species, "q");
  // The class's species digest is the proof digest that the projection gives for the class, turned
  // from hex text into bytes.
  EXPECT_EQ(digest_to_text(pairing_class.species_digest), projection.fermion_pairing->classes[0].proof_digest);
  const PairingEndpointProjection& quark_endpoint = projection.fermion_pairing->endpoints[0];
  // Pins the first listed endpoint to slot 1 before its contract digest is used as the expected
  // digest for that slot. If the fixture listed the antiquark first, the comparison below would
  // mix up the two ends.
  ASSERT_EQ(quark_endpoint.source_slot, 1u);
  // The optional is dereferenced unchecked. This is sound here because the same digest text has
  // already passed the builder, which refuses an endpoint contract that is not a lowercase SHA-256
  // digest.
  EXPECT_EQ(pairing_class.fundamental_endpoints,
            std::vector<PairingEndpoint>({{1, *sha256_from_lower_hex(quark_endpoint.contract_digest)}}));
  EXPECT_EQ(pairing_class.antifundamental_endpoints.at(0).source_slot, 2u);
  // The contract digest is held twice in the seed, at the source anchor and at the class endpoint,
  // and the two must agree.
  EXPECT_EQ(seed.source_anchors.at(1).pairing_contract_digest, pairing_class.fundamental_endpoints[0].contract_digest);

  // Without pairing (the key left out, or null as the fixture has it), a limit of 0 and the mass
  // parameter's imaginary part projected beside its real part.
  const std::string& scalar = scalars().projection_json;
  // json_at gives the value as JSON text, so it can be spliced unchanged into the new parameter
  // row below.
  const std::string mass = test::json_at(scalar, "parameter_projection.0.parameter_template_id");
  const std::vector<std::string> scalar_texts = {
      test::json_without(scalar, "fermion_pairing"),
      test::json_with(scalar, {{"coupling_limits", R"([{"name":"QCD","maximum":0}])"},
                               {"parameter_projection", "[" + test::json_at(scalar, "parameter_projection.0") +
                                                            R"(,{"parameter_template_id":)" + mass +
                                                            R"(,"prepared_parameter_id":1,"component":1}])"}}),
  };
  const std::vector<Bytes> scalar_built = build(scalars(), scalar_texts);
  ASSERT_EQ(scalar_built.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Both texts expect mass slot 0: projecting the imaginary part as a second row does not move
    // the slot of the real part.
    const OnTheFlyProcessSeed scalar_seed = check_round_trip(scalars(), scalar_texts[i], scalar_built[i], 0u);
    EXPECT_TRUE(scalar_seed.pairing_classes.empty());
    // The first text gives no limit and the second gives 0. A zero maximum must survive as a value
    // and not be read as "unlimited".
    EXPECT_EQ(scalar_seed.coupling_limits.at(0), i == 0 ? std::nullopt : std::optional<std::uint32_t>(0));
  }
}

TEST(SeedBuilder, ReadsEveryTextBeforeBuildingAny) {
  const std::string& valid = quarks().projection_json;
  // Readable as a projection, but it permutes two entries where the process has three sources, so
  // it is refused only when its seed is built. The process digest is untouched by the edit, so the
  // expected wrapper can take it from the valid text.
  const std::string unbuildable = test::json_with(valid, "external_permutation", "[0,1]");
  const Sha256Digest other_pack = sha256(std::string_view("another pack"));
  // The cases fix the order: all texts are read, then the pack is compared once for the batch,
  // then seeds are built. Schema version 2 wins over the wrong pack, and the pack mismatch appears
  // even for an empty batch and without an index. The blank text is three spaces, so its end is
  // reported at column 4.
  const struct {
    std::string name;
    std::vector<std::string> texts;
    std::optional<Sha256Digest> pack;
    test::Outcome expected;
  } cases[] = {
      {"empty batch", {}, std::nullopt, test::ok()},
      {"empty batch, another pack", {}, other_pack,
       test::integrity("on-the-fly recurrence: on-the-fly source projection names a different prepared-kernel pack")},
      // The first text would fail as a seed: the second is read first.
      {"empty second text", {unbuildable, ""}, std::nullopt,
       projection_failure(1, "on-the-fly source projection JSON must not be empty")},
      {"blank text", {"   "}, std::nullopt,
       projection_failure(0, "invalid on-the-fly source projection JSON: EOF while parsing a value at line 1 column 4")},
      {"schema version 2", {valid, test::json_with(valid, "schema_version", "2")}, other_pack,
       projection_failure(1, "unsupported on-the-fly source projection schema version 2")},
      {"another pack", {valid}, other_pack,
       test::integrity("on-the-fly recurrence: on-the-fly source projection names a different prepared-kernel pack")},
      {"second seed fails", {valid, unbuildable}, std::nullopt,
       seed_failure(ErrorKind::InvalidArgument, 1, process_digest_of(valid),
                    "source-projection external permutation has length 2, expected 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_outcome(quarks(), c.texts, c.pack), c.expected);
  }
  // The table shows only that an empty batch succeeds; this shows that it yields no seeds.
  EXPECT_TRUE(build(quarks(), {}).empty());
}

TEST(SeedBuilder, RefusesEachSeedStepInsideItsIndexWrapper) {
  const std::string& base = quarks().projection_json;
  const std::string digest = process_digest_of(base);
  // Both helpers use index 0 and the unedited digest, since each case is a batch of one and no
  // edit in the table touches process_digest.
  const auto invalid = [&](std::string inner) { return seed_failure(ErrorKind::InvalidArgument, 0, digest, inner); };
  const auto integrity = [&](std::string inner) { return seed_failure(ErrorKind::Integrity, 0, digest, inner); };
  // Three cases share this message: a weight of 0, an empty name and a repeated name.
  const test::Outcome hierarchies_refused = invalid("coupling hierarchies require nonempty unique names and positive weights");
  // Only the letters a to f change, so "3fa" becomes "3FA". The fixture's digest must contain at
  // least one such letter, or the result would equal the original and the last check would have
  // nothing to refuse.
  const std::string upper_digest = [&] {
    std::string text = digest;
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c; });
    return text;
  }();
  // Edit paths use numbers for array positions, and values are raw JSON text, so strings bring
  // their own quotes. Most cases break one rule: the 64 letters A have the right length and are
  // hex, so only their case is wrong, and slot 2 belongs to the antifundamental endpoint, so
  // listing it as fundamental changes its role.
  const struct {
    std::string name;
    std::vector<test::JsonEdit> edits;
    test::Outcome expected;
  } cases[] = {
      {"two endpoints on one slot", {{"fermion_pairing.endpoints.1.source_slot", "1"}},
       integrity("pairing endpoint repeats a source slot")},
      {"endpoints without classes", {{"fermion_pairing.classes", "[]"}},
       integrity("pairing endpoints have no pairing classes")},
      {"upper-case endpoint contract", {{"fermion_pairing.endpoints.0.contract_digest", test::json_string(std::string(64, 'A'))}},
       invalid("pairing endpoint contract digest must be a lowercase SHA-256 digest")},
      // Without pairing the map is empty, so the quark finds no endpoint.
      {"no fermion pairing", {{"fermion_pairing", ""}},
       integrity("source color representation disagrees with the compact pairing endpoints")},
      {"repeated real prepared parameter",
       {{"parameter_projection", R"([{"parameter_template_id":4,"prepared_parameter_id":0,"component":0},)"
                                 R"({"parameter_template_id":4,"prepared_parameter_id":1,"component":0}])"}},
       integrity("parameter projection repeats a real prepared parameter")},
      {"class side changed", {{"fermion_pairing.classes.0.fundamental_source_slots", "[2]"}},
       integrity("pairing class endpoint role changed")},
      {"hierarchy weight 0", {{"coupling_hierarchies.0.hierarchy", "0"}}, hierarchies_refused},
      {"empty hierarchy name", {{"coupling_hierarchies.0.name", "\"\""}}, hierarchies_refused},
      {"repeated hierarchy name",
       {{"coupling_hierarchies", R"([{"name":"QCD","hierarchy":1},{"name":"QCD","hierarchy":2}])"}},
       hierarchies_refused},
      {"repeated limit name",
       {{"coupling_limits", R"([{"name":"QCD","maximum":1},{"name":"QCD","maximum":2}])"}},
       invalid("coupling limits require nonempty unique model-order names")},
      {"limit for a name the template lacks", {{"coupling_limits", R"([{"name":"QED","maximum":1}])"}},
       integrity("source projection names a coupling limit absent from the template catalog")},
      {"template order without hierarchy", {{"coupling_hierarchies", R"([{"name":"QED","hierarchy":1}])"}},
       integrity("source projection has no coupling hierarchy for model order QCD")},
      {"hierarchy for a name the template lacks",
       {{"coupling_hierarchies", R"([{"name":"QCD","hierarchy":1},{"name":"QED","hierarchy":2}])"}},
       integrity("source projection names a coupling hierarchy or limit absent from the template catalog")},
      {"normalization factor two", {{"normalization.factor.real_numerator", "\"2\""}},
       integrity("raw-amplitude seed normalization factor must be exact one")},
      {"upper-case normalization digest", {{"normalization.semantic_digest", test::json_string(std::string(64, 'A'))}},
       invalid("normalization semantic digest must be a lowercase SHA-256 digest")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits the valid base afresh, so no edit carries over into the next case.
    EXPECT_EQ(build_outcome(quarks(), {test::json_with(base, c.edits)}), c.expected);
  }
  // The wrapper quotes the process digest text as given.
  EXPECT_EQ(build_outcome(quarks(), {test::json_with(base, "process_digest", test::json_string(upper_digest))}),
            seed_failure(ErrorKind::InvalidArgument, 0, upper_digest,
                         "process digest must be a lowercase SHA-256 digest"));
}

// The quark template written as a catalog by the semantic-catalog tests' writer (its digests
// computed) reads back as the same template but for its catalog digest, the document's.
TEST(SeedBuilderCatalog, LoadsTheVerifiedCatalogValueIntoTheTemplate) {
  const std::string text = test::semantic_catalog_text_of(quarks().validated.input());
  // The text passes through the verifying parser, then the loader, then the template validation,
  // so the result can be compared with a template made directly from the input.
  const RecurrenceTemplate loaded = validate_recurrence_template_input(
      parse_template_catalog_value(parse_semantic_catalog_text(text)));
  RecurrenceTemplateSummary loaded_summary = loaded.summary();
  // Replaces the one field that is meant to differ, so the comparison below covers the rest of the
  // summary. The document's own digest is checked separately afterwards.
  loaded_summary.catalog_digest = quarks().validated.summary().catalog_digest;
  EXPECT_EQ(loaded_summary, quarks().validated.summary());
  // The JSON text of a string starts with a quote; skipping it and taking 64 characters leaves the
  // hex digits of the SHA-256 digest without the closing quote.
  EXPECT_EQ(digest_to_text(loaded.view().catalog_digest), test::json_at(text, "header.catalog_digest").substr(1, 64));
}

// Verification comes first: a root key the loader refuses fails the loading once the digests are
// sealed again, and the verification of the catalog digest while they are not.
TEST(SeedBuilderCatalog, VerifiesTheCatalogValueBeforeLoadingIt) {
  const std::string text = test::semantic_catalog_text_of(quarks().validated.input());
  const auto outcome = [](const std::string& catalog) {
    return test::outcome_of([&] { parse_template_catalog_value(parse_semantic_catalog_text(catalog)); });
  };
  // A changed row that is not sealed again is caught by its own semantic digest, and the message
  // names the section and the row.
  EXPECT_EQ(outcome(test::json_with(text, "sources.0.name", "\"changed\"")),
            test::invalid_argument("stale recurrence-template semantic digest in sources row 0"));
  // The new key sits at the root, outside the rows, so no row digest goes stale and the catalog
  // digest is the one that fails.
  const std::string unknown_key = test::json_with(text, "notes", "0");
  EXPECT_EQ(outcome(unknown_key), test::invalid_argument("stale recurrence-template catalog digest"));
  // Sealing recomputes the digests over the changed text, so verification passes and the loader's
  // refusal of the key becomes visible.
  EXPECT_EQ(outcome(test::sealed_catalog_text(unknown_key)),
            test::invalid_argument("invalid recurrence-template semantic JSON shape: unknown field `notes`, expected one "
                                   "of `header`, `parameters`, `current_states`, `sources`, `quantum_flows`, "
                                   "`contact_orbit_certificates`, `contact_orbit_steps`, `transitions`, `propagators`, "
                                   "`closures`, `color_contractions`, `symmetry_proofs`, `runtime_helicity_contracts`, "
                                   "`evaluator_bindings`"));
}

}  // namespace trindle::seed_builder_test
