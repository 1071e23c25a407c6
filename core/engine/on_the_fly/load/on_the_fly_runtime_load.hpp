// The load of an on-the-fly process: its authenticated inputs (public metadata, runtime container
// with its single process-seed member, prepared kernel pack and recurrence template catalog),
// proven to agree with each other, then the runtime state built from them (prepared Direct-Arena
// catalog, parameter state, selector domain and census, public permutation, lane) and the
// assembled runtime object. Nothing is constructed ahead of use: query families are built by the
// lane on first preparation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "artifact/payloads.hpp"
#include "artifact/process_selection.hpp"
#include "momentum/momenta.hpp"
#include "engine/native_runtime/execution_lanes.hpp"
#include "engine/on_the_fly/load/on_the_fly_runtime_adapter.hpp"
#include "recurrence/manifest/color_reference.hpp"
#include "recurrence/on_the_fly/contracted_color_state.hpp"
#include "recurrence/on_the_fly/execution_manifest.hpp"
#include "recurrence/on_the_fly/on_the_fly_lane.hpp"
#include "recurrence/on_the_fly/public_metadata.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"
#include "recurrence/template/template_gate.hpp"

namespace trindle {

class NativeRuntime;

// What the selection says about permutations, fixed before anything is read.
struct OnTheFlySelectionFlags {
  bool permuted = false;              // through an alias, or a permuted expression
  bool identity_permutation = true;   // every position maps to itself (an empty permutation too)
  bool initial_legs_fixed = false;    // permuted, and the initial-state positions map to themselves

  bool operator==(const OnTheFlySelectionFlags&) const = default;
};

// The flags of `selection`; the initial-state legs are those of `legs` whose `is_initial` is set.
OnTheFlySelectionFlags on_the_fly_selection_flags(const ProcessSelection& selection,
                                                  std::span<const RecurrenceExternalLeg> legs);

// The smaller of `requested` and the reported hardware parallelism (`hardware` 0: unknown, then 1).
std::uint64_t bounded_query_construction_threads(std::uint64_t requested, std::uint64_t hardware) noexcept;

// None for the identity permutation; otherwise entry i maps public leg i to internal leg
// permutation[i] with factor 1, checked against `leg_count` (`validate_input_crossing`).
std::optional<std::vector<InputCrossingEntry>> on_the_fly_input_crossing(std::span<const std::uint64_t> permutation,
                                                                         bool identity, std::uint64_t leg_count);

// The contracted colour state at load: none without a `reference`; otherwise the payload of process
// `process_id` in `process_directory` read through the recurrence colour-contraction loader (its
// errors unchanged), then bound with `bind_on_the_fly_contracted_color` to the domain's colour axis
// (`lc_color_count` structural owners).
std::optional<OnTheFlyContractedColor> load_on_the_fly_contracted_color(
    const VerifiedArtifact& artifact, const std::filesystem::path& process_directory, std::string_view process_id,
    std::string_view color_accuracy, const OnTheFlyProcessSeed& seed, const OnTheFlySelectorDomain& domain,
    const std::optional<RecurrenceColorContractionReference>& reference, std::uint32_t point_tile_size);

// The whole load, in order; the first failure ends it and releases everything built so far.
// Authentication (the payload lookups are by exact logical path, Security "artifact path {} is not
// a declared payload"): the public metadata payload (Integrity "on-the-fly compact public metadata
// has the wrong authenticated payload role") read and checked; the runtime container (Integrity
// "on-the-fly runtime container has the wrong authenticated payload role", "... must contain
// exactly its compact process seed", "... does not contain the canonical process-seed member")
// opened against its declared digest and its seed decoded; the seed's identity against the
// manifest's (Integrity "on-the-fly execution metadata does not identify its decoded process
// seed"); the prepared kernel pack (Security "on-the-fly prepared kernel-pack manifest has the
// wrong payload role", Serialization "could not parse on-the-fly prepared kernel pack: {}", its
// validation); the recurrence template catalog (Compatibility "on-the-fly execution requires the
// prepared recurrence template catalog", Serialization "could not parse prepared recurrence
// template catalog: {}", digest verification then loading then the template gate, binary
// templates, Integrity "on-the-fly process seed disagrees with the authenticated recurrence
// template catalog"). State: the seed's mass slots; the prepared Direct-Arena catalog, its
// executors the seed's families could bind checked as soon as it is read, before any kernel loads
// (`check_seed_bound_executors`), then Integrity "on-the-fly prepared Direct-Arena catalog disagrees
// with the compact process seed", with the seed's source domains; the parameter state, the root execution level and its derived
// parameters; the selector domain and its census (`check_selector_census`); the contracted colour
// state (`load_on_the_fly_contracted_color`, none for "lc"); the public permutation; the lane with its
// bounded thread count and the symmetric-group workspace; the input crossing map; the runtime.
std::unique_ptr<NativeRuntime> load_on_the_fly_runtime(const VerifiedArtifact& artifact, ProcessSelection selection,
                                                       const OnTheFlyExecutionManifest& manifest,
                                                       const std::filesystem::path& manifest_directory);

}  // namespace trindle
