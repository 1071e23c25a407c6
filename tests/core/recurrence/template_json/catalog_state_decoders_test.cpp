// The row decoders for parameters, current states, sources and quantum flows: one complete row per
// kind against small hand-built catalogs, a table of edits per kind (codes, absent optionals, each
// failure and which of two faults is reported first), the section loops, and the committed
// fixture's rows with every ID written out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template_json/catalog_digests.hpp"
#include "recurrence/template_json/catalog_state_decoders.hpp"
#include "recurrence/template_json/catalog_tables.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace catalog_state_decoders_test {
namespace {

using U32s = std::vector<std::uint32_t>;
using I32s = std::vector<std::int32_t>;

// The largest u32 plays three parts here: the value a record holds for an absent optional, the ID
// that id_in returns after a failed lookup, and the last position a row may have. The "last
// position" cases pin the third part, so a row at 4294967295 must decode and take that number as
// its ID.
constexpr std::uint32_t kAbsent = 4294967295u;
// One more than the largest u32, so the smallest position that has no u32 ID. It needs a 64-bit
// type, since a u32 would wrap it to 0 and the row would look like the first one.
constexpr std::uint64_t kPastU32 = 4294967296u;

test::Outcome invalid(std::string message) { return test::invalid_argument(std::move(message)); }

// A SHA-256 digest is 64 hex digits, so any single lowercase hex digit repeated gives a
// well-formed text. That lets a case pick its fault: '9' is well formed but in no catalog, while
// 'B' is rejected for its spelling before any catalog is searched.
std::string digest_text(char c) { return std::string(64, c); }

// The four texts are two fractions, the real part and then the imaginary part: this is 1/2 +
// (0/1)i. Components must be in lowest terms, which is why the same value written as 2/4 ends in
// the "not canonical reduced decimals" failure and not in a lookup failure.
const ExactFactorJson kHalf{"1", "2", "0", "1"};
// Read the same way, 0/1 + (1/1)i. It differs from kHalf in both parts, so exchanging the two
// factors in an expected record is noticed.
const ExactFactorJson kImaginaryUnit{"0", "1", "1", "1"};

// One edit of a complete row: the record it then decodes to (the complete record with
// `edit_record` applied, its ID the position), or the failure it ends with.
template <typename Json, typename Record>
struct RowCase {
  // Attached to both expectations in expect_cases, so a failure shows which entry of the table it
  // came from.
  std::string name{};
  // Left empty, the row is decoded as it stands. The default initialisers on every field let a
  // case name only what it changes, in declaration order as designated initialisers require.
  std::function<void(Json&)> edit_row{};
  // Applied only for cases that expect success. Left empty, the record must equal the complete one
  // in everything but its ID, so an edit must list each field it affects.
  std::function<void(Record&)> edit_record{};
  test::Outcome outcome = test::ok();
  // Wider than the ID it becomes, so that a case can ask for kPastU32 and see the decoder refuse
  // it.
  std::uint64_t position = 0;
};

using ParameterCase = RowCase<ParameterJson, TemplateParameterRecord>;
using CurrentStateCase = RowCase<CurrentStateJson, TemplateCurrentStateRecord>;
using SourceCase = RowCase<SourceJson, TemplateSourceRecord>;
using QuantumFlowCase = RowCase<QuantumFlowJson, TemplateQuantumFlowRecord>;

// Catalogs holding exactly the values of one complete row of each kind (and the empty sequences),
// so that a value changed to one outside them fails its lookup. Parameters "p.m" 0 and "p.w" 1;
// current states "state.g" 0 and "state.q" 1; evaluators "ev.g" 0 and "ev.q" 1.
class CatalogStateDecoders : public ::testing::Test {
 protected:
  // The order of the assignments matters. The u32 sequences are made of IDs taken from the string,
  // flavour-flow and quantum-number-flow catalogs, so those three must be filled first; otherwise
  // id_in reports a test failure and puts kAbsent into the sequences.
  CatalogStateDecoders() {
    // Only texts that a record stores as string IDs are listed. "p.w", "state.g" and the evaluator
    // keys are left out because rows refer to them through the name maps; a decoder that looked
    // such a reference up as a string would fail the complete row. Adding a text such as "width",
    // "rho", "w" or "max" here would break the cases that need it to be absent.
    catalogs.strings = build_canonical_catalog<std::string>(
        {"p.m", "mass", "state.q", "q", "spinor", "mu", "nu", "fund", "ghost", "source.q", "incoming", "dirac-u",
         "leg", "flow.qgq", "sum", "keep"},
        "string catalog");
    // Eight digests, each used for one field of one row kind: a and b for the parameter, c for the
    // current state, d, e and f for the source, 1 and 2 for the quantum flow. Because none is
    // shared, a decoder that mixes up two digest fields gives a different ID.
    catalogs.digests = build_canonical_catalog<Sha256Digest>(
        {*sha256_from_lower_hex(digest_text('a')), *sha256_from_lower_hex(digest_text('b')),
         *sha256_from_lower_hex(digest_text('c')), *sha256_from_lower_hex(digest_text('d')),
         *sha256_from_lower_hex(digest_text('e')), *sha256_from_lower_hex(digest_text('f')),
         *sha256_from_lower_hex(digest_text('1')), *sha256_from_lower_hex(digest_text('2'))},
        "digest catalog");
    catalogs.factors = build_canonical_catalog<CatalogFactorKey>(
        {catalog_factor_key(kHalf), catalog_factor_key(kImaginaryUnit)}, "factor catalog");
    // {-1} is the flow of the source and of the quantum-flow result, {1} and {21} are the two
    // quantum-flow inputs, and the empty flow serves the case that clears the list. {-1, 1} is
    // missing although both numbers occur, since a flow is looked up as a whole.
    catalogs.flavour_flows = build_canonical_catalog<FlavourFlow>({{}, {-1}, {1}, {21}}, "flavour-flow catalog");
    // Charges "-1" and "1" and the empty flow are present. The failure cases use "0" and "7", so
    // neither may be added.
    catalogs.quantum_number_flows = build_canonical_catalog<QuantumNumberFlow>(
        {{}, {{"charge", "-1"}}, {{"charge", "1"}}}, "quantum-number-flow catalog");
    catalogs.coupling_orders = build_canonical_catalog<CouplingOrderSet>({{}, {{"QCD", 1}}}, "coupling-order catalog");
    // One catalog holds the ID lists of every field, whatever the IDs refer to. {1, 0} therefore
    // serves two rows: the dependencies "p.w", "p.m" and the input states "state.q", "state.g"
    // both resolve to it. Lists match only in their exact order, and the "absent as a whole" cases
    // rely on the reversed or shortened lists not being here.
    catalogs.u32_sequences = build_canonical_catalog<U32s>(
        {
            {},
            {1, 0},                                                    // dependencies; input states
            {string_id("nu"), string_id("mu")},                        // tensor ordering
            {string_id("leg"), string_id("q")},                        // provenance
            {flavour_flow_id({1}), flavour_flow_id({21})},             // input flavour flows
            {quantum_number_flow_id({{"charge", "1"}}), quantum_number_flow_id({})},  // input quantum-number flows
        },
        "u32 sequence catalog");
    // The spins are signed, so they have a catalog of their own with its own numbering; the empty
    // list there is found with i32_id and not with u32_id.
    catalogs.i32_sequences = build_canonical_catalog<I32s>({{}, {1, -1}}, "i32 sequence catalog");
    // These maps give the position of a referenced row, which is the ID a record stores for it.
    // "p.x", "state.x" and "ev.x" are missing on purpose: they are the unknown references of the
    // failure cases.
    names.parameters = {{"p.m", 0}, {"p.w", 1}};
    names.current_states = {{"state.g", 0}, {"state.q", 1}};
    names.evaluator_bindings = {{"ev.g", 0}, {"ev.q", 1}};
  }

  // The value returned after a miss keeps the function from reading past the end of the index. The
  // check is an EXPECT because the fatal ASSERT macros can only be used in functions returning
  // void; the test goes on, already marked as failed, with kAbsent as the ID.
  template <typename T, typename Key>
  static std::uint32_t id_in(const CanonicalCatalog<T>& catalog, const Key& value) {
    const auto found = catalog.index.find(value);
    EXPECT_NE(found, catalog.index.end());
    return found == catalog.index.end() ? kAbsent : found->second;
  }
  // The expected records ask the catalogs for their IDs through these helpers instead of writing
  // numbers. They stay right when a value is added to the constructor's lists and the numbering
  // shifts; the literal numbers are left to the fixture test at the end.
  std::uint32_t string_id(std::string_view text) const { return id_in(catalogs.strings, text); }
  std::uint32_t digest_id(char c) const { return id_in(catalogs.digests, *sha256_from_lower_hex(digest_text(c))); }
  std::uint32_t factor_id(const ExactFactorJson& factor) const {
    // The factor catalog is searched by key, not by the four JSON texts, so the factor goes
    // through the same conversion that the constructor used to fill it.
    return id_in(catalogs.factors, catalog_factor_key(factor));
  }
  std::uint32_t flavour_flow_id(const FlavourFlow& flow) const { return id_in(catalogs.flavour_flows, flow); }
  std::uint32_t quantum_number_flow_id(const QuantumNumberFlow& flow) const {
    return id_in(catalogs.quantum_number_flows, flow);
  }
  std::uint32_t u32_id(const U32s& sequence) const { return id_in(catalogs.u32_sequences, sequence); }
  std::uint32_t i32_id(const I32s& sequence) const { return id_in(catalogs.i32_sequences, sequence); }

  // Every optional present; dependencies on a later row and on itself.
  ParameterJson parameter_row() const {
    // The values are given by position, so they must follow the field order of ParameterJson.
    // "p.w" and "p.m" resolve to 1 and 0, the catalogued list {1, 0}, and 7 is the prepared ID,
    // which is carried into the record unchanged.
    return {"parameter", digest_text('a'), "p.m",    "mass", "external", "real", true, kHalf, digest_text('b'),
            {"p.w", "p.m"}, 7u};
  }
  TemplateParameterRecord parameter_record() const {
    // After the ID and the two string IDs come the codes 0 for "external", 0 for "real" and 1 for
    // mutable. The semantic digest stands near the front of the row but closes the record.
    return {0, string_id("p.m"), string_id("mass"), 0, 0, 1, factor_id(kHalf), digest_id('b'), u32_id({1, 0}), 7,
            digest_id('a')};
  }

  CurrentStateJson current_state_row() const {
    // The plain integers 2, -2, -3, 4 and -1 are all different, so a decoder that exchanges two of
    // them cannot produce the expected record. The negative ones would also reveal a field read as
    // unsigned.
    return {"current-state", digest_text('c'), "state.q", 2, -2, "q", "antiparticle", "fermion", -3, "spinor",
            {"nu", "mu"}, 4, -1, "fund", "ghost", "p.m", "p.w"};
  }
  TemplateCurrentStateRecord current_state_record() const {
    // The tensor ordering takes two lookups: "nu" and "mu" become string IDs, and the list of
    // those IDs becomes a sequence ID. The codes 1 and 1 after "q" are "antiparticle" and
    // "fermion"; the 0 and 1 before the digest are the positions of "p.m" and "p.w".
    return {0,  string_id("state.q"), 2,  -2, string_id("q"), 1, 1, -3, string_id("spinor"),
            u32_id({string_id("nu"), string_id("mu")}),
            4,  -1, string_id("fund"), string_id("ghost"), 0, 1, digest_id('c')};
  }

  SourceJson source_row() const {
    // The two parameter references come as "p.w" and then "p.m", the reverse of the current-state
    // row, so they resolve to 1 and 0. The seed is a nested value whose provenance is a list of
    // text pairs, here the single pair "leg", "q".
    return {"source",
            digest_text('f'),
            "source.q",
            "state.q",
            "incoming",
            "dirac-u",
            -1,
            -3,
            {-1},
            {{"charge", "-1"}},
            {"singleton", "fund", "adjoint-segment", "passive", digest_text('d'), {{"leg", "q"}}},
            digest_text('e'),
            "ev.q",
            "p.w",
            "p.m"};
  }
  TemplateSourceRecord source_record() const {
    // The nested seed is flattened into the record: operation 1 for "singleton", the string ID of
    // "fund", component kind 1 for "adjoint-segment", role 1 for "passive", then its proof digest
    // and provenance. The provenance pairs are laid end to end as string IDs before the sequence
    // lookup. The 1, 1, 0 near the end are the positions of "ev.q", "p.w" and "p.m".
    return {0,
            string_id("source.q"),
            1,
            string_id("incoming"),
            string_id("dirac-u"),
            -1,
            -3,
            flavour_flow_id({-1}),
            quantum_number_flow_id({{"charge", "-1"}}),
            1,
            string_id("fund"),
            1,
            1,
            digest_id('d'),
            u32_id({string_id("leg"), string_id("q")}),
            digest_id('e'),
            1,
            1,
            0,
            digest_id('f')};
  }

  // Negative spins among the inputs and in the result.
  QuantumFlowJson quantum_flow_row() const {
    // The four input lists run in parallel: the first input is "state.q" with spin 1, flavour flow
    // {1} and charge 1, the second "state.g" with spin -1, flow {21} and no quantum numbers.
    return {"quantum-flow",
            digest_text('2'),
            "flow.qgq",
            {"state.q", "state.g"},
            {1, -1},
            {{1}, {21}},
            {{{"charge", "1"}}, {}},
            "sum",
            "keep",
            {{"QCD", 1}},
            "state.q",
            -1,
            {-1},
            {{"charge", "-1"}},
            kImaginaryUnit,
            digest_text('1')};
  }
  TemplateQuantumFlowRecord quantum_flow_record() const {
    // Each input list is stored as one sequence ID. Flavour and quantum-number flows need two
    // steps, from flow to flow ID and from the list of flow IDs to its sequence, so a known pair
    // of flows in the wrong order passes the first step and fails the second. The spins go
    // straight to the i32 catalog.
    return {0,
            string_id("flow.qgq"),
            u32_id({1, 0}),
            i32_id({1, -1}),
            u32_id({flavour_flow_id({1}), flavour_flow_id({21})}),
            u32_id({quantum_number_flow_id({{"charge", "1"}}), quantum_number_flow_id({})}),
            string_id("sum"),
            string_id("keep"),
            id_in(catalogs.coupling_orders, CouplingOrderSet{{"QCD", 1}}),
            1,
            -1,
            flavour_flow_id({-1}),
            quantum_number_flow_id({{"charge", "-1"}}),
            factor_id(kImaginaryUnit),
            digest_id('1'),
            digest_id('2')};
  }

  // Runs a table against one decoder. The expected record is always derived from the complete one,
  // so a case that changes one field also proves that the other fields did not move.
  template <typename Json, typename Record, typename Decode>
  void expect_cases(const Json& row, const Record& record, const std::vector<RowCase<Json, Record>>& cases,
                    Decode decode) const {
    for (const RowCase<Json, Record>& c : cases) {
      // Each case edits a fresh copy; otherwise the edits would pile up from one case to the next.
      Json edited = row;
      // Calling an empty std::function throws std::bad_function_call, so the cases without an edit
      // must be skipped here.
      if (c.edit_row) c.edit_row(edited);
      Record decoded{};
      // The decoded record is assigned inside the callable, so a decoder that throws leaves it
      // value-initialised. If a case that expects success fails, the comparison below still runs
      // and will normally report a second failure under the same name.
      EXPECT_EQ(test::outcome_of([&] { decoded = decode(context, edited, c.position); }), c.outcome) << c.name;
      if (c.outcome != test::ok()) continue;
      Record expected = record;
      // The cast loses nothing, because the cases that reach it have position 0 or 4294967295; the
      // one past u32 expects a failure and has already been skipped.
      expected.id = static_cast<std::uint32_t>(c.position);
      if (c.edit_record) c.edit_record(expected);
      EXPECT_TRUE(decoded == expected) << c.name;
    }
  }

  TemplateCatalogTables catalogs;
  RecordNameMaps names;
  // Members are initialised in declaration order and before the constructor body runs. The context
  // must therefore follow the two members it is built from, and it is built while both are still
  // empty; the tests depend on it showing the decoders what the body fills in afterwards.
  CatalogRowDecodingContext context{catalogs, names};
};

// Failures inside a list come in two kinds. {"p.m", "p.x"} stops at the name "p.x", while {"p.m",
// "p.w"} resolves fully to {0, 1} and fails only because the catalog holds {1, 0}. A prepared ID
// of 4294967295 is accepted as written, and the record then looks just like one without a prepared
// ID.
TEST_F(CatalogStateDecoders, ParameterRows) {
  using Row = ParameterJson;
  using Record = TemplateParameterRecord;
  expect_cases(parameter_row(), parameter_record(),
               std::vector<ParameterCase>{
                   {.name = "complete row"},
                   {.name = "last position", .position = kAbsent},
                   {.name = "derived", .edit_row = [](Row& r) { r.parameter_kind = "derived"; },
                    .edit_record = [](Record& r) { r.kind = 1; }},
                   {.name = "constant", .edit_row = [](Row& r) { r.parameter_kind = "constant"; },
                    .edit_record = [](Record& r) { r.kind = 2; }},
                   {.name = "kind in capitals", .edit_row = [](Row& r) { r.parameter_kind = "Derived"; },
                    .outcome = invalid("unsupported parameter kind \"Derived\"")},
                   {.name = "complex", .edit_row = [](Row& r) { r.value_type = "complex"; },
                    .edit_record = [](Record& r) { r.value_type = 1; }},
                   {.name = "value type in capitals", .edit_row = [](Row& r) { r.value_type = "Real"; },
                    .outcome = invalid("unsupported parameter value type \"Real\"")},
                   {.name = "value type of another kind", .edit_row = [](Row& r) { r.value_type = "integer"; },
                    .outcome = invalid("unsupported parameter value type \"integer\"")},
                   {.name = "immutable", .edit_row = [](Row& r) { r.is_mutable = false; },
                    .edit_record = [](Record& r) { r.is_mutable = 0; }},
                   {.name = "optionals absent",
                    .edit_row =
                        [](Row& r) {
                          // Clears all three optionals at once. None of them may be looked up or
                          // reported as missing.
                          r.default_value.reset();
                          r.exact_expression_digest.reset();
                          r.prepared_parameter_id.reset();
                        },
                    .edit_record =
                        [](Record& r) {
                          // Every absent optional becomes the same u32 sentinel, whether the field
                          // would have held a factor ID, a digest ID or a plain number.
                          r.default_factor_id = kAbsent;
                          r.exact_expression_digest_id = kAbsent;
                          r.prepared_parameter_id = kAbsent;
                        }},
                   {.name = "prepared ID written as the sentinel", .edit_row = [](Row& r) { r.prepared_parameter_id = kAbsent; },
                    .edit_record = [](Record& r) { r.prepared_parameter_id = kAbsent; }},
                   {.name = "no dependencies", .edit_row = [](Row& r) { r.dependency_parameter_ids.clear(); },
                    .edit_record = [&](Record& r) { r.dependency_sequence_id = u32_id({}); }},
                   {.name = "unknown dependency", .edit_row = [](Row& r) { r.dependency_parameter_ids = {"p.m", "p.x"}; },
                    .outcome = invalid("unknown parameter dependency \"p.x\"")},
                   {.name = "dependency list absent as a whole",
                    .edit_row = [](Row& r) { r.dependency_parameter_ids = {"p.m", "p.w"}; },
                    .outcome = invalid("parameter dependency sequence is absent from its canonical catalog")},
                   {.name = "default not reduced", .edit_row = [](Row& r) { r.default_value = ExactFactorJson{"2", "4", "0", "1"}; },
                    .outcome = invalid("exact complex rational components are not canonical reduced decimals")},
                   {.name = "default absent from the factors", .edit_row = [](Row& r) { r.default_value = ExactFactorJson{"1", "3", "0", "1"}; },
                    .outcome = invalid("exact factor is absent from its canonical catalog")},
                   {.name = "expression digest in capitals",
                    .edit_row = [](Row& r) { r.exact_expression_digest = digest_text('B'); },
                    .outcome = invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
                   {.name = "semantic digest absent from the digests", .edit_row = [](Row& r) { r.semantic_digest = digest_text('9'); },
                    .outcome = invalid("digest is absent from its canonical catalog")},
                   {.name = "name absent from the strings", .edit_row = [](Row& r) { r.name = "width"; },
                    .outcome = invalid("string \"width\" is absent from the canonical catalog")},
                   // No pre-pass: the position comes first, then the fields in order.
                   {.name = "position before every field",
                    .edit_row = [](Row& r) { r.template_id = "p.x"; }, .outcome = invalid("parameter row exceeds u32"),
                    .position = kPastU32},
                   {.name = "kind before value type",
                    .edit_row =
                        [](Row& r) {
                          // Both texts are wrong, yet only the kind may be reported. Swapping the
                          // two checks in the decoder would bring up the "Real" message instead.
                          r.parameter_kind = "Derived";
                          r.value_type = "Real";
                        },
                    .outcome = invalid("unsupported parameter kind \"Derived\"")},
               },
               decode_parameter_row);
}

// The spelling of the orientation is exact: "self-conjugate" with a hyphen is code 2, with an
// underscore it is refused. The mass and width messages say which reference failed but do not
// quote the parameter, unlike the dependency message of the parameter rows.
TEST_F(CatalogStateDecoders, CurrentStateRows) {
  using Row = CurrentStateJson;
  using Record = TemplateCurrentStateRecord;
  expect_cases(current_state_row(), current_state_record(),
               std::vector<CurrentStateCase>{
                   {.name = "complete row"},
                   {.name = "last position", .position = kAbsent},
                   {.name = "particle", .edit_row = [](Row& r) { r.orientation = "particle"; },
                    .edit_record = [](Record& r) { r.orientation = 0; }},
                   {.name = "self-conjugate", .edit_row = [](Row& r) { r.orientation = "self-conjugate"; },
                    .edit_record = [](Record& r) { r.orientation = 2; }},
                   {.name = "orientation of another spelling", .edit_row = [](Row& r) { r.orientation = "self_conjugate"; },
                    .outcome = invalid("unsupported current orientation \"self_conjugate\"")},
                   {.name = "boson", .edit_row = [](Row& r) { r.statistics = "boson"; },
                    .edit_record = [](Record& r) { r.statistics = 0; }},
                   {.name = "statistics of another kind", .edit_row = [](Row& r) { r.statistics = "anyon"; },
                    .outcome = invalid("unsupported particle statistics \"anyon\"")},
                   {.name = "optionals absent",
                    .edit_row =
                        [](Row& r) {
                          // The auxiliary kind is a text and the other two are references to
                          // parameter rows, so this covers both ways of resolving an optional.
                          r.auxiliary_kind.reset();
                          r.mass_parameter_id.reset();
                          r.width_parameter_id.reset();
                        },
                    .edit_record =
                        [](Record& r) {
                          r.auxiliary_kind_string_id = kAbsent;
                          r.mass_parameter_id = kAbsent;
                          r.width_parameter_id = kAbsent;
                        }},
                   {.name = "unknown mass parameter", .edit_row = [](Row& r) { r.mass_parameter_id = "p.x"; },
                    .outcome = invalid("unknown current mass parameter")},
                   {.name = "unknown width parameter", .edit_row = [](Row& r) { r.width_parameter_id = "p.x"; },
                    .outcome = invalid("unknown current width parameter")},
                   {.name = "auxiliary kind absent from the strings", .edit_row = [](Row& r) { r.auxiliary_kind = "ghost2"; },
                    .outcome = invalid("string \"ghost2\" is absent from the canonical catalog")},
                   {.name = "no tensor ordering", .edit_row = [](Row& r) { r.tensor_ordering.clear(); },
                    .edit_record = [&](Record& r) { r.tensor_ordering_sequence_id = u32_id({}); }},
                   {.name = "tensor ordering absent as a whole", .edit_row = [](Row& r) { r.tensor_ordering = {"mu", "nu"}; },
                    .outcome = invalid("tensor-ordering sequence is absent from its canonical catalog")},
                   // The tensor-ordering texts come before the position and every field; then the
                   // position; then the fields in order.
                   {.name = "tensor text before the position",
                    .edit_row =
                        [](Row& r) {
                          // Four things are wrong with this row: its template ID, two tensor texts
                          // and its position. "nu" is found, so the first unknown text is "rho",
                          // and the decoder must stop there without reaching "sigma".
                          r.template_id = "state.x";
                          r.tensor_ordering = {"nu", "rho", "sigma"};
                        },
                    .outcome = invalid("string \"rho\" is absent from the canonical catalog"), .position = kPastU32},
                   {.name = "position before the fields",
                    .edit_row = [](Row& r) { r.template_id = "state.x"; }, .outcome = invalid("current-state row exceeds u32"),
                    .position = kPastU32},
                   {.name = "tensor list before the mass parameter",
                    .edit_row =
                        [](Row& r) {
                          // "mu" is a known text, so the pass over the texts succeeds; the
                          // one-element list is then missing as a sequence. The unknown "p.x" must
                          // not be reported, which fixes the tensor list ahead of the mass.
                          r.tensor_ordering = {"mu"};
                          r.mass_parameter_id = "p.x";
                        },
                    .outcome = invalid("tensor-ordering sequence is absent from its canonical catalog")},
               },
               decode_current_state_row);
}

// The seed texts map to codes: operations "empty" 0 and "singleton" 1; component kinds
// "open-string" 0, "adjoint-segment" 1 and "trace" 2; roles "active" 0, "passive" 1 and "none" 2.
// The cases and the complete row together cover each of them.
TEST_F(CatalogStateDecoders, SourceRows) {
  using Row = SourceJson;
  using Record = TemplateSourceRecord;
  expect_cases(source_row(), source_record(),
               std::vector<SourceCase>{
                   {.name = "complete row"},
                   {.name = "last position", .position = kAbsent},
                   {.name = "empty seed",
                    .edit_row =
                        [](Row& r) {
                          // Only the operation, the component kind and the role change. The seed
                          // keeps its other texts, its proof digest and its provenance, and the
                          // expected record keeps their IDs, so an empty operation does not make
                          // the decoder drop them.
                          r.lc_color_seed.operation = "empty";
                          r.lc_color_seed.component_kind.reset();
                          r.lc_color_seed.component_role = "none";
                        },
                    .edit_record =
                        [](Record& r) {
                          r.lc_color_seed_operation = 0;
                          // An absent component kind is 255 and not kAbsent. It is also none of
                          // the kind codes 0, 1 and 2.
                          r.lc_color_seed_component_kind = 255;
                          r.lc_color_seed_component_role = 2;
                        }},
                   {.name = "open string, active",
                    .edit_row =
                        [](Row& r) {
                          r.lc_color_seed.component_kind = "open-string";
                          r.lc_color_seed.component_role = "active";
                        },
                    .edit_record =
                        [](Record& r) {
                          r.lc_color_seed_component_kind = 0;
                          r.lc_color_seed_component_role = 0;
                        }},
                   {.name = "trace", .edit_row = [](Row& r) { r.lc_color_seed.component_kind = "trace"; },
                    .edit_record = [](Record& r) { r.lc_color_seed_component_kind = 2; }},
                   {.name = "trace in capitals", .edit_row = [](Row& r) { r.lc_color_seed.component_kind = "Trace"; },
                    .outcome = invalid("unsupported LC source-seed component kind \"Trace\"")},
                   {.name = "operation of another kind", .edit_row = [](Row& r) { r.lc_color_seed.operation = "pair"; },
                    .outcome = invalid("unsupported LC source-seed operation \"pair\"")},
                   {.name = "role in capitals", .edit_row = [](Row& r) { r.lc_color_seed.component_role = "None"; },
                    .outcome = invalid("unsupported LC source-seed component role \"None\"")},
                   {.name = "unknown state", .edit_row = [](Row& r) { r.state_template_id = "state.x"; },
                    .outcome = invalid("unknown source state \"state.x\"")},
                   {.name = "unknown evaluator", .edit_row = [](Row& r) { r.evaluator_resolver_key = "ev.x"; },
                    .outcome = invalid("unknown source evaluator \"ev.x\"")},
                   {.name = "mass and width absent",
                    .edit_row =
                        [](Row& r) {
                          // The evaluator key stays, since only the two parameter references are
                          // optional.
                          r.mass_parameter_id.reset();
                          r.width_parameter_id.reset();
                        },
                    .edit_record =
                        [](Record& r) {
                          r.mass_parameter_id = kAbsent;
                          r.width_parameter_id = kAbsent;
                        }},
                   {.name = "unknown mass parameter", .edit_row = [](Row& r) { r.mass_parameter_id = "p.x"; },
                    .outcome = invalid("unknown source mass parameter")},
                   {.name = "unknown width parameter", .edit_row = [](Row& r) { r.width_parameter_id = "p.x"; },
                    .outcome = invalid("unknown source width parameter")},
                   {.name = "empty flavour flow", .edit_row = [](Row& r) { r.flavour_flow.clear(); },
                    .edit_record = [&](Record& r) { r.flavour_flow_id = flavour_flow_id({}); }},
                   {.name = "flavour flow absent", .edit_row = [](Row& r) { r.flavour_flow = {-1, 1}; },
                    .outcome = invalid("source flavour flow is absent from its canonical catalog")},
                   {.name = "quantum-number flow absent", .edit_row = [](Row& r) { r.quantum_number_flow = {{"charge", "0"}}; },
                    .outcome = invalid("source quantum-number flow is absent from its canonical catalog")},
                   // Each provenance pair gives its first and then its second text.
                   {.name = "provenance pair reversed", .edit_row = [](Row& r) { r.lc_color_seed.provenance = {{"q", "leg"}}; },
                    .outcome = invalid("LC source provenance sequence is absent from its canonical catalog")},
                   {.name = "seed proof digest absent", .edit_row = [](Row& r) { r.lc_color_seed.proof_digest = digest_text('9'); },
                    .outcome = invalid("digest is absent from its canonical catalog")},
                   // The provenance texts come before the position and every field.
                   {.name = "provenance text before the position",
                    .edit_row =
                        [](Row& r) {
                          // The first pair resolves completely, so the failure comes from the
                          // second text of the second pair. The bad template ID, state and
                          // position in the same row must all stay unreported.
                          r.template_id = "source.x";
                          r.state_template_id = "state.x";
                          r.lc_color_seed.provenance = {{"leg", "q"}, {"leg", "w"}};
                        },
                    .outcome = invalid("string \"w\" is absent from the canonical catalog"), .position = kPastU32},
                   {.name = "position before the fields",
                    .edit_row = [](Row& r) { r.state_template_id = "state.x"; }, .outcome = invalid("source row exceeds u32"),
                    .position = kPastU32},
                   {.name = "state before the evaluator",
                    .edit_row =
                        [](Row& r) {
                          // Two unknown references of different kinds, each with its own message,
                          // so the message alone shows which was resolved first.
                          r.state_template_id = "state.x";
                          r.evaluator_resolver_key = "ev.x";
                        },
                    .outcome = invalid("unknown source state \"state.x\"")},
               },
               decode_source_row);
}

// The order of faults fixed here is: input flavour flows, input quantum-number flows, position,
// then the fields, with the input states ahead of the spins. A rearranged decoder would still pass
// the cases with one fault and fail only the last few of this table.
TEST_F(CatalogStateDecoders, QuantumFlowRows) {
  using Row = QuantumFlowJson;
  using Record = TemplateQuantumFlowRecord;
  expect_cases(quantum_flow_row(), quantum_flow_record(),
               std::vector<QuantumFlowCase>{
                   {.name = "complete row"},
                   {.name = "last position", .position = kAbsent},
                   {.name = "no inputs",
                    .edit_row =
                        [](Row& r) {
                          // All four lists are emptied together, which keeps them the same length.
                          // A flow without inputs is accepted.
                          r.input_state_template_ids.clear();
                          r.input_spin_states.clear();
                          r.input_flavour_flows.clear();
                          r.input_quantum_number_flows.clear();
                        },
                    .edit_record =
                        [&](Record& r) {
                          // The three u32 lists share the ID of the one empty u32 sequence; the
                          // spins take the ID of the empty i32 sequence.
                          r.input_state_sequence_id = u32_id({});
                          r.input_spin_sequence_id = i32_id({});
                          r.input_flavour_sequence_id = u32_id({});
                          r.input_quantum_sequence_id = u32_id({});
                        }},
                   {.name = "unknown input state", .edit_row = [](Row& r) { r.input_state_template_ids = {"state.q", "state.x"}; },
                    .outcome = invalid("unknown quantum-flow input state \"state.x\"")},
                   {.name = "input states absent as a whole",
                    .edit_row = [](Row& r) { r.input_state_template_ids = {"state.g", "state.q"}; },
                    .outcome = invalid("quantum-flow input-state sequence is absent from its canonical catalog")},
                   {.name = "spins absent", .edit_row = [](Row& r) { r.input_spin_states = {-1, 1}; },
                    .outcome = invalid("quantum-flow spin sequence is absent from its canonical catalog")},
                   {.name = "input flavour flows absent as a whole", .edit_row = [](Row& r) { r.input_flavour_flows = {{21}, {1}}; },
                    .outcome = invalid("quantum-flow flavour sequence is absent from its canonical catalog")},
                   {.name = "input quantum-number flows absent as a whole",
                    .edit_row = [](Row& r) { r.input_quantum_number_flows = {{}, {{"charge", "1"}}}; },
                    .outcome = invalid("quantum-flow quantum-number sequence is absent from its canonical catalog")},
                   {.name = "operation absent from the strings", .edit_row = [](Row& r) { r.quantum_number_flow_operation = "max"; },
                    .outcome = invalid("string \"max\" is absent from the canonical catalog")},
                   {.name = "coupling orders absent", .edit_row = [](Row& r) { r.coupling_orders = {{"QCD", 2}}; },
                    .outcome = invalid("quantum-flow coupling orders is absent from its canonical catalog")},
                   {.name = "unknown result state", .edit_row = [](Row& r) { r.result_state_template_id = "state.x"; },
                    .outcome = invalid("unknown quantum-flow result state \"state.x\"")},
                   {.name = "result flavour flow absent", .edit_row = [](Row& r) { r.result_flavour_flow = {2}; },
                    .outcome = invalid("result flavour flow is absent from its canonical catalog")},
                   {.name = "result quantum-number flow absent",
                    .edit_row = [](Row& r) { r.result_quantum_number_flow = {{"charge", "0"}}; },
                    .outcome = invalid("result quantum-number flow is absent from its canonical catalog")},
                   {.name = "coupling of another factor", .edit_row = [](Row& r) { r.exact_coupling = kHalf; },
                    .edit_record = [&](Record& r) { r.exact_coupling_factor_id = factor_id(kHalf); }},
                   {.name = "coupling absent from the factors", .edit_row = [](Row& r) { r.exact_coupling = {"0", "1", "1", "2"}; },
                    .outcome = invalid("exact factor is absent from its canonical catalog")},
                   {.name = "predicate digest absent", .edit_row = [](Row& r) { r.predicate_digest = digest_text('9'); },
                    .outcome = invalid("digest is absent from its canonical catalog")},
                   // The input flavour flows come first, then the input quantum-number flows, both
                   // before the position and every field.
                   {.name = "input flavour flow before the quantum-number flows and the position",
                    .edit_row =
                        [](Row& r) {
                          // {1} is catalogued and {7} is not, so the first list fails at its
                          // second entry. The charge "7" is unknown too, but the quantum-number
                          // flows may not be looked at before the flavour flows are done.
                          r.template_id = "flow.x";
                          r.input_flavour_flows = {{1}, {7}};
                          r.input_quantum_number_flows = {{{"charge", "7"}}};
                        },
                    .outcome = invalid("input flavour flow is absent from its canonical catalog"), .position = kPastU32},
                   {.name = "input quantum-number flow before the position",
                    .edit_row =
                        [](Row& r) {
                          // The empty flow resolves and the second one fails. With the flavour
                          // flows left intact, this shows that the second pass also comes before
                          // the position check.
                          r.template_id = "flow.x";
                          r.input_quantum_number_flows = {{}, {{"charge", "7"}}};
                        },
                    .outcome = invalid("input quantum-number flow is absent from its canonical catalog"),
                    .position = kPastU32},
                   {.name = "position before the fields",
                    .edit_row = [](Row& r) { r.template_id = "flow.x"; }, .outcome = invalid("quantum-flow row exceeds u32"),
                    .position = kPastU32},
                   {.name = "input states before the spins",
                    .edit_row =
                        [](Row& r) {
                          // "state.x" has no position and {7} is no catalogued spin list; the
                          // state message must win.
                          r.input_state_template_ids = {"state.x"};
                          r.input_spin_states = {7};
                        },
                    .outcome = invalid("unknown quantum-flow input state \"state.x\"")},
               },
               decode_quantum_flow_row);
}

// Each section decodes its rows in order with their positions as IDs, and a failing row leaves
// nothing of the rows before it.
TEST_F(CatalogStateDecoders, SectionsKeepTheirRowsInOrderOrNone) {
  // A document without rows of some kind gives an empty table and no error.
  EXPECT_TRUE(collect_parameter_rows(context, {}).empty());
  EXPECT_TRUE(collect_current_state_rows(context, {}).empty());
  EXPECT_TRUE(collect_source_rows(context, {}).empty());
  EXPECT_TRUE(collect_quantum_flow_rows(context, {}).empty());

  // The second row differs from the first in one field besides its position. If the rows came out
  // exchanged, or the first were decoded twice, the kinds would disagree even with the right IDs.
  ParameterJson constant = parameter_row();
  constant.parameter_kind = "constant";
  TemplateParameterRecord second_parameter = parameter_record();
  // The ID comes from the place in the section, so the second row gets 1 although both rows carry
  // the same template ID.
  second_parameter.id = 1;
  second_parameter.kind = 2;
  EXPECT_EQ(collect_parameter_rows(context, std::vector<ParameterJson>{parameter_row(), constant}),
            (std::vector<TemplateParameterRecord>{parameter_record(), second_parameter}));

  CurrentStateJson particle = current_state_row();
  particle.orientation = "particle";
  TemplateCurrentStateRecord second_state = current_state_record();
  second_state.id = 1;
  second_state.orientation = 0;
  EXPECT_EQ(collect_current_state_rows(context, std::vector<CurrentStateJson>{current_state_row(), particle}),
            (std::vector<TemplateCurrentStateRecord>{current_state_record(), second_state}));

  SourceJson active = source_row();
  active.lc_color_seed.component_role = "active";
  TemplateSourceRecord second_source = source_record();
  second_source.id = 1;
  // "active" is role 0 where the complete row has "passive", 1; the rest of the seed is unchanged.
  second_source.lc_color_seed_component_role = 0;
  EXPECT_EQ(collect_source_rows(context, std::vector<SourceJson>{source_row(), active}),
            (std::vector<TemplateSourceRecord>{source_record(), second_source}));

  QuantumFlowJson to_gluon = quantum_flow_row();
  to_gluon.result_state_template_id = "state.g";
  TemplateQuantumFlowRecord second_flow = quantum_flow_record();
  second_flow.id = 1;
  // The result now refers to "state.g", position 0 in the name map instead of 1 for "state.q".
  second_flow.result_state_template_id = 0;
  EXPECT_EQ(collect_quantum_flow_rows(context, std::vector<QuantumFlowJson>{quantum_flow_row(), to_gluon}),
            (std::vector<TemplateQuantumFlowRecord>{quantum_flow_record(), second_flow}));

  // The second of three rows fails; its error is the section's.
  ParameterJson unknown_dependency = parameter_row();
  // The bad row stands between two good ones, so the section has decoded one row before it fails.
  // The message expected is the row decoder's own, without a row number added.
  unknown_dependency.dependency_parameter_ids = {"p.x"};
  EXPECT_EQ(test::outcome_of([&] {
              collect_parameter_rows(context, std::vector<ParameterJson>{parameter_row(), unknown_dependency, constant});
            }),
            invalid("unknown parameter dependency \"p.x\""));
  CurrentStateJson unknown_width = current_state_row();
  unknown_width.width_parameter_id = "p.x";
  EXPECT_EQ(test::outcome_of([&] {
              collect_current_state_rows(context,
                                         std::vector<CurrentStateJson>{current_state_row(), unknown_width, particle});
            }),
            invalid("unknown current width parameter"));
  SourceJson unknown_evaluator = source_row();
  unknown_evaluator.evaluator_resolver_key = "ev.x";
  EXPECT_EQ(test::outcome_of([&] {
              collect_source_rows(context, std::vector<SourceJson>{source_row(), unknown_evaluator, active});
            }),
            invalid("unknown source evaluator \"ev.x\""));
  QuantumFlowJson unknown_result = quantum_flow_row();
  // The input states remain valid, so the failure comes from the result reference, well after the
  // input lists of the same row were resolved.
  unknown_result.result_state_template_id = "state.x";
  EXPECT_EQ(test::outcome_of([&] {
              collect_quantum_flow_rows(context, std::vector<QuantumFlowJson>{quantum_flow_row(), unknown_result, to_gluon});
            }),
            invalid("unknown quantum-flow result state \"state.x\""));
}

// ---------------------------------------------------------------------------------------------
// The committed fixture, its tables built as the conversion builds them.

SemanticCatalogJson fixture_document() {
  // Reads the fixture from the source tree and turns it into the document in two steps, parsing
  // the text and then filling the JSON types, so a malformed fixture fails here before any row is
  // decoded.
  const std::string text = test::read_file(std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" /
                                           "recurrence" / "template_json" / "fixtures" / "semantic_catalog.json");
  return SemanticCatalogJson::deserialize(parse_semantic_catalog_text(text));
}

// Builds the map from a row's name to its index, the same kind of map that the hand-written tests
// fill by hand. The index is what other records store as their reference to that row.
template <typename Row>
RecordNameMap fixture_positions(const std::vector<Row>& rows) {
  RecordNameMap names;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    // Evaluator bindings are named by their resolver key and the other rows by their template ID.
    // The choice is made at compile time, so the branch not taken is never instantiated for a row
    // type that lacks its field.
    if constexpr (std::is_same_v<Row, EvaluatorBindingJson>) {
      names.emplace(rows[p].resolver_key, static_cast<std::uint32_t>(p));
    } else {
      names.emplace(rows[p].template_id, static_cast<std::uint32_t>(p));
    }
  }
  return names;
}

// Unlike the tests above, this one compares with literal numbers and so also pins the numbering of
// the catalogs. A text, digest or sequence added to the fixture can shift many of these IDs, and
// they must then be worked out again.
TEST(CatalogStateDecodersFixture, TheFixtureRowsWithEveryIdWrittenOut) {
  const SemanticCatalogJson document = fixture_document();
  // The maps are matched to the fields of RecordNameMaps by position. All nine calls return the
  // same type, so two of them exchanged would still compile and would only show up as failed or
  // wrong references.
  RecordNameMaps names{fixture_positions(document.parameters),
                       fixture_positions(document.current_states),
                       fixture_positions(document.sources),
                       fixture_positions(document.quantum_flows),
                       fixture_positions(document.contact_orbit_certificates),
                       fixture_positions(document.contact_orbit_steps),
                       fixture_positions(document.color_contractions),
                       fixture_positions(document.symmetry_proofs),
                       fixture_positions(document.evaluator_bindings)};
  // The tables are built from the names as the document gives them, before the extra evaluator is
  // added below.
  const TemplateCatalogTables catalogs = build_template_catalog_tables(document, names);
  // The fixture binds only "closure:gg"; its source's evaluator is given a position here.
  names.evaluator_bindings.emplace("source:g", 1);
  // The number 21 stands three times in the expected current state: the first two are the row's
  // own integers, the third is the string ID of "g". The run of three kAbsent there is the
  // auxiliary kind, the mass and the width. In the source record the 1 before its two kAbsent
  // values is the position just given to "source:g".
  const CatalogRowDecodingContext context{catalogs, names};

  // Texts, digests, factors and sequences by the positions catalog_tables_test writes out: "param.G"
  // 38, "G" 4, the factor 1 is 2, no dependencies the u32 sequence 0, the row digest 13.
  EXPECT_EQ(collect_parameter_rows(context, document.parameters),
            (std::vector<TemplateParameterRecord>{{0, 38, 4, 0, 0, 1, 2, kAbsent, 0, 1, 13}}));
  // "state.g" 47, "g" 21, self-conjugate, boson, "lorentz-vector" 30, tensor ordering {"mu"} the
  // sequence 18, "adjoint-segment" 9, the row digest 4.
  EXPECT_EQ(collect_current_state_rows(context, document.current_states),
            (std::vector<TemplateCurrentStateRecord>{
                {0, 47, 21, 21, 21, 2, 0, 8, 30, 18, 4, 0, 9, kAbsent, kAbsent, kAbsent, 4}}));
  // "source.g-" 45, "outgoing" 37, "vector" 50, flows {21} and charge 0 both 0, a singleton
  // active adjoint segment, the seed proof 5, provenance ("leg", "g") the sequence 17, the
  // expression digest 12, the row digest 9.
  EXPECT_EQ(collect_source_rows(context, document.sources),
            (std::vector<TemplateSourceRecord>{
                {0, 45, 0, 37, 50, -1, -1, 0, 0, 1, 9, 1, 0, 5, 17, 12, 1, kAbsent, kAbsent, 9}}));
  // "flow.ggg" 20, two gluon inputs (states, flavour flows and quantum-number flows each the u32
  // sequence {0, 0}, 2; spins {0, 0} the i32 sequence 0), "sum" 48 twice, QCD order 1 the set 1,
  // the factor 1 is 2, predicate 6, row digest 29.
  EXPECT_EQ(collect_quantum_flow_rows(context, document.quantum_flows),
            (std::vector<TemplateQuantumFlowRecord>{{0, 20, 2, 0, 2, 2, 48, 48, 1, 0, 0, 0, 0, 2, 6, 29}}));
}

}  // namespace
}  // namespace catalog_state_decoders_test
}  // namespace trindle
