/*
 * Checks that a run which executes just part of a plan's rows in each lane finds every current it
 * reads there already written and, where needed, finalized. Lanes are representative sectors or
 * resolved helicities, kept as bit sets of 64-bit words, and three factories assign rows to such
 * sets. The check then replays the row groups in plan order on these masks alone, without
 * evaluating any row, and throws at the first contribution or closure row whose input is missing
 * in some lane. The lane sets must be complete before the check starts.
 */
#include "recurrence/direct_plan/lane_runs.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch.hpp"
#include "recurrence/direct_plan/live_currents.hpp"
#include "recurrence/direct_plan/plan_lookup.hpp"

namespace trindle {
namespace {

// The enumerator's value picks the entry of row_sets_, so the role values have to stay within that
// array.
std::size_t role_index(DirectExecutorRole role) noexcept { return static_cast<std::size_t>(role); }

// Lane 70, for example, is bit 6 of word 1. The caller provides a set with enough words, as no
// bound is checked here.
void set_lane(std::uint64_t* set, std::uint32_t lane) noexcept { set[lane / 64] |= std::uint64_t{1} << (lane % 64); }

bool lanes_empty(const std::uint64_t* set, std::uint32_t words) noexcept {
  for (std::uint32_t w = 0; w < words; ++w) {
    if (set[w] != 0) return false;
  }
  return true;
}

// The first lane of `need` missing from `have`.
std::optional<std::uint32_t> first_missing(const std::uint64_t* need, const std::uint64_t* have,
                                           std::uint32_t words) noexcept {
  // Words are scanned upwards and countr_zero picks the lowest bit, so the result is the smallest
  // missing lane: need 0b1110 against have 0b0110 leaves 0b1000, which is lane 3 in word 0 and
  // lane 67 in word 1.
  for (std::uint32_t w = 0; w < words; ++w) {
    const std::uint64_t missing = need[w] & ~have[w];
    if (missing != 0) return w * 64 + static_cast<std::uint32_t>(std::countr_zero(missing));
  }
  return std::nullopt;
}

// The prefix comes from the lanes, so one check reports its errors under the plan's prefix or the
// helicity dispatch's, depending on the factory that built them.
template <typename... Args>
[[noreturn]] void fail_lanes(const DirectRunLanes& lanes, fmt::format_string<Args...> format, Args&&... args) {
  throw TrindleError(ErrorKind::InvalidArgument,
                     std::string(lanes.prefix()) + fmt::format(format, std::forward<Args>(args)...));
}

// What every current holds in each lane: the lanes where it has been written (filled, cleared or
// initialized) and those where its finalization has run.
class LaneWalk {
 public:
  // Both tables hold one row of words per current and start at zero: nothing is written or
  // finalized until the walk says so. They use the word count of the lane sets, so the masks
  // combine word by word.
  LaneWalk(const DirectRecurrencePlanParts& p, const DirectRunLanes& lanes)
      : words_(lanes.words()),
        written_(p.currents.size() * words_, 0),
        finalized_(p.currents.size() * words_, 0) {}

  std::uint64_t* written(std::uint32_t c) noexcept { return written_.data() + std::size_t{c} * words_; }
  std::uint64_t* finalized(std::uint32_t c) noexcept { return finalized_.data() + std::size_t{c} * words_; }

  // Lanes accumulate by OR, so several rows that fill the same current in different lanes together
  // cover the union of their lanes.
  void write(std::uint32_t c, const std::uint64_t* active) noexcept {
    std::uint64_t* into = written(c);
    for (std::uint32_t w = 0; w < words_; ++w) into[w] |= active[w];
  }
  // Records the finalization without asking whether the current was written in those lanes; a
  // later read tests both conditions.
  void finalize(std::uint32_t c, const std::uint64_t* active) noexcept {
    std::uint64_t* into = finalized(c);
    for (std::uint32_t w = 0; w < words_; ++w) into[w] |= active[w];
  }
  // The stage clear of propagated current `c`: written exactly in `lanes` from here on (nothing
  // wrote it before its stage's first contribution row).
  void clear(std::uint32_t c, const std::uint64_t* cleared) noexcept {
    // This assigns where write() ORs, so it would drop lanes recorded earlier; it has to come
    // before the stage's first contribution is replayed.
    std::uint64_t* into = written(c);
    for (std::uint32_t w = 0; w < words_; ++w) into[w] = cleared[w];
  }

  // A read of `c` by a row active in `active`, which needs it written there and, when `final`,
  // finalized: what it finds missing in the first lane that misses it.
  struct Missing {
    std::uint32_t lane;
    const char* what;
  };
  // The written test comes first and covers all lanes, so a current that is unwritten in lane 5
  // and unfinalized in lane 2 is reported as not written in lane 5.
  std::optional<Missing> missing(std::uint32_t c, const std::uint64_t* active, bool final) noexcept {
    if (const auto lane = first_missing(active, written(c), words_)) return Missing{*lane, "it is not written"};
    if (final) {
      if (const auto lane = first_missing(active, finalized(c), words_)) return Missing{*lane, "it is not finalized"};
    }
    return std::nullopt;
  }

 private:
  std::uint32_t words_;
  std::vector<std::uint64_t> written_;
  std::vector<std::uint64_t> finalized_;
};

}  // namespace

// The word count rounds up: 64 lanes take one word, 65 take two, and no lanes take none. It is
// computed from lane_names_ because names has been moved from, which requires lane_names_ to be
// declared before words_.
DirectRunLanes::DirectRunLanes(std::string_view noun, std::vector<std::uint32_t> names, StageClear clear,
                               std::string_view prefix)
    : noun_(noun),
      lane_names_(std::move(names)),
      words_(static_cast<std::uint32_t>((lane_names_.size() + 63) / 64)),
      clear_(clear),
      prefix_(prefix) {}

// Appends an empty set and returns its index. Growing the table can reallocate it, so a pointer
// obtained from set() must be fetched again afterwards unless the capacity was reserved.
std::uint32_t DirectRunLanes::add_set() {
  // With no lanes a set has no words and the table stays empty; the divisor of at least 1 then
  // avoids a division by zero, and each new set gets index 0.
  const auto index = static_cast<std::uint32_t>(sets_.size() / std::max<std::uint32_t>(words_, 1));
  sets_.resize(sets_.size() + words_, 0);
  return index;
}

// Rows store a set index rather than their own mask, which lets all rows with the same lanes share
// one set.
const std::uint64_t* DirectRunLanes::row_lanes(DirectExecutorRole role, std::uint64_t row) const noexcept {
  return set(row_sets_[role_index(role)][row]);
}

const std::uint64_t* DirectRunLanes::current_lanes(std::uint32_t current) const noexcept {
  return set(current_sets_[current]);
}

// Null means that no per-source fill was set up; the check then takes the sources from their row
// groups instead of filling them ahead of the first group.
const std::uint64_t* DirectRunLanes::source_fill_lanes(std::uint64_t row) const noexcept {
  return fill_sets_.empty() ? nullptr : set(fill_sets_[row]);
}

std::string DirectRunLanes::lane_text(std::uint32_t lane) const {
  return fmt::format("{} {}", noun_, lane_names_[lane]);
}

// Lanes are the distinct representatives of the replay targets in ascending order: representatives
// 7, 3, 7 give lane 0 for sector 3 and lane 1 for sector 7. No source fill is set up, so sources
// run in their row groups.
DirectRunLanes DirectRunLanes::replay_sectors(const DirectRecurrencePlanParts& p) {
  std::vector<std::uint32_t> sectors;
  sectors.reserve(p.replay_targets.size());
  for (const DirectReplayTarget& target : p.replay_targets) sectors.push_back(target.representative);
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  DirectRunLanes lanes("sector", std::move(sectors), StageClear::InDomain, kDirectPlanPrefix);
  // A set per selector domain: the representative sectors it holds.
  for (std::uint32_t d = 0; d < p.selector_domains.size(); ++d) {
    // Sets are added in domain order to an empty table, so with at least one lane the set of
    // domain d has index d. The row tables below rely on this when they store a selector domain
    // directly as a set index.
    const std::uint32_t k = lanes.add_set();
    for (std::uint32_t lane = 0; lane < lanes.lane_count(); ++lane) {
      if (selector_domain_contains_sector(p, d, lanes.lane_names_[lane])) set_lane(lanes.set(k), lane);
    }
  }
  const auto by_domain = [](const auto& rows, std::vector<std::uint32_t>& sets) {
    sets.reserve(rows.size());
    for (const auto& row : rows) sets.push_back(row.selector_domain);
  };
  by_domain(p.sources, lanes.row_sets_[role_index(DirectExecutorRole::Source)]);
  by_domain(p.contributions, lanes.row_sets_[role_index(DirectExecutorRole::Contribution)]);
  by_domain(p.finalizations, lanes.row_sets_[role_index(DirectExecutorRole::Finalization)]);
  by_domain(p.closures, lanes.row_sets_[role_index(DirectExecutorRole::Closure)]);
  by_domain(p.currents, lanes.current_sets_);
  return lanes;
}

// Gives each source row a set of the resolved helicities that select it, with the helicity index
// as the lane. A source that no helicity selects keeps an empty set and so counts as written
// nowhere.
void DirectRunLanes::fill_selected_sources(const DirectRecurrencePlanParts& p) {
  sets_.reserve(sets_.size() + p.sources.size() * words_);
  fill_sets_.reserve(p.sources.size());
  // All sets are added before any bit is set, so fill_sets_ can be indexed by source row in the
  // loop below, whatever order the selections come in.
  for (std::size_t r = 0; r < p.sources.size(); ++r) fill_sets_.push_back(add_set());
  for (std::uint32_t h = 0; h < p.resolved_helicities.size(); ++h) {
    const DirectResolvedHelicity& helicity = p.resolved_helicities[h];
    for (std::uint64_t s = helicity.source_selection_start;
         s < helicity.source_selection_start + helicity.source_selection_count; ++s) {
      // A selection names a dispatch variant, and the variant names the source row. Two selections
      // of one helicity that reach the same row set the same bit twice, which changes nothing.
      const std::uint32_t row = p.source_dispatch_variants[p.resolved_source_selections[s].variant].source_row;
      set_lane(set(fill_sets_[row]), h);
    }
  }
}

namespace {

std::vector<std::uint32_t> helicity_lane_names(const DirectRecurrencePlanParts& p) {
  std::vector<std::uint32_t> names(p.resolved_helicities.size());
  for (std::uint32_t h = 0; h < names.size(); ++h) names[h] = h;
  return names;
}

}  // namespace

// Every row runs in every helicity lane here; what differs between lanes is which sources are
// filled. The check can therefore find a row that reads a source its helicity never selected.
DirectRunLanes DirectRunLanes::union_helicities(const DirectRecurrencePlanParts& p) {
  DirectRunLanes lanes("resolved helicity", helicity_lane_names(p), StageClear::All, kDirectPlanPrefix);
  // One full set serves all rows and currents. The source fills get sets of their own after it.
  const std::uint32_t every = lanes.add_set();
  for (std::uint32_t lane = 0; lane < lanes.lane_count(); ++lane) set_lane(lanes.set(every), lane);
  lanes.row_sets_[role_index(DirectExecutorRole::Source)].assign(p.sources.size(), every);
  lanes.row_sets_[role_index(DirectExecutorRole::Contribution)].assign(p.contributions.size(), every);
  lanes.row_sets_[role_index(DirectExecutorRole::Finalization)].assign(p.finalizations.size(), every);
  lanes.row_sets_[role_index(DirectExecutorRole::Closure)].assign(p.closures.size(), every);
  lanes.current_sets_.assign(p.currents.size(), every);
  lanes.fill_selected_sources(p);
  return lanes;
}

// A row runs in the helicities whose dispatch lists its split group. There is no stage clear in
// this mode, so the check does not require a destination to be initialized before a row adds into
// it.
DirectRunLanes DirectRunLanes::persisted_families(const DirectRecurrencePlanParts& p,
                                                  const RecurrenceHelicityDispatch& dispatch) {
  DirectRunLanes lanes("resolved helicity", helicity_lane_names(p), StageClear::None, kHelicityDispatchPrefix);
  // A set per split group: the helicities whose dispatch lists it (for a validated dispatch, those
  // of its support domain).
  const std::size_t groups = dispatch.split_row_groups.size();
  // The reservation counts one set per split group, one per source fill and one empty set, so the
  // table does not reallocate while these are added.
  const std::uint32_t words = lanes.words();
  lanes.sets_.reserve((groups + p.sources.size() + 1) * words);
  const std::uint32_t first_group_set = groups == 0 ? 0 : lanes.add_set();
  for (std::size_t g = 1; g < groups; ++g) (void)lanes.add_set();
  // The group sets are contiguous, so bits can be set by plain offset: with two words per set,
  // group 3 and helicity 70 reach word 3 * 2 + 1 = 7, bit 6.
  std::uint64_t* group_lanes = lanes.sets_.data() + std::size_t{first_group_set} * words;
  const std::uint32_t* ids = dispatch.group_ids.data();
  for (const ResolvedHelicityDispatch& entry : dispatch.dispatches) {
    TRINDLE_INVARIANT(entry.helicity_id < lanes.lane_count() &&
                          entry.group_start + entry.group_count <= dispatch.group_ids.size(),
                      "a validated helicity dispatch entry");
    const std::uint64_t bit = std::uint64_t{1} << (entry.helicity_id % 64);
    const std::uint32_t word = entry.helicity_id / 64;
    for (std::uint64_t k = entry.group_start; k < entry.group_start + entry.group_count; ++k) {
      TRINDLE_INVARIANT(ids[k] < groups, "a validated helicity dispatch group ID");
      group_lanes[std::size_t{ids[k]} * words + word] |= bit;
    }
  }
  // The empty set is the default for every row; the split groups then overwrite their own row
  // ranges. A contribution or closure row outside all split groups keeps it and is skipped by the
  // check.
  const std::uint32_t none = lanes.add_set();
  lanes.row_sets_[role_index(DirectExecutorRole::Source)].assign(p.sources.size(), none);
  lanes.row_sets_[role_index(DirectExecutorRole::Contribution)].assign(p.contributions.size(), none);
  lanes.row_sets_[role_index(DirectExecutorRole::Finalization)].assign(p.finalizations.size(), none);
  lanes.row_sets_[role_index(DirectExecutorRole::Closure)].assign(p.closures.size(), none);
  for (std::size_t g = 0; g < dispatch.split_row_groups.size(); ++g) {
    const SplitRowGroup& split = dispatch.split_row_groups[g];
    std::vector<std::uint32_t>& sets = lanes.row_sets_[role_index(split.role)];
    std::fill_n(sets.begin() + static_cast<std::ptrdiff_t>(split.row_start), split.row_count,
                first_group_set + static_cast<std::uint32_t>(g));
  }
  // Current lanes are read just when a stage is cleared, which this mode does not do, so the empty
  // set is enough.
  lanes.current_sets_.assign(p.currents.size(), none);
  lanes.fill_selected_sources(p);
  return lanes;
}

// True when every row of every role, and every source fill if there are any, runs in all lanes.
// Sets that no row refers to have no influence, and neither do the currents' sets.
bool DirectRunLanes::runs_whole_plan() const {
  // The sets every lane holds.
  std::vector<std::uint8_t> full(sets_.size() / std::max<std::uint32_t>(words_, 1), 1);
  for (std::size_t k = 0; k < full.size(); ++k) {
    const std::uint64_t* lanes = set(static_cast<std::uint32_t>(k));
    for (std::uint32_t w = 0; w < words_; ++w) {
      // The last word may be partly used: with 70 lanes, word 1 has 6 valid bits and the mask
      // 0x3F. A full word is handled apart because shifting a 64-bit value by 64 is undefined.
      const std::uint32_t bits = std::min<std::uint32_t>(64, lane_count() - 64 * w);
      const std::uint64_t all = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
      if ((lanes[w] & all) != all) full[k] = 0;
    }
  }
  const auto all_full = [&](const std::vector<std::uint32_t>& sets) {
    return std::all_of(sets.begin(), sets.end(), [&](std::uint32_t k) { return full[k] != 0; });
  };
  return std::all_of(std::begin(row_sets_), std::end(row_sets_), all_full) && all_full(fill_sets_);
}

// Walks the plan once in row-group order. `targets` gives the destination current of each
// contribution row, and `bindings` the current that each source or finalization row belongs to.
// Throws InvalidArgument at the first row that misses an input.
void check_direct_run_lanes(const DirectRecurrencePlanParts& p, const DirectCurrentBindings& bindings,
                            std::span<const std::uint32_t> targets, const DirectRunLanes& lanes) {
  const std::uint32_t words = lanes.words();
  // A run of every row after every source, in the plan's order, is the plan's own, which its walk
  // has checked; a stage clear before a stage's first row then zeroes what nothing has written.
  if (lanes.lane_count() == 0 || lanes.runs_whole_plan()) return;
  LaneWalk walk(p, lanes);
  const DirectLiveCurrentIndex live(p.currents);
  // Rows name their parents by base, and the same base can stand for different currents at
  // different stages, so a read is resolved together with the stage of its group.
  const auto read = [&](std::uint32_t stage, std::uint32_t base) {
    const std::uint32_t c = live.find(stage, base);
    TRINDLE_INVARIANT(c != DirectLiveCurrentIndex::kMissing, "a read finds its live current");
    return c;
  };
  const auto has_finalization = [&](std::uint32_t c) { return p.currents[c].finalization_row != kDirectRowAbsent; };

  // Sources filled before the first row group.
  bool filled_first = false;
  if (!p.sources.empty() && lanes.source_fill_lanes(0) != nullptr) {
    filled_first = true;
    // These lanes replace the source row groups, which the walk skips later; replaying them too
    // would mark the sources written in lanes that never selected them.
    for (std::size_t r = 0; r < p.sources.size(); ++r) walk.write(bindings.source_current[r], lanes.source_fill_lanes(r));
  }

  // The stage clears: each stage's propagated currents, and for clears in the domain, the lanes
  // that run a contribution row of the stage.
  std::uint32_t last_stage = 0;
  for (const DirectCurrentRow& current : p.currents) last_stage = std::max<std::uint32_t>(last_stage, current.stage);
  // Groups count as well as currents, because a group may stand at a stage that holds no current
  // and its stage still indexes the tables below.
  for (const DirectRowGroup& group : p.row_groups) last_stage = std::max<std::uint32_t>(last_stage, group.stage);
  // Offsets into stage_currents, with one extra entry to close the last stage. If stages 0, 1 and
  // 2 hold 0, 2 and 1 propagated currents, the sums give 0, 0, 2, 3, so stage 1 owns positions 0
  // and 1 and stage 2 owns position 2.
  std::vector<std::uint32_t> stage_start(last_stage + 2, 0);
  std::vector<std::uint32_t> stage_currents;
  std::vector<std::uint64_t> stage_lanes;
  if (lanes.stage_clear() != DirectRunLanes::StageClear::None) {
    for (const DirectCurrentRow& current : p.currents) {
      if (current.node_kind == DirectNodeKind::Propagated) ++stage_start[current.stage + 1];
    }
    for (std::size_t s = 1; s < stage_start.size(); ++s) stage_start[s] += stage_start[s - 1];
    stage_currents.resize(stage_start.back());
    // A write cursor per stage, copied so that stage_start keeps the offsets the walk needs.
    std::vector<std::uint32_t> next(stage_start.begin(), stage_start.end() - 1);
    for (std::uint32_t c = 0; c < p.currents.size(); ++c) {
      if (p.currents[c].node_kind == DirectNodeKind::Propagated) stage_currents[next[p.currents[c].stage]++] = c;
    }
    // The lanes in which any contribution row of a stage runs, gathered over all its groups in
    // advance, since the clear happens at the first group and must account for the later ones.
    stage_lanes.assign(std::size_t{last_stage + 1} * words, 0);
    for (const DirectRowGroup& group : p.row_groups) {
      if (group.role != DirectExecutorRole::Contribution) continue;
      std::uint64_t* into = stage_lanes.data() + std::size_t{group.stage} * words;
      for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count; ++r) {
        const std::uint64_t* active = lanes.row_lanes(DirectExecutorRole::Contribution, r);
        for (std::uint32_t w = 0; w < words; ++w) into[w] |= active[w];
      }
    }
  }
  std::vector<std::uint64_t> cleared(words, 0);
  // Just the last cleared stage is remembered, so the contribution groups of one stage must not be
  // interrupted by those of another: returning to a stage would clear it again and discard its
  // recorded writes.
  std::optional<std::uint16_t> cleared_stage;

  for (const DirectRowGroup& group : p.row_groups) {
    const std::uint32_t stage = group.stage;
    const std::uint64_t end = group.row_start + group.row_count;
    switch (group.role) {
      case DirectExecutorRole::Source:
        if (filled_first) break;
        for (std::uint64_t r = group.row_start; r < end; ++r) {
          walk.write(bindings.source_current[r], lanes.row_lanes(DirectExecutorRole::Source, r));
        }
        break;
      case DirectExecutorRole::Contribution: {
        if (lanes.stage_clear() != DirectRunLanes::StageClear::None && cleared_stage != group.stage) {
          cleared_stage = group.stage;
          const std::uint64_t* running = stage_lanes.data() + std::size_t{stage} * words;
          for (std::uint32_t k = stage_start[stage]; k < stage_start[stage + 1]; ++k) {
            const std::uint32_t c = stage_currents[k];
            const std::uint64_t* domain = lanes.current_lanes(c);
            for (std::uint32_t w = 0; w < words; ++w) {
              // Clearing in the domain leaves a current unwritten in lanes outside its own set,
              // even if the stage runs there; clearing all covers every lane in which the stage
              // has a contribution.
              cleared[w] = lanes.stage_clear() == DirectRunLanes::StageClear::All ? running[w] : running[w] & domain[w];
            }
            walk.clear(c, cleared.data());
          }
        }
        for (std::uint64_t r = group.row_start; r < end; ++r) {
          const std::uint64_t* active = lanes.row_lanes(DirectExecutorRole::Contribution, r);
          // A row that runs in no lane is skipped before its parents are looked up, so it can
          // neither fail nor write.
          if (lanes_empty(active, words)) continue;
          const DirectContributionRow& row = p.contributions[r];
          const std::uint32_t destination = targets[r];
          if (group.executor != kDirectRowAbsent) {
            const auto parent = [&](std::uint32_t k, std::uint32_t base) {
              const std::uint32_t c = read(stage, base);
              // A parent that has a finalization must already be finalized in all of the row's
              // lanes; one without needs to be written and no more.
              if (const auto found = walk.missing(c, active, has_finalization(c))) {
                fail_lanes(lanes, "contribution {} parent {} reads current {} at stage {} in {}, where {}", r, k, c,
                           stage, lanes.lane_text(found->lane), found->what);
              }
            };
            parent(0, row.parent0);
            if (row.parent1 != kDirectRowAbsent) parent(1, row.parent1);
            // An overwriting row supplies the first value itself, so it needs nothing in its
            // destination. A row that adds needs a value there in every lane it runs in, from a
            // clear or an earlier write.
            const bool adds = (row.flags & kDirectContributionOverwrite) == 0 &&
                              lanes.stage_clear() != DirectRunLanes::StageClear::None;
            if (adds) {
              if (const auto lane = first_missing(active, walk.written(destination), words)) {
                fail_lanes(lanes, "contribution {} adds into current {} at stage {} in {}, where it is neither "
                           "initialized nor cleared", r, destination, stage, lanes.lane_text(*lane));
              }
            }
            // Marked after the checks, so a row cannot satisfy its own reads or its own need for
            // an initialized destination.
            walk.write(destination, active);
            continue;
          }
          // A certified reuse copies its source as it stands: finalized there where the plan's
          // order has finalized it, at an earlier stage. A copy by zero reads nothing.
          if (!p.exact_factors[row.exact_factor].is_zero()) {
            const std::uint32_t source = read(stage, row.parent0);
            const bool final = has_finalization(source) && p.currents[source].stage < stage;
            if (const auto found = walk.missing(source, active, final)) {
              fail_lanes(lanes, "certified-reuse contribution {} copies current {} at stage {} in {}, where {}", r,
                         source, stage, lanes.lane_text(found->lane), found->what);
            }
          }
          // A copy counts as a write even when its factor is zero, and unlike an adding row it
          // does not need an initialized destination.
          walk.write(destination, active);
        }
        break;
      }
      case DirectExecutorRole::Finalization:
        for (std::uint64_t r = group.row_start; r < end; ++r) {
          // Finalizations take effect at their place in the plan's order, so a row replayed before
          // this group still sees the current as unfinalized in these lanes.
          walk.finalize(bindings.finalization_current[r], lanes.row_lanes(DirectExecutorRole::Finalization, r));
        }
        break;
      case DirectExecutorRole::Closure:
        for (std::uint64_t r = group.row_start; r < end; ++r) {
          const std::uint64_t* active = lanes.row_lanes(DirectExecutorRole::Closure, r);
          // As for contributions, a closure that runs in no lane is not checked. One that does run
          // needs its parents written and finalized, but records nothing, since it fills no
          // current.
          if (lanes_empty(active, words)) continue;
          const DirectClosureRow& row = p.closures[r];
          const auto parent = [&](std::uint32_t k, std::uint32_t base) {
            const std::uint32_t c = read(stage, base);
            if (const auto found = walk.missing(c, active, has_finalization(c))) {
              fail_lanes(lanes, "closure {} parent {} reads current {} at stage {} in {}, where {}", r, k, c, stage,
                         lanes.lane_text(found->lane), found->what);
            }
          };
          parent(0, row.parent0);
          if (row.parent1 != kDirectRowAbsent) parent(1, row.parent1);
        }
        break;
    }
  }
}

// Builds the bindings and targets that the check needs from the plan itself, then checks the runs
// selected by the helicity dispatch.
void check_persisted_family_runs(const DirectRecurrencePlanParts& p, const RecurrenceHelicityDispatch& dispatch) {
  DirectCurrentBindings bindings;
  bindings.source_current.assign(p.sources.size(), kDirectRowAbsent);
  bindings.finalization_current.assign(p.finalizations.size(), kDirectRowAbsent);
  for (std::uint32_t c = 0; c < p.currents.size(); ++c) {
    // The plan links currents to their source and finalization rows; the bindings are the inverse,
    // from row to current. Rows that no current names stay absent.
    if (p.currents[c].source_row != kDirectRowAbsent) bindings.source_current[p.currents[c].source_row] = c;
    if (p.currents[c].finalization_row != kDirectRowAbsent) {
      bindings.finalization_current[p.currents[c].finalization_row] = c;
    }
  }
  const DirectStageBaseIndex stage_bases(std::span<const DirectCurrentRow>(p.currents), 0);
  std::vector<std::uint32_t> targets(p.contributions.size(), kDirectRowAbsent);
  for (const DirectRowGroup& group : p.row_groups) {
    if (group.role != DirectExecutorRole::Contribution) continue;
    for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count; ++r) {
      // The row's destination is a base, not a current index, so it is resolved at the stage of
      // the group that runs the row. The check indexes its tables with the result.
      targets[r] = stage_bases.find(group.stage, p.contributions[r].destination);
    }
  }
  check_direct_run_lanes(p, bindings, targets, DirectRunLanes::persisted_families(p, dispatch));
}

}  // namespace trindle
