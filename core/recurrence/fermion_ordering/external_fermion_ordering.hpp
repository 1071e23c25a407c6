// The fermion bookkeeping of recurrence construction. Colour-singlet external fermions stay in
// canonical source order through an anticommutation sign on every parent pair; coloured fermions
// are joined into fermion lines by the rules of the fermion-pairing tables, each current carrying
// the ordered set of rules its source support admits (its pairing lineage), and a closure taking
// the one rule both parents admit whose lines come first.
//
// Pure functions over read-only inputs, safe to call from several threads at once. Every error is
// InvalidArgument, unprefixed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "records/particle_identity.hpp"  // ParticleOrientation
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/process/fermion_pairing_tables.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

// The ordering context of a process: one flag byte per external source slot, 1 for a source whose
// order the parity rule tracks (the colour-singlet fermionic sources), 0 otherwise; only the lowest
// bit of a flag counts. `active` when at least one flag is set.
struct ExternalFermionOrdering {
  std::vector<std::uint8_t> flags;
  bool active = false;

  static ExternalFermionOrdering from_flags(std::vector<std::uint8_t> flags);
};

// +1 or -1 for combining the current of state `left_state` with support `left_support` and the
// current of state `right_state` with support `right_support` (source slots, in the parents' own
// order). An inactive context gives +1 without any check. Otherwise the product of
//  - the parity (-1)^N, N the number of flagged pairs (p of the left support, q of the right)
//    with q < p; every left slot must have a flag ("fermion-ordering source slot is absent"),
//  - for two fermion states, a colour and orientation factor: +1 for two coloured (3 or -3)
//    fermions, for two singlets -1 when left is the particle and right the antiparticle, +1 the
//    other way round.
// Checks, in order: "fermion-ordering left current state is absent", "fermion-ordering right
// current state is absent", the source slots, "unsupported particle statistics {}" (left, then
// right), then for two fermions "external-fermion ordering does not support fermion color
// representation {}" (a left value that is not 3, -3 or 1 first), "external-fermion ordering
// encountered mixed color-sign ownership", the orientations as decode_current_orientation reads
// them (left, then right), "external-fermion ordering does not support self-conjugate fermion
// currents" and "external-fermion ordering requires opposite Dirac orientations".
// Allocates nothing unless it fails.
ExactComplexRational external_fermion_ordering_sign(std::span<const TemplateStateView> states, std::uint32_t left_state,
                                                    std::uint32_t right_state,
                                                    std::span<const std::uint32_t> left_support,
                                                    std::span<const std::uint32_t> right_support,
                                                    const ExternalFermionOrdering& ordering);

// 0 particle, 1 antiparticle, 2 self-conjugate; "unsupported current orientation {}" otherwise.
ParticleOrientation decode_current_orientation(std::uint8_t value);

// The pairing lineage of a current of state `state` over the source slots `support`: the IDs of
// the rules, in ascending order, under which exactly one fermion line leaves the support when the
// state is a coloured fermion (statistics 1, colour not 1), and no line leaves it otherwise.
// Empty without tables (`tables` null), with nothing checked. "pairing support references an
// absent current state", then each rule's line range under the label "fermion pairing rule
// endpoint pairs".
std::vector<std::uint32_t> fermion_pairing_endpoint_pairs_for_sources(const FermionPairingTables* tables,
                                                                      std::span<const TemplateStateView> states,
                                                                      std::uint32_t state,
                                                                      std::span<const std::uint32_t> support);

// The pairing rule of a closure of the currents `left` and `right`, given the lineage of every
// current (ascending rule IDs): of the rules both lineages hold, the one whose lines are smallest
// in lexicographic order (the smaller ID among equal lists). Returns that rule ID alone, or
// nothing when neither tables nor common rules exist. Errors: "closure pairing proof left parent
// is absent", "closure pairing proof right parent is absent"; without tables "closure realizes
// fermion pairings without a pairing catalog" for common rules; with tables "closure parent
// lineage references absent pairing rule {}" for an ID whose row is missing or carries another
// ID, the line-range errors, and "closure parent lineage realizes no fermion pairing rule" when
// nothing is common.
std::vector<std::uint32_t> fermion_pairing_endpoint_pairs(std::span<const std::vector<std::uint32_t>> lineages,
                                                          std::uint32_t left, std::uint32_t right,
                                                          const FermionPairingTables* tables);

// The same choice among `common`, the rules both parents' lineages hold (ascending), the parents
// already found.
std::vector<std::uint32_t> select_closure_pairing_rule(std::span<const std::uint32_t> common,
                                                       const FermionPairingTables* tables);

}  // namespace trindle
