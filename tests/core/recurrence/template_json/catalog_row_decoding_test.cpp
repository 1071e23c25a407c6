// The row decoders' shared machinery: the section loop, a row's ID and the order inside a row, the
// field decodings and list mappings, and the tables derived from catalog entries.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template_json/catalog_row_decoding.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace catalog_row_decoding_test {
namespace {

using U32s = std::vector<std::uint32_t>;

// Builds the expected outcome of a failing call. The tests compare it whole with what outcome_of
// caught, so the wording of a message counts as well as the fact of a failure.
test::Outcome invalid(std::string message) { return test::invalid_argument(std::move(message)); }

// Repeats one character 64 times, the length of a SHA-256 digest in hex. 'a' gives the catalogued
// digest, 'b' a well-formed one that is absent, and 'A' one that fails on its form.
std::string digest_text(char c) { return std::string(64, c); }

// A row kind of the tests' own, decoded as a real row decoder would: a pre-passed list of texts, a
// required and an optional reference, an enumeration, and the text list looked up as a whole last.
struct Row {
  std::vector<std::string> texts;
  std::string state;
  // Left empty, this decodes to kAbsentCatalogId; a name that is given must exist in the parameter
  // map.
  std::optional<std::string> width;
  std::string value_type;
};

// Tests fill this by position, so the member order matters: {1, 1, 0, 1, 3} means row 1, state 1,
// width 0, value type 1 and text sequence 3. Reordering the members would silently change the
// expected values.
struct Record {
  std::uint32_t id = 0;
  std::uint32_t state_id = 0;
  std::uint32_t width_id = 0;
  std::uint8_t value_type = 0;
  std::uint32_t text_sequence_id = 0;

  friend bool operator==(const Record&, const Record&) = default;
};

// Names are matched exactly, including case: "complex" decodes to 1, while "Real" matches neither
// entry and is an error.
constexpr CatalogEnumEntry kValueTypes[] = {{"real", 0}, {"complex", 1}};

class CatalogRowDecoding : public ::testing::Test {
 protected:
  // The entries are listed in ID order, so an entry's place in each list is the ID that the tests
  // expect. Adding a string would shift the IDs of those sorted after it, and the sequences below,
  // which contain string IDs, would then no longer match.
  CatalogRowDecoding() {
    catalogs.strings = build_canonical_catalog<std::string>({"1", "2", "QCD", "QED", "a", "b", "c", "q"}, "string catalog");
    // The dereference needs the parse to succeed, which it does because 64 times 'a' is lower-case
    // hex.
    catalogs.digests = build_canonical_catalog<Sha256Digest>({*sha256_from_lower_hex(digest_text('a'))}, "digest catalog");
    catalogs.factors = build_canonical_catalog<CatalogFactorKey>({catalog_factor_key({"1", "2", "0", "1"})}, "factor catalog");
    catalogs.flavour_flows = build_canonical_catalog<FlavourFlow>({{}, {1, -1}}, "flavour-flow catalog");
    // The terms "q" then "c" are deliberately not in alphabetical order: a flow is looked up with
    // its terms in the order given, and the reversed pair is expected to be absent.
    catalogs.quantum_number_flows =
        build_canonical_catalog<QuantumNumberFlow>({{}, {{"q", "1"}, {"c", "2"}}}, "quantum-number-flow catalog");
    // {} 0, {0, 1} 1, {4} 2, {5} 3, {5, 4} 4: string IDs of "a" and "b" are 4 and 5.
    catalogs.u32_sequences = build_canonical_catalog<U32s>({{}, {0, 1}, {4}, {5}, {5, 4}}, "u32 sequence catalog");
    // A list of states is looked up in the same u32 sequences as a list of texts, so s0, s1
    // becomes {0, 1}, which is sequence 1.
    names.current_states = {{"s0", 0}, {"s1", 1}};
    names.parameters = {{"w", 0}};
  }

  // The first callback maps the texts to string IDs, then the position is narrowed to a u32 ID,
  // and only then does the second callback receive both and fill the record. A failure at one
  // stage keeps the later ones from running.
  Record decode_row(const Row& row, std::uint64_t position) {
    return decode_catalog_row(
        position, "test row", [&] { return map_catalog_string_ids(context.catalogs.strings, row.texts); },
        [&](std::uint32_t id, const U32s& texts) {
          Record record;
          record.id = id;
          // The fields are decoded one after another, so when several are wrong the topmost one
          // here supplies the error.
          record.state_id = named_record_id(context.names.current_states, row.state, "test state");
          record.width_id = optional_named_record_id(row.width, context.names.parameters, "test width parameter");
          record.value_type = parse_catalog_enum(row.value_type, kValueTypes, "parameter value type");
          // Texts that are all known can still fail here, because the list must be catalogued as a
          // whole: "b", "a" becomes {5, 4}, sequence 4, but "a", "b" becomes {4, 5}, which is
          // absent.
          record.text_sequence_id = canonical_catalog_id(context.catalogs.u32_sequences, texts, "test texts");
          return record;
        });
  }

  std::vector<Record> decode_rows(const std::vector<Row>& rows) {
    return decode_catalog_section(rows, [&](const Row& row, std::uint64_t position) {
      // Recorded before decoding, so a row that fails is still listed as visited.
      visited.push_back(position);
      return decode_row(row, position);
    });
  }

  TemplateCatalogTables catalogs;
  RecordNameMaps names;
  // Initialised before the constructor body fills the tables, while decode_row looks up the filled
  // entries through it. It therefore relies on seeing the live members and not a snapshot of them.
  CatalogRowDecodingContext context{catalogs, names};
  std::vector<std::uint64_t> visited;
};

TEST_F(CatalogRowDecoding, SectionKeepsRowsInOrderOrNoneOfThem) {
  const Row good{{"b"}, "s1", "w", "complex"};
  // An empty section gives an empty result without calling the row callback.
  EXPECT_EQ(decode_rows({}), std::vector<Record>{});
  EXPECT_TRUE(visited.empty());

  // The middle row shows the full path: "b" is string 5, {5} is sequence 3, s1 is 1, w is 0 and
  // "complex" is 1. The row without texts gets sequence 0, the ID of the empty list, and not
  // kAbsentCatalogId.
  EXPECT_EQ(decode_rows({{{}, "s0", std::nullopt, "real"}, good, {{"b", "a"}, "s0", std::nullopt, "real"}}),
            (std::vector<Record>{{0, 0, kAbsentCatalogId, 0, 0}, {1, 1, 0, 1, 3}, {2, 0, kAbsentCatalogId, 0, 4}}));

  // The second row fails: its error alone comes out, and the third row is never looked at.
  visited.clear();
  EXPECT_EQ(test::outcome_of([&] { decode_rows({good, {{"a"}, "s9", std::nullopt, "real"}, good}); }),
            invalid("unknown test state \"s9\""));
  // Position 1 is present because the failing row was started; position 2 is missing because the
  // error ended the section.
  EXPECT_EQ(visited, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(CatalogRowDecoding, FieldFailures) {
  // Each row has a single fault and is otherwise valid, so the message can come from one step
  // only. The required reference quotes the unknown name, whereas the optional one gives only its
  // label.
  const struct {
    std::string name;
    Row row;
    test::Outcome expected;
  } cases[] = {
      {"value type differing in case", {{}, "s0", std::nullopt, "Real"}, invalid("unsupported parameter value type \"Real\"")},
      {"unknown required reference", {{}, "s9", std::nullopt, "real"}, invalid("unknown test state \"s9\"")},
      {"unknown optional reference", {{}, "s0", "w9", "real"}, invalid("unknown test width parameter")},
      {"text absent from the strings", {{"a", "zz"}, "s0", std::nullopt, "real"},
       invalid("string \"zz\" is absent from the canonical catalog")},
      {"text list absent as a whole", {{"a", "b"}, "s0", std::nullopt, "real"},
       invalid("test texts is absent from its canonical catalog")},
  };
  for (const auto& c : cases) EXPECT_EQ(test::outcome_of([&] { decode_row(c.row, 0); }), c.expected) << c.name;
}

TEST_F(CatalogRowDecoding, PrePassThenPositionThenFields) {
  const Row good{{"a"}, "s1", std::nullopt, "real"};
  // The largest u32 is still accepted as a row ID; the limit lies just above it.
  EXPECT_EQ(decode_row(good, 4294967295u).id, 4294967295u);
  // Both rows are decoded at position 4294967296, one past the u32 range, and also carry bad
  // fields. The message shows which stage ran first: an unknown text beats the position, and the
  // position beats the unknown state and value type.
  const struct {
    std::string name;
    Row row;
    test::Outcome expected;
  } cases[] = {
      {"pre-pass fails", {{"zz"}, "s9", std::nullopt, "real"}, invalid("string \"zz\" is absent from the canonical catalog")},
      {"pre-pass passes, a later field would fail", {{"a"}, "s9", std::nullopt, "Real"}, invalid("test row exceeds u32")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { decode_row(c.row, 4294967296u); }), c.expected) << c.name;
  }

  const struct {
    std::uint64_t position;
    test::Outcome expected;
  } positions[] = {{0, test::ok()},
                   {4294967295u, test::ok()},
                   {4294967296u, invalid("exact-factor row exceeds u32")},
                   {UINT64_MAX, invalid("exact-factor row exceeds u32")}};
  for (const auto& p : positions) {
    // Declared outside the lambda so that the ID can be compared with the position after
    // outcome_of has run the call.
    std::uint32_t id = 0;
    EXPECT_EQ(test::outcome_of([&] { id = catalog_row_id(p.position, "exact-factor row"); }), p.expected) << p.position;
    if (p.expected == test::ok()) {
      EXPECT_EQ(id, p.position);
    }
  }
}

TEST_F(CatalogRowDecoding, ReferenceListsAndOptionalValues) {
  // Maps each name to its state ID, then looks up the resulting list. The singular label appears
  // in an element's error, the plural one in the error for the whole list.
  const auto ids = [&](std::vector<std::string> list) {
    return catalog_reference_list_id(catalogs.u32_sequences, names.current_states, list, "test input state",
                                     "test input states");
  };
  EXPECT_EQ(ids({}), 0u);
  EXPECT_EQ(ids({"s0", "s1"}), 1u);
  // An element fails before the list as a whole; an empty list is looked up like any other.
  EXPECT_EQ(test::outcome_of([&] { ids({"s1", "s9"}); }), invalid("unknown test input state \"s9\""));
  // Both states are known, but {1, 0} is not a catalogued sequence: order is part of the key.
  EXPECT_EQ(test::outcome_of([&] { ids({"s1", "s0"}); }), invalid("test input states is absent from its canonical catalog"));
  // With no sequences at all even the empty list is absent, so ID 0 in the first check came from a
  // lookup and not from a special case.
  EXPECT_EQ(test::outcome_of([&] { catalog_reference_list_id({}, {}, {}, "test input state", "test input states"); }),
            invalid("test input states is absent from its canonical catalog"));

  EXPECT_EQ(optional_catalog_digest_id(catalogs.digests, std::nullopt), kAbsentCatalogId);
  EXPECT_EQ(optional_catalog_digest_id(catalogs.digests, digest_text('a')), 0u);
  // The form of the digest is checked before the lookup, so upper case is reported as malformed
  // and not as absent.
  EXPECT_EQ(test::outcome_of([&] { optional_catalog_digest_id(catalogs.digests, digest_text('A')); }),
            invalid("digest catalog lookup must be a lowercase SHA-256 digest"));
  EXPECT_EQ(optional_catalog_exact_factor_id(catalogs.factors, std::nullopt), kAbsentCatalogId);
  EXPECT_EQ(optional_catalog_exact_factor_id(catalogs.factors, ExactFactorJson{"1", "2", "0", "1"}), 0u);
  // 2/4 equals the catalogued 1/2, but it is refused for not being in lowest terms; it is not
  // reduced to find a match.
  EXPECT_EQ(test::outcome_of([&] { optional_catalog_exact_factor_id(catalogs.factors, ExactFactorJson{"2", "4", "0", "1"}); }),
            invalid("exact complex rational components are not canonical reduced decimals"));
  EXPECT_EQ(catalog_flag(true), 1);
  EXPECT_EQ(catalog_flag(false), 0);
  EXPECT_EQ(optional_catalog_number(std::nullopt), kAbsentCatalogId);
  EXPECT_EQ(optional_catalog_number(7u), 7u);
}

TEST_F(CatalogRowDecoding, ListMappingsStopAtTheFirstFailingElement) {
  // The output follows the input one to one, with repeats kept: "b", "a", "b" gives 5, 4, 5.
  EXPECT_EQ(map_catalog_string_ids(catalogs.strings, std::vector<std::string>{"b", "a", "b"}), (U32s{5, 4, 5}));
  EXPECT_EQ(map_catalog_string_ids(catalogs.strings, {}), U32s{});
  EXPECT_EQ(map_catalog_digest_ids(catalogs.digests, std::vector<std::string>{digest_text('a')}), U32s{0});
  EXPECT_EQ(map_catalog_exact_factor_ids(catalogs.factors, std::vector<ExactFactorJson>{{"1", "2", "0", "1"}}), U32s{0});
  EXPECT_EQ(map_catalog_flavour_flow_ids(catalogs.flavour_flows, std::vector<FlavourFlow>{{1, -1}, {}}), (U32s{1, 0}));
  EXPECT_EQ(map_catalog_quantum_number_flow_ids(catalogs.quantum_number_flows,
                                                std::vector<QuantumNumberFlow>{{{"q", "1"}, {"c", "2"}}, {}}),
            (U32s{1, 0}));

  // Absent values and malformed ones have different messages, so the absent entries are well
  // formed: 'b' is a lower-case digit and 1/3 is in lowest terms. In the first case both "x" and
  // "y" are unknown, and only "x" is reported.
  const struct {
    std::string name;
    std::function<void()> call;
    test::Outcome expected;
  } cases[] = {
      {"second text", [&] { map_catalog_string_ids(catalogs.strings, std::vector<std::string>{"a", "x", "y"}); },
       invalid("string \"x\" is absent from the canonical catalog")},
      {"upper-case digest", [&] { map_catalog_digest_ids(catalogs.digests, std::vector<std::string>{digest_text('A')}); },
       invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      {"absent digest", [&] { map_catalog_digest_ids(catalogs.digests, std::vector<std::string>{digest_text('b')}); },
       invalid("digest is absent from its canonical catalog")},
      {"absent factor",
       [&] { map_catalog_exact_factor_ids(catalogs.factors, std::vector<ExactFactorJson>{{"1", "3", "0", "1"}}); },
       invalid("exact factor is absent from its canonical catalog")},
      {"flavour flow of another order",
       [&] { map_catalog_flavour_flow_ids(catalogs.flavour_flows, std::vector<FlavourFlow>{{}, {-1, 1}}); },
       invalid("input flavour flow is absent from its canonical catalog")},
      {"quantum-number flow of another order",
       [&] {
         map_catalog_quantum_number_flow_ids(catalogs.quantum_number_flows,
                                             std::vector<QuantumNumberFlow>{{{"c", "2"}, {"q", "1"}}});
       },
       invalid("input quantum-number flow is absent from its canonical catalog")},
  };
  for (const auto& c : cases) EXPECT_EQ(test::outcome_of(c.call), c.expected) << c.name;

  // A step takes one element at a time, and a failing element stays where it was.
  const std::vector<std::string> list = {"s1", "s9"};
  // A view into list that each successful step shortens from the front, so list must outlive it.
  std::span<const std::string> rest = list;
  EXPECT_EQ(next_template_catalog_named_id(rest, names.current_states, "test state"), 1u);
  EXPECT_EQ(test::outcome_of([&] { next_template_catalog_named_id(rest, names.current_states, "test state"); }),
            invalid("unknown test state \"s9\""));
  EXPECT_EQ(rest.size(), 1u);
  // The failed name has to be dropped by hand. The view is then empty, and a step reports the end
  // with nullopt instead of an error.
  rest = rest.subspan(1);
  EXPECT_EQ(next_template_catalog_named_id(rest, names.current_states, "test state"), std::nullopt);
  EXPECT_EQ(next_template_catalog_string_id(rest, catalogs.strings), std::nullopt);
}

TEST_F(CatalogRowDecoding, EntryTables) {
  // Tables without entries give no rows, and no string is looked up for them.
  const TemplateCatalogTables empty;
  EXPECT_EQ(decode_catalog_exact_factor_rows(empty.factors.entries, empty.strings), std::vector<TemplateExactFactorRecord>{});
  EXPECT_EQ(decode_catalog_quantum_number_flow_terms(empty.quantum_number_flows.entries, empty.strings),
            std::vector<TemplateQuantumNumberFlowTermRecord>{});
  EXPECT_EQ(decode_catalog_coupling_order_terms(empty.coupling_orders.entries, empty.strings),
            std::vector<TemplateCouplingOrderTermRecord>{});

  // Factor 0 is -1/2, factor 1 is 1/2; strings: "-1" 0, "0" 1, "1" 2, "2" 3.
  const CanonicalCatalog<std::string> strings = build_canonical_catalog<std::string>({"-1", "0", "1", "2"}, "string catalog");
  // Given as 1/2 and then -1/2, yet -1/2 gets ID 0: IDs follow the canonical order of the keys,
  // not the order of the input.
  const CanonicalCatalog<CatalogFactorKey> factors = build_canonical_catalog<CatalogFactorKey>(
      {catalog_factor_key({"1", "2", "0", "1"}), catalog_factor_key({"-1", "2", "0", "1"})}, "factor catalog");
  // A record holds the factor ID and then the string IDs of its four components, so -1/2 becomes 0
  // followed by "-1" 0, "2" 3, "0" 1 and "1" 2.
  EXPECT_EQ(decode_catalog_exact_factor_rows(factors.entries, strings),
            (std::vector<TemplateExactFactorRecord>{{0, 0, 3, 1, 2}, {1, 2, 3, 1, 2}}));

  // Flow 0 is empty and gives no row; the terms of flow 1 keep their order, "2" before "0".
  const std::vector<QuantumNumberFlow> flows = {{}, {{"2", "1"}, {"0", "-1"}}, {}, {{"1", "1"}}};
  // Each row starts with the index of its flow, followed by the string IDs of the name and the
  // expression. Empty flows still use up an index, which is why the last row has 3.
  EXPECT_EQ(decode_catalog_quantum_number_flow_terms(flows, strings),
            (std::vector<TemplateQuantumNumberFlowTermRecord>{{1, 3, 2}, {1, 1, 0}, {3, 2, 2}}));

  // Powers are copied as written, whatever their size.
  const std::vector<CouplingOrderSet> sets = {{{"2", 4294967295u}, {"1", 0}}, {}, {{"0", 7}}};
  // A power of zero still gives a row, and the empty set in the middle gives none but keeps its
  // index, so the last row belongs to set 2.
  EXPECT_EQ(decode_catalog_coupling_order_terms(sets, strings),
            (std::vector<TemplateCouplingOrderTermRecord>{{0, 3, 4294967295u}, {0, 2, 0}, {2, 1, 7}}));

  // The texts are looked up in order: "-1" is the first component of factor 0, and "1" is found as
  // a name before its expression "x" fails. In the last case the empty set passes and the error
  // comes from the second set.
  const struct {
    std::string name;
    std::function<void()> call;
    test::Outcome expected;
  } cases[] = {
      {"factor text", [&] { decode_catalog_exact_factor_rows(factors.entries, empty.strings); },
       invalid("string \"-1\" is absent from the canonical catalog")},
      {"expression after its name",
       [&] { decode_catalog_quantum_number_flow_terms(std::vector<QuantumNumberFlow>{{{"1", "x"}}}, strings); },
       invalid("string \"x\" is absent from the canonical catalog")},
      {"term name", [&] { decode_catalog_coupling_order_terms(std::vector<CouplingOrderSet>{{}, {{"QCD", 2}}}, strings); },
       invalid("string \"QCD\" is absent from the canonical catalog")},
  };
  for (const auto& c : cases) EXPECT_EQ(test::outcome_of(c.call), c.expected) << c.name;
}

}  // namespace
}  // namespace catalog_row_decoding_test
}  // namespace trindle
