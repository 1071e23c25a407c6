// The shared tables of a catalog conversion: the hand-written fixture's catalogs with every ID
// written out, the empty document, IDs that follow the set of values and not the rows, every site
// that feeds a catalog, and the build's failures in the order of its steps.
#include <array>
#include <cctype>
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
#include "recurrence/template_json/catalog_tables.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace catalog_tables_test {
namespace {

using U32s = std::vector<std::uint32_t>;
using I32s = std::vector<std::int32_t>;
using Mutation = std::function<void(SemanticCatalogJson&)>;

// The committed fixture, read as the catalog reader reads it.
SemanticCatalogJson fixture_catalog() {
  // The path starts from TRINDLE_SOURCE_ROOT, a macro the build has to define, so the fixture is
  // found whatever the working directory. Each call reads the file again, so a test may change the
  // catalog it gets without touching another test's copy.
  const std::string text = test::read_file(std::filesystem::path(TRINDLE_SOURCE_ROOT) / "tests" / "core" /
                                           "recurrence" / "template_json" / "fixtures" / "semantic_catalog.json");
  return SemanticCatalogJson::deserialize(parse_semantic_catalog_text(text));
}

// The fixture's header and no rows.
SemanticCatalogJson header_only() {
  SemanticCatalogJson catalog;
  // The header is taken from the fixture because its ABI texts and three digests go into the
  // tables even without rows, and a malformed digest there stops the build.
  catalog.header = fixture_catalog().header;
  return catalog;
}

// Each row's identity to its position; a repeated identity keeps its first position.
template <typename Row>
RecordNameMap positions_of(const std::vector<Row>& rows) {
  // emplace leaves an existing key alone, where an assignment through operator[] would overwrite
  // it. With the identities a, b, a the map holds a at 0 and b at 1.
  RecordNameMap names;
  for (std::size_t p = 0; p < rows.size(); ++p) {
    // An evaluator binding is named by its resolver key, the other row types by their template ID.
    // The choice is made at compile time: the branch not taken is not instantiated, so a row type
    // needs only the member that its own branch uses.
    if constexpr (std::is_same_v<Row, EvaluatorBindingJson>) {
      names.emplace(rows[p].resolver_key, static_cast<std::uint32_t>(p));
    } else {
      names.emplace(rows[p].template_id, static_cast<std::uint32_t>(p));
    }
  }
  return names;
}

TemplateCatalogTables tables_of(const SemanticCatalogJson& catalog) {
  // The nine maps come from one function and have one type, so the compiler cannot notice two
  // swapped lines; the order here has to be that of the members of RecordNameMaps. Transitions,
  // closures, propagators and helicity contracts get no map. The maps are made from the catalog as
  // given, after a test's mutation, so a changed identity is changed in its map too.
  const RecordNameMaps names{positions_of(catalog.parameters),
                             positions_of(catalog.current_states),
                             positions_of(catalog.sources),
                             positions_of(catalog.quantum_flows),
                             positions_of(catalog.contact_orbit_certificates),
                             positions_of(catalog.contact_orbit_steps),
                             positions_of(catalog.color_contractions),
                             positions_of(catalog.symmetry_proofs),
                             positions_of(catalog.evaluator_bindings)};
  return build_template_catalog_tables(catalog, names);
}

// Turns hex texts into the parsed form that the tables hold and keeps their order. Expected texts
// therefore have to be listed in the order of the table, where a digest's place is its ID.
std::vector<Sha256Digest> digests_of(const std::vector<std::string_view>& texts) {
  std::vector<Sha256Digest> out;
  for (std::string_view text : texts) out.push_back(parse_lowercase_sha256_digest(text, "expected digest"));
  return out;
}

// Leaves the four texts of each factor: real numerator and denominator, then imaginary numerator
// and denominator, so that {"0", "1", "1", "2"} is 0/1 + (1/2)i. The place in the result is the
// factor's ID.
std::vector<std::array<std::string, 4>> factor_texts(const TemplateCatalogTables& tables) {
  std::vector<std::array<std::string, 4>> out;
  for (const CatalogFactorKey& factor : tables.factors.entries) out.push_back(factor.texts);
  return out;
}

// The fixture's texts; a text's ID is its position.
const std::vector<std::string> kFixtureStrings = {
    "0", "1", "2", "A", "G", "J0", "J1", "QCD", "V4",                                              // 0-8
    "adjoint-segment", "any", "charge", "close", "closure.gg", "closure:gg", "color.88",             // 9-15
    "color.888", "compiler-certified-contact-orbit", "component-embedding", "feynman", "flow.ggg",   // 16-20
    "g", "gg", "ggg", "helicity.g", "identity", "incoming", "input-exchange", "join", "leg",         // 21-29
    "lorentz-vector", "metric", "mostly-minus", "mu", "none", "orbit.gggg", "orbit.gggg.step0",     // 30-36
    "outgoing", "param.G", "partial", "proof.ggg", "propagator.g", "propagator:g", "rule",          // 37-43
    "scalar-heft-colored-contact-tree", "source.g-", "source:g", "state.g", "sum",                  // 44-48
    "trindle.closure-reduce.v1:metric", "vector", "velmorra-canonical-json-v1",                     // 49-51
    "velmorra-exact-complex-rational-v1", "velmorra-recurrence-template-input-v1",                  // 52-53
    "velmorra-recurrence-template-v1", "vertex.ggg", "vertex:ggg"};                                 // 54-56

// An entry's position is its ID in each of these tables. Strings, digests and factors are written
// out before the sequences, because many sequences consist of those IDs and cannot be read without
// them. A text added to the fixture shifts the ID of each greater string, and with it the
// sequences that name one.
TEST(TemplateCatalogTables, TheFixtureWithEveryIdWrittenOut) {
  const TemplateCatalogTables tables = tables_of(fixture_catalog());

  // Kind texts ("external", "boson", "singleton", "active", "closure", ...) and record kinds are not
  // texts of the catalog; the input ABI text is, though no row names it.
  EXPECT_EQ(tables.strings.entries, kFixtureStrings);

  // The digests ascend, which is also the order of their lower-case hex texts. A digest used at
  // two sites takes one place: entry 22 serves both witnesses, and entry 23 a contraction and the
  // symmetry proof.
  EXPECT_EQ(tables.digests.entries,
            digests_of({
                "090889254ed380d58a95bfe6760a791e58cc6a8b052e3fb945b05cf3a1d78cd0",  // 0 propagator numerator
                "09545d7bb43ed6fcfa6d062db5aef520c7514b923d6472e65efcaf3ac49349c6",  // 1 symmetry proof row
                "0d6a0685d903959767c596a53c69523ba801d79000fb49bcf469aef559f7c088",  // 2 closure row
                "0e7519a5980a644d51c0806b5908e24d42717771155cc92528b0676c93c1b1cb",  // 3 propagator denominator
                "1976f6a93537cb06906ec8879e6c8bdb7bad04970036603e3d9d5900f4621791",  // 4 current-state row
                "19b25856e1c150ca834cffc8b59b23adbd0ec0389e58eb22b3b64768098d002b",  // 5 source colour proof
                "23761c9a25e7e554bc94613ad9ed061537ac540e989b9f1ca8eea5f02b56e027",  // 6 quantum predicate
                "3e4ef3716f2c770f7d13e00311f2d4bfd689c8a5710ed6cadfc0348ab40ca41c",  // 7 evaluator row
                "467c4832361b17ad0bcc102187f6f5134fbe0960cc6ff07f95f20a347d1bb32a",  // 8 propagator row
                "47e3f688c3479ef343bdea6ccaaa10d56490652e71047d7147d574e1800519e2",  // 9 source row
                "51cf60126404d7a574581d2524d8d72c6f1a9c83fae5f7945073a7549831fd69",  // 10 helicity row
                "5dea58c39bf8a8c23d1e50a87e611c36f176783300801afb6af5eb25f360cbc6",  // 11 evaluator expression
                "62ca00e0109fcf15678e94d175d638cde92e8604879585f70fba3f2af0337ff0",  // 12 source expression
                "70391e25cb413f0c31fc8761bf0df56009d1971b7df955d1d54f98eef6321634",  // 13 parameter row
                "7644cc03425e43cee3816868c48895721e0bb74c0b000656d6fb13a67e8f2ee3",  // 14 compiled model
                "76a8c923b7f09dd082c5eb19d79fafd51ddb5cc662b2155c99bd88f5574c6c55",  // 15 color.88 row
                "8ca0c34367e952f6769804983d27453de703fbc5300c2d6950dcf7ff74c68c39",  // 16 color.888 row
                "8e701829df942f7f0e5916b8bdd81a8efd60349abfc6758f3555cf9294e2634a",  // 17 certificate row
                "91dcc9384cb57b118984e8c985c29c610859d5e403909f328fbafaaeb71c755b",  // 18 transition row
                "a9874f599e2a92259d9545849fa4f4bd507d0142aed6e606a391b9bdf897bcfb",  // 19 step row
                "ab27b729d9cc4cb1c00960700446924159e9298d0f952aee3d55408b8e0b1b71",  // 20 symmetry witness
                "b8bfea7b75f63a297e87a371309d9379ec688110d6da84fc6c7d3db759672469",  // 21 catalog digest
                "ba1c566a4bad288c22a0b7511458c92ca5822cd41632e51806e9ea75ed12d13d",  // 22 both witness proofs
                "c069e6c2b7646f4e8025b5330ff8ea535fd75ee6d1ef6dcd78b705b2bbde2e24",  // 23 color.888 and symmetry
                "c325ed117c1069b308b1dd5bd80e0be8d84e8a52d570df0d1ad169a65da1b113",  // 24 callable signature
                "cb7bf562420b82e97ee182f019c22e010e50b29334c036a8c23b8d7e617ed23c",  // 25 helicity variant proof
                "cc8321d6375c494d043fdd0260f21bc0ec51dacc9f6abb7f909cdcd3041b78bf",  // 26 helicity proof
                "d2b19d898a15b8732a70e75e54e8cbc231e41ab3c0f6eceba088db2622a2aa79",  // 27 color.88 expression
                "e9c222e4aefa2371e36cea5a9cecd092f0f78f3cc345fb54c32da8c270567158",  // 28 kernel pack
                "f9deb5f7a34220df92992988017274995400da7c6d957c6c2a823f79692de77a",  // 29 quantum-flow row
            }));

  // By value: 0, i/2, 1.
  EXPECT_EQ(factor_texts(tables), (std::vector<std::array<std::string, 4>>{
                                      {"0", "1", "0", "1"}, {"0", "1", "1", "2"}, {"1", "1", "0", "1"}}));
  EXPECT_EQ(tables.flavour_flows.entries, (std::vector<FlavourFlow>{{21}}));
  // The pair stays in text form and is not replaced by string IDs, although both texts are entries
  // of the string table as well, "charge" at 11 and "0" at 0.
  EXPECT_EQ(tables.quantum_number_flows.entries, (std::vector<QuantumNumberFlow>{{{"charge", "0"}}}));
  // The empty set is an entry of its own and sorts first, as a prefix of the other. A row without
  // coupling orders thus still has an ID to refer to, here 0.
  EXPECT_EQ(tables.coupling_orders.entries, (std::vector<CouplingOrderSet>{{}, {{"QCD", 1}}}));

  // One table serves many kinds of list, so the role of a list decides what its numbers mean: {11}
  // points into the digests, {13} into the strings and {2, 2, 2, 2} into the factors, where 2 is
  // the value 1. The order is lexicographic with a prefix first: {0}, {0, 0}, {0, 0, 0, 0}, {0, 0,
  // 1, 1}, {0, 1}. Equal lists from different roles share one entry, as {0} does for a coupling
  // and for left legs.
  EXPECT_EQ(tables.u32_sequences.entries, (std::vector<U32s>{
                                              {},            // no dependencies, contact-orbit steps or digests
                                              {0},           // param.G as coupling; left legs
                                              {0, 0},        // state.g twice; two flavour and quantum-number flows
                                              {0, 0, 0, 0},  // leg equivalence classes
                                              {0, 0, 1, 1},  // color.888's result bindings
                                              {0, 1},        // canonical input orders
                                              {0, 1, 1, 0},  // color.888's port pairing
                                              {1},           // right legs
                                              {1, 0},        // symmetry input permutation
                                              {2, 2, 2, 2},  // closure component coefficients
                                              {3},           // output layout "A"
                                              {5, 6},        // input layout "J0", "J1"
                                              {11},          // evaluator expression digest
                                              {13},          // semantic template "closure.gg"
                                              {21, 21, 21, 21},  // particles "g"
                                              {23},              // symmetry expression digest
                                              {26, 26},          // momentum convention "incoming"
                                              {29, 21},          // source provenance ("leg", "g")
                                              {33},              // tensor ordering "mu"
                                              {43, 23},          // witness provenance ("rule", "ggg")
                                              {55},              // subject "vertex.ggg"
                                          }));
  // Spins, source legs, input representations.
  EXPECT_EQ(tables.i32_sequences.entries, (std::vector<I32s>{{0, 0}, {0, 1, -1}, {8, 8}}));
  // The index leads back from a text to its position and has to agree with `entries`: this text
  // stands at 53 in the list above.
  EXPECT_EQ(tables.strings.index.at("velmorra-recurrence-template-input-v1"), 53u);
}

TEST(TemplateCatalogTables, AnEmptyDocumentHoldsItsHeaderAlone) {
  const TemplateCatalogTables distinct = tables_of(header_only());
  EXPECT_EQ(distinct.strings.entries,
            (std::vector<std::string>{"velmorra-canonical-json-v1", "velmorra-exact-complex-rational-v1",
                                      "velmorra-recurrence-template-input-v1", "velmorra-recurrence-template-v1"}));
  EXPECT_EQ(distinct.digests.entries,
            digests_of({"7644cc03425e43cee3816868c48895721e0bb74c0b000656d6fb13a67e8f2ee3",
                        "b8bfea7b75f63a297e87a371309d9379ec688110d6da84fc6c7d3db759672469",
                        "e9c222e4aefa2371e36cea5a9cecd092f0f78f3cc345fb54c32da8c270567158"}));
  EXPECT_TRUE(distinct.factors.entries.empty());
  EXPECT_TRUE(distinct.flavour_flows.entries.empty());
  EXPECT_TRUE(distinct.quantum_number_flows.entries.empty());
  EXPECT_TRUE(distinct.coupling_orders.entries.empty());
  // Not even the empty sequence is entered in advance. The fixture's tables have it because rows
  // there hold empty lists.
  EXPECT_TRUE(distinct.u32_sequences.entries.empty());
  EXPECT_TRUE(distinct.i32_sequences.entries.empty());

  // Equal header texts and digests are one entry each.
  SemanticCatalogJson catalog = header_only();
  // Four texts become two: abi takes the input ABI text, which is in the table anyway, and
  // exact_scalar_abi takes the canonicalization text. Three digests become two in the same way.
  // The IDs close up, so the kernel-pack digest moves from 2 to 1.
  catalog.header.abi = "velmorra-recurrence-template-input-v1";
  catalog.header.exact_scalar_abi = catalog.header.canonicalization_abi;
  catalog.header.compiled_model_digest = catalog.header.catalog_digest;
  const TemplateCatalogTables equal = tables_of(catalog);
  EXPECT_EQ(equal.strings.entries,
            (std::vector<std::string>{"velmorra-canonical-json-v1", "velmorra-recurrence-template-input-v1"}));
  EXPECT_EQ(equal.digests.entries,
            digests_of({"b8bfea7b75f63a297e87a371309d9379ec688110d6da84fc6c7d3db759672469",
                        "e9c222e4aefa2371e36cea5a9cecd092f0f78f3cc345fb54c32da8c270567158"}));
}

TEST(TemplateCatalogTables, IdsFollowTheSetOfValuesNotTheRows) {
  const SemanticCatalogJson fixture = fixture_catalog();
  const TemplateCatalogTables expected = tables_of(fixture);

  // Rows whose values all occur already, and rows in another order, change nothing.
  SemanticCatalogJson repeated = fixture;
  repeated.transitions.push_back(fixture.transitions.at(0));
  repeated.closures.push_back(fixture.closures.at(0));
  repeated.color_contractions.push_back(fixture.color_contractions.at(1));
  // By origin the contractions were 0, 1, 1 and are 1, 1, 0 after the swap, so their positions in
  // the name map change as well. The tables still compare equal, so no entry depends on where a
  // contraction stands.
  std::swap(repeated.color_contractions.front(), repeated.color_contractions.back());
  EXPECT_EQ(tables_of(repeated), expected);

  // A text in two roles has one ID: the parameter named like the current state, the stage written
  // like the basis. "G" and "partial" lose their only users.
  SemanticCatalogJson shared = fixture;
  // Both new values are texts the table already holds, so nothing is added and 57 entries become
  // 55. The parameter's template ID "param.G" is a separate text and stays.
  shared.parameters.at(0).name = "state.g";
  shared.contact_orbit_steps.at(0).stage = "lorentz-vector";
  std::vector<std::string> strings = kFixtureStrings;
  std::erase(strings, "G");
  std::erase(strings, "partial");
  EXPECT_EQ(tables_of(shared).strings.entries, strings);

  // Without the propagator's gauge, "feynman" (19) goes and every greater text moves down by one,
  // in the strings and in the sequences of string IDs.
  SemanticCatalogJson without_gauge = fixture;
  without_gauge.propagators.at(0).gauge.reset();
  const TemplateCatalogTables shifted = tables_of(without_gauge);
  ASSERT_EQ(shifted.strings.entries.size(), kFixtureStrings.size() - 1);
  for (std::uint32_t id = 0; id < kFixtureStrings.size(); ++id) {
    if (id == 19) {
      EXPECT_FALSE(shifted.strings.index.contains(kFixtureStrings[id]));
    } else {
      // For example, "component-embedding" stays at 18, while "flow.ggg" goes from 20 to 19 and
      // "leg" from 29 to 28.
      EXPECT_EQ(shifted.strings.index.at(kFixtureStrings[id]), id < 19 ? id : id - 1) << kFixtureStrings[id];
    }
  }
  EXPECT_TRUE(shifted.u32_sequences.index.contains(U32s{28, 20}));  // ("leg", "g")
  EXPECT_FALSE(shifted.u32_sequences.index.contains(U32s{29, 21}));
  // A row's semantic digest is taken from the row as text and not computed again from its members,
  // so removing the gauge leaves the digests as they were.
  EXPECT_EQ(shifted.digests, expected.digests);
}

// Where a row names a new text, and where a text is a kind or a reference that the tables leave out.
TEST(TemplateCatalogTables, TextSites) {
  // Each case writes "new", a text the fixture's strings lack, into one member; `collected` tells
  // whether it must turn up among the strings. The cases with false still have to build: the
  // tables do not resolve these references, so an unknown source state, for one, raises nothing
  // here. The same kind of value can differ by its row: a mass parameter is collected from a
  // current state but not from a source.
  const struct {
    std::string name;
    Mutation mutate;
    bool collected;
  } cases[] = {
      {"state auxiliary kind", [](auto& c) { c.current_states[0].auxiliary_kind = "new"; }, true},
      {"state mass parameter", [](auto& c) { c.current_states[0].mass_parameter_id = "new"; }, true},
      {"state width parameter", [](auto& c) { c.current_states[0].width_parameter_id = "new"; }, true},
      {"quantum-number flow value", [](auto& c) { c.quantum_flows[0].result_quantum_number_flow[0].second = "new"; },
       true},
      {"coupling name of a closure", [](auto& c) { c.closures[0].coupling_orders = {{"new", 2}}; }, true},
      {"helicity variant source state",
       [](auto& c) { c.runtime_helicity_contracts[0].variants[0].source_state_template_id = "new"; }, true},
      {"source mass parameter", [](auto& c) { c.sources[0].mass_parameter_id = "new"; }, false},
      {"source state", [](auto& c) { c.sources[0].state_template_id = "new"; }, false},
      {"record kind", [](auto& c) { c.parameters[0].record_kind = "new"; }, false},
      {"parameter kind", [](auto& c) { c.parameters[0].parameter_kind = "new"; }, false},
      {"seed component role", [](auto& c) { c.sources[0].lc_color_seed.component_role = "new"; }, false},
      {"propagator linearity proof", [](auto& c) { c.propagators[0].linearity_proof_template_id = "new"; }, false},
      {"evaluator output state", [](auto& c) { c.evaluator_bindings[0].output_state_template_id = "new"; }, false},
  };
  for (const auto& c : cases) {
    SemanticCatalogJson catalog = fixture_catalog();
    c.mutate(catalog);
    EXPECT_EQ(tables_of(catalog).strings.index.contains("new"), c.collected) << c.name;
  }
}

// Every site of an exact factor reaches the factor catalog, its four texts the strings.
TEST(TemplateCatalogTables, FactorSites) {
  // The factor is in reduced form, as the build demands, and brings two texts, "3" and "7", that
  // the fixture's strings lack. "0" and "1" are there already, so finding them would prove
  // nothing.
  const ExactFactorJson f{"3", "7", "0", "1"};
  // The lambdas hold `f` by reference, so it has to be declared before the list and live as long.
  // Rows such as color_contractions[1] have to exist in the fixture, since indexing a vector is
  // unchecked.
  const std::vector<std::pair<std::string, Mutation>> cases = {
      {"parameter default", [&](auto& c) { c.parameters[0].default_value = f; }},
      {"transition binding coupling", [&](auto& c) { c.transitions[0].binding_coupling = f; }},
      {"transition exact factor", [&](auto& c) { c.transitions[0].exact_factor = f; }},
      {"transition input exchange", [&](auto& c) { c.transitions[0].input_exchange_factor = f; }},
      {"certificate reconstruction", [&](auto& c) { c.contact_orbit_certificates[0].reconstruction_factor = f; }},
      {"step reconstruction", [&](auto& c) { c.contact_orbit_steps[0].reconstruction_factor = f; }},
      {"quantum-flow coupling", [&](auto& c) { c.quantum_flows[0].exact_coupling = f; }},
      {"closure binding coupling", [&](auto& c) { c.closures[0].binding_coupling = f; }},
      {"closure exact factor", [&](auto& c) { c.closures[0].exact_factor = f; }},
      {"closure input exchange", [&](auto& c) { c.closures[0].input_exchange_factor = f; }},
      {"closure component coefficient", [&](auto& c) { c.closures[0].component_coefficients[3] = f; }},
      {"colour coefficient", [&](auto& c) { c.color_contractions[0].exact_coefficient = f; }},
      {"Nc term", [&](auto& c) { c.color_contractions[1].nc_polynomial[1].second = f; }},
      {"witness factor", [&](auto& c) { c.color_contractions[1].transition_witnesses[0].exact_factor = f; }},
      {"symmetry phase", [&](auto& c) { c.symmetry_proofs[0].exact_phase = f; }},
      {"embedding factor", [&](auto& c) { c.runtime_helicity_contracts[0].variants[0].embedding_factors[0] = f; }},
  };
  for (const auto& [name, mutate] : cases) {
    SemanticCatalogJson catalog = fixture_catalog();
    mutate(catalog);
    const TemplateCatalogTables tables = tables_of(catalog);
    // The ID is 3 only if all three older factors are still there, so each case also shows that a
    // factor it overwrites is used at another site. 3/7 comes after 1 although it is the smaller
    // number: the order is not that of the quotients.
    EXPECT_EQ(canonical_exact_factor_id(tables.factors, f), 3u) << name;  // after 0, i/2 and 1
    EXPECT_TRUE(tables.strings.index.contains("3") && tables.strings.index.contains("7")) << name;
  }
}

// Every digest site is checked under its own label.
TEST(TemplateCatalogTables, DigestSitesAndTheirLabels) {
  const std::string bad = "x";
  // The first text names the case and is also the label expected in the message. Two cases share
  // "record semantic digest": the label follows the role of the digest and not the type of row.
  // Where a member is a list, the whole list is replaced by one bad entry, which also works where
  // the fixture's list is empty, as with the transition's contact-orbit digests.
  const std::vector<std::pair<std::string, Mutation>> cases = {
      {"catalog digest", [&](auto& c) { c.header.catalog_digest = bad; }},
      {"compiled-model digest", [&](auto& c) { c.header.compiled_model_digest = bad; }},
      {"prepared-kernel-pack digest", [&](auto& c) { c.header.prepared_kernel_pack_digest = bad; }},
      {"record semantic digest", [&](auto& c) { c.parameters[0].semantic_digest = bad; }},
      {"record semantic digest", [&](auto& c) { c.evaluator_bindings[0].semantic_digest = bad; }},
      {"parameter expression digest", [&](auto& c) { c.parameters[0].exact_expression_digest = bad; }},
      {"source expression digest", [&](auto& c) { c.sources[0].wavefunction_expression_digest = bad; }},
      {"source color proof digest", [&](auto& c) { c.sources[0].lc_color_seed.proof_digest = bad; }},
      {"quantum predicate digest", [&](auto& c) { c.quantum_flows[0].predicate_digest = bad; }},
      {"contact-orbit step digest", [&](auto& c) { c.transitions[0].contact_orbit_step_semantic_digests = {bad}; }},
      {"propagator numerator digest", [&](auto& c) { c.propagators[0].numerator_expression_digest = bad; }},
      {"propagator denominator digest", [&](auto& c) { c.propagators[0].denominator_expression_digest = bad; }},
      {"color expression digest", [&](auto& c) { c.color_contractions[1].expression_digest = bad; }},
      {"color witness proof digest",
       [&](auto& c) { c.color_contractions[1].transition_witnesses[0].proof_digest = bad; }},
      {"symmetry witness digest", [&](auto& c) { c.symmetry_proofs[0].witness_digest = bad; }},
      {"symmetry expression digest", [&](auto& c) { c.symmetry_proofs[0].expression_digests = {bad}; }},
      {"helicity proof digest", [&](auto& c) { c.runtime_helicity_contracts[0].proof_digest = bad; }},
      {"helicity variant proof digest",
       [&](auto& c) { c.runtime_helicity_contracts[0].variants[0].proof_digest = bad; }},
      {"callable signature digest", [&](auto& c) { c.evaluator_bindings[0].callable_signature = bad; }},
      {"evaluator expression digest", [&](auto& c) { c.evaluator_bindings[0].exact_expression_digests = {bad}; }},
  };
  for (const auto& [label, mutate] : cases) {
    SemanticCatalogJson catalog = fixture_catalog();
    mutate(catalog);
    EXPECT_EQ(test::outcome_of([&] { tables_of(catalog); }),
              test::invalid_argument(label + " must be a lowercase SHA-256 digest"));
  }
}

// The first failing step decides; the names of records go through their own maps.
TEST(TemplateCatalogTables, FailuresInStepOrder) {
  // Sixty-four zeros are well-formed hex, so this text gets past the format check and reaches the
  // refusal of an all-zero digest, which has its own message.
  const std::string zero(64, '0');
  const auto upper = [](std::string text) {
    // The cast to unsigned char is required, since passing a negative char value to std::toupper
    // is undefined behaviour. Digits stay as they are; the catalog digest begins with "b8bf", so
    // some letters do change and the text is no longer lower-case.
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  // The cases with two faults show the order of the steps: a bad factor is reported before a bad
  // digest, and a bad digest before an unknown name. Most name cases use an identity that exists,
  // but in another map: "param.G" is a parameter and still an unknown state. The message puts the
  // name in quotation marks and escapes one inside it.
  const struct {
    std::string name;
    Mutation mutate;
    test::Outcome expected;
  } cases[] = {
      {"a factor 2/4 before a malformed digest",
       [](auto& c) {
         c.parameters[0].default_value = ExactFactorJson{"2", "4", "0", "1"};
         c.header.catalog_digest = "not a digest";
       },
       test::invalid_argument("exact complex rational components are not canonical reduced decimals")},
      {"an upper-case catalog digest", [&](auto& c) { c.header.catalog_digest = upper(c.header.catalog_digest); },
       test::invalid_argument("catalog digest must be a lowercase SHA-256 digest")},
      {"an all-zero row digest before an unknown name",
       [&](auto& c) {
         c.closures[0].semantic_digest = zero;
         // The unknown name sits in a parameter row and the bad digest in a closure, yet the
         // digest is reported. Digests of all these rows are checked before names are resolved, so
         // the order goes by step and not by row.
         c.parameters[0].dependency_parameter_ids = {"param.X"};
       },
       test::invalid_argument("record semantic digest must not be all zero")},
      {"an unknown dependency", [](auto& c) { c.parameters[0].dependency_parameter_ids = {"param.G", "param.\"X"}; },
       test::invalid_argument(R"(unknown parameter dependency "param.\"X")")},
      {"a parameter as quantum-flow input", [](auto& c) { c.quantum_flows[0].input_state_template_ids[1] = "param.G"; },
       test::invalid_argument(R"(unknown quantum-flow input state "param.G")")},
      {"a parameter as transition input", [](auto& c) { c.transitions[0].input_state_template_ids[0] = "param.G"; },
       test::invalid_argument(R"(unknown transition input state "param.G")")},
      {"a state as transition coupling", [](auto& c) { c.transitions[0].coupling_parameter_ids = {"state.g"}; },
       test::invalid_argument(R"(unknown transition coupling parameter "state.g")")},
      {"a flow as contact-orbit step", [](auto& c) { c.transitions[0].contact_orbit_step_template_ids = {"flow.ggg"}; },
       test::invalid_argument(R"(unknown transition contact-orbit step "flow.ggg")")},
      {"a parameter as closure input", [](auto& c) { c.closures[0].input_state_template_ids[1] = "param.G"; },
       test::invalid_argument(R"(unknown closure input state "param.G")")},
      {"a state as closure coupling", [](auto& c) { c.closures[0].coupling_parameter_ids = {"state.g"}; },
       test::invalid_argument(R"(unknown closure coupling parameter "state.g")")},
      {"a step as closure quantum flow",
       [](auto& c) { c.closures[0].eligible_quantum_flow_template_ids = {"orbit.gggg.step0"}; },
       test::invalid_argument(R"(unknown closure quantum flow "orbit.gggg.step0")")},
      {"a parameter as evaluator input",
       [](auto& c) { c.evaluator_bindings[0].input_state_template_ids = {"param.G"}; },
       test::invalid_argument(R"(unknown evaluator input state "param.G")")},
      {"the flow and the step through their own maps",
       [](auto& c) {
         c.closures[0].eligible_quantum_flow_template_ids = {"flow.ggg"};
         c.transitions[0].contact_orbit_step_template_ids = {"orbit.gggg.step0"};
         // The digests stand in a list beside the step IDs. This one is copied from the step row,
         // so that the ID and the digest speak of the same step.
         c.transitions[0].contact_orbit_step_semantic_digests = {c.contact_orbit_steps[0].semantic_digest};
       },
       test::ok()},
  };
  for (const auto& c : cases) {
    SemanticCatalogJson catalog = fixture_catalog();
    c.mutate(catalog);
    EXPECT_EQ(test::outcome_of([&] { tables_of(catalog); }), c.expected) << c.name;
  }
}

// One contraction whose witness's port fields vary: pairings flattened four values each, bindings two
// each, beside the provenance's string IDs ("rule" 6, "ggg" 5).
TEST(TemplateCatalogTables, LcWitnessPortFields) {
  using Pairings = std::vector<CatalogPortPairing>;
  using Bindings = std::vector<CatalogParentPort>;
  // In the second case {{0, 1}, {1, 0}} and {{2, 3}, {4, 5}} become 0 1 1 0 2 3 4 5, and {0, 0},
  // {1, 7} become 0 0 1 7. Absent fields give the empty sequence, which is an entry too; it is
  // missing from the second case, where both fields have values. One field may be empty if the
  // other is not, but neither may be absent alone, and two empty ones are refused.
  const struct {
    std::string name;
    std::optional<Pairings> pairings;
    std::optional<Bindings> bindings;
    test::Outcome expected;
    std::vector<U32s> sequences;
  } cases[] = {
      {"both absent", std::nullopt, std::nullopt, test::ok(), {{}, {6, 5}}},
      {"both present", Pairings{{{0, 1}, {1, 0}}, {{2, 3}, {4, 5}}}, Bindings{{0, 0}, {1, 7}}, test::ok(),
       {{0, 0, 1, 7}, {0, 1, 1, 0, 2, 3, 4, 5}, {6, 5}}},
      {"no pairings, one binding", Pairings{}, Bindings{{1, 0}}, test::ok(), {{}, {1, 0}, {6, 5}}},
      {"pairings alone", Pairings{{{0, 1}, {1, 0}}}, std::nullopt,
       test::invalid_argument("LC color witness port-pairing and result-binding fields must be paired"), {}},
      {"bindings alone", std::nullopt, Bindings{{0, 0}},
       test::invalid_argument("LC color witness port-pairing and result-binding fields must be paired"), {}},
      {"both empty", Pairings{}, Bindings{},
       test::invalid_argument("LC color witness must omit empty canonical port fields"), {}},
  };
  for (const auto& c : cases) {
    SemanticCatalogJson catalog = header_only();
    // One contraction beside the header keeps the tables short enough to list in full. It also
    // moves the string IDs: "ggg" and "rule" are at 23 and 43 in the whole fixture.
    catalog.color_contractions = {fixture_catalog().color_contractions.at(0)};
    catalog.color_contractions[0].transition_witnesses[0].input_port_pairings = c.pairings;
    catalog.color_contractions[0].transition_witnesses[0].result_port_bindings = c.bindings;
    // Declared outside the lambda so that the result of a successful build outlives the outcome_of
    // call. After a failure it stays empty, and the loop goes on before looking at it.
    TemplateCatalogTables tables;
    EXPECT_EQ(test::outcome_of([&] { tables = tables_of(catalog); }), c.expected) << c.name;
    if (c.expected != test::ok()) continue;
    EXPECT_EQ(tables.strings.index.at("rule"), 6u);
    EXPECT_EQ(tables.strings.index.at("ggg"), 5u);
    EXPECT_EQ(tables.u32_sequences.entries, c.sequences) << c.name;
    EXPECT_EQ(tables.i32_sequences.entries, (std::vector<I32s>{{8, 8}})) << c.name;
  }
}

// Sequences are kept as written: three source legs are one i32 sequence, shared by the steps that
// write them alike, and a list in another order is another sequence.
TEST(TemplateCatalogTables, ContactOrbitStepSequences) {
  SemanticCatalogJson catalog = header_only();
  const ContactOrbitStepJson step = fixture_catalog().contact_orbit_steps.at(0);  // legs 0 | 1, sources 0 1 -1
  // The three copies keep one template ID. The name map takes the first position for it, and the
  // build accepts the repeated rows.
  catalog.contact_orbit_steps = {step, step, step};
  catalog.contact_orbit_steps[1].left_covered_legs = {0, 1};
  catalog.contact_orbit_steps[1].right_covered_legs = {2};
  catalog.contact_orbit_steps[2].left_covered_legs = {1, 0};
  catalog.contact_orbit_steps[2].right_covered_legs = {2};
  catalog.contact_orbit_steps[2].source_particle_legs = {1, 0, -1};
  const TemplateCatalogTables tables = tables_of(catalog);
  // Six lists of covered legs leave five entries, because the second and third step share {2}. {0,
  // 1} and {1, 0} both stay, as the legs are not sorted. Of the three source lists the first two
  // are equal, which leaves two; their -1 needs the signed table.
  EXPECT_EQ(tables.u32_sequences.entries, (std::vector<U32s>{{0}, {0, 1}, {1}, {1, 0}, {2}}));
  EXPECT_EQ(tables.i32_sequences.entries, (std::vector<I32s>{{0, 1, -1}, {1, 0, -1}}));
}

}  // namespace
}  // namespace catalog_tables_test
}  // namespace trindle
