#include "recurrence/direct_plan/current_schedule.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "recurrence/direct_plan/live_currents.hpp"
#include "recurrence/direct_plan/plan_validation.hpp"

namespace trindle {
namespace {

bool schedule_present(std::uint32_t value) noexcept { return value != kDirectRowAbsent; }

// What a current holds at a point of the schedule.
enum class CurrentState : std::uint8_t {
  Unwritten,     // no row has written it
  Accumulating,  // initialized, with contribution rows still to run
  Finished,      // its source row or its last contribution row has run
  Finalized,     // its finalization row has run
};

std::string_view current_state_text(CurrentState state, bool finalization_pending) noexcept {
  switch (state) {
    case CurrentState::Unwritten: return "not yet written";
    case CurrentState::Accumulating: return "being accumulated";
    case CurrentState::Finished: return finalization_pending ? "finished but not yet finalized" : "finished";
    case CurrentState::Finalized: return "finalized";
  }
  return "in an unknown state";
}

// A read of `base` at `stage` that no live current starting there answers, by its row: the live
// current it falls inside, else the current starting there whose liveness the read misses.
[[noreturn]] void fail_unlive_read(const DirectRecurrencePlanParts& p, const DirectLiveCurrentIndex& live,
                                   std::string_view reader, std::uint64_t row, std::uint32_t parent,
                                   std::uint32_t stage, std::uint32_t base) {
  for (std::size_t c = 0; c < p.currents.size(); ++c) {
    const DirectCurrentRow& current = p.currents[c];
    if (current.first_use <= stage && stage <= current.last_use && current.component_base < base &&
        base - current.component_base < current.component_count) {
      fail_direct_plan("{} {} parent {} reads arena base {} at stage {}, inside current {} (base {}, live {}..{})",
                       reader, row, parent, base, stage, c, current.component_base, current.first_use,
                       current.last_use);
    }
  }
  const std::uint32_t nearest = live.nearest(stage, base);
  TRINDLE_INVARIANT(nearest != DirectLiveCurrentIndex::kMissing, "a read base names a current");
  const DirectCurrentRow& current = p.currents[nearest];
  fail_direct_plan("{} {} parent {} reads arena base {} at stage {}, outside the liveness interval {}..{} of "
                   "current {}", reader, row, parent, base, stage, current.first_use, current.last_use, nearest);
}

// The walk's state: what every current holds at the point the walk has reached.
class CurrentScheduleWalk {
 public:
  CurrentScheduleWalk(const DirectRecurrencePlanParts& p, std::span<const std::uint32_t> contribution_counts)
      : p_(p),
        live_(p.currents),
        form_classes_(direct_momentum_form_classes(p)),
        state_(p.currents.size(), CurrentState::Unwritten),
        remaining_(contribution_counts.begin(), contribution_counts.end()),
        first_written_phase_(p.currents.size(), 0) {
    TRINDLE_INVARIANT(contribution_counts.size() == p.currents.size(), "contribution counts per current");
  }

  const DirectCurrentRow& current(std::uint32_t c) const { return p_.currents[c]; }
  CurrentState state(std::uint32_t c) const { return state_[c]; }
  bool finalization_pending(std::uint32_t c) const {
    return schedule_present(current(c).finalization_row) && state_[c] != CurrentState::Finalized;
  }
  std::string_view state_text(std::uint32_t c) const {
    return current_state_text(state_[c], finalization_pending(c));
  }
  // What a parent read finds in `c` that it cannot use, or nothing when `c` is complete: finished,
  // and finalized where it has a finalization row. `as_phase_began` reads it as the current
  // contribution phase began (when a current the phase wrote was not yet written).
  std::optional<std::string_view> incomplete(std::uint32_t c, bool as_phase_began) const {
    if (as_phase_began && first_written_phase_[c] == phase_) return current_state_text(CurrentState::Unwritten, false);
    const bool complete = state_[c] == CurrentState::Finalized ||
                          (state_[c] == CurrentState::Finished && !schedule_present(current(c).finalization_row));
    if (complete) return std::nullopt;
    return state_text(c);
  }

  // `c`, bound to a source or finalization row that runs at `stage`, is live there.
  void use_own(std::string_view user, std::uint64_t row, std::uint32_t stage, std::uint32_t c) const {
    TRINDLE_INVARIANT(schedule_present(c), "a bound row names its current");
    if (stage < current(c).first_use || stage > current(c).last_use) {
      fail_direct_plan("{} {} at stage {} uses current {} outside its liveness interval {}..{}", user, row, stage, c,
                       current(c).first_use, current(c).last_use);
    }
  }

  // The current a parent read at `stage` finds: live there at the base the row names.
  std::uint32_t find_read(std::string_view reader, std::uint64_t row, std::uint32_t parent, std::uint32_t stage,
                          std::uint32_t base) const {
    const std::uint32_t c = live_.find(stage, base);
    if (c == DirectLiveCurrentIndex::kMissing) fail_unlive_read(p_, live_, reader, row, parent, stage, base);
    return c;
  }

  // ... and of the momentum form the row names for it.
  std::uint32_t find_read(std::string_view reader, std::uint64_t row, std::uint32_t parent, std::uint32_t stage,
                          std::uint32_t base, std::uint32_t momentum) const {
    const std::uint32_t c = find_read(reader, row, parent, stage, base);
    const std::uint32_t form = current(c).momentum_form;
    if (momentum >= form_classes_.size() || form_classes_[momentum] != form_classes_[form]) {
      fail_direct_plan("{} {} parent {} names momentum form {}, but current {} at arena base {} at stage {} has "
                       "momentum form {}", reader, row, parent, momentum, c, base, stage, form);
    }
    return c;
  }

  // The phase of a stage's contribution groups, counted from 1; 0 before the first.
  void begin_contribution_phase() { ++phase_; }

  // A contribution row's write of `c`; `overwrites` when it stores rather than adds.
  void write(std::uint32_t c, std::uint64_t row, std::uint32_t stage, std::string_view verb, bool overwrites) {
    const CurrentState found = state_[c];
    const CurrentState expected =
        overwrites ? CurrentState::Unwritten : CurrentState::Accumulating;
    if (found != expected) {
      fail_direct_plan("contribution {} {} current {} at stage {}, when it is {}", row, verb, c, stage,
                       state_text(c));
    }
    if (found == CurrentState::Unwritten) first_written_phase_[c] = phase_;
    TRINDLE_INVARIANT(remaining_[c] > 0, "a contribution row of a current is counted");
    state_[c] = --remaining_[c] == 0 ? CurrentState::Finished : CurrentState::Accumulating;
  }

  void fill(std::uint32_t c) {
    TRINDLE_INVARIANT(state_[c] == CurrentState::Unwritten, "a source current has one source row");
    state_[c] = CurrentState::Finished;
  }

  void finalize(std::uint32_t c) { state_[c] = CurrentState::Finalized; }

 private:
  const DirectRecurrencePlanParts& p_;
  DirectLiveCurrentIndex live_;
  std::vector<std::uint32_t> form_classes_;
  std::vector<CurrentState> state_;
  std::vector<std::uint32_t> remaining_;            // contribution rows still to run, per current
  std::vector<std::uint32_t> first_written_phase_;  // per current; 0 while unwritten
  std::uint32_t phase_ = 0;
};

}  // namespace

std::vector<std::uint32_t> direct_momentum_form_classes(const DirectRecurrencePlanParts& p) {
  // Each form's terms as (source, summed coefficient), by source, without zero sums: one flat list
  // with a start per form. The forms sorted by that list (then by index) put the forms of one
  // class next to each other, its lowest index first.
  using Term = std::pair<std::uint32_t, std::int64_t>;
  const std::size_t forms = p.momentum_forms.size();
  std::vector<Term> terms;
  terms.reserve(p.momentum_terms.size());
  std::vector<std::size_t> starts(forms + 1, 0);
  for (std::size_t f = 0; f < forms; ++f) {
    const DirectMomentumForm& form = p.momentum_forms[f];
    const std::size_t start = terms.size();
    for (std::uint64_t t = form.term_start; t < form.term_start + form.term_count; ++t) {
      terms.emplace_back(p.momentum_terms[t].source, p.momentum_terms[t].coefficient);
    }
    std::sort(terms.begin() + static_cast<std::ptrdiff_t>(start), terms.end());
    std::size_t kept = start;
    for (std::size_t t = start; t < terms.size();) {
      Term summed = terms[t];
      for (++t; t < terms.size() && terms[t].first == summed.first; ++t) summed.second += terms[t].second;
      if (summed.second != 0) terms[kept++] = summed;
    }
    terms.resize(kept);
    starts[f + 1] = kept;
  }
  const auto form_terms = [&](std::uint32_t f) {
    return std::span<const Term>(terms.data() + starts[f], starts[f + 1] - starts[f]);
  };
  std::vector<std::uint32_t> order;
  order.reserve(forms);
  for (std::uint32_t f = 0; f < forms; ++f) order.push_back(f);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::span<const Term> x = form_terms(a), y = form_terms(b);
    if (x.size() != y.size()) return x.size() < y.size();
    const auto differ = std::mismatch(x.begin(), x.end(), y.begin());
    return differ.first != x.end() ? *differ.first < *differ.second : a < b;
  });
  std::vector<std::uint32_t> classes(forms, 0);
  for (std::size_t k = 0; k < forms; ++k) {
    const std::uint32_t f = order[k];
    const bool same_as_previous = k > 0 && std::ranges::equal(form_terms(order[k - 1]), form_terms(f));
    classes[f] = same_as_previous ? classes[order[k - 1]] : f;
  }
  return classes;
}

void check_current_schedule(const DirectRecurrencePlanParts& p, const DirectCurrentBindings& bindings,
                            std::span<const std::uint32_t> targets,
                            std::span<const std::uint32_t> contribution_counts) {
  const std::span<const DirectCurrentRow> currents = p.currents;
  for (std::size_t c = 0; c < currents.size(); ++c) {
    const DirectCurrentRow& current = currents[c];
    if (current.stage < current.first_use || current.stage > current.last_use) {
      fail_direct_plan("current {} is written at stage {} outside its liveness interval {}..{}", c, current.stage,
                       current.first_use, current.last_use);
    }
  }
  CurrentScheduleWalk walk(p, contribution_counts);
  const bool union_plan = p.strategy == RecurrenceStrategy::AllFlowUnion;
  if (union_plan && !p.row_groups.empty()) {
    // The runtime fills every source of an all-flow-union plan before the first row group runs;
    // its source groups run nothing.
    const std::uint32_t filled = p.row_groups.front().stage;
    for (std::size_t r = 0; r < p.sources.size(); ++r) {
      const std::uint32_t c = bindings.source_current[r];
      const DirectCurrentRow& current = currents[c];
      if (filled < current.first_use || filled > current.last_use) {
        fail_direct_plan("all-flow-union source {} is filled as stage {} begins, outside the liveness interval "
                         "{}..{} of current {}", r, filled, current.first_use, current.last_use, c);
      }
      walk.fill(c);
    }
  }
  std::optional<std::uint16_t> contribution_stage;
  for (const DirectRowGroup& group : p.row_groups) {
    const std::uint32_t stage = group.stage;
    const std::uint64_t end = group.row_start + group.row_count;  // inside its table, by the row-group checks
    switch (group.role) {
      case DirectExecutorRole::Source:
        for (std::uint64_t r = group.row_start; r < end; ++r) {
          const std::uint32_t c = bindings.source_current[r];
          walk.use_own("source", r, stage, c);
          if (!union_plan) walk.fill(c);
        }
        break;
      case DirectExecutorRole::Contribution:
        // Union runs (and replay runs restricted to a sector) zero a stage's propagated currents
        // before its first contribution group. None is written yet then (its rows are all of its
        // stage), so a clear changes no state.
        if (contribution_stage != group.stage) {
          walk.begin_contribution_phase();
          contribution_stage = group.stage;
        }
        for (std::uint64_t r = group.row_start; r < end; ++r) {
          const DirectContributionRow& row = p.contributions[r];
          const std::uint32_t destination = targets[r];
          if (schedule_present(group.executor)) {
            // The executor runs every row of its group as a contribution, whatever its flags say.
            // The parents as the stage's contributions began.
            const auto read = [&](std::uint32_t parent, std::uint32_t base, std::uint32_t momentum) {
              const std::uint32_t c = walk.find_read("contribution", r, parent, stage, base, momentum);
              if (const auto found = walk.incomplete(c, true)) {
                fail_direct_plan("contribution {} parent {} reads current {} as the contributions of stage {} "
                                 "begin, when it is {}", r, parent, c, stage, *found);
              }
            };
            read(0, row.parent0, row.momentum0);
            if (schedule_present(row.parent1)) read(1, row.parent1, row.momentum1);
            const bool initializes = (row.flags & kDirectContributionOverwrite) != 0;
            walk.write(destination, r, stage, initializes ? "initializes" : "adds into", initializes);
            continue;
          }
          // A group without executor copies: each row a certified reuse (by the row-group check),
          // of the source as it stands when the row runs.
          const std::uint32_t source = walk.find_read("contribution", r, 0, stage, row.parent0);
          if (walk.current(source).component_count != row.momentum0) {
            fail_direct_plan("certified-reuse contribution {} copies {} components, but current {} at arena base {} at "
                             "stage {} has {}", r, row.momentum0, source, row.parent0, stage,
                             walk.current(source).component_count);
          }
          // A copy by zero writes zeros and reads nothing: whatever its source holds, the copy is
          // zero, finalized or not.
          const bool reads_source = !p.exact_factors[row.exact_factor].is_zero();
          const CurrentState found = walk.state(source);
          if (reads_source && found != CurrentState::Finished && found != CurrentState::Finalized) {
            fail_direct_plan("certified-reuse contribution {} copies current {} at stage {}, when it is {}", r, source,
                             stage, walk.state_text(source));
          }
          const bool source_finalized_after = walk.finalization_pending(source);
          const bool destination_finalized = schedule_present(walk.current(destination).finalization_row);
          if (reads_source && source_finalized_after != destination_finalized) {
            fail_direct_plan("certified-reuse contribution {} copies current {}, {}, into current {}, {}", r, source,
                             source_finalized_after ? "finalized after the copy" : "not finalized after the copy",
                             destination, destination_finalized ? "which is finalized" : "which is never finalized");
          }
          walk.write(destination, r, stage, "copies into", true);
        }
        break;
      case DirectExecutorRole::Finalization:
        for (std::uint64_t r = group.row_start; r < end; ++r) {
          const std::uint32_t c = bindings.finalization_current[r];
          walk.use_own("finalization", r, stage, c);
          if (walk.current(c).stage != stage) {
            fail_direct_plan("finalization {} at stage {} finalizes current {} of stage {}", r, stage, c,
                             walk.current(c).stage);
          }
          // Its contribution rows are all of its stage, whose contribution groups have run.
          TRINDLE_INVARIANT(walk.state(c) == CurrentState::Finished, "a current is finished as its stage's "
                                                                            "finalizations run");
          walk.finalize(c);
        }
        break;
      case DirectExecutorRole::Closure:
        for (std::uint64_t r = group.row_start; r < end; ++r) {
          const DirectClosureRow& row = p.closures[r];
          const auto read = [&](std::uint32_t parent, std::uint32_t base, std::uint32_t momentum) {
            const std::uint32_t c = walk.find_read("closure", r, parent, stage, base, momentum);
            if (const auto found = walk.incomplete(c, false)) {
              fail_direct_plan("closure {} parent {} reads current {} at stage {}, when it is {}", r, parent, c, stage,
                               *found);
            }
          };
          read(0, row.parent0, row.momentum0);
          if (schedule_present(row.parent1)) read(1, row.parent1, row.momentum1);
        }
        break;
    }
  }
}

}  // namespace trindle
