/*
 * Checks how a textual request is resolved to one process of an artifact manifest. The first tests
 * pin the building blocks: splitting and lower-casing tokens, parsing an expression around its
 * arrow, pairing the particles of one side, and keeping the least displaced matches. The later
 * ones build small manifests in memory and run the whole selection: by id, by expression as
 * written, by alias expression, by permutation within a side, and by default. Successful results
 * go through the two expect helpers or field checks, while refusals are mostly compared as exact
 * message text.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "artifact/manifest.hpp"
#include "artifact/process_selection.hpp"
#include "common/error.hpp"

namespace trindle {
namespace {

using Strings = std::vector<std::string>;
using Pdgs = std::vector<std::int32_t>;
using Permutation = std::vector<std::uint64_t>;

// The values are placed by position, so the argument order here has to follow the member order of
// the aggregate. The permutation is taken as given; nothing checks it against the codes.
ProcessAlias make_alias(std::string id, std::string expression, Pdgs pdgs, Permutation permutation) {
  return ProcessAlias{std::move(id), std::move(expression), std::move(pdgs), std::move(permutation)};
}

// Processes built here share the same colour accuracy, physics path and capability, so two of them
// can differ only in id, expression, codes and aliases. Tests that compare whole processes depend
// on those four to tell them apart.
ArtifactProcess make_process(std::string id, std::string expression, Pdgs pdgs,
                             std::vector<ProcessAlias> aliases = {}) {
  // Designated initializers must appear in the order in which the members are declared; reordering
  // the struct breaks the build here instead of silently swapping strings.
  return ArtifactProcess{
      .id = std::move(id),
      .expression = std::move(expression),
      .color_accuracy = "lc",
      .external_pdgs = std::move(pdgs),
      .physics_path = "processes/physics.json",
      .required_runtime_capabilities = {"trindle.eager-dag.complex-f64.v1"},
      .aliases = std::move(aliases),
  };
}

// With processes alone this gives a process set that has no default id, which is what most tests
// need. Other manifest members keep their default values.
ArtifactManifest make_manifest(std::vector<ArtifactProcess> processes,
                               std::optional<std::string> default_id = std::nullopt,
                               ArtifactKind kind = ArtifactKind::ProcessSet) {
  ArtifactManifest manifest;
  manifest.kind = kind;
  manifest.processes = std::move(processes);
  manifest.default_process_id = std::move(default_id);
  return manifest;
}

// Two processes, the first with an alias that swaps its incoming legs.
ArtifactManifest lepton_manifest() {
  return make_manifest({
      make_process("ee_mumu", "e+ e- > mu+ mu-", {-11, 11, -13, 13},
                   {make_alias("ee_mumu.swapped", "e- e+ > mu+ mu-", {11, -11, -13, 13}, {1, 0, 2, 3})}),
      make_process("gg_ttx", "g g > t t~", {21, 21, 6, -6}),
  });
}

// The selection's message, or "" when it selects something; checks the kind on the way.
std::string selection_failure(const ArtifactManifest& manifest, std::optional<std::string_view> request) {
  // The selected value is dropped because callers want only the text. An exception of another type
  // is not caught, so it escapes and fails the calling test.
  try {
    select_artifact_process(manifest, request);
  } catch (const TrindleError& e) {
    // A non-fatal check is needed because the fatal ASSERT macros return without a value and do
    // not compile in a function that returns a string. The message is still returned, so the
    // caller's comparison runs too.
    EXPECT_EQ(e.kind(), ErrorKind::Selector) << e.message();
    return e.message();
  }
  return "";
}

// Expects a process chosen by its own id or expression: no alias, the stored texts and codes, and
// legs in their own order. The expected permutation is built from the number of codes, so four
// codes give {0, 1, 2, 3}.
void expect_direct(const ProcessSelection& s, const ArtifactProcess& process) {
  EXPECT_EQ(s.process, process);
  EXPECT_EQ(s.alias, std::nullopt);
  EXPECT_EQ(s.selected_id, process.id);
  EXPECT_EQ(s.expression, process.expression);
  EXPECT_EQ(s.external_pdgs, process.external_pdgs);
  Permutation identity;
  for (std::uint64_t k = 0; k < process.external_pdgs.size(); ++k) identity.push_back(k);
  EXPECT_EQ(s.external_permutation, identity);
  EXPECT_FALSE(s.permutation_match);
}

// Expects the alias's stored texts, codes and permutation next to the process that owns it. The
// match flag stays false even for a stored permutation such as {1, 0, 2, 3}, since it marks only
// reorderings worked out from the request.
void expect_through_alias(const ProcessSelection& s, const ArtifactProcess& process, const ProcessAlias& alias) {
  EXPECT_EQ(s.process, process);
  EXPECT_EQ(s.alias, alias);
  EXPECT_EQ(s.selected_id, alias.id);
  EXPECT_EQ(s.expression, alias.expression);
  EXPECT_EQ(s.external_pdgs, alias.external_pdgs);
  EXPECT_EQ(s.external_permutation, alias.external_permutation);
  EXPECT_FALSE(s.permutation_match);
}

// The tables below are Unicode 15.0's: the ICU loaded at run time must be the one they were written for.
TEST(ProcessSelectionTokens, UnicodeVersionIsTheOneTheRulesWereWrittenFor) {
  // ICU fills four version fields, and only major and minor are compared, so a 15.0 update release
  // passes. If this test fails, failures in the token tests may come from different character data
  // and not from the selection code.
  UVersionInfo version;
  u_getUnicodeVersion(version);
  EXPECT_EQ(version[0], 15);
  EXPECT_EQ(version[1], 0);
}

TEST(ProcessSelectionTokens, SplitAtUnicodeWhiteSpaceAndLowerCase) {
  // Hex escapes take as many hex digits as follow, so the literal with the stray bytes is split
  // before "B"; joined, the B would become part of the escape. That B sits after an incomplete
  // lead byte and must still be lower-cased to b.
  const struct {
    std::string_view text;
    Strings tokens;
  } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"  U  u~\t>\nD\v\fd~  ", {"u", "u~", ">", "d", "d~"}},
      // No-break space, ogham space mark, em space, line separator, ideographic space, NEL.
      {"a\u00A0b\u1680c\u2003d\u2028e\u3000f\u0085g", {"a", "b", "c", "d", "e", "f", "g"}},
      // Zero-width space and word joiner are not white space.
      {"a\u200Bb\u2060c", {"a\u200Bb\u2060c"}},
      {"a>b", {"a>b"}},
      // Full mapping: one capital becomes two code points.
      {"\u0130", {"i\u0307"}},
      // Final sigma: a capital sigma that ends a word becomes the final form.
      {"\u039F\u0394\u039F\u03A3 \u03A3\u0391 \u03A3", {"\u03BF\u03B4\u03BF\u03C2", "\u03C3\u03B1", "\u03C3"}},
      // Bytes that are not UTF-8 stay as they are, inside their token.
      {"A\xFF\xC3" "B \xE2\x80", {"a\xFF\xC3" "b", "\xE2\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(process_expression_tokens(c.text), c.tokens);
  }
  // Normalizing joins the lower-cased tokens with single spaces and leaves none at the ends, so
  // spellings that differ only in white space or case become equal strings.
  EXPECT_EQ(normalize_process_expression("\tE+  e-\u3000>  MU+ mu- "), "e+ e- > mu+ mu-");
}

TEST(ProcessSelectionTokens, ConcreteExpressions) {
  const std::optional<ConcreteProcessExpression> parsed = parse_concrete_process_expression(" G\tg >  T t~ H");
  // Fatal, because the lines below dereference the optional.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->incoming, (Strings{"g", "g"}));
  EXPECT_EQ(parsed->outgoing, (Strings{"t", "t~", "h"}));
  EXPECT_EQ(parsed->canonical, "g g > t t~ h");

  const std::optional<ConcreteProcessExpression> minimal = parse_concrete_process_expression("a > b");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->canonical, "a > b");

  // The arrow counts only as a token of its own: "a>b" is one token and "a >b" ends in the token
  // ">b", so neither has an arrow. The others have no arrow, two arrows, or an empty side.
  for (std::string_view text : {"", "   ", "a b c", "a>b", "a >b", "a > b > c", "> a b", "a b >", ">"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_concrete_process_expression(text), std::nullopt);
  }
}

TEST(ProcessSelectionPermutation, SideMatchingPairsEqualParticlesInOrder) {
  // Entry i of the result is the caller's position of process particle i, plus the offset. For {a,
  // b, c} against {c, a, b}, a is at 1, b at 2 and c at 0, giving {1, 2, 0}. A caller position is
  // used once, so {a, a} against {a, b} finds no partner for the second a and gives no result.
  const struct {
    Strings process_side;
    Strings caller_side;
    std::uint64_t offset;
    std::optional<Permutation> positions;
  } cases[] = {
      {{"a", "b"}, {"a", "b"}, 0, Permutation{0, 1}},
      {{"a", "b", "c"}, {"c", "a", "b"}, 0, Permutation{1, 2, 0}},
      {{"g", "g"}, {"g", "g"}, 2, Permutation{2, 3}},
      {{"g", "u", "g"}, {"g", "g", "u"}, 5, Permutation{5, 7, 6}},
      {{"a", "b"}, {"a", "c"}, 0, std::nullopt},
      {{"a", "a"}, {"a", "b"}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_side_permutation(c.process_side, c.caller_side, c.offset), c.positions);
  }
}

TEST(ProcessSelectionPermutation, DisplacementTieBreakHelpers) {
  // With no matches there is no minimum, and the result is empty instead of zero, which would read
  // as an unmoved match.
  EXPECT_EQ(min_permutation_displacement({}), std::nullopt);

  auto match = [](std::string id, Permutation permutation) {
    ProcessSelection s;
    s.selected_id = std::move(id);
    s.external_permutation = std::move(permutation);
    s.permutation_match = true;
    return s;
  };
  std::vector<ProcessSelection> matches = {
      match("four", {1, 0, 3, 2}), match("two-a", {0, 1, 3, 2}), match("three", {2, 0, 1, 3}),
      match("two-b", {1, 0, 2, 3}),
  };
  // The two matches that swap a single neighbouring pair share the minimum of 2. Both must
  // survive, in their original order, since a tie has to remain visible to be reported as
  // ambiguous.
  EXPECT_EQ(min_permutation_displacement(matches), 2u);
  retain_least_displaced_matches(matches, 2);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].selected_id, "two-a");
  EXPECT_EQ(matches[1].selected_id, "two-b");
}

TEST(ProcessSelectionById, ProcessAndAliasIds) {
  const ArtifactManifest manifest = lepton_manifest();
  // These references point into the manifest, which therefore has to outlive them.
  const ArtifactProcess& ee = manifest.processes[0];
  const ArtifactProcess& gg = manifest.processes[1];

  expect_direct(select_artifact_process(manifest, "gg_ttx"), gg);
  expect_direct(select_artifact_process(manifest, "ee_mumu"), ee);
  expect_through_alias(select_artifact_process(manifest, "ee_mumu.swapped"), ee, ee.aliases[0]);

  // The result owns its copies.
  ProcessSelection kept;
  {
    // This manifest is destroyed before the result is inspected, so a selection that kept views or
    // pointers into it would dangle. The check then compares with the equal process in the outer
    // manifest.
    const ArtifactManifest temporary = lepton_manifest();
    kept = select_artifact_process(temporary, "ee_mumu.swapped");
  }
  expect_through_alias(kept, ee, ee.aliases[0]);
}

TEST(ProcessSelectionByExpression, WhiteSpaceAndCaseVariations) {
  const ArtifactManifest manifest = lepton_manifest();
  const ArtifactProcess& ee = manifest.processes[0];
  const ArtifactProcess& gg = manifest.processes[1];

  for (std::string_view request : {"g g > t t~", "  G\tg\n>  T   T~ ", "G\u3000G > t\u00A0t~"}) {
    SCOPED_TRACE(request);
    expect_direct(select_artifact_process(manifest, request), gg);
  }
  // An alias's expression as written gives the alias selection, with the stored texts.
  expect_through_alias(select_artifact_process(manifest, "E-  E+ >\tMU+ Mu-"), ee, ee.aliases[0]);
}

TEST(ProcessSelectionByExpression, NonAsciiLowerCasingWithFinalSigma) {
  // A particle named with a capital sigma at its end: it lower-cases to the final form.
  const ArtifactManifest manifest = make_manifest({
      make_process("p_sigma", "\u03A3\u039F\u03A3 \u03A3 > x y", {1, 2, 3, 4}),
      make_process("other", "a b > c d", {5, 6, 7, 8}),
  });
  // The capital sigma ending the stored first word lower-cases to the final form, as this request
  // spells it. The lone sigma has no letter before it and becomes the ordinary form.
  expect_direct(select_artifact_process(manifest, "\u03C3\u03BF\u03C2 \u03C3 > X Y"), manifest.processes[0]);
  expect_direct(select_artifact_process(manifest, "\u03A3\u03BF\u03C2 \u03A3 > x Y"), manifest.processes[0]);
  // The non-final form does not match the final one.
  EXPECT_EQ(selection_failure(manifest, "\u03C3\u03BF\u03C3 \u03C3 > x y"),
            "unknown process id, alias id, or concrete process expression \"\u03C3\u03BF\u03C3 \u03C3 > x y\"");
}

TEST(ProcessSelectionByExpression, AsWrittenComesBeforeAliasesAndPermutations) {
  // P2's expression is also P1's alias's expression and a permutation of P1's.
  const ArtifactManifest manifest = make_manifest({
      make_process("p1", "a b > c", {1, 2, 3}, {make_alias("p1.ba", "b a > c", {2, 1, 3}, {1, 0, 2})}),
      make_process("p2", "b a > c", {2, 1, 3}),
  });
  // Three rules could answer this request: p2 as written, p1's alias, and p1 with its incoming
  // legs swapped. The process's own expression wins, so the result is no ambiguity error.
  expect_direct(select_artifact_process(manifest, "B A > C"), manifest.processes[1]);
  expect_direct(select_artifact_process(manifest, "a b > c"), manifest.processes[0]);
}

TEST(ProcessSelectionByPermutation, PermutedConcreteExpressions) {
  // The permutation maps process legs to request positions, and the codes are listed in request
  // order. In the cycle case, c, d and e with codes 3, 4 and 5 go to positions 3, 4 and 2, so the
  // outgoing codes read {5, 3, 4}. Reversing the mapping would still pass the plain swaps, which
  // are their own inverse; the cycle tells the two directions apart.
  const struct {
    std::vector<ArtifactProcess> processes;
    std::string_view request;
    std::string_view selected_id;
    Permutation permutation;
    Pdgs pdgs;
    std::string_view expression;
  } cases[] = {
      // Incoming legs swapped; the expression is the canonical form of the request.
      {{make_process("abc", "a b > c", {1, 2, 3})}, "B  a >\tC", "abc", {1, 0, 2}, {2, 1, 3}, "b a > c"},
      // Outgoing positions carry the incoming count as offset.
      {{make_process("abcd", "a b > c d", {1, 2, 3, 4})}, "a b > d c", "abcd", {0, 1, 3, 2}, {1, 2, 4, 3},
       "a b > d c"},
      // Identical particles keep their order (their codes show which is which).
      {{make_process("xygg", "x y > g g", {1, 2, 21, 22})}, "y x > g g", "xygg", {1, 0, 2, 3}, {2, 1, 21, 22},
       "y x > g g"},
      {{make_process("cycle", "a b > c d e", {1, 2, 3, 4, 5})}, "b a > e c d", "cycle", {1, 0, 3, 4, 2},
       {2, 1, 5, 3, 4}, "b a > e c d"},
      // Least displacement wins, in either manifest order: 4 for p1, 2 for p2.
      {{make_process("p1", "a b > c d", {1, 2, 3, 4}), make_process("p2", "b a > c d", {2, 1, 3, 4})},
       "b a > d c", "p2", {0, 1, 3, 2}, {2, 1, 4, 3}, "b a > d c"},
      {{make_process("p2", "b a > c d", {2, 1, 3, 4}), make_process("p1", "a b > c d", {1, 2, 3, 4})},
       "b a > d c", "p2", {0, 1, 3, 2}, {2, 1, 4, 3}, "b a > d c"},
      // A permutation match is preferred over a process that would need a side change.
      {{make_process("cross", "a c > b d", {1, 3, 2, 4}), make_process("perm", "a b > c d", {1, 2, 3, 4})},
       "b a > d c", "perm", {1, 0, 3, 2}, {2, 1, 4, 3}, "b a > d c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const ArtifactManifest manifest = make_manifest(c.processes);
    const ProcessSelection s = select_artifact_process(manifest, c.request);
    EXPECT_EQ(s.process.id, c.selected_id);
    EXPECT_EQ(s.alias, std::nullopt);
    EXPECT_EQ(s.selected_id, c.selected_id);
    EXPECT_EQ(s.expression, c.expression);
    EXPECT_EQ(s.external_permutation, c.permutation);
    EXPECT_EQ(s.external_pdgs, c.pdgs);
    // The flag sets these results apart from direct and alias matches, whose permutation is the
    // identity or the stored one.
    EXPECT_TRUE(s.permutation_match);
  }
}

TEST(ProcessSelectionDefault, PerArtifactKind) {
  const ArtifactProcess only = make_process("only", "a b > c", {1, 2, 3});
  // A lone process is selected without a default id, whichever kind the artifact has.
  for (ArtifactKind kind : {ArtifactKind::Process, ArtifactKind::ProcessSet}) {
    expect_direct(select_artifact_process(make_manifest({only}, std::nullopt, kind), std::nullopt), only);
  }

  ArtifactManifest set = lepton_manifest();
  EXPECT_EQ(selection_failure(set, std::nullopt),
            "this process-set artifact has no default process; select a process or alias id");
  // An empty set fails with the same message as one that holds several processes and no default.
  set.processes.clear();
  EXPECT_EQ(selection_failure(set, std::nullopt),
            "this process-set artifact has no default process; select a process or alias id");

  // Rebuilt because the processes were just cleared. The default id may name a process or an
  // alias, and an alias default brings its stored permutation along.
  set = lepton_manifest();
  set.default_process_id = "gg_ttx";
  expect_direct(select_artifact_process(set, std::nullopt), set.processes[1]);
  set.default_process_id = "ee_mumu.swapped";
  expect_through_alias(select_artifact_process(set, std::nullopt), set.processes[0], set.processes[0].aliases[0]);
  // A request overrides the default; an empty one too.
  expect_direct(select_artifact_process(set, "ee_mumu"), set.processes[0]);
  // Only an absent request falls back to the default or to the lone process. An empty string
  // counts as a request for an id that does not exist, so it fails in both manifests.
  for (const ArtifactManifest& manifest : {set, make_manifest({only})}) {
    EXPECT_EQ(selection_failure(manifest, ""), "unknown process id or alias id \"\"");
  }
}

TEST(ProcessSelectionFailure, MessagesQuoteTheRequestAsGiven) {
  const ArtifactManifest manifest = lepton_manifest();
  // A '>' anywhere in the request decides the wording: without one the request is reported as an
  // id, with one as an expression, even for "a>b" where it is no separate token. Ids are
  // case-sensitive, so "GG_TTX" does not find "gg_ttx". The quoted text keeps the request's case
  // and spacing, with tabs and quotes escaped.
  const struct {
    std::string_view request;
    std::string_view message;
  } cases[] = {
      {"", "unknown process id or alias id \"\""},
      {" \t ", "unknown process id or alias id \" \\t \""},
      {"GG_TTX", "unknown process id or alias id \"GG_TTX\""},
      {"say \"hi\"", "unknown process id or alias id \"say \\\"hi\\\"\""},
      {"a>b", "concrete process expression \"a>b\" must contain one '>' with at least one particle on each side"},
      {"g g > t > t~",
       "concrete process expression \"g g > t > t~\" must contain one '>' with at least one particle on each side"},
      {"> g g", "concrete process expression \"> g g\" must contain one '>' with at least one particle on each side"},
      {"g g >", "concrete process expression \"g g >\" must contain one '>' with at least one particle on each side"},
      {"G g > b B~", "unknown process id, alias id, or concrete process expression \"G g > b B~\""},
      {"g g > t t~ h", "unknown process id, alias id, or concrete process expression \"g g > t t~ h\""},
      {"g g > t", "unknown process id, alias id, or concrete process expression \"g g > t\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(selection_failure(manifest, c.request), c.message);
  }
  // With no processes to compare against, a well-formed expression is reported as unknown, like
  // any other that matches nothing.
  EXPECT_EQ(selection_failure(make_manifest({}), "a > b"),
            "unknown process id, alias id, or concrete process expression \"a > b\"");
}

TEST(ProcessSelectionFailure, AmbiguityListsSortedIds) {
  // Ids listed in byte order, not manifest order: "p10" < "p2" and a prefix comes first.
  const ArtifactManifest same_expression = make_manifest({
      make_process("p2", "a b > c", {1, 2, 3}),
      make_process("p10", "a b > c", {1, 2, 3}),
      make_process("p1", "A B > C", {1, 2, 3}),
  });
  // The third process is stored in capitals and still counts, because stored expressions are
  // normalized as well. Several matches as written are an error, not a reason to pick the first.
  EXPECT_EQ(selection_failure(same_expression, "a  b > c"),
            "process expression \"a  b > c\" is ambiguous; select one of these stable ids: p1, p10, p2");

  const ArtifactManifest same_alias_expression = make_manifest({
      make_process("p", "a b > c", {1, 2, 3}, {make_alias("p.swap", "b a > c", {2, 1, 3}, {1, 0, 2})}),
      make_process("q", "d e > c", {4, 5, 3}, {make_alias("b-a", "B A > C", {2, 1, 3}, {1, 0, 2})}),
  });
  // No process has this expression itself, so the aliases decide. The ids listed are those of the
  // aliases, not of the processes that own them.
  EXPECT_EQ(selection_failure(same_alias_expression, "b a > c"),
            "process expression \"b a > c\" is ambiguous; select one of these stable ids: b-a, p.swap");

  // Both match with displacement 2.
  const ArtifactManifest tied = make_manifest({
      make_process("p2", "a b > c d", {1, 2, 3, 4}),
      make_process("p1", "b a > d c", {2, 1, 4, 3}),
  });
  // For p2 the incoming pair is swapped, {1, 0, 2, 3}; for p1 the outgoing pair, {0, 1, 3, 2}.
  // Neither is less displaced, so no winner is chosen.
  EXPECT_EQ(selection_failure(tied, "b a > c d"),
            "process expression \"b a > c d\" is permutation-ambiguous; select one of these stable ids: p1, p2");
}

TEST(ProcessSelectionFailure, ParticleCrossingTheArrow) {
  const ArtifactManifest manifest = make_manifest({
      make_process("zz", "a b > c d", {1, 2, 3, 4}),
      make_process("other", "a b > c e", {1, 2, 3, 5}),
      make_process("aa", "a > b c d", {1, 2, 3, 4}),
  });
  // Builds the expected text with the request inserted unescaped, which works because the requests
  // below contain nothing that quoting would change.
  auto message = [](std::string_view request, std::string_view ids) {
    return fmt::format(
        "process expression \"{}\" would move a particle across the '>' boundary; only permutations within the "
        "incoming and outgoing sides are supported (matching stable ids: {})",
        request, ids);
  };
  // Equal side lengths that do not match, and unequal side lengths.
  EXPECT_EQ(selection_failure(manifest, "a c > b d"), message("a c > b d", "aa, zz"));
  // The sides hold one and three particles, as in aa, yet a and d would have to trade sides. Both
  // listed processes have the same four particles as the request; the one with e does not and is
  // left out.
  EXPECT_EQ(selection_failure(manifest, "d > C b a"), message("d > C b a", "aa, zz"));
  EXPECT_EQ(selection_failure(manifest, "a b c > e"), message("a b c > e", "other"));
}

TEST(ProcessSelectionFailure, InconsistentManifestIsRefusedWithoutOverrun) {
  // Not a validated manifest: three particles in the expression, two codes.
  const ArtifactManifest manifest = make_manifest({make_process("short", "a b > c", {1, 2})});
  try {
    select_artifact_process(manifest, "b a > c");
    // Reached only when nothing was thrown; without it, a selection that wrongly succeeds would
    // pass.
    ADD_FAILURE();
  } catch (const TrindleError& e) {
    // Caught here and not through the shared failure helper, which expects the selector kind: the
    // fault lies in the manifest, not in the request.
    EXPECT_EQ(e.kind(), ErrorKind::Internal);
  }
}

}  // namespace
}  // namespace trindle
