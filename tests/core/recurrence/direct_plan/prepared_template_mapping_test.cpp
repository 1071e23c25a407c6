/*
 * Exercises the building of a template mapping from a flat list of entries, then the lookups that
 * read it. Building either refuses the list with a lowering error or yields a mapping that keeps
 * the caller's digest and one role per executor. The lookups go from an evaluator binding, or from
 * the identity finalizer, to an executor ID and fail when nothing matches.
 */
#include "arena_plan/prepared_template_mapping.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure;
using test::ok;
using test::Outcome;
using test::outcome_of;
using Entry = PreparedDirectTemplateEntry;

constexpr std::uint16_t kContributionRole = 1, kFinalizationRole = 2, kClosureRole = 3;

// The default pair (0, 1) keeps the parents in order; (1, 0) swaps them, which the cases accept
// for a contribution but not for a closure.
Entry evaluator(std::uint16_t role, std::uint32_t binding, std::uint32_t executor, std::uint8_t first = 0,
                std::uint8_t second = 1) {
  return {Entry::kEvaluator, role, binding, executor, {first, second}, 0};
}
// The role is left at 0 and the binding at the missing mark, yet the build counts the executor as
// Finalization. It may therefore share an executor with a finalization evaluator but not with a
// closure.
Entry identity(std::uint32_t executor, std::uint32_t binding = kMissingEvaluatorBinding) {
  return {Entry::kIdentityFinalizer, 0, binding, executor, {0, 1}, 0};
}

Outcome lowering(const std::string& message) {
  return failure(ErrorKind::InvalidArgument, "recurrence direct lowering: " + message);
}

TEST(PreparedTemplateMapping, BuildRules) {
  // Executor IDs must run from 0 without a gap: for 0, 1, 3 the error names 3, the ID found, not
  // the absent 2. The end-mark case hides executor 5, which would break that run if it were read.
  // Repeats are judged by key: two evaluators clash on the same role and binding even with
  // different executors, and two identity finalizers clash although their bindings differ.
  const struct {
    const char* what;
    std::vector<Entry> entries;
    Outcome outcome;
  } cases[] = {
      {"dense", {evaluator(kContributionRole, 7, 0, 1, 0), evaluator(kClosureRole, 8, 1), identity(2)}, ok()},
      {"entries after the end mark are not read",
       {evaluator(kContributionRole, 7, 0), Entry{Entry::kEnd}, evaluator(kClosureRole, 7, 5)}, ok()},
      {"empty", {}, lowering("prepared direct-template executor catalog must not be empty")},
      {"only the end mark", {Entry{Entry::kEnd}}, lowering("prepared direct-template executor catalog must not be empty")},
      {"executors 0, 1, 3",
       {evaluator(kContributionRole, 1, 0), evaluator(kContributionRole, 2, 1), evaluator(kContributionRole, 3, 3)},
       lowering("prepared direct executor IDs are not dense zero-based at 3")},
      {"executor 1 alone", {evaluator(kClosureRole, 1, 1)}, lowering("prepared direct executor IDs are not dense zero-based at 1")},
      {"one executor in two roles", {evaluator(kContributionRole, 1, 0), evaluator(kFinalizationRole, 2, 0)},
       lowering("prepared direct executor 0 is assigned both Contribution and Finalization roles")},
      {"one executor twice in a role", {evaluator(kClosureRole, 1, 0), evaluator(kClosureRole, 2, 0)}, ok()},
      {"the identity finalizer shares a finalization executor", {evaluator(kFinalizationRole, 4, 0), identity(0)}, ok()},
      {"the identity finalizer and a closure", {evaluator(kClosureRole, 4, 0), identity(0)},
       lowering("prepared direct executor 0 is assigned both Closure and Finalization roles")},
      {"two identity finalizers", {identity(0), identity(0, 3)},
       lowering("prepared direct-template mapping repeats key IdentityFinalizer")},
      {"a repeated evaluator key", {evaluator(kClosureRole, 4, 0), evaluator(kClosureRole, 4, 1)},
       lowering("prepared direct-template mapping repeats key Evaluator { role: Closure, evaluator_binding_id: 4 }")},
      {"the missing binding", {evaluator(kClosureRole, kMissingEvaluatorBinding, 0)},
       lowering("prepared direct-template mapping uses the missing evaluator-binding sentinel")},
      {"a swapped closure", {evaluator(kClosureRole, 4, 0, 1, 0)},
       lowering("prepared direct-template mapping has an invalid parent permutation")},
      {"a swapped identity finalizer", {Entry{Entry::kIdentityFinalizer, 0, 0, 0, {1, 0}, 0}},
       lowering("prepared direct-template mapping has an invalid parent permutation")},
      {"a permutation (0, 0)", {evaluator(kContributionRole, 4, 0, 0, 0)},
       lowering("prepared direct-template mapping has an invalid parent permutation")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome_of([&] { build_prepared_direct_template_mapping(Sha256Digest{}, c.entries); }), c.outcome);
  }
}

TEST(PreparedTemplateMapping, Lookups) {
  Sha256Digest digest{};
  digest[0] = 9;
  const std::vector<Entry> entries = {evaluator(kContributionRole, 7, 0, 1, 0), evaluator(kClosureRole, 8, 1),
                                      identity(2)};
  const PreparedDirectTemplateMapping mapping = build_prepared_direct_template_mapping(digest, entries);
  EXPECT_EQ(mapping.catalog_digest, digest);
  // Roles are indexed by executor ID; executor 2 gets Finalization from the identity entry, whose
  // own role field is 0.
  EXPECT_EQ(mapping.executor_roles, (std::vector<std::uint16_t>{kContributionRole, kClosureRole, kFinalizationRole}));
  EXPECT_EQ(prepared_template_mapping_for_binding(mapping, DirectExecutorRole::Closure, 8), 1u);
  EXPECT_EQ(err_no_contribution_mapping_for_binding(mapping, 7), (std::pair<std::uint32_t, std::array<std::uint8_t, 2>>{0, {1, 0}}));
  EXPECT_EQ(generic_identity_finalizer_executor(mapping), 2u);
  // Binding 7 exists, but under Contribution, so the error is a role mismatch; binding 9 exists
  // under no role and gets the plain missing error.
  EXPECT_EQ(outcome_of([&] { prepared_template_mapping_for_binding(mapping, DirectExecutorRole::Closure, 7); }),
            lowering("prepared direct-template mapping for evaluator binding 7 has a role mismatch; expected Closure"));
  EXPECT_EQ(outcome_of([&] { prepared_template_mapping_for_binding(mapping, DirectExecutorRole::Source, 9); }),
            lowering("prepared direct-template catalog has no Source mapping for evaluator binding 9"));
  EXPECT_EQ(outcome_of([&] { err_no_contribution_mapping_for_binding(mapping, 8); }),
            lowering("prepared direct-template catalog has no Contribution mapping for evaluator binding 8"));
  // The first two entries still have dense executors 0 and 1, so the build accepts a list without
  // an identity finalizer and only the lookup fails.
  const PreparedDirectTemplateMapping without = build_prepared_direct_template_mapping(digest, {entries.data(), 2});
  EXPECT_EQ(outcome_of([&] { generic_identity_finalizer_executor(without); }),
            lowering("prepared direct-template catalog has no generic identity-finalizer binding"));
}

}  // namespace
}  // namespace trindle
