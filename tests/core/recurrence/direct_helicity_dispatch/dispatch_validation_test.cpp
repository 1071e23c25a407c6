/*
 * Checks which helicity dispatch tables the validator accepts and which message it gives for the
 * ones it rejects. Tables are built from per-group masks by dispatch_from_masks, and validation_of
 * turns the validator's result into an Outcome that a test can compare. The rejection cases start
 * from one valid three-helicity table and break it with an edit, so the expected text pins both
 * the rule and its place in the checking order. Further tests cover mask width against the
 * helicity axis, the word lookup for a single domain, and the rule that split groups cover the
 * base schedule's row groups in order.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_helicity_dispatch/dispatch_fixture.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::dispatch_from_masks;
using test::MaskedSplitGroup;
using test::Outcome;
using test::outcome_of;

constexpr DirectExecutorRole kContributionRole = DirectExecutorRole::Contribution;
constexpr DirectExecutorRole kFinalizationRole = DirectExecutorRole::Finalization;
constexpr DirectExecutorRole kClosureRole = DirectExecutorRole::Closure;
// Marks a group that has no executor. The validator accepts it on a contribution group but rejects
// it on finalization and closure groups; the base schedule's source group below carries it too.
constexpr std::uint32_t kNoExecutor = std::numeric_limits<std::uint32_t>::max();

// Adds the prefix shared by the validator's messages. The integrity messages of the split-group
// check have no colon after "dispatch", so those cases spell out their full text instead of using
// this helper.
Outcome dispatch_rejection(std::string inner) {
  return test::invalid_argument("recurrence helicity dispatch: " + std::move(inner));
}

// An ok outcome here covers acceptance, while the inner EXPECT_EQ also requires validate to hand
// back the same tables it was given. If validate throws, that comparison is skipped and only the
// rejection is reported.
Outcome validation_of(RecurrenceHelicityDispatch dispatch) {
  return outcome_of([&] {
    // The copy has to be taken before the move below, since the moved-from dispatch can no longer
    // serve as the expected value.
    const RecurrenceHelicityDispatch copy = dispatch;
    EXPECT_EQ(RecurrenceHelicityDispatch::validate(std::move(dispatch)), copy);
  });
}

// Three helicities; contribution rows 0..3 in two groups, one finalization row, two closure
// rows. Domains 0b011, 0b100, 0b111; dispatch lists h0 [0, 2, 3], h1 [0, 2, 3], h2 [1, 3].
RecurrenceHelicityDispatch three_helicity_dispatch() {
  // Each entry reads stage, role, executor, first row, row count, mask words. Row starts restart
  // at 0 for each role. Groups 0 and 2 have the same mask, so four groups share three interned
  // domains, and group g is listed under helicity h when bit h of its mask is set.
  return dispatch_from_masks(3, {{0, kContributionRole, 0, 0, 2, {0b011}},
                                 {0, kContributionRole, 1, 2, 1, {0b100}},
                                 {1, kFinalizationRole, 2, 0, 1, {0b011}},
                                 {1, kClosureRole, 3, 0, 2, {0b111}}});
}

TEST(HelicityDispatchValidation, AcceptsCanonicalTables) {
  const RecurrenceHelicityDispatch base = three_helicity_dispatch();
  ASSERT_EQ(base.support_words, (std::vector<std::uint64_t>{0b011, 0b100, 0b111}));
  // The runs start at 0, 3 and 6 with lengths 3, 3 and 2. The edits in the rejection table below
  // rely on these positions; for example, group_ids[7] is the last entry of helicity 2.
  ASSERT_EQ(base.group_ids, (std::vector<std::uint32_t>{0, 2, 3, 0, 2, 3, 1, 3}));
  EXPECT_EQ(validation_of(base), test::ok());
  EXPECT_EQ(validation_of(test::smallest_dispatch()), test::ok());  // no finalization rows or groups

  RecurrenceHelicityDispatch no_executor = base;
  no_executor.split_row_groups[0].executor = kNoExecutor;  // an internal contribution group
  EXPECT_EQ(validation_of(no_executor), test::ok());

  // H = 64: every bit of one word is on the axis; a helicity in no mask has an empty run.
  EXPECT_EQ(validation_of(dispatch_from_masks(64, {{0, kContributionRole, 0, 0, 1, {~std::uint64_t{0}}},
                                                   {0, kClosureRole, 0, 0, 1, {1}}})),
            test::ok());
  // Both masks are 0b01, so helicity 0 lists groups 0 and 1 while helicity 1 lists nothing yet
  // still has a descriptor.
  const RecurrenceHelicityDispatch sparse =
      dispatch_from_masks(2, {{0, kContributionRole, 0, 0, 1, {1}}, {0, kClosureRole, 0, 0, 1, {1}}});
  EXPECT_EQ(sparse.dispatches[1].group_count, 0u);
  EXPECT_EQ(validation_of(sparse), test::ok());
  // One empty mask, once; (stage 0, closure) before (stage 1, contribution).
  EXPECT_EQ(validation_of(dispatch_from_masks(1, {{0, kContributionRole, 0, 0, 1, {}},
                                                  {0, kClosureRole, 0, 0, 1, {1}},
                                                  {1, kContributionRole, 0, 1, 1, {1}}})),
            test::ok());
}

// Several edits break more than one rule, and the expected message is then that of the earliest
// check. With a source row count of 2^32 and zero closure rows, the ID-domain message wins over
// the nonempty one; with zero helicities, the nonempty message wins over the dispatch-count
// mismatch.
TEST(HelicityDispatchValidation, ReportsTheFirstBrokenRuleInOrder) {
  const struct {
    const char* name;
    std::function<void(RecurrenceHelicityDispatch&)> edit;
    Outcome expected;
  } cases[] = {
      // 1. ID domains, in field order.
      {"source rows beyond u32", [](auto& d) { d.source_row_count = std::uint64_t{1} << 32; d.closure_row_count = 0; },
       dispatch_rejection("source row count exceeds the u32 ID domain")},
      {"closure rows beyond u32", [](auto& d) { d.closure_row_count = std::uint64_t{1} << 32; },
       dispatch_rejection("closure row count exceeds the u32 ID domain")},
      // 2. Nonempty tables, before the dispatch count.
      {"no contribution rows", [](auto& d) { d.contribution_row_count = 0; },
       dispatch_rejection("dispatch requires nonempty source, contribution, closure, destination, executor, helicity, "
                          "support-domain, and row-group tables")},
      {"no helicities", [](auto& d) { d.resolved_helicity_count = 0; },
       dispatch_rejection("dispatch requires nonempty source, contribution, closure, destination, executor, helicity, "
                          "support-domain, and row-group tables")},
      // 3.
      {"missing dispatch entry", [](auto& d) { d.dispatches.pop_back(); },
       dispatch_rejection("dispatch descriptor table does not cover every resolved helicity")},
      // 4. Support domains.
      {"gap in the word table", [](auto& d) { d.support_domains[1].word_start = 2; },
       dispatch_rejection("support domain 1 does not continue the packed word table")},
      {"words beyond the table", [](auto& d) { d.support_domains[2].word_count = 2; },
       dispatch_rejection("support-domain word range is out of bounds")},
      {"more words than the axis", [](auto& d) {
         // The new domain starts at word 3, right where the table ended, and its two words are in
         // range and nonzero. That leaves only the width wrong: three helicities fit in one word.
         d.support_domains.push_back({3, 2});
         d.support_words.insert(d.support_words.end(), {1, 1});
       },
       dispatch_rejection("support domain 3 is not a canonical compact helicity mask")},
      {"a zero word", [](auto& d) { d.support_words[1] = 0; },
       dispatch_rejection("support domain 1 is not a canonical compact helicity mask")},
      {"bit above the axis", [](auto& d) { d.support_words[1] = 0b1100; },
       dispatch_rejection("support domain 1 sets bits outside the resolved-helicity axis")},
      {"mask interned twice", [](auto& d) {
         // Starting at word 3 keeps the packing intact, so the check gets as far as comparing the
         // mask with that of domain 0.
         d.support_domains.push_back({3, 1});
         d.support_words.push_back(0b011);
       },
       dispatch_rejection("support domain 3 duplicates an earlier interned mask")},
      {"second empty mask", [](auto& d) {
         // An empty mask owns no words, so both new domains start at word 3. Domain 3 is
         // acceptable as the first empty mask, and domain 4 is the one reported.
         d.support_domains.push_back({3, 0});
         d.support_domains.push_back({3, 0});
       },
       dispatch_rejection("support domain 4 duplicates an earlier interned mask")},
      {"unowned trailing word", [](auto& d) { d.support_words.push_back(1); },
       dispatch_rejection("support domains do not partition the support-word table")},
      // 5. Split row groups.
      {"empty group", [](auto& d) { d.split_row_groups[1].row_count = 0; },
       dispatch_rejection("split row group 1 is empty")},
      {"source group", [](auto& d) { d.split_row_groups[3].role = DirectExecutorRole::Source; },
       dispatch_rejection("static source groups must not appear in helicity dispatch")},
      {"finalization without executor", [](auto& d) { d.split_row_groups[2].executor = kNoExecutor; },
       dispatch_rejection("split row group 2 has a missing non-contribution executor")},
      {"closure without executor", [](auto& d) { d.split_row_groups[3].executor = kNoExecutor; },
       dispatch_rejection("split row group 3 has a missing non-contribution executor")},
      {"executor beyond the catalog", [](auto& d) { d.split_row_groups[1].executor = 4; },
       dispatch_rejection("split row group 1 executor is out of bounds")},
      {"domain beyond the table", [](auto& d) { d.split_row_groups[0].support_domain = 3; },
       dispatch_rejection("split row group 0 support domain is out of bounds")},
      {"earlier stage after a later one", [](auto& d) { d.split_row_groups[3].stage = 0; },
       dispatch_rejection("split row groups are not in canonical schedule order")},
      {"row gap", [](auto& d) { d.split_row_groups[1].row_start = 3; },
       dispatch_rejection("split row group 1 does not continue its role's row table")},
      {"rows left uncovered", [](auto& d) { d.contribution_row_count = 4; },
       dispatch_rejection("split row groups do not partition every non-source base-plan row")},
      // 6. Dispatch entries.
      {"entry of another helicity", [](auto& d) { d.dispatches[1].helicity_id = 2; },
       dispatch_rejection("resolved-helicity dispatch 1 is not canonical")},
      {"entry not continuing the ID table", [](auto& d) { d.dispatches[1].group_start = 2; },
       dispatch_rejection("resolved-helicity dispatch 1 is not canonical")},
      {"run beyond the ID table", [](auto& d) { d.dispatches[2].group_count = 3; },
       dispatch_rejection("dispatch group-ID range is out of bounds")},
      {"ID beyond the groups", [](auto& d) { d.group_ids[7] = 4; },
       dispatch_rejection("resolved-helicity dispatch 2 has invalid or unordered group IDs")},
      {"IDs out of order", [](auto& d) { std::swap(d.group_ids[0], d.group_ids[1]); },
       dispatch_rejection("resolved-helicity dispatch 0 has invalid or unordered group IDs")},
      {"unowned trailing ID", [](auto& d) { d.group_ids.push_back(0); },
       dispatch_rejection("resolved-helicity dispatches do not partition the group-ID table")},
      // 7. Transpose.
      {"a mask bit without its group", [](auto& d) { d.group_ids[1] = 1; },
       dispatch_rejection("resolved-helicity dispatch 0 disagrees with support masks at group 2")},
      {"a listed group without its bit", [](auto& d) { d.split_row_groups[3].support_domain = 0; },
       dispatch_rejection("resolved-helicity dispatch contains groups absent from its support masks")},
  };
  for (const auto& c : cases) {
    // A fresh table for each case keeps one edit from leaking into the next.
    RecurrenceHelicityDispatch dispatch = three_helicity_dispatch();
    c.edit(dispatch);
    EXPECT_EQ(validation_of(std::move(dispatch)), c.expected) << c.name;
  }
}

TEST(HelicityDispatchValidation, MasksAgainstTheAxisWidth) {
  // The mask under test belongs to the first group, so it is interned as domain 0, the index in
  // the messages below. The closure group's mask {1} is valid at every width used here.
  const auto with_mask = [](std::uint32_t helicities, std::vector<std::uint64_t> mask) {
    return validation_of(dispatch_from_masks(
        helicities, {{0, kContributionRole, 0, 0, 1, std::move(mask)}, {0, kClosureRole, 0, 0, 1, {1}}}));
  };
  // Sixty-five helicities need two words; bit 0 of the second word is helicity 64, the last one.
  EXPECT_EQ(with_mask(65, {1, 1}), test::ok());
  // The value 2 in the second word sets bit 65, one past the last helicity.
  EXPECT_EQ(with_mask(65, {1, 2}), dispatch_rejection("support domain 0 sets bits outside the resolved-helicity axis"));
  // A trailing zero word adds no helicity, so the same set would have a shorter form, {1}.
  EXPECT_EQ(with_mask(65, {1, 0}), dispatch_rejection("support domain 0 is not a canonical compact helicity mask"));
  // Sixty-four helicities fit in one word, so the second word is rejected for its presence, before
  // its bits are compared with the axis.
  EXPECT_EQ(with_mask(64, {1, 1}), dispatch_rejection("support domain 0 is not a canonical compact helicity mask"));
  // The empty set is written with no words at all, as in the accepted case above, and not as one
  // zero word.
  EXPECT_EQ(with_mask(1, {0}), dispatch_rejection("support domain 0 is not a canonical compact helicity mask"));
  // The schedule order compares the role within one stage.
  const Outcome misordered = dispatch_rejection("split row groups are not in canonical schedule order");
  // Same stage, but closure comes ahead of contribution.
  EXPECT_EQ(validation_of(dispatch_from_masks(
                1, {{0, kClosureRole, 0, 0, 1, {1}}, {0, kContributionRole, 0, 0, 1, {1}}})),
            misordered);
  // The roles are in order here, but stage 1 precedes stage 0, and the stage is compared first.
  EXPECT_EQ(validation_of(dispatch_from_masks(
                1, {{1, kContributionRole, 0, 0, 1, {1}}, {0, kClosureRole, 0, 0, 1, {1}}})),
            misordered);
}

TEST(HelicityDispatchValidation, SupportDomainWords) {
  RecurrenceHelicityDispatch d = three_helicity_dispatch();
  // The begin and end iterators come from two separate calls, so both results must view the same
  // storage for this range to be valid.
  EXPECT_EQ(std::vector<std::uint64_t>(helicity_support_domain_words(d, 2).begin(),
                                       helicity_support_domain_words(d, 2).end()),
            std::vector<std::uint64_t>{0b111});
  // Three domains have IDs 0 to 2, so 3 is the first ID out of range.
  EXPECT_EQ(outcome_of([&] { helicity_support_domain_words(d, 3); }),
            dispatch_rejection("support-domain ID is out of bounds"));
  // Domain 0 has one word, so start plus count wraps to 0. A bounds check on the wrapped end would
  // pass, which is why overflow has its own message.
  d.support_domains[0].word_start = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(outcome_of([&] { helicity_support_domain_words(d, 0); }),
            dispatch_rejection("support-domain word range overflows usize"));
}

DirectRowGroup base_row_group(DirectExecutorRole role, std::uint64_t start, std::uint32_t count,
                              std::uint32_t executor = 0) {
  // The cast pairs a role with its destination operation by numeric value, so it holds only while
  // both enums number their matching entries alike.
  return {0, role, static_cast<DirectDestinationOperation>(role), executor, start, count};
}

// Builds a contribution group at stage 0 with support domain 0, matching the stage and role of the
// base contribution group in the test below.
SplitRowGroup split_of(std::uint64_t start, std::uint32_t count, std::uint32_t executor = 0) {
  return {0, kContributionRole, executor, start, count, 0};
}

TEST(HelicityDispatchValidation, SplitGroupsRefineTheBaseSchedule) {
  // Only the contribution group needs splits. The accepted cases contain none for the three source
  // rows, and the finalization group has no rows to cover.
  const std::vector<DirectRowGroup> base = {base_row_group(DirectExecutorRole::Source, 0, 3, kNoExecutor),
                                            base_row_group(kContributionRole, 0, 10),
                                            base_row_group(kFinalizationRole, 0, 0)};
  const std::string mismatch = "recurrence helicity dispatch split group does not match its base row group";
  // Splits are matched in order against base rows 0 to 10. {0,4} then {4,8} ends at 12 and crosses
  // the end; {0,4} alone leaves six rows uncovered; {5,5} after {0,4} skips row 4. A repeated
  // {4,6} comes after row 10 has been reached, so it counts as beyond the schedule and not as a
  // mismatch.
  const struct {
    const char* name;
    std::vector<SplitRowGroup> splits;
    Outcome expected;
  } cases[] = {
      {"exact refinement", {split_of(0, 4), split_of(4, 6)}, test::ok()},
      {"one group per base group", {split_of(0, 10)}, test::ok()},
      {"crossing the base end", {split_of(0, 4), split_of(4, 8)},
       test::integrity("recurrence helicity dispatch split group crosses a base row-group boundary")},
      {"omitted suffix", {split_of(0, 4)},
       test::integrity("recurrence helicity dispatch omits a base-plan row-group suffix")},
      {"groups beyond the schedule", {split_of(0, 4), split_of(4, 6), split_of(10, 1)},
       test::integrity("recurrence helicity dispatch has groups beyond the base-plan schedule")},
      {"another executor", {split_of(0, 4), split_of(4, 6, 1)}, test::integrity(mismatch)},
      {"a gap", {split_of(0, 4), split_of(5, 5)}, test::integrity(mismatch)},
      {"a repeated run", {split_of(0, 4), split_of(4, 6), split_of(4, 6)},
       test::integrity("recurrence helicity dispatch has groups beyond the base-plan schedule")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of([&] { validate_helicity_dispatch_split_groups(base, c.splits); }), c.expected) << c.name;
  }
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(outcome_of([&] {
              // The base range overflows by itself, top plus 2, and is reported even though there
              // are no splits.
              validate_helicity_dispatch_split_groups(std::vector{base_row_group(kContributionRole, top, 2)}, {});
            }),
            dispatch_rejection("base row-group range overflows u64"));
  EXPECT_EQ(outcome_of([&] {
              // The base range ends at top minus 1 and fits, so the check goes on to the split.
              // That one starts at the same row but its five rows run past u64, which is reported
              // as overflow and not as crossing the base end.
              validate_helicity_dispatch_split_groups(std::vector{base_row_group(kContributionRole, top - 3, 2)},
                                                      std::vector{split_of(top - 3, 5)});
            }),
            dispatch_rejection("split row-group range overflows u64"));
}

}  // namespace
}  // namespace trindle
