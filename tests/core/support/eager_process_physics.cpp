/*
 * Builds the physics records of two colourless 2 -> 2 processes and turns a record into its JSON
 * text. One shared builder fills what the two have in common, and each public function hands it
 * just the leg names, PDG codes, helicity rows and model parameters. Helicities must be filled
 * before the reduction, because the groups are made by walking the helicity entries already in the
 * record. Helicities, groups and the colour flow refer to each other by string id, so an id has to
 * change everywhere at once.
 */
#include "support/eager_process_physics.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/physics/physics_json.hpp"
#include "support/eager_process_inputs.hpp"

namespace trindle::test {
// The helpers under a name of their own: test sources are compiled in unity batches.
namespace process_physics_detail {
namespace {

// A leading-colour 2 -> 2 process of colourless legs: `names` and `pdgs` in leg order, one
// computed helicity per entry of `helicities`, each the reduction group of the same number.
ProcessPhysics colorless_two_to_two(std::string_view process_id, std::string_view process,
                                    const std::array<std::string_view, 4>& names,
                                    const std::array<std::int32_t, 4>& pdgs,
                                    const std::vector<std::vector<std::int32_t>>& helicities,
                                    std::vector<ModelParameter> parameters) {
  ProcessPhysics physics;
  physics.schema_version = 1;
  physics.kind = "velmorra-resolved-physics";
  physics.process_id = process_id;
  physics.process = process;
  physics.color_accuracy = ColorAccuracy::Lc;
  physics.coverage = {"complete", "complete", "physical-lc-flows", 0};
  for (std::uint64_t i = 0; i < names.size(); ++i) {
    // Index and momentum slot count from 0 and the label from 1: the third leg gets index 2, label
    // 3, slot 2 and the role Final.
    physics.external_particles.push_back({i, i + 1, std::string(names[i]), pdgs[i],
                                          i < 2 ? ParticleRole::Initial : ParticleRole::Final, i,
                                          {"E", "px", "py", "pz"}});
  }
  for (std::uint64_t h = 0; h < helicities.size(); ++h) {
    const std::string id = fmt::format("h{}", h);
    // The id is given twice because each helicity is its own representative, with coefficient 1.0.
    physics.helicities.push_back({id, h, helicities[h], true, false, id, 1.0});
  }
  physics.color_components.push_back(LcColorFlow{"singlet", 0, {}, true, "singlet", 1.0});
  physics.reduction = {ReductionKind::LcDiagonal, {}};
  // Coherent group h of the plan is helicity h in the singlet.
  for (const Helicity& helicity : physics.helicities) {
    // Helicity index 3 gives "group:3", which pairs h3 with the singlet and lists those two as its
    // only contents.
    physics.reduction.groups.push_back(
        {fmt::format("group:{}", helicity.index), helicity.id, "singlet", {helicity.id}, {"singlet"}});
  }
  physics.model_parameters = std::move(parameters);
  physics.selectors = {true, true, false};
  return physics;
}

}  // namespace
}  // namespace process_physics_detail

ProcessPhysics phi3_process_physics() {
  using namespace phi3;
  return process_physics_detail::colorless_two_to_two(
      kProcessId, kProcess, {"phi", "phi", "phi", "phi"}, {kPhiPdg, kPhiPdg, kPhiPdg, kPhiPdg}, {{0, 0, 0, 0}},
      {{"g", ParameterKind::External, 2.0, 0.0, true}, {"m", ParameterKind::Mass, 0.5, 0.0, true}});
}

ProcessPhysics ee_mumu_process_physics() {
  using namespace ee_mumu;
  std::vector<std::vector<std::int32_t>> helicities;
  for (std::uint32_t r = 0; r < kConfigurationCount; ++r) {
    // The second argument is the leg number from 1, so each row follows the leg order of the names
    // below.
    helicities.push_back({helicity(r, 1), helicity(r, 2), helicity(r, 3), helicity(r, 4)});
  }
  return process_physics_detail::colorless_two_to_two(kProcessId, kProcess, {"e+", "e-", "mu+", "mu-"}, kLegPdgs,
                                                      helicities, {{"e", ParameterKind::External, 0.5, 0.0, true}});
}

std::string process_physics_text(const ProcessPhysics& physics) { return write_physics_json(physics); }

}  // namespace trindle::test
