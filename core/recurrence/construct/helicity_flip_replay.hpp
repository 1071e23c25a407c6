// The reduction of a closure map by the helicity proofs a process declares: the
// pure-massless-adjoint tree support proof drops destinations whose helicities have no tree-level
// support; the global-flip equivalence proof pairs every destination with the one of its sector
// whose public helicities are all negated, proves the pairing complete and one-to-one, and keeps
// one member of every pair.
//
// Every failure is InvalidArgument; the closure map is released with it.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "recurrence/construct/closure_candidates.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

inline constexpr std::string_view kPureMasslessAdjointSupportProof = "helicity-support:pure-massless-adjoint-tree-v1";
inline constexpr std::string_view kGlobalFlipEquivalenceProof = "helicity-equivalence:global-flip-v1";

// (sector, public helicities), ordered by sector, then the helicities as signed values.
using RetainedHelicity = std::pair<std::uint32_t, std::vector<std::int32_t>>;

// The closures that survive the support proof (when `support`) and then the flip proof (when
// `flip`, except under all-flow union), in key order. Messages: the helicity resolution's,
// "pure-massless-adjoint helicity proof received unsupported helicity {}", "global-helicity-flip
// topology replay has no permutation-fixed source anchor", "global-helicity-flip proof maps one
// public helicity to multiple source assignments", "global-helicity-flip proof encountered a fixed
// public-helicity assignment", "global-helicity-flip proof has no partner for sector {} helicity
// {}", "global-helicity-flip anchor is outside the public axis", "global-helicity-flip anchor has
// a self-conjugate public helicity", "global-helicity-flip pair reuses one source-state
// assignment", "global-helicity-flip proof does not partition closure destinations into
// two-cycles".
PendingClosureMap build_global_helicity_flip_replay(RecurrenceStrategy layout, const RecurrenceProcess& process,
                                                    std::span<const RecurrenceReplayTarget> replay_targets,
                                                    PendingClosureMap closures, bool support, bool flip);

// The closures whose helicities the support proof allows (all of them when `support` is off;
// those with an empty assignment always), in key order.
PendingClosureMap keep_supported_closure_group(PendingClosureMap closures, bool support, const RecurrenceProcess& process);

// The closures with an empty assignment or whose (sector, public helicities) is retained.
PendingClosureMap keep_retained_closure_group(PendingClosureMap closures, const std::set<RetainedHelicity>& retained,
                                              const RecurrenceProcess& process);

// The lowest source index every replay target's permutation fixes (0 without targets):
// "global-helicity-flip topology replay has no permutation-fixed source anchor".
std::uint32_t global_flip_anchor(std::span<const RecurrenceReplayTarget> replay_targets, std::uint32_t source_count);

}  // namespace trindle
