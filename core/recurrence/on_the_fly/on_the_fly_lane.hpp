// The on-the-fly lane: the mutable execution state of one loaded on-the-fly process. The loader
// builds it once every load-time check has passed; nothing is constructed then. The first
// preparation builds the process's global topology, constructs the query family of the selected
// queries and keeps it in the lane's family arena for later calls. The lane is used by one thread
// at a time, with exclusive access; only query construction runs elsewhere, on the bounded pool of
// the preparation, and sees only the construction inputs.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/recurrence_load/runtime_parameters.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "recurrence/direct_plan/prepared_template_mapping.hpp"
#include "recurrence/on_the_fly/global_topology.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_family_arena.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle {

// The records of a prepared selection and of its family, one per colour treatment; what they hold
// belongs to the leading-colour and the contracted-colour lanes.
struct LcFamilyRecord {};
struct ContractedFamilyRecord {};

class OnTheFlyLane {
 public:
  // The lane of a loaded process, every argument consumed. In order: Integrity "on-the-fly native
  // lane catalogs do not match its compact process seed" (the template's model, template-catalog
  // and prepared-pack digests and the mapping's digest against the seed's); Integrity "on-the-fly
  // prepared parameter defaults have the wrong size" (not one per prepared parameter of the
  // template); InvalidArgument "on-the-fly runtime parameter value is not finite";
  // InvalidArgument "on-the-fly effective query construction threads must be in the positive
  // requested domain" (unless 1 <= effective <= requested); the parameter planes' errors; the
  // arena's parameter errors. The arena is made empty around `catalog_entry`.
  static OnTheFlyLane create(RecurrenceTemplate recurrence_template, PreparedDirectTemplateMapping mapping,
                             OnTheFlyProcessSeed seed, QueryFamilyExecutorPool catalog_entry,
                             std::uint64_t requested_threads, std::uint64_t effective_threads,
                             std::vector<std::array<double, 2>> prepared_defaults,
                             std::vector<RecurrenceProjectionEntry> parameter_projection,
                             std::vector<double> runtime_values);

  OnTheFlyLane(OnTheFlyLane&&) noexcept = default;
  OnTheFlyLane& operator=(OnTheFlyLane&&) noexcept = default;
  // Releases the arena's families through `release_recurrence_lane_row_tables`.
  ~OnTheFlyLane();

  // Installs the contracted colour reduction's workspace; a second one is released and refused:
  // Internal "on-the-fly symmetric-group color workspace was installed twice".
  void install_symmetric_group_color_workspace(SymmetricGroupWorkspace workspace);

  // Rebinds the arena's parameters to `values` unless they equal the bound ones (numerically, so
  // -0.0 equals 0.0). InvalidArgument "on-the-fly runtime parameter value is not finite"; the
  // errors of the parameter planes and of the arena. A failure keeps the previous values in force.
  void bind_runtime_parameters(std::span<const double> values);

  QueryFamilyArena& arena() noexcept { return *arena_; }
  const QueryFamilyArena& arena() const noexcept { return *arena_; }
  const RecurrenceTemplate& recurrence_template() const noexcept { return *recurrence_template_; }
  const PreparedDirectTemplateMapping& mapping() const noexcept { return mapping_; }
  const OnTheFlyProcessSeed& seed() const noexcept { return seed_; }
  // The global topology (grammar and coupling policy, set and cleared together), its last build
  // time and its build count.
  OnTheFlyProcessPreparation& topology() noexcept { return topology_; }
  const OnTheFlyProcessPreparation& topology() const noexcept { return topology_; }
  const std::optional<SymmetricGroupWorkspace>& symmetric_group_workspace() const noexcept {
    return symmetric_group_workspace_;
  }
  std::uint64_t requested_query_construction_threads() const noexcept { return requested_threads_; }
  std::uint64_t effective_query_construction_threads() const noexcept { return effective_threads_; }
  std::span<const std::array<double, 2>> prepared_defaults() const noexcept { return prepared_defaults_; }
  std::span<const RecurrenceProjectionEntry> parameter_projection() const noexcept { return parameter_projection_; }
  std::span<const double> runtime_parameter_values() const noexcept { return runtime_values_; }

 private:
  OnTheFlyLane() = default;

  std::unique_ptr<QueryFamilyArena> arena_;
  std::optional<std::uint64_t> retained_lc_selection_;
  std::optional<LcFamilyRecord> pending_lc_record_;
  std::optional<ContractedFamilyRecord> pending_contracted_record_;
  std::optional<ContractedFamilyRecord> retained_contracted_record_;
  std::unique_ptr<const RecurrenceTemplate> recurrence_template_;
  std::vector<LcFamilyRecord> retained_lc_records_;
  std::vector<double> momentum_workspace_;
  std::vector<std::complex<double>> amplitude_workspace_;
  OnTheFlyProcessPreparation topology_;
  std::optional<SymmetricGroupWorkspace> symmetric_group_workspace_;
  OnTheFlyProcessSeed seed_;
  PreparedDirectTemplateMapping mapping_;
  std::vector<std::array<double, 2>> prepared_defaults_;
  std::vector<RecurrenceProjectionEntry> parameter_projection_;
  std::vector<double> runtime_values_;
  std::uint64_t requested_threads_ = 0;
  std::uint64_t effective_threads_ = 0;
};

}  // namespace trindle
