// The seeded point draw and the selector context of a point under each source strategy. The draws
// of seed 7, domain "t" were computed apart from the engine: index 1 gives 2 modulo 3, index 4 gives
// 0 modulo 3, index 5 gives 4 modulo 6 (1 modulo 6 read little-endian).
#include "recurrence/numerical_evidence/selector_contexts.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace selector_contexts_test {
namespace {

using test::failure_of;
using test::invalid_argument;
using test::outcome_of;

// Fills only the two members that the context resolver is tested on here; the rest keep their
// defaults. The schedule arrives as JSON text, so a test can hand over any shape, including one
// that is not an object.
NumericalSourceSemantics semantics(std::string strategy, const std::string& schedule) {
  NumericalSourceSemantics out;
  out.strategy = std::move(strategy);
  out.selector_schedule = parse_json_document(schedule);
  return out;
}

// The representative 11 and the domain 3 are fixed, so a resolved context that carries them shows
// they were copied from the drawn target. The index is a parameter because it must equal the
// target's position in the list.
std::string target(int index, int flow) {
  return R"({"target_index": )" + std::to_string(index) + R"(, "public_flow_id": )" + std::to_string(flow) +
         R"(, "representative_id": 11, "selector_domain_id": 3})";
}

// The target text is pasted in as it stands: the caller supplies the commas, an empty string gives
// an empty list, and an entry need not be an object.
std::string topology(const std::string& targets) {
  return R"({"policy": "seeded-replay-target-per-physical-point-v1", "replay_targets": [)" + targets + "]}";
}

// The arguments are signed so that a case can write a negative ID, which the u32 check must
// refuse.
std::string helicity(int index, int id, int domain) {
  return R"({"helicity_index": )" + std::to_string(index) + R"(, "helicity_id": )" + std::to_string(id) +
         R"(, "selector_domain_id": )" + std::to_string(domain) + "}";
}

// As with the topology helper, the entries are pasted in unchecked, so a bare number or an
// incomplete object can stand in the list.
std::string union_schedule(const std::string& helicities) {
  return R"({"policy": "seeded-helicity-per-selector-domain-and-physical-point-v1", "resolved_helicities": [)" +
         helicities + "]}";
}

// Both expected draws are literals, so a change in the hashed text, the digest or the byte order
// fails here before it shifts the choices in the tests below.
TEST(SelectorContexts, SeededPointDrawIsTheBigEndianDigestPrefix) {
  // SHA-256 of "7:candidate-current-probes-v1:0" begins 3d 1d d3 f9 f3 1b 07 9c.
  EXPECT_EQ(seeded_point_draw(7, "candidate-current-probes-v1", 0), 0x3d1dd3f9f31b079cu);
  // The index at the top of the 64-bit range catches narrowing and signed printing, since either
  // would hash a different text.
  EXPECT_EQ(seeded_point_draw(0, "x", UINT64_MAX), 17686702043062478049u);
}

TEST(SelectorContexts, TopologyReplayExaminesOnlyTheDrawnTarget) {
  // Index 1 draws target 2 of three; the malformed targets 0 and 1 are never looked at.
  const auto three = semantics("topology-replay", topology(R"("junk", {}, )" + target(2, 40)));
  // The drawn position 2 is the third entry, whose own index is also 2. The context is the
  // strategy name plus the four fields of that target, with flow 40 passed through.
  EXPECT_EQ(resolve_point_selector_context(three, 7, "t", 1),
            parse_json_document(R"({"strategy": "topology-replay", "target_index": 2, "public_flow_id": 40,
                                    "representative_id": 11, "selector_domain_id": 3})"));
  // The same schedule now fails, because index 4 draws position 0, the string "junk". A schedule
  // that resolves for one point can therefore still be refused for another.
  EXPECT_EQ(outcome_of([&] { resolve_point_selector_context(three, 7, "t", 4); }),
            invalid_argument("recurrence replay target must be a JSON object"));
  // The cases run at index 1, which draws position 2 of three, so a faulty target has to stand
  // third to be seen. In the first case that entry declares index 1 and is refused. The case with
  // an extra key also has an empty list, which shows that the field names are compared before the
  // emptiness check. The empty list must be refused before the draw is reduced by its size, which
  // would be a division by zero.
  const struct {
    const char* name;
    std::string schedule;
    const char* message;
  } cases[] = {
      {"drawn target with another index", topology(target(0, 1) + "," + target(1, 1) + "," + target(1, 1)),
       "recurrence replay target index is not canonical"},
      {"no targets", topology(""), "recurrence topology selector schedule is empty"},
      {"an extra key", R"({"policy": "seeded-replay-target-per-physical-point-v1", "replay_targets": [], "x": 0})",
       "recurrence topology selector schedule fields do not match direct-template-v1; missing=[], unexpected=[\"x\"]"},
      {"targets not an array", R"({"policy": "seeded-replay-target-per-physical-point-v1", "replay_targets": {}})",
       "recurrence topology selector schedule must be a JSON array"},
      {"a target with a flow beyond u32", topology(target(0, 0) + "," + target(1, 0) + "," +
                                                   R"({"target_index": 2, "public_flow_id": 4294967296, "representative_id": 0, "selector_domain_id": 0})"),
       "recurrence replay target must be a nonnegative u32"},
      {"not an object", "[]", "recurrence numerical selector schedule must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole message is compared, so a case also fails when a different check refuses the
    // schedule first.
    EXPECT_EQ(outcome_of([&] { resolve_point_selector_context(semantics("topology-replay", c.schedule), 7, "t", 1); }),
              invalid_argument(c.message));
  }
}

TEST(SelectorContexts, UnionChoosesOneHelicityPerDomainLowerDomainFirst) {
  // Domain 3 holds three helicities, domain 1 two; a draw of 4 modulo 6 takes position 1 of domain 3
  // and position 0 of domain 1 (little-endian it would take position 1 of domain 1).
  const auto union_source = semantics(
      "all-flow-union", union_schedule(helicity(0, 30, 3) + "," + helicity(1, 10, 1) + "," + helicity(2, 31, 3) + "," +
                                       helicity(3, 11, 1) + "," + helicity(4, 32, 3)));
  // One draw serves both domains, each reducing it by its own size: 4 modulo 2 is 0 and 4 modulo 3
  // is 1. Carrying a quotient from one domain to the next would choose differently. The result is
  // in ascending domain order although domain 3 comes first in the schedule.
  EXPECT_EQ(resolve_point_selector_context(union_source, 7, "t", 5),
            parse_json_document(R"({"strategy": "all-flow-union", "selector_domain_helicities": [
                {"selector_domain_id": 1, "helicity_index": 1, "helicity_id": 10},
                {"selector_domain_id": 3, "helicity_index": 2, "helicity_id": 31}]})"));
  // The grouping keeps schedule order within a domain. Each choice holds the helicity's index in
  // the whole schedule, not its position in the domain, so domain 1 holds indices 1 and 3.
  const UnionSelectorGrouping grouping = read_union_selector_schedule(union_source);
  EXPECT_EQ(grouping.at(1), (std::vector<ResolvedHelicityChoice>{{1, 10}, {3, 11}}));
  EXPECT_EQ(grouping.at(3), (std::vector<ResolvedHelicityChoice>{{0, 30}, {2, 31}, {4, 32}}));

  // Unlike topology replay, the union checks entries that are not drawn. In the first case a draw
  // of 4 over two helicities takes position 0, which is well formed, yet the repeated index at
  // position 1 is still refused.
  const struct {
    const char* name;
    std::string schedule;
    const char* message;
  } cases[] = {
      {"second index 0", union_schedule(helicity(0, 1, 0) + "," + helicity(0, 2, 0)),
       "recurrence resolved-helicity index is not canonical"},
      {"empty", union_schedule(""), "recurrence union selector schedule is empty"},
      {"helicity not an object", union_schedule("7"), "recurrence resolved helicity must be a JSON object"},
      {"helicity ID negative", union_schedule(helicity(0, -1, 0)), "recurrence resolved helicity must be a nonnegative u32"},
      {"a missing key", union_schedule(R"({"helicity_index": 0, "helicity_id": 1})"),
       "recurrence resolved helicity fields do not match direct-template-v1; missing=[\"selector_domain_id\"], unexpected=[]"},
      {"not an object", "null", "recurrence numerical selector schedule must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { resolve_point_selector_context(semantics("all-flow-union", c.schedule), 7, "t", 5); }),
              invalid_argument(c.message));
  }
  // This policy belongs to the contracted strategy and is refused for a union. The list is empty
  // too, so the result also shows that the policy is checked before emptiness.
  const test::Failure policy = failure_of([&] {
    read_union_selector_schedule(semantics(
        "all-flow-union", R"({"policy": "fixed-contracted-source-schedule-v1", "resolved_helicities": []})"));
  });
  EXPECT_EQ(policy.kind, "InvalidArgument");
  EXPECT_THAT(policy.message, testing::StartsWith("recurrence union selector schedule policy"));
}

TEST(SelectorContexts, ContractedScheduleIsTheSameEverywhere) {
  const auto fixed = semantics("contracted-color-union",
                               R"({"policy": "fixed-contracted-source-schedule-v1", "fixed_source_schedule": true})");
  // The context keeps the flag and drops the policy.
  const JsonValue expected =
      parse_json_document(R"({"strategy": "contracted-color-union", "fixed_source_schedule": true})");
  // Seed, domain and index have no influence on this strategy, so the ends of the seed range and
  // several indices must all give the same context.
  for (const std::uint64_t seed : {0ull, 7ull, 18446744073709551615ull}) {
    for (const std::uint64_t index : {0ull, 1ull, 99ull}) {
      EXPECT_EQ(resolve_point_selector_context(fixed, seed, "any", index), expected);
    }
  }
  // A false flag has the right type but is still refused: true is the one accepted value.
  EXPECT_EQ(outcome_of([] {
              resolve_point_selector_context(
                  semantics("contracted-color-union",
                            R"({"policy": "fixed-contracted-source-schedule-v1", "fixed_source_schedule": false})"),
                  7, "t", 0);
            }),
            invalid_argument("recurrence contracted source schedule is not fixed"));
  // The number 1 is not taken as true; it fails the type check with a message of its own.
  EXPECT_EQ(outcome_of([] {
              resolve_point_selector_context(
                  semantics("contracted-color-union",
                            R"({"policy": "fixed-contracted-source-schedule-v1", "fixed_source_schedule": 1})"),
                  7, "t", 0);
            }),
            invalid_argument("recurrence contracted selector schedule must be a boolean"));
  // Strategy names are case-sensitive. The empty schedule has none of the fields a strategy needs,
  // so this message shows that the name is judged first.
  EXPECT_EQ(outcome_of([&] { resolve_point_selector_context(semantics("Topology-replay", "{}"), 7, "t", 0); }),
            invalid_argument("recurrence selector strategy is unsupported"));
}

}  // namespace
}  // namespace selector_contexts_test
}  // namespace trindle
