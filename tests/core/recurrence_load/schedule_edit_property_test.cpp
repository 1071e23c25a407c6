// Schedules edited at random, on the generator's gluon plans (4, 5 and 6 gluons, topology replay
// and all-flow union): a parent redirected to a certified-reuse copy of what it read, made at an
// earlier, the same or a later stage, or to another current of its stage or a later one; the
// initializing flag of a current, a finalization row, a certified-reuse group, the closure groups
// or a contribution row moved to another point of the schedule. Whatever the edit, the plan is
// refused with a message, or it loads, evaluates to the values of the plan as generated, and
// evaluates to them again after another batch. Edits that keep every read after the write it needs
// (a copy read at a later stage, a current moved to fresh components) always load; edits that make
// a row read a current before it is finished, or run an operation at another point than its
// current's, are always refused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/editable_schedule.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::EditableSchedule;
using test::EditedGroup;
using test::GluonRecurrenceStrategy;

enum class ScheduleEdit : std::uint8_t {
  CopyOfAnEarlierStage,  // a parent read from a copy made at an earlier stage than the read
  CopyOfTheSameStage,    // ... at the reading row's stage
  CopyOfALaterStage,     // ... at a later stage, declared live from the read on
  OtherOfItsStage,       // a contribution's parent redirected to another current of its stage
  OtherOfALaterStage,    // ... of a later stage, declared live from the read on
  InitializerMoved,      // a current's initializing flag moved from its first row to another
  FinalizationMoved,     // a finalization row moved into a group of another stage
  CopyMovedInItsStage,   // a copy's group moved among its stage's contribution groups
  CopyMovedToAStage,     // a copy's group (its current and finalization along) moved to another stage
  ClosuresMovedEarlier,  // the closure groups moved to an earlier stage, their parents live from it
  RowMovedInItsStage,    // a contribution row moved among its stage's executor groups
  FreshComponents,       // a current moved past the arena
};

enum class EditExpectation : std::uint8_t { Loads, Refused, Either };

struct ScheduleEditKind {
  ScheduleEdit edit;
  const char* name;
};

constexpr ScheduleEditKind kScheduleEdits[] = {
    {ScheduleEdit::CopyOfAnEarlierStage, "copy of an earlier stage"},
    {ScheduleEdit::CopyOfTheSameStage, "copy of the same stage"},
    {ScheduleEdit::CopyOfALaterStage, "copy of a later stage"},
    {ScheduleEdit::OtherOfItsStage, "other current of its stage"},
    {ScheduleEdit::OtherOfALaterStage, "other current of a later stage"},
    {ScheduleEdit::InitializerMoved, "initializer moved"},
    {ScheduleEdit::FinalizationMoved, "finalization moved"},
    {ScheduleEdit::CopyMovedInItsStage, "copy moved in its stage"},
    {ScheduleEdit::CopyMovedToAStage, "copy moved to a stage"},
    {ScheduleEdit::ClosuresMovedEarlier, "closures moved earlier"},
    {ScheduleEdit::RowMovedInItsStage, "row moved in its stage"},
    {ScheduleEdit::FreshComponents, "fresh components"},
};

struct ScheduleEditOutcome {
  std::string what;
  EditExpectation expect = EditExpectation::Either;
};

// A read of a copy of what it read, made at a stage `where` of the read's stage: -1 earlier, 0 the
// same, 1 later. A contribution reads its parents as its stage's contributions begin, a closure
// once its stage's contributions and finalizations have run.
ScheduleEditOutcome redirect_to_copy(EditableSchedule& s, int where) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    EditableSchedule::Read read = s.pick(s.reads(true));
    const std::uint32_t source_stage = s.current(read.current).stage;
    if (where < 0 && read.stage == source_stage) continue;
    std::uint32_t low = read.stage, high = read.stage;
    if (where < 0) std::tie(low, high) = std::pair{source_stage, read.stage - 1};
    if (where > 0) std::tie(low, high) = std::pair{read.stage + 1, s.top() + 1};
    const auto stage = static_cast<std::uint32_t>(s.draw(low, high));
    const std::uint32_t copy = s.add_copy(read.current, stage, read);
    s.redirect(read, copy);
    const bool closure = read.group == EditableSchedule::kClosure;
    return {fmt::format("{} {} parent {} at stage {} reads current {}, a copy of current {} made at stage {}",
                        closure ? "closure" : "contribution", read.row, read.parent, read.stage, copy, read.current,
                        stage),
            where < 0 || (where == 0 && closure) ? EditExpectation::Loads : EditExpectation::Refused};
  }
  return {"no such read", EditExpectation::Either};
}

// A contribution's parent read from another current of the parent's width, of the read's stage
// (`later` false) or of a later one: before it is finished, whatever it holds.
ScheduleEditOutcome redirect_to_other(EditableSchedule& s, bool later) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const EditableSchedule::Read read = s.pick(s.reads(false));
    const std::uint16_t width = s.current(read.current).component_count;
    std::vector<std::uint32_t> others;
    for (std::uint32_t c = 0; s.has_current(c); ++c) {
      const DirectCurrentRow& other = s.current(c);
      const bool stage = later ? other.stage > read.stage : other.stage == read.stage;
      if (stage && other.component_count == width && other.node_kind == DirectNodeKind::Propagated) {
        others.push_back(c);
      }
    }
    if (others.empty()) continue;
    const std::uint32_t other = s.pick(others);
    s.redirect(read, other);
    return {fmt::format("contribution {} parent {} at stage {} reads current {} of stage {} in place of current {}",
                        read.row, read.parent, read.stage, other, s.current(other).stage, read.current),
            EditExpectation::Refused};
  }
  return {"no such read", EditExpectation::Either};
}

// Applies `edit`, drawn with `rng`, to the parts.
ScheduleEditOutcome edit_schedule(DirectRecurrencePlanParts& p, ScheduleEdit edit, std::mt19937_64& rng) {
  EditableSchedule s(p, rng);
  ScheduleEditOutcome outcome;
  switch (edit) {
    case ScheduleEdit::CopyOfAnEarlierStage: outcome = redirect_to_copy(s, -1); break;
    case ScheduleEdit::CopyOfTheSameStage: outcome = redirect_to_copy(s, 0); break;
    case ScheduleEdit::CopyOfALaterStage: outcome = redirect_to_copy(s, 1); break;
    case ScheduleEdit::OtherOfItsStage: outcome = redirect_to_other(s, false); break;
    case ScheduleEdit::OtherOfALaterStage: outcome = redirect_to_other(s, true); break;
    case ScheduleEdit::InitializerMoved: {
      // The rows of each current in schedule order.
      std::unordered_map<std::uint32_t, std::vector<std::pair<std::size_t, std::size_t>>> rows_of;
      std::vector<std::uint32_t> written;
      for (std::size_t g = 0; g < s.groups().size(); ++g) {
        const EditedGroup& group = s.groups()[g];
        for (std::size_t r = 0; r < group.contributions.size(); ++r) {
          auto& rows = rows_of[s.current_at(group.contributions[r].destination)];
          if (rows.size() == 1) written.push_back(s.current_at(group.contributions[r].destination));
          rows.emplace_back(g, r);
        }
      }
      const std::uint32_t c = s.pick(written);
      const auto& rows = rows_of[c];
      const auto [to_group, to_row] = rows[s.draw(1, rows.size() - 1)];
      s.groups()[rows[0].first].contributions[rows[0].second].flags &= ~kDirectContributionOverwrite;
      s.groups()[to_group].contributions[to_row].flags |= kDirectContributionOverwrite;
      outcome = {fmt::format("current {} initialized by its row {} of {}", c,
                             std::find(rows.begin(), rows.end(), std::pair{to_group, to_row}) - rows.begin(),
                             rows.size()),
                 EditExpectation::Refused};
      break;
    }
    case ScheduleEdit::FinalizationMoved: {
      std::vector<std::uint32_t> finalized;
      for (const EditedGroup& group : s.groups()) {
        for (const auto& [c, row] : group.finalizations) finalized.push_back(c);
      }
      const std::uint32_t c = s.pick(finalized);
      std::uint32_t stage = static_cast<std::uint32_t>(s.draw(0, s.top()));
      if (stage >= s.current(c).stage) ++stage;
      s.move_finalization(c, stage);
      s.widen_liveness(c, stage);
      outcome = {fmt::format("current {} of stage {} finalized at stage {}", c, s.current(c).stage, stage),
                 EditExpectation::Refused};
      break;
    }
    case ScheduleEdit::CopyMovedInItsStage:
    case ScheduleEdit::CopyMovedToAStage: {
      // A copy read at a later stage, made at its source's stage (so after the groups that write it).
      std::vector<EditableSchedule::Read> later;
      for (const EditableSchedule::Read& read : s.reads(false)) {
        if (s.current(read.current).stage < read.stage) later.push_back(read);
      }
      EditableSchedule::Read read = s.pick(later);
      const std::uint32_t made = s.current(read.current).stage;
      const std::uint32_t copy = s.add_copy(read.current, made, read);
      s.redirect(read, copy);
      std::size_t at = s.place_of(made, DirectExecutorRole::Contribution) - 1;  // the copy's group
      EditedGroup group = std::move(s.groups()[at]);
      s.groups().erase(s.groups().begin() + static_cast<std::ptrdiff_t>(at));
      const std::string what =
          fmt::format("contribution {} parent {} at stage {} reads current {}, a copy of current {}", read.row,
                      read.parent, read.stage, copy, read.current);
      if (edit == ScheduleEdit::CopyMovedInItsStage) {
        const std::size_t end = s.place_of(made, DirectExecutorRole::Contribution);
        std::size_t begin = end;
        while (begin > 0 && s.groups()[begin - 1].head.stage == made &&
               s.groups()[begin - 1].head.role == DirectExecutorRole::Contribution) {
          --begin;
        }
        at = s.draw(begin, end);
        s.groups().insert(s.groups().begin() + static_cast<std::ptrdiff_t>(at), std::move(group));
        outcome = {fmt::format("{}, made before {} of the {} other contribution groups of stage {}", what, end - at,
                               end - begin, made),
                   EditExpectation::Either};
        break;
      }
      std::uint32_t stage = static_cast<std::uint32_t>(s.draw(0, s.top()));
      if (stage >= made) ++stage;
      group.head.stage = static_cast<std::uint16_t>(stage);
      s.insert_group(std::move(group));
      s.current(copy).stage = static_cast<std::uint16_t>(stage);
      s.widen_liveness(copy, stage);
      s.widen_liveness(read.current, stage);
      if (s.finalization_of(copy)) s.move_finalization(copy, stage);
      outcome = {fmt::format("{}, made at stage {}", what, stage), EditExpectation::Either};
      break;
    }
    case ScheduleEdit::ClosuresMovedEarlier: {
      const std::uint32_t stage = static_cast<std::uint32_t>(s.draw(0, s.top() - 1));
      s.move_closures(stage);
      outcome = {fmt::format("closures at stage {}", stage), EditExpectation::Refused};
      break;
    }
    case ScheduleEdit::RowMovedInItsStage: {
      std::vector<std::size_t> executed;
      for (std::size_t g = 0; g < s.groups().size(); ++g) {
        const DirectRowGroup& head = s.groups()[g].head;
        if (head.role == DirectExecutorRole::Contribution && head.executor != kDirectRowAbsent) executed.push_back(g);
      }
      const std::size_t from = s.pick(executed);
      const std::uint32_t stage = s.groups()[from].head.stage;
      std::vector<std::size_t> same_stage;
      for (const std::size_t g : executed) {
        if (s.groups()[g].head.stage == stage) same_stage.push_back(g);
      }
      const std::size_t to = s.draw(0, 1) == 0 ? from : s.pick(same_stage);
      std::vector<DirectContributionRow>& rows = s.groups()[from].contributions;
      const std::size_t row = s.draw(0, rows.size() - 1);
      const DirectContributionRow moved = rows[row];
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(row));
      std::vector<DirectContributionRow>& into = s.groups()[to].contributions;
      const std::size_t at = s.draw(0, into.size());
      into.insert(into.begin() + static_cast<std::ptrdiff_t>(at), moved);
      outcome = {fmt::format("row {} of group {} moved to row {} of group {}", row, from, at, to),
                 EditExpectation::Either};
      break;
    }
    case ScheduleEdit::FreshComponents: {
      const auto c = static_cast<std::uint32_t>(s.draw(0, p.currents.size() - 1));
      const std::pair<std::uint32_t, std::uint32_t> moves[] = {{c, p.current_arena_components}};
      s.commit();
      test::move_plan_currents(p, moves);
      p.current_arena_components += p.currents[c].component_count;
      return {fmt::format("current {} moved to base {}", c, p.currents[c].component_base), EditExpectation::Loads};
    }
  }
  s.commit();
  return outcome;
}

struct ScheduleTally {
  std::uint32_t refused = 0;
  std::uint32_t loaded = 0;
};

TEST(ScheduleEditProperty, AnEditedScheduleIsRefusedOrEvaluatesToTheValuesOfThePlanAsGeneratedEveryTime) {
  const std::uint32_t trials = test::sanitized() ? 24 : 72;  // per plan, the edit kinds in turn
  constexpr std::uint32_t kPoints = 2;
  std::vector<ScheduleTally> tally(std::size(kScheduleEdits));
  for (const std::uint32_t gluons : {4u, 5u, 6u}) {
    for (const GluonRecurrenceStrategy strategy : {GluonRecurrenceStrategy::TopologyReplay,
                                                   GluonRecurrenceStrategy::AllFlowUnion}) {
      const bool replay = strategy == GluonRecurrenceStrategy::TopologyReplay;
      const test::GluonArtifactPoints points = test::gluon_artifact_points(gluons, kPoints, 50 + gluons);
      const test::GluonArtifactPoints others = test::gluon_artifact_points(gluons, kPoints, 70 + gluons);
      test::RecurrenceArtifactSpec spec;
      spec.gluons = gluons;
      spec.strategy = strategy;
      const auto load = [&](test::TempDir& dir) {
        test::write_recurrence_artifact(dir.path(), spec);
        return load_native_runtime(dir.path(), std::nullopt);
      };
      test::TempDir generated;
      const std::vector<double> expected = test::evaluate_loaded_gluons(*load(generated), points);
      for (std::uint32_t t = 0; t < trials; ++t) {
        const std::size_t kind = t % std::size(kScheduleEdits);
        std::mt19937_64 rng(2000003 * gluons + 7919 * (replay ? 1 : 2) + t);
        ScheduleEditOutcome edited;
        spec.edit_plan = [&](DirectRecurrencePlanParts& parts) {
          edited = edit_schedule(parts, kScheduleEdits[kind].edit, rng);
        };
        test::TempDir dir;
        std::unique_ptr<NativeRuntime> runtime;
        const test::Outcome outcome = test::outcome_of([&] { runtime = load(dir); });
        SCOPED_TRACE(fmt::format("{} gluons, {}, trial {}: {}, {}", gluons, replay ? "replay" : "union", t,
                                 kScheduleEdits[kind].name, edited.what));
        if (outcome != test::ok()) {
          ++tally[kind].refused;
          EXPECT_NE(edited.expect, EditExpectation::Loads) << outcome.kind << ": " << outcome.message;
          EXPECT_FALSE(outcome.message.empty());
          continue;
        }
        ++tally[kind].loaded;
        EXPECT_NE(edited.expect, EditExpectation::Refused);
        const std::vector<double> values = test::evaluate_loaded_gluons(*runtime, points);
        (void)test::evaluate_loaded_gluons(*runtime, others);
        const std::vector<double> again = test::evaluate_loaded_gluons(*runtime, points);
        for (std::uint32_t k = 0; k < kPoints; ++k) {
          EXPECT_NEAR(values[k], expected[k], 1e-12 * std::abs(expected[k])) << "point " << k;
          EXPECT_EQ(again[k], values[k]) << "point " << k << " after another batch";
        }
      }
    }
  }
  for (std::size_t k = 0; k < std::size(kScheduleEdits); ++k) {
    RecordProperty(kScheduleEdits[k].name, fmt::format("{} loaded, {} refused", tally[k].loaded, tally[k].refused));
  }
  // The kinds whose outcome the edit leaves open take both.
  for (const ScheduleEdit open : {ScheduleEdit::CopyMovedInItsStage, ScheduleEdit::CopyMovedToAStage,
                                  ScheduleEdit::RowMovedInItsStage}) {
    const ScheduleTally& taken = tally[static_cast<std::size_t>(open)];
    EXPECT_GT(taken.loaded, 0u) << kScheduleEdits[static_cast<std::size_t>(open)].name;
    EXPECT_GT(taken.refused, 0u) << kScheduleEdits[static_cast<std::size_t>(open)].name;
  }
}

// Rows acting at the wrong point of the schedule, each refused at its first fault, naming the row,
// the current and the state it finds; and a read naming its parent's momentum form by another
// index of the same terms, which loads and evaluates as the plan as generated.
TEST(ScheduleEditExamples, RowsAtTheWrongPointOfTheScheduleAreRefusedWithWhatTheyFind) {
  using Edit = std::function<std::string(DirectRecurrencePlanParts&)>;  // the message expected
  struct Case {
    const char* what;
    std::uint32_t gluons;
    GluonRecurrenceStrategy strategy;
    Edit edit;
  };
  const auto replay = GluonRecurrenceStrategy::TopologyReplay;
  const auto union_of_flows = GluonRecurrenceStrategy::AllFlowUnion;
  const auto current_at = [](const DirectRecurrencePlanParts& p, std::uint32_t base) {
    for (std::uint32_t c = 0; c < p.currents.size(); ++c) {
      if (p.currents[c].component_base == base) return c;
    }
    throw std::logic_error("no current at that base");
  };
  // The initializing flag of the first current written by several rows moved to its last row.
  const Edit initializer_last = [&](DirectRecurrencePlanParts& p) {
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> rows_of;
    for (std::size_t r = 0; r < p.contributions.size(); ++r) rows_of[p.contributions[r].destination].push_back(r);
    for (std::size_t r = 0; r < p.contributions.size(); ++r) {
      const std::vector<std::size_t>& rows = rows_of[p.contributions[r].destination];
      if (rows.size() < 2) continue;
      p.contributions[rows.front()].flags &= ~kDirectContributionOverwrite;
      p.contributions[rows.back()].flags |= kDirectContributionOverwrite;
      const std::uint32_t c = current_at(p, p.contributions[r].destination);
      return fmt::format("contribution {} adds into current {} at stage {}, when it is not yet written", r, c,
                         p.currents[c].stage);
    }
    return std::string("no such current");
  };
  // The finalization of the first finalized current of `stage` moved into the group of `to`.
  const auto finalized_at = [&](std::uint32_t stage, std::uint32_t to) {
    return [=](DirectRecurrencePlanParts& p) {
      std::mt19937_64 rng(1);
      EditableSchedule s(p, rng);
      std::uint32_t c = 0;
      while (p.currents[c].stage != stage || p.currents[c].finalization_row == kDirectRowAbsent) ++c;
      s.move_finalization(c, to);
      s.widen_liveness(c, to);
      s.commit();
      if (to > stage) {
        const std::string reader =
            test::first_parent_read(p, DirectExecutorRole::Contribution, to, p.currents[c].component_base);
        return fmt::format("{} reads current {} as the contributions of stage {} begin, when it is finished but not "
                           "yet finalized", reader, c, to);
      }
      return fmt::format("finalization {} at stage {} finalizes current {} of stage {}", p.currents[c].finalization_row,
                         to, c, stage);
    };
  };
  const Case cases[] = {
      {"a contribution reading its own destination", 4, replay,
       [&](DirectRecurrencePlanParts& p) {
         DirectContributionRow& row = p.contributions[0];
         const std::uint32_t c = current_at(p, row.destination);
         row.parent0 = row.destination;
         row.momentum0 = p.currents[c].momentum_form;
         return fmt::format("contribution 0 parent 0 reads current {} as the contributions of stage {} begin, when it "
                            "is not yet written", c, p.currents[c].stage);
       }},
      {"a stage-1 row reading a stage-2 current declared live from stage 1", 5, replay,
       [&](DirectRecurrencePlanParts& p) {
         std::uint32_t c = 0;
         while (p.currents[c].stage != 2 || p.currents[c].component_count != 4) ++c;
         DirectContributionRow& row = p.contributions[0];
         row.parent0 = p.currents[c].component_base;
         row.momentum0 = p.currents[c].momentum_form;
         p.currents[c].first_use = 1;
         return fmt::format("contribution 0 parent 0 reads current {} as the contributions of stage 1 begin, when it "
                            "is not yet written", c);
       }},
      {"the initializing flag on a current's last row", 5, replay, initializer_last},
      {"the initializing flag on a current's last row", 5, union_of_flows, initializer_last},
      {"a finalization in the next stage's group", 5, replay, finalized_at(1, 2)},
      {"a finalization in the previous stage's group", 5, union_of_flows, finalized_at(2, 1)},
      {"the closures at stage 1", 5, replay,
       [&](DirectRecurrencePlanParts& p) {
         std::mt19937_64 rng(1);
         EditableSchedule s(p, rng);
         s.move_closures(1);
         s.commit();
         return fmt::format("closure 0 parent 0 reads current {} at stage 1, when it is not yet written",
                            current_at(p, p.closures[0].parent0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} gluons, {}", c.gluons, c.what));
    test::RecurrenceArtifactSpec spec;
    spec.gluons = c.gluons;
    spec.strategy = c.strategy;
    std::string expected;
    spec.edit_plan = [&](DirectRecurrencePlanParts& p) { expected = c.edit(p); };
    test::TempDir dir;
    const test::Outcome outcome = test::outcome_of([&] { test::write_recurrence_artifact(dir.path(), spec); });
    EXPECT_EQ(outcome, test::invalid_argument("recurrence direct plan: " + expected));
  }

  // An arena with components no current uses: the summary gives the semantic components (fewer than
  // the arena's) and reuse 0, and loads.
  {
    const test::GluonArtifactPoints points = test::gluon_artifact_points(4, 2, 62);
    test::RecurrenceArtifactSpec spec;
    spec.gluons = 4;
    test::TempDir plain;
    const std::vector<double> expected =
        test::evaluate_loaded_gluons(*load_native_runtime((test::write_recurrence_artifact(plain.path(), spec),
                                                           plain.path()), std::nullopt), points);
    spec.edit_plan = [](DirectRecurrencePlanParts& p) { p.current_arena_components += 8; };
    test::TempDir dir;
    const test::GeneratedRecurrenceArtifact written = test::write_recurrence_artifact(dir.path(), spec);
    const std::string arena = "plan.inspection_summary.direct_arena.";
    const std::uint64_t components = written.plan.current_arena_components();
    EXPECT_EQ(test::json_at(written.execution_json, arena + "semantic_component_count"),
              std::to_string(components - 8));
    EXPECT_EQ(test::json_at(written.execution_json, arena + "current_arena_components"), std::to_string(components));
    EXPECT_EQ(test::json_at(written.execution_json, arena + "arena_component_reuse_count"), "0");
    const std::vector<double> values =
        test::evaluate_loaded_gluons(*load_native_runtime(dir.path(), std::nullopt), points);
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(values[k], expected[k], 1e-12 * expected[k]);
  }

  // A momentum form given again under another index: a read naming the copy reads the same momenta.
  for (const GluonRecurrenceStrategy strategy : {replay, union_of_flows}) {
    const test::GluonArtifactPoints points = test::gluon_artifact_points(4, 2, 61);
    test::RecurrenceArtifactSpec spec;
    spec.gluons = 4;
    spec.strategy = strategy;
    const auto values = [&] {
      test::TempDir dir;
      test::write_recurrence_artifact(dir.path(), spec);
      return test::evaluate_loaded_gluons(*load_native_runtime(dir.path(), std::nullopt), points);
    };
    const std::vector<double> expected = values();
    spec.edit_plan = [](DirectRecurrencePlanParts& p) {
      const DirectMomentumForm form = p.momentum_forms[p.contributions[0].momentum0];
      p.momentum_forms.push_back({p.momentum_terms.size(), form.term_count});
      for (std::uint64_t t = form.term_start; t < form.term_start + form.term_count; ++t) {
        p.momentum_terms.push_back(p.momentum_terms[t]);
      }
      p.contributions[0].momentum0 = static_cast<std::uint32_t>(p.momentum_forms.size() - 1);
    };
    const std::vector<double> duplicated = values();
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(duplicated[k], expected[k], 1e-12 * expected[k]);
  }
}

}  // namespace
}  // namespace trindle
