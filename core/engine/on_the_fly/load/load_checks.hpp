// The load-time checks of an on-the-fly process: the structure of its execution manifest's runtime
// container record and runtime metadata (run while the manifest is read), and the identity and
// census checks the loader applies to the decoded process seed and its selector domain. Each is a
// pure function of its inputs that returns or throws the first violation as a TrindleError.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/manifest/color_reference.hpp"
#include "recurrence/on_the_fly/execution_manifest_parts.hpp"
#include "recurrence/on_the_fly/seed_identity.hpp"

namespace trindle {

inline constexpr std::string_view kOnTheFlyRuntimeContainerKind = "velmorra-on-the-fly-runtime-container";
inline constexpr std::string_view kOnTheFlyRuntimeContainerAbi = "kolvex-v1";
inline constexpr std::string_view kOnTheFlyRuntimeContainerPath = "on-the-fly-runtime.kolvex";
inline constexpr std::string_view kOnTheFlySeedMemberPath = "on-the-fly/process-seed-v1.bin";
inline constexpr std::string_view kOnTheFlyColorContractionAbi = "velmorra-recurrence-color-contraction-v3";
inline constexpr std::string_view kOnTheFlyColorContractionPath = "on-the-fly-color.bin";

// The runtime container record: Compatibility "unsupported on-the-fly runtime-container contract"
// (kind, schema version 1, storage ABI); Security "on-the-fly runtime container or seed path is not
// canonical"; then both paths confined ("on-the-fly runtime container", "on-the-fly process seed").
void validate_on_the_fly_runtime_container(const OnTheFlyRuntimeContainer& container);

// The runtime metadata against the manifest's PDG order and colour accuracy, in this order: the
// u32 identifier domains of its five tables (Artifact "on-the-fly {label} count exceeds the u32
// identifier domain"); finite prepared defaults; the parameter projection rows and the runtime
// parameters they pair with; the external legs; the particle masses; the normalization; the colour
// accuracy with its colour-contraction companion (`validate_on_the_fly_color_contraction`); last
// `validate_process_seed_identity`.
void validate_on_the_fly_runtime_metadata(const OnTheFlyRuntimeMetadata& metadata,
                                          std::span<const std::int32_t> external_pdg_order,
                                          std::string_view color_accuracy);

// The colour-contraction companion of an "nlc" or "full" process: its payload contract
// (Compatibility), its summary (Integrity "on-the-fly color-contraction summary is inconsistent":
// among others one component, and as many groups as destinations, one per structural owner),
// and its factorization with the FFT provenance, or without one its confined path.
void validate_on_the_fly_color_contraction(const RecurrenceColorContractionReference& reference,
                                           std::string_view color_accuracy);

// Kind "symmetric-group-fourier", rank 2 to 10 and a nonzero coset count.
bool is_symmetric_group_fourier_factorization(const RecurrenceColorFactorizationReference& factorization) noexcept;

// The recorded process-seed identity against the external legs: its ABI (Compatibility), digest
// texts, external domain, dense permutation and per-source agreement with the legs (Integrity).
void validate_process_seed_identity(const OnTheFlyRuntimeMetadata& metadata);

// Entry by entry, states included (equal lengths expected; lists of different lengths differ).
bool source_identities_equal(std::span<const OnTheFlyProcessSeedSourceIdentityV1> a,
                             std::span<const OnTheFlyProcessSeedSourceIdentityV1> b) noexcept;

// Integrity "on-the-fly selector census disagrees with the authenticated compact seed" unless the
// census's helicity and colour-flow counts equal the ones derived from the seed.
void check_selector_census(std::uint64_t census_helicities, std::uint64_t census_color_flows,
                           std::uint64_t seed_helicities, std::uint64_t seed_color_flows);

// Serialization "could not parse on-the-fly prepared kernel pack: {message}".
TrindleError err_parse_prepared_kernel_pack(std::string_view message);

// 64 lowercase hexadecimal characters.
bool is_on_the_fly_digest_text(std::string_view text) noexcept;

}  // namespace trindle
