// The materialization of a compiled process's helicity recurrence: how the proof DAG of the
// recurrence (proof currents and roots, grouped into classes) became the DAG the compiled
// evaluators compute (the final runtime schema), under one of two strategies. "quotient" collapses
// each proven class onto one materialized current or root; "retained-proof-graph" keeps every
// proof current and root. Loading checks the materialization against the recurrence, already
// validated, and the final runtime schema, and yields the routes and schedules the helicity lane
// runs: source routes (which physical state feeds which materialized source current), amplitude
// routes (which materialized root serves which selector domains) and one selector schedule per
// complete domain (which currents, roots and evaluator chunks it needs).
//
// Every failure is Artifact, except the contract version's, which is Compatibility.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/helicity_proofs.hpp"  // MaterializationStrategy, GenericSourceSpinStateManifest
#include "engine/compiled/load/chunk_plan.hpp"
#include "engine/compiled/load/helicity_checks.hpp"

namespace trindle {

struct HelicityFinalRuntimeSchema;
struct HelicityMaterializedAmplitudeRouteManifest;
struct HelicityRecurrenceManifest;
struct HelicityRecurrenceMaterializationManifest;

// ---------------------------------------------------------------------------------------------
// The loaded materialization.

struct HelicityMaterializedSourceRoute {
  GenericSourceSpinStateManifest spin_state;
  std::uint64_t materialized_current_id = 0;
  std::uint64_t leg = 0;  // zero-based
  std::uint64_t declared_state_index = 0;
  std::uint64_t selector_domain_id = 0;
  ComplexFactor factor{};
  std::int32_t helicity = 0;
  std::int32_t chirality = 0;

  bool operator==(const HelicityMaterializedSourceRoute&) const = default;
};

struct HelicityMaterializedAmplitudeRoute {
  std::vector<std::uint64_t> selector_domain_ids;
  std::uint64_t materialized_root_id = 0;
  ComplexFactor factor{};
  bool residual = false;

  bool operator==(const HelicityMaterializedAmplitudeRoute&) const = default;
};

struct HelicityMaterializedSelectorSchedule {
  IdList active_current_ids;
  IdList active_root_ids;
  std::vector<IdList> stage_chunks;  // per plan stage: its active chunks
  IdList amplitude_chunks;
  std::uint64_t selector_domain_id = 0;
  bool structural_zero = false;

  bool operator==(const HelicityMaterializedSelectorSchedule&) const = default;
};

struct HelicityRecurrenceMaterialization {
  std::vector<std::uint64_t> proof_to_materialized_current;
  std::vector<HelicityMaterializedSourceRoute> source_routes;        // one per source-state mapping
  std::vector<HelicityMaterializedAmplitudeRoute> amplitude_routes;
  std::vector<HelicityMaterializedSelectorSchedule> selector_schedules;  // one per complete domain
  MaterializationStrategy strategy = MaterializationStrategy::Quotient;

  bool operator==(const HelicityRecurrenceMaterialization&) const = default;
};

// ---------------------------------------------------------------------------------------------
// What the recurrence validation hands over.

// Entries by id below a count the manifest claims: a dense table when the count is within what the
// manifest's own lists can fill, else a map, so that a claimed count never sizes an allocation.
template <typename T>
class ClaimedIdTable {
 public:
  ClaimedIdTable(std::uint64_t count, std::uint64_t fillable) : count_(count), dense_(count <= fillable) {
    if (dense_) entries_.resize(static_cast<std::size_t>(count));
  }
  std::uint64_t count() const noexcept { return count_; }
  std::uint64_t filled() const noexcept { return filled_; }
  const T* find(std::uint64_t id) const {
    if (dense_) return id < entries_.size() && entries_[id] ? &*entries_[id] : nullptr;
    const auto found = sparse_.find(id);
    return found == sparse_.end() ? nullptr : &found->second;
  }
  // False when the entry is already filled. `id` must be below the count.
  bool insert(std::uint64_t id, const T& value) {
    if (dense_) {
      if (entries_[id]) return false;
      entries_[id] = value;
    } else if (!sparse_.emplace(id, value).second) {
      return false;
    }
    ++filled_;
    return true;
  }

 private:
  std::uint64_t count_ = 0;
  std::uint64_t filled_ = 0;
  bool dense_ = true;
  std::vector<std::optional<T>> entries_;
  std::unordered_map<std::uint64_t, T> sparse_;
};

// A proof current that belongs to a proven recurrence class.
struct ProofCurrentEntry {
  ComplexFactor factor{};
  std::uint64_t class_position = 0;
  std::uint64_t selector_domain_id = 0;
};
using ProofCurrentTable = ClaimedIdTable<ProofCurrentEntry>;

// The complete and the structural-zero selector domains, as one flag per domain and ascending ids.
struct SelectorDomainSets {
  std::vector<std::uint8_t> complete;
  std::vector<std::uint8_t> structural_zero;
  IdList complete_ids;
  IdList structural_zero_ids;
};

struct MaterializationInputs {
  const HelicityRecurrenceManifest& recurrence;
  const HelicityFinalRuntimeSchema& schema;
  const ProofCurrentTable& proof_currents;
  const SelectorDomainSets& domains;
};

// ---------------------------------------------------------------------------------------------
// Loading.

HelicityRecurrenceMaterialization load_helicity_recurrence_materialization(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& inputs);

// The strategies' current rules; each returns the materialized currents the residual proof
// currents land on, ascending.
IdList check_quotient_materialization(const HelicityRecurrenceManifest& recurrence,
                                      const HelicityRecurrenceMaterializationManifest& manifest,
                                      const HelicityFinalRuntimeSchema& schema);
IdList check_retained_materialization(const HelicityRecurrenceManifest& recurrence,
                                      const HelicityRecurrenceMaterializationManifest& manifest,
                                      const HelicityFinalRuntimeSchema& schema);

std::vector<HelicityMaterializedSourceRoute> load_materialized_source_routes(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& inputs);

std::vector<HelicityMaterializedAmplitudeRoute> load_materialized_amplitude_routes(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& inputs,
    std::span<const std::uint64_t> residual_currents);

std::vector<HelicityMaterializedSelectorSchedule> load_materialized_selector_schedules(
    const HelicityRecurrenceMaterializationManifest& manifest, const MaterializationInputs& inputs);

// Checks that a set of active chunks can run in stage order: every chunk's ancestors are available
// (the currents flagged in `available` that are allowed, then the outputs of earlier stages; never
// those of a chunk of the same stage), and, when allowed sets are given, no chunk produces a
// current or root outside them. Every message starts with `context`.
void validate_chunk_activation(std::string_view context, std::span<const std::uint8_t> available,
                               const CompiledChunkPlan& plan, std::span<const IdList> stage_chunks,
                               std::span<const std::uint64_t> amplitude_chunks,
                               const std::optional<IdList>& allowed_currents, const std::optional<IdList>& allowed_roots);

}  // namespace trindle
