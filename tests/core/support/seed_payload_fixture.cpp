/*
 * Builds two sets of seed inputs from repeated-byte digests, so that each field can be told apart
 * in an encoded payload. The larger set creates its anchors first and then adds what refers to
 * them by slot: a second state, the permutation and the pairing classes. The smaller one sets
 * neither pairing classes nor a coupling-order policy.
 */
#include "support/seed_payload_fixture.hpp"

namespace trindle::test::seed_payload {

ProcessSeedInputs sample_inputs() {
  using Family = SourceWavefunctionFamily;
  using Orientation = SourceOrientation;
  ProcessSeedInputs inputs;
  inputs.digests = {filled_digest(0x01), filled_digest(0x02), filled_digest(0x03),
                    filled_digest(0x04), filled_digest(0x05), filled_digest(0x06)};
  inputs.normalization_convention = "raw";
  // The slot drives label, side and contract: slot 2 gives label 102, not initial, contract bytes
  // 0x42.
  const auto quark = [](std::uint32_t slot, SourceColorRole role, Family family, Orientation orientation) {
    return SourceAnchorInputs{slot,
                              100 + slot,
                              slot < 2,
                              role,
                              true,
                              filled_digest(static_cast<std::uint8_t>(0x40 + slot)),
                              {sample_source_state(0, -1, family, orientation)}};
  };
  inputs.anchors = {quark(0, SourceColorRole::Fundamental, Family::WeylFermion, Orientation::Particle),
                    quark(1, SourceColorRole::Antifundamental, Family::DiracFermion, Orientation::Antiparticle),
                    quark(2, SourceColorRole::Fundamental, Family::WeylFermion, Orientation::Particle),
                    quark(3, SourceColorRole::Antifundamental, Family::WeylFermion, Orientation::Antiparticle),
                    {4, 104, false, SourceColorRole::Adjoint, false, std::nullopt,
                     {sample_source_state(0, -1, Family::Vector, Orientation::SelfConjugate)}}};
  SourceState massive = sample_source_state(3, 1, Family::DiracFermion, Orientation::Antiparticle);
  massive.prepared_mass_parameter_slot = 0;
  // Slot 1 now holds state indices 0 and 3, so an index is not a position in the list.
  inputs.anchors[1].states.push_back(massive);
  // Position 0 takes slot 4, then slots 0 to 3 follow. This shift differs from its inverse, unlike
  // the swap in `two_gluon_inputs`.
  inputs.external_permutation = {4, 0, 1, 2, 3};
  inputs.coupling_order_policy = CouplingOrderPolicy::Explicit;
  // Hierarchies and limits run in parallel: the first order has hierarchy 1 and no cap, the second
  // hierarchy 2 and cap 4.
  inputs.coupling_hierarchies = {1, 2};
  inputs.coupling_limits = {std::nullopt, 4};
  // Each slot's digest must repeat its anchor's contract, such as 0x41 for slot 1.
  inputs.pairing_classes = {{"a", filled_digest(0x61), {{0, filled_digest(0x40)}}, {{1, filled_digest(0x41)}}},
                            {"b", filled_digest(0x62), {{2, filled_digest(0x42)}}, {{3, filled_digest(0x43)}}}};
  return inputs;
}

ProcessSeedInputs two_gluon_inputs() {
  ProcessSeedInputs inputs;
  inputs.digests = {filled_digest(0x0A), filled_digest(0x02), filled_digest(0x03),
                    filled_digest(0x04), filled_digest(0x05), filled_digest(0x06)};
  inputs.normalization_convention = "raw";
  for (std::uint32_t slot = 0; slot < 2; ++slot) {
    inputs.anchors.push_back({slot, 7 + slot, slot == 0, SourceColorRole::Adjoint, false, std::nullopt,
                              {sample_source_state(0, -1, SourceWavefunctionFamily::Vector,
                                                   SourceOrientation::SelfConjugate)}});
  }
  inputs.external_permutation = {1, 0};
  inputs.coupling_hierarchies = {1};
  inputs.coupling_limits = {std::nullopt};
  return inputs;
}

}  // namespace trindle::test::seed_payload
