// The row decoders of evaluator bindings, symmetry proofs, contact-orbit certificates and
// contact-orbit steps: each field from its own catalog or map, the enumerations, absent optional
// values, the order of failures inside a row, whole sections, and the committed fixture's rows named
// back through the tables built from it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_proof_decoders.hpp"
#include "recurrence/template_json/catalog_tables.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace catalog_proof_decoders_test {
namespace {

using U32s = std::vector<std::uint32_t>;
using I32s = std::vector<std::int32_t>;

// 2^32, one more than the largest position that fits a u32 record ID. It needs a 64-bit type, as a
// 32-bit one would wrap it to 0 and the range check would never be reached.
constexpr std::uint64_t kFirstOversizedPosition = 4294967296u;

test::Outcome invalid(std::string message) { return test::invalid_argument(std::move(message)); }

// A SHA-256 digest is 32 bytes, so 64 hex characters. 'a' to 'f' give well-formed digests, and an
// upper-case letter gives one that is refused for its form before any lookup can succeed.
std::string digest_text(char c) { return std::string(64, c); }

const ExactFactorJson kOne{"1", "1", "0", "1"};
// The good proof, certificate and step rows carry this factor and not kOne, so a decoder that fell
// back to a factor of one would not match.
const ExactFactorJson kMinusOne{"-1", "1", "0", "1"};

// One edge case of a row kind: the good row changed by `mutate`, decoded at `position`; when the
// outcome is ok, the good record changed by `expect` is what comes out.
template <typename Json, typename Record>
struct RowCase {
  // Printed when a check fails; the row itself is not, so the name has to identify the case.
  std::string name;
  // Works on a fresh copy of the good row, so no change reaches the next case.
  std::function<void(Json&)> mutate;
  test::Outcome outcome = test::ok();
  // Left empty for a refused row, and also allowed for an accepted one, where it means the good
  // record must come out unchanged.
  std::function<void(Record&)> expect = {};
  // Becomes the record's ID. The default 0 agrees with the good records, whose first member is 0,
  // and the 64-bit type lets a case go past the u32 range.
  std::uint64_t position = 0;
};

// Runs one table against one decoder. The unchanged row is checked first, so that when a case
// differs, its mutation is the cause.
template <typename Json, typename Record, typename Decode>
void check_row_cases(const Json& good, const Record& good_record, const std::vector<RowCase<Json, Record>>& cases,
                     Decode&& decode) {
  // Called without outcome_of: if the good row itself is refused, the error leaves the function
  // and the cases, which would mean nothing, are not run.
  EXPECT_EQ(decode(good, 0), good_record);
  for (const auto& c : cases) {
    Json row = good;
    c.mutate(row);
    // Assigned just when the decoder returns; after a refusal it keeps its default value.
    Record got;
    EXPECT_EQ(test::outcome_of([&] { got = decode(row, c.position); }), c.outcome) << c.name;
    // Tests the expected outcome, not the actual one. A row that should have been accepted but was
    // refused therefore goes on, and its default record is compared as well.
    if (c.outcome != test::ok()) continue;
    // Starting from the good record makes the comparison cover all members, so a mutation that
    // spills into a neighbouring field is caught too.
    Record want = good_record;
    // Calling an empty std::function would throw, so a case without an expected change skips this
    // step.
    if (c.expect) c.expect(want);
    EXPECT_EQ(got, want) << c.name;
  }
}

// Small catalogs in which every list a good row names is a different sequence, so that a field
// decoded from the wrong list or catalog shows.
class CatalogProofDecoders : public ::testing::Test {
 protected:
  // The order of these steps matters: strings and digests come first, because the sequence catalog
  // is made of their IDs and looks them up while it is being filled.
  CatalogProofDecoders() {
    // "closure.gg" and "closure:gg" differ in one character and are used for different fields of
    // the binding, a semantic template and the resolver key. Names such as "K0", "V5" and "rt2"
    // are left out on purpose of the refusal cases, and so are the state names, which are resolved
    // through a map.
    catalogs.strings = build_canonical_catalog<std::string>(
        {"A", "J0", "J1", "V4", "closure.gg", "closure:gg", "g", "input-exchange", "orbit", "orbit.gggg",
         "orbit.step0", "proof.ggg", "q", "rt", "tree", "vertex.ggg"},
        "string catalog");
    std::set<Sha256Digest> digests;
    // 'f' is left out, so digest_text('f') is well formed but unknown. That separates the refusal
    // for an absent digest from the one for bad spelling, which upper-case letters give.
    for (char c : std::string_view("abcde")) digests.insert(*sha256_from_lower_hex(digest_text(c)));
    catalogs.digests = build_canonical_catalog(std::move(digests), "digest catalog");
    // Two entries, so the cases can switch a row from minus one to one and see the ID change.
    catalogs.factors =
        build_canonical_catalog<CatalogFactorKey>({catalog_factor_key(kOne), catalog_factor_key(kMinusOne)}, "factor catalog");
    // Lists the good rows name must be here in exactly that order: {0, 1} and {1, 0} are separate
    // entries. The empty list is here as well, which is why clearing the input states or the
    // permutation is accepted. Lists of known items that are missing here, such as {"J1", "J0"},
    // serve the cases where a list is absent as a whole.
    catalogs.u32_sequences = build_canonical_catalog<U32s>(
        {{}, {0, 1}, {s("J0"), s("J1")}, {s("A")}, {d('b')}, {s("closure.gg")}, {s("vertex.ggg")}, {1, 0}, {d('e')},
         {s("g"), s("g"), s("q")}, {0, 0, 1}, {2}, {3}},
        "u32 sequence catalog");
    // Signed lists have a catalog of their own, because source legs can be -1. The first entry
    // belongs to the good step and the second to the case with all legs negative.
    catalogs.i32_sequences = build_canonical_catalog<I32s>({{0, 1, -1}, {-1, -1, -1}}, "i32 sequence catalog");
    // State references become these numbers, so the good binding's {"state.g", "state.q"} becomes
    // {0, 1}. The state names are not in the string catalog, so looking them up there would fail.
    names.current_states = {{"state.g", 0}, {"state.q", 1}};
    // "orbit.qqqq.other" begins with "orbit.qqqq", the name the step cases expect to be unknown,
    // so a lookup that accepted a prefix would be caught.
    names.contact_orbit_certificates = {{"orbit.gggg", 0}, {"orbit.qqqq.other", 1}};
    // Maps the decoders must not read for these references.
    names.symmetry_proofs = {{"orbit.qqqq", 0}, {"state.x", 0}};
  }

  // Expected IDs are looked up and not written as numbers, so adding a string to the catalog does
  // not upset the tests. The text must be one of those listed in the constructor.
  std::uint32_t s(std::string_view text) const { return catalogs.strings.index.find(text)->second; }
  // Takes 'a' to 'e', the digests put in the catalog; another letter makes the lookup throw.
  std::uint32_t d(char c) const { return catalogs.digests.index.at(*sha256_from_lower_hex(digest_text(c))); }
  // Matches the whole list, element order included.
  std::uint32_t u(const U32s& sequence) const { return catalogs.u32_sequences.index.at(sequence); }
  // Goes through the same key function that filled the catalog, so equal factors meet at the same
  // entry.
  std::uint32_t f(const ExactFactorJson& factor) const { return catalogs.factors.index.at(catalog_factor_key(factor)); }

  // The good binding has every optional value set, so the cases can remove them and see the absent
  // marker appear.
  EvaluatorBindingJson binding() const {
    EvaluatorBindingJson row;
    row.record_kind = "evaluator-binding";
    row.semantic_digest = digest_text('c');
    row.resolver_key = "closure:gg";
    // A plain number carried into the record as 7; it is not looked up in a catalog.
    row.prepared_kernel_id = 7;
    row.contract_kind = "closure";
    row.callable_signature = digest_text('a');
    row.input_state_template_ids = {"state.g", "state.q"};
    // The second state and not the first, so the expected ID is 1 and cannot be confused with a
    // default of 0.
    row.output_state_template_id = "state.q";
    row.input_layout = {"J0", "J1"};
    row.output_layout = {"A"};
    row.exact_expression_digests = {digest_text('b')};
    row.semantic_template_ids = {"closure.gg"};
    row.callable_kind = "trindle-template";
    row.runtime_template = "rt";
    return row;
  }
  // Members in record order. The numbers written out are the position 0, the copied kernel 7, the
  // contract kind 3 for "closure", the output state 1 for "state.q" and, after the semantic
  // templates, the callable kind 1 for "trindle-template". The semantic digest, second in the row,
  // comes last here.
  TemplateEvaluatorBindingRecord binding_record() const {
    return {0, s("closure:gg"), 7, 3, d('a'), u({0, 1}), 1, u({s("J0"), s("J1")}), u({s("A")}), u({d('b')}),
            u({s("closure.gg")}), 1, s("rt"), d('c')};
  }

  // Three different digests are used, 'c' for the row, 'e' for the expressions and 'd' for the
  // witness, so mixing up two digest fields changes the record.
  SymmetryProofJson proof() const {
    return {"symmetry-proof", digest_text('c'), "proof.ggg", "input-exchange", {"vertex.ggg"}, {1, 0}, kMinusOne,
            {digest_text('e')}, digest_text('d')};
  }
  // Subjects and expressions take two steps, from text to ID and from the list of IDs to a
  // sequence ID. The permutation is already numeric and takes the second step alone.
  TemplateSymmetryProofRecord proof_record() const {
    return {0, s("proof.ggg"), s("input-exchange"), u({s("vertex.ggg")}), u({1, 0}), f(kMinusOne), u({d('e')}), d('d'), d('c')};
  }

  // The third particle differs from the first two, as does the third equivalence class, so both
  // lists are sensitive to order.
  ContactOrbitCertificateJson certificate() const {
    return {"contact-orbit-certificate", digest_text('c'), "orbit.gggg", "orbit", 2, 5, "V4", {"g", "g", "q"}, "tree",
            {0, 0, 1}, kMinusOne};
  }
  // Version 2 and term 5 are copied as they are. Particles pass through the string catalog before
  // their sequence is found, while the equivalence classes are looked up directly.
  TemplateContactOrbitCertificateRecord certificate_record() const {
    return {0, s("orbit.gggg"), s("orbit"), 2, 5, s("V4"), u({s("g"), s("g"), s("q")}), s("tree"), u({0, 0, 1}),
            f(kMinusOne), d('c')};
  }

  // Left and right legs hold different single values, so exchanging the two fields would give
  // different sequence IDs.
  ContactOrbitStepJson step() const {
    return {"contact-orbit-step", digest_text('c'), "orbit.step0", "orbit.gggg", "final", 3, {2}, {3}, {0, 1, -1}, kMinusOne};
  }
  // After the position 0 and the template come certificate 0, taken from the name map, stage 1 for
  // "final" and result leg 3, copied from the row.
  TemplateContactOrbitStepRecord step_record() const {
    return {0, s("orbit.step0"), 0, 1, 3, u({2}), u({3}), catalogs.i32_sequences.index.at({0, 1, -1}), f(kMinusOne), d('c')};
  }

  TemplateCatalogTables catalogs;
  RecordNameMaps names;
  // Must stay below the two members it is made from, since members are initialised in the order
  // they are declared. It is made before the constructor body fills them, so it has to refer to
  // them and not hold copies.
  CatalogRowDecodingContext context{catalogs, names};
};

// The contract kinds are numbered 0 for source, 1 for vertex, 2 for propagator, 3 for closure and
// 4 for model-parameter; the good row covers 3. Matching is exact, so "Vertex" and
// "model_parameter" are refused. Later cases break two or more things at once, and the one message
// that comes out shows which check runs first.
TEST_F(CatalogProofDecoders, EvaluatorBindingRows) {
  using Case = RowCase<EvaluatorBindingJson, TemplateEvaluatorBindingRecord>;
  const std::vector<Case> cases = {
      {"source contract", [](auto& r) { r.contract_kind = "source"; }, test::ok(), [](auto& w) { w.contract_kind = 0; }},
      {"vertex contract", [](auto& r) { r.contract_kind = "vertex"; }, test::ok(), [](auto& w) { w.contract_kind = 1; }},
      {"propagator contract", [](auto& r) { r.contract_kind = "propagator"; }, test::ok(),
       [](auto& w) { w.contract_kind = 2; }},
      {"model-parameter contract", [](auto& r) { r.contract_kind = "model-parameter"; }, test::ok(),
       [](auto& w) { w.contract_kind = 4; }},
      {"contract differing in case", [](auto& r) { r.contract_kind = "Vertex"; },
       invalid("unsupported evaluator contract kind \"Vertex\"")},
      {"contract kind spelled as a parameter kind", [](auto& r) { r.contract_kind = "model_parameter"; },
       invalid("unsupported evaluator contract kind \"model_parameter\"")},
      {"prepared kernel", [](auto& r) { r.callable_kind = "prepared-kernel"; }, test::ok(),
       [](auto& w) { w.callable_kind = 0; }},
      {"runtime template as a callable kind", [](auto& r) { r.callable_kind = "runtime-template"; },
       invalid("unsupported evaluator callable kind \"runtime-template\"")},
      {"empty callable kind", [](auto& r) { r.callable_kind = ""; }, invalid("unsupported evaluator callable kind \"\"")},
      {"optional values absent",
       [](auto& r) {
         // The three optional members of a binding, cleared together.
         r.prepared_kernel_id.reset();
         r.output_state_template_id.reset();
         r.runtime_template.reset();
       },
       test::ok(),
       [](auto& w) {
         // All three use the same marker. The next case shows that a kernel numbered 0 is a real
         // value and must not be turned into that marker.
         w.prepared_kernel_id = kAbsentCatalogId;
         w.output_state_template_id = kAbsentCatalogId;
         w.runtime_template_string_id = kAbsentCatalogId;
       }},
      {"prepared kernel zero", [](auto& r) { r.prepared_kernel_id = 0; }, test::ok(),
       [](auto& w) { w.prepared_kernel_id = 0; }},
      {"no input states", [](auto& r) { r.input_state_template_ids.clear(); }, test::ok(),
       [this](auto& w) { w.input_state_sequence_id = u({}); }},
      {"unknown input state", [](auto& r) { r.input_state_template_ids = {"state.g", "state.x"}; },
       invalid("unknown evaluator input state \"state.x\"")},
      {"input states absent as a list", [](auto& r) { r.input_state_template_ids = {"state.q", "state.q"}; },
       invalid("evaluator input states is absent from its canonical catalog")},
      {"unknown output state", [](auto& r) { r.output_state_template_id = "state.x"; },
       invalid("unknown evaluator output state")},
      {"resolver key absent from the strings", [](auto& r) { r.resolver_key = "closure:qq"; },
       invalid("string \"closure:qq\" is absent from the canonical catalog")},
      {"callable signature absent", [](auto& r) { r.callable_signature = digest_text('f'); },
       invalid("digest is absent from its canonical catalog")},
      {"runtime template absent from the strings", [](auto& r) { r.runtime_template = "rt2"; },
       invalid("string \"rt2\" is absent from the canonical catalog")},
      {"semantic digest in upper case", [](auto& r) { r.semantic_digest = digest_text('C'); },
       invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      {"input layout absent as a list", [](auto& r) { r.input_layout = {"J1", "J0"}; },
       invalid("evaluator input layout is absent from its canonical catalog")},
      {"output layout absent as a list", [](auto& r) { r.output_layout = {"A", "A"}; },
       invalid("evaluator output layout is absent from its canonical catalog")},
      {"expressions absent as a list", [](auto& r) { r.exact_expression_digests = {digest_text('b'), digest_text('b')}; },
       invalid("evaluator expressions is absent from its canonical catalog")},
      {"semantic templates absent as a list", [](auto& r) { r.semantic_template_ids = {"closure.gg", "closure.gg"}; },
       invalid("evaluator semantic templates is absent from its canonical catalog")},
      {"semantic template that is only an identifier elsewhere", [](auto& r) { r.semantic_template_ids = {"state.g"}; },
       invalid("string \"state.g\" is absent from the canonical catalog")},
      // Order: the pre-pass (layouts, expressions, semantic templates), the position, the fields.
      {"last position", [](auto&) {}, test::ok(), [](auto& w) { w.id = 4294967295u; }, 4294967295u},
      {"oversized position", [](auto&) {}, invalid("evaluator-binding row exceeds u32"), {}, kFirstOversizedPosition},
      {"semantic template before the position and the fields",
       [](auto& r) {
         // Three faults in one row: an unknown template, a bad contract kind and a position past
         // u32. The template's message wins, so the texts of the lists are resolved before the
         // position is checked.
         r.semantic_template_ids = {"closure.qq"};
         r.contract_kind = "Vertex";
       },
       invalid("string \"closure.qq\" is absent from the canonical catalog"), {}, kFirstOversizedPosition},
      {"input layout before output layout",
       [](auto& r) {
         // Both layouts hold an unknown string, and the names differ so that the message tells
         // which layout was read first.
         r.input_layout = {"J0", "K0"};
         r.output_layout = {"K1"};
       },
       invalid("string \"K0\" is absent from the canonical catalog")},
      {"output layout before expressions",
       [](auto& r) {
         // The digest is well formed but absent, so its message could not be mistaken for the one
         // about "K1".
         r.output_layout = {"K1"};
         r.exact_expression_digests = {digest_text('f')};
       },
       invalid("string \"K1\" is absent from the canonical catalog")},
      {"expressions before semantic templates",
       [](auto& r) {
         // The upper-case digest fails on its form, while the template would fail as an unknown
         // string.
         r.exact_expression_digests = {digest_text('B')};
         r.semantic_template_ids = {"closure.qq"};
       },
       invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      {"a whole list at its own place, after the contract kind",
       [](auto& r) {
         // "J0" and "J1" are both known, so resolving the texts succeeds. That the list {"J1",
         // "J0"} is not in the catalog comes out later, when the field itself is filled, and by
         // then the contract kind has already been refused.
         r.input_layout = {"J1", "J0"};
         r.contract_kind = "Vertex";
       },
       invalid("unsupported evaluator contract kind \"Vertex\"")},
      {"input states before the output state",
       [](auto& r) {
         // Two different unknown states are needed here, because the expected message quotes the
         // input state.
         r.input_state_template_ids = {"state.x"};
         r.output_state_template_id = "state.y";
       },
       invalid("unknown evaluator input state \"state.x\"")},
      {"callable kind before the runtime template",
       [](auto& r) {
         // Both values are unknown, each in its own way: the kind is outside the enumeration and
         // the template is missing from the strings.
         r.callable_kind = "kernel";
         r.runtime_template = "rt2";
       },
       invalid("unsupported evaluator callable kind \"kernel\"")},
  };
  // The fixture's context is bound here, leaving the row and its position for the checker to
  // supply.
  check_row_cases(binding(), binding_record(), cases,
                  [&](const EvaluatorBindingJson& row, std::uint64_t p) { return decode_evaluator_binding_row(context, row, p); });
}

// A phase can fail in two ways. 2/2 equals one, but it is refused because it is not reduced, even
// though one is in the catalog. 0 + 1i is spelled correctly and is refused because no entry holds
// it.
TEST_F(CatalogProofDecoders, SymmetryProofRows) {
  using Case = RowCase<SymmetryProofJson, TemplateSymmetryProofRecord>;
  const std::vector<Case> cases = {
      {"empty input permutation", [](auto& r) { r.input_permutation.clear(); }, test::ok(),
       [this](auto& w) { w.input_permutation_sequence_id = u({}); }},
      {"unit phase", [](auto& r) { r.exact_phase = kOne; }, test::ok(), [this](auto& w) { w.exact_phase_factor_id = f(kOne); }},
      {"subject absent from the strings", [](auto& r) { r.subject_template_ids = {"vertex.ggg", "vertex.qqq"}; },
       invalid("string \"vertex.qqq\" is absent from the canonical catalog")},
      {"subjects absent as a list", [](auto& r) { r.subject_template_ids = {"vertex.ggg", "vertex.ggg"}; },
       invalid("symmetry-proof subjects is absent from its canonical catalog")},
      {"input permutation absent", [](auto& r) { r.input_permutation = {0, 1, 2}; },
       invalid("symmetry-proof input permutation is absent from its canonical catalog")},
      {"phase not reduced", [](auto& r) { r.exact_phase = {"2", "2", "0", "1"}; },
       invalid("exact complex rational components are not canonical reduced decimals")},
      {"phase absent", [](auto& r) { r.exact_phase = {"0", "1", "1", "1"}; },
       invalid("exact factor is absent from its canonical catalog")},
      {"expressions absent as a list", [](auto& r) { r.expression_digests = {digest_text('e'), digest_text('e')}; },
       invalid("symmetry-proof expressions is absent from its canonical catalog")},
      {"witness absent", [](auto& r) { r.witness_digest = digest_text('f'); },
       invalid("digest is absent from its canonical catalog")},
      {"template absent from the strings", [](auto& r) { r.template_id = "proof.qqq"; },
       invalid("string \"proof.qqq\" is absent from the canonical catalog")},
      // Order: subjects, then expression digests, then the position, then the fields.
      {"oversized position", [](auto&) {}, invalid("symmetry-proof row exceeds u32"), {}, kFirstOversizedPosition},
      {"subjects before expressions",
       [](auto& r) {
         // An unknown subject, a digest of bad form and a position past u32 together; the subject
         // is reported.
         r.subject_template_ids = {"vertex.qqq"};
         r.expression_digests = {digest_text('E')};
       },
       invalid("string \"vertex.qqq\" is absent from the canonical catalog"), {}, kFirstOversizedPosition},
      {"expressions before the position", [](auto& r) { r.expression_digests = {digest_text('f')}; },
       invalid("digest is absent from its canonical catalog"), {}, kFirstOversizedPosition},
      {"subjects as a whole after the proof algorithm",
       [](auto& r) {
         r.subject_template_ids = {};
         r.proof_algorithm = "exchange";
       },
       invalid("string \"exchange\" is absent from the canonical catalog")},
      {"permutation before the phase",
       [](auto& r) {
         // {0, 1, 2} is missing from the sequences and 2/2 is not reduced. The permutation's
         // message shows that fields are filled in order and that the phase is not checked in
         // advance.
         r.input_permutation = {0, 1, 2};
         r.exact_phase = {"2", "2", "0", "1"};
       },
       invalid("symmetry-proof input permutation is absent from its canonical catalog")},
  };
  // Hands over the position unchanged as 64 bits, so the range check under test is the decoder's
  // own.
  check_row_cases(proof(), proof_record(), cases,
                  [&](const SymmetryProofJson& row, std::uint64_t p) { return decode_symmetry_proof_row(context, row, p); });
}

// Version and term numbers are copied without a limit of their own: 4294967295 and 0 both pass.
// Particles are the one list of strings in this row, so they alone are resolved ahead of the
// position check.
TEST_F(CatalogProofDecoders, ContactOrbitCertificateRows) {
  using Case = RowCase<ContactOrbitCertificateJson, TemplateContactOrbitCertificateRecord>;
  const std::vector<Case> cases = {
      {"numbers copied", [](auto& r) { r.algorithm_version = 4294967295u; r.term_id = 0; }, test::ok(),
       [](auto& w) { w.algorithm_version = 4294967295u; w.term_id = 0; }},
      {"particle absent from the strings", [](auto& r) { r.particles = {"g", "u", "q"}; },
       invalid("string \"u\" is absent from the canonical catalog")},
      {"particles absent as a list", [](auto& r) { r.particles = {"g"}; },
       invalid("contact-orbit particle sequence is absent from its canonical catalog")},
      {"equivalence classes absent", [](auto& r) { r.physical_leg_equivalence_classes = {0, 1, 2}; },
       invalid("contact-orbit equivalence sequence is absent from its canonical catalog")},
      {"vertex absent from the strings", [](auto& r) { r.vertex = "V5"; },
       invalid("string \"V5\" is absent from the canonical catalog")},
      {"evaluator class absent from the strings", [](auto& r) { r.evaluator_class = "forest"; },
       invalid("string \"forest\" is absent from the canonical catalog")},
      {"reconstruction factor absent", [](auto& r) { r.reconstruction_factor = {"1", "2", "0", "1"}; },
       invalid("exact factor is absent from its canonical catalog")},
      {"semantic digest one character short", [](auto& r) { r.semantic_digest.pop_back(); },
       invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      // Order: particles, then the position, then the fields.
      {"oversized position", [](auto&) {}, invalid("contact-orbit certificate row exceeds u32"), {},
       kFirstOversizedPosition},
      {"particle before the position", [](auto& r) { r.particles = {"u"}; },
       invalid("string \"u\" is absent from the canonical catalog"), {}, kFirstOversizedPosition},
      {"particles as a whole after the vertex",
       [](auto& r) {
         // "g" is a known string, so the early pass accepts it. The list {"g"} is not in the
         // catalog, but the vertex is decoded before that lookup takes place.
         r.particles = {"g"};
         r.vertex = "V5";
       },
       invalid("string \"V5\" is absent from the canonical catalog")},
  };
  check_row_cases(certificate(), certificate_record(), cases, [&](const ContactOrbitCertificateJson& row, std::uint64_t p) {
    return decode_contact_orbit_certificate_row(context, row, p);
  });
}

// A step has no lists of strings or digests, so nothing is resolved before the position. The stage
// is 0 for "partial" and 1 for "final", matched exactly, and the certificate is found by name in
// its map.
TEST_F(CatalogProofDecoders, ContactOrbitStepRows) {
  using Case = RowCase<ContactOrbitStepJson, TemplateContactOrbitStepRecord>;
  const std::vector<Case> cases = {
      {"partial stage", [](auto& r) { r.stage = "partial"; }, test::ok(), [](auto& w) { w.stage = 0; }},
      {"stage differing in case", [](auto& r) { r.stage = "Final"; }, invalid("unsupported contact-orbit stage \"Final\"")},
      {"stage outside the two", [](auto& r) { r.stage = "complete"; },
       invalid("unsupported contact-orbit stage \"complete\"")},
      {"second certificate", [](auto& r) { r.certificate_template_id = "orbit.qqqq.other"; }, test::ok(),
       [](auto& w) { w.certificate_id = 1; }},
      {"unknown certificate", [](auto& r) { r.certificate_template_id = "orbit.qqqq"; },
       invalid("unknown contact-orbit certificate \"orbit.qqqq\"")},
      {"highest result leg", [](auto& r) { r.result_leg = 255; }, test::ok(), [](auto& w) { w.result_leg = 255; }},
      {"negative source legs", [](auto& r) { r.source_particle_legs = {-1, -1, -1}; }, test::ok(),
       [this](auto& w) { w.source_particle_leg_sequence_id = catalogs.i32_sequences.index.at({-1, -1, -1}); }},
      {"source legs absent", [](auto& r) { r.source_particle_legs = {0, 1, 2}; },
       invalid("contact-orbit source legs is absent from its canonical catalog")},
      {"left legs absent", [](auto& r) { r.left_covered_legs = {9}; },
       invalid("contact-orbit left legs is absent from its canonical catalog")},
      {"right legs absent", [](auto& r) { r.right_covered_legs = {9}; },
       invalid("contact-orbit right legs is absent from its canonical catalog")},
      {"reconstruction factor not reduced", [](auto& r) { r.reconstruction_factor = {"-2", "2", "0", "1"}; },
       invalid("exact complex rational components are not canonical reduced decimals")},
      // Order: the position, then the fields (a step has no pre-pass).
      {"position before the fields", [](auto& r) { r.certificate_template_id = "orbit.qqqq"; },
       invalid("contact-orbit step row exceeds u32"), {}, kFirstOversizedPosition},
      {"certificate before the stage",
       [](auto& r) {
         // Both values are wrong; the certificate's message shows it is resolved before the stage
         // is read.
         r.certificate_template_id = "orbit.qqqq";
         r.stage = "Final";
       },
       invalid("unknown contact-orbit certificate \"orbit.qqqq\"")},
      {"stage before the left legs",
       [](auto& r) {
         // {9} is in no sequence of the catalog, yet the stage is what gets reported.
         r.stage = "Final";
         r.left_covered_legs = {9};
       },
       invalid("unsupported contact-orbit stage \"Final\"")},
      {"left legs before right legs",
       [](auto& r) {
         // The same missing list on both sides: the message names the side, which shows that left
         // is decoded first.
         r.left_covered_legs = {9};
         r.right_covered_legs = {9};
       },
       invalid("contact-orbit left legs is absent from its canonical catalog")},
      {"source legs before the reconstruction factor",
       [](auto& r) {
         // The legs are absent from the signed catalog and -2/2 is not reduced, so the message
         // tells which of the last fields comes first.
         r.source_particle_legs = {0, 1, 2};
         r.reconstruction_factor = {"-2", "2", "0", "1"};
       },
       invalid("contact-orbit source legs is absent from its canonical catalog")},
  };
  check_row_cases(step(), step_record(), cases,
                  [&](const ContactOrbitStepJson& row, std::uint64_t p) { return decode_contact_orbit_step_row(context, row, p); });
}

// Every section: positions as IDs in row order; a failing row ends the section with its error alone.
TEST_F(CatalogProofDecoders, SectionsKeepRowsInOrderOrNoneOfThem) {
  // One routine for all four kinds: the row and record types follow from the arguments, and
  // collect wraps the section function under test. The bad row differs from the good one in a
  // single reference, so its error is known in advance.
  const auto check = [&](auto good, auto good_record, auto bad, test::Outcome failure, auto collect) {
    using Json = decltype(good);
    auto second = good_record;
    // IDs are positions in the section, so the same row at index 1 gives the same record except
    // for the ID.
    second.id = 1;
    // A section without rows is valid and gives no records.
    EXPECT_TRUE(collect(std::vector<Json>{}).empty());
    EXPECT_EQ(collect(std::vector<Json>{good, good}), (std::vector{good_record, second}));
    // The bad row stands between two good ones, so an error must end the section even after a row
    // has been decoded. The expected outcome is the row's own message, with no row number added.
    EXPECT_EQ(test::outcome_of([&] { collect(std::vector<Json>{good, bad, good}); }), failure);
  };

  auto binding_bad = binding();
  // "state.x" is in the symmetry-proof map but not among the states.
  binding_bad.input_state_template_ids = {"state.x"};
  check(binding(), binding_record(), binding_bad, invalid("unknown evaluator input state \"state.x\""),
        [&](const std::vector<EvaluatorBindingJson>& rows) { return collect_evaluator_binding_rows(context, rows); });

  auto proof_bad = proof();
  // A list of one number that the sequence catalog does not hold.
  proof_bad.input_permutation = {9};
  check(proof(), proof_record(), proof_bad, invalid("symmetry-proof input permutation is absent from its canonical catalog"),
        [&](const std::vector<SymmetryProofJson>& rows) { return collect_symmetry_proof_rows(context, rows); });

  auto certificate_bad = certificate();
  // Fails in the early pass over the particles, so a section also passes on errors raised before
  // the row's fields are decoded.
  certificate_bad.particles = {"u"};
  check(certificate(), certificate_record(), certificate_bad, invalid("string \"u\" is absent from the canonical catalog"),
        [&](const std::vector<ContactOrbitCertificateJson>& rows) {
          return collect_contact_orbit_certificate_rows(context, rows);
        });

  auto step_bad = step();
  // Known to none of the name maps.
  step_bad.certificate_template_id = "orbit.x";
  check(step(), step_record(), step_bad, invalid("unknown contact-orbit certificate \"orbit.x\""),
        [&](const std::vector<ContactOrbitStepJson>& rows) { return collect_contact_orbit_step_rows(context, rows); });
}

// The committed fixture's rows, decoded with the tables built from the fixture itself: every ID
// names back the value its row wrote.
TEST(CatalogProofDecodersFixture, FixtureRowsNameBackTheirValues) {
  const std::string text = test::read_file(std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" /
                                           "recurrence" / "template_json" / "fixtures" / "semantic_catalog.json");
  const SemanticCatalogJson catalog = SemanticCatalogJson::deserialize(parse_semantic_catalog_text(text));
  // Maps each row's name to its index in the section, the same number the section decoders give
  // the row as its ID. That is what lets a reference in one section be followed to a record in
  // another.
  const auto positions = [](const auto& rows) {
    RecordNameMap out;
    for (std::size_t p = 0; p < rows.size(); ++p) {
      // Bindings are keyed by resolver key, the other kinds by template ID. With if constexpr the
      // branch not taken is discarded, so a row type needs just the member it is keyed by.
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(rows[p])>, EvaluatorBindingJson>) {
        // emplace keeps the first position if a name comes twice.
        out.emplace(rows[p].resolver_key, static_cast<std::uint32_t>(p));
      } else {
        out.emplace(rows[p].template_id, static_cast<std::uint32_t>(p));
      }
    }
    return out;
  };
  // Filled by position, and all nine maps have the same type, so exchanging two of them would
  // still compile and send references to the wrong section. The order must follow the members of
  // RecordNameMaps.
  const RecordNameMaps names{positions(catalog.parameters),
                             positions(catalog.current_states),
                             positions(catalog.sources),
                             positions(catalog.quantum_flows),
                             positions(catalog.contact_orbit_certificates),
                             positions(catalog.contact_orbit_steps),
                             positions(catalog.color_contractions),
                             positions(catalog.symmetry_proofs),
                             positions(catalog.evaluator_bindings)};
  // The names go in as well as the rows, because references such as a binding's input states are
  // stored as positions taken from those maps.
  const TemplateCatalogTables tables = build_template_catalog_tables(catalog, names);
  const CatalogRowDecodingContext context{tables, names};

  // The way back from ID to value. at() throws on an ID outside the catalog, so a wrong ID fails
  // the test and does not read past the end.
  const auto text_of = [&](std::uint32_t id) { return tables.strings.entries.at(id); };
  // Undoes both steps of a string list: the sequence ID gives string IDs, and each of these gives
  // its text, in order.
  const auto texts_of = [&](std::uint32_t sequence) {
    std::vector<std::string> out;
    for (std::uint32_t id : tables.u32_sequences.entries.at(sequence)) out.push_back(text_of(id));
    return out;
  };
  const auto digest_of = [&](std::uint32_t id) { return tables.digests.entries.at(id); };
  // Turns the row's hex text into the same digest type the catalog holds, so the two sides can be
  // compared directly.
  const auto digest = [](std::string_view hex) { return parse_lowercase_sha256_digest(hex, "expected digest"); };
  // The same two steps for digest lists. String IDs and digest IDs share one sequence catalog, so
  // the reader must know which kind a field holds.
  const auto digests_of = [&](std::uint32_t sequence) {
    std::vector<Sha256Digest> out;
    for (std::uint32_t id : tables.u32_sequences.entries.at(sequence)) out.push_back(digest_of(id));
    return out;
  };
  const auto digests = [&](const std::vector<std::string>& hexes) {
    std::vector<Sha256Digest> out;
    for (const std::string& hex : hexes) out.push_back(digest(hex));
    return out;
  };
  // The catalog entry keeps the four component texts, so the comparison is of spelling and not of
  // numeric value.
  const auto factor_texts = [&](std::uint32_t id) { return tables.factors.entries.at(id).texts; };
  // Must list the components in the order of the entry's texts: real part before imaginary,
  // numerator before denominator.
  const auto texts = [](const ExactFactorJson& f) {
    return std::array<std::string, 4>{f.real_numerator, f.real_denominator, f.imag_numerator, f.imag_denominator};
  };

  const auto bindings = collect_evaluator_binding_rows(context, catalog.evaluator_bindings);
  // ASSERT and not EXPECT, as the lines below read element 0 and must not run on an empty section.
  // The count also pins the fixture to a single binding.
  ASSERT_EQ(bindings.size(), 1u);
  const EvaluatorBindingJson& b = catalog.evaluator_bindings[0];
  const TemplateEvaluatorBindingRecord& br = bindings[0];
  EXPECT_EQ(text_of(br.resolver_key_string_id), b.resolver_key);
  // The fixture's binding names no prepared kernel, and its output state is likewise absent
  // further down, so the marker is checked on real data too.
  EXPECT_EQ(br.prepared_kernel_id, kAbsentCatalogId);
  EXPECT_EQ(br.contract_kind, 3);  // "closure"
  EXPECT_EQ(digest_of(br.callable_signature_digest_id), digest(b.callable_signature));
  // Input states are stored as positions in the state section and not as string IDs, so the
  // expected list is built from the name map.
  U32s input_states;
  for (const std::string& id : b.input_state_template_ids) input_states.push_back(names.current_states.at(id));
  EXPECT_EQ(tables.u32_sequences.entries.at(br.input_state_sequence_id), input_states);
  EXPECT_EQ(br.output_state_template_id, kAbsentCatalogId);
  EXPECT_EQ(texts_of(br.input_layout_sequence_id), b.input_layout);
  EXPECT_EQ(texts_of(br.output_layout_sequence_id), b.output_layout);
  EXPECT_EQ(digests_of(br.exact_expression_digest_sequence_id), digests(b.exact_expression_digests));
  EXPECT_EQ(texts_of(br.semantic_template_sequence_id), b.semantic_template_ids);
  EXPECT_EQ(br.callable_kind, 1);  // "trindle-template"
  // The optional is read without a check, so the fixture's binding must keep its runtime template.
  EXPECT_EQ(text_of(br.runtime_template_string_id), *b.runtime_template);
  EXPECT_EQ(digest_of(br.semantic_digest_id), digest(b.semantic_digest));

  const auto proofs = collect_symmetry_proof_rows(context, catalog.symmetry_proofs);
  ASSERT_EQ(proofs.size(), 1u);
  const SymmetryProofJson& p = catalog.symmetry_proofs[0];
  const TemplateSymmetryProofRecord& pr = proofs[0];
  EXPECT_EQ(text_of(pr.template_string_id), p.template_id);
  EXPECT_EQ(text_of(pr.proof_algorithm_string_id), p.proof_algorithm);
  EXPECT_EQ(texts_of(pr.subject_template_sequence_id), p.subject_template_ids);
  // The permutation holds plain numbers, so the sequence entry is compared with the row directly,
  // with no second lookup.
  EXPECT_EQ(tables.u32_sequences.entries.at(pr.input_permutation_sequence_id), p.input_permutation);
  EXPECT_EQ(factor_texts(pr.exact_phase_factor_id), texts(p.exact_phase));
  EXPECT_EQ(digests_of(pr.expression_digest_sequence_id), digests(p.expression_digests));
  EXPECT_EQ(digest_of(pr.witness_digest_id), digest(p.witness_digest));
  EXPECT_EQ(digest_of(pr.semantic_digest_id), digest(p.semantic_digest));

  const auto certificates = collect_contact_orbit_certificate_rows(context, catalog.contact_orbit_certificates);
  ASSERT_EQ(certificates.size(), 1u);
  const ContactOrbitCertificateJson& c = catalog.contact_orbit_certificates[0];
  const TemplateContactOrbitCertificateRecord& cr = certificates[0];
  EXPECT_EQ(text_of(cr.template_string_id), c.template_id);
  EXPECT_EQ(text_of(cr.algorithm_string_id), c.algorithm);
  // Version and term are stored in the record itself, so there is no ID to follow back.
  EXPECT_EQ(cr.algorithm_version, c.algorithm_version);
  EXPECT_EQ(cr.term_id, c.term_id);
  EXPECT_EQ(text_of(cr.vertex_string_id), c.vertex);
  // Repeated particles must come back as often as they were written, which the comparison of whole
  // lists checks.
  EXPECT_EQ(texts_of(cr.particle_string_sequence_id), c.particles);
  EXPECT_EQ(text_of(cr.evaluator_class_string_id), c.evaluator_class);
  EXPECT_EQ(tables.u32_sequences.entries.at(cr.physical_leg_equivalence_sequence_id), c.physical_leg_equivalence_classes);
  EXPECT_EQ(factor_texts(cr.reconstruction_factor_id), texts(c.reconstruction_factor));
  EXPECT_EQ(digest_of(cr.semantic_digest_id), digest(c.semantic_digest));

  const auto steps = collect_contact_orbit_step_rows(context, catalog.contact_orbit_steps);
  ASSERT_EQ(steps.size(), 1u);
  const ContactOrbitStepJson& st = catalog.contact_orbit_steps[0];
  const TemplateContactOrbitStepRecord& sr = steps[0];
  EXPECT_EQ(text_of(sr.template_string_id), st.template_id);
  // Checked against the map and not a literal 0, so it still holds if the fixture gains more
  // certificates.
  EXPECT_EQ(sr.certificate_id, names.contact_orbit_certificates.at(st.certificate_template_id));
  EXPECT_EQ(sr.stage, 0);  // "partial"
  EXPECT_EQ(sr.result_leg, st.result_leg);
  EXPECT_EQ(tables.u32_sequences.entries.at(sr.left_covered_leg_sequence_id), st.left_covered_legs);
  EXPECT_EQ(tables.u32_sequences.entries.at(sr.right_covered_leg_sequence_id), st.right_covered_legs);
  // The row keeps its three source legs in a fixed-size array and the catalog in a vector, so the
  // row's side is copied into a vector before comparing.
  EXPECT_EQ(tables.i32_sequences.entries.at(sr.source_particle_leg_sequence_id),
            I32s(st.source_particle_legs.begin(), st.source_particle_legs.end()));
  EXPECT_EQ(factor_texts(sr.reconstruction_factor_id), texts(st.reconstruction_factor));
  EXPECT_EQ(digest_of(sr.semantic_digest_id), digest(st.semantic_digest));
}

}  // namespace
}  // namespace catalog_proof_decoders_test
}  // namespace trindle
