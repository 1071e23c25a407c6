// The two derived forms of a loaded process's physics record:
//
// - `ResolvedPhysicsMetadata`: the validated `ProcessPhysics` with the lookup tables evaluations
//   need (positions by id, representative membership, reduction groups keyed by the evaluator's
//   numeric group id with normalized weights). Built once per loaded process, immutable, shared by
//   reference count (`std::shared_ptr<const ResolvedPhysicsMetadata>`).
// - `ProcessPhysicsCell`: the process's `ProcessPhysics`, resolved once on first use from the
//   source fixed at load; every later reader gets the same record or a copy of the same error.
//
// A position is the 0-based index into the physics record's list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "records/process_physics.hpp"

namespace trindle {

// One normalized weight of a helicity or colour component, by its position.
struct PositionWeight {
  std::uint64_t position = 0;
  double weight = 0;

  bool operator==(const PositionWeight&) const = default;
};

// One (helicity, colour) pair of a reduction group with its normalized weight.
struct ReductionMember {
  std::uint64_t helicity = 0;  // helicity position
  std::uint64_t color = 0;     // colour-component position
  double weight = 0;

  bool operator==(const ReductionMember&) const = default;
};

// A reduction group with its ids resolved to positions and its weights normalized to sum 1.
struct ResolvedReductionGroup {
  std::vector<std::uint64_t> helicity_positions;  // `physical_helicity_ids`, in list order
  std::vector<bool> helicity_mask;                // one per helicity; true at the group's positions
  std::vector<PositionWeight> helicity_weights;   // coefficient / sum of coefficients
  std::vector<PositionWeight> color_weights;      // raw colour weight / sum of raw weights
  std::vector<ReductionMember> members;           // helicities outer, colours inner

  bool operator==(const ResolvedReductionGroup&) const = default;
};

// Ids to positions, in ascending byte order of the ids.
using IdPositionIndex = std::map<std::string, std::uint64_t, std::less<>>;

// The raw weight of a colour component: 1.0 for a contracted component, the `coefficient` of an
// LC flow.
double raw_color_weight(const ColorComponent& component) noexcept;

// Fails unless a reduction group's sum of raw `kind` weights ("helicity", "color" or "member") is
// finite and positive: Artifact "resolved reduction group {} has no positive {} weight".
void check_reduction_weight_sum(double sum, std::string_view group_id, std::string_view kind);

// The `id` of either colour-component variant.
const std::string& color_component_id(const ColorComponent& component) noexcept;

// The numeric evaluator group id of a reduction group id: the whole id read as a signed 64-bit
// decimal integer (optional leading "+" or "-", digits only, no overflow), else the text after
// its last ":" read the same way; none when neither reads.
std::optional<std::int64_t> evaluator_group_id(std::string_view group_id) noexcept;

struct ResolvedPhysicsMetadata {
  ProcessPhysics physics;
  // Entry r: ascending positions of the helicities that are not structural zeros and whose
  // representative is helicity r.
  std::vector<std::vector<std::uint64_t>> helicity_members;
  std::uint64_t identity = 0;  // process-wide, from 1, one per metadata built
  IdPositionIndex helicity_index_by_id;
  IdPositionIndex color_index_by_id;
  std::map<std::int64_t, ReductionGroup> groups_by_evaluator_id;
  std::map<std::int64_t, ResolvedReductionGroup> resolved_groups_by_evaluator_id;

  std::optional<std::uint64_t> helicity_position(std::string_view id) const;
  std::optional<std::uint64_t> color_position(std::string_view id) const;
  // The members of the representative at `position` (below the helicity count; checked).
  std::span<const std::uint64_t> members_of(std::uint64_t position) const;
  // The group, or its resolved form, under a numeric evaluator group id; nullptr when absent.
  // Iterate the maps above for all groups in ascending numeric id.
  const ReductionGroup* reduction_group(std::int64_t evaluator_id) const;
  const ResolvedReductionGroup* resolved_group(std::int64_t evaluator_id) const;
};

// Validates `physics` (`validate_process_physics`, its error unchanged), builds every lookup
// table and takes the next process-wide identity. Either the whole metadata or an error (kind
// Artifact for the failures of the lookup tables); on failure the physics is released.
std::shared_ptr<const ResolvedPhysicsMetadata> build_resolved_physics_metadata(ProcessPhysics physics);

// ---------------------------------------------------------------------------------------------
// The process physics cell.

// Who the loaded process is, as fixed by runtime loading.
struct ProcessIdentity {
  std::string process_id;
  std::string process;
  ColorAccuracy color_accuracy = ColorAccuracy::Lc;
  std::vector<std::int32_t> external_pdgs;  // in leg order
  // Present when the process is a permutation alias of a representative process: its particle
  // permutation. The resolved physics is then mapped onto the alias.
  std::optional<std::vector<std::uint64_t>> alias_permutation;
};

// The physics payload of an artifact process.
struct PhysicsPayloadSource {
  std::string path;  // as the artifact manifest names it
  ProcessIdentity identity;
};

// The public selector domain of an on-the-fly process, as far as physics synthesis reads it.
// Runtime loading binds the two decoders to the process's selector domain; their errors are
// passed on unchanged.
struct DeferredSelectorDomain {
  std::uint64_t helicity_ordinal_count = 0;
  std::uint64_t color_ordinal_count = 0;  // public LC colour ordinals
  // The helicity of each public external slot for an ordinal, in particle order.
  std::function<std::vector<std::int32_t>(std::uint64_t ordinal)> public_helicity;
  // The colour word (one-based external labels) of a public LC colour ordinal.
  std::function<std::vector<std::uint32_t>(std::uint64_t ordinal)> color_word;
};

// The physics of an on-the-fly process, synthesized from its selector domain and public metadata.
struct DeferredPhysicsSource {
  DeferredSelectorDomain domain;
  ColorAccuracy color_accuracy = ColorAccuracy::Lc;
  std::vector<ExternalParticle> external_particles;
  std::vector<ModelParameter> model_parameters;
  std::string process_id;
  std::string process;
  ProcessIdentity identity;
};

// None (monostate): nothing to resolve.
using PhysicsSource = std::variant<std::monostate, PhysicsPayloadSource, DeferredPhysicsSource>;

// The services of runtime loading and of the runtime that resolution calls; runtime loading binds
// them when it fixes the source. Each error they raise ends the resolution as its outcome.
struct PhysicsSourceServices {
  // Reads a declared payload whole through the artifact's verified payload reader
  // (`read_declared_payload`). Used by the payload source.
  std::function<std::vector<std::uint8_t>(std::string_view path)> read_payload;
  // Checks that a validated record is the loaded process (`check_runtime_physics_matches_process`);
  // `payload_path` is the payload's path, empty for a deferred source.
  std::function<void(const ProcessPhysics&, const ProcessIdentity&, std::string_view payload_path)>
      check_matches_process;
  // Maps the representative's record onto the alias process (`remap_process_physics_metadata`);
  // called only when the identity carries an alias permutation.
  std::function<ProcessPhysics(ProcessPhysics, const ProcessIdentity&)> remap_for_alias;
};

// The synthesized physics of a deferred source, before validation: one computed helicity per
// public helicity ordinal ("h:" ids), one computed LC flow per public colour ordinal ("flow:"
// ids) for an LC process, else the single contracted component "color:contracted". A failed
// reservation of either list is Selector "on-the-fly selector: {helicity|color} metadata
// allocation failed: {reason}".
ProcessPhysics synthesize_deferred_physics(const DeferredPhysicsSource& source);

// One resolution of a cell's source: none is Internal "process-physics cell has no value or
// deferred source"; a payload is read, parsed and validated (`parse_runtime_physics`), checked
// against the process and mapped onto an alias; a deferred source is synthesized, validated,
// checked and mapped the same way. The first error is the outcome.
ProcessPhysics resolve_process_physics(const PhysicsSource& source, const PhysicsSourceServices& services);

// The process physics of one loaded process, resolved at most once, on the first `get`, even
// when several threads ask at the same time (the others wait for the outcome).
class ProcessPhysicsCell {
 public:
  ProcessPhysicsCell() = default;  // source none
  ProcessPhysicsCell(PhysicsSource source, PhysicsSourceServices services)
      : source_(std::move(source)), services_(std::move(services)) {}
  // A cell that holds `physics` from the start, as runtime assembly fills it.
  explicit ProcessPhysicsCell(ProcessPhysics physics);
  ProcessPhysicsCell(const ProcessPhysicsCell&) = delete;
  ProcessPhysicsCell& operator=(const ProcessPhysicsCell&) = delete;

  // The resolved record, shared and read-only; a failed resolution throws a copy of its error
  // on this and every later call, without resolving again.
  std::shared_ptr<const ProcessPhysics> get() const;

 private:
  PhysicsSource source_;
  PhysicsSourceServices services_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const ProcessPhysics> physics_;
  mutable std::optional<TrindleError> failure_;
};

}  // namespace trindle
