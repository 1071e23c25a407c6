/*
 * Builds process seeds in two stages: plain input structs that a test can edit, then build() and
 * assemble(), which hand their fields to the library's own constructors. The anchor functions
 * share one two-helicity template and differ in slot, colour role, statistics, contract, family
 * and orientation. Inputs for a whole seed come either from the fixed three-leg sample or from a
 * list of anchors, whose permutation and pairing class are then derived from the anchors
 * themselves. Pairing endpoints repeat the slot and contract digest of their anchor, so the two
 * have to be changed together.
 */
#include "support/process_seed_fixture.hpp"

#include <utility>

namespace trindle::test {

Sha256Digest filled_digest(std::uint8_t byte) {
  Sha256Digest digest;
  digest.fill(byte);
  return digest;
}

Sha256Digest sample_quark_contract() { return filled_digest(0xc1); }
Sha256Digest sample_antiquark_contract() { return filled_digest(0xc2); }

SourceState sample_source_state(std::uint32_t state_index, std::int32_t helicity, SourceWavefunctionFamily family,
                                SourceOrientation orientation) {
  // The digests use the low byte of the index while the template ids use all of it. Index 1 gives
  // ids 11 and 21 and fill bytes 0x31, 0x41 and 0x51. Fill bytes overlap from index 16 on: its
  // source digest, 0x40, equals the current digest of index 0.
  const auto low = static_cast<std::uint8_t>(state_index);
  SourceState state;
  state.state_index = state_index;
  state.public_helicity = helicity;
  state.source_helicity = helicity;
  state.source_template_id = 10 + state_index;
  state.current_state_template_id = 20 + state_index;
  state.source_semantic_digest = filled_digest(static_cast<std::uint8_t>(0x30 + low));
  state.current_semantic_digest = filled_digest(static_cast<std::uint8_t>(0x40 + low));
  state.momentum_sign = 1;
  state.crossing_phase = ExactComplexRational::one();
  state.flavour_flow = {1};
  state.color_seed_proof_digest = filled_digest(static_cast<std::uint8_t>(0x50 + low));
  state.wavefunction_family = family;
  state.orientation = orientation;
  return state;
}

SourceAnchor SourceAnchorInputs::build() const {
  return new_source_anchor(source_slot, public_label, is_initial, color_role, is_fermion, pairing_contract_digest,
                           states);
}

namespace process_seed_fixture_parts {

SourceAnchorInputs two_helicity_anchor(std::uint32_t source_slot, SourceColorRole role, bool is_fermion,
                                       std::optional<Sha256Digest> contract, SourceWavefunctionFamily family,
                                       SourceOrientation orientation) {
  // The values are positional and must follow the member order of SourceAnchorInputs. State
  // indices restart at 0 in each anchor, so states of equal index in different anchors share
  // template ids and digests and differ at most in family and orientation.
  return {source_slot,
          source_slot + 1,
          source_slot < 2,
          role,
          is_fermion,
          contract,
          {sample_source_state(0, -1, family, orientation), sample_source_state(1, 1, family, orientation)}};
}

}  // namespace process_seed_fixture_parts

using process_seed_fixture_parts::two_helicity_anchor;

SourceAnchorInputs gluon_anchor(std::uint32_t source_slot) {
  return two_helicity_anchor(source_slot, SourceColorRole::Adjoint, false, std::nullopt,
                             SourceWavefunctionFamily::Vector, SourceOrientation::SelfConjugate);
}

SourceAnchorInputs quark_anchor(std::uint32_t source_slot) {
  return two_helicity_anchor(source_slot, SourceColorRole::Fundamental, true, sample_quark_contract(),
                             SourceWavefunctionFamily::DiracFermion, SourceOrientation::Particle);
}

SourceAnchorInputs antiquark_anchor(std::uint32_t source_slot) {
  return two_helicity_anchor(source_slot, SourceColorRole::Antifundamental, true, sample_antiquark_contract(),
                             SourceWavefunctionFamily::DiracFermion, SourceOrientation::Antiparticle);
}

SourceAnchorInputs photon_anchor(std::uint32_t source_slot) {
  return two_helicity_anchor(source_slot, SourceColorRole::Singlet, false, std::nullopt,
                             SourceWavefunctionFamily::Vector, SourceOrientation::SelfConjugate);
}

PairingClass PairingClassInputs::build() const {
  return new_pairing_class(species, species_digest, fundamental_endpoints, antifundamental_endpoints);
}

// Builds from copies and leaves the inputs unchanged, so one set of inputs can be edited and
// assembled again. Anchors and classes keep their list order.
OnTheFlyProcessSeed ProcessSeedInputs::assemble() const {
  std::vector<SourceAnchor> built_anchors;
  for (const SourceAnchorInputs& anchor : anchors) built_anchors.push_back(anchor.build());
  std::vector<PairingClass> built_classes;
  for (const PairingClassInputs& pairing_class : pairing_classes) built_classes.push_back(pairing_class.build());
  return assemble_process_seed(digests, normalization_convention, normalization_factor, std::move(built_anchors),
                               external_permutation, coupling_order_policy, coupling_hierarchies, coupling_limits,
                               std::move(built_classes));
}

PairingClassInputs sample_pairing_class() {
  // Slots 1 and 2 and their contracts match the quark and antiquark anchors of the sample inputs;
  // moving either anchor means changing its endpoint here.
  return {"q", filled_digest(0x71), {{1, sample_quark_contract()}}, {{2, sample_antiquark_contract()}}};
}

ProcessSeedInputs sample_process_seed_inputs() {
  ProcessSeedInputs inputs;
  inputs.digests = {filled_digest(0x01), filled_digest(0x02), filled_digest(0x03),
                    filled_digest(0x04), filled_digest(0x05), filled_digest(0x06)};
  inputs.normalization_convention = "raw";
  inputs.anchors = {gluon_anchor(0), quark_anchor(1), antiquark_anchor(2)};
  inputs.external_permutation = {1, 2, 0};
  inputs.coupling_order_policy = CouplingOrderPolicy::Explicit;
  inputs.coupling_hierarchies = {1, 2};
  inputs.coupling_limits = {std::nullopt, 2};
  inputs.pairing_classes = {sample_pairing_class()};
  return inputs;
}

OnTheFlyProcessSeed sample_process_seed() { return sample_process_seed_inputs().assemble(); }

ProcessSeedInputs process_seed_inputs_with(std::vector<SourceAnchorInputs> anchors) {
  ProcessSeedInputs inputs = sample_process_seed_inputs();
  // The sample's permutation {1, 2, 0} has to go first, since the loop appends one entry for each
  // given anchor.
  inputs.external_permutation.clear();
  PairingClassInputs quarks{"q", filled_digest(0x71), {}, {}};
  for (const SourceAnchorInputs& anchor : anchors) {
    inputs.external_permutation.push_back(anchor.source_slot);
    if (anchor.color_role == SourceColorRole::Fundamental) {
      // A fundamental or antifundamental anchor must carry a contract digest, because the optional
      // is dereferenced without a check. Adjoint and singlet anchors add no endpoint and may leave
      // it empty.
      quarks.fundamental_endpoints.push_back({anchor.source_slot, *anchor.pairing_contract_digest});
    } else if (anchor.color_role == SourceColorRole::Antifundamental) {
      quarks.antifundamental_endpoints.push_back({anchor.source_slot, *anchor.pairing_contract_digest});
    }
  }
  // Moved only after the loop, which still reads the anchors by reference.
  inputs.anchors = std::move(anchors);
  inputs.pairing_classes.clear();
  // One side is enough to keep the class, so a lone quark gives a class with no antifundamental
  // endpoints. With gluons and photons alone, the seed has no pairing class.
  if (!quarks.fundamental_endpoints.empty() || !quarks.antifundamental_endpoints.empty()) {
    inputs.pairing_classes.push_back(std::move(quarks));
  }
  return inputs;
}

OnTheFlyProcessSeed gluon_process_seed(std::uint32_t count) {
  std::vector<SourceAnchorInputs> anchors;
  for (std::uint32_t slot = 0; slot < count; ++slot) anchors.push_back(gluon_anchor(slot));
  return process_seed_inputs_with(std::move(anchors)).assemble();
}

}  // namespace trindle::test
