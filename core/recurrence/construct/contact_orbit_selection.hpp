// What construction shares around contact orbits and closure target domains: the selection of one
// owner per contested orbit among owner candidates, the normal form of a step's covered legs, and
// the closure target-domain certificate with the domain tag its digest starts with.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "evaluator/allocation_failure.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/program/recurrence_program.hpp"

namespace trindle {

using ContactOrbitOwnerToken = std::array<std::uint64_t, 2>;  // compared word by word

// What `select_contact_orbit_owners` asks of an owner candidate type C (a, b of type C):
//   a.token() -> ContactOrbitOwnerToken; a.ranked() -> bool (an unranked candidate contests nothing);
//   rank_before(a, b): the order of ranked candidates; competes(a, b): contest equality (one orbit);
//   same_exact_rank(a, b): exact-rank equality.
template <typename C>
concept ContactOrbitOwnerCandidate = requires(const C& a, const C& b) {
  { a.token() } -> std::convertible_to<ContactOrbitOwnerToken>;
  { a.ranked() } -> std::convertible_to<bool>;
  { rank_before(a, b) } -> std::convertible_to<bool>;
  { competes(a, b) } -> std::convertible_to<bool>;
  { same_exact_rank(a, b) } -> std::convertible_to<bool>;
};

// The tokens of the owners kept, ascending: every unranked candidate, and of each run of competing
// ranked candidates the first in rank order (an equal exact rank must carry the same token).
// `candidates` yields the candidates, `declared` is how many it says it holds. Integrity:
// "contact-orbit exact-size owner iterator exceeded its declared length", "... changed length",
// "contact-orbit owner candidates have a conflicting exact rank", "contact-orbit owner selection
// produced duplicate tokens"; Internal "contact-orbit owner scratch allocation failed: {}",
// "contact-orbit selected-owner allocation failed: {}".
template <typename Range>
  requires ContactOrbitOwnerCandidate<std::ranges::range_value_t<Range>>
std::vector<ContactOrbitOwnerToken> select_contact_orbit_owners(Range&& candidates, std::size_t declared) {
  using Candidate = std::ranges::range_value_t<Range>;
  std::vector<Candidate> scratch;
  if (const std::string_view reason = allocation_failure([&] { scratch.reserve(declared); }); !reason.empty()) {
    fail(ErrorKind::Internal, "contact-orbit owner scratch allocation failed: {}", reason);
  }
  for (auto&& candidate : candidates) {
    if (scratch.size() == declared) {
      throw TrindleError::integrity("contact-orbit exact-size owner iterator exceeded its declared length");
    }
    scratch.push_back(std::forward<decltype(candidate)>(candidate));
  }
  if (scratch.size() != declared) throw TrindleError::integrity("contact-orbit exact-size owner iterator changed length");
  std::vector<ContactOrbitOwnerToken> selected;
  if (const std::string_view reason = allocation_failure([&] { selected.reserve(declared); }); !reason.empty()) {
    fail(ErrorKind::Internal, "contact-orbit selected-owner allocation failed: {}", reason);
  }
  std::stable_sort(scratch.begin(), scratch.end(), [](const Candidate& a, const Candidate& b) {
    if (a.ranked() != b.ranked()) return !a.ranked();
    if (a.ranked() && rank_before(a, b)) return true;
    if (a.ranked() && rank_before(b, a)) return false;
    return ContactOrbitOwnerToken(a.token()) < ContactOrbitOwnerToken(b.token());
  });
  if (!scratch.empty()) {
    const Candidate* leader = &scratch.front();
    for (std::size_t k = 1; k < scratch.size(); ++k) {
      const Candidate& next = scratch[k];
      if (!leader->ranked() || !next.ranked() || !competes(*leader, next)) {
        selected.push_back(leader->token());
        leader = &next;
      } else if (same_exact_rank(*leader, next) &&
                 ContactOrbitOwnerToken(next.token()) != ContactOrbitOwnerToken(leader->token())) {
        throw TrindleError::integrity("contact-orbit owner candidates have a conflicting exact rank");
      }
      // A competing candidate of the same token or a later rank is dropped: the leader keeps the orbit.
    }
    selected.push_back(leader->token());
  }
  std::sort(selected.begin(), selected.end());
  if (std::adjacent_find(selected.begin(), selected.end()) != selected.end()) {
    throw TrindleError::integrity("contact-orbit owner selection produced duplicate tokens");
  }
  return selected;
}

// One or two covered legs, two in ascending order (the second 0 for one leg).
struct ContactOrbitCoveredLegs {
  std::array<std::uint32_t, 2> legs{};
  std::uint8_t count = 0;
  friend bool operator==(const ContactOrbitCoveredLegs&, const ContactOrbitCoveredLegs&) = default;
};

// Integrity: "contact-orbit covered-leg count exceeds u8", "contact-orbit covered-leg count must be
// one or two", "contact-orbit covered legs are not unique".
ContactOrbitCoveredLegs sorted_contact_orbit_covered_legs(std::span<const std::uint32_t> legs);

// The certificate of a closure target domain: InvalidArgument "closure target-domain certificate
// requires physical sectors", "... requires resolved helicities", "closure target-domain
// structural-zero sectors are not canonical" (strictly increasing, each below the sector count).
ClosureTargetDomainCertificate closure_target_domain_certificate(std::uint32_t physical_sector_count,
                                                                 std::uint32_t resolved_helicity_count,
                                                                 std::vector<std::uint32_t> structural_zero_sectors,
                                                                 const SemanticDigest& digest);

// Feeds the closure target-domain tag (55 characters and a zero byte) into `hash`.
void hash_closure_target_domain_tag(Sha256& hash);

}  // namespace trindle
