// A small on-the-fly process seed for tests, and the inputs it is built from, so that a test can
// change one of them and build again: a gluon-like adjoint vector (slot 0) and a quark pair, the
// quark (slot 1) and the antiquark (slot 2), joined by one pairing class of species "q".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"

namespace trindle::test {

// 32 bytes of `byte`.
Sha256Digest filled_digest(std::uint8_t byte);

// The pairing contract digests of the sample's quark and antiquark.
Sha256Digest sample_quark_contract();
Sha256Digest sample_antiquark_contract();

// A valid state: both helicities `helicity`, phase 1, flavour flow {1}, template ids and digests
// derived from the index, no mass slot.
SourceState sample_source_state(std::uint32_t state_index, std::int32_t helicity, SourceWavefunctionFamily family,
                                SourceOrientation orientation);

// The arguments of new_source_anchor.
struct SourceAnchorInputs {
  std::uint32_t source_slot = 0;
  std::uint32_t public_label = 0;
  bool is_initial = false;
  SourceColorRole color_role = SourceColorRole::Singlet;
  bool is_fermion = false;
  std::optional<Sha256Digest> pairing_contract_digest;
  std::vector<SourceState> states;

  SourceAnchor build() const;
};

// Helicities -1 (state 0) and +1 (state 1) each, public label slot + 1, initial on slots 0 and 1.
// The gluon is a self-conjugate vector, the quark a Dirac particle and the antiquark a Dirac
// antiparticle, each of the pair with its sample contract.
SourceAnchorInputs gluon_anchor(std::uint32_t source_slot);
SourceAnchorInputs quark_anchor(std::uint32_t source_slot);
SourceAnchorInputs antiquark_anchor(std::uint32_t source_slot);
// A colourless self-conjugate vector with the gluon's helicities and label.
SourceAnchorInputs photon_anchor(std::uint32_t source_slot);

// The arguments of new_pairing_class.
struct PairingClassInputs {
  std::string species;
  Sha256Digest species_digest{};
  std::vector<PairingEndpoint> fundamental_endpoints;
  std::vector<PairingEndpoint> antifundamental_endpoints;

  PairingClass build() const;
};

// The arguments of assemble_process_seed, the anchors and classes built on assembly.
struct ProcessSeedInputs {
  ProcessSeedDigests digests;
  std::string normalization_convention;
  ExactComplexRational normalization_factor = ExactComplexRational::one();
  std::vector<SourceAnchorInputs> anchors;
  std::vector<std::uint32_t> external_permutation;
  CouplingOrderPolicy coupling_order_policy = CouplingOrderPolicy::Minimal;
  std::vector<std::uint32_t> coupling_hierarchies;
  std::vector<std::optional<std::uint32_t>> coupling_limits;
  std::vector<PairingClassInputs> pairing_classes;

  OnTheFlyProcessSeed assemble() const;
};

// Species "q": the quark at slot 1, the antiquark at slot 2.
PairingClassInputs sample_pairing_class();
// Gluon, quark, antiquark in slot order; permutation {1, 2, 0}; an explicit policy of two orders,
// hierarchies {1, 2} and limits {none, 2}; the sample class; convention "raw".
ProcessSeedInputs sample_process_seed_inputs();
OnTheFlyProcessSeed sample_process_seed();
// The sample's digests, coupling policy and convention around `anchors` (slots 0, 1, ... in
// order), with the identity permutation and, when there are quarks or antiquarks, one class "q"
// holding all of them.
ProcessSeedInputs process_seed_inputs_with(std::vector<SourceAnchorInputs> anchors);
// `count` gluons in slots 0 ... count - 1 (labels 1 ... count, helicities -1 and +1 each).
OnTheFlyProcessSeed gluon_process_seed(std::uint32_t count);

}  // namespace trindle::test
