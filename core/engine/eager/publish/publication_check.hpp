// The eager load's own checks, run by the build on the runtime container it is about to publish:
// a container the load would refuse for a reason the container itself shows is never published.
//
// The build has the container and the plan it encodes, but neither the process's kernel pack nor
// its physics. It checks the process id the artifact manifest takes from the plan; opens and
// decodes the container as the load does, against the execution-manifest reference the artifact
// writer makes from the lowering result, with the most lenient pack the plan allows (each kernel the
// plan names, in the role and output width of its first use, reading one component of its first
// current); then it runs the load's steps that read the plan alone, under each colour accuracy, with
// the most lenient physics of that accuracy. A refusal here is one the load makes with every kernel
// pack, every colour accuracy and every physics that could come with the container.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/fd.hpp"
#include "eager/container/publish.hpp"
#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

// The counts a lowering reports for its plan, in the order of the inspection summary:
// current_count, value_count, momentum_count, source_count, parameter_count, stage_count,
// coupling_count, invocation_count, attachment_count, finalization_count, closure_count,
// selector_domain_count, reduction_group_count, reduction_entry_count, retained_table_count,
// current_component_count, value_component_count, momentum_component_count.
std::array<std::uint64_t, 18> eager_plan_inspection_counts(const EagerPlanV3& plan);

// The kernels `plan` names, as the most lenient pack would give them: in order of first use
// (invocations, then finalizations, then closures), each with the role of that use, the width of
// its output there (an invocation's first attached current; a finalization's current; 1 for a
// closure; 1 for an invocation without attachments) and the single input FirstCurrentComponent(0).
std::vector<EagerPreparedKernel> eager_kernels_by_use(const EagerPlanV3& plan);

// Checks the plan's key as the artifact manifest's process id (Artifact "invalid process id {}");
// opens the container behind `file` (the container of `plan`, described by `figures`) with its
// execution-manifest reference as the load does and decodes it with `eager_kernels_by_use(plan)`;
// then runs, once per colour accuracy (leading, contracted), the load's steps that read the plan
// alone, in the load's order: under leading colour the resolution of the colour selectors against
// the most lenient leading-colour flows; the identity's (normalization, both topology-replay
// contracts, model parameters, momentum slots, sources, the finite normalization, the runtime
// parameter table), the plan validation, the reduction-group binding, the colour replay built on
// it and its proof. The plan passes when one accuracy passes every step; else the refusal is that
// of the accuracy its colour contraction metadata names (contracted when it contracts its coherent
// groups or its colour replay's physical groups, else leading). Every error is the load's,
// unchanged; `destination` is the path messages name.
void check_eager_container_loads(UniqueFd file, const std::filesystem::path& destination,
                                 const PublishedEagerContainer& figures, const EagerPlanV3& plan);

}  // namespace trindle
