/*
 * Builds an on-the-fly process seed from the bottom up: states go into anchors, endpoints into
 * pairing classes, and anchors and classes into the assembled seed. The constructors take these
 * parts by value, check them and sort them where order matters; the first broken rule ends the
 * call through refuse. Assembly checks how the parts fit together, while the rules inside a state,
 * an anchor or a class are left to that part's own constructor. Digests are computed last, from
 * the sorted lists, so the order in which a caller supplies states, endpoints, anchors or classes
 * does not change them.
 */
#include "recurrence/on_the_fly/process_seed.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/schema.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"

namespace trindle {
namespace process_seed_rules {

// The largest u32. new_source_state refuses it in both template id fields, so a built state cannot
// hold the marker for a missing id; 0 stays an ordinary id.
constexpr std::uint32_t kMissingTemplateId = 4294967295U;

// Does not return, and callers depend on that: check_endpoints indexes the anchors directly after
// its range check, with no else branch.
[[noreturn]] void refuse(ErrorKind kind, std::string_view message) {
  fail(kind, "on-the-fly recurrence: {}", message);
}

// Neighbours with equal species in classes sorted by species.
bool has_repeated_pairing_species(std::span<const PairingClass> classes) {
  // Compares adjacent entries only, so the classes must be sorted first: species A, B, A would
  // pass unsorted.
  return std::ranges::adjacent_find(classes, {}, &PairingClass::species) != classes.end();
}

// Sorted endpoints with two neighbours on one slot.
bool repeats_endpoint_slot(std::span<const PairingEndpoint> endpoints) {
  return std::ranges::adjacent_find(endpoints, {}, &PairingEndpoint::source_slot) != endpoints.end();
}

// Must run before repeats_endpoint_slot, which sees a repeated slot only when its two endpoints
// are neighbours.
void sort_by_slot(std::vector<PairingEndpoint>& endpoints) {
  std::ranges::stable_sort(endpoints, {}, &PairingEndpoint::source_slot);
}

// The leading count marks where one list ends and the next begins. Without it, moving an endpoint
// from the end of the fundamental list to the start of the antifundamental one would leave the
// digested bytes the same.
void absorb_endpoints(SemanticDigestStream& stream, std::span<const PairingEndpoint> endpoints) {
  stream.u64(endpoints.size());
  for (const PairingEndpoint& endpoint : endpoints) {
    stream.u32(endpoint.source_slot);
    stream.digest(endpoint.contract_digest);
  }
}

// The byte length as u64, then the bytes.
void absorb_text(SemanticDigestStream& stream, std::string_view text) {
  // The length keeps the text apart from the bytes that follow it; an empty text adds just the
  // eight-byte zero.
  stream.u64(text.size());
  stream.bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void absorb_flag(SemanticDigestStream& stream, bool value) { stream.u8(value ? 1 : 0); }

// A byte 0 when absent, else a byte 1 and the value.
void absorb_optional_u32(SemanticDigestStream& stream, const std::optional<std::uint32_t>& value) {
  // The presence byte separates an absent value from a present 0, so a coupling limit of 0 and no
  // limit digest differently.
  absorb_flag(stream, value.has_value());
  if (value) stream.u32(*value);
}

// Takes in every field of the state in declaration order. A field added to SourceState has to be
// absorbed here too, or two states that differ in it alone would share a digest; moving a line
// changes the digest of existing seeds.
void absorb_state(SemanticDigestStream& stream, const SourceState& state) {
  stream.u32(state.state_index);
  stream.i32(state.public_helicity);
  stream.i32(state.source_helicity);
  stream.u32(state.source_template_id);
  stream.u32(state.current_state_template_id);
  stream.digest(state.source_semantic_digest);
  stream.digest(state.current_semantic_digest);
  stream.i32(state.momentum_sign);
  // Real numerator, real denominator, imaginary numerator, imaginary denominator, 16 bytes each.
  stream.exact(state.crossing_phase);
  stream.i32(state.spin_state);
  stream.i32(state.chirality);
  stream.u32_list(state.flavour_flow);
  stream.u32(state.quantum_number_flow_id);
  stream.digest(state.color_seed_proof_digest);
  stream.u8(static_cast<std::uint8_t>(state.wavefunction_family));
  stream.u8(static_cast<std::uint8_t>(state.orientation));
  absorb_optional_u32(stream, state.prepared_mass_parameter_slot);
}

void absorb_anchor(SemanticDigestStream& stream, const SourceAnchor& anchor) {
  stream.u32(anchor.source_slot);
  stream.u32(anchor.public_label);
  // Role, statistics, then the initial flag: not the payload's order.
  stream.u8(static_cast<std::uint8_t>(anchor.color_role));
  absorb_flag(stream, anchor.is_fermion);
  absorb_flag(stream, anchor.is_initial);
  absorb_flag(stream, anchor.pairing_contract_digest.has_value());
  if (anchor.pairing_contract_digest) stream.digest(*anchor.pairing_contract_digest);
  // States enter in the order held, which new_source_anchor has made ascending by state index.
  stream.u64(anchor.states.size());
  for (const SourceState& state : anchor.states) absorb_state(stream, state);
}

// The endpoints of one list of a class, in order, against the anchors and the slots that earlier
// endpoints of any class used.
void check_endpoints(std::span<const PairingEndpoint> endpoints, SourceColorRole role,
                     std::span<const SourceAnchor> anchors, std::vector<bool>& used) {
  for (const PairingEndpoint& endpoint : endpoints) {
    // The slot indexes both anchors and used, which has one entry per anchor, so this test has to
    // come before either access.
    if (endpoint.source_slot >= anchors.size()) {
      refuse(ErrorKind::InvalidArgument, "pairing endpoint is outside the source domain");
    }
    const SourceAnchor& anchor = anchors[endpoint.source_slot];
    // The presence test stands before the dereference of the optional digest. The used test
    // catches a slot claimed by two classes, which new_pairing_class cannot see because it looks
    // at one class at a time.
    if (anchor.color_role != role || !anchor.pairing_contract_digest ||
        *anchor.pairing_contract_digest != endpoint.contract_digest || used[endpoint.source_slot]) {
      refuse(ErrorKind::Integrity, "pairing endpoint role or source-contract identity is inconsistent");
    }
    // The mark outlives this call: later lists are checked against it, and assemble_process_seed
    // reads it at the end to find open-line anchors that no class named.
    used[endpoint.source_slot] = true;
  }
}

}  // namespace process_seed_rules

SourceState new_source_state(SourceState state) {
  using process_seed_rules::refuse;
  if (state.source_template_id == process_seed_rules::kMissingTemplateId ||
      state.current_state_template_id == process_seed_rules::kMissingTemplateId) {
    refuse(ErrorKind::InvalidArgument, "source state reserves the missing u32 sentinel");
  }
  if (state.momentum_sign != -1 && state.momentum_sign != 1) {
    refuse(ErrorKind::InvalidArgument, "source momentum sign must be -1 or +1");
  }
  // Both conditions share one message, so the error does not tell which of the two failed.
  if (state.crossing_phase.is_zero() || state.flavour_flow.empty()) {
    refuse(ErrorKind::InvalidArgument, "source state requires a nonzero crossing phase and flavour ancestry");
  }
  // Applies to Weyl and Dirac states; scalar, vector and spin-2 states may have any of the three
  // orientations.
  if (is_fermionic(state.wavefunction_family) && state.orientation == SourceOrientation::SelfConjugate) {
    refuse(ErrorKind::InvalidArgument, "fermion source state cannot have self-conjugate orientation");
  }
  // Trims spare capacity and leaves the values alone, so neither equality nor the digest is
  // affected.
  state.flavour_flow.shrink_to_fit();
  return state;
}

SourceAnchor new_source_anchor(std::uint32_t source_slot, std::uint32_t public_label, bool is_initial,
                               SourceColorRole color_role, bool is_fermion,
                               std::optional<Sha256Digest> pairing_contract_digest, std::vector<SourceState> states) {
  using process_seed_rules::refuse;
  if (states.empty()) refuse(ErrorKind::InvalidArgument, "source anchor has no concrete state");
  // Sorting brings equal indices together for the repeat check below. Gaps are allowed: indices 5,
  // 0, 2 become 0, 2, 5 and pass, while 2, 0, 2 is refused.
  std::ranges::stable_sort(states, {}, &SourceState::state_index);
  if (std::ranges::adjacent_find(states, {}, &SourceState::state_index) != states.end()) {
    refuse(ErrorKind::InvalidArgument, "source anchor repeats a state index");
  }
  for (const SourceState& state : states) {
    // An anchor cannot mix fermionic and other states, but Weyl and Dirac states may stand
    // together since both count as fermionic.
    if (is_fermionic(state.wavefunction_family) != is_fermion) {
      refuse(ErrorKind::InvalidArgument, "source anchor statistics disagree with its execution states");
    }
  }
  const bool endpoint = is_open_line_endpoint(color_role);
  // A Fundamental fermion with a contract digest passes, and so does a Singlet fermion without
  // one. A Fundamental boson fails on the first condition, and an Adjoint anchor with a digest
  // fails on the second.
  if ((endpoint && !is_fermion) || endpoint != pairing_contract_digest.has_value()) {
    refuse(ErrorKind::InvalidArgument, "open-line endpoint role requires one fermionic source contract");
  }
  states.shrink_to_fit();
  return {source_slot, public_label, is_initial, color_role, is_fermion, pairing_contract_digest, std::move(states)};
}

PairingClass new_pairing_class(std::string species, const Sha256Digest& species_digest,
                               std::vector<PairingEndpoint> fundamental_endpoints,
                               std::vector<PairingEndpoint> antifundamental_endpoints) {
  using namespace process_seed_rules;
  if (species.empty()) refuse(ErrorKind::InvalidArgument, "pairing class species identity is empty");
  sort_by_slot(fundamental_endpoints);
  sort_by_slot(antifundamental_endpoints);
  // The emptiness test on one list covers both, because the sizes must also match. A slot present
  // in both lists gets through here and is refused in assembly, where its anchor has one role and
  // so cannot match both.
  if (fundamental_endpoints.empty() || fundamental_endpoints.size() != antifundamental_endpoints.size() ||
      repeats_endpoint_slot(fundamental_endpoints) || repeats_endpoint_slot(antifundamental_endpoints)) {
    refuse(ErrorKind::InvalidArgument, "pairing class endpoints must be nonempty, balanced, and unique");
  }
  species.shrink_to_fit();
  fundamental_endpoints.shrink_to_fit();
  antifundamental_endpoints.shrink_to_fit();
  PairingClass pairing_class{std::move(species), species_digest, std::move(fundamental_endpoints),
                             std::move(antifundamental_endpoints), {}};
  // Comes after the sorts because the digest covers the endpoints in the order held. The empty
  // class_digest in the object is not read.
  pairing_class.class_digest = pairing_class_digest(pairing_class);
  return pairing_class;
}

Sha256Digest pairing_class_digest(const PairingClass& pairing_class) {
  SemanticDigestStream stream(schema::kOnTheFlyPairingClassDigestTag);
  process_seed_rules::absorb_text(stream, pairing_class.species);
  stream.digest(pairing_class.species_digest);
  process_seed_rules::absorb_endpoints(stream, pairing_class.fundamental_endpoints);
  process_seed_rules::absorb_endpoints(stream, pairing_class.antifundamental_endpoints);
  return stream.finish_semantic().bytes();
}

OnTheFlyProcessSeed assemble_process_seed(const ProcessSeedDigests& digests, std::string normalization_convention,
                                          const ExactComplexRational& normalization_factor,
                                          std::vector<SourceAnchor> source_anchors,
                                          std::vector<std::uint32_t> external_permutation,
                                          CouplingOrderPolicy coupling_order_policy,
                                          std::vector<std::uint32_t> coupling_hierarchies,
                                          std::vector<std::optional<std::uint32_t>> coupling_limits,
                                          std::vector<PairingClass> pairing_classes) {
  using namespace process_seed_rules;
  // The factor is checked and then dropped: the seed and its digest keep the convention text but
  // not the factor.
  if (!normalization_factor.is_one()) {
    refuse(ErrorKind::Integrity, "raw-amplitude seed normalization factor must be exact one");
  }
  if (normalization_convention.empty()) refuse(ErrorKind::InvalidArgument, "normalization convention is empty");

  constexpr std::string_view kNotDense = "source anchors must form a dense domain with at least two slots";
  if (source_anchors.size() < 2) refuse(ErrorKind::InvalidArgument, kNotDense);
  std::ranges::stable_sort(source_anchors, {}, &SourceAnchor::source_slot);
  // After the sort, position i must hold slot i, which rules out gaps and repeats at once: slots
  // 0, 2 fail at i = 1, and 0, 1, 1 fail at i = 2. From here on a slot can be used directly as an
  // index into the anchors.
  for (std::size_t i = 0; i < source_anchors.size(); ++i) {
    if (source_anchors[i].source_slot != i) refuse(ErrorKind::InvalidArgument, kNotDense);
  }

  // At least one model order is required, since nonempty limits of equal size imply nonempty
  // hierarchies. A weight of 0 is refused, whereas a limit may be absent or 0.
  if (coupling_limits.empty() || coupling_hierarchies.size() != coupling_limits.size() ||
      std::ranges::find(coupling_hierarchies, 0U) != coupling_hierarchies.end()) {
    refuse(ErrorKind::InvalidArgument,
           "on-the-fly coupling policy requires one positive hierarchy and optional hard cap per model order");
  }

  validate_permutation(external_permutation, source_anchors.size(), "external source permutation");

  // std::string orders by unsigned bytes, a proper prefix first.
  std::ranges::stable_sort(pairing_classes, {}, &PairingClass::species);
  if (has_repeated_pairing_species(pairing_classes)) {
    refuse(ErrorKind::InvalidArgument, "pairing class repeats a species identity");
  }

  // One flag per slot, shared by both lists of all classes, so that a slot can be claimed once in
  // the whole seed.
  std::vector<bool> used(source_anchors.size(), false);
  for (const PairingClass& pairing_class : pairing_classes) {
    check_endpoints(pairing_class.fundamental_endpoints, SourceColorRole::Fundamental, source_anchors, used);
    check_endpoints(pairing_class.antifundamental_endpoints, SourceColorRole::Antifundamental, source_anchors, used);
  }
  for (const SourceAnchor& anchor : source_anchors) {
    // The converse of check_endpoints: that call showed each listed endpoint to be valid, and this
    // loop shows that none is missing. With roles Fundamental, Antifundamental, Singlet and no
    // classes, slot 0 is an open-line endpoint with its flag still false, so the seed is refused.
    if (used[anchor.source_slot] != is_open_line_endpoint(anchor.color_role)) {
      refuse(ErrorKind::Integrity, "pairing classes do not cover every open-line endpoint exactly once");
    }
  }

  normalization_convention.shrink_to_fit();
  source_anchors.shrink_to_fit();
  external_permutation.shrink_to_fit();
  coupling_hierarchies.shrink_to_fit();
  coupling_limits.shrink_to_fit();
  pairing_classes.shrink_to_fit();
  // Members are filled by position. The six leading digests have one type, so swapping two of them
  // would compile and silently change what the seed identifies.
  OnTheFlyProcessSeed seed{digests.process_digest,
                           digests.compiled_model_digest,
                           digests.recurrence_template_catalog_digest,
                           digests.prepared_kernel_pack_digest,
                           digests.recurrence_direct_template_catalog_digest,
                           digests.normalization_semantic_digest,
                           std::move(normalization_convention),
                           std::move(source_anchors),
                           std::move(external_permutation),
                           coupling_order_policy,
                           std::move(coupling_hierarchies),
                           std::move(coupling_limits),
                           std::move(pairing_classes),
                           {}};
  // Needs the finished seed, since it reads the sorted anchors and the class digests; the still
  // empty semantic_digest is not among its inputs.
  seed.semantic_digest = process_seed_semantic_digest(seed);
  return seed;
}

Sha256Digest process_seed_semantic_digest(const OnTheFlyProcessSeed& seed) {
  using namespace process_seed_rules;
  SemanticDigestStream stream(schema::kOnTheFlyProcessSeedDigestTag);
  stream.digest(seed.process_digest);
  stream.digest(seed.compiled_model_digest);
  stream.digest(seed.recurrence_template_catalog_digest);
  stream.digest(seed.prepared_kernel_pack_digest);
  stream.digest(seed.recurrence_direct_template_catalog_digest);
  stream.digest(seed.normalization_semantic_digest);
  absorb_text(stream, seed.normalization_convention);
  stream.u64(seed.source_anchors.size());
  for (const SourceAnchor& anchor : seed.source_anchors) absorb_anchor(stream, anchor);
  stream.u32_list(seed.external_permutation);
  stream.u8(static_cast<std::uint8_t>(seed.coupling_order_policy));
  // The row count is the hierarchies'; the rows run to the shorter list.
  stream.u64(seed.coupling_hierarchies.size());
  // Both lists have the same length in an assembled seed; the minimum keeps the loop within bounds
  // for a seed filled in by other means.
  const std::size_t rows = std::min(seed.coupling_hierarchies.size(), seed.coupling_limits.size());
  for (std::size_t i = 0; i < rows; ++i) {
    stream.u32(seed.coupling_hierarchies[i]);
    absorb_optional_u32(stream, seed.coupling_limits[i]);
  }
  stream.u64(seed.pairing_classes.size());
  // The class's contents count only through class_digest, so a class changed after construction
  // needs that digest recomputed before this one.
  for (const PairingClass& pairing_class : seed.pairing_classes) stream.digest(pairing_class.class_digest);
  return stream.finish_semantic().bytes();
}

}  // namespace trindle
