/*
 * Builds direct recurrence plans for colour-ordered gluon amplitudes and supplies what is needed
 * to run them by hand. gluon_direct_plan_parts lays out one ordering's recursion: currents for
 * growing ranges of legs, stage by stage, closed against the last leg. The replay, union and
 * contracted plans start from that plan; where several helicities or orderings are merged,
 * merge_gluon_copies stamps it out once per copy and shares equal currents. GluonKernelPack binds
 * the executor numbers that the row groups carry, and call_plan_row_groups runs the groups in plan
 * order over momentum and factor tables filled beforehand.
 */
#include "support/gluon_direct_plan.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>

#include "common/error.hpp"
#include "direct_arena/intrinsic_executors.hpp"
#include "support/direct_plan_builder.hpp"

namespace trindle::test {
namespace {

// Indices into kGluonFactorValues. The metric takes the four consecutive entries 2 to 5, with
// signs +, -, -, -, and the closure row names them by this start and a width of 4, so a factor
// inserted before them must move the constant too.
constexpr std::uint32_t kGluonUnit = 0;
constexpr std::uint32_t kGluonMinusOne = 1;
constexpr std::uint32_t kGluonMetric = 2;
constexpr double kGluonFactorValues[] = {1.0, -1.0, 1.0, -1.0, -1.0, -1.0};

// Executor numbers as the row groups store them. They are positions in the lists that
// GluonKernelPack::bind fills, so a change of order here needs the same change in the handles,
// metadata and fused descriptors; otherwise vertex rows, say, would reach the wedge kernel.
enum : std::uint32_t { kGluonSource, kGluonVertex, kGluonWedge, kGluonContact, kGluonPropagator, kGluonClosure };

DirectRowGroup gluon_group(std::uint32_t stage, DirectExecutorRole role, std::uint32_t executor, std::uint64_t start,
                           std::uint64_t count) {
  // The destination operation is cast straight from the role's number, which works only while the
  // two enums number matching entries alike.
  return DirectRowGroup{static_cast<std::uint16_t>(stage), role, static_cast<DirectDestinationOperation>(role),
                        executor, start, static_cast<std::uint32_t>(count)};
}

// One copy of the representative recursion in a merged plan: the leg at each position, the merged
// source current feeding each position, and what its amplitude destination stands for.
struct GluonRecursionCopy {
  // Both lists are indexed by position in the ordering, not by leg. In ordering 0, 2, 1, 3
  // position 1 has leg 2; with two spin states per leg and spin +1, its source is current 5.
  std::vector<std::uint32_t> legs;
  std::vector<std::uint32_t> sources;
  std::uint32_t sector = 0;
  std::uint32_t helicity = kDirectRowAbsent;
};

// The header and the shared tables of a merged gluon plan whose source currents (4 components
// each, stage 0, at the momentum form of their leg) are `source_legs`.
DirectRecurrencePlanParts merged_gluon_header(const DirectRecurrencePlanParts& rep, RecurrenceStrategy strategy,
                                              std::span<const std::uint32_t> source_legs,
                                              std::span<const std::int32_t> source_spins) {
  DirectRecurrencePlanParts p;
  p.strategy = strategy;
  p.point_tile_size = 16;
  p.workspace_mib = 64;
  p.external_source_count = rep.external_source_count;
  p.state_template_count = rep.state_template_count;
  p.source_template_count = rep.source_template_count;
  p.dispatch_domain_count = rep.dispatch_domain_count;
  p.direct_executor_count = rep.direct_executor_count;
  p.semantic_digest = rep.semantic_digest;
  p.prepared_pack_digest = rep.prepared_pack_digest;
  p.direct_template_catalog_digest = rep.direct_template_catalog_digest;
  p.selector_domains = {{0, 1}};
  p.selector_words = {~std::uint64_t{0}};
  p.exact_factors = rep.exact_factors;
  // One form per leg goes in first, so form index and leg number coincide; the source currents
  // below and merge_gluon_copies rely on that.
  for (std::uint32_t leg = 0; leg < rep.external_source_count; ++leg) {
    p.momentum_forms.push_back({p.momentum_terms.size(), 1});
    p.momentum_terms.push_back({leg, 1});
  }
  const std::uint32_t top = rep.external_source_count - 2;
  for (std::size_t i = 0; i < source_legs.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(i);
    // Current 5 begins at component 20. The lifetime runs from stage 0 to the closing stage, since
    // merged copies may put a leg at different positions, including the last, which the closure
    // reads.
    p.currents.push_back(DirectCurrentRow{id, DirectNodeKind::Source, 0, 0, 4 * id, 4, source_legs[i], 0, 0, top, id,
                                          kDirectRowAbsent});
    p.sources.push_back(DirectSourceRow{source_legs[i], 4 * id, source_legs[i], 0, source_spins[i], 0, 0});
  }
  p.current_arena_components = 4 * static_cast<std::uint32_t>(source_legs.size());
  return p;
}

// The merged header with a source current 2 leg + state per leg and spin state: leg `leg` with
// spin -1 (state 0) or +1 (state 1).
DirectRecurrencePlanParts both_spin_gluon_header(const DirectRecurrencePlanParts& rep, RecurrenceStrategy strategy) {
  std::vector<std::uint32_t> source_legs;
  std::vector<std::int32_t> source_spins;
  for (std::uint32_t leg = 0; leg < rep.external_source_count; ++leg) {
    source_legs.insert(source_legs.end(), {leg, leg});
    source_spins.insert(source_spins.end(), {-1, 1});
  }
  return merged_gluon_header(rep, strategy, source_legs, source_spins);
}

// Appends the copies of the representative's propagated currents, forms and rows (row groups by
// representative group, copies inside each group), one closure and amplitude destination per copy,
// and their closure proofs. Copies share what they compute alike: a momentum form is fixed by its
// set of legs, and a propagated current by its kind (vector or tensor) and the merged source
// currents of the positions it spans, so each is made once, with its rows, by the first copy that
// needs it, and later copies read it. The source row group runs `source_executor`.
void merge_gluon_copies(const DirectRecurrencePlanParts& rep, std::span<const GluonRecursionCopy> copies,
                        std::uint32_t source_executor, DirectRecurrencePlanParts& p) {
  const std::uint32_t legs = rep.external_source_count;
  // Rows name currents by their first component, not by index, so this inverse table turns a
  // representative component base back into a current index. Components inside a current stay
  // absent and must not be looked up.
  std::vector<std::uint32_t> rep_current_of_base(rep.current_arena_components, kDirectRowAbsent);
  for (std::size_t c = 0; c < rep.currents.size(); ++c) rep_current_of_base[rep.currents[c].component_base] = static_cast<std::uint32_t>(c);
  // What a copy's current computes: its width, whether it is propagated, its length and the merged
  // sources at its positions (the terms of its momentum form), five bits each.
  const auto current_key = [&](const GluonRecursionCopy& copy, const DirectCurrentRow& current) {
    const DirectMomentumForm& form = rep.momentum_forms[current.momentum_form];
    const bool propagated = current.finalization_row != kDirectRowAbsent;
    // A propagated vector fed by sources 3 and 5 gives ((4 << 1 | 1) << 4) | 2 = 146, then 146 *
    // 32 + 3 = 4675 and 4675 * 32 + 5 = 149605. Source order enters the key because J(a, b) and
    // J(b, a) are different colour-ordered currents. For widths 4 and 6 the head takes 8 bits and
    // ten sources take 50, so the key fits in 64 bits.
    std::uint64_t key = (((std::uint64_t{current.component_count} << 1) | (propagated ? 1 : 0)) << 4) | form.term_count;
    for (std::uint32_t t = 0; t < form.term_count; ++t) {
      const std::uint32_t source = copy.sources[rep.momentum_terms[form.term_start + t].source];
      TRINDLE_INVARIANT(source < 32 && form.term_count <= 10, "gluon source key width");
      key = (key << 5) | source;
    }
    return key;
  };
  std::unordered_map<std::uint64_t, std::uint32_t> shared_currents;
  std::vector<std::uint32_t> form_of_legs(std::size_t{1} << legs, kDirectRowAbsent);
  std::vector<std::uint32_t> owner(p.currents.size(), kDirectRowAbsent);  // the copy that made a current
  // Per copy: representative current -> merged current, representative form -> merged form.
  std::vector<std::vector<std::uint32_t>> current_map(copies.size()), form_map(copies.size());
  for (std::size_t k = 0; k < copies.size(); ++k) {
    const GluonRecursionCopy& copy = copies[k];
    for (std::size_t f = 0; f < rep.momentum_forms.size(); ++f) {
      if (f < legs) {
        // The representative lists its single-leg forms first, so form f is position f, and the
        // header gave the merged form the leg's own number.
        form_map[k].push_back(copy.legs[f]);
        continue;
      }
      const DirectMomentumForm& form = rep.momentum_forms[f];
      std::uint32_t mask = 0;
      for (std::uint32_t t = 0; t < form.term_count; ++t) {
        const DirectMomentumTerm& term = rep.momentum_terms[form.term_start + t];
        TRINDLE_INVARIANT(term.coefficient == 1, "gluon momentum forms are sums of legs");
        // The mask forgets the order of the legs, which is right for a momentum sum: legs 1, 2 and
        // legs 2, 1 both give mask 6 and share a form, though their currents stay distinct.
        mask |= 1U << copy.legs[term.source];
      }
      std::uint32_t& merged = form_of_legs[mask];
      if (merged == kDirectRowAbsent) {
        merged = static_cast<std::uint32_t>(p.momentum_forms.size());
        p.momentum_forms.push_back({p.momentum_terms.size(), form.term_count});
        for (std::uint32_t t = 0; t < form.term_count; ++t) {
          const DirectMomentumTerm& term = rep.momentum_terms[form.term_start + t];
          p.momentum_terms.push_back({copy.legs[term.source], term.coefficient});
        }
      }
      form_map[k].push_back(merged);
    }
    for (std::size_t c = 0; c < rep.currents.size(); ++c) {
      const DirectCurrentRow& current = rep.currents[c];
      if (current.node_kind == DirectNodeKind::Source) {
        current_map[k].push_back(copy.sources[c]);
        continue;
      }
      const auto id = static_cast<std::uint32_t>(p.currents.size());
      // emplace keeps the existing entry when the key is known, so `found` is the merged index
      // either way and `made` tells whether this copy must append the current. With 4 legs,
      // orderings 0123 and 0132 both need J(0, 1): the first makes it and the second reads it.
      const auto [found, made] = shared_currents.emplace(current_key(copy, current), id);
      current_map[k].push_back(found->second);
      if (!made) {
        DirectCurrentRow& merged = p.currents[found->second];
        // A shared current must stay alive for all the copies that read it, so its use range grows
        // to cover them.
        merged.first_use = std::min(merged.first_use, current.first_use);
        merged.last_use = std::max(merged.last_use, current.last_use);
        continue;
      }
      DirectCurrentRow merged = current;
      merged.semantic_id = id;
      merged.component_base = p.current_arena_components;
      merged.momentum_form = form_map[k][current.momentum_form];
      // The representative's row index means nothing in the merged table; the Finalization case
      // below sets the new one when it appends the row. Tensors and the amputated top vector have
      // no such row and stay absent.
      merged.finalization_row = kDirectRowAbsent;
      p.current_arena_components += current.component_count;
      p.currents.push_back(merged);
      owner.push_back(static_cast<std::uint32_t>(k));
    }
  }
  // The rows of a current come from the copy that made it.
  const auto owns = [&](std::size_t k, std::uint32_t rep_base) {
    // Skipping the rows of a current that another copy made is needed for correct values, not just
    // for size: contact rows add to their destination, so a second set would count twice, and a
    // second propagator row would propagate the current twice.
    return owner[current_map[k][rep_current_of_base[rep_base]]] == k;
  };
  const auto base = [&](std::size_t k, std::uint32_t rep_base) {
    if (rep_base == kDirectRowAbsent) return kDirectRowAbsent;
    return p.currents[current_map[k][rep_current_of_base[rep_base]]].component_base;
  };
  const auto form = [&](std::size_t k, std::uint32_t rep_form) {
    return rep_form == kDirectRowAbsent ? kDirectRowAbsent : form_map[k][rep_form];
  };
  std::vector<std::array<std::uint32_t, 2>> closure_parents;
  // Groups are walked outside and copies inside, which keeps the representative's stage order for
  // all copies at once: when a stage's rows run, the shorter currents they read are complete,
  // whichever copy made them.
  for (const DirectRowGroup& group : rep.row_groups) {
    DirectRowGroup merged = group;
    switch (group.role) {
      case DirectExecutorRole::Source:
        merged.executor = source_executor;
        // The header has already written the source rows, so the group simply covers them all.
        // With an absent executor, call_plan_row_groups skips the group.
        merged.row_start = 0;
        merged.row_count = static_cast<std::uint32_t>(p.sources.size());
        break;
      case DirectExecutorRole::Contribution:
        merged.row_start = p.contributions.size();
        for (std::size_t k = 0; k < copies.size(); ++k) {
          for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count; ++r) {
            DirectContributionRow row = rep.contributions[r];
            // Ownership is tested on the representative's destination, so this must come before
            // the fields are rewritten to merged bases.
            if (!owns(k, row.destination)) continue;
            row.parent0 = base(k, row.parent0);
            row.parent1 = base(k, row.parent1);
            row.momentum0 = form(k, row.momentum0);
            row.momentum1 = form(k, row.momentum1);
            row.destination = base(k, row.destination);
            p.contributions.push_back(row);
          }
        }
        merged.row_count = static_cast<std::uint32_t>(p.contributions.size() - merged.row_start);
        break;
      case DirectExecutorRole::Finalization:
        merged.row_start = p.finalizations.size();
        for (std::size_t k = 0; k < copies.size(); ++k) {
          for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count; ++r) {
            DirectFinalizationRow row = rep.finalizations[r];
            if (!owns(k, row.component_base)) continue;
            const std::uint32_t current = current_map[k][rep_current_of_base[row.component_base]];
            p.currents[current].finalization_row = static_cast<std::uint32_t>(p.finalizations.size());
            row.component_base = p.currents[current].component_base;
            row.momentum_form = form(k, row.momentum_form);
            p.finalizations.push_back(row);
          }
        }
        merged.row_count = static_cast<std::uint32_t>(p.finalizations.size() - merged.row_start);
        break;
      case DirectExecutorRole::Closure:
        merged.row_start = p.closures.size();
        for (std::size_t k = 0; k < copies.size(); ++k) {
          for (std::uint64_t r = group.row_start; r < group.row_start + group.row_count; ++r) {
            DirectClosureRow row = rep.closures[r];
            // Closures are not shared: copy k writes amplitude k even when another copy has made
            // its parents. The parents are also kept as current indices, because the closure rows
            // hold component bases while the proofs appended at the end use currents.
            closure_parents.push_back({current_map[k][rep_current_of_base[row.parent0]],
                                       current_map[k][rep_current_of_base[row.parent1]]});
            row.parent0 = base(k, row.parent0);
            row.parent1 = base(k, row.parent1);
            row.momentum0 = form(k, row.momentum0);
            row.momentum1 = form(k, row.momentum1);
            row.destination = static_cast<std::uint32_t>(k);
            p.closures.push_back(row);
            p.amplitude_destinations.push_back(DirectAmplitudeDestination{
                p.closures.size() - 1, 1, static_cast<std::uint32_t>(k), copies[k].sector, copies[k].helicity, 0});
          }
        }
        merged.row_count = static_cast<std::uint32_t>(p.closures.size() - merged.row_start);
        break;
    }
    p.row_groups.push_back(merged);
  }
  p.amplitude_destination_count = static_cast<std::uint32_t>(p.amplitude_destinations.size());
  append_closure_proofs(p, closure_parents);
}

// Resolved helicity `index` with the spin states of bit mask `mask`: its source states (state 1
// for spin +1, 0 for -1) and public helicities.
void append_gluon_resolved_helicity(DirectRecurrencePlanParts& p, std::uint32_t index, std::uint32_t mask,
                                    bool with_selections) {
  const std::uint32_t legs = p.external_source_count;
  // One offset serves the source states, the public helicities and, when present, the selections,
  // because these lists grow by `legs` entries per call. This holds only if a plan passes the same
  // with_selections throughout. Mask 5 on 4 legs gives states 1, 0, 1, 0 and helicities +1, -1,
  // +1, -1.
  const std::uint64_t start = p.source_state_assignments.size();
  p.resolved_helicities.push_back(DirectResolvedHelicity{start, legs, with_selections ? start : 0,
                                                         with_selections ? legs : 0, start, legs, index, 0});
  for (std::uint32_t leg = 0; leg < legs; ++leg) {
    const std::uint32_t state = (mask >> leg) & 1U;
    p.source_state_assignments.push_back({leg, state});
    p.public_helicities.push_back(state != 0 ? 1 : -1);
    if (with_selections) p.resolved_source_selections.push_back({leg, 2 * leg + state});
  }
}

}  // namespace

// The plan for one ordering, legs 0 to n - 1 in turn, with one spin per leg. Stage s completes the
// currents of s + 1 adjacent legs from shorter ones. The four-gluon vertex is split through
// auxiliary six-component tensors, so that a row never needs more than two parents. Throws or
// fails through the invariant outside 4 to 8 legs.
DirectRecurrencePlanParts gluon_direct_plan_parts(std::span<const std::int32_t> helicities) {
  const auto n = static_cast<std::uint32_t>(helicities.size());
  TRINDLE_INVARIANT(n >= 4 && n <= 8, "gluon plan legs");
  const std::uint32_t top = n - 2;  // the recursion runs over legs 0 .. top
  DirectRecurrencePlanParts p = fixed_source_plan_header(n, 6, 21);
  p.point_tile_size = 8;
  p.workspace_mib = 1;
  for (const double value : kGluonFactorValues) {
    p.exact_factors.push_back(ExactComplexRational{ExactRational(value > 0 ? 1 : -1, 1), ExactRational()});
  }

  // Momentum forms: the legs, then every range of two or more legs of the recursion.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> forms;
  const auto add_form = [&](std::uint32_t i, std::uint32_t j) {
    forms[{i, j}] = static_cast<std::uint32_t>(p.momentum_forms.size());
    p.momentum_forms.push_back({p.momentum_terms.size(), j - i + 1});
    for (std::uint32_t leg = i; leg <= j; ++leg) p.momentum_terms.push_back({leg, 1});
  };
  // Single legs go first so that form index equals leg, which the source and closure rows use.
  // With 4 legs, forms 0 to 3 are the legs, 4 and 5 the ranges 0..1 and 1..2, and 6 the range
  // 0..2.
  for (std::uint32_t leg = 0; leg < n; ++leg) add_form(leg, leg);
  for (std::uint32_t s = 1; s <= top; ++s) {
    for (std::uint32_t i = 0; i + s <= top; ++i) add_form(i, i + s);
  }

  // Currents: sources, then per stage the vector currents and the tensor currents
  // B(x..z) = sum over y of W(J(x..y), J(y+1..z)) that later stages contract.
  std::uint32_t next_base = 0;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> vectors;  // range -> current
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> tensors;  // range -> current
  const auto add_current = [&](DirectNodeKind kind, std::uint32_t stage, std::uint16_t width, std::uint32_t form) {
    const auto id = static_cast<std::uint32_t>(p.currents.size());
    // First and last use both start at the current's own stage; `read` below extends the last one
    // as rows consume it.
    DirectCurrentRow row{id, kind, static_cast<std::uint16_t>(stage), 0, next_base, width, form, 0, stage, stage,
                         kDirectRowAbsent, kDirectRowAbsent};
    next_base += width;
    p.currents.push_back(row);
    return id;
  };
  for (std::uint32_t leg = 0; leg < n; ++leg) {
    vectors[{leg, leg}] = add_current(DirectNodeKind::Source, 0, 4, leg);
    p.currents.back().source_row = leg;
    p.sources.push_back(DirectSourceRow{leg, p.currents.back().component_base, leg, 0, helicities[leg], kGluonUnit, 0});
  }
  // With 4 legs the sources fill components 0 to 15, the stage 1 vectors 16 to 23, its tensors 24
  // to 35 and the final vector 36 to 39, so the arena has 40 components.
  for (std::uint32_t s = 1; s <= top; ++s) {
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      vectors[{i, i + s}] = add_current(DirectNodeKind::Propagated, s, 4, forms[{i, i + s}]);
    }
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      if (s == top) break;  // the whole range is contracted with nothing
      tensors[{i, i + s}] = add_current(DirectNodeKind::Propagated, s, 6, forms[{i, i + s}]);
    }
  }
  p.current_arena_components = next_base;
  const auto base = [&](std::uint32_t current) { return p.currents[current].component_base; };
  const auto vector = [&](std::uint32_t i, std::uint32_t j) { return vectors.at({i, j}); };
  const auto read = [&](std::uint32_t current, std::uint32_t stage) {
    p.currents[current].last_use = std::max(p.currents[current].last_use, stage);
  };

  p.row_groups.push_back(gluon_group(0, DirectExecutorRole::Source, kGluonSource, 0, n));
  // The order of groups within a stage matters. Vertex rows come first because their first row per
  // range overwrites the destination and would wipe out contact terms added earlier. The
  // propagator comes last because it must act on the complete sum. Wedge rows read vectors of
  // earlier stages, already propagated, and leave tensors for later ones.
  for (std::uint32_t s = 1; s <= top; ++s) {
    // Three-vertex rows: one per split of each range, the first initializing it.
    std::uint64_t start = p.contributions.size();
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      const std::uint32_t j = i + s;
      for (std::uint32_t k = i; k < j; ++k) {
        const std::uint32_t left = vector(i, k), right = vector(k + 1, j);
        read(left, s), read(right, s);
        p.contributions.push_back({base(left), base(right), forms[{i, k}], forms[{k + 1, j}], base(vector(i, j)),
                                   kGluonUnit, 0, k == i ? kDirectContributionOverwrite : 0u});
      }
    }
    p.row_groups.push_back(gluon_group(s, DirectExecutorRole::Contribution, kGluonVertex, start, p.contributions.size() - start));
    // Contact rows, per split: C(B(i..k), J(k+1..j)) - C(B(k+1..j), J(i..k)).
    start = p.contributions.size();
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      const std::uint32_t j = i + s;
      for (std::uint32_t k = i; k < j; ++k) {
        // A tensor spans at least two legs, so a one-leg side has none. Stage 1 therefore yields
        // no contact rows and its group is left out. Range 0..2 gets -C(B(1..2), J(0)) at k = 0
        // and C(B(0..1), J(2)) at k = 1.
        if (k > i) {
          const std::uint32_t tensor = tensors.at({i, k}), after = vector(k + 1, j);
          read(tensor, s), read(after, s);
          p.contributions.push_back({base(tensor), base(after), forms[{i, k}], forms[{k + 1, j}], base(vector(i, j)),
                                     kGluonUnit, 0, 0});
        }
        if (k + 1 < j) {
          const std::uint32_t tensor = tensors.at({k + 1, j}), before = vector(i, k);
          read(tensor, s), read(before, s);
          p.contributions.push_back({base(tensor), base(before), forms[{k + 1, j}], forms[{i, k}], base(vector(i, j)),
                                     kGluonMinusOne, 0, 0});
        }
      }
    }
    if (p.contributions.size() > start) {
      p.row_groups.push_back(
          gluon_group(s, DirectExecutorRole::Contribution, kGluonContact, start, p.contributions.size() - start));
    }
    // The tensor currents of this stage, one wedge row per split, the first initializing.
    start = p.contributions.size();
    for (std::uint32_t x = 0; x + s <= top; ++x) {
      const std::uint32_t z = x + s;
      const auto tensor = tensors.find({x, z});
      // The top stage has no tensors, so it adds no wedge rows and no wedge group.
      if (tensor == tensors.end()) continue;
      for (std::uint32_t y = x; y < z; ++y) {
        const std::uint32_t left = vector(x, y), right = vector(y + 1, z);
        read(left, s), read(right, s);
        p.contributions.push_back({base(left), base(right), forms[{x, y}], forms[{y + 1, z}], base(tensor->second),
                                   kGluonUnit, 0, y == x ? kDirectContributionOverwrite : 0u});
      }
    }
    if (p.contributions.size() > start) {
      p.row_groups.push_back(
          gluon_group(s, DirectExecutorRole::Contribution, kGluonWedge, start, p.contributions.size() - start));
    }
    // Propagators of the stage's vector currents, but the amputated top one.
    start = p.finalizations.size();
    for (std::uint32_t i = 0; i + s <= top; ++i) {
      // By momentum conservation the full range carries minus the momentum of the massless last
      // leg, so its square vanishes and a propagator would divide by zero.
      if (s == top) break;
      const std::uint32_t current = vector(i, i + s);
      p.currents[current].finalization_row = static_cast<std::uint32_t>(p.finalizations.size());
      p.finalizations.push_back({base(current), 4, 0, forms[{i, i + s}], kGluonUnit, 0, 0});
    }
    if (p.finalizations.size() > start) {
      p.row_groups.push_back(gluon_group(s, DirectExecutorRole::Finalization, kGluonPropagator, start,
                                         p.finalizations.size() - start));
    }
  }
  // The closure contracts the top current with the last leg's wavefunction. Marking both as read
  // at the top stage keeps that source alive through the whole recursion, which does not use it
  // otherwise.
  const std::uint32_t closed = vector(0, top), last = vector(n - 1, n - 1);
  read(closed, top), read(last, top);
  p.closures.push_back(
      DirectClosureRow{base(closed), base(last), forms[{0, top}], n - 1, 0, kGluonUnit, kGluonMetric, 4, 0, 0, 0});
  p.row_groups.push_back(gluon_group(top, DirectExecutorRole::Closure, kGluonClosure, 0, 1));

  append_identity_replay(p, helicities);
  append_single_closure_proof(p, closed, last);
  return p;
}

// Entries follow the order of the plan's exact factors, since rows select factors by index.
// Another 1.0 follows at index 6, and the imaginary plane is sized after that push, so both planes
// have seven entries.
void gluon_factor_planes(std::vector<double>& real, std::vector<double>& imag) {
  real.assign(std::begin(kGluonFactorValues), std::end(kGluonFactorValues));
  real.push_back(1.0);
  imag.assign(real.size(), 0.0);
}

// Writes one point's values, so it can be called point by point on the same buffer: the buffer
// grows when too small and never shrinks, but the pitch must stay the same and exceed `point`.
// Form 2, component 1, pitch 8 and point 3 land at (2 * 4 + 1) * 8 + 3 = 75.
void fill_gluon_momentum_forms(const DirectRecurrencePlan& plan, std::span<const std::array<double, 4>> legs,
                               std::uint32_t pitch, std::uint32_t point, std::vector<double>& momenta) {
  momenta.resize(std::max<std::size_t>(momenta.size(), plan.momentum_forms().size() * 4 * pitch));
  for (std::size_t m = 0; m < plan.momentum_forms().size(); ++m) {
    const DirectMomentumForm& form = plan.momentum_forms()[m];
    for (std::uint32_t mu = 0; mu < 4; ++mu) {
      double sum = 0.0;
      for (std::uint32_t t = 0; t < form.term_count; ++t) {
        const DirectMomentumTerm& term = plan.momentum_terms()[form.term_start + t];
        sum += term.coefficient * legs[term.source][mu];
      }
      momenta[(m * 4 + mu) * pitch + point] = sum;
    }
  }
}

// Runs the groups in plan order, since later groups read what earlier ones wrote. The first
// non-zero status ends the run and is returned, so the workspace may then be partly filled.
std::int32_t call_plan_row_groups(const DirectRecurrencePlan& plan, const DirectExecutorBinding& binding,
                                  std::uint64_t points, const DirectWorkspaceView& workspace,
                                  const DirectMomentumView& momenta, const DirectSplitPlanes& parameters,
                                  const DirectSplitPlanes& factors) {
  for (const DirectRowGroup& group : plan.row_groups()) {
    // A group without an executor, such as the union plan's source group, is passed over; its
    // currents must already be in the workspace.
    if (group.executor == kDirectRowAbsent) continue;
    const void* rows = nullptr;
    // The role fixes the row type behind the untyped pointer, and the offset counts rows of that
    // type, so the handle at this executor number must expect the same role. `at` throws when the
    // number lies beyond the binding.
    switch (group.role) {
      case DirectExecutorRole::Source: rows = plan.sources().data() + group.row_start; break;
      case DirectExecutorRole::Contribution: rows = plan.contributions().data() + group.row_start; break;
      case DirectExecutorRole::Finalization: rows = plan.finalizations().data() + group.row_start; break;
      case DirectExecutorRole::Closure: rows = plan.closures().data() + group.row_start; break;
    }
    const DirectKernelHandle& handle = binding.handles.at(group.executor);
    const std::int32_t status =
        handle.entry(handle.context, rows, group.row_count, points, workspace, momenta, parameters, factors);
    if (status != 0) return status;
  }
  return 0;
}

// The scales are complex: i / sqrt(2) for the three-vertex, 1 for the wedge and i / 2 for the
// contact. A contact term stands at the same order as two three-vertices, so it carries the square
// of 1 / sqrt(2); the wedge keeps 1 so that this factor enters once.
GluonKernelPack::GluonKernelPack()
    : sources_({{
          {DirectSourceStateKey::spin_state(-1), {0, 0, 0, -1, 0, 0, 3}},
          {DirectSourceStateKey::spin_state(1), {0, 0, 0, 1, 0, 0, 3}},
      }}),
      vertex_{{0, 0, 0.0, 1.0 / std::sqrt(2.0)}, RecurrenceContributionIntrinsic::ColorOrderedThreeVector},
      wedge_{{0, 0, 1.0, 0.0}, RecurrenceContributionIntrinsic::VectorWedgeVector},
      contact_{{0, 0, 0.0, 0.5}, RecurrenceContributionIntrinsic::AntisymmetricTensorVector} {}

// The handles point into this object, so the pack must stay alive and in place while the binding
// is used. The digests are taken from `plan`, which ties the binding to that plan.
DirectExecutorBinding GluonKernelPack::bind(const DirectRecurrencePlan& plan) const {
  const auto context = [](const void* object) { return const_cast<void*>(object); };
  DirectExecutorBinding binding;
  binding.handles = {
      {DirectExecutorRole::Source, context(&sources_), execute_source_rows},
      {DirectExecutorRole::Contribution, context(&vertex_.scale), execute_color_ordered_three_vector_rows},
      {DirectExecutorRole::Contribution, context(&wedge_.scale), execute_vector_wedge_vector_rows},
      {DirectExecutorRole::Contribution, context(&contact_.scale), execute_antisymmetric_tensor_vector_rows},
      {DirectExecutorRole::Finalization, nullptr, execute_vector_propagator_feynman_rows},
      {DirectExecutorRole::Closure, nullptr, execute_closure_reduce_rows},
  };
  // The first number is the width of the current that the rows write: 4 for vertex and contact, 6
  // for the wedge. The empty entries keep the positions aligned with the executor numbers.
  binding.contribution_metadata = {{}, {4, 0}, {6, 0}, {4, 0}, {}, {}};
  binding.fused_descriptors = {{},
                               fused_contribution_descriptor(vertex_),
                               fused_contribution_descriptor(wedge_),
                               fused_contribution_descriptor(contact_),
                               {},
                               {}};
  binding.runtime_layout_digest = plan.runtime_layout_digest();
  binding.catalog_digest = plan.direct_template_catalog_digest();
  return binding;
}

// Leg 0 stays first because a colour trace is cyclic, so this lists one ordering per cyclic class:
// (legs - 1)! of them, 6 for 4 legs. They come in lexicographic order from the identity on, and
// the position in the list is the sector number in the plans. `legs` must be at least 1, since the
// permuted range starts after leg 0.
std::vector<std::vector<std::uint32_t>> gluon_orderings(std::uint32_t legs) {
  std::vector<std::uint32_t> order(legs);
  std::iota(order.begin(), order.end(), 0u);
  std::vector<std::vector<std::uint32_t>> orderings;
  do {
    orderings.push_back(order);
  } while (std::next_permutation(order.begin() + 1, order.end()));
  return orderings;
}

// Bit k of h belongs to leg k, the same convention as the plans' helicity masks: h = 5 on 4 legs
// gives +1, -1, +1, -1.
std::vector<std::int32_t> gluon_helicity_states(std::uint32_t legs, std::uint32_t h) {
  std::vector<std::int32_t> states(legs);
  for (std::uint32_t k = 0; k < legs; ++k) states[k] = ((h >> k) & 1U) != 0 ? 1 : -1;
  return states;
}

// Keeps the single recursion and replaces its identity replay with one target per ordering.
// Offsets are taken before a target's entries are appended, so with 4 legs target 2 starts its
// permutation at entry 8. There is one spin configuration, so the helicity map holds index 0
// throughout.
DirectRecurrencePlanParts gluon_replay_plan_parts(std::span<const std::int32_t> spin_states) {
  DirectRecurrencePlanParts p = gluon_direct_plan_parts(spin_states);
  const auto legs = static_cast<std::uint32_t>(spin_states.size());
  p.replay_targets.clear();
  p.source_permutations.clear();
  p.replay_momentum_signs.clear();
  p.replay_helicity_map.clear();
  const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(legs);
  p.physical_lc_sectors = static_cast<std::uint32_t>(orderings.size());
  p.point_tile_size = 16;
  for (std::size_t flow = 0; flow < orderings.size(); ++flow) {
    p.replay_targets.push_back(DirectReplayTarget{static_cast<std::uint32_t>(flow), 0, p.source_permutations.size(),
                                                  legs, p.replay_helicity_map.size(), 1, 0, 1, 0});
    for (const std::uint32_t leg : orderings[flow]) {
      p.source_permutations.push_back(leg);
      p.replay_momentum_signs.push_back(1);
    }
    p.replay_helicity_map.push_back(0);
  }
  return p;
}

// Makes one recursion per helicity mask in the identity ordering and reaches the other orderings
// by replay. The representative's +1 spins do not matter, since the merge takes its currents and
// rows but not its source rows. Helicities that agree on a range of legs share its current.
DirectRecurrencePlanParts gluon_replay_plan_parts(std::uint32_t legs, std::span<const std::uint32_t> helicities) {
  const DirectRecurrencePlanParts rep = gluon_direct_plan_parts(std::vector<std::int32_t>(legs, 1));
  DirectRecurrencePlanParts p = both_spin_gluon_header(rep, RecurrenceStrategy::TopologyReplay);
  std::vector<std::uint32_t> identity(legs);
  std::iota(identity.begin(), identity.end(), 0u);
  std::vector<GluonRecursionCopy> copies;
  for (std::size_t h = 0; h < helicities.size(); ++h) {
    GluonRecursionCopy copy{identity, {}, 0, static_cast<std::uint32_t>(h)};
    // Mask 5 on 4 legs feeds the positions from sources 1, 2, 5 and 6.
    for (const std::uint32_t leg : identity) copy.sources.push_back(2 * leg + ((helicities[h] >> leg) & 1U));
    copies.push_back(std::move(copy));
  }
  const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(legs);
  p.physical_lc_sectors = static_cast<std::uint32_t>(orderings.size());
  p.retained_helicities = helicities.size();
  p.state_template_count = 2;
  merge_gluon_copies(rep, copies, 0, p);
  std::map<std::uint32_t, std::uint32_t> resolved_of_mask;
  for (std::size_t h = 0; h < helicities.size(); ++h) {
    append_gluon_resolved_helicity(p, static_cast<std::uint32_t>(h), helicities[h], false);
    // emplace keeps the first index if a mask occurs twice, so replay resolves to that one.
    resolved_of_mask.emplace(helicities[h], static_cast<std::uint32_t>(h));
  }
  const auto count = static_cast<std::uint32_t>(helicities.size());
  for (std::size_t flow = 0; flow < orderings.size(); ++flow) {
    p.replay_targets.push_back(DirectReplayTarget{static_cast<std::uint32_t>(flow), 0, p.source_permutations.size(),
                                                  legs, p.replay_helicity_map.size(), count, 0, 1, 0});
    for (const std::uint32_t leg : orderings[flow]) {
      p.source_permutations.push_back(leg);
      p.replay_momentum_signs.push_back(1);
    }
    // Slot s of the representative lands on leg orderings[flow][s] with its spin.
    for (const std::uint32_t mask : helicities) {
      // In ordering 0, 2, 1, 3 the mask 3, spin +1 in slots 0 and 1, lands on legs 0 and 2 and
      // becomes mask 5. Passing 3 without 5 therefore trips the invariant: the set must contain
      // each mask that permuting legs 1 onwards can produce.
      std::uint32_t landed = 0;
      for (std::uint32_t s = 0; s < legs; ++s) landed |= ((mask >> s) & 1U) << orderings[flow][s];
      const auto found = resolved_of_mask.find(landed);
      TRINDLE_INVARIANT(found != resolved_of_mask.end(), "replayed gluon helicity set is closed");
      p.replay_helicity_map.push_back(found->second);
    }
  }
  return p;
}

// Makes one recursion per ordering and leaves the spins open until run time: a leg has a single
// source current, stored with spin 0, and its dispatch variants supply the state. One set of
// currents thus serves all 2^legs helicities.
DirectRecurrencePlanParts gluon_union_plan_parts(std::uint32_t legs) {
  const std::vector<std::int32_t> rep_states(legs, 1);
  const DirectRecurrencePlanParts rep = gluon_direct_plan_parts(rep_states);
  std::vector<std::uint32_t> source_legs(legs);
  std::iota(source_legs.begin(), source_legs.end(), 0u);
  DirectRecurrencePlanParts p =
      merged_gluon_header(rep, RecurrenceStrategy::AllFlowUnion, source_legs, std::vector<std::int32_t>(legs, 0));
  const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(legs);
  std::vector<GluonRecursionCopy> copies;
  for (std::size_t o = 0; o < orderings.size(); ++o) {
    // Source current and leg numbers agree in this plan, so the ordering serves as both lists.
    copies.push_back({orderings[o], orderings[o], static_cast<std::uint32_t>(o), kDirectRowAbsent});
  }
  p.physical_lc_sectors = static_cast<std::uint32_t>(orderings.size());
  p.retained_helicities = std::uint64_t{1} << legs;
  p.runtime_helicity_contract_count = 1;
  p.runtime_helicity_variant_count = 2;
  p.state_template_count = 2;
  merge_gluon_copies(rep, copies, kDirectRowAbsent, p);
  // Two dispatch variants per source row (state 0: spin -1, state 1: spin +1), each embedding the
  // vector wavefunction as it stands.
  for (std::uint32_t leg = 0; leg < legs; ++leg) {
    for (std::uint32_t state = 0; state < 2; ++state) {
      // Both start offsets are read before the inner loop appends this variant's four entries. The
      // loop order puts a variant at 2 leg + state, the number that the resolved helicities
      // select: leg 2 in state 1 is variant 5.
      p.source_dispatch_variants.push_back(DirectSourceDispatchVariant{
          p.source_embeddings.size(), p.source_projections.size(), leg, 0, state, state, 0, state, state, 0, 0, 0, 4, 4});
      for (std::uint32_t component = 0; component < 4; ++component) {
        p.source_embeddings.push_back({component, component, 0});
        p.source_projections.push_back({component, component});
      }
    }
  }
  // Masks are listed in turn, so the resolved index equals the mask.
  for (std::uint32_t h = 0; h < (1U << legs); ++h) append_gluon_resolved_helicity(p, h, h, true);
  return p;
}

// Makes one recursion per ordering and helicity, with the helicities running fastest: for H
// helicities, amplitude o * H + h belongs to ordering o and helicity h. gluon_grid_contraction
// divides its groups by the same rule, so swapping the loops would pair amplitudes with the wrong
// sectors.
DirectRecurrencePlanParts gluon_contracted_plan_parts(std::uint32_t legs, std::span<const std::uint32_t> helicities) {
  const DirectRecurrencePlanParts rep = gluon_direct_plan_parts(std::vector<std::int32_t>(legs, 1));
  DirectRecurrencePlanParts p = both_spin_gluon_header(rep, RecurrenceStrategy::ContractedColorUnion);
  const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(legs);
  std::vector<GluonRecursionCopy> copies;
  for (std::size_t o = 0; o < orderings.size(); ++o) {
    for (std::size_t h = 0; h < helicities.size(); ++h) {
      GluonRecursionCopy copy{orderings[o], {}, static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(h)};
      // The spin bit goes with the leg, not the position: for ordering 0, 2, 1, 3 and mask 4,
      // position 1 reads source 5.
      for (const std::uint32_t leg : orderings[o]) copy.sources.push_back(2 * leg + ((helicities[h] >> leg) & 1U));
      copies.push_back(std::move(copy));
    }
  }
  p.physical_lc_sectors = static_cast<std::uint32_t>(orderings.size());
  p.retained_helicities = helicities.size();
  p.state_template_count = 2;
  merge_gluon_copies(rep, copies, 0, p);
  for (std::size_t h = 0; h < helicities.size(); ++h) {
    append_gluon_resolved_helicity(p, static_cast<std::uint32_t>(h), helicities[h], false);
  }
  return p;
}

// Supplies the states that the union plan leaves open, in the order of its dispatch variants.
// State 0 must mean spin -1 and state 1 spin +1, as in append_gluon_resolved_helicity, or the
// public helicities would be attached to the wrong amplitudes.
OnTheFlySourceDomainBinding gluon_union_source_domains(std::uint32_t legs) {
  std::vector<DirectSourceStateRecord> states;
  for (std::uint32_t row = 0; row < legs; ++row) {
    for (std::uint32_t state = 0; state < 2; ++state) {
      states.push_back({DirectSourceStateKey::runtime_variant(row, state), {0, 0, 0, state != 0 ? 1 : -1, 0, 0, 3}});
    }
  }
  return OnTheFlySourceDomainBinding({std::move(states)});
}

// Describes amplitudes laid out as gluon_contracted_plan_parts makes them, with group and
// destination numbers equal. With 4 legs and 2 helicities there are 12 groups, and group 5 is
// ordering 2, helicity 1. With zero helicities the group loop does not run, so the division by
// `helicities` is never reached.
RecurrenceColorContraction gluon_grid_contraction(std::uint32_t legs, std::uint32_t helicities) {
  const auto orderings = static_cast<std::uint32_t>(gluon_orderings(legs).size());
  RecurrenceColorContraction c;
  c.storage = ColorContractionStorage::repeated;
  c.group_count = orderings * helicities;
  c.sector_count = orderings;
  c.component_count = helicities;
  c.local_group_count = orderings;
  c.destination_count = c.group_count;
  for (std::uint32_t g = 0; g < c.group_count; ++g) {
    c.ordered_groups.push_back(g);
    c.destinations.push_back(g);
    c.group_sectors.push_back(g / helicities);
    c.group_components.push_back(g % helicities);
  }
  for (std::uint32_t o = 0; o < orderings; ++o) c.sector_owners.push_back(o);
  return c;
}

}  // namespace trindle::test
