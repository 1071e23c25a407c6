// The two captures' independence and the runtime-parameter values their contexts must carry: the
// seeded perturbation of each default, the probe contexts of each capture, and what makes two
// captures dependent or their parameter values stale.
#include "recurrence/numerical_evidence/capture_independence.hpp"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/numerical_evidence/number_texts.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace capture_independence_test {
namespace {

using test::integrity;
using test::ok;
using test::outcome_of;

// Checks seeded parameter probes from the arithmetic of one perturbed value up to the verdict on a
// whole pair of captures. The first tests pin the draw and the perturbation with exact fractions,
// then the context lists built from them, then the digest comparison. The last test feeds those
// same derived contexts into two synthetic captures, edits one property at a time and compares the
// outcome. The tests share kDefaults and seed 7, so changing either one moves the expected
// fractions as well.
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;
// Held as text because 2^67 does not fit in 64 bits; the expectations append it as the denominator
// of a fraction.
const std::string kTwoTo67 = "147573952589676412928";

UnboundedRational rational(std::string_view text) { return parse_canonical_decimal_rational(text, "value"); }

// Expectations compare this text rather than the rational itself, so they also pin that the
// fraction is reduced: -2^63 / 2^67 must read -1/16.
std::string text_of(const UnboundedRational& value) { return format_rational_text(value); }

TEST(CaptureIndependence, ADefaultIsPerturbedByItsSeededDraw) {
  // Seed 7, the candidate domain, context 2, parameter 0.
  const std::uint64_t u = parameter_probe_draw(7, kCandidateParameterProbeDomain, 2, 0);
  // The same draw in hex and in decimal. Subtracting 2^63 = 9223372036854775808 from the decimal
  // form leaves 3321259150716229221, the numerator expected below for a default of 0.
  EXPECT_EQ(u, 0xae177b99cd74d665u);
  EXPECT_EQ(u, 12544631187571005029u);
  EXPECT_EQ(text_of(perturbed_parameter_value(rational("0"), u)), "3321259150716229221/" + kTwoTo67);
  // m = |d| from 1 on: 5/2 + (5/2) r / 2^67, reduced; below 1, m = 1.
  EXPECT_EQ(text_of(perturbed_parameter_value(rational("2.5"), u)), "754476058701963210745/295147905179352825856");
  // With a default of 0 the scale is 1, so the result is the bare offset r / 2^67, which the next
  // two checks reuse.
  const UnboundedRational offset = perturbed_parameter_value(rational("0"), u);
  // The scale is |d|, not d: a positive offset moves -2.5 upwards, just as it moves 2.5 upwards.
  EXPECT_EQ(perturbed_parameter_value(rational("-2.5"), u), rational("-2.5") + rational("2.5") * offset);
  EXPECT_EQ(perturbed_parameter_value(rational("0.25"), u), rational("0.25") + offset);
  // r = u - 2^63, never 0.
  EXPECT_EQ(text_of(perturbed_parameter_value(rational("0"), kTwoTo63)), "1/" + kTwoTo67);
  // Both 2^63 and 2^63 + 1 give r = 1. The draw that would leave the default unchanged is mapped
  // onto its neighbour, so a perturbed value always differs from its default.
  EXPECT_EQ(text_of(perturbed_parameter_value(rational("0"), kTwoTo63 + 1)), "1/" + kTwoTo67);
  // The lowest draw gives r = -2^63 and so exactly -1/16; the highest, on the next line, gives r =
  // 2^63 - 1, just below 1/16. Relative to the scale, a perturbation stays within a sixteenth.
  EXPECT_EQ(text_of(perturbed_parameter_value(rational("0"), 0)), "-1/16");
  EXPECT_EQ(text_of(perturbed_parameter_value(rational("0"), ~std::uint64_t{0})), "9223372036854775807/" + kTwoTo67);
}

// Two perturbed parameters, one with the default 0 and one whose size exceeds 1, and a derived one
// that must keep its default. The tests address them by position, and the position also enters the
// draw.
const std::vector<RuntimeParameterDefault> kDefaults = {
    {rational("0"), std::string(kPerturbedParameterProbeRule)},
    {rational("2.5"), std::string(kPerturbedParameterProbeRule)},
    {rational("0"), std::string(kDerivedParameterProbeRule)},
};

TEST(CaptureIndependence, TheCandidatesFirstContextIsNominalAndDerivedParametersStayFixed) {
  // The last argument makes context 0 nominal. Only the candidate asks for it; the verification
  // capture is perturbed from its first context on.
  const auto candidate = derive_parameter_probe_contexts(kDefaults, 3, 7, kCandidateParameterProbeDomain, true);
  const auto verification = derive_parameter_probe_contexts(kDefaults, 3, 7, kVerificationParameterProbeDomain, false);
  ASSERT_EQ(candidate.size(), 3u);
  ASSERT_EQ(verification.size(), 3u);
  EXPECT_EQ(candidate[0], (std::vector<UnboundedRational>{rational("0"), rational("2.5"), rational("0")}));
  // Context 2 uses the draw for index 2, the one pinned in the first test. A nominal context 0
  // still takes up its index, so the later draws do not shift down.
  EXPECT_EQ(text_of(candidate[2][0]), "3321259150716229221/" + kTwoTo67);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(verification[i].size(), 3u);
    EXPECT_NE(verification[i][0], rational("0"));
    EXPECT_NE(verification[i][1], rational("2.5"));
    EXPECT_EQ(verification[i][2], rational("0"));
    EXPECT_EQ(candidate[i][2], rational("0"));
    // Recomputes the value from the draw for this domain, context and parameter position, which
    // ties the list builder to the two functions tested above.
    EXPECT_EQ(verification[i][1],
              perturbed_parameter_value(rational("2.5"), parameter_probe_draw(7, kVerificationParameterProbeDomain, i, 1)));
  }
  // The context index enters the draw, so two perturbed contexts of one capture differ.
  EXPECT_NE(candidate[1], candidate[2]);
  // No contexts requested gives an empty list, whereas no parameters gives one empty context for
  // each one requested.
  EXPECT_TRUE(derive_parameter_probe_contexts(kDefaults, 0, 7, kCandidateParameterProbeDomain, true).empty());
  EXPECT_EQ(derive_parameter_probe_contexts({}, 2, 7, kCandidateParameterProbeDomain, false),
            (std::vector<std::vector<UnboundedRational>>{{}, {}}));
}

TEST(CaptureIndependence, DigestListsAreDisjointWhenNoTextIsShared) {
  const std::vector<std::string> none;
  const std::vector<std::string> ab = {"a", "b"};
  EXPECT_TRUE(digest_lists_disjoint(none, none));
  EXPECT_TRUE(digest_lists_disjoint(none, ab));
  EXPECT_TRUE(digest_lists_disjoint(ab, none));
  // Texts are compared whole and with case: "ab" matches neither "a" nor "b", and "A" is not "a".
  EXPECT_TRUE(digest_lists_disjoint(ab, std::vector<std::string>{"c", "ab", "A"}));
  EXPECT_FALSE(digest_lists_disjoint(ab, std::vector<std::string>{"c", "b"}));
}

// Two captures of two points and three currents at their parameter probes, with no digest shared.
ValidatedNumericalCapture capture_of(const char* tag, bool candidate) {
  ValidatedNumericalCapture capture;
  capture.point_count = 2;
  capture.current_dimensions = {1, 2, 1};
  // Three default rows, one for each current dimension; the tests here use only how many there
  // are.
  capture.observation_rows.resize(3);
  for (int i = 0; i < 2; ++i) {
    // The tag keeps the two captures' digests apart, and the index keeps those within a capture
    // apart. The edits below create a clash by writing the other capture's text.
    capture.point_sha256s.push_back(fmt::format("{} point {}", tag, i));
    capture.kinematic_sha256s.push_back(fmt::format("{} kinematics {}", tag, i));
    capture.parameter_context_sha256s.push_back(fmt::format("{} parameters {}", tag, i));
  }
  // The flag selects both the domain and the nominal first context, the two ways in which the
  // captures' probes differ.
  capture.parameter_values = derive_parameter_probe_contexts(
      kDefaults, 2, 7, candidate ? kCandidateParameterProbeDomain : kVerificationParameterProbeDomain, candidate);
  return capture;
}

TEST(CaptureIndependence, CapturesMustShareCurrentsButNoProbeAndCarryTheirProbes) {
  // The unedited pair is accepted, so each failure below comes from its edit alone.
  const ValidatedNumericalCapture candidate = capture_of("c", true);
  const ValidatedNumericalCapture verification = capture_of("v", false);
  const auto verify = [](const ValidatedNumericalCapture& c, const ValidatedNumericalCapture& v, std::uint64_t seed = 7) {
    return outcome_of([&] { verify_capture_independence_and_parameter_probes(c, v, kDefaults, seed); });
  };
  EXPECT_EQ(verify(candidate, verification), ok());

  const test::Outcome dependent = integrity("candidate and verification raw captures are not independent");
  const test::Outcome stale = integrity("raw recurrence parameter contexts are stale or non-deterministic");
  // The edits change only the verification capture. Shared digests are planted at unlike
  // positions, such as candidate point 0 at verification point 1, so comparing index by index
  // would miss them. A context with a value too many or too few is stale, while dropping a whole
  // context is accepted: the number of contexts is not what this check judges.
  const struct {
    const char* name;
    std::function<void(ValidatedNumericalCapture&)> edit;
    test::Outcome outcome;
  } cases[] = {
      {"other dimensions", [](auto& v) { v.current_dimensions[1] = 1; }, dependent},
      {"one current fewer", [](auto& v) { v.current_dimensions.pop_back(); }, dependent},
      {"other row count", [](auto& v) { v.observation_rows.pop_back(); }, dependent},
      {"a shared point", [](auto& v) { v.point_sha256s[1] = "c point 0"; }, dependent},
      {"shared kinematics", [](auto& v) { v.kinematic_sha256s[0] = "c kinematics 1"; }, dependent},
      {"a shared parameter context", [](auto& v) { v.parameter_context_sha256s[0] = "c parameters 0"; }, dependent},
      {"dependent and stale: independence first",
       [](auto& v) {
         v.point_sha256s[0] = "c point 0";
         v.parameter_values[0][0] = rational("1");
       },
       dependent},
      {"a context one value long", [](auto& v) { v.parameter_values[1].push_back(rational("0")); }, stale},
      {"a context one value short", [](auto& v) { v.parameter_values[0].pop_back(); }, stale},
      {"a context fewer", [](auto& v) { v.parameter_values.pop_back(); }, ok()},
      {"a nominal first context", [](auto& v) { v.parameter_values[0] = capture_of("c", true).parameter_values[0]; }, stale},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a fresh copy, so no edit carries over into the next case.
    ValidatedNumericalCapture edited = verification;
    c.edit(edited);
    EXPECT_EQ(verify(candidate, edited), c.outcome);
  }
  // Swapped, each capture meets the other's domain and first-context rule.
  EXPECT_EQ(verify(verification, candidate), stale);
  // Both captures were derived with seed 7, so checking them with seed 8 expects other values.
  EXPECT_EQ(verify(candidate, verification, 8), stale);
  ValidatedNumericalCapture perturbed_first = candidate;
  // The replacement comes from the candidate's own domain and seed and is still stale, because the
  // candidate's context 0 must hold the plain defaults.
  perturbed_first.parameter_values[0] =
      derive_parameter_probe_contexts(kDefaults, 1, 7, kCandidateParameterProbeDomain, false)[0];
  EXPECT_EQ(verify(perturbed_first, verification), stale);
}

}  // namespace
}  // namespace capture_independence_test
}  // namespace trindle
