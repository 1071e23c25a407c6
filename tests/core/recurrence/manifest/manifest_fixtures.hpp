// Valid recurrence execution manifests as JSON text, each with the artifact's process entry it
// is checked against: an "lc" topology-replay process (the primary plan of plan_fixtures.hpp)
// and an "nlc" process with a convolution-kernel colour reference (symmetric-group Fourier,
// n = 3, one coset, two components, 16 groups), its FFT provenance and a helicity-selector
// companion (the selector plan of plan_fixtures.hpp).
#pragma once

#include <string>

#include "artifact/manifest.hpp"

namespace trindle::test::recurrence {

std::string lc_manifest_json();
ArtifactProcess lc_process();

std::string nlc_manifest_json();
ArtifactProcess nlc_process();

// The nlc process's primary plan: a contracted-colour union with a structural-zero certificate.
std::string nlc_primary_plan_json();

// The field names of a manifest in declared order (its array form).
const std::vector<std::string_view>& manifest_field_names();

}  // namespace trindle::test::recurrence
