/*
 * Checks the decoded records of an on-the-fly process before they are used, throwing at the first
 * broken rule. The metadata check drives most of the work: it bounds the table sizes, then walks
 * the parameter rows, legs, masses and normalization, and ends with colour and seed identity.
 * Later steps index tables and read optionals on the strength of earlier ones, so the order of the
 * calls matters. No state is kept between calls. The error kind separates unsupported contracts
 * from malformed values and from records that disagree with each other.
 */
#include "engine/on_the_fly/load/load_checks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "artifact/payloads.hpp"
#include "recurrence/manifest/execution_checks.hpp"

namespace trindle {
namespace on_the_fly_load_checks {

// One past the largest 32-bit identifier. A count equal to it is refused as well, so the largest
// table accepted has 4294967295 rows, numbered 0 to 4294967294.
constexpr std::uint64_t kU32Domain = std::uint64_t{1} << 32;

bool finite(double value) noexcept { return std::isfinite(value); }

// Being noreturn, these two helpers end the check at the call, so code after a failed condition
// can rely on that condition, for example by reading an optional just tested.
[[noreturn]] void integrity(const char* message) { throw TrindleError::integrity(message); }
[[noreturn]] void artifact(const char* message) { throw TrindleError::artifact(message); }

void check_u32_domain(std::size_t count, std::string_view label) {
  if (static_cast<std::uint64_t>(count) >= kU32Domain) {
    fail(ErrorKind::Artifact, "on-the-fly {} count exceeds the u32 identifier domain", label);
  }
}

// Compares the optionals themselves: two absent ids are equal, and an absent one differs from any
// present one, id 0 included.
bool same_prepared_id(const RecurrenceParameterProjection& a, const RecurrenceParameterProjection& b) noexcept {
  return a.prepared_parameter_id == b.prepared_parameter_id;
}

// (runtime name as bytes, component) of `row` strictly above that of `previous`.
bool strictly_after(const RecurrenceParameterProjection& previous, const RecurrenceParameterProjection& row) noexcept {
  const int order = row.runtime_name.compare(previous.runtime_name);
  return order > 0 || (order == 0 && row.component > previous.component);
}

// Accepts a table in which a name has either one row, component 0, or two adjacent rows,
// components 0 and 1. For example ("a", 0), ("b", 0), ("b", 1) passes, while ("a", 0), ("b", 1)
// fails because "b" starts at 1. An empty table passes.
void check_projection_rows(std::span<const RecurrenceParameterProjection> rows, std::size_t default_count) {
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const RecurrenceParameterProjection& row = rows[k];
    // Slots must be dense and in row order. The bounds on the component and on the prepared id
    // also protect check_runtime_parameters, which later uses both as indices without testing them
    // again.
    if (row.runtime_slot != k || row.runtime_name.empty() || row.component > 1 ||
        row.parameter_template_id >= default_count ||
        (row.prepared_parameter_id && *row.prepared_parameter_id >= default_count)) {
      integrity("on-the-fly parameter projection is outside its prepared-parameter domain");
    }
    const RecurrenceParameterProjection* previous = k == 0 ? nullptr : &rows[k - 1];
    if (previous == nullptr) {
      if (row.component != 0) artifact("on-the-fly parameter projection must begin at component zero");
      continue;
    }
    // Strict order rules out duplicate rows and keeps the rows of one name adjacent, so comparing
    // with the previous row is enough to find a pair.
    if (!strictly_after(*previous, row)) artifact("on-the-fly parameter projection is not in strict name/component order");
    if (row.runtime_name == previous->runtime_name) {
      // The second row of a name is the imaginary part of the same value, so it must point at the
      // same template and the same prepared default as the first; both prepared ids may also be
      // absent.
      if (row.component != 1 || row.parameter_template_id != previous->parameter_template_id ||
          !same_prepared_id(row, *previous)) {
        integrity("on-the-fly complex parameter projection rows are inconsistent");
      }
    } else if (row.component != 0) {
      artifact("on-the-fly parameter projection must begin at component zero");
    }
  }
}

// Expects as many rows as parameters, rows that passed check_projection_rows, and finite defaults.
// Parameter i is paired with row i, so nothing is looked up by name.
void check_runtime_parameters(std::span<const RecurrenceRuntimeParameter> parameters,
                              std::span<const RecurrenceParameterProjection> rows,
                              std::span<const std::array<double, 2>> defaults) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const RecurrenceRuntimeParameter& parameter = parameters[i];
    const RecurrenceParameterProjection& row = rows[i];
    if (parameter.parameter_index != i || parameter.parameter_index != row.runtime_slot || parameter.name.empty() ||
        parameter.kind.empty() || !finite(parameter.default_value)) {
      integrity("on-the-fly runtime parameter identity/default is invalid");
    }
    // Tying the two optionals together here lets the code below test runtime_name alone and then
    // read complex_component.
    if (parameter.runtime_name.has_value() != parameter.complex_component.has_value()) {
      artifact("on-the-fly runtime_name and complex_component must appear together");
    }
    if (parameter.runtime_name) {
      // The component decides the required spelling: for runtime name "g" and component 1,
      // complex_component must be "imag" and the parameter's full name "g.imag".
      const std::string_view expected = row.component == 0 ? "real" : "imag";
      bool agrees = *parameter.complex_component == expected && *parameter.runtime_name == row.runtime_name &&
                    parameter.name == *parameter.runtime_name + "." + *parameter.complex_component;
      // Both parts of a complex parameter must have the same kind. They sit next to each other in
      // the row order, so a look at the previous parameter covers the pair; a different name
      // before it means this is the first part.
      if (agrees && i > 0) {
        const RecurrenceRuntimeParameter& before = parameters[i - 1];
        if (before.runtime_name && *before.runtime_name == *parameter.runtime_name) agrees = before.kind == parameter.kind;
      }
      if (!agrees) integrity("on-the-fly complex runtime parameter disagrees with its projection");
    } else if (row.component != 0 || parameter.name != row.runtime_name) {
      integrity("on-the-fly real runtime parameter disagrees with its projection");
    }
    if (row.prepared_parameter_id) {
      const std::array<double, 2>& prepared = defaults[*row.prepared_parameter_id];
      // The component selects the real (0) or imaginary (1) half of the prepared value. The
      // comparison is exact, with no tolerance, so a default that was rounded on the way into the
      // manifest is refused.
      if (parameter.default_value != prepared[row.component]) {
        integrity("on-the-fly runtime parameter default disagrees with its prepared default");
      }
    }
  }
}

// Equal lengths are settled first because the loop reads pdg_order at the leg's index.
void check_external_legs(std::span<const RecurrenceExternalLeg> legs, std::span<const std::int32_t> pdg_order) {
  if (legs.size() != pdg_order.size()) integrity("on-the-fly external legs do not match the execution PDG order");
  std::set<std::uint32_t> labels;
  bool final_seen = false;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const RecurrenceExternalLeg& leg = legs[i];
    // A leg passes when its slot is its position, its label is nonzero and not yet seen (insert
    // reports a repeat), its PDG code matches the manifest order, and no final leg came before an
    // initial one. Initial, initial, final, final passes; initial, final, initial fails at the
    // third leg.
    const bool canonical = leg.source_slot == i && leg.public_label != 0 && labels.insert(leg.public_label).second &&
                           leg.physical_pdg == pdg_order[i] && !(leg.is_initial && final_seen);
    if (!canonical) integrity("on-the-fly external-leg order or identity is not canonical");
    final_seen = final_seen || !leg.is_initial;
  }
}

void check_particle_masses(std::span<const RecurrenceParticleMass> masses) {
  for (std::size_t i = 0; i < masses.size(); ++i) {
    const RecurrenceParticleMass& mass = masses[i];
    // Finiteness is tested on its own because a NaN mass would pass the test for negative values.
    // Strictly ascending PDG codes also exclude duplicates: 5, 5 fails at the second entry. An
    // empty list passes.
    if (!finite(mass.mass) || mass.mass < 0 || (i > 0 && masses[i - 1].outgoing_pdg >= mass.outgoing_pdg)) {
      artifact("on-the-fly particle masses are not strictly ordered finite nonnegative values");
    }
  }
}

// The two factors that must be positive are the averaging and identical-particle ones; the colour
// and coupling factors need just be finite, so zero or a negative value passes. The two coupling
// powers are given together or not at all.
void check_normalization(const RecurrenceNormalization& n, std::string_view color_accuracy) {
  const bool valid = n.color_accuracy == color_accuracy && finite(n.color_factor) && finite(n.average_factor) &&
                     finite(n.identical_factor) && finite(n.global_coupling_factor) && n.average_factor > 0 &&
                     n.identical_factor > 0 &&
                     n.qcd_coupling_power.has_value() == n.electroweak_coupling_power.has_value() &&
                     !n.coupling_policy.empty();
  if (!valid) integrity("on-the-fly normalization metadata is invalid");
}

// Groups, destinations and active sectors must agree in number, while the total sector count may
// be larger: 2 groups, 2 destinations and 2 active sectors out of 6 fit. A materialized
// destination count is optional but must match the groups when given. The payload and semantic
// digests must be the same text, and "lc" is refused whatever the caller passes.
bool summary_consistent(const RecurrenceColorContractionReference& r, std::string_view color_accuracy) {
  return r.color_accuracy == color_accuracy && (r.color_accuracy == "nlc" || r.color_accuracy == "full") &&
         (r.storage == "expanded" || r.storage == "convolution-kernels") && r.includes_color_factor &&
         r.component_count == 1 && r.group_count != 0 && r.group_count == r.destination_count &&
         (!r.materialized_destination_count || *r.materialized_destination_count == r.group_count) &&
         r.sector_count >= r.group_count && r.active_sector_count == r.group_count && r.entry_count != 0 &&
         r.entry_count == r.logical_entry_count && r.size_bytes != 0 && r.sha256 == r.semantic_digest &&
         is_on_the_fly_digest_text(r.sha256) && r.group_count < kU32Domain && r.sector_count < kU32Domain;
}

}  // namespace on_the_fly_load_checks

bool is_on_the_fly_digest_text(std::string_view text) noexcept {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The contract is tested before the paths, so a container of another kind or schema version is
// reported as incompatible rather than as a path violation.
void validate_on_the_fly_runtime_container(const OnTheFlyRuntimeContainer& container) {
  if (container.kind != kOnTheFlyRuntimeContainerKind || container.schema_version != 1 ||
      container.storage_abi != kOnTheFlyRuntimeContainerAbi) {
    throw TrindleError::compatibility("unsupported on-the-fly runtime-container contract");
  }
  if (container.path != kOnTheFlyRuntimeContainerPath || container.seed_member_path != kOnTheFlySeedMemberPath) {
    throw TrindleError::security("on-the-fly runtime container or seed path is not canonical");
  }
  require_confined_relative_path(container.path, "on-the-fly runtime container");
  require_confined_relative_path(container.seed_member_path, "on-the-fly process seed");
}

void validate_on_the_fly_runtime_metadata(const OnTheFlyRuntimeMetadata& metadata,
                                          std::span<const std::int32_t> external_pdg_order,
                                          std::string_view color_accuracy) {
  using namespace on_the_fly_load_checks;
  // The table sizes come first, before any row is read.
  check_u32_domain(metadata.runtime_parameters.size(), "runtime parameters");
  check_u32_domain(metadata.prepared_parameter_defaults.size(), "prepared parameter defaults");
  check_u32_domain(metadata.parameter_projection.size(), "parameter projection");
  check_u32_domain(metadata.external_legs.size(), "external legs");
  check_u32_domain(metadata.particle_masses.size(), "particle masses");
  for (const std::array<double, 2>& value : metadata.prepared_parameter_defaults) {
    if (!finite(value[0]) || !finite(value[1])) artifact("on-the-fly prepared-parameter defaults must be finite complex-f64 values");
  }
  // check_runtime_parameters indexes the rows by parameter number, so the sizes must agree before
  // it runs.
  if (metadata.runtime_parameters.size() != metadata.parameter_projection.size()) {
    integrity("on-the-fly runtime parameters do not cover the parameter projection");
  }
  // Must precede the runtime parameter check, which relies on the slots, components and prepared
  // ids validated here.
  check_projection_rows(metadata.parameter_projection, metadata.prepared_parameter_defaults.size());
  check_runtime_parameters(metadata.runtime_parameters, metadata.parameter_projection,
                           metadata.prepared_parameter_defaults);
  check_external_legs(metadata.external_legs, external_pdg_order);
  check_particle_masses(metadata.particle_masses);
  check_normalization(metadata.normalization, color_accuracy);
  // Leading colour must come without a companion, while "nlc" and "full" need one. An unknown
  // accuracy is reported here, after the normalization has already been matched against the same
  // text.
  if (color_accuracy == "lc") {
    if (metadata.color_contraction) integrity("LC on-the-fly execution must not carry a color-contraction companion");
  } else if (color_accuracy == "nlc" || color_accuracy == "full") {
    if (!metadata.color_contraction) integrity("NLC/full on-the-fly execution requires a color-contraction companion");
    validate_on_the_fly_color_contraction(*metadata.color_contraction, color_accuracy);
  } else {
    throw TrindleError::compatibility("unsupported on-the-fly color accuracy");
  }
  // Runs after the leg check, so the labels it compares the seed's sources with are already known
  // to be nonzero and distinct.
  validate_process_seed_identity(metadata);
}

bool is_symmetric_group_fourier_factorization(const RecurrenceColorFactorizationReference& factorization) noexcept {
  return factorization.kind == "symmetric-group-fourier" && factorization.rank >= 2 && factorization.rank <= 10 &&
         factorization.coset_count != 0;
}

// Two shapes pass: "convolution-kernels" storage with a Fourier factorization and FFT provenance,
// or "expanded" storage with neither.
void validate_on_the_fly_color_contraction(const RecurrenceColorContractionReference& reference,
                                           std::string_view color_accuracy) {
  using namespace on_the_fly_load_checks;
  if (reference.abi != kOnTheFlyColorContractionAbi || reference.path != kOnTheFlyColorContractionPath) {
    throw TrindleError::compatibility("unsupported on-the-fly color-contraction payload contract");
  }
  if (!summary_consistent(reference, color_accuracy)) integrity("on-the-fly color-contraction summary is inconsistent");
  // Shared by both mismatches: a factorization that is unsuitable or paired with other storage,
  // and kernel storage that has no factorization.
  constexpr const char* kRequiresFourier =
      "on-the-fly convolution-kernel storage requires symmetric-group Fourier factorization";
  if (reference.factorization) {
    const RecurrenceColorFactorizationReference& factorization = *reference.factorization;
    if (!is_symmetric_group_fourier_factorization(factorization) || reference.storage != "convolution-kernels") {
      integrity(kRequiresFourier);
    }
    if (!reference.fft_provenance) integrity("on-the-fly symmetric-group Fourier summary is missing FFT provenance");
    check_symmetric_group_fft_provenance(reference, factorization.coset_count, factorization.rank,
                                         *reference.fft_provenance);
    return;
  }
  // The summary check has already limited storage to two values, so past this line it is
  // "expanded".
  if (reference.storage == "convolution-kernels") integrity(kRequiresFourier);
  if (reference.fft_provenance) integrity("on-the-fly non-FFT color summary carries FFT provenance");
  require_confined_relative_path(reference.path, "on-the-fly color-contraction payload");
}

void validate_process_seed_identity(const OnTheFlyRuntimeMetadata& metadata) {
  using namespace on_the_fly_load_checks;
  const OnTheFlyProcessSeedIdentityV1& identity = metadata.process_seed_identity;
  const std::span<const RecurrenceExternalLeg> legs = metadata.external_legs;
  if (identity.abi != kOnTheFlyProcessSeedIdentityAbi) {
    throw TrindleError::compatibility("unsupported on-the-fly process-seed identity ABI; regenerate the artifact");
  }
  // Checks the form of the six digests, not what they were computed from; uppercase hexadecimal is
  // refused.
  for (const std::string* digest :
       {&identity.process_digest, &identity.compiled_model_digest, &identity.recurrence_template_catalog_digest,
        &identity.prepared_kernel_pack_digest, &identity.recurrence_direct_template_catalog_digest,
        &identity.semantic_digest}) {
    if (!is_on_the_fly_digest_text(*digest)) integrity("on-the-fly process-seed identity contains an invalid SHA-256");
  }
  // Both lists need one entry per leg, since the last loop reads external_sources by leg index.
  if (identity.external_permutation.size() != legs.size() || identity.external_sources.size() != legs.size()) {
    integrity("on-the-fly process-seed identity has the wrong external domain");
  }
  // Sorts a copy, leaving the recorded order alone. A permutation of n legs must sort to 0 to n -
  // 1: 2, 0, 1 passes, while 0, 2, 2 fails at index 1.
  std::vector<std::uint32_t> sorted = identity.external_permutation;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i] != i) integrity("on-the-fly process-seed identity permutation is not dense");
  }
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const OnTheFlyProcessSeedSourceIdentityV1& source = identity.external_sources[i];
    bool agrees = source.source_slot == i && source.public_label == legs[i].public_label &&
                  source.is_initial == legs[i].is_initial && !source.states.empty();
    // State indices must rise strictly within a source, so repeats fail but gaps are allowed: 0, 2
    // passes and 0, 0 does not. The loop stops as soon as agreement is lost.
    for (std::size_t s = 1; agrees && s < source.states.size(); ++s) {
      agrees = source.states[s - 1].state_index < source.states[s].state_index;
    }
    if (!agrees) integrity("on-the-fly process-seed source identity disagrees with external legs");
  }
}

bool source_identities_equal(std::span<const OnTheFlyProcessSeedSourceIdentityV1> a,
                             std::span<const OnTheFlyProcessSeedSourceIdentityV1> b) noexcept {
  // Passing both end iterators makes lists of different lengths compare unequal instead of reading
  // past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Compares totals alone; which helicities or colour flows they count is not examined.
void check_selector_census(std::uint64_t census_helicities, std::uint64_t census_color_flows,
                           std::uint64_t seed_helicities, std::uint64_t seed_color_flows) {
  if (census_helicities != seed_helicities || census_color_flows != seed_color_flows) {
    throw TrindleError::integrity("on-the-fly selector census disagrees with the authenticated compact seed");
  }
}

// Builds the error and returns it, leaving the throw to the caller. The message is passed as a
// format argument, so braces inside it are kept as plain text.
TrindleError err_parse_prepared_kernel_pack(std::string_view message) {
  return {ErrorKind::Serialization, fmt::format("could not parse on-the-fly prepared kernel pack: {}", message)};
}

}  // namespace trindle
