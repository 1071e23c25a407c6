// The two physics process inputs of support/eager_process_inputs.hpp lowered, published into a
// temporary directory, opened and decoded, with the execution manifest they were decoded against
// (the physics' colour accuracy, process id, expression and external PDG codes) and their
// process physics (support/eager_process_physics.hpp).
#pragma once

#include <vector>

#include "eager/plan/kernel_spec.hpp"
#include "eager/plan/plan_v3.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "records/process_physics.hpp"
#include "support/eager_lowering_input_builder.hpp"

namespace trindle::test {

struct DecodedEagerProcess {
  EagerPlanV3 plan;
  EagerV3ExecutionManifest manifest;
  ProcessPhysics physics;
};

DecodedEagerProcess lower_and_decode_eager_process(EagerLoweringInputBuilder input,
                                                   const std::vector<EagerPreparedKernel>& kernels,
                                                   ProcessPhysics physics);

DecodedEagerProcess decoded_phi3_process();
DecodedEagerProcess decoded_ee_mumu_process();

}  // namespace trindle::test
