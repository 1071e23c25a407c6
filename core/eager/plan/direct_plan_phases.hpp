// The phases of `build_eager_direct_plan`, each in a source of its own, and the helpers they share.
// Every failure is an Artifact error.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "eager/plan/direct_plan.hpp"

namespace trindle::eager_direct {

// The plain complex product (a.re·b.re − a.im·b.im, a.re·b.im + a.im·b.re), without the library's
// recovery of infinite parts.
inline std::complex<double> product(std::complex<double> a, std::complex<double> b) noexcept {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Both parts neither infinite nor NaN.
inline bool finite(std::complex<double> value) noexcept {
  return std::isfinite(value.real()) && std::isfinite(value.imag());
}

// The IDs of the prepared kernels, ascending.
std::vector<std::uint32_t> kernel_ids_of(const EagerPlanDerivations& derivations);

// Stably orders `rows` by their `kernel_id`: a counting sort over the kernels' ranks among
// `kernel_ids` (ascending, every row's kernel among them), so each row moves once; rows already in
// order stay untouched.
template <typename Row>
void stable_order_by_kernel(std::vector<Row>& rows, std::span<const std::uint32_t> kernel_ids) {
  const auto by_kernel = [](const Row& a, const Row& b) { return a.kernel_id < b.kernel_id; };
  if (std::is_sorted(rows.begin(), rows.end(), by_kernel)) return;
  const auto rank = [&](std::uint32_t kernel) {
    const auto found = std::lower_bound(kernel_ids.begin(), kernel_ids.end(), kernel);
    TRINDLE_INVARIANT(found != kernel_ids.end() && *found == kernel, "eager rows ordered by kernel");
    return static_cast<std::size_t>(found - kernel_ids.begin());
  };
  std::vector<std::size_t> starts(kernel_ids.size() + 1, 0);
  for (const Row& row : rows) ++starts[rank(row.kernel_id) + 1];
  for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
  std::vector<Row> ordered(rows.size());
  for (Row& row : rows) ordered[starts[rank(row.kernel_id)]++] = std::move(row);
  rows = std::move(ordered);
}

// The range of row `id` of a component layout: "{label} uses the reserved missing ID", "{label}
// references unknown slot {}" for an ID without an entry.
ComponentRange layout_range(const EagerComponentLayout& layout, std::uint32_t id, std::string_view label);

// The end of `range` inside a table of `rows` rows: "{label} range overflows usize", "{label}
// range exceeds its table".
std::uint64_t checked_range_end(std::uint64_t start, std::uint64_t count, std::uint64_t rows, std::string_view label);

// The kernel `id` with role `role`: "eager {label} references unknown kernel {}" (also for the
// missing ID), "eager {label} kernel {} has role {}, expected {}".
const EagerPreparedKernel& lookup_eager_kernel(const EagerPlanDerivations& derivations, std::uint32_t id,
                                               EagerKernelContract role, std::string_view label);

// Every input allowed for the kernel's role and, where it carries an index, below its bound:
// "eager {role} kernel {} cannot use input descriptor {}".
void check_kernel_inputs(const EagerPreparedKernel& kernel, std::uint64_t first_current_width,
                         std::uint64_t second_current_width, std::uint64_t first_momentum_width,
                         std::uint64_t second_momentum_width, std::uint64_t model_parameter_count);

// Phase 1: one resolved coupling per row.
std::vector<EagerDirectCoupling> resolve_couplings(const EagerPlanV3& plan, const EagerPlanDerivations& derivations);

// Phase 2: the coherent reduction groups, the colour contraction, and every entry owned once.
struct ReductionPhase {
  std::vector<EagerDirectReductionGroup> reduction_groups;
  std::vector<EagerDirectColorContraction> color_contractions;
};
ReductionPhase build_reductions(const EagerPlanV3& plan, const EagerPlanDerivations& derivations);

// The node a selector proof is about, as its failure names it: "eager {kind} {index}", or "eager
// stage {stage_index} {kind} {index}" for a node of a stage, `index` then being its position within
// the stage's range.
struct SelectorProofSubject {
  std::string_view kind;  // "closure", "unpropagated finalization", "propagated finalization", ...
  std::uint64_t index = 0;
  bool staged = false;
  std::uint32_t stage_index = 0;

  std::string text() const;
};

// The proof that a target domain's members are exactly the union of its source domains' members,
// with marks that are never cleared between proofs: an epoch that advances by two per proof tells
// fresh marks from stale ones, and only the proof after the one that used 0xFFFFFFFE clears them.
class SelectorDomainProver {
 public:
  // `coherent_group_ids` ascending; a group's proof position is its index there.
  SelectorDomainProver(std::span<const std::vector<std::uint32_t>> domains,
                       std::span<const std::uint32_t> coherent_group_ids);

  // The proof of `target` against `sources`; a mismatch fails with "{subject} selector domain does
  // not match its dependency closure".
  void prove(std::uint32_t target, std::span<const std::uint32_t> sources, std::string_view subject);
  // The same, the subject printed only when the proof fails.
  void prove(std::uint32_t target, std::span<const std::uint32_t> sources, const SelectorProofSubject& subject);

  std::uint32_t epoch() const noexcept { return epoch_; }
  // Test seam: the epoch the next proof advances from.
  void set_epoch_for_testing(std::uint32_t epoch) noexcept { epoch_ = epoch; }

 private:
  static constexpr std::uint64_t kUnknownGroup = std::numeric_limits<std::uint64_t>::max();

  std::span<const std::vector<std::uint32_t>> domains_;
  std::uint64_t group_count_ = 0;
  bool dense_positions_ = true;  // every ID is its own position
  std::unordered_map<std::uint32_t, std::uint64_t> sparse_positions_;  // otherwise
  std::vector<std::uint32_t> marks_;  // one per proof position
  std::uint32_t epoch_ = 0;

  std::uint64_t position(std::uint32_t group) const noexcept;  // `kUnknownGroup` for an unknown ID
  // The proof without its mismatch message: false on a mismatch.
  bool matches(std::uint32_t target, std::span<const std::uint32_t> sources);
};

// Phase 3: every node's selector domain is exactly the set of coherent groups that depend on it.
void prove_selector_domains(const EagerPlanV3& plan, const EagerPlanDerivations& derivations,
                            std::span<const EagerDirectReductionGroup> reduction_groups);

// Phase 4: the stage tiling, then the direct stages; also which value slots a finalization stores.
struct StagePhase {
  std::vector<EagerDirectStage> stages;
  std::vector<std::uint8_t> stored_values;  // one flag per value slot
};
StagePhase build_stages(const EagerPlanV3& plan, const EagerPlanDerivations& derivations);

// Phase 5: the closures, the initial values and the amplitude writes.
struct ClosurePhase {
  std::vector<EagerDirectKernelClosure> kernel_closures;
  std::vector<EagerDirectCoefficientClosure> coefficient_closures;
  std::vector<ComponentRange> initial_values;
  std::vector<std::uint64_t> unwritten_amplitudes;
};
ClosurePhase build_closures(const EagerPlanV3& plan, const EagerPlanDerivations& derivations,
                            std::span<const EagerDirectCoupling> couplings, std::span<const std::uint8_t> stored_values);

// Sets the `accumulate` flags in write order (kernel closures as sorted, then coefficient closures)
// and returns the amplitudes in 0..amplitude_count that no closure writes, ascending.
std::vector<std::uint64_t> plan_amplitude_writes(std::span<EagerDirectKernelClosure> kernel_closures,
                                                 std::span<EagerDirectCoefficientClosure> coefficient_closures,
                                                 std::uint64_t amplitude_count);

}  // namespace trindle::eager_direct
