/*
 * Tests two checks made on a prepared executor ID: one confirms the executor's role and returns a
 * 0 or 1 flag, the other returns the interaction capability of a contribution, or nothing. Both
 * read a hand-filled catalog whose parallel tables are indexed by executor ID, and the constants
 * name the peculiarity built into each ID. One table of cases drives both checks. The outcome is
 * compared first, and the returned value counts just where the outcome is ok.
 */
#include "recurrence/on_the_fly/prepared_executor_checks.hpp"

#include <gtest/gtest.h>

#include "direct_arena/prepared_catalog.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Executor IDs of the hand-filled catalog below.
constexpr std::uint32_t kCheckSource = 0;             // never loaded
constexpr std::uint32_t kCheckFusedContribution = 1;  // single-point flag 1, a capability of width 4
constexpr std::uint32_t kCheckPlainContribution = 2;  // no capability
constexpr std::uint32_t kCheckUnauthenticated = 3;    // a contribution without execution metadata
constexpr std::uint32_t kCheckExactFactor = 4;        // its binding applies the exact factor itself
constexpr std::uint32_t kCheckWidthMismatch = 5;      // metadata of width 3, capability of width 4
constexpr std::uint32_t kCheckFinalization = 6;       // single-point flag 1
constexpr std::uint32_t kCheckUnloadedClosure = 7;    // single-point flag 1, yet not loaded
constexpr std::uint32_t kCheckRoleless = 8;
constexpr std::uint32_t kCheckShortTables = 9;  // a contribution past the flag and capability tables
// Lies past the end of the catalog's tables, which hold at most ten entries, and shows up in the
// messages as 4294967295.
constexpr std::uint32_t kCheckOutside = 0xFFFFFFFF;

// Builds the tables in step, one entry per ID, then adjusts single entries. The IDs must stay
// equal to the constants above, because the expected messages quote them as numbers.
PreparedDirectArenaCatalog prepared_checks_catalog() {
  using R = DirectExecutorRole;
  // The position in this array is the executor ID, so reordering it would detach the constants
  // from their roles. Entry 8 is empty and becomes the absent marker in the role table.
  const std::optional<R> roles[] = {R::Source,       R::Contribution, R::Contribution, R::Contribution, R::Contribution,
                                    R::Contribution, R::Finalization, R::Closure,      std::nullopt,     R::Contribution};
  PreparedDirectArenaCatalog catalog;
  for (std::uint32_t id = 0; id < 10; ++id) {
    catalog.roles.push_back(roles[id] ? static_cast<std::uint16_t>(*roles[id]) : kAbsentExecutorRole);
    // Leaves 0, 7 and 8 unloaded. A loaded handle carries its role and null pointers, which is
    // enough here because no kernel is run.
    const bool loaded = roles[id] && id != kCheckSource && id != kCheckUnloadedClosure;
    catalog.handles.push_back(loaded ? DirectKernelHandle{roles[id], nullptr, nullptr} : DirectKernelHandle{});
    catalog.loaded.push_back(loaded ? 1 : 0);
    // Contributions 1, 2, 4, 5 and 9 get a shape of width 4 without the exact factor. An empty
    // role compares unequal to Contribution, so ID 8 gets none, and ID 3 is left out on purpose.
    catalog.contribution_shapes.push_back(roles[id] == R::Contribution && id != kCheckUnauthenticated
                                              ? std::optional<ContributionShape>({4, false})
                                              : std::nullopt);
  }
  // Both entries dereferenced here must already hold a shape, so these two edits have to follow
  // the loop. They create the two conflicts the capability check must refuse.
  catalog.contribution_shapes[kCheckExactFactor]->applies_exact_factor = true;
  catalog.contribution_shapes[kCheckWidthMismatch]->destination_components = 3;
  // Nine entries for ten executors: ID 9 is a valid contribution that lies past this table, and
  // past the descriptor table below. Growing either to ten would take away the case it stands for.
  catalog.single_point.assign(9, 0);
  for (std::uint32_t id : {kCheckFusedContribution, kCheckFinalization, kCheckUnloadedClosure}) {
    catalog.single_point[id] = 1;
  }
  catalog.fused_descriptors.resize(9);
  // The descriptors left at their defaults count as no capability, as for executor 2. Executor 3
  // gets one in spite of having no shape, and executor 5 gets result width 4 against a shape of
  // width 3.
  for (std::uint32_t id : {kCheckFusedContribution, kCheckUnauthenticated, kCheckExactFactor, kCheckWidthMismatch}) {
    FusedContributionDescriptor& fused = catalog.fused_descriptors[id];
    fused.kind = FusedContributionDescriptor::kColorOrdered;
    fused.left_width = 4;
    fused.right_width = 4;
    fused.result_width = 4;
    fused.parameter_slot = 2;
  }
  return catalog;
}

TEST(PreparedExecutorChecks, RoleFlagsAndInteractionCapabilities) {
  enum class Check { Role, Capability };
  using R = DirectExecutorRole;
  // Kept apart from real widths, which are not negative, so that a missing capability can be
  // compared through the same int as a width.
  constexpr int kNone = -1;
  const char* const conflict = "direct interaction capability conflicts with authenticated contribution metadata";
  // `value`: the role check's flag byte, or the capability's destination width (kNone: no capability).
  const struct {
    const char* name;
    Check check;
    std::uint32_t executor;
    R role;
    // For a source this decides the flag, 1 with a binding and 0 without. For a loaded
    // contribution the single-point table decides: executor 2 gives 0 even with a binding.
    bool binding;
    test::Outcome outcome;
    // Not compared when the case expects a refusal; the 0 in those rows is a filler.
    int value;
  } cases[] = {
      {"source with a binding", Check::Role, kCheckSource, R::Source, true, test::ok(), 1},
      {"source without a binding", Check::Role, kCheckSource, R::Source, false, test::ok(), 0},
      {"loaded, flag set", Check::Role, kCheckFusedContribution, R::Contribution, false, test::ok(), 1},
      {"loaded, flag clear, a binding", Check::Role, kCheckPlainContribution, R::Contribution, true, test::ok(), 0},
      {"loaded finalization", Check::Role, kCheckFinalization, R::Finalization, false, test::ok(), 1},
      {"not loaded, flag set", Check::Role, kCheckUnloadedClosure, R::Closure, false, test::ok(), 0},
      {"past the flag table", Check::Role, kCheckShortTables, R::Contribution, false, test::ok(), 0},
      {"finalization asked as closure", Check::Role, kCheckFinalization, R::Closure, false,
       test::integrity("prepared executor 6 has role Finalization, expected Closure"), 0},
      {"source asked as contribution", Check::Role, kCheckSource, R::Contribution, true,
       test::integrity("prepared executor 0 has role Source, expected Contribution"), 0},
      {"no authenticated role", Check::Role, kCheckRoleless, R::Closure, false,
       test::integrity("prepared executor 8 has no authenticated role"), 0},
      {"outside the role table", Check::Role, kCheckOutside, R::Finalization, false,
       test::integrity("prepared executor 4294967295 has no authenticated role"), 0},

      {"a capability", Check::Capability, kCheckFusedContribution, R::Contribution, false, test::ok(), 4},
      {"no capability", Check::Capability, kCheckPlainContribution, R::Contribution, false, test::ok(), kNone},
      {"past the capability table", Check::Capability, kCheckShortTables, R::Contribution, false, test::ok(), kNone},
      {"finalization, without looking", Check::Capability, kCheckOutside, R::Finalization, false, test::ok(), kNone},
      {"closure, without looking", Check::Capability, kCheckFusedContribution, R::Closure, false, test::ok(), kNone},
      {"no metadata, with a capability", Check::Capability, kCheckUnauthenticated, R::Contribution, false,
       test::integrity("prepared contribution executor 3 has no authenticated execution metadata"), 0},
      {"no metadata, no capability", Check::Capability, kCheckFinalization, R::Contribution, false,
       test::integrity("prepared contribution executor 6 has no authenticated execution metadata"), 0},
      {"outside the metadata table", Check::Capability, kCheckOutside, R::Contribution, false,
       test::integrity("prepared contribution executor 4294967295 has no authenticated execution metadata"), 0},
      {"exact factor applied by the binding", Check::Capability, kCheckExactFactor, R::Contribution, false,
       test::integrity(conflict), 0},
      {"another destination width", Check::Capability, kCheckWidthMismatch, R::Contribution, false,
       test::integrity(conflict), 0},
  };
  const PreparedDirectArenaCatalog catalog = prepared_checks_catalog();
  for (const auto& c : cases) {
    int value = 0;
    std::optional<DirectFusedCapability> capability;
    // The results are written to variables outside the lambda, since outcome_of hands back just
    // the outcome. After a refusal they keep the values set above.
    const test::Outcome outcome = test::outcome_of([&] {
      if (c.check == Check::Role) {
        value = check_prepared_executor_role(catalog, c.role, c.executor, c.binding);
      } else {
        capability = contribution_direct_interaction_capability(catalog, c.executor, c.role);
        // The width is the shape's destination width, which for executor 1 equals the fused result
        // width of 4.
        value = capability ? static_cast<int>(capability->destination_components) : kNone;
      }
    });
    EXPECT_EQ(outcome, c.outcome) << c.name;
    if (c.outcome == test::ok()) {
      EXPECT_EQ(value, c.value) << c.name;
    }
    // Skipped where the check returned nothing or refused, so the record is examined just for
    // executor 1.
    if (capability) {
      // The record is the executor's fused descriptor as the interaction stages read it.
      EXPECT_EQ(capability->left_width, 4u) << c.name;
      // Parameter slot 2 of the fused descriptor comes back as the parameter reference.
      EXPECT_EQ(capability->parameter_reference, 2u) << c.name;
      EXPECT_TRUE(capability->reads_momenta) << c.name;
    }
  }
}

}  // namespace
}  // namespace trindle
