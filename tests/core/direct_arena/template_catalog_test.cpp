/*
 * Checks what the catalog reader accepts, which check fires for a given defect, and the exact
 * error kind and text it reports. A CatalogFixture supplies a prepared kernel pack, catalog text
 * and digest; a case alters one or more of these, the reader runs, and read_outcome reduces the
 * result to a comparable Outcome. The tests move inward from the catalog as a whole, through its
 * template entries, to the payload binding inside a template. Cases are arranged to get past the
 * earlier checks and stop at the one they name, so changing the order of checks in the reader can
 * change an expected message.
 */
#include "direct_arena/template_catalog.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_arena/catalog_fixture.hpp"
#include "json/json_value.hpp"
#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::CatalogFixture;
using test::failure;
using test::JsonEdit;
using test::ok;
using test::Outcome;

// The manifest returned by the reader is dropped here, leaving success or the error kind and
// message. The pack digest is a fixed constant, so a case about a wrong pack digest has to edit
// the catalog rather than this argument.
Outcome read_outcome(const CatalogFixture& fixture, const std::string& expected_catalog_digest) {
  return test::outcome_of([&] {
    read_direct_template_catalog_manifest(fixture.pack, fixture.text, test::kFixturePackDigest,
                                          expected_catalog_digest);
  });
}
// Passes the digest stored in the fixture. A case that replaces only the text therefore still
// expects the digest that belonged to the text before the change.
Outcome read_outcome(const CatalogFixture& fixture) { return read_outcome(fixture, fixture.digest); }

// The value tree of a text with every object's members in reverse order (document order kept
// when written out again).
JsonValue reversed_members(JsonValue value) {
  // Elements keep their positions because order is meaningful in a JSON array; the reversal
  // applies just to objects nested inside them. For example, {"a":1,"b":[{"c":2,"d":3}]} becomes
  // {"b":[{"d":3,"c":2}],"a":1}.
  if (value.is_array()) {
    for (JsonValue& element : value.as_array()) element = reversed_members(std::move(element));
  } else if (value.is_object()) {
    // The members are held as a sequence, which is what makes a reversal possible and lets it
    // survive being written out again.
    JsonObject& members = value.as_object();
    std::reverse(members.begin(), members.end());
    for (JsonMember& member : members) member.second = reversed_members(std::move(member.second));
  }
  // Numbers, strings, booleans and null take neither branch and come back unchanged, which ends
  // the recursion.
  return value;
}

// The array form of an object: its members' values in the given order.
std::string array_form(const std::string& object_text, const std::vector<std::string>& order) {
  // The names in the order list must all be present in the object, since each lookup result is
  // dereferenced directly. A member missing from the list is silently dropped from the array.
  const JsonValue object = parse_json_document(object_text);
  JsonArray values;
  for (const std::string& key : order) values.push_back(*object.find(key));
  return to_json_text(JsonValue(std::move(values)));
}

// Without names in an array, position alone says which field a value belongs to. This sequence
// must therefore follow the order in which the reader takes a template's fields; moving one name
// would hand the values to the wrong fields and break the array cases at the end of the payload
// binding test.
const std::vector<std::string> kTemplateMembers = {
    "abi", "template_id", "direct_executor_id", "evaluator_binding_id", "evaluator_resolver_key", "role",
    "parent_arity", "parent_component_counts", "destination_component_count", "momentum_operand_count",
    "destination_operation", "coupling_slot_count", "parameter_slot_count", "semantic_template_ids",
    "exact_expression_digest", "payload_binding", "backend", "target_triple", "portable", "optimization_level",
    "alignment_bytes", "simd_axis", "destination_aliasing", "semantic_digest"};

// Covers both backends, because the reader applies different template rules to JIT and C++
// catalogs and each needs one fixture that passes them.
TEST(DirectTemplateCatalogReading, ValidCatalogsInEveryMemberOrder) {
  for (const char* backend : {"jit", "cpp"}) {
    SCOPED_TRACE(backend);
    CatalogFixture fixture = CatalogFixture::make(backend);
    const RecurrenceDirectTemplateCatalogManifest catalog = read_direct_template_catalog_manifest(
        fixture.pack, fixture.text, test::kFixturePackDigest, fixture.digest);
    ASSERT_EQ(catalog.templates.size(), 5u);
    EXPECT_EQ(catalog.catalog_digest, fixture.digest);
    // The members in another order give the same digest.
    fixture.text = to_json_text(reversed_members(parse_json_document(fixture.text)));
    // The expected digest was not recomputed after the reversal, so success here means the digest
    // is taken over a form in which member order plays no part.
    EXPECT_EQ(read_outcome(fixture), ok());
    // This entry point is given no text and must find the catalog in the pack itself. The pack was
    // not touched by the reordering, and the whole manifest is compared, not just its digest.
    EXPECT_EQ(read_kernel_pack_direct_template_catalog(fixture.pack, test::kFixturePackDigest, fixture.digest),
              catalog);
  }
  CatalogFixture none = CatalogFixture::make("jit");
  // Emptying the optional leaves a pack that is otherwise valid, so the failure can come from
  // nothing but the absent catalog.
  none.pack.recurrence_direct_template.reset();
  EXPECT_EQ(test::outcome_of([&] {
              read_kernel_pack_direct_template_catalog(none.pack, test::kFixturePackDigest, none.digest);
            }),
            failure(ErrorKind::Compatibility,
                    "prepared model has no Direct-Arena recurrence template catalog; recompile the model"));
}

// Each failing case needs the checks before its own to pass. The list runs from parsing, through
// identity, pack agreement and backend policy, to the digest and then the templates.
TEST(DirectTemplateCatalogReading, TheCatalogStepsInOrder) {
  const CatalogFixture base = CatalogFixture::make("jit");
  std::string upper = base.digest;
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF. The result denotes the same hexadecimal number, so the case that uses it can be
  // refused for letter case alone.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  struct StepCase {
    const char* what;
    // Holds a function rather than a finished fixture, so building is put off until the loop
    // reaches the case and its trace is in place.
    std::function<CatalogFixture()> fixture;
    Outcome outcome;
  };
  // Resealing gives the edited catalog a digest that matches its new content; without it, an edit
  // expected to read as ok() would stop at the digest comparison. The two cases that pass false
  // are about the digest itself: one written in upper case and one left stale.
  const auto edited = [](std::vector<JsonEdit> edits, bool reseal = true, const char* backend = "jit") {
    // Captures by value, because the returned function runs after the parameters of the outer
    // lambda are gone.
    return [=] { return CatalogFixture::make(backend, edits, reseal); };
  };
  // Changes the raw text and leaves the digest alone. That is enough for malformed or repeated
  // members, which are reported before any digest is compared.
  const auto with_text = [&](std::function<std::string(std::string)> change) {
    return [=] {
      CatalogFixture f = base;
      f.text = change(f.text);
      return f;
    };
  };
  // Changes the pack after the catalog has been built, so a case chooses whether the two sides
  // agree. Changing just the pack backend gives a mismatch, while the portable C++ case sets the
  // flag on both sides to get past the agreement check and reach the backend policy.
  const auto with_pack = [&](std::function<void(PreparedKernelPackManifest&)> change, const char* backend = "jit",
                             std::vector<JsonEdit> edits = {}) {
    return [=] {
      CatalogFixture f = CatalogFixture::make(backend, edits);
      change(f.pack);
      return f;
    };
  };
  // Parser messages are expected behind this prefix. A repeated member is the exception: it is
  // reported as an Artifact error with its own text.
  const auto serialization = [](std::string message) {
    return failure(ErrorKind::Serialization,
                   "could not parse prepared Direct-Arena recurrence template catalog: " + message);
  };
  // Some entries depend on detail. The repeated member drops the opening brace with substr(1) and
  // puts a second "abi" in front of the first. Swapping executor IDs 0 and 1 keeps the set dense,
  // so the refusal shows that an ID must equal its position. Binding ID 13 on template 4 collides,
  // yet 11 on template 1 passes although another role uses it, so the role is part of the unique
  // key. The repeated kernel is a copy of the last one in the pack.
  const std::vector<StepCase> cases = {
      {"not JSON", with_text([](std::string) { return std::string("{\"abi\": "); }),
       serialization("EOF while parsing a value at line 1 column 9")},
      {"a repeated member", with_text([](std::string t) { return "{\"abi\": \"x\", " + t.substr(1); }),
       failure(ErrorKind::Artifact, "Direct-Arena catalog repeats member \"abi\"")},
      {"an unknown member", edited({{"extra", "1"}}),
       serialization("unknown field `extra`, expected one of `abi`, `backend_abi`, `canonicalization_abi`, `backend`, "
                     "`target_triple`, `portable`, `optimization_level`, `compiled_model_digest`, "
                     "`recurrence_template_catalog_digest`, `prepared_kernel_pack_digest`, "
                     "`prepared_kernel_contract_digest`, `prepared_kernel_payload_digest`, "
                     "`optimization_settings_digest`, `templates`, `catalog_digest`")},
      {"another ABI", edited({{"canonicalization_abi", "\"velmorra-canonical-json-v2\""}}),
       failure(ErrorKind::Compatibility, "prepared Direct-Arena recurrence catalog has an unsupported ABI")},
      {"an upper-case catalog digest", edited({{"catalog_digest", test::json_string(upper)}}, false),
       failure(ErrorKind::Artifact, "Direct-Arena catalog digest must be a lowercase SHA-256 digest")},
      {"a short model digest", edited({{"compiled_model_digest", "\"ab\""}}),
       failure(ErrorKind::Artifact, "Direct-Arena compiled-model digest must be a lowercase SHA-256 digest")},
      {"another pack digest", edited({{"prepared_kernel_pack_digest", test::json_string(test::repeated_digest('7'))}}),
       failure(ErrorKind::Integrity, "prepared Direct-Arena catalog identity does not match the recurrence artifact")},
      {"provenance without the catalog digest",
       with_pack([](auto& p) { p.provenance = parse_json_document(R"({"prepared_kernel_pack_digest": "x"})"); }),
       failure(ErrorKind::Integrity, "prepared kernel-pack provenance does not authenticate the Direct-Arena catalog")},
      {"another pack backend", with_pack([](auto& p) { p.backend = "cpp"; }),
       failure(ErrorKind::Integrity, "Direct-Arena catalog backend or target does not match its prepared kernel pack")},
      {"JIT at O3, pack agreeing", edited({{"optimization_level", "3"}}),
       failure(ErrorKind::Compatibility, "Direct-Arena JIT templates require portable OstRel O2 applications")},
      {"portable native code", with_pack([](auto& p) { p.target.portable = true; }, "cpp", {{"portable", "true"}}),
       failure(ErrorKind::Compatibility, "Direct-Arena C++/ASM templates must be target-native")},
      {"a stale digest", edited({{"optimization_settings_digest", test::json_string(test::repeated_digest('6'))}}, false),
       failure(ErrorKind::Integrity, "Direct-Arena catalog digest does not match its canonical metadata")},
      {"no templates", edited({{"templates", "[]"}}),
       failure(ErrorKind::Artifact, "Direct-Arena template catalog is empty")},
      {"IDs out of order", edited({{"templates.0.direct_executor_id", "1"}, {"templates.1.direct_executor_id", "0"}}),
       failure(ErrorKind::Integrity, "Direct-Arena executor IDs must be dense and zero-based")},
      {"a repeated template ID", edited({{"templates.2.template_id", "\"t1\""}}),
       failure(ErrorKind::Integrity, "Direct-Arena template IDs and semantic binding keys must be unique")},
      {"a repeated binding key", edited({{"templates.4.evaluator_binding_id", "13"}}),
       failure(ErrorKind::Integrity, "Direct-Arena template IDs and semantic binding keys must be unique")},
      {"a binding ID under two roles", edited({{"templates.1.evaluator_binding_id", "11"}}), ok()},
      {"a template of another backend", edited({{"templates.3.optimization_level", "3"}}),
       failure(ErrorKind::Integrity, "Direct-Arena template policy does not match its catalog")},
      {"a kernel ID repeated in the pack",
       with_pack([](auto& p) { p.kernels.push_back(p.kernels.back()); }),
       failure(ErrorKind::Integrity, "prepared kernel pack repeats kernel id 7")},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is built afresh for each case, so a changed pack or text cannot leak into the
    // next one.
    EXPECT_EQ(read_outcome(c.fixture()), c.outcome);
  }

  // The array form reads like the object form, but has no object to digest.
  const JsonValue tree = parse_json_document(base.text);
  JsonArray values;
  // The names follow the field order also listed in the unknown-field message above, since the
  // array form is read by position.
  for (const char* key : {"abi", "backend_abi", "canonicalization_abi", "backend", "target_triple", "portable",
                          "optimization_level", "compiled_model_digest", "recurrence_template_catalog_digest",
                          "prepared_kernel_pack_digest", "prepared_kernel_contract_digest",
                          "prepared_kernel_payload_digest", "optimization_settings_digest", "templates",
                          "catalog_digest"}) {
    values.push_back(*tree.find(key));
  }
  CatalogFixture array = base;
  array.text = to_json_text(JsonValue(std::move(values)));
  // Parsing gets through, which is why the error is an Artifact error about the object and not a
  // Serialization error. The digest step needs named members.
  EXPECT_EQ(read_outcome(array), failure(ErrorKind::Artifact, "Direct-Arena catalog must be an object"));
}

// Edits one template inside an otherwise valid catalog. Templates 1, 2 and 3 serve as the
// finalization, closure and source examples, so a rule that depends on the role is tried on a
// template having that role.
TEST(DirectTemplateCatalogReading, TemplateChecks) {
  const auto shape = failure(ErrorKind::Artifact, "Direct-Arena template has an invalid shape or SIMD contract");
  // One message covers both faults because strictly increasing order implies uniqueness: "a", "a"
  // fails for the same reason as "b", "a".
  const auto unsorted = failure(ErrorKind::Integrity, "Direct-Arena semantic template IDs must be sorted and unique");
  struct TemplateCase {
    const char* what;
    std::vector<JsonEdit> edits;
    Outcome outcome;
  };
  // Alignments 1 and 8 pass while 0 and 48 fail: 48 is 32 + 16, so it is not a power of two, and
  // zero is excluded separately. The counts [4, 0] match an arity of 2, which leaves the zero as
  // the fault. "a" before "ab" is accepted because a prefix sorts first. The 64 letters F have the
  // right length for a digest and fail on case alone, whereas "0" fails on length. "Source" is
  // refused because role names are matched with their letter case.
  const std::vector<TemplateCase> cases = {
      {"alignment 0", {{"templates.2.alignment_bytes", "0"}}, shape},
      {"alignment 48", {{"templates.2.alignment_bytes", "48"}}, shape},
      {"alignment 1", {{"templates.2.alignment_bytes", "1"}}, ok()},
      {"alignment 8", {{"templates.2.alignment_bytes", "8"}}, ok()},
      {"another SIMD axis", {{"templates.2.simd_axis", "\"points\""}}, shape},
      {"arity unlike its counts", {{"templates.2.parent_arity", "1"}}, shape},
      {"a parent without components", {{"templates.2.parent_component_counts", "[4, 0]"}}, shape},
      {"no destination component", {{"templates.1.destination_component_count", "0"}}, shape},
      {"no semantic IDs", {{"templates.1.semantic_template_ids", "[]"}}, shape},
      {"semantic IDs a, a", {{"templates.1.semantic_template_ids", R"(["a", "a"])"}}, unsorted},
      {"semantic IDs b, a", {{"templates.1.semantic_template_ids", R"(["b", "a"])"}}, unsorted},
      {"semantic IDs a, ab", {{"templates.1.semantic_template_ids", R"(["a", "ab"])"}}, ok()},
      {"a short expression digest", {{"templates.1.exact_expression_digest", "\"0\""}},
       failure(ErrorKind::Artifact, "Direct-Arena exact-expression digest must be a lowercase SHA-256 digest")},
      {"an upper-case template digest", {{"templates.1.semantic_digest", test::json_string(std::string(64, 'F'))}},
       failure(ErrorKind::Artifact, "Direct-Arena template digest must be a lowercase SHA-256 digest")},
      {"a display-form role", {{"templates.3.role", "\"Source\""}},
       failure(ErrorKind::Compatibility, "unsupported Direct-Arena executor role Source")},
      {"a finalization that does not alias", {{"templates.1.destination_aliasing", "false"}},
       failure(ErrorKind::Integrity, "Direct-Arena destination operation or aliasing does not match its role")},
      {"a source that adds", {{"templates.3.destination_operation", "\"add\""}},
       failure(ErrorKind::Integrity, "Direct-Arena destination operation or aliasing does not match its role")},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The ok() cases need the edited catalog to carry a matching digest, so they rely on the
    // fixture resealing when no flag is passed.
    EXPECT_EQ(read_outcome(CatalogFixture::make("jit", c.edits)), c.outcome);
  }
}

// A binding is either a Trindle intrinsic, recognised by its runtime template name, or a call of a
// prepared kernel from the pack. The two kinds have separate rules, and the case list keeps them
// in separate groups after the checks they share.
TEST(DirectTemplateCatalogReading, PayloadBindingChecks) {
  // Edits address members by dotted path, with numbers as array indices. Template 4 is the
  // prepared call in the fixture and template 0 is an intrinsic contribution, so these two
  // prefixes select the set of rules under test.
  const std::string call = "templates.4.payload_binding.";
  const std::string contribution = "templates.0.payload_binding.";
  const auto integrity = [](const char* message) { return failure(ErrorKind::Integrity, message); };
  // Several different faults in a callable end in one of these two messages, chosen by the
  // backend. A case that expects one of them shows that its fault is caught, but not which part of
  // the comparison caught it.
  const auto jit_source = integrity("Direct-Arena callable source does not match its portable O2 OstRel plane kernel");
  const auto native_source =
      integrity("Direct-Arena callable source does not match its target-native prepared kernel");
  struct BindingCase {
    const char* what;
    const char* backend;
    std::vector<JsonEdit> edits;
    Outcome outcome;
  };
  // Swapped parents pass for an intrinsic contribution and fail for the closure and the prepared
  // call. The contribution with a parameter projection also has an unknown name, so consistency is
  // seen to be checked before the name. The one-slot call changes count and projections together,
  // leaving the slot rule to object. Closure and source names match by prefix, which may have
  // nothing after it, but the closure prefix includes its colon. Kernel 255 is 0xff: both 00000255
  // and 000000FF are refused, so the entry point is compared as exact text.
  const std::vector<BindingCase> cases = {
      {"another binding ABI", "jit", {{call + "abi", "\"velmorra-recurrence-plane-binding-v1\""}},
       failure(ErrorKind::Compatibility, "Direct-Arena payload binding ABI velmorra-recurrence-plane-binding-v1 is "
                                         "unsupported; regenerate the prepared model with this VelMorra version")},
      {"a short payload digest", "jit", {{call + "payload_digest", "\"d\""}},
       failure(ErrorKind::Artifact, "Direct-Arena payload digest must be a lowercase SHA-256 digest")},
      {"a prepared call with parents swapped", "jit", {{call + "contribution_parent_permutation", "[1, 0]"}},
       integrity("Direct-Arena payload binding has an invalid parent permutation")},
      {"an intrinsic contribution with parents swapped", "jit",
       {{contribution + "contribution_parent_permutation", "[1, 0]"}}, ok()},
      {"a closure with parents swapped", "jit",
       {{"templates.2.payload_binding.contribution_parent_permutation", "[1, 0]"}},
       integrity("Direct-Arena payload binding has an invalid parent permutation")},
      {"a pending call", "jit", {{call + "kind", "\"pending-direct-call-abi\""}},
       failure(ErrorKind::Compatibility,
               "prepared Direct-Arena callable is not executable; recompile with a supported backend")},
      {"an unknown kind", "jit", {{call + "kind", "\"inline\""}},
       failure(ErrorKind::Compatibility, "unsupported Direct-Arena payload binding kind inline")},
      // Intrinsics.
      {"an intrinsic with a kernel", "jit", {{"templates.1.payload_binding.prepared_kernel_id", "7"}},
       integrity("Trindle Direct-Arena intrinsics carry prepared-call metadata")},
      {"a contribution scaled by a parameter projection", "jit",
       {{contribution + "scalar_projections", R"([["parameter", 0, false]])"},
        {contribution + "runtime_template", "\"unknown\""}},
       integrity("Direct-Arena contribution intrinsic metadata is inconsistent")},
      {"a contribution without contract digest", "jit", {{contribution + "intrinsic_contract_digest", ""}},
       failure(ErrorKind::Artifact, "Direct-Arena intrinsic contract digest must be a lowercase SHA-256 digest")},
      {"an unknown contribution intrinsic", "jit",
       {{contribution + "runtime_template", "\"trindle.recurrence-intrinsic.three-vector.v1\""}},
       failure(ErrorKind::Compatibility,
               "unsupported Direct-Arena recurrence contribution intrinsic trindle.recurrence-intrinsic.three-vector.v1")},
      {"a closure with contribution metadata", "jit", {{"templates.2.payload_binding.role", "\"closure\""}},
       integrity("non-contribution Direct-Arena intrinsic carries contribution metadata")},
      {"the closure prefix alone", "jit",
       {{"templates.2.payload_binding.runtime_template", "\"trindle.closure-reduce.v1:\""}}, ok()},
      {"the closure prefix without its colon", "jit",
       {{"templates.2.payload_binding.runtime_template", "\"trindle.closure-reduce.v1\""}},
       failure(ErrorKind::Compatibility, "unsupported Direct-Arena intrinsic trindle.closure-reduce.v1 for role closure")},
      {"the source prefix alone", "jit",
       {{"templates.3.payload_binding.runtime_template", "\"trindle.source-fill.\""}}, ok()},
      {"a finalization not among the four", "jit",
       {{"templates.1.payload_binding.runtime_template", "\"trindle.identity-finalize-in-place.v2\""}},
       failure(ErrorKind::Compatibility,
               "unsupported Direct-Arena intrinsic trindle.identity-finalize-in-place.v2 for role finalization")},
      // Prepared calls.
      {"a call naming an intrinsic", "jit", {{call + "runtime_template", "\"trindle.closure-reduce.v1:x\""}},
       integrity("prepared Direct-Arena callable metadata is inconsistent")},
      {"a call of one scalar slot", "jit",
       {{call + "scalar_input_count", "1"}, {call + "scalar_projections", R"([["exact-factor", false]])"}},
       integrity("Direct-Arena scalar slots 0 and 1 must project the exact complex factor")},
      {"a call without kernel", "jit", {{call + "prepared_kernel_id", ""}},
       failure(ErrorKind::Artifact, "prepared Direct-Arena callable has no kernel ID")},
      {"a call of an absent kernel", "jit", {{call + "prepared_kernel_id", "8"}},
       integrity("Direct-Arena callable references absent prepared kernel 8")},
      {"a call of two payloads", "jit", {{call + "payload_paths", R"(["k/closure.bin", "k/other.bin"])"}},
       integrity("Direct-Arena callable must reference exactly its source application")},
      {"a call of a kernel without evaluator metadata", "jit", {{call + "prepared_kernel_id", "3"}},
       failure(ErrorKind::Artifact, "prepared kernel evaluator metadata is not an object")},
      {"three parameter bindings", "jit",
       {{call + "parameter_bindings", R"([["plane", 0], ["plane", 1], ["plane", 2]])"}}, jit_source},
      {"a JIT call with a native entry", "jit", {{call + "native_entry_point", "\"f\""}}, jit_source},
      {"an alias outside the planes", "jit", {{call + "output_alias_inputs", "[4, 6]"}},
       integrity("Direct-Arena callable plane metadata is out of bounds")},
      {"a plane binding outside the planes", "jit",
       {{call + "parameter_bindings", R"([["plane", 0], ["plane", 1], ["plane", 2], ["plane", 6]])"}},
       integrity("Direct-Arena parameter binding is out of bounds")},
      {"a parent component outside the template", "jit",
       {{call + "input_plane_projections.2", R"(["parent-current", 1, 4, false])"}},
       integrity("Direct-Arena input-plane projection is outside its template shape")},
      {"kernel 255 in decimal", "cpp",
       {{"templates.4.payload_binding.native_entry_point", "\"velmorra_recurrence_direct_finalization_k00000255_v1\""}},
       native_source},
      {"kernel 255 in upper case", "cpp",
       {{"templates.4.payload_binding.native_entry_point", "\"velmorra_recurrence_direct_finalization_k000000FF_v1\""}},
       native_source},
      {"a native call of the JIT route", "cpp",
       {{"templates.4.payload_binding.source_application_abi", "\"velmorra-ostrel-plane-application-v2\""}},
       native_source},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The backend is chosen per case because a native entry point is refused for a JIT call, while
    // the C++ cases test how that name is spelled.
    EXPECT_EQ(read_outcome(CatalogFixture::make(c.backend, c.edits)), c.outcome);
  }

  // A template written as an array has no "payload_binding" member: a prepared call then fails
  // last, an intrinsic never looks.
  for (const int index : {1, 4}) {
    const CatalogFixture base = CatalogFixture::make("jit");
    const std::string element = test::json_at(base.text, "templates." + std::to_string(index));
    // Replaces the whole template with its array form. The enclosing catalog stays an object, so
    // it can still be digested and reading gets as far as the individual templates.
    const CatalogFixture arrayed = CatalogFixture::make(
        "jit", {{"templates." + std::to_string(index), array_form(element, kTemplateMembers)}});
    EXPECT_EQ(read_outcome(arrayed),
              index == 4 ? failure(ErrorKind::Artifact, "Direct-Arena payload binding is absent") : ok())
        << index;
  }
}

}  // namespace
}  // namespace trindle
