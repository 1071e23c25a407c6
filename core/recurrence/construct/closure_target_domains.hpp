// The closure target domains of a contracted-colour-union construction: which pending closure
// groups feed every (physical LC sector, resolved helicity) pair of the contracted colour sum, the
// sectors whose groups are all exactly zero, and the SHA-256 digest of that proof.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/runtime_helicity_sources.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

// The closure target-domain certificate of a construction under `layout`; none for any layout but
// contracted colour union, whatever the other arguments hold.
//
// `closure_domain` holds the sectors whose closures were built directly, `owner_partition` maps
// each of them to its owner sector. Without replay targets every physical sector is in the closure
// domain and reads its owner's groups helicity by helicity; with them, replay target i gives
// physical sector i from its representative, every resolved helicity transported through its
// source permutation (source states matched by source template). `candidate_groups` holds the
// candidate digests of each pending closure, in map order; a closure outside the resolved
// helicities must have summed to exactly zero.
//
// Failures are InvalidArgument, the first in this order: the counts (u32), the owner partition,
// the resolved helicities (present, IDs dense), the number of candidate groups, the sector
// coverage and every replay transport, each candidate group against its closure, an all-zero
// digest, then the certificate's own checks (physical sectors present).
std::optional<ClosureTargetDomainCertificate> build_contracted_closure_target_domains(
    RecurrenceStrategy layout, const RecurrenceProcess& process, std::uint64_t physical_sector_count,
    const std::set<std::uint32_t>& closure_domain, const std::map<std::uint32_t, std::uint32_t>& owner_partition,
    std::span<const RecurrenceReplayTarget> replay_targets,
    const std::map<SourceStateAssignment, std::uint32_t>& resolved_helicity_ids, const PendingClosureMap& closures,
    std::span<const std::vector<Sha256Digest>> candidate_groups);

}  // namespace trindle
