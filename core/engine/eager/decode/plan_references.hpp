// The reference validation of a decoded eager plan: every ID, range and relation between the
// decoded tables and catalogs, against the prepared kernels of the process's pack, before the plan
// is assembled. The first failure ends the decode.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>

#include "eager/container/format.hpp"
#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"

namespace trindle {

// `plan` holds the decoded tables and catalogs (what the decode fills from the members; the
// counts and kernels it adds afterwards are not read); `metadata` is the decoded metadata core
// (its component totals and colour-contraction range are read); `interaction_count` the size of
// the authenticated evaluation-group domain (the manifest DAG's interaction count); `kernels` the
// pack's prepared kernel specs in pack order. In this order: the component layouts of the
// currents, value slots and momentum slots; the currents, value slots, momentum slots, sources,
// parameters, stages, couplings; the prepared kernels; the invocations' evaluation groups, the
// invocations, attachments, finalizations, closures and their amplitude indices, the direct
// coefficients; then the coherent groups, selector domains, helicity and colour selectors,
// reduction groups (a selector member's selector IDs against the selector tables, an amplitude
// member's index against the closures' amplitude count), colour contraction, the ownership of
// every reduction entry and the exact factors.
void validate_eager_plan_references(const EagerPlanMetadata& metadata, const EagerPlanV3& plan,
                                    std::uint64_t interaction_count, std::span<const EagerPreparedKernel> kernels);

// The stages tile the invocation, attachment and finalization tables in order, each with its
// ranges and index.
void check_eager_stage_descriptors(std::span<const EagerStageRow> stages, std::span<const EagerInvocationRow> invocations,
                                   std::span<const EagerAttachmentRow> attachments,
                                   std::span<const EagerFinalizationRow> finalizations);

// The contract of each prepared kernel, by `kernel_id`.
using EagerPreparedKernelRoles = std::unordered_map<std::uint32_t, EagerKernelContract>;

// The roles of `kernels`: Integrity "prepared kernel specs repeat a kernel ID" when two share an ID.
EagerPreparedKernelRoles prepared_kernel_roles(std::span<const EagerPreparedKernel> kernels);

// Integrity "eager plan references missing prepared kernel {}" or "prepared kernel {} has role {},
// expected {}" ("Vertex", "Finalization", "Closure").
void check_prepared_kernel_reference(const EagerPreparedKernelRoles& roles, std::uint32_t kernel_id,
                                     EagerKernelContract expected);

// Compatibility "unsupported eager output-factor source" unless the code is 0, or 1 or 2 with a
// coupling.
void check_output_factor_source(std::uint8_t source, std::uint32_t coupling_id);

}  // namespace trindle
