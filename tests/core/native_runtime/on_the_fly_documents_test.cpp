// The benchmark context and selector-ordinal documents of an on-the-fly runtime over a three-gluon
// selector domain (eight helicities, the flows "flow:1,2,3" and "flow:1,3,2").
#include "engine/on_the_fly/runtime/on_the_fly_documents.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::on_the_fly_documents_test {

// Built on the first call and then shared by const reference, so no test can alter the domain that
// another one reads.
const OnTheFlySelectorDomain& domain() {
  static const OnTheFlySelectorDomain three = build_selector_domain(test::gluon_process_seed(3), {});
  return three;
}

using Texts = std::vector<std::string>;

// `contracted` comes last here so that most calls can omit it, while the function under test takes
// it before the two selections. An absent axis is passed as `std::nullopt`.
std::string ordinals(RequestedSelection helicities, RequestedSelection colors, bool contracted = false) {
  return on_the_fly_selector_ordinals_json(domain(), contracted, helicities, colors);
}

// The three strings reach the context document unchanged, as `process_id`, `process_expression`
// and `color_accuracy`.
constexpr OnTheFlyDocumentIdentity kIdentity = {"gg_g", "g g > g", "lc"};

std::string context(RequestedSelection selectors, bool contracted = false) {
  return on_the_fly_benchmark_context_json(kIdentity, domain(), contracted, selectors);
}

TEST(OnTheFlySelectorOrdinals, GivenIdsInOrderWithDuplicatesAndNullForAnAbsentAxis) {
  // An ordinal reads the helicities as binary digits, -1 as 0 and +1 as 1, with the last leg the
  // fastest: `h:+1,+1,+1` is 4 + 2 + 1 = 7 and `h:-1,-1,-1` is 0. The repeated ID must show up
  // twice in the result.
  const Texts helicities = {"h:+1,+1,+1", "h:-1,-1,-1", "h:+1,+1,+1"};
  const Texts colors = {"flow:1,3,2", "flow:1,2,3"};
  EXPECT_EQ(ordinals(helicities, std::nullopt), R"({"color_ordinals":null,"helicity_ordinals":[7,0,7]})");
  EXPECT_EQ(ordinals(std::nullopt, colors), R"({"color_ordinals":[1,0],"helicity_ordinals":null})");
  // An empty list is still a request and gives `[]`; only an absent axis gives `null`.
  EXPECT_EQ(ordinals(Texts{}, std::nullopt), R"({"color_ordinals":null,"helicity_ordinals":[]})");
  // A contracted lane answers helicities but no colour input.
  EXPECT_EQ(ordinals(helicities, std::nullopt, true), R"({"color_ordinals":null,"helicity_ordinals":[7,0,7]})");
  EXPECT_EQ(test::outcome_of([&] { ordinals(std::nullopt, colors, true); }),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color does not expose color selector ordinals"));
}

TEST(OnTheFlySelectorOrdinals, IdErrorsPassThrough) {
  // +1,-1,+1 reads as 4 + 0 + 1 = 5.
  EXPECT_EQ(resolve_helicity_id_ordinal(domain(), "h:+1,-1,+1"), 5U);
  EXPECT_EQ(resolve_color_id_ordinal(domain(), "flow:1,3,2"), 1U);
  const std::string leading_zero = "flow:01,2,3";
  // The first ID is valid, so one bad entry later in the list fails the whole call. `01` has the
  // numeric value of label 1, but an ID must match the canonical spelling.
  EXPECT_EQ(test::outcome_of([&] { ordinals(std::nullopt, Texts{"flow:1,2,3", leading_zero}); }),
            test::failure(ErrorKind::Selector,
                          fmt::format("on-the-fly selector: LC color ID {} is not canonical", quoted(leading_zero))));
  const std::string unknown = "h:+1,+1";
  // Both axes are wrong here and the helicity error is the one reported, which fixes the order of
  // resolution: helicities before colours.
  EXPECT_EQ(test::outcome_of([&] { ordinals(Texts{unknown}, Texts{leading_zero}); }),
            test::failure(ErrorKind::Selector,
                          fmt::format("on-the-fly selector: helicity ID {} has 2 values, expected 3", quoted(unknown))));
}

TEST(OnTheFlyBenchmarkContext, ReportsTheAxesAndTheCanonicalIdsOfTheSelectors) {
  EXPECT_EQ(context(std::nullopt),
            R"({"color_accuracy":"lc","color_count":2,"helicity_count":8,"process_expression":"g g > g",)"
            R"("process_id":"gg_g","selected_color_ids":[]})");
  // Contraction leaves one colour component, so `color_count` drops from 2 to 1. `color_accuracy`
  // stays "lc" because it comes from the identity and not from the lane.
  EXPECT_EQ(context(std::nullopt, true),
            R"({"color_accuracy":"lc","color_count":1,"helicity_count":8,"process_expression":"g g > g",)"
            R"("process_id":"gg_g","selected_color_ids":[]})");
  // Ordinals are 1-based; an ID is reported as given.
  const std::string chosen = context(Texts{"2", "flow:1,2,3", "1"});
  // "2" selects the second flow and "1" the first. The request's order and its duplicates survive,
  // so the first flow is listed twice.
  EXPECT_NE(chosen.find(R"("selected_color_ids":["flow:1,3,2","flow:1,2,3","flow:1,2,3"])"), std::string::npos) << chosen;
}

TEST(OnTheFlyBenchmarkContext, SelectorFailures) {
  const auto selector_failure = [](const Texts& selectors) {
    return test::outcome_of([&] { context(selectors); });
  };
  // The message quotes the selector as given and states the 1-based range, here 1..2 for the two
  // flows.
  const auto out_of_range = [](const std::string& selector) {
    return test::failure(ErrorKind::Selector,
                         fmt::format("color-flow ordinal {} is out of range; choose 1..2 or a stable color component ID",
                                     selector));
  };
  EXPECT_EQ(selector_failure({"0"}), out_of_range("0"));
  // "1" is in range, so the failure comes from the second entry and names that one.
  EXPECT_EQ(selector_failure({"1", "3"}), out_of_range("3"));
  // Not ordinals: a sign or a leading zero makes the selector an ID, which fails as one.
  const auto unknown_id = [](std::string_view selector) {
    return test::failure(ErrorKind::Selector, fmt::format("on-the-fly selector: unknown LC color ID {}", quoted(selector)));
  };
  EXPECT_EQ(selector_failure({"+1"}), unknown_id("+1"));
  EXPECT_EQ(selector_failure({"01"}), unknown_id("01"));
  EXPECT_EQ(selector_failure({"18446744073709551616"}).kind, "Selector");  // past u64: an ID
  // "1" would be in range even for a single component, so the refusal comes from the contracted
  // lane and not from the range check.
  EXPECT_EQ(test::outcome_of([] { context(Texts{"1"}, true); }),
            test::failure(ErrorKind::Selector, "on-the-fly contracted color does not expose benchmark color selectors"));
}

}  // namespace trindle::on_the_fly_documents_test
