// What the on-the-fly loader derives from the runtime metadata and the selector policy of an
// execution manifest: the parameter state (runtime parameter names, prepared defaults with their
// projection onto runtime slots, the overall normalization and the particle masses) and the
// options of the selector domain.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/recurrence/load/runtime_parameters.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "recurrence/on_the_fly/contracted_color_state.hpp"
#include "recurrence/on_the_fly/execution_manifest.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

struct OnTheFlyParameterState {
  RecurrenceParameterNameTable names;
  std::vector<std::array<double, 2>> prepared_defaults;  // a copy of the manifest's
  std::vector<RecurrenceProjectionEntry> projections;    // the rows with a prepared parameter, in row order
  double normalization = 0;
  double color_factor = 0;  // the colour factor that entered `normalization`
  std::map<std::int32_t, double> particle_masses;  // by outgoing PDG code
};

// In order: the runtime parameter names (`build_runtime_parameter_names`, its errors unchanged);
// the prepared defaults; the projections, Artifact "on-the-fly parameter component exceeds u8";
// Compatibility "on-the-fly execution requires local vertex couplings in prepared kernel calls"
// unless the couplings are in the stage evaluators; the normalization global coupling factor ×
// c / (identical factor × average factor), c being 1 when a colour-contraction companion includes
// the colour factor and the colour factor otherwise, Integrity "on-the-fly runtime normalization
// is not finite"; the particle masses.
OnTheFlyParameterState bind_on_the_fly_runtime_parameters(const OnTheFlyExecutionManifest& manifest);

// The reference colour word and folding flag of `policy`; the coverage flag cleared.
OnTheFlySelectorSettings selector_domain_options(const OnTheFlySelectorPolicy& policy);

// The contracted lane's symmetric-group colour workspace: none without a contracted colour state,
// for a state that does not reduce through the symmetric group or has no groups; otherwise the
// workspace of the state's symmetric-group reduction sized for its lane capacity (the
// constructor's error returned).
std::optional<SymmetricGroupWorkspace> build_symmetric_group_color_workspace(
    const std::optional<OnTheFlyContractedColor>& color);

}  // namespace trindle
