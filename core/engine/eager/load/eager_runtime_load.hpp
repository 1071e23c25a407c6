// The load of one "eager" process: its prepared kernel pack, its authenticated runtime container
// decoded into a plan, the plan's identity against the manifest and the physics, the runtime
// parameters and couplings in the prepared index space, the eager Direct-Arena, the reduction
// groups and replays, and the lane that evaluates them. The container and the decoded plan live
// only while the load runs; what the lane needs is moved into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "artifact/payloads.hpp"
#include "engine/eager/common/eager_plan_identity.hpp"
#include "engine/physics/lc_topology_replay.hpp"
#include "records/topology_replay_contract.hpp"
#include "kolvex/reader.hpp"

namespace trindle {

struct CompiledExecution;
struct DerivedRuntimeParameterBinding;
struct EagerDirectInvocationArena;
struct EagerKernelPack;
struct EagerV3ExecutionManifest;
class RuntimeEagerLane;

// The loaded process block and the lane of an eager process.
struct LoadedEagerRuntime {
  std::unique_ptr<CompiledExecution> execution;
  std::unique_ptr<RuntimeEagerLane> lane;
};

// Runs every step of the eager load in order; the first failure ends it with its error and
// nothing survives. `physics` is the process physics, whose reduction groups are replaced by the
// expanded compact ones when it carries compact native reduction metadata (and only on success of
// the expansion). Messages: those of `open_eager_runtime_container`; Artifact "prepared parameter
// count exceeds u32"; Integrity "eager parameter projection slot {} is outside 0..{}", "eager
// color replay proof and amplitude gather disagree", "eager color replay proof mappings do not
// match amplitude gather mappings", "eager coherent group {} does not fit the selector-domain ABI",
// "eager selector domains reference unknown coherent group {}"; every step's own errors.
LoadedEagerRuntime load_eager_runtime(const VerifiedArtifact& artifact, const std::filesystem::path& process_directory,
                                      const EagerV3ExecutionManifest& manifest, ProcessPhysics& physics);

// The runtime container the manifest names, proved to be the process's authenticated payload and
// opened against the manifest's reference. Security "eager runtime container escapes the verified
// artifact root", "eager runtime container path is not canonical", "eager runtime container path is
// not valid UTF-8", "artifact path {} is not a declared payload"; Integrity "eager runtime container
// has an invalid outer payload declaration", "eager runtime container metadata disagrees with its
// authenticated outer payload"; then the verified open's and the container check's errors.
KolvexContainer open_eager_runtime_container(const VerifiedArtifact& artifact,
                                             const std::filesystem::path& process_directory,
                                             const EagerV3ExecutionManifest& manifest);

// The plan stored in the process's runtime container (`open_eager_runtime_container`), decoded with
// the pack's kernels; the container is released before it returns, on every path.
EagerPlanV3 decode_eager_runtime_container(const VerifiedArtifact& artifact,
                                           const std::filesystem::path& process_directory,
                                           const EagerV3ExecutionManifest& manifest, const EagerKernelPack& pack);

// The coherent group ids of the runtime groups as an ordered set: Integrity "eager coherent group
// {} does not fit the selector-domain ABI" (the id in signed decimal) for an id below 0 or above
// 4294967295.
std::set<std::uint32_t> collect_coherent_group_ids(std::span<const CoherentAmplitudeGroup> groups);

// The colour replay's proof mappings (none without a colour replay) against the amplitude gather
// mappings of the loaded block: Integrity "eager color replay proof and amplitude gather disagree"
// when exactly one of them is absent or empty, "eager color replay proof mappings do not match
// amplitude gather mappings" when both are there and differ.
void check_eager_color_replay_proof(const std::optional<std::vector<LcLabelPermutation>>& proof_mappings,
                                    std::span<const LcLabelPermutation> gather_mappings);

// The coherent group ids the selector domains reference, in domain order, against the runtime
// groups: `collect_coherent_group_ids`, then Integrity "eager selector domains reference unknown
// coherent group {}" for the first id missing. Nothing when there are no selector domains.
void check_selector_domain_groups(std::span<const std::vector<std::uint32_t>> selector_domains,
                                  std::span<const CoherentAmplitudeGroup> groups);

// The loaded process block of an eager plan: identity, shape, runtime parameters (values with the
// derived entries not yet filled) and their derivation, normalization (the load's factor, no
// coupling product: the couplings live in the kernels' inputs), sources, momentum slots and replay
// contracts.
std::unique_ptr<CompiledExecution> build_eager_root_execution(const EagerPlanIdentity& identity,
                                                              std::optional<DerivedRuntimeParameterBinding> derivation);

}  // namespace trindle
