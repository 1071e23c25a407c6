/*
 * Shrinks a closure map in two stages, first by a sign count over helicities and then by keeping
 * one member of each sign-flipped pair. Closures are erased from a map passed by value and handed
 * back, so a throw part way leaves the caller with no half-filtered result. Both stages run
 * through one shared filter that lets closures with an empty source assignment pass untouched. The
 * flip stage resolves the surviving assignments to public helicities, proves that they pair off,
 * and only then erases. Its proof sees what the support stage left, so the two must run in that
 * order.
 */
#include "recurrence/construct/helicity_flip_replay.hpp"

#include <limits>
#include <map>

#include <fmt/format.h>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/runtime_helicity_sources.hpp"

namespace trindle {

namespace {

// Whether the support proof allows `helicities`: two of each sign once initial-state sources are
// read crossed. A value that is not +1 or -1 after the crossing is refused; the most negative
// value is refused before it, having no crossed counterpart.
bool supported_helicities(std::span<const std::int32_t> helicities, const RecurrenceProcess& process) {
  const std::span<const BuilderExternalLegRow> sources = process.input.external_legs;
  std::size_t positive = 0;
  std::size_t negative = 0;
  // The walk stops at the shorter of the two lists, so entries without a counterpart are not
  // counted.
  for (std::size_t i = 0; i < helicities.size() && i < sources.size(); ++i) {
    std::int32_t v = helicities[i];
    if (v == std::numeric_limits<std::int32_t>::min()) {
      fail(ErrorKind::InvalidArgument, "pure-massless-adjoint helicity proof received unsupported helicity {}", v);
    }
    // For example, with the first two sources initial, [1, -1, 1, -1] reads as [-1, 1, 1, -1], two
    // of each sign, and passes; [-1, -1, 1, 1] reads as four positives and is dropped.
    if (sources[i].is_initial != 0) v = -v;
    if (v == 1) {
      ++positive;
    } else if (v == -1) {
      ++negative;
    } else {
      fail(ErrorKind::InvalidArgument, "pure-massless-adjoint helicity proof received unsupported helicity {}", v);
    }
  }
  return positive >= 2 && negative >= 2;
}

std::string helicity_text(std::span<const std::int32_t> helicities) {
  return fmt::format("[{}]", fmt::join(helicities, ", "));
}

// The empty-assignment test comes before `keep`, so a predicate may resolve the assignment without
// handling the empty case itself.
template <typename Keep>
PendingClosureMap filter_closures(PendingClosureMap closures, Keep&& keep) {
  for (auto entry = closures.begin(); entry != closures.end();) {
    if (entry->first.source_state_assignment.empty() || keep(entry->first)) {
      ++entry;
    } else {
      // Erasing invalidates the iterator of the erased entry, so the loop continues from the one
      // `erase` returns and must not also increment.
      entry = closures.erase(entry);
    }
  }
  return closures;
}

}  // namespace

PendingClosureMap keep_supported_closure_group(PendingClosureMap closures, bool support, const RecurrenceProcess& process) {
  if (!support) return closures;
  return filter_closures(std::move(closures), [&process](const PendingClosureKey& key) {
    return supported_helicities(resolve_helicity_source_states(process, key.source_state_assignment), process);
  });
}

PendingClosureMap keep_retained_closure_group(PendingClosureMap closures, const std::set<RetainedHelicity>& retained,
                                              const RecurrenceProcess& process) {
  // The lookup key is resolved in the same way as when the retained set was built, so the two
  // compare equal for the same assignment.
  return filter_closures(std::move(closures), [&](const PendingClosureKey& key) {
    return retained.contains({key.sector, resolve_helicity_source_states(process, key.source_state_assignment)});
  });
}

// A permutation too short to contain the index counts as not fixing it. With permutations [0, 2,
// 1, 3] and [1, 0, 2, 3], index 0 fails the second, 1 fails both, 2 fails the first, and 3 is
// returned.
std::uint32_t global_flip_anchor(std::span<const RecurrenceReplayTarget> replay_targets, std::uint32_t source_count) {
  if (replay_targets.empty()) return 0;
  for (std::uint32_t a = 0; a < source_count; ++a) {
    bool fixed = true;
    for (const RecurrenceReplayTarget& target : replay_targets) {
      if (a >= target.source_permutation.size() || target.source_permutation[a] != a) {
        fixed = false;
        break;
      }
    }
    if (fixed) return a;
  }
  throw invalid_argument_error("global-helicity-flip topology replay has no permutation-fixed source anchor");
}

PendingClosureMap build_global_helicity_flip_replay(RecurrenceStrategy layout, const RecurrenceProcess& process,
                                                    std::span<const RecurrenceReplayTarget> replay_targets,
                                                    PendingClosureMap closures, bool support, bool flip) {
  // Negating all helicities swaps the positive and negative counts, so this filter keeps both
  // members of a flip pair or neither. It therefore cannot leave a survivor without its partner.
  closures = keep_supported_closure_group(std::move(closures), support, process);
  if (!flip || layout == RecurrenceStrategy::AllFlowUnion) return closures;
  // The anchor is the slot whose sign decides which member of a pair stays. Under topology replay
  // it must be one that the permutations leave in place, so that replaying a target does not move
  // another source's sign into it; other layouts use slot 0.
  const std::uint32_t anchor =
      layout == RecurrenceStrategy::TopologyReplay
          ? global_flip_anchor(replay_targets, table_length_u32("external source slots", process.input.external_legs.size()))
          : 0;

  // Closures that share a sector and helicity vector collapse into one entry, so the size of this
  // map counts distinct destinations rather than closures. The final count check relies on that.
  std::map<RetainedHelicity, SourceStateAssignment> pairs;
  for (const auto& [key, closure] : closures) {
    if (key.source_state_assignment.empty()) continue;
    RetainedHelicity entry{key.sector, resolve_helicity_source_states(process, key.source_state_assignment)};
    const auto [found, inserted] = pairs.try_emplace(std::move(entry), key.source_state_assignment);
    // A repeated destination is fine as long as it carries the same assignment; two different ones
    // would make the choice of member ambiguous.
    if (!inserted && found->second != key.source_state_assignment) {
      throw invalid_argument_error("global-helicity-flip proof maps one public helicity to multiple source assignments");
    }
  }

  std::set<RetainedHelicity> retained;
  for (const auto& [entry, assignment] : pairs) {
    const auto& [sector, helicities] = entry;
    // An all-zero vector is its own negation and would pair with itself. An empty vector also
    // satisfies this test and is refused here.
    if (std::ranges::all_of(helicities, [](std::int32_t h) { return h == 0; })) {
      throw invalid_argument_error("global-helicity-flip proof encountered a fixed public-helicity assignment");
    }
    // The most negative helicity has no flipped counterpart, so its vector has no partner.
    const bool flippable = std::ranges::none_of(helicities, [](std::int32_t h) {
      return h == std::numeric_limits<std::int32_t>::min();
    });
    std::vector<std::int32_t> flipped;
    flipped.reserve(helicities.size());
    if (flippable) {
      for (const std::int32_t h : helicities) flipped.push_back(-h);
    }
    // The partner is sought within the same sector only. For sector 0 and [-1, 1] the key looked
    // up is sector 0 with [1, -1].
    const auto partner = flippable ? pairs.find({sector, flipped}) : pairs.end();
    if (partner == pairs.end()) {
      fail(ErrorKind::InvalidArgument, "global-helicity-flip proof has no partner for sector {} helicity {}", sector,
           helicity_text(helicities));
    }
    if (anchor >= helicities.size()) throw invalid_argument_error("global-helicity-flip anchor is outside the public axis");
    // Zero keeps its value under negation, so it could not tell the two members apart.
    if (helicities[anchor] == 0) {
      throw invalid_argument_error("global-helicity-flip anchor has a self-conjugate public helicity");
    }
    // Exactly one member of a pair is negative at the anchor. With anchor 0, [-1, 1] is retained
    // and [1, -1] is not.
    if (helicities[anchor] < 0) retained.insert(entry);
    if (partner->second == assignment) {
      throw invalid_argument_error("global-helicity-flip pair reuses one source-state assignment");
    }
  }
  // Four destinations must give two retained ones. With no destinations both sides are zero and
  // the check passes, leaving just the closures with empty assignments.
  if (2 * retained.size() != pairs.size()) {
    throw invalid_argument_error("global-helicity-flip proof does not partition closure destinations into two-cycles");
  }
  return keep_retained_closure_group(std::move(closures), retained, process);
}

}  // namespace trindle
