/*
 * Tests how a fermion-pairing section is read and checked against the rest of the builder input.
 * Two builders make valid fixtures: a small hand-written quark, antiquark and gluon process, and a
 * generated one with classes of chosen sizes. A case takes a fresh fixture, changes it, calls
 * read() and compares the outcome with an exact error or with ok. A change to a table's length
 * must be followed by pairing_sync_header, or the stale header count is reported in place of the
 * intended error. Several cases plant two errors at once to fix which check comes first, and a few
 * tests call a single check directly to get past the earlier ones.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/input/fermion_pairing.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::outcome_of;

// These two names are keys into the fixture's roles map. The digest stored under each has to equal
// the matching digest in the header row, and their presence decides whether a section is expected
// at all.
constexpr std::string_view kPairingTopologyRole = "fermion-pairing-topology";
constexpr std::string_view kPairingSemanticRole = "fermion-pairing-semantic";

// Distinct fill values keep the digests of one fixture apart, so a reader that mixed up two of
// them would be noticed. A fill of 0 gives the all-zero digest that the checks refuse.
Sha256Digest pairing_bytes(std::uint8_t fill) {
  Sha256Digest bytes{};
  bytes.fill(fill);
  return bytes;
}

SemanticDigest pairing_semantic(std::uint8_t fill) { return SemanticDigest::create(pairing_bytes(fill)); }

// Replaces the whole string table. A string's ID is its position in the list, so the caller must
// pass the strings in strictly ascending byte order, as the reader demands, and keep the IDs used
// elsewhere in step with it.
void pairing_set_strings(FermionPairingTables& tables, const std::vector<std::string>& strings) {
  tables.string_ranges.clear();
  tables.string_bytes.clear();
  for (const std::string& text : strings) {
    // The range is recorded before the bytes are appended, so its start is the end of the previous
    // string. With "basis-dirac" first, the ranges begin {0, 11} and then start at 11, which
    // leaves neither gaps nor overlaps.
    tables.string_ranges.push_back({tables.string_bytes.size(), text.size()});
    tables.string_bytes.insert(tables.string_bytes.end(), text.begin(), text.end());
  }
}

// The header's counts, taken from the tables as they are.
void pairing_sync_header(FermionPairingTables& tables) {
  // The header row must already exist, since at(0) throws on an empty vector. Only the counts of
  // table rows are refreshed below; source_count, the digests, the string IDs and the lineage
  // sentinel keep their values, so a case can break those separately.
  FermionPairingHeaderRow& h = tables.header.at(0);
  h.endpoint_count = static_cast<std::uint32_t>(tables.endpoints.size());
  h.pairing_class_count = static_cast<std::uint32_t>(tables.pairing_classes.size());
  h.rule_count = static_cast<std::uint32_t>(tables.rules.size());
  h.endpoint_state_template_count = tables.endpoint_state_template_ids.size();
  h.endpoint_anti_state_template_count = tables.endpoint_anti_state_template_ids.size();
  h.endpoint_basis_count = tables.endpoint_basis_ids.size();
  h.endpoint_color_representation_count = tables.endpoint_color_representations.size();
  h.class_fundamental_slot_count = tables.class_fundamental_slots.size();
  h.class_antifundamental_slot_count = tables.class_antifundamental_slots.size();
  h.class_reference_pairing_count = tables.class_reference_pairings.size();
  h.rule_class_pairing_index_count = tables.rule_class_pairing_indices.size();
  h.rule_endpoint_pairing_count = tables.rule_endpoint_pairings.size();
  h.rule_source_permutation_count = tables.rule_source_slot_permutations.size();
  h.rule_lineage_count = tables.rule_lineages.size();
  h.exact_integer_count = static_cast<std::uint32_t>(tables.exact_integers.size());
  h.exact_integer_limb_count = tables.exact_integer_limbs.size();
  h.string_count = static_cast<std::uint32_t>(tables.string_ranges.size());
  h.string_byte_count = tables.string_bytes.size();
}

// A pairing section with the parts of the builder input that it is tied to.
struct PairingFixture {
  // The members are plain data that a case may change freely. Nothing links them: a new leg, label
  // or digest must be repeated by hand wherever another member mirrors it.
  FermionPairingTables tables;
  std::vector<BuilderExternalLegRow> legs;
  std::vector<BuilderLcOpenStringRow> open_strings;
  // The transparent comparator std::less<> allows lookups by string_view without building a
  // std::string first.
  std::map<std::string, SemanticDigest, std::less<>> roles;
  // Has to equal the string that the header's process key ID points at, "proc-qqg" in both
  // builders.
  std::string process_id = "proc-qqg";
  // Clearing this hides the tables from the reader without emptying them, which models an input
  // that has no pairing section.
  bool has_section = true;

  // The view is assembled anew on each call, so it reflects the changes a case has made. It holds
  // a pointer into this fixture and is dropped when the call ends, so it cannot outlive the
  // tables.
  std::optional<FermionPairingSummary> read() const {
    RecurrenceBuilderInputView view;
    view.external_legs = legs;
    view.lc_open_strings = open_strings;
    // A null pointer is how the input says that it has no pairing section.
    view.fermion_pairing = has_section ? &tables : nullptr;
    return read_fermion_pairing_tables(view, process_id, roles);
  }
  // Drops the summary and keeps just success or the error, which is what the mutation cases
  // compare.
  Outcome outcome() const { return outcome_of([&] { read(); }); }
  // The returned string_views own no text. Keep the fixture alive and leave its string tables
  // unchanged while they are in use.
  std::vector<std::string_view> strings() const {
    return decode_pairing_strings(tables.string_ranges, tables.string_bytes);
  }
};

// Pairing string IDs of the q q~ g fixture.
enum : std::uint32_t {
  // The enumerators count from 0 in the same order as the strings passed to pairing_set_strings in
  // pairing_quark_fixture. Adding or moving a string means changing both places, or the rows will
  // point at the wrong text.
  kPairingBasisId,
  kPairingProofId,
  kPairingProcessId,
  kPairingQuarkId,
  kPairingStateUId,
  kPairingStateUbarId,
  kPairingAbiId,
};

// q(0) q~(1) g(2): one class of one quark line, one rule of parity +1.
PairingFixture pairing_quark_fixture() {
  PairingFixture f;
  FermionPairingTables& t = f.tables;
  t.abi = std::string(kFermionPairingColumnarAbi);
  // Listed in ascending byte order: "state-u" comes before "state-ubar" because a proper prefix
  // sorts first. The list has 7 entries, so valid string IDs run from 0 to 6.
  pairing_set_strings(t, {"basis-dirac", std::string(kFermionPairingProofAlgorithm), "proc-qqg", "quark-u", "state-u",
                          "state-ubar", std::string(kFermionPairingColumnarAbi)});
  FermionPairingHeaderRow header;
  header.schema_version = 1;
  header.abi_string_id = kPairingAbiId;
  header.process_key_string_id = kPairingProcessId;
  header.proof_algorithm_string_id = kPairingProofId;
  header.source_count = 3;
  // The fills 0x11 and 0x22 come back in the roles added at the end of this function; the reader
  // compares the two places.
  header.topology_digest = pairing_bytes(0x11);
  header.semantic_digest = pairing_bytes(0x22);
  t.header = {header};
  // Both endpoints own one entry in each of the four side tables filled below, so endpoint 0 uses
  // {0, 1} and endpoint 1 uses {1, 1} throughout. The colour orientation is 0 on the fundamental
  // side and 1 on the antifundamental side.
  t.endpoints = {
      {0, 0, 101, 0, kPairingQuarkId, 0, 0, {0, 1}, {0, 1}, {0, 1}, {0, 1}, pairing_bytes(0x31)},
      {1, 1, 102, 0, kPairingQuarkId, 1, 1, {1, 1}, {1, 1}, {1, 1}, {1, 1}, pairing_bytes(0x32)},
  };
  t.endpoint_state_template_ids = {kPairingStateUId, kPairingStateUbarId};
  // The state IDs in swapped order: the anti-state of u is ubar and the other way round.
  t.endpoint_anti_state_template_ids = {kPairingStateUbarId, kPairingStateUId};
  t.endpoint_basis_ids = {kPairingBasisId, kPairingBasisId};
  t.endpoint_color_representations = {3, -3};
  // One quark line can be paired in 1! = 1 way, hence the pairing count of 1. The three ranges
  // select the class's fundamental slots, antifundamental slots and reference pairs.
  t.pairing_classes = {{0, 0, kPairingQuarkId, {0, 1}, {0, 1}, {0, 1}, 1, pairing_bytes(0x41)}};
  t.class_fundamental_slots = {0};
  t.class_antifundamental_slots = {1};
  t.class_reference_pairings = {{0, 1}};
  // The rule's integer IDs spell the factor 1/1 + i * 0/1, where ID 1 holds one and ID 0 holds
  // zero. A real numerator of one agrees with the parity of +1.
  t.rules = {{0, {0, 1}, {0, 1}, {0, 3}, {0, 3}, +1, 1, 1, 0, 1, 1, kPairingProofId, pairing_bytes(0x51)}};
  t.rule_class_pairing_indices = {{0, 0}};
  t.rule_endpoint_pairings = {{0, 1}};
  // One entry for each of the 3 sources. The rule's range {0, 3} covers them, gluon included.
  t.rule_source_slot_permutations = {0, 1, 2};
  t.rule_lineages = {0, 0, kNoFermionLine};
  // Rows are {id, sign, limb range}. Zero has sign 0 and an empty limb range, while one has sign
  // +1 and the single limb 1. Other spellings of these values are refused as noncanonical.
  t.exact_integers = {{0, 0, {0, 0}}, {1, +1, {0, 1}}};
  t.exact_integer_limbs = {1};
  t.fermion_pairing_digest = pairing_bytes(0x61);
  // Has to come after the last table is filled, because it copies their current sizes.
  pairing_sync_header(t);

  // The public labels 101 and 102 repeat those in the endpoint rows, and slots 0 and 1 are flagged
  // fermionic because endpoints sit on them.
  f.legs = {{.source_slot = 0, .public_label = 101, .is_fermionic = 1},
            {.source_slot = 1, .public_label = 102, .is_fermionic = 1},
            {.source_slot = 2, .public_label = 103, .is_fermionic = 0}};
  // Its two ends must be the slots the endpoints cover, on the same sides: 0 fundamental and 1
  // antifundamental.
  f.open_strings = {{.fundamental_source_slot = 0, .antifundamental_source_slot = 1}};
  f.roles.emplace(kPairingTopologyRole, pairing_semantic(0x11));
  f.roles.emplace(kPairingSemanticRole, pairing_semantic(0x22));
  // A role that has nothing to do with pairing. The unmodified fixture reads successfully with it,
  // so further roles must be tolerated.
  f.roles.emplace("model-parameters", pairing_semantic(0x71));
  return f;
}

// Parity by counting inversions, the pairs that stand in descending order. {1, 2, 0} has two, (1,
// 0) and (2, 0), and is even; {1, 0, 2} has one and is odd. An empty or one-element list counts as
// even. The cost is quadratic, which is fine for the small classes whose rules are generated here.
bool pairing_is_odd(const std::vector<std::uint32_t>& permutation) {
  std::size_t inversions = 0;
  for (std::size_t i = 0; i < permutation.size(); ++i) {
    for (std::size_t j = i + 1; j < permutation.size(); ++j) inversions += permutation[i] > permutation[j] ? 1 : 0;
  }
  return inversions % 2 == 1;
}

// Classes of the given sizes over consecutive slots (each class's fundamentals, then its
// antifundamentals), one open string per reference pairing, and, when asked, one rule per
// combination of class pairings, the last class's pairing varying fastest.
PairingFixture pairing_class_fixture(const std::vector<std::uint32_t>& sizes, bool with_rules) {
  PairingFixture f;
  FermionPairingTables& t = f.tables;
  t.abi = std::string(kFermionPairingColumnarAbi);
  const auto class_count = static_cast<std::uint32_t>(sizes.size());
  // IDs 0 to 2 are fixed and the species of class k gets ID 3 + k. The rows and the header below
  // use these numbers directly, so a string inserted here shifts them.
  std::vector<std::string> strings = {"basis-dirac", std::string(kFermionPairingProofAlgorithm), "proc-qqg"};
  for (std::uint32_t k = 0; k < class_count; ++k) strings.push_back(std::string("species-") + char('a' + k));
  // The ID after the last species. With two classes, the species are 3 and 4, the state is 5 and
  // the ABI string is 6.
  const std::uint32_t state_id = 3 + class_count;
  strings.insert(strings.end(), {"state", std::string(kFermionPairingColumnarAbi)});
  pairing_set_strings(t, strings);

  // The slots of each class by side. They are kept for the rule loop, which needs them to build
  // pairs and lineages.
  std::vector<std::vector<std::uint32_t>> fundamentals(class_count), antifundamentals(class_count);
  std::uint32_t slot = 0;
  for (std::uint32_t k = 0; k < class_count; ++k) {
    FermionPairingClassRow row{k, k, 3 + k, {}, {}, {}, 1, pairing_bytes(0x41)};
    // The starts are taken before this class's entries are appended, so the ranges of successive
    // classes follow one another without gaps.
    row.fundamental_slot = {t.class_fundamental_slots.size(), sizes[k]};
    row.antifundamental_slot = {t.class_antifundamental_slots.size(), sizes[k]};
    row.reference_pairing = {t.class_reference_pairings.size(), sizes[k]};
    // The fundamentals take their slots first and the antifundamentals after them, so these two
    // loops must stay separate. Sizes {2, 3} give class 0 the slots 0, 1 and 2, 3, and class 1 the
    // slots 4, 5, 6 and 7, 8, 9.
    for (std::uint32_t i = 0; i < sizes[k]; ++i) fundamentals[k].push_back(slot++);
    for (std::uint32_t i = 0; i < sizes[k]; ++i) antifundamentals[k].push_back(slot++);
    for (std::uint32_t i = 0; i < sizes[k]; ++i) {
      t.class_fundamental_slots.push_back(fundamentals[k][i]);
      t.class_antifundamental_slots.push_back(antifundamentals[k][i]);
      // The reference pairing joins the i-th fundamental to the i-th antifundamental. It is the
      // pairing with index 0 in the rule loop.
      t.class_reference_pairings.push_back({fundamentals[k][i], antifundamentals[k][i]});
      f.open_strings.push_back({.fundamental_source_slot = fundamentals[k][i],
                                .antifundamental_source_slot = antifundamentals[k][i]});
      // Builds the factorial of the class size step by step from 1: size 3 gives 1 * 1 * 2 * 3 =
      // 6. The true value fits in 64 bits up to size 20.
      row.pairing_count *= i + 1;
    }
    t.pairing_classes.push_back(row);
    // Going through the fundamentals before the antifundamentals visits the slots in ascending
    // order. The endpoint rows then come out in source-slot order, as the reader requires.
    for (std::uint32_t orientation = 0; orientation < 2; ++orientation) {
      for (const std::uint32_t s : orientation == 0 ? fundamentals[k] : antifundamentals[k]) {
        const auto n = t.endpoints.size();
        // n serves both as the endpoint ID and as the start of its four ranges. That works because
        // the four side tables below gain exactly one entry per endpoint. The label 100 + s has to
        // match the leg's label.
        t.endpoints.push_back({static_cast<std::uint32_t>(n), s, 100 + s, k, 3 + k, 0,
                               static_cast<std::uint8_t>(orientation), {n, 1}, {n, 1}, {n, 1}, {n, 1},
                               pairing_bytes(0x31)});
        t.endpoint_state_template_ids.push_back(state_id);
        t.endpoint_anti_state_template_ids.push_back(state_id);
        t.endpoint_basis_ids.push_back(0);
        t.endpoint_color_representations.push_back(orientation == 0 ? 3 : -3);
      }
    }
  }
  const std::uint32_t source_count = slot;
  for (std::uint32_t s = 0; s < source_count; ++s) {
    // Every slot belongs to a class here, so the legs are all fermionic and the generated process
    // has no gluon.
    f.legs.push_back({.source_slot = s, .public_label = 100 + s, .is_fermionic = 1});
  }
  // The integers 0, +1 and -1 under IDs 0, 1 and 2. The last two have the same magnitude but need
  // a limb each, since limb ranges must be packed and cannot share an entry.
  t.exact_integers = {{0, 0, {0, 0}}, {1, +1, {0, 1}}, {2, -1, {1, 1}}};
  t.exact_integer_limbs = {1, 1};

  // Per class, its current pairing (a permutation of its antifundamentals) and that pairing's index.
  std::vector<std::vector<std::uint32_t>> pairing(class_count);
  // next_permutation steps in lexicographic order, so this index is the lexicographic rank of the
  // class's current pairing. For three lines, index 3 is {1, 2, 0}.
  std::vector<std::uint64_t> index(class_count, 0);
  for (std::uint32_t k = 0; k < class_count; ++k) {
    // Starts from the identity, which is sorted. next_permutation reaches all permutations before
    // it wraps only when it begins there.
    for (std::uint32_t i = 0; i < sizes[k]; ++i) pairing[k].push_back(i);
  }
  // Without rules the loop is skipped entirely. Tests with 20 or 21 lines depend on that, because
  // their rules could not be enumerated.
  for (bool more = with_rules; more;) {
    const auto rule_id = static_cast<std::uint32_t>(t.rules.size());
    FermionPairingRuleRow rule{rule_id, {}, {}, {}, {}, +1, 1, 1, 0, 1, 1, 1, pairing_bytes(0x51)};
    // Takes one index entry per class, in class order. The start is read before the entries are
    // appended, as for the other ranges of the rule.
    rule.class_pairing_index = {t.rule_class_pairing_indices.size(), class_count};
    // The count begins at 0 and grows with each pair pushed below, so it doubles as the number of
    // the next fermion line.
    rule.endpoint_pairing = {t.rule_endpoint_pairings.size(), 0};
    std::vector<std::uint32_t> lineage(source_count, kNoFermionLine);
    for (std::uint32_t k = 0; k < class_count; ++k) {
      t.rule_class_pairing_indices.push_back({k, index[k]});
      // The rule's parity is the product of the signs of its class pairings. Two odd pairings
      // cancel: {1, 0} with {0, 2, 1} gives +1.
      if (pairing_is_odd(pairing[k])) rule.fermion_parity = -rule.fermion_parity;
      for (std::uint32_t i = 0; i < sizes[k]; ++i) {
        const auto line = static_cast<std::uint32_t>(rule.endpoint_pairing.count++);
        // Fundamentals are visited in ascending slot order, so the pairs are already in the
        // canonical order that the rule check asks for.
        t.rule_endpoint_pairings.push_back({fundamentals[k][i], antifundamentals[k][pairing[k][i]]});
        // Both ends of a pair receive the same line number, which is what ties them together in
        // the lineage.
        lineage[fundamentals[k][i]] = line;
        lineage[antifundamentals[k][pairing[k][i]]] = line;
      }
    }
    // Selects the exact integer that equals the parity: ID 1 is +1 and ID 2 is -1. It must wait
    // until the loop over the classes has settled the sign.
    rule.real_numerator_integer_id = rule.fermion_parity == 1 ? 1 : 2;
    rule.source_permutation = {t.rule_source_slot_permutations.size(), source_count};
    // Generated rules keep the sources in place, so the permutation is the identity; the pairing's
    // sign is held in the parity.
    for (std::uint32_t s = 0; s < source_count; ++s) t.rule_source_slot_permutations.push_back(s);
    rule.lineage = {t.rule_lineages.size(), source_count};
    t.rule_lineages.insert(t.rule_lineages.end(), lineage.begin(), lineage.end());
    // Pushed last because the parity, the pair count and the ranges were filled in after the row
    // was created.
    t.rules.push_back(rule);
    // The next combination, the last class first.
    more = false;
    // Works like an odometer. next_permutation returns false when a class wraps back to the
    // identity; its index then returns to 0 and the class before it advances. When the first class
    // wraps too, more stays false and the outer loop ends. Sizes {2, 3} run through (0, 0) to (0,
    // 5) and then (1, 0) to (1, 5), 12 rules in total.
    for (std::uint32_t k = class_count; k-- > 0 && !more;) {
      more = std::next_permutation(pairing[k].begin(), pairing[k].end());
      index[k] = more ? index[k] + 1 : 0;
    }
  }

  FermionPairingHeaderRow header;
  header.schema_version = 1;
  // The ABI string directly follows the state in the string list. IDs 2 and 1 below are the
  // process key and the proof algorithm in that same list.
  header.abi_string_id = state_id + 1;
  header.process_key_string_id = 2;
  header.proof_algorithm_string_id = 1;
  header.source_count = source_count;
  header.topology_digest = pairing_bytes(0x11);
  header.semantic_digest = pairing_bytes(0x22);
  t.header = {header};
  // Runs after the header row exists and the tables are complete, both of which it needs.
  pairing_sync_header(t);
  f.roles.emplace(kPairingTopologyRole, pairing_semantic(0x11));
  f.roles.emplace(kPairingSemanticRole, pairing_semantic(0x22));
  return f;
}

TEST(FermionPairingRead, QuarkAntiquarkGluonSummary) {
  const PairingFixture f = pairing_quark_fixture();
  const std::optional<FermionPairingSummary> summary = f.read();
  ASSERT_TRUE(summary.has_value());
  // The counts are those of the fixture: three legs, of which two are fermion endpoints, joined in
  // one class with one rule. The distinct digest fills show that each digest reaches its own
  // field.
  const FermionPairingSummary expected{
      .fermion_pairing_digest = pairing_bytes(0x61),
      .topology_digest = pairing_semantic(0x11),
      .semantic_digest = pairing_semantic(0x22),
      .source_count = 3,
      .endpoint_count = 2,
      .pairing_class_count = 1,
      .rule_count = 1,
  };
  EXPECT_EQ(*summary, expected);
}

// Covers the eight combinations of two roles and a section. Having none of them is valid and
// yields no summary. One role alone is enough to demand a section, while a section demands both
// roles and reports the topology role first when neither is there.
TEST(FermionPairingRead, AnnouncedByBothRoles) {
  const Outcome claims =
      test::invalid_argument("recurrence process claims fermion-pairing digests without pairing tables");
  const struct {
    bool topology;
    bool semantic;
    bool section;
    Outcome expected;
    bool summary;
  } cases[] = {
      {false, false, false, test::ok(), false},
      {true, false, false, claims, false},
      {false, true, false, claims, false},
      {true, true, false, claims, false},
      {false, true, true, test::invalid_argument("recurrence fermion-pairing tables lack their topology digest role"),
       false},
      {true, false, true, test::invalid_argument("recurrence fermion-pairing tables lack their semantic digest role"),
       false},
      {false, false, true, test::invalid_argument("recurrence fermion-pairing tables lack their topology digest role"),
       false},
      {true, true, true, test::ok(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.topology << c.semantic << c.section);
    PairingFixture f = pairing_quark_fixture();
    // The key is converted to std::string explicitly because the constant is a string_view and
    // erase by key takes the map's key type.
    if (!c.topology) f.roles.erase(std::string(kPairingTopologyRole));
    if (!c.semantic) f.roles.erase(std::string(kPairingSemanticRole));
    f.has_section = c.section;
    // Declared outside the lambda so that it can be examined afterwards. If read() fails, the
    // assignment does not take place and the summary stays empty, as the error rows expect.
    std::optional<FermionPairingSummary> summary;
    EXPECT_EQ(outcome_of([&] { summary = f.read(); }), c.expected);
    EXPECT_EQ(summary.has_value(), c.summary);
  }
}

using PairingMutation = void (*)(PairingFixture&);

// The outcome a fixture must give after one change. The fixture is valid beforehand, so the change
// alone accounts for the error.
struct PairingCase {
  const char* name;
  // A plain function pointer, so the lambdas in the tables cannot capture anything and have to
  // reach their data through the fixture argument.
  PairingMutation mutate;
  Outcome expected;
};

// Builds a new fixture for each case, so changes do not carry over and the cases may be reordered.
// The case name goes into the trace because the failing line is the same for the whole table.
void pairing_run_cases(PairingFixture (*make)(), std::span<const PairingCase> cases) {
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.name);
    PairingFixture f = make();
    c.mutate(f);
    EXPECT_EQ(f.outcome(), c.expected);
  }
}

// The outcomes also fix an order of checks. Clearing the rules leaves the header's count at 1, yet
// the error is the missing rules and not the count. String ID 7 is the first invalid one, as the
// fixture has 7 strings.
TEST(FermionPairingRead, TiesToTheProcess) {
  const PairingCase cases[] = {
      // The key is compared before any table is checked.
      {"another process",
       [](PairingFixture& f) {
         // Two errors at once, a different key and a bad sentinel. The message about the key shows
         // that it is compared first.
         f.process_id = "proc-qqgg";
         f.tables.header[0].no_fermion_line = 0;
       },
       test::invalid_argument("fermion-pairing process key proc-qqg does not match proc-qqgg")},
      {"another columnar ABI",
       [](PairingFixture& f) { f.tables.abi = "velmorra-recurrence-fermion-pairing-columnar-v2"; },
       test::compatibility("unsupported fermion-pairing columnar ABI velmorra-recurrence-fermion-pairing-columnar-v2; "
                           "expected velmorra-recurrence-fermion-pairing-columnar-v1")},
      {"two header rows", [](PairingFixture& f) { f.tables.header.push_back(f.tables.header[0]); },
       test::invalid_argument("fermion-pairing header must contain one row, found 2")},
      {"no rules", [](PairingFixture& f) { f.tables.rules.clear(); },
       test::invalid_argument("fermion-pairing catalog has no rules")},
      {"schema 2", [](PairingFixture& f) { f.tables.header[0].schema_version = 2; },
       test::compatibility("unsupported fermion-pairing schema 2; expected 1")},
      {"ABI string names the process", [](PairingFixture& f) { f.tables.header[0].abi_string_id = kPairingProcessId; },
       test::compatibility("unsupported fermion-pairing ABI proc-qqg; expected "
                           "velmorra-recurrence-fermion-pairing-columnar-v1")},
      {"proof algorithm beyond the catalog",
       [](PairingFixture& f) { f.tables.header[0].proof_algorithm_string_id = 7; },
       test::invalid_argument("fermion-pairing proof algorithm references id 7, target length is 7")},
      // The digests are checked before they are compared with the roles.
      {"zero topology digest",
       [](PairingFixture& f) {
         // The header digest is zero and the role differs as well, so this would report a
         // disagreement if the zero check came later.
         f.tables.header[0].topology_digest = pairing_bytes(0);
         f.roles.at("fermion-pairing-topology") = pairing_semantic(0x12);
       },
       test::invalid_argument("fermion-pairing topology digest is invalid: semantic digest must not be all zero")},
      {"zero semantic digest", [](PairingFixture& f) { f.tables.header[0].semantic_digest = pairing_bytes(0); },
       test::invalid_argument("fermion-pairing semantic digest is invalid: semantic digest must not be all zero")},
      {"topology role differs",
       [](PairingFixture& f) { f.roles.at("fermion-pairing-topology") = pairing_semantic(0x12); },
       test::invalid_argument("fermion-pairing topology digest disagrees with the process semantic identity")},
      {"semantic role differs",
       [](PairingFixture& f) { f.roles.at("fermion-pairing-semantic") = pairing_semantic(0x11); },
       test::invalid_argument("fermion-pairing semantic digest disagrees with the process semantic identity")},
      {"a fourth leg", [](PairingFixture& f) { f.legs.push_back({.source_slot = 3, .public_label = 104}); },
       test::invalid_argument("fermion-pairing source count does not match recurrence external legs")},
      {"endpoints on slots no open string ends on", [](PairingFixture& f) { f.open_strings.clear(); },
       test::invalid_argument("fermion-pairing endpoints do not cover the LC open-line endpoints")},
      {"an open string ending on the gluon",
       [](PairingFixture& f) {
         // Slot 0 may appear in two open strings on the same side. The new end is slot 2, which
         // has no endpoint, so the open strings end on 0, 1, 2 while the endpoints cover 0 and 1.
         f.open_strings.push_back({.fundamental_source_slot = 0, .antifundamental_source_slot = 2});
       },
       test::invalid_argument("fermion-pairing endpoints do not cover the LC open-line endpoints")},
      {"one slot on both sides",
       [](PairingFixture& f) {
         // Slot 0 is fundamental in the first open string and antifundamental in this one. The
         // clash lies among the open strings themselves and is reported as such, not as a
         // disagreement with the endpoints.
         f.open_strings.push_back({.fundamental_source_slot = 1, .antifundamental_source_slot = 0});
       },
       test::invalid_argument("LC sectors assign inconsistent orientations to one fermion endpoint")},
      {"the open string of another sector",
       [](PairingFixture& f) {
         // Another sector may repeat the same ends. What counts is the set of slots and their
         // sides, so the copy adds nothing new.
         f.open_strings.push_back(f.open_strings[0]);
         f.open_strings[1].sector_id = 1;
       },
       test::ok()},
      {"reversed open string",
       [](PairingFixture& f) { f.open_strings[0] = {.fundamental_source_slot = 1, .antifundamental_source_slot = 0}; },
       test::invalid_argument("fermion-pairing endpoint orientation disagrees with LC sectors")},
      {"bosonic leg", [](PairingFixture& f) { f.legs[1].is_fermionic = 0; },
       test::invalid_argument("fermion-pairing endpoint references a non-fermionic source")},
      {"leg flag 2", [](PairingFixture& f) { f.legs[1].is_fermionic = 2; },
       test::invalid_argument("external_legs.is_fermionic must be zero or one, found 2")},
      {"public label", [](PairingFixture& f) { f.legs[1].public_label = 103; },
       test::invalid_argument("fermion-pairing endpoint public label disagrees with its source")},
  };
  pairing_run_cases(pairing_quark_fixture, cases);
}

// The cases that append a string leave the header's string count at 7 and still get a string
// error, so the strings are decoded before the counts are compared. Cases aimed at a later check
// must keep the counts right.
TEST(FermionPairingTables, StringsAndShape) {
  const PairingCase cases[] = {
      {"a repeated string",
       [](PairingFixture& f) {
         // Appends the string that is already last. It equals its predecessor, and the order has
         // to be strict.
         const std::string text(kFermionPairingColumnarAbi);
         f.tables.string_ranges.push_back({f.tables.string_bytes.size(), text.size()});
         f.tables.string_bytes.insert(f.tables.string_bytes.end(), text.begin(), text.end());
       },
       test::invalid_argument("fermion-pairing string row 7 is empty or not canonical")},
      {"a proper prefix after its extension",
       [](PairingFixture& f) {
         // "velmorra" is a proper prefix of the ABI string and therefore sorts before it, so
         // placing it afterwards breaks the order.
         const std::string text = "velmorra";
         f.tables.string_ranges.push_back({f.tables.string_bytes.size(), text.size()});
         f.tables.string_bytes.insert(f.tables.string_bytes.end(), text.begin(), text.end());
       },
       test::invalid_argument("fermion-pairing string row 7 is empty or not canonical")},
      {"an empty first string",
       [](PairingFixture& f) { f.tables.string_ranges.insert(f.tables.string_ranges.begin(), {0, 0}); },
       test::invalid_argument("fermion-pairing string row 0 is empty or not canonical")},
      // Bytes compare unsigned: 0xff sorts after every ASCII byte.
      {"a string that is not UTF-8",
       [](PairingFixture& f) {
         // Under a signed comparison 0xff would sort before the ASCII text and fail as not
         // canonical. The UTF-8 error proves that the order check was passed.
         f.tables.string_ranges.push_back({f.tables.string_bytes.size(), 1});
         f.tables.string_bytes.push_back(0xff);
       },
       test::invalid_argument(
           "fermion-pairing string row 7 is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0")},
      {"overlapping strings", [](PairingFixture& f) { f.tables.string_ranges[1].start -= 1; },
       test::invalid_argument("fermion-pairing strings range 1 starts at 10, expected packed offset 11")},
      {"one state ID more in the header",
       [](PairingFixture& f) { f.tables.header[0].endpoint_state_template_count += 1; },
       test::invalid_argument("fermion-pairing header endpoint state IDs count does not match its table")},
      {"one endpoint row more", [](PairingFixture& f) { f.tables.endpoints.push_back(f.tables.endpoints[1]); },
       test::invalid_argument("fermion-pairing header endpoints count does not match its table")},
      {"stale sentinel", [](PairingFixture& f) { f.tables.header[0].no_fermion_line = 0; },
       test::invalid_argument("fermion-pairing lineage sentinel is stale")},
      // Every count is compared before the sentinel, the last value table included.
      {"stale sentinel and a byte count",
       [](PairingFixture& f) {
         // The byte count is raised as well as the sentinel broken, and the count is the error
         // reported.
         f.tables.header[0].no_fermion_line = 0;
         f.tables.header[0].string_byte_count += 1;
       },
       test::invalid_argument("fermion-pairing header string bytes count does not match its table")},
      {"overlapping state ranges", [](PairingFixture& f) { f.tables.endpoints[1].state_template = {0, 1}; },
       test::invalid_argument("endpoint state IDs range 1 starts at 0, expected packed offset 1")},
      {"a limb left over",
       [](PairingFixture& f) {
         // The header is synced so that the count comparison passes. The packing check then finds
         // ranges that cover 1 limb in a table of 2.
         f.tables.exact_integer_limbs.push_back(1);
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("exact-integer limbs packed ranges cover 1 values, table contains 2")},
  };
  pairing_run_cases(pairing_quark_fixture, cases);
}

// Most cases change one field of a row. Where entries are added or removed, the ranges are
// repacked and the header synced, so that the earlier shape checks pass and the intended rule is
// the one that fails.
TEST(FermionPairingChecks, EndpointsAndClasses) {
  const PairingCase cases[] = {
      {"endpoint ID", [](PairingFixture& f) { f.tables.endpoints[1].endpoint_id = 5; },
       test::invalid_argument("fermion-pairing endpoint IDs row 1 contains id 5, expected 1")},
      {"endpoints out of slot order", [](PairingFixture& f) { f.tables.endpoints[1].source_slot = 0; },
       test::invalid_argument("fermion endpoints are not in source-slot order at row 1")},
      {"endpoint of slot 3", [](PairingFixture& f) { f.tables.endpoints[1].source_slot = 3; },
       test::invalid_argument("fermion endpoint source references id 3, target length is 3")},
      {"colour orientation 2", [](PairingFixture& f) { f.tables.endpoints[1].color_orientation = 2; },
       test::invalid_argument("fermion endpoint 1 has an invalid orientation")},
      {"zero contract digest", [](PairingFixture& f) { f.tables.endpoints[0].contract_digest = pairing_bytes(0); },
       test::invalid_argument("fermion endpoint 0 digest is invalid: semantic digest must not be all zero")},
      {"no anti-state of endpoint 0",
       [](PairingFixture& f) {
         // Endpoint 0 gets an empty range and endpoint 1 the single remaining entry. {0, 0} and
         // {0, 1} are still packed, so the empty list is the sole error.
         f.tables.endpoint_anti_state_template_ids = {kPairingStateUId};
         f.tables.endpoints[0].anti_state_template = {0, 0};
         f.tables.endpoints[1].anti_state_template = {0, 1};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("fermion endpoint 0 has empty endpoint anti-state IDs")},
      {"colour representations 3, 3",
       [](PairingFixture& f) {
         // Endpoint 0 now has two representations and endpoint 1 moves to {2, 1}. The repeated 3
         // violates strict order within one endpoint's range.
         f.tables.endpoint_color_representations = {3, 3, -3};
         f.tables.endpoints[0].color_representation = {0, 2};
         f.tables.endpoints[1].color_representation = {2, 1};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("endpoint color representations are not in strict canonical order")},
      {"colour representations -3, 3",
       [](PairingFixture& f) {
         // The order is by signed value, so -3 comes before 3. Across endpoints there is no such
         // demand: the 3 of endpoint 0 is followed by the -3 of endpoint 1.
         f.tables.endpoint_color_representations = {-3, 3, -3};
         f.tables.endpoints[0].color_representation = {0, 2};
         f.tables.endpoints[1].color_representation = {2, 1};
         pairing_sync_header(f.tables);
       },
       test::ok()},
      {"class species not aligned", [](PairingFixture& f) { f.tables.pairing_classes[0].species_class_id = 1; },
       test::invalid_argument("fermion class 0 species-class ID is not aligned")},
      {"no antifundamental slot",
       [](PairingFixture& f) {
         // Leaves one fundamental slot facing none on the other side. The empty range {0, 0} is
         // packed, so the imbalance is what gets reported.
         f.tables.class_antifundamental_slots.clear();
         f.tables.pairing_classes[0].antifundamental_slot = {0, 0};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("fermion class 0 has unbalanced endpoint ranges")},
      {"stale reference pairing", [](PairingFixture& f) { f.tables.class_reference_pairings[0] = {0, 2}; },
       test::invalid_argument("fermion class 0 reference pairings are stale")},
      {"two pairings of one line", [](PairingFixture& f) { f.tables.pairing_classes[0].pairing_count = 2; },
       test::invalid_argument("fermion class 0 declares 2 pairings, expected 1")},
      {"zero class proof digest",
       [](PairingFixture& f) { f.tables.pairing_classes[0].proof_digest = pairing_bytes(0); },
       test::invalid_argument("fermion class 0 proof digest is invalid: semantic digest must not be all zero")},
      {"endpoint of another species",
       [](PairingFixture& f) { f.tables.endpoints[1].species_string_id = kPairingStateUId; },
       test::invalid_argument("fermion endpoint species disagrees with its pairing class")},
      {"antiquark on the fundamental side", [](PairingFixture& f) { f.tables.endpoints[1].color_orientation = 0; },
       test::invalid_argument("fermion endpoint is absent from its pairing class orientation")},
  };
  pairing_run_cases(pairing_quark_fixture, cases);
}

// Covers the rule rows and the exact integers they refer to. A parity is held against the factor
// spelled by four integer IDs, which has to equal parity/1 + i * 0/1.
TEST(FermionPairingChecks, RulesAndParityFactors) {
  const PairingCase cases[] = {
      {"pairs (4, 7), (2, 9)",
       [](PairingFixture& f) {
         // The first slots descend from 4 to 2. These slots also lie beyond the 3 sources, but the
         // order is checked earlier.
         f.tables.rule_endpoint_pairings = {{4, 7}, {2, 9}};
         f.tables.rules[0].endpoint_pairing = {0, 2};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("fermion rule 0 endpoint pairs are not canonical")},
      {"pairs (2, 9), (2, 7)",
       [](PairingFixture& f) {
         // Equal first slots are ordered by the second, and 9 before 7 is descending.
         f.tables.rule_endpoint_pairings = {{2, 9}, {2, 7}};
         f.tables.rules[0].endpoint_pairing = {0, 2};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("fermion rule 0 endpoint pairs are not canonical")},
      // In canonical order; the slots are checked after the order.
      {"pairs (2, 7), (2, 9)",
       [](PairingFixture& f) {
         // The order is right this time, so the slot check is reached. 2 is a valid slot of 3 and
         // 7 is the first that is not.
         f.tables.rule_endpoint_pairings = {{2, 7}, {2, 9}};
         f.tables.rules[0].endpoint_pairing = {0, 2};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("rule endpoint source references id 7, target length is 3")},
      {"pairing index 1", [](PairingFixture& f) { f.tables.rule_class_pairing_indices[0].pairing_index = 1; },
       test::invalid_argument("fermion rule 0 has an invalid class-local pairing index")},
      {"repeated source slot", [](PairingFixture& f) { f.tables.rule_source_slot_permutations = {0, 0, 2}; },
       test::invalid_argument("fermion rule 0 source permutation repeats source slot 0")},
      {"lineage entry equal to the pair count", [](PairingFixture& f) { f.tables.rule_lineages[1] = 1; },
       test::invalid_argument("fermion rule 0 lineage is invalid")},
      {"sentinel lineage everywhere",
       [](PairingFixture& f) { f.tables.rule_lineages = {kNoFermionLine, kNoFermionLine, kNoFermionLine}; },
       test::ok()},
      {"multiplicity 2", [](PairingFixture& f) { f.tables.rules[0].multiplicity = 2; },
       test::invalid_argument("fermion rule 0 parity or multiplicity is invalid")},
      {"parity 0", [](PairingFixture& f) { f.tables.rules[0].fermion_parity = 0; },
       test::invalid_argument("fermion rule 0 parity or multiplicity is invalid")},
      {"rule proof algorithm",
       [](PairingFixture& f) { f.tables.rules[0].proof_algorithm_string_id = kPairingProcessId; },
       test::compatibility(
           "unsupported fermion rule proof algorithm proc-qqg; expected canonical-external-fermion-pairing-v1")},
      {"zero rule proof digest", [](PairingFixture& f) { f.tables.rules[0].proof_digest = pairing_bytes(0); },
       test::invalid_argument("fermion rule 0 proof digest is invalid: semantic digest must not be all zero")},
      {"parity -1 over real numerator +1", [](PairingFixture& f) { f.tables.rules[0].fermion_parity = -1; },
       test::invalid_argument("fermion rule 0 real numerator does not match its exact parity factor")},
      {"parity -1 over real numerator -1",
       [](PairingFixture& f) {
         // Adds -1 as integer 2 with its own limb, then turns both the parity and the numerator.
         // Changing just one of them leaves the rule at odds with its factor, as the case before
         // this shows.
         f.tables.exact_integers.push_back({2, -1, {1, 1}});
         f.tables.exact_integer_limbs.push_back(1);
         f.tables.rules[0].fermion_parity = -1;
         f.tables.rules[0].real_numerator_integer_id = 2;
         pairing_sync_header(f.tables);
       },
       test::ok()},
      {"real denominator 2",
       [](PairingFixture& f) {
         // A denominator of 2 would halve the factor. Both denominators have to be exactly one,
         // the imaginary one too, although its numerator is zero.
         f.tables.exact_integers.push_back({2, +1, {1, 1}});
         f.tables.exact_integer_limbs.push_back(2);
         f.tables.rules[0].real_denominator_integer_id = 2;
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("fermion rule 0 real denominator does not match its exact parity factor")},
      {"imaginary numerator 1", [](PairingFixture& f) { f.tables.rules[0].imag_numerator_integer_id = 1; },
       test::invalid_argument("fermion rule 0 imaginary numerator does not match its exact parity factor")},
      {"imaginary denominator 0", [](PairingFixture& f) { f.tables.rules[0].imag_denominator_integer_id = 0; },
       test::invalid_argument("fermion rule 0 imaginary denominator does not match its exact parity factor")},
      {"parity integer beyond the table", [](PairingFixture& f) { f.tables.rules[0].real_numerator_integer_id = 9; },
       test::invalid_argument("fermion-pairing exact integer references id 9, target length is 2")},
      // 1 + 7 * 2^128: canonical, and 1 in its low limb only.
      {"three-limb real numerator",
       [](PairingFixture& f) {
         // Limbs are stored lowest first. A comparison that looked at the first limb alone would
         // take this number for 1.
         f.tables.exact_integer_limbs = {1, 0, 7};
         f.tables.exact_integers[1].limb = {0, 3};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("fermion rule 0 real numerator does not match its exact parity factor")},
      {"zero with the limb 0",
       [](PairingFixture& f) {
         // Zero is written with no limbs. The range of integer 1 moves to {1, 1} to keep the limbs
         // packed, so the spelling of zero is the remaining error.
         f.tables.exact_integer_limbs = {0, 1};
         f.tables.exact_integers[0].limb = {0, 1};
         f.tables.exact_integers[1].limb = {1, 1};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("exact integer 0 has a noncanonical magnitude")},
      {"one as limbs 1, 0",
       [](PairingFixture& f) {
         // The highest limb may not be zero, because the same value has a shorter form, the single
         // limb 1.
         f.tables.exact_integer_limbs = {1, 0};
         f.tables.exact_integers[1].limb = {0, 2};
         pairing_sync_header(f.tables);
       },
       test::invalid_argument("exact integer 1 has a noncanonical magnitude")},
      {"sign 2", [](PairingFixture& f) { f.tables.exact_integers[1].sign = 2; },
       test::invalid_argument("exact integer 1 has an invalid sign")},
      {"exact-integer ID", [](PairingFixture& f) { f.tables.exact_integers[1].integer_id = 0; },
       test::invalid_argument("fermion exact-integer IDs row 1 contains id 0, expected 1")},
  };
  pairing_run_cases(pairing_quark_fixture, cases);
}

// Calls the integer check directly. The header is left unsynced on purpose: it still says 1 limb
// where the table has 3, and this check does not look at it.
TEST(FermionPairingChecks, ExactIntegersKeepEveryLimb) {
  PairingFixture f = pairing_quark_fixture();
  f.tables.exact_integer_limbs = {1, 0, 7};
  f.tables.exact_integers[1].limb = {0, 3};
  EXPECT_EQ(outcome_of([&] { check_fermion_pairing_exact_integers(f.tables); }), test::ok());
  // The sign is looked at before the range.
  f.tables.exact_integers[1] = {1, -2, {5, 9}};
  // The range {5, 9} lies outside the 3 limbs as well, so getting the sign error establishes the
  // order.
  EXPECT_EQ(outcome_of([&] { check_fermion_pairing_exact_integers(f.tables); }),
            test::invalid_argument("exact integer 1 has an invalid sign"));
  f.tables.exact_integers[1] = {1, -1, {2, 9}};
  // With the valid sign -1 the range is reached: 2 + 9 = 11 is past the table's 3 limbs.
  EXPECT_EQ(outcome_of([&] { check_fermion_pairing_exact_integers(f.tables); }),
            test::invalid_argument("exact-integer limbs range 2..11 exceeds table length 3"));
}

// Two classes give 2! * 3! = 12 rules and 2 * (2 + 3) = 10 endpoints. Half the rules are odd: 1
// even pairing times 3 odd ones plus 1 odd times 3 even makes 6.
TEST(FermionPairingChecks, ClassesOfTwoAndThree) {
  const auto make = [] { return pairing_class_fixture({2, 3}, true); };
  const PairingFixture full = make();
  const std::optional<FermionPairingSummary> summary = full.read();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->rule_count, 12u);
  EXPECT_EQ(summary->pairing_class_count, 2u);
  EXPECT_EQ(summary->endpoint_count, 10u);
  EXPECT_EQ(summary->source_count, 10u);
  EXPECT_EQ(std::count_if(full.tables.rules.begin(), full.tables.rules.end(),
                          [](const FermionPairingRuleRow& rule) { return rule.fermion_parity == -1; }),
            6);

  const PairingCase cases[] = {
      {"11 rules",
       [](PairingFixture& f) {
         // Removes the last rule together with its entries in the four side tables. Its range
         // starts are the table sizes from before it was added, so resizing to them cuts off just
         // its share. The row is copied first because pop_back destroys the original.
         FermionPairingTables& t = f.tables;
         const FermionPairingRuleRow last = t.rules.back();
         t.rules.pop_back();
         t.rule_class_pairing_indices.resize(last.class_pairing_index.start);
         t.rule_endpoint_pairings.resize(last.endpoint_pairing.start);
         t.rule_source_slot_permutations.resize(last.source_permutation.start);
         t.rule_lineages.resize(last.lineage.start);
         pairing_sync_header(t);
       },
       test::invalid_argument("fermion-pairing catalog contains 11 rules, expected 12")},
      {"a repeated species", [](PairingFixture& f) { f.tables.pairing_classes[1].species_string_id = 3; },
       test::invalid_argument("fermion class 1 repeats species species-a")},
      {"a rule without its second class",
       [](PairingFixture& f) { f.tables.rule_class_pairing_indices[1].class_id = 0; },
       test::invalid_argument("fermion rule 0 has an invalid class-local pairing index")},
      {"a fundamental slot twice", [](PairingFixture& f) { f.tables.class_fundamental_slots[1] = 0; },
       test::invalid_argument("class fundamental slots are not in strict canonical order at row 1")},
  };
  // The unary plus turns the captureless lambda into the function pointer that pairing_run_cases
  // takes.
  pairing_run_cases(+make, cases);
}

// The checks are called directly because these fixtures have no rules, which read() refuses before
// it would get to the counts.
TEST(FermionPairingChecks, CountsPastU64) {
  // 21 lines have 21! pairings.
  const PairingFixture wide = pairing_class_fixture({21}, false);
  // 21! is about 5.1e19 and the largest u64 about 1.8e19. The overflow itself is the error, not a
  // mismatch with the declared count. The 42 sources are 21 lines with two ends each.
  EXPECT_EQ(outcome_of([&] { check_fermion_pairing_classes(wide.tables, wide.strings(), 42); }),
            test::invalid_argument("fermion class 0 pairing count exceeds u64"));
  // 20! fits; 20! * 4! does not.
  const PairingFixture many = pairing_class_fixture({20, 4}, false);
  // Taken alone, both classes are valid, so this check passes with 2 * (20 + 4) = 48 sources. The
  // overflow appears only when their counts are multiplied.
  EXPECT_EQ(outcome_of([&] { check_fermion_pairing_classes(many.tables, many.strings(), 48); }), test::ok());
  EXPECT_EQ(many.tables.pairing_classes[0].pairing_count, 2432902008176640000u);
  // The product is 20! after class 0 and would be about 5.8e19 after class 1, which is why the
  // message names class 1. The overflow is reported although the table holds no rules.
  EXPECT_EQ(outcome_of([&] { check_fermion_pairing_rules(many.tables, many.strings(), 48); }),
            test::invalid_argument("combined fermion-pairing rule count overflows u64 at class 1"));
}

}  // namespace
}  // namespace trindle
