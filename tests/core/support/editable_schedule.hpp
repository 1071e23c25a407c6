// A direct plan's schedule taken apart into row groups with their own rows, edited, and put back
// together: the schedule and lane property tests edit the generator's gluon plans with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recurrence/direct_plan/direct_plan.hpp"
#include "support/direct_plan_builder.hpp"

namespace trindle::test {

// A row group with its own rows: contributions, or finalizations with the current each finalizes.
// Source and closure groups keep their tables' ranges.
struct EditedGroup {
  DirectRowGroup head;
  std::vector<DirectContributionRow> contributions;
  std::vector<std::pair<std::uint32_t, DirectFinalizationRow>> finalizations;
};

// A schedule taken apart into groups, edited, and put back together. The generator's plans give
// every current its own arena base, so a base names one current.
class EditableSchedule {
 public:
  EditableSchedule(DirectRecurrencePlanParts& p, std::mt19937_64& rng) : p_(p), rng_(rng) {
    std::vector<std::uint32_t> finalized(p.finalizations.size(), kDirectRowAbsent);
    for (std::uint32_t c = 0; c < p.currents.size(); ++c) {
      current_at_[p.currents[c].component_base] = c;
      if (p.currents[c].finalization_row != kDirectRowAbsent) finalized[p.currents[c].finalization_row] = c;
    }
    for (const DirectRowGroup& head : p.row_groups) {
      EditedGroup group{head, {}, {}};
      for (std::uint64_t r = head.row_start; r < head.row_start + head.row_count; ++r) {
        if (head.role == DirectExecutorRole::Contribution) group.contributions.push_back(p.contributions[r]);
        if (head.role == DirectExecutorRole::Finalization) {
          group.finalizations.emplace_back(finalized[r], p.finalizations[r]);
        }
      }
      groups_.push_back(std::move(group));
      top_ = std::max<std::uint32_t>(top_, head.stage);
    }
    for (std::size_t f = 0; f < p.exact_factors.size() && unit_ == kDirectRowAbsent; ++f) {
      if (p.exact_factors[f] == ExactComplexRational{ExactRational(1, 1), ExactRational()}) {
        unit_ = static_cast<std::uint32_t>(f);
      }
    }
  }

  // Puts the groups back into the parts, in order, dropping the groups left without rows.
  void commit() {
    p_.contributions.clear();
    p_.finalizations.clear();
    p_.row_groups.clear();
    for (DirectCurrentRow& current : p_.currents) current.finalization_row = kDirectRowAbsent;
    for (EditedGroup& group : groups_) {
      if (group.head.role == DirectExecutorRole::Contribution) {
        if (group.contributions.empty()) continue;
        group.head.row_start = p_.contributions.size();
        group.head.row_count = static_cast<std::uint32_t>(group.contributions.size());
        p_.contributions.insert(p_.contributions.end(), group.contributions.begin(), group.contributions.end());
      } else if (group.head.role == DirectExecutorRole::Finalization) {
        if (group.finalizations.empty()) continue;
        group.head.row_start = p_.finalizations.size();
        group.head.row_count = static_cast<std::uint32_t>(group.finalizations.size());
        for (const auto& [current, row] : group.finalizations) {
          p_.currents[current].finalization_row = static_cast<std::uint32_t>(p_.finalizations.size());
          p_.finalizations.push_back(row);
        }
      }
      p_.row_groups.push_back(group.head);
    }
    if (proof_edited_) reseal_closure_proof(p_);
  }

  std::uint64_t draw(std::uint64_t low, std::uint64_t high) {  // inclusive
    return std::uniform_int_distribution<std::uint64_t>(low, high)(rng_);
  }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[draw(0, items.size() - 1)];
  }

  std::vector<EditedGroup>& groups() { return groups_; }
  DirectCurrentRow& current(std::uint32_t c) { return p_.currents[c]; }
  bool has_current(std::uint32_t c) const { return c < p_.currents.size(); }
  std::uint32_t current_at(std::uint32_t base) const { return current_at_.at(base); }
  std::uint32_t top() const { return top_; }    // the last stage of the schedule
  std::uint32_t unit() const { return unit_; }  // the exact factor 1

  // The index at which a group of (stage, role) goes: after every group at or before it.
  std::size_t place_of(std::uint32_t stage, DirectExecutorRole role) const {
    const auto key = [](std::uint32_t s, DirectExecutorRole r) { return std::pair{s, static_cast<std::uint32_t>(r)}; };
    std::size_t g = 0;
    while (g < groups_.size() && key(groups_[g].head.stage, groups_[g].head.role) <= key(stage, role)) ++g;
    return g;
  }
  std::size_t insert_group(EditedGroup group) {
    const std::size_t at = place_of(group.head.stage, group.head.role);
    groups_.insert(groups_.begin() + static_cast<std::ptrdiff_t>(at), std::move(group));
    return at;
  }

  // The finalization group holding the row of current `c`, and the row's position, if any.
  std::optional<std::pair<std::size_t, std::size_t>> finalization_of(std::uint32_t c) const {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      for (std::size_t k = 0; k < groups_[g].finalizations.size(); ++k) {
        if (groups_[g].finalizations[k].first == c) return std::pair{g, k};
      }
    }
    return std::nullopt;
  }

  // Moves the finalization row of `c` into a finalization group of `stage` (made where there is none).
  void move_finalization(std::uint32_t c, std::uint32_t stage) {
    const auto [g, k] = *finalization_of(c);
    const std::pair<std::uint32_t, DirectFinalizationRow> row = groups_[g].finalizations[k];
    const DirectRowGroup head = groups_[g].head;
    groups_[g].finalizations.erase(groups_[g].finalizations.begin() + static_cast<std::ptrdiff_t>(k));
    for (EditedGroup& group : groups_) {
      if (group.head.role == DirectExecutorRole::Finalization && group.head.stage == stage) {
        group.finalizations.push_back(row);
        return;
      }
    }
    EditedGroup group{head, {}, {row}};
    group.head.stage = static_cast<std::uint16_t>(stage);
    insert_group(std::move(group));
  }

  // Moves the closure groups to `stage`, the currents they read live from there.
  void move_closures(std::uint32_t stage) {
    for (const Read& read : reads(true)) {
      if (read.group == kClosure) widen_liveness(read.current, stage);
    }
    std::vector<EditedGroup> closures;
    for (std::size_t g = 0; g < groups_.size();) {
      if (groups_[g].head.role != DirectExecutorRole::Closure) {
        ++g;
        continue;
      }
      closures.push_back(std::move(groups_[g]));
      groups_.erase(groups_.begin() + static_cast<std::ptrdiff_t>(g));
    }
    for (EditedGroup& group : closures) {
      group.head.stage = static_cast<std::uint16_t>(stage);
      insert_group(std::move(group));
    }
  }

  void widen_liveness(std::uint32_t c, std::uint32_t stage) {
    current(c).first_use = std::min(current(c).first_use, stage);
    current(c).last_use = std::max(current(c).last_use, stage);
  }

  // A parent read: of contribution row `row` of group `group`, or of closure `row` (group kClosure).
  struct Read {
    std::size_t group;
    std::size_t row;
    std::uint32_t parent;
    std::uint32_t stage;
    std::uint32_t current;
  };
  static constexpr std::size_t kClosure = ~std::size_t{0};

  // A certified-reuse copy of current `source` made at `stage` (at least the source's), into a new
  // current on fresh components, in a group of its own after the stage's other contribution groups
  // (`read` follows its group where the new one goes before it). Made at the source's stage, before
  // the source is finalized, the copy is finalized as the source is (its finalization row beside
  // the source's).
  std::uint32_t add_copy(std::uint32_t source, std::uint32_t stage, Read& read) {
    DirectCurrentRow copy = current(source);
    const auto id = static_cast<std::uint32_t>(p_.currents.size());
    copy.semantic_id = id;
    copy.node_kind = DirectNodeKind::Propagated;
    copy.stage = static_cast<std::uint16_t>(stage);
    copy.component_base = p_.current_arena_components;
    copy.first_use = copy.last_use = stage;
    copy.source_row = copy.finalization_row = kDirectRowAbsent;
    p_.current_arena_components += copy.component_count;
    p_.currents.push_back(copy);
    current_at_[copy.component_base] = id;
    widen_liveness(source, stage);
    const DirectContributionRow row{current(source).component_base, kDirectRowAbsent, copy.component_count,
                                    kDirectRowAbsent, copy.component_base, unit_, copy.selector_domain,
                                    kDirectContributionOverwrite | kDirectContributionCertifiedReuse};
    const std::size_t at =
        insert_group(EditedGroup{DirectRowGroup{static_cast<std::uint16_t>(stage), DirectExecutorRole::Contribution,
                                                DirectDestinationOperation::Add, kDirectRowAbsent, 0, 0},
                                 {row}, {}});
    if (read.group != kClosure && read.group >= at) ++read.group;
    const auto finalization = finalization_of(source);
    if (stage == current(source).stage && finalization) {
      DirectFinalizationRow copied = groups_[finalization->first].finalizations[finalization->second].second;
      copied.component_base = copy.component_base;
      groups_[finalization->first].finalizations.emplace_back(id, copied);
    }
    return id;
  }

  std::vector<Read> reads(bool closures) const {
    std::vector<Read> found;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const EditedGroup& group = groups_[g];
      if (group.head.role == DirectExecutorRole::Contribution && group.head.executor != kDirectRowAbsent) {
        for (std::size_t r = 0; r < group.contributions.size(); ++r) {
          const DirectContributionRow& row = group.contributions[r];
          found.push_back({g, r, 0, group.head.stage, current_at(row.parent0)});
          if (row.parent1 != kDirectRowAbsent) found.push_back({g, r, 1, group.head.stage, current_at(row.parent1)});
        }
      }
      if (group.head.role == DirectExecutorRole::Closure && closures) {
        for (std::uint64_t r = group.head.row_start; r < group.head.row_start + group.head.row_count; ++r) {
          const DirectClosureRow& row = p_.closures[r];
          found.push_back({kClosure, r, 0, group.head.stage, current_at(row.parent0)});
          if (row.parent1 != kDirectRowAbsent) {
            found.push_back({kClosure, r, 1, group.head.stage, current_at(row.parent1)});
          }
        }
      }
    }
    return found;
  }

  // The read now reads current `to` (its base and momentum form), live from the read on.
  void redirect(const Read& read, std::uint32_t to) {
    const std::uint32_t base = current(to).component_base;
    const std::uint32_t form = current(to).momentum_form;
    if (read.group != kClosure) {
      DirectContributionRow& row = groups_[read.group].contributions[read.row];
      (read.parent == 0 ? row.parent0 : row.parent1) = base;
      (read.parent == 0 ? row.momentum0 : row.momentum1) = form;
    } else {
      DirectClosureRow& row = p_.closures[read.row];
      (read.parent == 0 ? row.parent0 : row.parent1) = base;
      (read.parent == 0 ? row.momentum0 : row.momentum1) = form;
      for (const ClosureProofGroup& group : p_.closure_proof_groups) {
        if (group.direct_row != read.row) continue;
        for (std::uint64_t k = group.contribution_start; k < group.contribution_start + group.contribution_count; ++k) {
          for (std::optional<std::uint32_t>& parent : p_.closure_proof_contributions[k].runtime_parent_ids) {
            if (parent == read.current) parent = to;
          }
        }
      }
      proof_edited_ = true;
    }
    widen_liveness(to, read.stage);
  }

 private:
  DirectRecurrencePlanParts& p_;
  std::mt19937_64& rng_;
  std::vector<EditedGroup> groups_;
  std::unordered_map<std::uint32_t, std::uint32_t> current_at_;  // base -> current
  std::uint32_t top_ = 0;
  std::uint32_t unit_ = kDirectRowAbsent;  // the exact factor 1
  bool proof_edited_ = false;
};

}  // namespace trindle::test
