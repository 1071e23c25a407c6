// The direct-template catalog as the bridges read it: the runtime's catalog fixture in the form the
// artifact writer hands over (every payload-binding field present, entry and catalog digests
// sealed, canonical text), each refusal in the order of the reading, and the same text read by the
// runtime's reader.
#include "recurrence/builder_bridge/direct_template_catalog_reader.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "artifact/text_rules.hpp"
#include "direct_arena/catalog_fixture.hpp"
#include "direct_arena/template_catalog.hpp"
#include "json/record.hpp"
#include "recurrence/builder_bridge/direct_template_fields.hpp"
#include "records/canonical_json.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"

namespace trindle::builder_bridge {
namespace direct_template_catalog_reader_test {
namespace {

using test::compatibility;
using test::integrity;
using test::invalid_argument;
using test::JsonEdit;
using test::ok;
using test::Outcome;

// The payload-binding names that bridge_catalog fills in. The entry point, native_entry_point, is
// not among them: a binding may leave it out or hold null, and only a native prepared call needs
// it.
constexpr std::string_view kBindingFields[] = {
    "abi", "contribution_parent_permutation", "destination_operation", "direct_application_abi",
    "exact_factor_scalar_slots", "input_plane_count", "input_plane_projections", "intrinsic_contract_digest", "kind",
    "output_alias_inputs", "parameter_bindings", "payload_digest", "payload_paths", "prepared_kernel_id",
    "prepared_template_semantic_digest", "role", "runtime_template", "scalar_input_count", "scalar_projections",
    "source_application_abi", "source_application_path", "source_application_sha256", "state_plane_indices"};

// The digests the reader is given: the fixture's pack, template catalog and compiled model.
struct Inputs {
  // The defaults agree with the fixture, so a test that wants a mismatch replaces just one of the
  // three. The dereferences rely on the fixture texts being valid lowercase digests.
  Sha256Digest pack = *sha256_from_lower_hex(test::kFixturePackDigest);
  Sha256Digest template_catalog = *sha256_from_lower_hex(test::repeated_digest('2'));
  Sha256Digest compiled_model = *sha256_from_lower_hex(test::repeated_digest('1'));
};

// Which digests an edited catalog gets again.
enum class Seal { Everything, CatalogOnly, Nothing };

// Returns a reference into the object's own member list, so callers can write through it. It must
// not be kept once members are added or removed.
JsonValue& member(JsonValue& object, std::string_view key) {
  for (JsonMember& m : object.as_object()) {
    if (m.first == key) return m.second;
  }
  // A wrong name here is a mistake in the test itself, so it is raised as a logic_error and not as
  // one of the reader's refusals.
  throw std::logic_error("fixture member is missing");
}

// The SHA-256 of `object` without `field`, written into `field`.
void seal_field(JsonValue& object, std::string_view field) {
  // A digest cannot cover itself, so the object is copied without that member and the copy is
  // hashed. The other members keep their order.
  JsonObject without;
  for (const JsonMember& m : object.as_object()) {
    if (m.first != field) without.push_back(m);
  }
  // Overwrites the member in place, so the field must already be present; member() throws when it
  // is not.
  member(object, field) = JsonValue(catalog_json_sha256_hex(JsonValue(std::move(without))));
}

// Parses the text, renews the digests that the seal asks for and writes the result canonically.
// The entries come before the catalog because the catalog digest covers the templates with their
// semantic digests; in the other order it would be stale at once.
std::string sealed(std::string_view text, Seal seal) {
  JsonValue root = parse_json_document(text);
  if (seal == Seal::Everything) {
    for (JsonValue& entry : member(root, "templates").as_array()) {
      // Some cases replace an entry with something that is not an object, such as []. Those
      // entries are passed over, so the reader and not this helper gets to refuse them.
      if (entry.is_object() && entry.find("semantic_digest") != nullptr) seal_field(entry, "semantic_digest");
    }
  }
  if (seal != Seal::Nothing) seal_field(root, "catalog_digest");
  std::string out;
  // Done for each kind of seal, Nothing included. Otherwise an edited text could be refused for
  // its spelling before the digest or rule under test is reached.
  write_canonical_json(root, out);
  return out;
}

// The runtime's fixture with the binding fields it leaves out written as null, sealed.
std::string bridge_catalog(const std::string& backend) {
  JsonValue root = parse_json_document(test::CatalogFixture::make(backend).text);
  for (JsonValue& entry : member(root, "templates").as_array()) {
    // Works on a copy of the binding, which replaces the original once it is complete.
    JsonObject binding = member(entry, "payload_binding").as_object();
    for (const std::string_view field : kBindingFields) {
      // Only absent names are added, so a value that the fixture already gives is never
      // overwritten with null.
      if (std::none_of(binding.begin(), binding.end(), [&](const JsonMember& m) { return m.first == field; })) {
        binding.emplace_back(std::string(field), JsonValue());
      }
    }
    // The added names stand behind the fixture's own, so the members are put back in key order
    // before the binding is stored.
    member(entry, "payload_binding") = key_ordered_object(std::move(binding));
  }
  // The new members change each entry's content, and with it both the entry digests and the
  // catalog digest that the fixture came with.
  return sealed(to_json_text(root), Seal::Everything);
}

// Both catalogs are built on the first call and kept for the whole run, so the returned reference
// stays valid. A name other than "jit" gets the "cpp" catalog.
const std::string& base(const std::string& backend) {
  static const std::string jit = bridge_catalog("jit");
  static const std::string cpp = bridge_catalog("cpp");
  return backend == "jit" ? jit : cpp;
}

// Applies the edits to a copy of the base catalog. Paths are dotted, with array positions as
// numbers, and an empty value removes the member. Sealing everything is the default, so that an
// edit meets the rule it breaks and not a digest mismatch.
std::string edited(const std::string& backend, const std::vector<JsonEdit>& edits, Seal seal = Seal::Everything) {
  return sealed(test::json_with(base(backend), edits), seal);
}

// Drops the catalog and keeps only how the reading ended. Without inputs of its own it uses the
// digests that match the fixture.
Outcome read_outcome(const std::string& text, const Inputs& inputs = {}) {
  return test::outcome_of([&] {
    read_bridge_direct_template_catalog(text, inputs.pack, inputs.template_catalog, inputs.compiled_model);
  });
}

TEST(BridgeDirectTemplateCatalog, ReadsEntriesRoutesAndKernels) {
  const DirectTemplateCatalog catalog =
      read_bridge_direct_template_catalog(base("jit"), Inputs{}.pack, Inputs{}.template_catalog,
                                          Inputs{}.compiled_model);
  ASSERT_EQ(catalog.entries.size(), 5u);
  // The values after the optional kernel ID are the executor ID 0, 4 destination components, 2
  // momentum operands and the evaluator binding 11. An intrinsic names a runtime template and has
  // no prepared kernel.
  EXPECT_EQ(catalog.entries[0], (DirectTemplateEntry{"contribution", "add", {4, 4},
                                                     "trindle.recurrence-intrinsic.color-ordered-three-vector.v1",
                                                     std::nullopt, 0, 4, 2, 11}));
  // The opposite case: a prepared call has no runtime template but names kernel 7. It is executor
  // 4 and is reached through binding 15.
  EXPECT_EQ(catalog.entries[4], (DirectTemplateEntry{"closure", "closure-add", {4, 4}, std::nullopt, 7u, 4, 1, 0, 15}));
  EXPECT_EQ(catalog.prepared_kernel_count, 1u);
  EXPECT_EQ(catalog.prepared_kernel_pack_digest, Inputs{}.pack);
  // The value comes back as JSON text with its quotes, so the 64 hex digits start at position 1.
  EXPECT_EQ(digest_to_text(catalog.catalog_digest), test::json_at(base("jit"), "catalog_digest").substr(1, 64));
  EXPECT_EQ(catalog.mapping.catalog_digest, catalog.catalog_digest);
  // One role number per executor, in executor order: 1 for the contribution, 2 for the
  // finalization, 3 for the two closures and 0 for the source.
  EXPECT_EQ(catalog.mapping.executor_roles, (std::vector<std::uint16_t>{1, 2, 3, 0, 3}));
  // The route goes from a role and a binding ID to an executor: closure with binding 15 leads to
  // executor 4, the entry checked above.
  EXPECT_EQ(prepared_template_mapping_for_binding(catalog.mapping, DirectExecutorRole::Closure, 15), 4u);
  EXPECT_EQ(generic_identity_finalizer_executor(catalog.mapping), 1u);
  // The identity finalizer routes by kind alone: its binding 12 has no mapping.
  EXPECT_THROW(prepared_template_mapping_for_binding(catalog.mapping, DirectExecutorRole::Finalization, 12),
               TrindleError);
}

TEST(BridgeDirectTemplateCatalog, AcceptsOnlyItsOwnCanonicalText) {
  const std::string& text = base("jit");
  std::string spaced = text;
  // A space after the first colon leaves the JSON value the same and changes only the bytes. The
  // digests inside still fit, so the refusal has to come from comparing the text.
  spaced.insert(text.find(':') + 1, " ");
  JsonValue reordered = parse_json_document(text);
  // Reverses the top-level members alone. Their values stay as they were, so this tests the key
  // order by itself.
  std::reverse(reordered.as_object().begin(), reordered.as_object().end());
  const Outcome not_canonical = invalid_argument("direct-template catalog JSON is not canonical ASCII JSON");
  EXPECT_EQ(read_outcome(spaced), not_canonical);
  EXPECT_EQ(read_outcome(to_json_text(reordered)), not_canonical);
  // Even one trailing newline counts, so a catalog cannot be stored with a line end added and
  // still be accepted.
  EXPECT_EQ(read_outcome(text + "\n"), not_canonical);
  // The escaped form of a character the canonical writer spells as itself.
  std::string escaped = text;
  escaped.replace(escaped.find("\"abi\""), 5, "\"\\u0061bi\"");
  EXPECT_EQ(read_outcome(escaped), not_canonical);
  // Empty text gets a refusal of its own before it reaches the JSON parser.
  EXPECT_EQ(read_outcome(""), invalid_argument("direct-template catalog JSON must not be empty"));
  // The closing brace is the ninth character, where the parser still expects a value. Text that
  // does not parse is reported as such, not as noncanonical.
  EXPECT_EQ(read_outcome("{\"abi\": }"),
            invalid_argument("direct-template catalog is not valid JSON: expected value at line 1 column 9"));
  // The unedited text passes, so the refusals above come from the edits and not from the base
  // catalog.
  EXPECT_EQ(read_outcome(text), ok());
}

TEST(BridgeDirectTemplateCatalog, AuthenticatesByEveryDigest) {
  const std::string& text = base("jit");
  const Sha256Digest other = sha256(std::string_view("other"));
  // Each of the three sets has one foreign digest and two matching ones, so each refusal can be
  // traced to a single comparison.
  Inputs pack, templates, model;
  pack.pack = other;
  templates.template_catalog = other;
  model.compiled_model = other;
  EXPECT_EQ(read_outcome(text, pack),
            integrity("direct-template catalog prepared-kernel pack digest does not match the requested pack"));
  EXPECT_EQ(read_outcome(text, templates),
            integrity("direct-template catalog does not match the authenticated recurrence template"));
  EXPECT_EQ(read_outcome(text, model),
            integrity("direct-template catalog does not match the authenticated compiled model"));
  // All zero is refused as a digest text before anything is compared.
  EXPECT_EQ(read_outcome(edited("jit", {{"catalog_digest", test::json_string(test::repeated_digest('0'))}},
                                Seal::Nothing)),
            invalid_argument("semantic digest must not be all zero"));

  // Any changed entry field, interpreted here or not, changes the catalog digest and the entry's.
  const Outcome stale_catalog = integrity("direct-template catalog digest does not match its canonical payload");
  const Outcome stale_entry = integrity("direct template 2 semantic digest does not match its canonical payload");
  // The edits all fall in template 2, because the expected entry refusal names that index.
  for (const JsonEdit& edit : std::vector<JsonEdit>{{"templates.2.template_id", "\"t2-renamed\""},
                                                   {"templates.2.coupling_slot_count", "3"},
                                                   {"templates.2.payload_binding.output_alias_inputs", "[9]"},
                                                   {"templates.2.payload_binding.source_application_path", "\"x\""}}) {
    SCOPED_TRACE(edit.path);
    // Both digests are stale now, and the catalog's is the one reported, so it is checked before
    // those of the entries.
    EXPECT_EQ(read_outcome(edited("jit", {edit}, Seal::Nothing)), stale_catalog);
    // The catalog digest is renewed over the stale entry digest. It fits again, and the reading
    // goes on as far as the entry's own check.
    EXPECT_EQ(read_outcome(edited("jit", {edit}, Seal::CatalogOnly)), stale_entry);
  }
}

// Each row breaks one rule of a catalog that is otherwise valid, or sits just on the allowed side
// of it. The index in the expected text shows which entry is refused.
TEST(BridgeDirectTemplateCatalog, RefusesEachHeaderAndEntryRule) {
  // Builds the path of an entry field: entry(1, "direct_executor_id", "2") edits
  // templates.1.direct_executor_id. Values are JSON text, so a string brings its own quotes.
  const auto entry = [](int i, std::string_view field, std::string value) {
    return JsonEdit{fmt::format("templates.{}.{}", i, field), std::move(value)};
  };
  // The same for a field inside the entry's payload binding, one level deeper.
  const auto binding = [](int i, std::string_view field, std::string value) {
    return JsonEdit{fmt::format("templates.{}.payload_binding.{}", i, field), std::move(value)};
  };
  // 42 is 2a in hexadecimal, padded to eight lowercase digits in the entry-point name. The form
  // k2a without the padding is refused as noncanonical.
  const std::string kernel_42 = "velmorra_recurrence_direct_contribution_k0000002a_v1";
  // The native prepared call of the "cpp" catalog turned into a contribution of kernel 42.
  const std::vector<JsonEdit> contribution_42 = {entry(4, "role", "\"contribution\""),
                                                 entry(4, "destination_operation", "\"add\""),
                                                 entry(4, "destination_aliasing", "false"),
                                                 binding(4, "prepared_kernel_id", "42")};
  // Takes the first list by value and appends to that copy, so contribution_42 stays the same for
  // the rows that share it.
  const auto with = [](std::vector<JsonEdit> edits, const std::vector<JsonEdit>& more) {
    edits.insert(edits.end(), more.begin(), more.end());
    return edits;
  };
  // Where one refusal could hide another, the rows keep them apart. In the permutations, [0, 2]
  // fits a byte but is no ordering of two parents, while [0, 256] already fails as too large for
  // u8. [1, 0] is an ordering, yet only the intrinsic contribution may use it; the prepared call
  // may not.
  const struct {
    std::string name;
    // Picks the base catalog. Entry 4 is a prepared call in both, but under "jit" it must not
    // carry an entry point, while under "cpp" it needs a kernel ID and the entry point that
    // belongs to it.
    std::string backend;
    // Some rows need several edits to break or meet a single rule. The backend of an entry has to
    // equal the catalog's, so the asm row changes the header and all five entries; the swapped
    // executor IDs need two edits to stay free of duplicates.
    std::vector<JsonEdit> edits;
    // Accepted rows mark the edge of a rule. Alignments 1 and 64 are powers of two and pass, while
    // 0 and 6 are refused with the same text. A null entry point passes and an empty one does not.
    Outcome expected;
  } cases[] = {
      {"header keys", "jit", {{"backend_abi", ""}, {"notes", "1"}},
       invalid_argument("direct-template catalog fields do not match direct-template-v1; missing=[\"backend_abi\"], "
                        "unexpected=[\"notes\"]")},
      {"abi", "jit", {{"abi", "\"v2\""}},
       invalid_argument("direct-template catalog abi is v2, expected velmorra-recurrence-direct-template-v1")},
      {"asm accepted", "cpp", {{"backend", "\"asm\""}, entry(0, "backend", "\"asm\""), entry(1, "backend", "\"asm\""),
                               entry(2, "backend", "\"asm\""), entry(3, "backend", "\"asm\""),
                               entry(4, "backend", "\"asm\"")},
       ok()},
      {"backend", "jit", {{"backend", "\"wasm\""}},
       invalid_argument("direct-template catalog has unsupported backend wasm")},
      {"empty target", "jit", {{"target_triple", "\"\""}},
       invalid_argument("direct-template target triple must not be empty")},
      {"jit at O3", "jit", {{"optimization_level", "3"}},
       invalid_argument("prepared direct JIT catalogs must use portable OstRel O2")},
      {"portable cpp", "cpp", {{"portable", "true"}},
       invalid_argument("prepared direct C++/ASM catalogs must be target-native")},
      {"no templates", "jit", {{"templates", "[]"}},
       invalid_argument("direct-template executor catalog must not be empty")},
      {"entry not an object", "jit", {{"templates.3", "[]"}},
       invalid_argument("direct template 3 must be a JSON object")},
      {"executor IDs 0, 2, 1", "jit", {entry(1, "direct_executor_id", "2"), entry(2, "direct_executor_id", "1")},
       invalid_argument("direct template 1 has executor ID 2, expected dense ID 1")},
      {"role", "jit", {entry(3, "role", "\"sink\"")},
       invalid_argument("direct template 3 has unsupported direct role sink")},
      {"operation", "jit", {entry(3, "destination_operation", "\"add\"")},
       invalid_argument("direct template 3 destination_operation is add, expected initialize")},
      {"entry backend", "jit", {entry(3, "backend", "\"cpp\"")},
       invalid_argument("direct template 3 backend is cpp, expected jit")},
      {"entry level", "jit", {entry(3, "optimization_level", "3")},
       invalid_argument("direct template 3 backend policy does not match its catalog")},
      {"finalization not aliasing", "jit", {entry(1, "destination_aliasing", "false")},
       invalid_argument("direct template 1 has an invalid destination-aliasing contract")},
      {"source aliasing", "jit", {entry(3, "destination_aliasing", "true")},
       invalid_argument("direct template 3 has an invalid destination-aliasing contract")},
      {"simd axis", "jit", {entry(3, "simd_axis", "\"lanes\"")},
       invalid_argument("direct template 3 simd_axis is lanes, expected points-contiguous")},
      {"arity 2 with [3]", "jit", {entry(0, "parent_component_counts", "[3]")},
       invalid_argument("direct template 0 parent component counts do not match parent arity")},
      {"arity 2 with [3, 0]", "jit", {entry(0, "parent_component_counts", "[3, 0]")},
       invalid_argument("direct template 0 parent component 1 is empty")},
      {"negative component", "jit", {entry(0, "parent_component_counts", "[3, -1]")},
       invalid_argument("direct template 0 parent component 1 must be a nonnegative u32")},
      {"no destination components", "jit", {entry(0, "destination_component_count", "0")},
       invalid_argument("direct template 0 destination component count must be positive")},
      {"momentum operand count", "jit", {entry(0, "momentum_operand_count", "-1")},
       invalid_argument("direct template 0 momentum_operand_count must be a nonnegative u32")},
      {"alignment 0", "jit", {entry(0, "alignment_bytes", "0")},
       invalid_argument("direct template 0 alignment must be a positive power of two")},
      {"alignment 6", "jit", {entry(0, "alignment_bytes", "6")},
       invalid_argument("direct template 0 alignment must be a positive power of two")},
      {"alignment 1", "jit", {entry(0, "alignment_bytes", "1")}, ok()},
      {"alignment 64", "jit", {entry(0, "alignment_bytes", "64")}, ok()},
      {"empty semantic template ID", "jit", {entry(0, "semantic_template_ids", "[\"s0\", \"\"]")},
       invalid_argument("direct template 0 semantic template IDs must contain only nonempty strings")},
      {"binding keys", "jit", {binding(0, "zz_extra", "1")},
       invalid_argument("direct template 0 payload binding fields do not match direct-template-v1; missing=[], "
                        "unexpected=[\"zz_extra\"]")},
      {"binding key missing", "jit", {binding(0, "runtime_template", "")},
       invalid_argument("direct template 0 payload binding fields do not match direct-template-v1; "
                        "missing=[\"runtime_template\"], unexpected=[]")},
      {"binding abi", "jit", {binding(0, "abi", "\"v1\"")},
       invalid_argument("direct template 0 payload binding abi is v1, expected velmorra-recurrence-plane-binding-v2")},
      {"pending call", "jit", {binding(4, "kind", "\"pending-direct-call-abi\"")},
       compatibility("direct template 4 has no executable Direct-Arena payload; rebuild the prepared model")},
      {"payload kind", "jit", {binding(4, "kind", "\"shader\"")},
       invalid_argument("direct template 4 has unsupported payload kind shader")},
      {"[1, 0] intrinsic contribution", "jit", {binding(0, "contribution_parent_permutation", "[1, 0]")}, ok()},
      {"[1, 0] prepared call", "jit", {binding(4, "contribution_parent_permutation", "[1, 0]")},
       invalid_argument("direct template 4 has an invalid parent permutation")},
      {"[0, 0]", "jit", {binding(0, "contribution_parent_permutation", "[0, 0]")},
       invalid_argument("direct template 0 has an invalid parent permutation")},
      {"[1, 1]", "jit", {binding(0, "contribution_parent_permutation", "[1, 1]")},
       invalid_argument("direct template 0 has an invalid parent permutation")},
      {"[0, 2]", "jit", {binding(0, "contribution_parent_permutation", "[0, 2]")},
       invalid_argument("direct template 0 has an invalid parent permutation")},
      {"[0, 256]", "jit", {binding(0, "contribution_parent_permutation", "[0, 256]")},
       invalid_argument("direct template 0 parent permutation exceeds u8")},
      {"three entries", "jit", {binding(0, "contribution_parent_permutation", "[0, 1, 2]")},
       invalid_argument("direct template 0 parent permutation must contain two entries")},
      {"jit call with an entry point", "jit",
       {binding(4, "native_entry_point", "\"velmorra_recurrence_direct_closure_k00000007_v1\"")},
       invalid_argument("direct template 4 non-native payload carries a native entry point")},
      {"null entry point", "jit", {binding(4, "native_entry_point", "null")}, ok()},
      {"empty entry point", "jit", {binding(4, "native_entry_point", "\"\"")},
       invalid_argument("direct template 4 native entry point must be a nonempty string or null")},
      {"cpp call of kernel 42", "cpp",
       with(contribution_42, {binding(4, "native_entry_point", test::json_string(kernel_42))}), ok()},
      {"cpp call, unpadded", "cpp",
       with(contribution_42, {binding(4, "native_entry_point", "\"velmorra_recurrence_direct_contribution_k2a_v1\"")}),
       invalid_argument("direct template 4 native prepared call has a noncanonical entry point")},
      {"cpp call without an entry point", "cpp", with(contribution_42, {binding(4, "native_entry_point", "")}),
       invalid_argument("direct template 4 native prepared call has a noncanonical entry point")},
      {"cpp call without a kernel", "cpp", {binding(4, "prepared_kernel_id", "null")},
       invalid_argument("direct template 4 native prepared call has no prepared-kernel ID")},
      {"intrinsic on a call", "jit",
       {binding(4, "intrinsic_contract_digest", test::json_string(test::repeated_digest('c')))},
       invalid_argument("direct template 4 non-intrinsic payload carries an intrinsic contract digest")},
      {"uncertified contribution", "jit", {binding(0, "intrinsic_contract_digest", "null")},
       invalid_argument("direct template 0 contribution intrinsic has no certified contract digest")},
      {"contract digest text", "jit", {binding(0, "intrinsic_contract_digest", "\"C0\"")},
       invalid_argument("direct template 0 intrinsic contract digest must be a lowercase SHA-256 digest")},
      {"empty payload path", "jit", {binding(4, "payload_paths", "[\"\"]")},
       invalid_argument("direct template 4 payload paths must contain only nonempty strings")},
      {"second identity finalizer", "jit",
       {entry(2, "role", "\"finalization\""), entry(2, "destination_operation", "\"finalize-in-place\""),
        entry(2, "destination_aliasing", "true"),
        binding(2, "runtime_template", "\"trindle.identity-finalize-in-place.v1\"")},
       invalid_argument("direct-template catalog contains more than one generic identity finalizer")},
      {"identity finalizer with a kernel", "jit", {binding(1, "prepared_kernel_id", "5")},
       invalid_argument("direct template 1 has an invalid identity-finalizer contract")},
      // Two entries routing one (role, binding): the mapping's own refusal.
      {"repeated route", "jit", {entry(4, "evaluator_binding_id", "13")},
       invalid_argument("recurrence direct lowering: prepared direct-template mapping repeats key Evaluator { role: "
                        "Closure, evaluator_binding_id: 13 }")},
  };
  // The repeated-route row, the last one, passes the entry rules. Binding 13 is already taken by
  // the closure in entry 2, so giving it to the closure in entry 4 fails only when the mapping is
  // built.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The edited text is sealed throughout, so digests and spelling fit and the outcome depends on
    // the edited rule alone.
    EXPECT_EQ(read_outcome(edited(c.backend, c.edits)), c.expected);
  }
}

// Gives one text to both readers and compares what they take from it, so a rule or field read
// differently on one side shows up here.
TEST(BridgeDirectTemplateCatalog, ReadsTheRuntimeCatalogAlike) {
  for (const std::string backend : {"jit", "cpp"}) {
    SCOPED_TRACE(backend);
    const std::string& text = base(backend);
    test::CatalogFixture fixture = test::CatalogFixture::make(backend);
    // The fixture is sealed over the bridge's text, not its own, before its pack and digest go to
    // the runtime reader. The two texts differ by the added null fields, so a digest of the
    // fixture's own text would not fit.
    fixture.seal(text);
    const DirectTemplateCatalogReading runtime =
        read_direct_template_catalog(fixture.pack, text, test::kFixturePackDigest, fixture.digest);
    const DirectTemplateCatalog bridge =
        read_bridge_direct_template_catalog(text, Inputs{}.pack, Inputs{}.template_catalog, Inputs{}.compiled_model);
    // The bridge keeps the digest as bytes and the runtime as text, so one side is converted
    // first.
    EXPECT_EQ(digest_to_text(bridge.catalog_digest), runtime.manifest.catalog_digest);
    std::vector<DirectTemplateEntry> entries;
    for (const RecurrenceDirectTemplateManifest& t : runtime.manifest.templates) {
      // The values are matched by position, so their order must follow the members of
      // DirectTemplateEntry. The last four are all integers, and two of them swapped would still
      // compile.
      entries.push_back({t.role, t.destination_operation, t.parent_component_counts, t.payload_binding.runtime_template,
                         t.payload_binding.prepared_kernel_id, t.direct_executor_id, t.destination_component_count,
                         t.momentum_operand_count, t.evaluator_binding_id});
    }
    // Compares whole entries in catalog order, so a missing, extra or moved template fails as well
    // as a changed field.
    EXPECT_EQ(bridge.entries, entries);
  }
}

// Both lists in the message are sorted by byte value, so the text does not depend on the order of
// the object or of the required names.
TEST(BridgeDirectTemplateFields, ListsMissingAndUnexpectedNamesInByteOrder) {
  // Capital Z, 0x5A, sorts before b, 0x62, although it comes second in the object. An order that
  // ignores case would put b first.
  const JsonValue object = parse_json_document(R"({"b": 1, "Z": 2, "kept": 3, "maybe": 4})");
  // y stands before a here, and the message still has to name a first.
  const std::string_view required[] = {"kept", "y", "a"};
  // An optional name that is present is not reported as unexpected; maybe is missing from both
  // lists of the message.
  const std::string_view optional[] = {"maybe"};
  EXPECT_EQ(test::outcome_of([&] { check_direct_template_fields(object.as_object(), required, optional, "record"); }),
            invalid_argument("record fields do not match direct-template-v1; missing=[\"a\", \"y\"], "
                             "unexpected=[\"Z\", \"b\"]"));
  EXPECT_EQ(test::outcome_of([&] {
              // The form without optional names: the four members are all required and present,
              // and the required list need not be sorted.
              check_direct_template_fields(object.as_object(), {"b", "Z", "kept", "maybe"}, "record");
            }),
            ok());
}

}  // namespace
}  // namespace direct_template_catalog_reader_test
}  // namespace trindle::builder_bridge
