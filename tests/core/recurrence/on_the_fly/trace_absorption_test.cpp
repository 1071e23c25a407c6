// Absorbing the traces of four-gluon queries into a family's union: shared currents, the checks
// of one trace and of its agreement with the others, the union census and the family digest.
#include <cstdint>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/trace_absorption.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/query_family_traces.hpp"

namespace trindle::trace_absorption_test {

using test::LcFamilyProcess;

// The function-local static is built on the first call and lives until the program ends, so the
// tests share one fixture instead of building their own. It is handed out as const, because a
// change made by one test would show in the others.
const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

// Calling model() inside the initialiser completes the fixture before this process is built.
// Statics are destroyed in reverse order, so the fixture also outlives the process.
const LcFamilyProcess& gluons() {
  static const LcFamilyProcess process(model(), model().gluon_seed(4));
  return process;
}

// The traced query of helicity 5 and colour `color`.
ConstructedQuery traced(std::uint64_t color = 0) {
  // Helicity is fixed and only the colour varies, so two calls with different colours give the two
  // queries that the digest test tells apart.
  ConstructedQuery query = gluons().construct(5, color);
  // The non-fatal form is needed here: a fatal assertion returns without a value and does not
  // compile in a function that returns one.
  EXPECT_TRUE(query.trace.has_value());
  return query;
}

// The same trace as another query.
ConstructedQuery renamed(ConstructedQuery query) {
  // XOR with 0xFF flips all eight bits, so the digest differs from the original whatever the byte
  // held, for example 0x00 becomes 0xFF. The query is a by-value copy, so the caller's one keeps
  // its digest. Renaming twice would give back the first digest.
  query.trace->query_digest[0] ^= 0xFF;
  return query;
}

// Turns success or a thrown error into a value, so a test can compare a refusal, message included,
// with EXPECT_EQ. The mapping comes from the same process that constructed the queries.
test::Outcome absorb(QueryFamilyConstructionState& state, const ConstructedQuery& query) {
  return test::outcome_of([&] { absorb_query_trace(state, query, gluons().mapping()); });
}

test::Outcome integrity(const std::string& text) { return test::integrity("on-the-fly recurrence: " + text); }

// The query-local position of the current at component base `base`.
std::uint32_t position_of(const QueryLocalTrace& trace, std::uint32_t base) {
  // The index into live_current_slots is also the index into live_current_keys, and the tests use
  // it for both. The first match wins. Without a match the failure is recorded and 0 is returned,
  // so the test goes on but is already marked as failed.
  for (std::uint32_t i = 0; i < trace.live_current_slots.size(); ++i) {
    if (trace.live_current_slots[i].component_base == base) return i;
  }
  ADD_FAILURE() << "no current at base " << base;
  return 0;
}

// The reference points into trace.operations, so writing through it edits the trace. Inserting
// into or erasing from the vector invalidates it; cases that insert a repeated row therefore copy
// the row into a new TraceOperation first.
template <typename Operation>
Operation& first_operation(QueryLocalTrace& trace) {
  for (TraceOperation& operation : trace.operations) {
    if (auto* found = std::get_if<Operation>(&operation)) return *found;
  }
  throw TrindleError(ErrorKind::Internal, "trace without the operation");
}

// Two queries that differ in nothing but their digest: counts kept per query double, while counts
// of distinct currents stay at one trace's value.
TEST(TraceAbsorption, CurrentsSharedByQueriesAreOneUnionCurrent) {
  const ConstructedQuery a = traced();
  const std::uint32_t m = a.trace->live_current_count;
  QueryFamilyConstructionState state;
  ASSERT_EQ(absorb(state, a), test::ok());
  ASSERT_EQ(absorb(state, renamed(a)), test::ok());
  close_query_family_census(state, gluons().mapping());
  // Each query contributes its m live currents to the occurrences, giving m + m, but the second
  // query's currents are found in the union again, which stays at m.
  EXPECT_EQ(state.census.dynamic_current_occurrence_count, 2 * m);
  EXPECT_EQ(state.census.union_current_count, m);
  EXPECT_EQ(state.census.query_count, 2u);
  EXPECT_EQ(state.census.amplitude_destination_count, 2u);
  // Closures are not merged as currents are. Equal closures of two queries feed two amplitude
  // destinations, numbered in absorption order, so two rows remain.
  EXPECT_EQ(state.census.union_closure_rows, 2u);
  EXPECT_EQ(state.census.mirrored_contribution_rows, state.census.dynamic_contribution_rows);
  ASSERT_EQ(state.closures.size(), 2u);
  EXPECT_EQ(state.closures[0].destination, 0u);
  EXPECT_EQ(state.closures[1].destination, 1u);
  // Outcome 0 counts no projection; the batch family's rule counts the nonzero marker.
  EXPECT_EQ(state.census.projection_applied_query_count, 0u);
  // A separate state is needed: the flag is set before absorbing, because it decides how that
  // query is counted, and `state` has already counted this trace under the other rule.
  QueryFamilyConstructionState batch;
  batch.projection_by_marker = true;
  ASSERT_EQ(absorb(batch, a), test::ok());
  EXPECT_EQ(batch.census.projection_applied_query_count, 1u);

  // `a` was absorbed first and another query came after it, so the repeat is found among all
  // absorbed queries and not just against the latest one. The digest decides: the renamed copy,
  // equal in the rest, was accepted above.
  EXPECT_EQ(absorb(state, a), test::invalid_argument("on-the-fly recurrence: query-family repeats a selected query"));
}

// Both traces describe the same current, but the second finalizes it with another factor. The
// message must carry the union number of that current.
TEST(TraceAbsorption, ConflictingDefinitionsNameTheUnionCurrent) {
  const ConstructedQuery a = traced();
  ConstructedQuery b = renamed(a);
  QueryLocalTrace& trace = *b.trace;
  PropagatorOperation& finalization = first_operation<PropagatorOperation>(trace);
  const std::uint32_t current = position_of(trace, finalization.component_base);
  // Factors are compared by value, since a different index alone could still name an equal factor.
  // If no other value existed, at() would throw at the end of the table rather than let the loop
  // run past it.
  std::uint32_t other = 0;
  while (trace.exact_factors.at(other) == trace.exact_factors.at(finalization.exact_factor)) ++other;
  finalization.exact_factor = other;
  QueryFamilyConstructionState state;
  ASSERT_EQ(absorb(state, a), test::ok());
  // The first trace's currents took union IDs 0, 1, ... in its order.
  EXPECT_EQ(absorb(state, b),
            integrity("query-family semantic current " + std::to_string(current) + " has conflicting definitions"));
}

// A current already in the union is compared with its stored definition row by row: every
// difference, missing row or repeated row fails as it does for a definition built afresh.
TEST(TraceAbsorption, AQueryMeetingDefinedCurrentsDiffersFromThemAsAFreshBuildWould) {
  // Takes a query-local position and uses it as the union ID. This holds only because `a`, which
  // has the same current order, is absorbed first into an empty state.
  const auto conflicting = [](std::uint32_t current) {
    return integrity("query-family semantic current " + std::to_string(current) + " has conflicting definitions");
  };
  // Gives the first index whose factor differs in value from the given one, so the edited row is a
  // real change. When entry 0 already differs, the result is 0.
  const auto other_factor = [](const QueryLocalTrace& trace, std::uint32_t factor) {
    std::uint32_t other = 0;
    while (trace.exact_factors.at(other) == trace.exact_factors.at(factor)) ++other;
    return other;
  };
  // The k-th contribution row and its cold identity.
  const auto contribution = [](QueryLocalTrace& trace, std::size_t k) {
    // `i` runs over rows of every kind while `seen` counts contributions alone. With the rows
    // source, source, contribution, contribution, k = 1 gives {3, 1}: row 3 of operations and
    // entry 1 of constructed_contributions.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < trace.operations.size(); ++i) {
      // The counter moves only on contribution rows, because && skips the increment for other
      // kinds.
      if (std::holds_alternative<TransitionOperation>(trace.operations[i]) && seen++ == k) return std::pair{i, k};
    }
    throw TrindleError(ErrorKind::Internal, "trace without the contribution");
  };
  // The row holds an index into exact_factors and the cold identity holds the factor itself. Both
  // are changed together, so the trace still agrees with itself and the only disagreement left is
  // with the union's definition.
  const auto refactor_contribution = [&](QueryLocalTrace& trace, std::size_t k) {
    const auto [at, cold] = contribution(trace, k);
    auto& row = std::get<TransitionOperation>(trace.operations[at]);
    row.exact_factor = other_factor(trace, row.exact_factor);
    trace.constructed_contributions[cold].exact_factor = trace.exact_factors[row.exact_factor];
    return position_of(trace, row.destination);
  };
  // The copy goes directly behind its original in both lists. Duplicating it in one list alone
  // would shift the pairing of later rows with their cold identities and provoke a different
  // failure.
  const auto repeat_contribution = [&](QueryLocalTrace& trace, std::size_t k) {
    const auto [at, cold] = contribution(trace, k);
    trace.operations.insert(trace.operations.begin() + static_cast<std::ptrdiff_t>(at) + 1, trace.operations[at]);
    trace.constructed_contributions.insert(
        trace.constructed_contributions.begin() + static_cast<std::ptrdiff_t>(cold) + 1,
        trace.constructed_contributions[cold]);
  };
  // A contribution row into a current that has another one, dropped with its cold identity.
  const auto drop_contribution = [&](QueryLocalTrace& trace) {
    // Rows are counted per destination first, so that the row dropped below comes from a current
    // that keeps at least one contribution.
    std::map<std::uint32_t, int> rows;
    for (const TraceOperation& operation : trace.operations) {
      if (const auto* row = std::get_if<TransitionOperation>(&operation)) ++rows[row->destination];
    }
    // The loop needs no bound of its own: once k passes the last contribution, contribution()
    // throws. With destinations A, B, B the first row is skipped, as A has one row, and k = 1 is
    // dropped.
    for (std::size_t k = 0;; ++k) {
      const auto [at, cold] = contribution(trace, k);
      // Copied out before the erase, after which index `at` names the following row.
      const std::uint32_t destination = std::get<TransitionOperation>(trace.operations[at]).destination;
      if (rows[destination] < 2) continue;
      trace.operations.erase(trace.operations.begin() + static_cast<std::ptrdiff_t>(at));
      trace.constructed_contributions.erase(trace.constructed_contributions.begin() +
                                            static_cast<std::ptrdiff_t>(cold));
      return position_of(trace, destination);
    }
  };
  // `kind` is passed for its type alone; its value is never read. This lets the caller choose the
  // row type in an ordinary call.
  const auto drop_first = [](QueryLocalTrace& trace, auto kind) {
    using Operation = decltype(kind);
    for (auto it = trace.operations.begin(); it != trace.operations.end(); ++it) {
      if (const auto* row = std::get_if<Operation>(&*it)) {
        // The base is taken before erasing, since `row` points at the element about to go. A
        // finalization names its current by component_base, the other kinds by destination, hence
        // the compile-time choice.
        const std::uint32_t base = [&] {
          if constexpr (std::is_same_v<Operation, PropagatorOperation>) return row->component_base;
          else return row->destination;
        }();
        trace.operations.erase(it);
        return position_of(trace, base);
      }
    }
    throw TrindleError(ErrorKind::Internal, "trace without the operation");
  };
  const std::string repeated_contribution = "query-local current repeats an exact contribution row";
  // An edit returns its expected outcome because the current named in the message depends on the
  // row it changed, which is known only once the trace has been searched.
  struct Case {
    const char* name;
    std::function<test::Outcome(QueryLocalTrace&)> edit;  // the outcome expected of the edited trace
  };
  const Case cases[] = {
      {"the same rows", [](QueryLocalTrace&) { return test::ok(); }},
      {"a contribution of another factor",
       [&](QueryLocalTrace& t) { return conflicting(refactor_contribution(t, 0)); }},
      {"a source of another slot",
       [&](QueryLocalTrace& t) {
         SourceOperation& row = first_operation<SourceOperation>(t);
         // The destination is left alone, so the row still feeds the same current and differs from
         // the stored definition just in its slot.
         ++row.slot;
         return conflicting(position_of(t, row.destination));
       }},
      {"a finalization of other flags",
       [&](QueryLocalTrace& t) {
         PropagatorOperation& row = first_operation<PropagatorOperation>(t);
         // Flipping the lowest bit changes the flags whether it was set or not.
         row.flags ^= 1;
         return conflicting(position_of(t, row.component_base));
       }},
      {"a contribution fewer", [&](QueryLocalTrace& t) { return conflicting(drop_contribution(t)); }},
      {"no finalization", [&](QueryLocalTrace& t) { return conflicting(drop_first(t, PropagatorOperation{})); }},
      {"a contribution twice",
       [&](QueryLocalTrace& t) {
         // Both copies equal the stored row, so a comparison with the union finds no difference in
         // either; only the repetition can make this trace fail.
         repeat_contribution(t, 0);
         return integrity(repeated_contribution);
       }},
      {"a contribution of another factor twice",
       [&](QueryLocalTrace& t) {
         // This row both differs from the union's definition and is repeated. The repetition is
         // the one reported, so a conflict must not be raised before the query's own rows have
         // been checked.
         refactor_contribution(t, 1);
         repeat_contribution(t, 1);
         return integrity(repeated_contribution);
       }},
      {"a source twice",
       [&](QueryLocalTrace& t) {
         // The wrapped copy is complete before the insertion moves the elements. It lands at the
         // front, so the original row is the one met second.
         t.operations.insert(t.operations.begin(), TraceOperation(first_operation<SourceOperation>(t)));
         return integrity("query-local current repeats its source row");
       }},
      {"a finalization twice",
       [&](QueryLocalTrace& t) {
         t.operations.push_back(TraceOperation(first_operation<PropagatorOperation>(t)));
         return integrity("query-local current has an invalid finalization row");
       }},
  };
  const ConstructedQuery a = traced();
  for (const Case& c : cases) {
    // A new copy and a new state for each case keep one edit or a failed absorption from reaching
    // the next case.
    ConstructedQuery b = renamed(a);
    // The edit must run before the absorption: it changes the trace and yields the expected
    // outcome in the same call.
    const test::Outcome expected = c.edit(*b.trace);
    QueryFamilyConstructionState state;
    ASSERT_EQ(absorb(state, a), test::ok());
    EXPECT_EQ(absorb(state, b), expected) << c.name;
  }
}

// An edit also receives the state, so a case can set up what earlier queries would have left there
// before its single trace is absorbed.
TEST(TraceAbsorption, ChecksEachTrace) {
  struct Case {
    const char* name;
    std::function<void(QueryFamilyConstructionState&, QueryLocalTrace&)> edit;
    test::Outcome expected;
  };
  // Only the physical row is swapped; its cold identity keeps the old parent order. Codes 0 and 1
  // are both accepted for such a row, and 2 is the first value refused.
  const auto swapped_contribution = [](QueryLocalTrace& trace, std::uint32_t code) {
    TransitionOperation& row = first_operation<TransitionOperation>(trace);
    std::swap(row.parent_0, row.parent_1);
    row.flags = code;
  };
  // Places the closure's factor span against the end of the table. With 10 factors and a span of
  // 4, past = 0 starts at 6 and covers 6 to 9; past = 1 starts at 7 and would need factor 10,
  // which does not exist.
  const auto closure_span_end = [](QueryLocalTrace& trace, std::uint64_t past) {
    ClosureOperation& closure = first_operation<ClosureOperation>(trace);
    closure.component_factor_start =
        static_cast<std::uint32_t>(trace.exact_factors.size() - closure.component_count + past);
  };
  const Case cases[] = {
      {"parents against the cold pair, order code 0",
       [&](QueryFamilyConstructionState&, QueryLocalTrace& t) { swapped_contribution(t, 0); }, test::ok()},
      {"parents against the cold pair, order code 1",
       [&](QueryFamilyConstructionState&, QueryLocalTrace& t) { swapped_contribution(t, 1); }, test::ok()},
      {"order code 2", [&](QueryFamilyConstructionState&, QueryLocalTrace& t) { swapped_contribution(t, 2); },
       integrity("query-local contribution physical row is not its semantic binary row")},
      {"two currents on one component base",
       [](QueryFamilyConstructionState&, QueryLocalTrace& t) {
         // A component base must identify one current, since rows name their currents by base; two
         // slots with the same base leave that lookup ambiguous.
         t.live_current_slots[1].component_base = t.live_current_slots[0].component_base;
       },
       integrity("query-local current component ranges are empty or ambiguous")},
      {"closure span ending at the last factor",
       [&](QueryFamilyConstructionState&, QueryLocalTrace& t) { closure_span_end(t, 0); }, test::ok()},
      {"closure span one factor further",
       [&](QueryFamilyConstructionState&, QueryLocalTrace& t) { closure_span_end(t, 1); },
       integrity("closure component-factor span is absent")},
      {"two amplitudes", [](QueryFamilyConstructionState&, QueryLocalTrace& t) { t.arena_shape.amplitude_count = 2; },
       integrity("query-local trace does not expose exactly one amplitude destination")},
      {"another workspace shape",
       [](QueryFamilyConstructionState& s, QueryLocalTrace& t) {
         // Stands for a shape fixed by an earlier query. The source count alone is one higher and
         // the other two numbers match, so a single differing number must be enough for refusal.
         s.shape = SourceFrameWorkspaceShape{t.arena_shape.source_count + 1, t.arena_shape.parameter_count,
                                             t.arena_shape.lorentz_component_count};
       },
       integrity("query-family traces do not share one source-frame workspace shape")},
      {"contribution rows at the u32 maximum",
       [](QueryFamilyConstructionState& s, QueryLocalTrace&) {
         // With the counter already at its maximum, the trace's first contribution row is one too
         // many.
         s.census.dynamic_contribution_rows = std::numeric_limits<std::uint32_t>::max();
       },
       test::invalid_argument("on-the-fly recurrence: dynamic contribution rows exceeds u32")},
  };
  for (const Case& c : cases) {
    ConstructedQuery query = traced();
    QueryFamilyConstructionState state;
    c.edit(state, *query.trace);
    EXPECT_EQ(absorb(state, query), c.expected) << c.name;
  }
}

// A composite key like `key` whose support is empty.
RecurrenceKey without_support(const RecurrenceKey& key) {
  // The fields are carried over from `key`, except that support, momentum terms and ancestry pairs
  // are emptied. The pairs have to go with the support, because a key with pairs must cover its
  // support.
  const HelicityAncestry& ancestry = key.helicity_ancestry();
  const auto flavours = key.flavour_flow();
  const auto orders = key.coupling_orders();
  return RecurrenceKey::create(key.context_digest(), true, key.current_state_template(), key.color_state(), {}, {},
                               HelicityAncestry::topology_replay(ancestry.spin_state, {}),
                               {flavours.begin(), flavours.end()}, key.quantum_number_flow(),
                               {orders.begin(), orders.end()}, NoSourceBinding{}, key.template_tag());
}

// The same defect is met at two moments: a closure's parent is checked while its query is
// absorbed, another current not before the union census.
TEST(TraceAbsorption, AnEmptySupportFailsAsAClosureParentOrAtTheCensus) {
  const std::string empty = "query-family current has empty source support";
  ConstructedQuery query = traced();
  QueryLocalTrace& trace = *query.trace;
  const ClosureOperation closure = first_operation<ClosureOperation>(trace);
  const std::uint32_t parents[] = {position_of(trace, closure.parent_0), position_of(trace, closure.parent_1)};
  // Only a composite key can be rebuilt by without_support, which passes true for that property,
  // so the second parent is taken when the first is not composite.
  const std::uint32_t parent = trace.live_current_keys[parents[0]].is_composite() ? parents[0] : parents[1];
  std::optional<std::uint32_t> inner;
  // Finds a composite current that no closure parent check will touch. Later matches overwrite
  // earlier ones, so the last is used.
  for (std::uint32_t i = 0; i < trace.live_current_count; ++i) {
    if (trace.live_current_keys[i].is_composite() && i != parents[0] && i != parents[1]) inner = i;
  }
  // Fatal on purpose: `inner` is dereferenced below.
  ASSERT_TRUE(inner.has_value());

  ConstructedQuery at_closure = query;
  at_closure.trace->live_current_keys[parent] = without_support(at_closure.trace->live_current_keys[parent]);
  QueryFamilyConstructionState first;
  EXPECT_EQ(absorb(first, at_closure), integrity(empty));

  ConstructedQuery at_census = query;
  at_census.trace->live_current_keys[*inner] = without_support(at_census.trace->live_current_keys[*inner]);
  QueryFamilyConstructionState second;
  // This absorption has to succeed; otherwise the census failure expected next would not show
  // where the empty support is noticed.
  ASSERT_EQ(absorb(second, at_census), test::ok());
  EXPECT_EQ(test::outcome_of([&] { finish_union_census(second, gluons().mapping()); }), integrity(empty));
}

TEST(TraceAbsorption, TheFamilyDigestFollowsTheAbsorptionOrder) {
  const ConstructedQuery a = traced(0);
  const ConstructedQuery b = traced(1);
  // Runs a whole family through a fresh state. Pointers keep the queries from being copied and let
  // one query appear in several families.
  const auto digest_of = [](std::vector<const ConstructedQuery*> queries, const Sha256Digest& mapping) {
    QueryFamilyConstructionState state;
    // The digest must exist before the first absorption, so that it takes in every query.
    // `mapping` seeds the digest only; the absorptions keep using the process's own mapping, so a
    // changed seed is the sole difference in the last comparison.
    state.digest.emplace(mapping);
    for (const ConstructedQuery* query : queries) absorb_query_trace(state, *query, gluons().mapping());
    return state.digest->finish(state.census.query_count);
  };
  const Sha256Digest mapping = gluons().mapping().catalog_digest;
  const Sha256Digest ab = digest_of({&a, &b}, mapping);
  EXPECT_EQ(digest_of({&a, &b}, mapping), ab);
  EXPECT_NE(digest_of({&b, &a}, mapping), ab);
  EXPECT_NE(digest_of({&a}, mapping), ab);
  Sha256Digest other = mapping;
  // A single flipped bit in the mapping digest must be enough to change the result.
  other[0] ^= 1;
  EXPECT_NE(digest_of({&a, &b}, other), ab);
}

TEST(TraceAbsorption, ACensusCounterKeepsItsValueWhenItWouldOverflow) {
  // Starts at 4294967294: adding 1 reaches the maximum and is allowed, and adding 1 again is
  // refused with the counter left at 4294967295 instead of wrapping to 0.
  std::uint32_t counter = std::numeric_limits<std::uint32_t>::max() - 1;
  add_query_family_census_count(counter, 1, "union source rows");
  EXPECT_EQ(counter, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(test::outcome_of([&] { add_query_family_census_count(counter, 1, "union source rows"); }),
            test::invalid_argument("on-the-fly recurrence: union source rows exceeds u32"));
  EXPECT_EQ(counter, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace trindle::trace_absorption_test
