/*
 * Takes a lowering input through lowering, publication to a container file, reopening and
 * decoding, so the resulting plan has passed through the file form. The manifest is built from the
 * lowering outcome, the input's digest and the identity fields of the physics record, and the
 * decoder receives it with the container and the kernel records. The two named processes differ
 * just in the inputs they supply.
 */
#include "support/eager_decoded_process.hpp"

#include <filesystem>
#include <utility>

#include "engine/eager/publish/lower_and_publish.hpp"
#include "engine/eager/decode/decode_plan.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "json/record.hpp"
#include "kolvex/reader.hpp"
#include "support/eager_manifest_writer.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_process_physics.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

namespace {

std::string color_accuracy_name(ColorAccuracy accuracy) {
  // The null pointer serves to select the overload by type. The enumerator's value indexes the
  // name list, and `at` throws if it lies outside.
  return std::string(json_enum_spec(static_cast<const ColorAccuracy*>(nullptr)).names.at(static_cast<std::size_t>(accuracy)));
}

}  // namespace

DecodedEagerProcess lower_and_decode_eager_process(EagerLoweringInputBuilder input,
                                                   const std::vector<EagerPreparedKernel>& kernels,
                                                   ProcessPhysics physics) {
  // Declared before the container, so the directory is destroyed after it.
  TempDir dir;
  const std::filesystem::path path = dir / "eager-runtime.kolvex";
  const EagerLoweringOutcome lowered = lower_and_publish_eager(input.view(), path);
  std::vector<std::int32_t> pdgs;
  for (const ExternalParticle& particle : physics.external_particles) pdgs.push_back(particle.pdg);
  EagerV3ExecutionManifest manifest =
      eager_execution_manifest(lowered, eager_lowering_input_sha256(input), input.view().interactions.id.size(),
                               {physics.process_id, physics.process, color_accuracy_name(physics.color_accuracy), pdgs});
  const KolvexContainer container = open_kolvex_container(open_read(path), path, lowered.publication.file_sha256);
  EagerPlanV3 plan = decode_eager_plan_v3(container, manifest, kernels);
  // `physics` is moved out last, after the manifest has taken its identity fields.
  return {std::move(plan), std::move(manifest), std::move(physics)};
}

DecodedEagerProcess decoded_phi3_process() {
  return lower_and_decode_eager_process(phi3_eager_lowering_input(), phi3_eager_kernel_specs(), phi3_process_physics());
}

DecodedEagerProcess decoded_ee_mumu_process() {
  return lower_and_decode_eager_process(ee_mumu_eager_lowering_input(), ee_mumu_eager_kernel_specs(),
                                        ee_mumu_process_physics());
}

}  // namespace trindle::test
