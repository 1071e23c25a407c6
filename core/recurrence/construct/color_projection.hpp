// The exact colour projection of a topology-replay pending program: live currents that differ
// only in their dynamic colour state (and feed the same selector domains) form one projection
// class, contributions and closures group by their class-level identity, and every group is proven
// to hold the complete Cartesian product of its parent classes' members, so that the sum over the
// members of each class factorises. A program for which this fails has no projection.
//
// Every failure is InvalidArgument.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

using ParentTupleSet = std::set<std::vector<std::uint32_t>>;

// A projected contribution's identity: its result class and its parents' classes, the
// contribution's columns but for its parent IDs and its colour witness, and its factor.
struct ProjectedContributionKey {
  std::uint32_t result_class = 0;
  std::uint32_t template_transition = 0;
  std::vector<std::uint32_t> parent_classes;
  std::vector<std::uint32_t> parent_state_templates;
  std::vector<std::vector<RecurrenceMomentumTerm>> parent_momentum_terms;
  std::uint32_t result_state_template = 0;
  std::uint32_t quantum_flow = 0;
  Sha256Digest transition_digest{};
  std::uint32_t input_exchange_factor = 0;
  ExactComplexRational factor;

  // Field by field; momentum terms by slot (unsigned), then coefficient (signed); the factor's real
  // part, then its imaginary part.
  friend std::strong_ordering operator<=>(const ProjectedContributionKey& a, const ProjectedContributionKey& b) noexcept;
  friend bool operator==(const ProjectedContributionKey&, const ProjectedContributionKey&) = default;
};

struct ProjectedContributionGroup {
  ContributionParentColumns record;       // the first contribution's columns
  std::set<std::uint32_t> result_currents;  // the currents that contributed
  ParentTupleSet parent_tuples;
  std::uint32_t first_current = 0;  // the current of the first contribution
};

struct ProjectedClosureKey {
  std::uint32_t sector = 0;
  SourceStateAssignment source_state_assignment;
  std::uint32_t closure_template_id = 0;
  std::optional<std::uint32_t> quantum_flow;
  std::vector<std::uint32_t> parent_classes;
  ExactComplexRational factor;

  friend std::strong_ordering operator<=>(const ProjectedClosureKey& a, const ProjectedClosureKey& b) noexcept;
  friend bool operator==(const ProjectedClosureKey&, const ProjectedClosureKey&) = default;
};

struct ProjectedClosureGroup {
  PendingClosureKey first_key;  // the key of the first pending closure of the group
  std::vector<ClosureCandidate> terms;  // that closure's candidates
  ParentTupleSet parent_tuples;
};

struct ColorProjection {
  std::vector<std::vector<std::uint32_t>> classes;  // members ascending, the first the representative
  std::vector<std::vector<std::uint32_t>> class_domains;  // selector domains ascending
  std::map<std::uint32_t, std::uint32_t> current_to_class;  // every live current
  std::map<ProjectedContributionKey, ProjectedContributionGroup> contribution_groups;
  std::map<ProjectedClosureKey, ProjectedClosureGroup> closure_groups;
};

// The projection, or none: no class of two members, a parent tuple repeated within a group, or a
// group missing a combination of its parent classes' members. "closure references an absent
// pending current", "selector-domain queue references an absent current", "contribution references
// an absent pending parent", "pending current ID exceeds u32", "projected current count exceeds
// u32", "projected contribution has a dead parent", "projected closure has a dead parent", the
// rectangular check's messages, and the key derivation's.
std::optional<ColorProjection> project_pending_color_classes(std::span<const PendingCurrent> currents,
                                                             const PendingClosureMap& closures);

// Whether `tuples` is the whole product of the members of `parent_classes`: "rectangular proof
// references an absent projection class", "rectangular parent-product count exceeds usize",
// "rectangular proof parent tuple has inconsistent arity".
bool check_rectangular_parent_tuples(std::span<const std::uint32_t> parent_classes, const ParentTupleSet& tuples,
                                     const std::map<std::uint32_t, std::uint32_t>& current_to_class,
                                     std::span<const std::vector<std::uint32_t>> classes);

}  // namespace trindle
