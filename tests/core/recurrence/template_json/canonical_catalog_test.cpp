// The canonical catalogs: each kind's order, positional IDs, and the closed-world lookups.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/template_json/canonical_catalog.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace canonical_catalog_test {
namespace {

// Wraps a whole message as the expected failure, so the tables below compare the complete text,
// quoting and escapes included.
test::Outcome canonical_invalid(std::string message) { return test::invalid_argument(std::move(message)); }

// Taking a std::set means equal values are gone and the rest are sorted by T's own less-than
// before the catalog is built. Only the entries are returned, so tests of order need not look at
// the index. The label "test catalog" does not matter here.
template <typename T>
std::vector<T> canonical_entries(std::set<T> values) {
  return build_canonical_catalog(std::move(values), "test catalog").entries;
}

// The inputs are given out of order on purpose, and each expected vector lists every entry in its
// catalog position. A change in the comparison of any kind would move the IDs that other records
// store as positions.
TEST(CanonicalCatalog, EachKindInItsOrder) {
  using U32s = std::vector<std::uint32_t>;
  using I32s = std::vector<std::int32_t>;
  // A proper prefix first; the order inside a sequence is kept, so (1, 2) and (2, 1) are two entries.
  EXPECT_EQ(canonical_entries<U32s>({{1, 0}, {1}, {2, 1}, {1, 2}, {4294967295u}, {4294967294u, 7}, {}}),
            (std::vector<U32s>{{}, {1}, {1, 0}, {1, 2}, {2, 1}, {4294967294u, 7}, {4294967295u}}));
  // The elements compare as signed numbers. Compared as unsigned bit patterns, {0} and {0, -1}
  // would come first and {-1} last. The lowest value is written as -2147483647 - 1 because
  // 2147483648 does not fit in an int.
  EXPECT_EQ(canonical_entries<I32s>({{0}, {-1}, {0, -1}, {-2147483647 - 1}}),
            (std::vector<I32s>{{-2147483647 - 1}, {-1}, {0}, {0, -1}}));
  // Texts by their UTF-8 bytes: "Z" before "a", "a" before "ab", ASCII before "é".
  EXPECT_EQ(canonical_entries<std::string>({"\xC3\xA9", "ab", "a", "Z", ""}),
            (std::vector<std::string>{"", "Z", "a", "ab", "\xC3\xA9"}));
  // Quantum-number flows: the empty flow first, then pair by pair, name before value.
  EXPECT_EQ(canonical_entries<QuantumNumberFlow>({{{"q", "1"}}, {}, {{"c", "2"}, {"q", "1"}}, {{"c", "2"}}}),
            (std::vector<QuantumNumberFlow>{{}, {{"c", "2"}}, {{"c", "2"}, {"q", "1"}}, {{"q", "1"}}}));
  // Coupling-order sets: orders compared as unsigned.
  EXPECT_EQ(canonical_entries<CouplingOrderSet>({{{"QCD", 4294967295u}}, {{"QCD", 2}}, {{"QCD", 2}, {"QED", 0}}}),
            (std::vector<CouplingOrderSet>{{{"QCD", 2}}, {{"QCD", 2}, {"QED", 0}}, {{"QCD", 4294967295u}}}));
  // Factors by value first: -1/2 before 1/3 before 1/2 (texts second).
  const auto key = [](std::string rn, std::string rd) { return catalog_factor_key({rn, rd, "0", "1"}); };
  const std::vector<CatalogFactorKey> factors = canonical_entries<CatalogFactorKey>({key("1", "2"), key("-1", "2"), key("1", "3")});
  // A wrong size ends the test here, since the indexed reads below would otherwise run past the
  // end.
  ASSERT_EQ(factors.size(), 3u);
  EXPECT_EQ(factors[0].texts[0], "-1");
  EXPECT_EQ(factors[1].texts[1], "2");
  EXPECT_EQ(factors[2].texts[1], "3");
}

TEST(CanonicalCatalog, ClosedWorldLookups) {
  // An ID is the position after sorting and not the position in the argument: "b" is given first,
  // yet "a" takes 0 and "b" takes 1.
  const CanonicalCatalog<std::string> strings = build_canonical_catalog<std::string>({"b", "a"}, "string catalog");
  // The dereference relies on the text being a well-formed digest, which 64 lowercase hex digits
  // are.
  const CanonicalCatalog<Sha256Digest> digests =
      build_canonical_catalog<Sha256Digest>({*sha256_from_lower_hex(std::string(64, 'a'))}, "digest catalog");
  const CanonicalCatalog<CatalogFactorKey> factors =
      build_canonical_catalog<CatalogFactorKey>({catalog_factor_key({"1", "2", "0", "1"})}, "factor catalog");
  // Holds no entries at all, so even the empty sequence has no ID in it; the last case below
  // depends on that.
  const CanonicalCatalog<std::vector<std::uint32_t>> empty = build_canonical_catalog<std::vector<std::uint32_t>>({}, "x");
  EXPECT_EQ(canonical_string_id(strings, "b"), 1u);
  // No value is an accepted input and maps to the marker kAbsentCatalogId. A value that is present
  // but not in the catalog is an error, as the second case below shows.
  EXPECT_EQ(optional_canonical_string_id(strings, std::nullopt), kAbsentCatalogId);
  EXPECT_EQ(canonical_digest_id(digests, std::string(64, 'a')), 0u);
  EXPECT_EQ(canonical_exact_factor_id(factors, {"1", "2", "0", "1"}), 0u);
  // Malformed input and a missing entry give different messages. Digests of 63 or 65 characters,
  // or in upper case, are refused for their form, while 64 times "b" is well formed and merely
  // absent. The factor 2/4 equals the stored 1/2 in value, but is refused as not reduced instead
  // of being matched. Texts are quoted with escapes, so a trailing newline shows as a backslash
  // and an n.
  const struct {
    std::string name;
    std::function<void()> lookup;
    test::Outcome expected;
  } cases[] = {
      {"absent text", [&] { canonical_string_id(strings, "c\n"); },
       canonical_invalid("string \"c\\n\" is absent from the canonical catalog")},
      {"absent optional text present", [&] { optional_canonical_string_id(strings, std::string("c")); },
       canonical_invalid("string \"c\" is absent from the canonical catalog")},
      {"upper-case digest present in value", [&] { canonical_digest_id(digests, std::string(64, 'A')); },
       canonical_invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      {"digest of 63", [&] { canonical_digest_id(digests, std::string(63, 'a')); },
       canonical_invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      {"digest of 65", [&] { canonical_digest_id(digests, std::string(65, 'a')); },
       canonical_invalid("digest catalog lookup must be a lowercase SHA-256 digest")},
      {"absent digest", [&] { canonical_digest_id(digests, std::string(64, 'b')); },
       canonical_invalid("digest is absent from its canonical catalog")},
      {"absent factor", [&] { canonical_exact_factor_id(factors, {"1", "3", "0", "1"}); },
       canonical_invalid("exact factor is absent from its canonical catalog")},
      {"factor not reduced", [&] { canonical_exact_factor_id(factors, {"2", "4", "0", "1"}); },
       canonical_invalid("exact complex rational components are not canonical reduced decimals")},
      {"empty catalog", [&] { canonical_catalog_id(empty, std::vector<std::uint32_t>{}, "closure input states"); },
       canonical_invalid("closure input states is absent from its canonical catalog")},
  };
  for (const auto& c : cases) EXPECT_EQ(test::outcome_of(c.lookup), c.expected) << c.name;
  // A failed lookup never grows a catalog.
  EXPECT_EQ(strings.entries.size(), 2u);
  // The index is checked beside the entries because a lookup that inserted its key on a miss would
  // grow the index alone.
  EXPECT_EQ(strings.index.size(), 2u);
}

TEST(CanonicalCatalog, RecordsByNameAndShortEnumerations) {
  const RecordNameMap names = {{"p0", 0}, {"p1", 1}};
  EXPECT_EQ(named_record_ids(names, std::vector<std::string>{}, "parameter dependency"), std::vector<std::uint32_t>{});
  // IDs come back in the order of the request, not of the map: p1 then p0 gives 1 then 0.
  EXPECT_EQ(named_record_ids(names, std::vector<std::string>{"p1", "p0"}, "parameter dependency"),
            (std::vector<std::uint32_t>{1, 0}));
  // The optional lookup takes the name before the map, the reverse of named_record_ids.
  EXPECT_EQ(optional_named_record_id(std::nullopt, names, "source mass parameter"), kAbsentCatalogId);
  EXPECT_EQ(optional_named_record_id(std::string("p1"), names, "source mass parameter"), 1u);
  // A missing kind passes through as none, whereas an empty text counts as a kind and is refused
  // below.
  EXPECT_EQ(parse_lc_color_component_kind(std::nullopt, "LC witness component kind"), std::nullopt);
  EXPECT_EQ(parse_lc_color_component_kind(std::string("trace"), "LC witness component kind"), std::uint8_t{2});
  EXPECT_EQ(parse_catalog_enum("coupling-imag", kOutputFactorSources, "closure output-factor source"), 2);
  // Matching is exact, with no folding of case, trimming of blanks or swapping of underscore and
  // hyphen. One unknown name fails the whole list, even after "p0" has been found. The optional
  // lookup reports the role but leaves the name out of its message.
  const struct {
    std::string name;
    std::function<void()> call;
    test::Outcome expected;
  } cases[] = {
      {"second name unknown", [&] { named_record_ids(names, std::vector<std::string>{"p0", "q\""}, "closure input state"); },
       canonical_invalid("unknown closure input state \"q\\\"\"")},
      {"unknown optional", [&] { optional_named_record_id(std::string("x"), names, "source width parameter"); },
       canonical_invalid("unknown source width parameter")},
      {"Trace", [&] { parse_lc_color_component_kind(std::string("Trace"), "LC witness component kind"); },
       canonical_invalid("unsupported LC witness component kind \"Trace\"")},
      {"trace and a blank", [&] { parse_lc_color_component_kind(std::string("trace "), "LC witness component kind"); },
       canonical_invalid("unsupported LC witness component kind \"trace \"")},
      {"empty kind", [&] { parse_lc_color_component_kind(std::string(), "LC source-seed component kind"); },
       canonical_invalid("unsupported LC source-seed component kind \"\"")},
      {"callable kind", [&] { parse_catalog_enum("prepared_kernel", kEvaluatorCallableKinds, "evaluator callable kind"); },
       canonical_invalid("unsupported evaluator callable kind \"prepared_kernel\"")},
  };
  for (const auto& c : cases) EXPECT_EQ(test::outcome_of(c.call), c.expected) << c.name;
}

}  // namespace
}  // namespace canonical_catalog_test
}  // namespace trindle
