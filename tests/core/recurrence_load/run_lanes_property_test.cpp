// Plans that run in part, edited at random on the generator's gluon plans (4, 5 and 6 gluons): a
// topology-replay plan runs its representative sector with the rows whose selector domain holds it,
// a union plan every row, and a contracted plan's helicity-selector companion runs one helicity's
// rows through its persisted family. The edits move rows, currents and finalizations out of the
// sector, chain certified-reuse copies in the companion, shuffle its rows, give its momentum forms
// another order or split terms, and narrow its dispatch's helicity support. Whatever the edit, the
// plan is refused with a message, or on every route the artifact offers it evaluates to the same
// values whether the current arena starts as another batch left it, zeroed or filled with NaN; an
// edit that keeps the plan's meaning also gives the values of the plan as generated (within 1e-12
// of each point's total).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "direct_arena/arena_poison.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "support/editable_schedule.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::EditableSchedule;
using test::EditedGroup;
using test::GluonRecurrenceStrategy;

// What an edit leaves of the plan: refused at load, loading with values of its own (the arena
// oracle alone), loading with the values of the plan as generated, or either of the first two.
enum class Expect : std::uint8_t { Refused, Loads, KeepsMeaning, Either };

// ---------------------------------------------------------------------------------------------
// The routes an artifact offers, each run with the arena as another batch left it, zeroed and
// filled with NaN.

class ArenaFill {
 public:
  explicit ArenaFill(std::optional<double> value) { current_arena_testing::set_fill(value); }
  ~ArenaFill() { current_arena_testing::set_fill(std::nullopt); }
  ArenaFill(const ArenaFill&) = delete;
  ArenaFill& operator=(const ArenaFill&) = delete;
};

struct Route {
  std::string name;
  std::function<std::vector<double>(NativeRuntime&, const test::GluonArtifactPoints&)> run;
};

std::vector<double> evaluate_with(NativeRuntime& runtime, const test::GluonArtifactPoints& points,
                                  const std::vector<std::string>* helicities, const std::vector<std::string>* flows,
                                  const std::vector<std::uint32_t>* helicity_by_point,
                                  const std::vector<std::uint32_t>* flow_by_point) {
  std::vector<double> values(points.expected.size(), -1.0);
  EvaluateRequest request;
  request.momenta = points.momenta;
  request.point_count = points.expected.size();
  if (helicities != nullptr) request.helicities = std::span<const std::string>(*helicities);
  if (flows != nullptr) request.color_flows = std::span<const std::string>(*flows);
  if (helicity_by_point != nullptr) request.helicity_by_point = std::span<const std::uint32_t>(*helicity_by_point);
  if (flow_by_point != nullptr) request.color_flow_by_point = std::span<const std::uint32_t>(*flow_by_point);
  runtime.evaluate(request, values);
  return values;
}

// Every route of an artifact of `gluons` gluons: the full evaluation, the resolved one, one
// helicity and one helicity per point (a contracted companion's persisted family), and for leading
// colour one flow and one flow per point; the selections drawn from `rng`.
std::vector<Route> artifact_routes(std::uint32_t gluons, bool leading_color, std::mt19937_64& rng) {
  const std::uint32_t helicities = 1U << gluons;
  std::uint32_t flows = 1;
  for (std::uint32_t k = 2; k < gluons; ++k) flows *= k;
  const auto draw = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  const auto one_helicity = std::make_shared<std::vector<std::string>>(1, fmt::format("h{}", draw(helicities)));
  const auto helicity_by_point = std::make_shared<std::vector<std::uint32_t>>(
      std::vector<std::uint32_t>{draw(helicities), draw(helicities)});
  std::vector<Route> routes = {
      {"every helicity and flow",
       [](NativeRuntime& r, const test::GluonArtifactPoints& p) { return test::evaluate_loaded_gluons(r, p); }},
      {"resolved",
       [](NativeRuntime& r, const test::GluonArtifactPoints& p) {
         return r.evaluate_resolved(p.momenta, p.expected.size(), std::nullopt, std::nullopt).values;
       }},
      {fmt::format("helicity {}", one_helicity->front()),
       [one_helicity](NativeRuntime& r, const test::GluonArtifactPoints& p) {
         return evaluate_with(r, p, one_helicity.get(), nullptr, nullptr, nullptr);
       }},
      {"a helicity per point", [helicity_by_point](NativeRuntime& r, const test::GluonArtifactPoints& p) {
         return evaluate_with(r, p, nullptr, nullptr, helicity_by_point.get(), nullptr);
       }}};
  if (leading_color) {
    const auto one_flow = std::make_shared<std::vector<std::string>>(1, fmt::format("lc-{}", draw(flows)));
    const auto flow_by_point =
        std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{draw(flows), draw(flows)});
    routes.push_back({fmt::format("flow {}", one_flow->front()),
                      [one_flow](NativeRuntime& r, const test::GluonArtifactPoints& p) {
                        return evaluate_with(r, p, nullptr, one_flow.get(), nullptr, nullptr);
                      }});
    routes.push_back({"a flow per point", [flow_by_point](NativeRuntime& r, const test::GluonArtifactPoints& p) {
                        return evaluate_with(r, p, nullptr, nullptr, nullptr, flow_by_point.get());
                      }});
  }
  return routes;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::bit_cast<std::uint64_t>(a[k]) != std::bit_cast<std::uint64_t>(b[k])) return false;
  }
  return true;
}

// The route's values, after checking that they are finite and do not depend on what the arena held.
std::vector<double> arena_independent_values(NativeRuntime& runtime, const Route& route,
                                             const test::GluonArtifactPoints& points,
                                             const test::GluonArtifactPoints& others) {
  (void)route.run(runtime, others);
  const std::vector<double> left = route.run(runtime, points);
  for (const double value : left) EXPECT_TRUE(std::isfinite(value)) << route.name << ": " << value;
  for (const double fill : {0.0, std::nan("")}) {
    const ArenaFill arena(fill);
    const std::vector<double> filled = route.run(runtime, points);
    EXPECT_TRUE(same_bits(filled, left)) << route.name << ", arena filled with " << fill << ": "
                                         << fmt::format("{}", fmt::join(filled, " ")) << " against "
                                         << fmt::format("{}", fmt::join(left, " "));
  }
  return left;
}

// ---------------------------------------------------------------------------------------------
// The edits.

enum class LaneEdit : std::uint8_t {
  RowOffSector,            // a contribution row of a current of several rows out of the sector
  CurrentAndInitializer,   // a current (its finalization along) and its initializing row out of it
  CurrentOffSector,        // a current (its source or finalization row along) out of it
  AllOffSector,            // a current with all its rows and its finalization out of it
  WritersOffSector,        // every row writing a current out of it, the current left in it
  CopyChainInOneGroup,     // companion: a current copied twice over in one certified-reuse group
  CopyChainInTwoGroups,    // ... the two copies in consecutive groups
  RowsShuffled,            // companion: the rows of every executor group shuffled
  FormReversed,            // companion: a form's terms given again in the other order, a read naming it
  FormSplit,               // companion: a form given again with a coefficient split in two terms
  FormDuplicated,          // companion: a form given again, a read naming it
  RowSupportNarrowed,      // companion dispatch: one contribution row leaves a helicity
  CurrentSupportNarrowed,  // ... every row writing a current leaves a helicity its readers keep
  FinalizationSupportNarrowed,  // ... a finalization row leaves a helicity its current's readers keep
};

struct LaneEditKind {
  LaneEdit edit;
  const char* name;
  bool companion;  // an edit of the companion (contracted plans); else of the sector (replay, union)
};

constexpr LaneEditKind kLaneEdits[] = {
    {LaneEdit::RowOffSector, "row off the sector", false},
    {LaneEdit::CurrentAndInitializer, "current and initializer off the sector", false},
    {LaneEdit::CurrentOffSector, "current off the sector", false},
    {LaneEdit::AllOffSector, "current and all its rows off the sector", false},
    {LaneEdit::WritersOffSector, "writers off the sector", false},
    {LaneEdit::CopyChainInOneGroup, "copy chain in one group", true},
    {LaneEdit::CopyChainInTwoGroups, "copy chain in two groups", true},
    {LaneEdit::RowsShuffled, "rows shuffled", true},
    {LaneEdit::FormReversed, "form reversed", true},
    {LaneEdit::FormSplit, "form split", true},
    {LaneEdit::FormDuplicated, "form duplicated", true},
    {LaneEdit::RowSupportNarrowed, "row support narrowed", true},
    {LaneEdit::CurrentSupportNarrowed, "current support narrowed", true},
    {LaneEdit::FinalizationSupportNarrowed, "finalization support narrowed", true},
};

struct LaneEditOutcome {
  std::string what;
  Expect expect = Expect::Either;
};

std::uint64_t draw(std::mt19937_64& rng, std::uint64_t low, std::uint64_t high) {  // inclusive
  return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
}

// The plan's current at each arena base (the generator gives every current its own), and each
// current's contribution rows in plan order.
struct PlanIndex {
  std::map<std::uint32_t, std::uint32_t> current_at;
  std::vector<std::vector<std::uint64_t>> rows_of;

  explicit PlanIndex(const DirectRecurrencePlanParts& p) : rows_of(p.currents.size()) {
    for (std::uint32_t c = 0; c < p.currents.size(); ++c) current_at[p.currents[c].component_base] = c;
    for (const DirectRowGroup& group : p.row_groups) {
      if (group.role != DirectExecutorRole::Contribution) continue;
      for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count; ++r) {
        rows_of[current_at.at(p.contributions[r].destination)].push_back(r);
      }
    }
  }
  // The initializing row of a propagated current: the flagged one, else its first.
  std::uint64_t initializer(const DirectRecurrencePlanParts& p, std::uint32_t c) const {
    for (const std::uint64_t r : rows_of[c]) {
      if ((p.contributions[r].flags & kDirectContributionOverwrite) != 0) return r;
    }
    return rows_of[c].front();
  }
};

// A new selector domain without the representative sector 0: no sector, or sector 1 alone.
std::uint32_t domain_off_sector(DirectRecurrencePlanParts& p, std::mt19937_64& rng) {
  p.selector_domains.push_back({p.selector_words.size(), 1});
  p.selector_words.push_back(draw(rng, 0, 1) == 0 ? 0 : 2);
  return static_cast<std::uint32_t>(p.selector_domains.size() - 1);
}

// Moves current `c` out of `domain`'s complement: its own domain, its source's and its finalization's.
void set_current_domain(DirectRecurrencePlanParts& p, std::uint32_t c, std::uint32_t domain) {
  DirectCurrentRow& current = p.currents[c];
  current.selector_domain = domain;
  if (current.source_row != kDirectRowAbsent) p.sources[current.source_row].selector_domain = domain;
  if (current.finalization_row != kDirectRowAbsent) p.finalizations[current.finalization_row].selector_domain = domain;
}

// A propagated current with at least `rows` contribution rows, drawn.
std::uint32_t draw_propagated(const DirectRecurrencePlanParts& p, const PlanIndex& index, std::size_t rows,
                              std::mt19937_64& rng) {
  std::vector<std::uint32_t> found;
  for (std::uint32_t c = 0; c < p.currents.size(); ++c) {
    if (p.currents[c].node_kind == DirectNodeKind::Propagated && index.rows_of[c].size() >= rows) found.push_back(c);
  }
  return found[draw(rng, 0, found.size() - 1)];
}

// An edit of the sector a topology-replay plan runs (which an all-flow-union plan, running every
// row, does not read: there every such edit keeps the meaning).
LaneEditOutcome edit_sector(DirectRecurrencePlanParts& p, LaneEdit edit, std::mt19937_64& rng) {
  const bool replay = p.strategy == RecurrenceStrategy::TopologyReplay;
  const PlanIndex index(p);
  const std::uint32_t off = domain_off_sector(p, rng);
  LaneEditOutcome outcome;
  switch (edit) {
    case LaneEdit::RowOffSector: {
      const std::uint32_t c = draw_propagated(p, index, 2, rng);
      const std::uint64_t r = index.rows_of[c][draw(rng, 0, index.rows_of[c].size() - 1)];
      p.contributions[r].selector_domain = off;
      outcome = {fmt::format("contribution {} of current {} ({} rows)", r, c, index.rows_of[c].size()), Expect::Loads};
      break;
    }
    case LaneEdit::CurrentAndInitializer: {
      const std::uint32_t c = draw_propagated(p, index, 2, rng);
      set_current_domain(p, c, off);
      p.contributions[index.initializer(p, c)].selector_domain = off;
      outcome = {fmt::format("current {} and its initializer", c), Expect::Refused};
      break;
    }
    case LaneEdit::CurrentOffSector: {
      const auto c = static_cast<std::uint32_t>(draw(rng, 0, p.currents.size() - 1));
      set_current_domain(p, c, off);
      const bool read_unchanged = p.currents[c].node_kind == DirectNodeKind::Propagated &&
                                  p.currents[c].finalization_row == kDirectRowAbsent;
      outcome = {fmt::format("current {}", c), read_unchanged ? Expect::KeepsMeaning : Expect::Refused};
      break;
    }
    case LaneEdit::AllOffSector: {
      const std::uint32_t c = draw_propagated(p, index, 1, rng);
      set_current_domain(p, c, off);
      for (const std::uint64_t r : index.rows_of[c]) p.contributions[r].selector_domain = off;
      outcome = {fmt::format("current {} and its {} rows", c, index.rows_of[c].size()), Expect::Refused};
      break;
    }
    case LaneEdit::WritersOffSector: {
      const std::uint32_t c = draw_propagated(p, index, 1, rng);
      for (const std::uint64_t r : index.rows_of[c]) p.contributions[r].selector_domain = off;
      // Zeroed by its stage's clear where another row of the stage runs; else never written.
      bool stage_runs = false;
      for (std::uint32_t other = 0; other < p.currents.size(); ++other) {
        stage_runs = stage_runs || (other != c && p.currents[other].stage == p.currents[c].stage &&
                                    !index.rows_of[other].empty());
      }
      outcome = {fmt::format("the {} rows of current {}", index.rows_of[c].size(), c),
                 stage_runs ? Expect::Loads : Expect::Refused};
      break;
    }
    default: break;
  }
  if (!replay) outcome.expect = Expect::KeepsMeaning;
  return outcome;
}

// A current copied at stage `made` to D1 and D1 to D2 (factor 1, fresh components), in one
// certified-reuse group or two consecutive ones after the stage's other contribution groups, the
// rows in selector domain 0 and a second every-sector domain: the first copy in the second domain
// (a sort by domain runs it after the copy of its copy), or with `swapped` in domain 0; the reads
// of the current at the reading stage renamed to D2.
// Where a chain is made: the current copied, the stage of the copies and the stage of the reads.
struct ChainAt {
  std::uint32_t source;
  std::uint32_t made;
  std::uint32_t read;
};

LaneEditOutcome chain_copies(DirectRecurrencePlanParts& p, bool one_group, bool swapped, std::mt19937_64& rng,
                             std::optional<ChainAt> at = std::nullopt) {
  EditableSchedule s(p, rng);
  // A read at least two stages after its current's, drawn unless given.
  std::vector<EditableSchedule::Read> reads;
  for (const EditableSchedule::Read& read : s.reads(false)) {
    const bool given = at && read.current == at->source && read.stage == at->read;
    if (given || (!at && read.stage >= std::uint32_t{s.current(read.current).stage} + 2)) reads.push_back(read);
  }
  const EditableSchedule::Read read = s.pick(reads);
  const std::uint32_t source = read.current;
  const auto made =
      at ? at->made : static_cast<std::uint32_t>(s.draw(s.current(source).stage + 1, read.stage - 1));
  p.selector_domains.push_back({p.selector_words.size(), 1});
  p.selector_words.push_back(~std::uint64_t{0});
  const auto second_domain = static_cast<std::uint32_t>(p.selector_domains.size() - 1);
  const auto add_current = [&](std::uint32_t first, std::uint32_t last) {
    DirectCurrentRow copy = s.current(source);
    const auto id = static_cast<std::uint32_t>(p.currents.size());
    copy.semantic_id = id;
    copy.node_kind = DirectNodeKind::Propagated;
    copy.stage = static_cast<std::uint16_t>(made);
    copy.component_base = p.current_arena_components;
    copy.selector_domain = 0;
    copy.first_use = first;
    copy.last_use = last;
    copy.source_row = copy.finalization_row = kDirectRowAbsent;
    p.current_arena_components += copy.component_count;
    p.currents.push_back(copy);
    return id;
  };
  const std::uint32_t d1 = add_current(made, made);
  const std::uint32_t d2 = add_current(made, read.stage);
  const auto copy_row = [&](std::uint32_t from, std::uint32_t to, std::uint32_t domain) {
    return DirectContributionRow{p.currents[from].component_base, kDirectRowAbsent, p.currents[from].component_count,
                                 kDirectRowAbsent, p.currents[to].component_base, s.unit(), domain,
                                 kDirectContributionOverwrite | kDirectContributionCertifiedReuse};
  };
  const DirectContributionRow first = copy_row(source, d1, swapped ? 0 : second_domain);
  const DirectContributionRow second = copy_row(d1, d2, swapped ? second_domain : 0);
  s.widen_liveness(source, made);
  const DirectRowGroup head{static_cast<std::uint16_t>(made), DirectExecutorRole::Contribution,
                            DirectDestinationOperation::Add, kDirectRowAbsent, 0, 0};
  std::vector<EditedGroup>& groups = s.groups();
  const auto place = static_cast<std::ptrdiff_t>(s.place_of(made, DirectExecutorRole::Contribution));
  if (one_group) {
    groups.insert(groups.begin() + place, EditedGroup{head, {first, second}, {}});
  } else {
    groups.insert(groups.begin() + place, EditedGroup{head, {second}, {}});
    groups.insert(groups.begin() + place, EditedGroup{head, {first}, {}});
  }
  // Every contribution read of the source at the reading stage now reads D2.
  std::uint32_t renamed = 0;
  for (EditedGroup& group : groups) {
    if (group.head.role != DirectExecutorRole::Contribution || group.head.stage != read.stage ||
        group.head.executor == kDirectRowAbsent) {
      continue;
    }
    for (DirectContributionRow& row : group.contributions) {
      for (std::uint32_t* parent : {&row.parent0, &row.parent1}) {
        if (*parent == p.currents[source].component_base) {
          *parent = p.currents[d2].component_base;
          ++renamed;
        }
      }
    }
  }
  s.commit();
  return {fmt::format("current {} copied to {} and {} at stage {} (the first copy in {}), {} reads at stage {} renamed",
                      source, d1, d2, made, swapped ? "domain 0" : "the second domain", renamed, read.stage),
          Expect::KeepsMeaning};
}

// The rows of every executor contribution group shuffled; each current's first row in plan order
// initializes it.
LaneEditOutcome shuffle_rows(DirectRecurrencePlanParts& p, std::mt19937_64& rng) {
  for (const DirectRowGroup& group : p.row_groups) {
    if (group.role != DirectExecutorRole::Contribution || group.executor == kDirectRowAbsent) continue;
    const auto begin = p.contributions.begin() + static_cast<std::ptrdiff_t>(group.row_start);
    std::shuffle(begin, begin + group.row_count, rng);
  }
  const PlanIndex index(p);
  for (std::uint32_t c = 0; c < p.currents.size(); ++c) {
    for (std::size_t k = 0; k < index.rows_of[c].size(); ++k) {
      DirectContributionRow& row = p.contributions[index.rows_of[c][k]];
      row.flags = k == 0 ? row.flags | kDirectContributionOverwrite : row.flags & ~kDirectContributionOverwrite;
    }
  }
  return {"every executor group shuffled", Expect::KeepsMeaning};
}

// A form of several terms given again at the end of the form table, its terms reversed, a
// coefficient split in two terms, or as they stand; a contribution read of the form, drawn, or
// none, names the new form.
LaneEditOutcome append_form(DirectRecurrencePlanParts& p, LaneEdit edit, std::mt19937_64& rng) {
  std::vector<std::uint32_t> forms;
  for (std::uint32_t f = 0; f < p.momentum_forms.size(); ++f) {
    if (p.momentum_forms[f].term_count >= 2) forms.push_back(f);
  }
  const std::uint32_t f = forms[draw(rng, 0, forms.size() - 1)];
  const DirectMomentumForm form = p.momentum_forms[f];
  std::vector<DirectMomentumTerm> terms(p.momentum_terms.begin() + static_cast<std::ptrdiff_t>(form.term_start),
                                        p.momentum_terms.begin() + static_cast<std::ptrdiff_t>(form.term_start +
                                                                                                form.term_count));
  if (edit == LaneEdit::FormReversed) std::reverse(terms.begin(), terms.end());
  if (edit == LaneEdit::FormSplit) {
    const DirectMomentumTerm split = terms.front();
    terms.front().coefficient = 2 * split.coefficient;
    terms.insert(terms.begin() + 1, DirectMomentumTerm{split.source, -split.coefficient});
  }
  p.momentum_forms.push_back({p.momentum_terms.size(), static_cast<std::uint32_t>(terms.size())});
  p.momentum_terms.insert(p.momentum_terms.end(), terms.begin(), terms.end());
  const auto added = static_cast<std::uint32_t>(p.momentum_forms.size() - 1);
  std::vector<std::uint32_t*> reads;
  for (DirectContributionRow& row : p.contributions) {
    if ((row.flags & kDirectContributionCertifiedReuse) != 0) continue;
    if (row.momentum0 == f) reads.push_back(&row.momentum0);
    if (row.parent1 != kDirectRowAbsent && row.momentum1 == f) reads.push_back(&row.momentum1);
  }
  const bool named = !reads.empty() && draw(rng, 0, 3) != 0;
  if (named) *reads[draw(rng, 0, reads.size() - 1)] = added;
  return {fmt::format("form {} of {} terms given again as form {}, {}", f, form.term_count, added,
                      named ? "a read naming it" : "no read naming it"),
          edit == LaneEdit::FormDuplicated ? Expect::KeepsMeaning : Expect::Refused};
}

// Clears resolved helicity `h` from the support of rows of the companion `p` (its plan as
// generated): one executor contribution row; every row writing a propagated current; or a
// finalization row.
LaneEditOutcome narrow_support(const DirectRecurrencePlanParts& p, LoweredHelicitySupport& support, LaneEdit edit,
                               std::mt19937_64& rng) {
  const auto h = static_cast<std::uint32_t>(draw(rng, 0, support.resolved_helicity_count - 1));
  const auto clear = [&](std::vector<std::uint64_t>& mask) { mask[h / 64] &= ~(std::uint64_t{1} << (h % 64)); };
  const PlanIndex index(p);
  switch (edit) {
    case LaneEdit::RowSupportNarrowed: {
      // The sole writer of its current leaves it unwritten; one of several, a sum of its own.
      const auto r = draw(rng, 0, p.contributions.size() - 1);
      clear(support.contribution_masks[r]);
      const std::size_t writers = index.rows_of[index.current_at.at(p.contributions[r].destination)].size();
      return {fmt::format("contribution {} of {} writing its current without helicity {}", r, writers, h),
              writers > 1 ? Expect::Loads : Expect::Refused};
    }
    case LaneEdit::CurrentSupportNarrowed: {
      const std::uint32_t c = draw_propagated(p, index, 1, rng);
      for (const std::uint64_t r : index.rows_of[c]) clear(support.contribution_masks[r]);
      return {fmt::format("the {} rows of current {} without helicity {}", index.rows_of[c].size(), c, h),
              Expect::Refused};
    }
    default: {
      const auto r = draw(rng, 0, p.finalizations.size() - 1);
      clear(support.finalization_masks[r]);
      return {fmt::format("finalization {} without helicity {}", r, h), Expect::Refused};
    }
  }
}

struct LaneTally {
  std::uint32_t refused = 0;
  std::uint32_t loaded = 0;
};

struct PlanCase {
  std::uint32_t gluons;
  GluonRecurrenceStrategy strategy;
};

TEST(RunLanesProperty, AnEditedPlanIsRefusedOrEvaluatesAlikeWhateverItsArenaHeldOnEveryRoute) {
  // Per plan and applicable edit kind; six gluons (an artifact takes some 0.2 s to write and load)
  // once, and not under the sanitizers.
  const auto trials_of = [](std::uint32_t gluons) -> std::uint32_t {
    if (test::sanitized()) return gluons < 6 ? 1 : 0;
    return gluons < 6 ? 2 : 1;
  };
  constexpr std::uint32_t kPoints = 2;
  std::vector<LaneTally> tally(std::size(kLaneEdits));
  const PlanCase plans[] = {
      {4, GluonRecurrenceStrategy::TopologyReplay}, {5, GluonRecurrenceStrategy::TopologyReplay},
      {6, GluonRecurrenceStrategy::TopologyReplay}, {4, GluonRecurrenceStrategy::AllFlowUnion},
      {5, GluonRecurrenceStrategy::AllFlowUnion},   {6, GluonRecurrenceStrategy::AllFlowUnion},
      {4, GluonRecurrenceStrategy::Contracted},     {5, GluonRecurrenceStrategy::Contracted},
      {6, GluonRecurrenceStrategy::Contracted},
  };
  for (const PlanCase& plan : plans) {
    const std::uint32_t trials = trials_of(plan.gluons);
    if (trials == 0) continue;
    const bool contracted = plan.strategy == GluonRecurrenceStrategy::Contracted;
    const test::GluonArtifactPoints points = test::gluon_artifact_points(plan.gluons, kPoints, 80 + plan.gluons);
    const test::GluonArtifactPoints others = test::gluon_artifact_points(plan.gluons, kPoints, 90 + plan.gluons);
    test::RecurrenceArtifactSpec base;
    base.gluons = plan.gluons;
    base.strategy = plan.strategy;
    if (contracted) {
      base.color_payload = test::GluonColorPayload::SymmetricGroup;
      base.helicity_selector_companion = true;
    }
    std::unique_ptr<NativeRuntime> generated;
    {
      test::TempDir dir;
      test::write_recurrence_artifact(dir.path(), base);
      generated = load_native_runtime(dir.path(), std::nullopt);
    }
    // A value of a point is compared within 1e-12 of the point's total: a helicity that vanishes
    // computes rounding noise, which another order of the same sums changes.
    const std::vector<double> totals = test::evaluate_loaded_gluons(*generated, points);
    std::uint32_t trial = 0;
    for (std::size_t kind = 0; kind < std::size(kLaneEdits); ++kind) {
      if (kLaneEdits[kind].companion != contracted) continue;
      for (std::uint32_t t = 0; t < trials; ++t, ++trial) {
        std::mt19937_64 rng(1000003 * plan.gluons + 7919 * static_cast<std::uint32_t>(plan.strategy) + trial);
        const LaneEdit edit = kLaneEdits[kind].edit;
        LaneEditOutcome edited;
        test::RecurrenceArtifactSpec spec = base;
        DirectRecurrencePlanParts companion;
        if (!contracted) {
          spec.edit_plan = [&](DirectRecurrencePlanParts& p) { edited = edit_sector(p, edit, rng); };
        } else {
          spec.edit_companion_plan = [&](DirectRecurrencePlanParts& p) {
            switch (edit) {
              case LaneEdit::CopyChainInOneGroup:
              case LaneEdit::CopyChainInTwoGroups:
                edited = chain_copies(p, edit == LaneEdit::CopyChainInOneGroup, (plan.gluons + t) % 2 == 1, rng);
                break;
              case LaneEdit::RowsShuffled: edited = shuffle_rows(p, rng); break;
              case LaneEdit::FormReversed:
              case LaneEdit::FormSplit:
              case LaneEdit::FormDuplicated: edited = append_form(p, edit, rng); break;
              default: companion = p; break;
            }
          };
          spec.edit_companion_support = [&](LoweredHelicitySupport& support) {
            if (edit == LaneEdit::RowSupportNarrowed || edit == LaneEdit::CurrentSupportNarrowed ||
                edit == LaneEdit::FinalizationSupportNarrowed) {
              edited = narrow_support(companion, support, edit, rng);
            }
          };
        }
        test::TempDir dir;
        std::unique_ptr<NativeRuntime> runtime;
        const test::Outcome outcome = test::outcome_of([&] {
          test::write_recurrence_artifact(dir.path(), spec);
          runtime = load_native_runtime(dir.path(), std::nullopt);
        });
        SCOPED_TRACE(fmt::format("{} gluons, strategy {}, trial {}: {}, {}", plan.gluons,
                                 static_cast<int>(plan.strategy), t, kLaneEdits[kind].name, edited.what));
        if (outcome != test::ok()) {
          ++tally[kind].refused;
          EXPECT_TRUE(edited.expect == Expect::Refused || edited.expect == Expect::Either)
              << outcome.kind << ": " << outcome.message;
          EXPECT_EQ(outcome.kind, "InvalidArgument") << outcome.message;
          continue;
        }
        ++tally[kind].loaded;
        EXPECT_NE(edited.expect, Expect::Refused);
        std::mt19937_64 draws(trial);
        for (const Route& route : artifact_routes(plan.gluons, !contracted, draws)) {
          const std::vector<double> values = arena_independent_values(*runtime, route, points, others);
          if (edited.expect != Expect::KeepsMeaning) continue;
          const std::vector<double> expected = route.run(*generated, points);
          ASSERT_EQ(values.size(), expected.size());
          for (std::size_t k = 0; k < values.size(); ++k) {
            const double total = totals[k / (values.size() / kPoints)];
            EXPECT_NEAR(values[k], expected[k], 1e-12 * std::max(std::abs(expected[k]), total))
                << route.name << ", value " << k;
          }
        }
      }
    }
  }
  for (std::size_t k = 0; k < std::size(kLaneEdits); ++k) {
    RecordProperty(kLaneEdits[k].name, fmt::format("{} loaded, {} refused", tally[k].loaded, tally[k].refused));
  }
}

// The plans of the faults found: each refused with the row, the current and the lane, or loading
// with the values as generated on every route.
TEST(RunLanesExamples, RowsThatFindNothingInTheirRunAreRefusedAndCopyChainsGiveTheValues) {
  const auto replay = GluonRecurrenceStrategy::TopologyReplay;
  const auto refused = [](std::uint32_t gluons, const std::function<std::string(DirectRecurrencePlanParts&)>& edit) {
    test::RecurrenceArtifactSpec spec;
    spec.gluons = gluons;
    spec.strategy = replay;
    std::string expected;
    spec.edit_plan = [&](DirectRecurrencePlanParts& p) { expected = edit(p); };
    test::TempDir dir;
    return std::pair{test::outcome_of([&] { test::write_recurrence_artifact(dir.path(), spec); }),
                     test::invalid_argument("recurrence direct plan: " + expected)};
  };
  // A current (the first of several rows from `from`) and its initializing row (with
  // `finalization`, its finalization too) in a domain of no sector or of sector 1 alone: its other
  // rows add into it in sector 0, where nothing clears it.
  const auto current_and_initializer = [](std::uint32_t from, bool finalization, std::uint64_t word) {
    return [=](DirectRecurrencePlanParts& p) {
      const PlanIndex index(p);
      std::uint32_t c = from;  // the first current of several rows from there
      while (index.rows_of[c].size() < 2) ++c;
      p.selector_domains.push_back({p.selector_words.size(), 1});
      p.selector_words.push_back(word);
      const auto off = static_cast<std::uint32_t>(p.selector_domains.size() - 1);
      p.currents[c].selector_domain = off;
      if (finalization) set_current_domain(p, c, off);
      const std::uint64_t initializer = index.initializer(p, c);
      p.contributions[initializer].selector_domain = off;
      const std::uint64_t adder = index.rows_of[c][index.rows_of[c].front() == initializer ? 1 : 0];
      return fmt::format("contribution {} adds into current {} at stage {} in sector 0, where it is neither "
                         "initialized nor cleared", adder, c, p.currents[c].stage);
    };
  };
  // The first reader of the current no row writes in sector 0: all its rows and its finalization
  // in a domain of no sector.
  const auto unwritten_parent = [](DirectRecurrencePlanParts& p) {
    const PlanIndex index(p);
    std::uint32_t c = 0;
    while (p.currents[c].node_kind != DirectNodeKind::Propagated) ++c;
    p.selector_domains.push_back({p.selector_words.size(), 1});
    p.selector_words.push_back(0);
    set_current_domain(p, c, static_cast<std::uint32_t>(p.selector_domains.size() - 1));
    for (const std::uint64_t r : index.rows_of[c]) p.contributions[r].selector_domain = p.currents[c].selector_domain;
    const std::uint32_t stage = p.currents[c].stage + 1;
    return fmt::format("{} reads current {} at stage {} in sector 0, where it is not written",
                       test::first_parent_read(p, DirectExecutorRole::Contribution, stage, p.currents[c].component_base),
                       c, stage);
  };
  const std::pair<test::Outcome, test::Outcome> cases[] = {
      refused(4, current_and_initializer(12, false, 0)),
      refused(5, current_and_initializer(30, true, 0)),
      refused(6, current_and_initializer(100, true, 2)),
      refused(5, unwritten_parent),
  };
  for (const auto& [outcome, expected] : cases) EXPECT_EQ(outcome, expected);

  // A contracted companion's source current 0 copied at stage 1 to D1 and D1 to D2, the first copy
  // in the second domain, which the family's sort by domain runs last; the stage-2 reads of
  // current 0 read D2. One helicity and a helicity per point give the values as generated.
  for (const std::uint32_t gluons : {4U, 5U}) {
    SCOPED_TRACE(fmt::format("{} gluons", gluons));
    test::RecurrenceArtifactSpec spec;
    spec.gluons = gluons;
    spec.strategy = GluonRecurrenceStrategy::Contracted;
    spec.color_payload = test::GluonColorPayload::SymmetricGroup;
    spec.helicity_selector_companion = true;
    const test::GluonArtifactPoints points = test::gluon_artifact_points(gluons, 2, 97);
    test::TempDir generated_dir;
    test::write_recurrence_artifact(generated_dir.path(), spec);
    const std::unique_ptr<NativeRuntime> generated = load_native_runtime(generated_dir.path(), std::nullopt);
    spec.edit_companion_plan = [](DirectRecurrencePlanParts& p) {
      std::mt19937_64 rng(1);
      (void)chain_copies(p, true, false, rng, ChainAt{0, 1, 2});
    };
    test::TempDir dir;
    test::write_recurrence_artifact(dir.path(), spec);
    const std::unique_ptr<NativeRuntime> edited = load_native_runtime(dir.path(), std::nullopt);
    std::mt19937_64 draws(gluons);
    for (const Route& route : artifact_routes(gluons, false, draws)) {
      const std::vector<double> expected = route.run(*generated, points);
      const std::vector<double> values = route.run(*edited, points);
      const double total = std::max(std::abs(expected.front()), std::abs(expected.back()));
      for (std::size_t k = 0; k < values.size(); ++k) {
        EXPECT_NEAR(values[k], expected[k], 1e-12 * std::max(std::abs(expected[k]), total)) << route.name;
      }
    }
  }
}

}  // namespace
}  // namespace trindle
