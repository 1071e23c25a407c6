// The prepared parameter vector of an eager process: the eager kernels read model parameters from
// it, not from the runtime parameter vector that callers set. Its layout is fixed at load: first
// the model parameters that the plan's active kernels consume, each at the stable index the
// kernel pack declares for it (indices no active kernel declares stay unused), then one synthetic
// slot per runtime parameter that a plan coupling references, in order of first reference.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/eager/lane/parameter_projection.hpp"
#include "engine/eager/load/record_builders.hpp"
#include "engine/eager/load/runtime_parameter_schema.hpp"

namespace trindle {

struct EvaluatorPayloadRoot;
struct PreparedKernelManifest;
struct RecurrenceRuntimeParameter;

struct EagerCouplingProjection {
  // What fills the prepared vector at run time, by workspace slot (stable); each slot is a
  // prepared slot, each value index a runtime parameter slot.
  std::vector<EagerParameterProjection> projection;
  // Prepared parameters (the largest stable index + 1, 0 without any) plus synthetic slots.
  std::uint64_t prepared_parameter_count = 0;
  // One per plan coupling, in plan order; their parameters are prepared slots.
  std::vector<EagerRuntimeCoupling> couplings;
  std::optional<DerivedRuntimeParameterBinding> derivation;
};

// In this order, the first failure ending the call:
// - each coupling's constant (`build_eager_runtime_coupling`), the table encoded;
// - the runtime schema (`collect_eager_runtime_parameters`);
// - the "model-parameter" inputs of the pack's kernels that the plan's kernel specs name, in pack
//   and contract order, all Integrity: "prepared model-parameter input lacks its name", "... lacks
//   its stable index", "prepared parameter {} has conflicting stable indices" (a name seen with
//   another index), "prepared parameter index {} names multiple parameters" (an index seen with
//   another name);
// - Integrity "active prepared kernel {} is absent from the authenticated kernel pack" (the
//   smallest such id);
// - by increasing stable index, Integrity "prepared parameter {} is absent from the process
//   runtime schema";
// - the decoded table's references, real before imaginary: Integrity "eager coupling references
//   runtime parameter {}, but only {} exist", the synthetic slot errors of runtime_couplings.hpp;
// - the derivation (`bind_derived_runtime_parameters`);
// - the rewritten table encoded and decoded again, Integrity "projected eager coupling count
//   changed" unless it keeps one row per plan coupling.
// A runtime parameter that is both a prepared parameter and a coupling reference takes a synthetic
// slot as well.
EagerCouplingProjection project_eager_couplings(std::span<const PreparedKernelManifest> kernels,
                                                const EagerPlanV3& plan,
                                                std::span<const RecurrenceRuntimeParameter> records,
                                                const EvaluatorPayloadRoot& root);

}  // namespace trindle
