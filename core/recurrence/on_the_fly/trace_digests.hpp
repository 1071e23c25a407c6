// The semantic digests that identify a query-local trace: one per live current (its current key
// digest), per transition (its contribution row) and per closure (its closure row and pairing-owner
// row); order-independent multisets over them; the owner digest binding the trace to its seed and
// query; and the structural proof and structural trace digests that sum it up. Two traces of the
// same work for the same query and seed have equal digests; any change of a current's identity, a
// contribution, a closure or the trace's shape changes them.
//
// Every digest is SHA-256 over its domain tag, one zero byte and its fields: integers little-endian,
// a list as its u64 count and its entries, an exact complex value as its four i128 (64 bytes), an
// optional u32 as its value with 0xFFFFFFFF for absence, an optional digest as a presence byte and
// the digest. A finished digest of 32 zero bytes is refused: InvalidArgument "semantic digest must
// not be all zero" (no prefix). Every other message reads "on-the-fly recurrence: " followed by the
// texts quoted below. Pure functions; a failure leaves nothing behind.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/pairing_owners.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_local_trace.hpp"
#include "recurrence/template/template_records.hpp"

namespace trindle {

struct QueryLocalCurrent;
struct QueryLocalClosure;

// The current key digest of `key`, its colour state looked up in `color_states` by ID: the
// context digest, the composite flag, the current-state template, the support, the momentum
// terms, the ancestry's spin state and pairs (a single zero count for an ancestry without pairs,
// whatever its variant), the flavour flow, the quantum-number flow, the coupling orders, the
// source binding (byte 0; or byte 1 and the source template), the propagator template (optional
// u32), then the colour state (shape kind, components, result ports; the single carrier is not
// absorbed). Integrity "selected on-the-fly current unexpectedly uses runtime source dispatch",
// "proof current color state is absent"; InvalidArgument "propagator template uses the reserved
// absent id" for a present template 0xFFFFFFFF, which would hash as absence.
Sha256Digest current_key_digest(const RecurrenceKey& key, std::span<const LCColorState> color_states);

// Each live current's ID with its current key digest, in the order of `live_current_ids`
// (ascending IDs of `currents`); the first failing current ends the call with its error.
std::vector<std::pair<std::uint32_t, Sha256Digest>> current_key_digests(
    std::span<const std::uint32_t> live_current_ids, std::span<const QueryLocalCurrent> currents,
    std::span<const LCColorState> color_states);

// The multiset digest of `items` under `tag`: the item count and the items sorted byte by byte,
// repeats kept, so that only the multiset counts, never the order.
Sha256Digest multiset_digest(std::string_view tag, std::vector<Sha256Digest> items);

// The row of one transition: the current key digests of its destination and its two parents, the
// contribution's transition template, result state template, quantum flow, colour contraction, LC
// witness ordinal, transition digest and input-exchange factor, then its coefficient. The parent
// columns are not absorbed.
Sha256Digest contribution_row_digest(const Sha256Digest& destination, const Sha256Digest& left_parent,
                                     const Sha256Digest& right_parent, const ContributionParentColumns& contribution,
                                     const ExactComplexRational& coefficient);

// The row of one closure: its parents' current key digests (left first), the closure template
// (`template_first_id`), the binding tag (optional u32), the second template ID and the witness ID,
// the aggregate coefficient and the component coefficients. InvalidArgument "closure word uses the
// reserved absent id" for a present binding tag 0xFFFFFFFF.
Sha256Digest closure_row_digest(const Sha256Digest& left_parent, const Sha256Digest& right_parent,
                                const QueryLocalClosure& closure);

// One closure's pairing-owner row: its closure row digest and its owner's optional digest.
Sha256Digest pairing_owner_row_digest(const Sha256Digest& closure_row, const DiscoveredPairingOwner& owner);

// The multiset of the closures' pairing-owner rows, closure i paired with owner i. Integrity
// "closure proof and pairing-owner domains have different sizes"; InvalidArgument "pairing-owner
// proof allocation failed: {reason}".
Sha256Digest closure_pairing_owner_multiset_digest(std::span<const Sha256Digest> closure_rows,
                                                   std::span<const DiscoveredPairingOwner> owners);

// The owner of a trace: the seed's and the query's semantic digests, the query's closure anchor and
// structural-selector digest, and the closure pairing-owner multiset digest.
Sha256Digest trace_owner_digest(const OnTheFlyProcessSeed& seed, const DecodedQuery& query,
                                const Sha256Digest& pairing_owner_multiset);

// The five counts of a trace's structural proof.
struct StructuralProofCounts {
  std::uint64_t live_current_count = 0;
  std::uint64_t live_contribution_count = 0;
  std::uint64_t live_closure_count = 0;
  std::uint64_t constructed_current_count = 0;
  std::uint64_t constructed_contribution_count = 0;
};

// The current, contribution and closure multisets, the owner digest, then the five counts, each
// narrowed as it is absorbed (InvalidArgument "structural proof count exceeds u32").
Sha256Digest structural_proof_digest(const Sha256Digest& current_multiset, const Sha256Digest& contribution_multiset,
                                     const Sha256Digest& closure_multiset, const Sha256Digest& owner,
                                     const StructuralProofCounts& counts);

// The seed's and the query's semantic digests, the structural proof digest, then the seven counts
// of `shape` in field order, each as a u32.
Sha256Digest structural_trace_digest(const Sha256Digest& seed_digest, const Sha256Digest& query_digest,
                                     const Sha256Digest& structural_proof, const TraceArenaShape& shape);

// The digest stored for `id` in `catalog`, whose row n must carry ID n. Integrity "{label} digest
// is absent" (no such row), "{label} digest catalog is not canonical" (the row carries another ID),
// "{label} digest is invalid: semantic digest must not be all zero".
Sha256Digest parse_digest_catalog(std::span<const TemplateDigestRecord> catalog, std::uint32_t id,
                                  std::string_view label);

}  // namespace trindle
