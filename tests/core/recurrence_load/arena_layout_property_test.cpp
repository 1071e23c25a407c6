// Arena layouts edited at random, on the generator's gluon plans (4, 5 and 6 gluons, topology
// replay and all-flow union): currents moved to other component bases with every row naming them
// moved along, bases traded, liveness intervals changed. Whatever the edit, the plan is refused
// with a message, or it loads and evaluates to the values of the plan as generated; a current moved
// to fresh components past the arena always loads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::GluonRecurrenceStrategy;

enum class LayoutEdit : std::uint8_t {
  PastTheArena,       // one or two currents moved to fresh components, the arena grown
  OntoDeadCurrent,    // a current moved onto the base of one whose liveness does not meet its own
  OntoSameStage,      // a current moved onto the base of another of its stage
  Nudged,             // a current moved by -3 .. 3 components
  TwoMoved,           // two currents moved anywhere in the arena
  Swapped,            // two currents trade bases
  LivenessChanged,    // a current's first or last use set anywhere in the schedule
  ShrunkAndTaken,     // a current declared live at its first use only, another moved onto its base
};

struct EditKind {
  LayoutEdit edit;
  const char* name;
};

constexpr EditKind kEdits[] = {
    {LayoutEdit::PastTheArena, "past the arena"},
    {LayoutEdit::OntoDeadCurrent, "onto a dead current"},
    {LayoutEdit::OntoSameStage, "onto a current of its stage"},
    {LayoutEdit::Nudged, "nudged"},
    {LayoutEdit::TwoMoved, "two moved"},
    {LayoutEdit::Swapped, "swapped"},
    {LayoutEdit::LivenessChanged, "liveness changed"},
    {LayoutEdit::ShrunkAndTaken, "shrunk and taken"},
};

// Applies `edit`, drawn with `rng`, to the parts; the description of what it did.
std::string edit_layout(DirectRecurrencePlanParts& p, LayoutEdit edit, std::mt19937_64& rng) {
  const auto draw = [&](std::uint64_t low, std::uint64_t high) {  // inclusive
    return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
  };
  const auto count = static_cast<std::uint32_t>(p.currents.size());
  const auto any_current = [&] { return static_cast<std::uint32_t>(draw(0, count - 1)); };
  const auto width = [&](std::uint32_t c) -> std::uint32_t { return p.currents[c].component_count; };
  const auto base = [&](std::uint32_t c) { return p.currents[c].component_base; };
  // A base at which `c` fits inside the arena.
  const auto anywhere = [&](std::uint32_t c) {
    return static_cast<std::uint32_t>(draw(0, p.current_arena_components - width(c)));
  };
  // A pair of distinct currents for which `fits` holds, drawn among all such pairs, if any.
  const auto pair_where = [&](auto fits) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t x = 0; x < count; ++x) {
      for (std::uint32_t y = 0; y < count; ++y) {
        if (x != y && fits(p.currents[x], p.currents[y])) pairs.emplace_back(x, y);
      }
    }
    if (pairs.empty()) return std::nullopt;
    return pairs[draw(0, pairs.size() - 1)];
  };
  const auto other = [&](std::uint32_t c) {
    const std::uint32_t d = static_cast<std::uint32_t>(draw(0, count - 2));
    return d < c ? d : d + 1;
  };
  std::uint32_t stages = 0;
  for (const DirectRowGroup& group : p.row_groups) stages = std::max<std::uint32_t>(stages, group.stage);

  std::vector<std::pair<std::uint32_t, std::uint32_t>> moves;
  std::string what;
  const std::uint32_t a = any_current();
  switch (edit) {
    case LayoutEdit::PastTheArena: {
      const std::uint32_t b = draw(0, 1) == 0 ? a : any_current();
      for (const std::uint32_t c : {a, b}) {
        if (!moves.empty() && moves.front().first == c) continue;
        moves.emplace_back(c, p.current_arena_components);
        p.current_arena_components += width(c);
      }
      what = "past the arena";
      break;
    }
    case LayoutEdit::OntoDeadCurrent:
    case LayoutEdit::OntoSameStage: {
      const bool dead = edit == LayoutEdit::OntoDeadCurrent;
      const auto pair = pair_where([&](const DirectCurrentRow& x, const DirectCurrentRow& y) {
        return dead ? y.last_use < x.first_use || x.last_use < y.first_use : y.stage == x.stage;
      });
      if (!pair) return "no such pair";
      const auto [x, y] = *pair;
      moves.emplace_back(x, std::min(base(y), p.current_arena_components - width(x)));
      what = fmt::format("onto current {}{}", y, dead ? ", dead" : ", of its stage");
      break;
    }
    case LayoutEdit::Nudged: {
      const std::int64_t shift = draw(0, 1) == 0 ? -static_cast<std::int64_t>(draw(1, 3)) : draw(1, 3);
      const std::int64_t moved = std::clamp<std::int64_t>(std::int64_t{base(a)} + shift, 0,
                                                          p.current_arena_components - width(a));
      moves.emplace_back(a, static_cast<std::uint32_t>(moved));
      what = fmt::format("nudged by {}", shift);
      break;
    }
    case LayoutEdit::TwoMoved: {
      const std::uint32_t b = other(a);
      moves.emplace_back(a, anywhere(a));
      moves.emplace_back(b, anywhere(b));
      what = fmt::format("current {} moved too", b);
      break;
    }
    case LayoutEdit::Swapped: {
      const std::uint32_t b = other(a);
      moves.emplace_back(a, base(b));
      moves.emplace_back(b, base(a));
      what = fmt::format("traded with current {}", b);
      break;
    }
    case LayoutEdit::LivenessChanged: {
      DirectCurrentRow& current = p.currents[a];
      const std::uint32_t use = static_cast<std::uint32_t>(draw(0, stages + 1));
      (draw(0, 1) == 0 ? current.first_use : current.last_use) = use;
      return fmt::format("current {} live {}..{}", a, current.first_use, current.last_use);
    }
    case LayoutEdit::ShrunkAndTaken: {
      DirectCurrentRow& current = p.currents[a];
      current.last_use = current.first_use;
      const std::uint32_t b = other(a);
      moves.emplace_back(b, std::min(base(a), p.current_arena_components - width(b)));
      what = fmt::format("live {}..{}, current {} moved onto it", current.first_use, current.last_use, b);
      break;
    }
  }
  std::string moved;
  for (const auto& [c, to] : moves) moved += fmt::format(" {}: {} -> {};", c, base(c), to);
  test::move_plan_currents(p, moves);
  return what + moved;
}

struct LayoutTally {
  std::uint32_t refused = 0;
  std::uint32_t loaded = 0;
};

TEST(ArenaLayoutProperty, AnEditedLayoutIsRefusedOrEvaluatesToTheValuesOfThePlanAsGenerated) {
  const std::uint32_t trials = test::sanitized() ? 16 : 64;  // per plan, the edit kinds in turn
  constexpr std::uint32_t kPoints = 2;
  std::vector<LayoutTally> tally(std::size(kEdits));
  for (const std::uint32_t gluons : {4u, 5u, 6u}) {
    for (const GluonRecurrenceStrategy strategy : {GluonRecurrenceStrategy::TopologyReplay,
                                                   GluonRecurrenceStrategy::AllFlowUnion}) {
      const bool replay = strategy == GluonRecurrenceStrategy::TopologyReplay;
      const test::GluonArtifactPoints points = test::gluon_artifact_points(gluons, kPoints, 40 + gluons);
      const auto values_of = [&](const test::RecurrenceArtifactSpec& spec) {
        test::TempDir dir;
        test::write_recurrence_artifact(dir.path(), spec);
        const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(dir.path(), std::nullopt);
        return test::evaluate_loaded_gluons(*runtime, points);
      };
      test::RecurrenceArtifactSpec spec;
      spec.gluons = gluons;
      spec.strategy = strategy;
      const std::vector<double> expected = values_of(spec);
      for (std::uint32_t t = 0; t < trials; ++t) {
        const std::size_t kind = t % std::size(kEdits);
        std::mt19937_64 rng(1000003 * gluons + 7919 * (replay ? 1 : 2) + t);
        std::string what;
        spec.edit_plan = [&](DirectRecurrencePlanParts& parts) {
          what = edit_layout(parts, kEdits[kind].edit, rng);
        };
        std::vector<double> values;
        const test::Outcome outcome = test::outcome_of([&] { values = values_of(spec); });
        SCOPED_TRACE(fmt::format("{} gluons, {}, trial {}: {}, {}", gluons, replay ? "replay" : "union", t,
                                 kEdits[kind].name, what));
        if (outcome != test::ok()) {
          ++tally[kind].refused;
          EXPECT_NE(kEdits[kind].edit, LayoutEdit::PastTheArena) << outcome.kind << ": " << outcome.message;
          EXPECT_FALSE(outcome.message.empty());
          continue;
        }
        ++tally[kind].loaded;
        for (std::uint32_t p = 0; p < kPoints; ++p) {
          EXPECT_NEAR(values[p], expected[p], 1e-12 * std::abs(expected[p])) << "point " << p;
        }
      }
    }
  }
  // Both outcomes occur: edits that keep every use inside its liveness load, the others do not.
  std::uint32_t refused = 0;
  std::uint32_t loaded = 0;
  for (std::size_t k = 0; k < std::size(kEdits); ++k) {
    refused += tally[k].refused;
    loaded += tally[k].loaded;
    RecordProperty(kEdits[k].name, fmt::format("{} loaded, {} refused", tally[k].loaded,
                                                                   tally[k].refused));
  }
  EXPECT_GT(loaded, tally[0].loaded);
  EXPECT_GT(refused, 0u);
}

// Layouts of the 5-gluon topology replay of the kind that used to load with other values: a
// current still read at a stage declares itself dead from that stage on, and a current of that
// stage takes its base (every row of it moving along): a vector read at stage 3, a six-wide tensor
// whose first four components a stage-2 vector takes, the leg the closures read last. The first
// read of the current given up is refused, naming the current it finds there and its momentum form.
TEST(ArenaLayoutProperty, AReadPastADeclaredLastUseIsRefused) {
  struct Case {
    const char* what;
    std::uint32_t given_up;  // declared dead from `stage` on
    std::uint32_t taker;     // moved onto its base
    DirectExecutorRole reader;
    std::uint32_t stage;     // where the first refused read is
  };
  const Case cases[] = {
      {"a vector read at stage 3", 10, 25, DirectExecutorRole::Contribution, 3},
      {"a tensor read at stage 2", 13, 16, DirectExecutorRole::Contribution, 2},
      {"the closure's last leg", 9, 20, DirectExecutorRole::Closure, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RecurrenceArtifactSpec spec;
    spec.gluons = 5;
    std::string expected;
    spec.edit_plan = [&](DirectRecurrencePlanParts& p) {
      DirectCurrentRow& given_up = p.currents[c.given_up];
      const DirectCurrentRow& taker = p.currents[c.taker];
      ASSERT_LT(given_up.stage, taker.stage);
      ASSERT_GE(given_up.last_use, c.stage);
      ASSERT_LE(taker.component_count, given_up.component_count);
      given_up.last_use = c.stage - 1;
      const std::uint32_t base = given_up.component_base;
      expected = fmt::format("recurrence direct plan: {} names momentum form {}, but current {} at arena base {} at "
                             "stage {} has momentum form {}",
                             test::first_parent_read(p, c.reader, c.stage, base), given_up.momentum_form, c.taker, base, c.stage,
                             taker.momentum_form);
      const std::pair<std::uint32_t, std::uint32_t> moves[] = {{c.taker, base}};
      test::move_plan_currents(p, moves);
    };
    test::TempDir dir;
    const test::Outcome outcome = test::outcome_of([&] { test::write_recurrence_artifact(dir.path(), spec); });
    EXPECT_EQ(outcome, test::invalid_argument(expected));
  }
}

}  // namespace
}  // namespace trindle
