// The on-the-fly process seed: everything the on-the-fly runtime needs to know about one process
// before it constructs any query (its identity digests, its external source anchors with their
// concrete states, the external gather permutation, the coupling-order policy and the fermion
// pairing classes). Seeds are valid only through their constructors, which every decoded or built
// seed passes; the seed's semantic digest and each pairing class's digest are computed by them and
// never stored in the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"

namespace trindle {

// Each stored as one byte, the byte its code.
enum class SourceColorRole : std::uint8_t { Singlet = 0, Fundamental = 1, Antifundamental = 2, Adjoint = 3 };
enum class SourceWavefunctionFamily : std::uint8_t { Scalar = 0, WeylFermion = 1, DiracFermion = 2, Vector = 3, Spin2 = 4 };
enum class SourceOrientation : std::uint8_t { Particle = 0, Antiparticle = 1, SelfConjugate = 2 };
enum class CouplingOrderPolicy : std::uint8_t { Minimal = 0, Explicit = 1 };

constexpr bool is_fermionic(SourceWavefunctionFamily family) noexcept {
  return family == SourceWavefunctionFamily::WeylFermion || family == SourceWavefunctionFamily::DiracFermion;
}
constexpr bool is_open_line_endpoint(SourceColorRole role) noexcept {
  return role == SourceColorRole::Fundamental || role == SourceColorRole::Antifundamental;
}

// One concrete execution state of a source.
struct SourceState {
  std::uint32_t state_index = 0;
  std::int32_t public_helicity = 0;
  std::int32_t source_helicity = 0;
  std::uint32_t source_template_id = 0;         // never 4294967295
  std::uint32_t current_state_template_id = 0;  // never 4294967295
  Sha256Digest source_semantic_digest{};
  Sha256Digest current_semantic_digest{};
  std::int32_t momentum_sign = 1;  // -1 or +1
  ExactComplexRational crossing_phase;  // nonzero
  std::int32_t spin_state = 0;
  std::int32_t chirality = 0;
  std::vector<std::uint32_t> flavour_flow;  // nonempty
  std::uint32_t quantum_number_flow_id = 0;
  Sha256Digest color_seed_proof_digest{};
  SourceWavefunctionFamily wavefunction_family = SourceWavefunctionFamily::Scalar;
  SourceOrientation orientation = SourceOrientation::Particle;
  std::optional<std::uint32_t> prepared_mass_parameter_slot;

  friend bool operator==(const SourceState&, const SourceState&) = default;
};

// One external source slot: its position in the seed's anchors is its slot.
struct SourceAnchor {
  std::uint32_t source_slot = 0;
  std::uint32_t public_label = 0;
  bool is_initial = false;
  SourceColorRole color_role = SourceColorRole::Singlet;
  bool is_fermion = false;
  // Present exactly for the open-line endpoint roles.
  std::optional<Sha256Digest> pairing_contract_digest;
  std::vector<SourceState> states;  // nonempty, strictly increasing by state index

  friend bool operator==(const SourceAnchor&, const SourceAnchor&) = default;
};

struct PairingEndpoint {
  std::uint32_t source_slot = 0;
  Sha256Digest contract_digest{};

  friend bool operator==(const PairingEndpoint&, const PairingEndpoint&) = default;
};

struct PairingClass {
  std::string species;  // nonempty, unique within the seed
  Sha256Digest species_digest{};
  std::vector<PairingEndpoint> fundamental_endpoints;      // by source slot, nonempty, no slot twice
  std::vector<PairingEndpoint> antifundamental_endpoints;  // the same rules, as many
  Sha256Digest class_digest{};                             // computed, never stored

  friend bool operator==(const PairingClass&, const PairingClass&) = default;
};

// Row i of the coupling policy: the hierarchy weight of model coupling order i and its optional
// explicit limit.
struct CouplingPolicyRow {
  std::uint32_t hierarchy = 0;
  std::optional<std::uint32_t> limit;

  friend bool operator==(const CouplingPolicyRow&, const CouplingPolicyRow&) = default;
};

struct OnTheFlyProcessSeed {
  Sha256Digest process_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest recurrence_template_catalog_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  Sha256Digest recurrence_direct_template_catalog_digest{};
  Sha256Digest normalization_semantic_digest{};
  std::string normalization_convention;  // nonempty
  std::vector<SourceAnchor> source_anchors;  // slot order 0, 1, 2, ..., at least two
  // Entry s is the public slot of source slot s: a bijection of the anchors' slots.
  std::vector<std::uint32_t> external_permutation;
  CouplingOrderPolicy coupling_order_policy = CouplingOrderPolicy::Minimal;
  std::vector<std::uint32_t> coupling_hierarchies;            // one positive weight per model coupling order
  std::vector<std::optional<std::uint32_t>> coupling_limits;  // as many, each an optional hard cap
  std::vector<PairingClass> pairing_classes;                  // strictly increasing species
  Sha256Digest semantic_digest{};                             // computed, never stored

  friend bool operator==(const OnTheFlyProcessSeed&, const OnTheFlyProcessSeed&) = default;
};

// The six identity digests at the head of a seed.
struct ProcessSeedDigests {
  Sha256Digest process_digest{};
  Sha256Digest compiled_model_digest{};
  Sha256Digest recurrence_template_catalog_digest{};
  Sha256Digest prepared_kernel_pack_digest{};
  Sha256Digest recurrence_direct_template_catalog_digest{};
  Sha256Digest normalization_semantic_digest{};
};

// The constructors through which every seed passes, each checking its rules in a fixed order and
// reporting the first violation ("on-the-fly recurrence: ..." InvalidArgument or Integrity; an
// all-zero digest "semantic digest must not be all zero").
SourceState new_source_state(SourceState state);
// The states sorted by state index.
SourceAnchor new_source_anchor(std::uint32_t source_slot, std::uint32_t public_label, bool is_initial,
                               SourceColorRole color_role, bool is_fermion,
                               std::optional<Sha256Digest> pairing_contract_digest, std::vector<SourceState> states);
// Both endpoint lists sorted by source slot; the class digest computed.
PairingClass new_pairing_class(std::string species, const Sha256Digest& species_digest,
                               std::vector<PairingEndpoint> fundamental_endpoints,
                               std::vector<PairingEndpoint> antifundamental_endpoints);
// The class's species and endpoints under the pairing-class tag, the endpoints in the order held
// (by slot, as new_pairing_class leaves them).
Sha256Digest pairing_class_digest(const PairingClass& pairing_class);
// The anchors sorted by slot, the classes by species; the semantic digest computed. The
// normalization factor must be exactly one (raw amplitudes).
OnTheFlyProcessSeed assemble_process_seed(const ProcessSeedDigests& digests, std::string normalization_convention,
                                          const ExactComplexRational& normalization_factor,
                                          std::vector<SourceAnchor> source_anchors,
                                          std::vector<std::uint32_t> external_permutation,
                                          CouplingOrderPolicy coupling_order_policy,
                                          std::vector<std::uint32_t> coupling_hierarchies,
                                          std::vector<std::optional<std::uint32_t>> coupling_limits,
                                          std::vector<PairingClass> pairing_classes);
// Everything the seed holds but its own digest, anchors and classes in the order held, each
// class by its class digest.
Sha256Digest process_seed_semantic_digest(const OnTheFlyProcessSeed& seed);

}  // namespace trindle
