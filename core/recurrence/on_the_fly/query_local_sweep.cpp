/*
 * Grows a query's table of currents by support size, from 2 up to one less than the number of
 * source anchors. At each size, pairs of earlier currents with disjoint supports are matched to
 * transition templates; a match that passes the filters adds contributions to the current with the
 * resulting key, appending that current when the key is new. The stage passes then run on the
 * table, and only after them are the new currents entered in the support-size index from which
 * later stages draw parents. The closure anchor's own current is never a parent. The table, key
 * index and colour states belong to the caller and are changed in place, so a failure midway
 * leaves them partly grown.
 */
#include "recurrence/on_the_fly/query_local_sweep.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "common/error.hpp"
#include "recurrence/color/lc_witness.hpp"
#include "recurrence/construct/contribution_reflection_proofs.hpp"
#include "recurrence/construct/current_reflection_proofs.hpp"
#include "recurrence/construct/momentum_terms.hpp"
#include "recurrence/construct/stage_helpers.hpp"
#include "recurrence/contact_orbit_owner/staged_contributions.hpp"
#include "recurrence/fermion_ordering/external_fermion_ordering.hpp"
#include "recurrence/on_the_fly/on_the_fly_support.hpp"
#include "recurrence/on_the_fly/pairing_lineages.hpp"
#include "recurrence/on_the_fly/stage_passes.hpp"
#include "recurrence/on_the_fly/transition_factors.hpp"

namespace trindle {
namespace query_local_sweep_detail {

// The slots must be in ascending order, as binary search requires.
bool support_contains(std::span<const std::uint32_t> support, std::uint32_t slot) {
  return std::ranges::binary_search(support, slot);
}

// Whether two ascending slot lists share a slot (a simultaneous walk).
bool supports_overlap(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return true;
    // The smaller slot cannot turn up later in the other list, whose remaining slots are larger,
    // so it can be dropped. For {0, 3} and {1, 3} the walk drops 0, then 1, and meets at 3.
    if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

// A parent meets a transition's required helicity when it carries it, or when it is a source of
// the all-flow union whose helicity is not fixed yet.
bool helicity_admits(const RecurrenceKey& parent, std::int32_t required) noexcept {
  const HelicityAncestry& identity = parent.helicity_ancestry();
  // The lowest int32 marks a helicity that is not fixed yet. A composite gets no such pass and has
  // to match the required value exactly.
  if (!parent.is_composite() && identity.layout == RecurrenceStrategy::AllFlowUnion &&
      identity.spin_state == std::numeric_limits<std::int32_t>::min()) {
    return true;
  }
  return identity.spin_state == required;
}

// std::vector<bool> packs its flags into bits and has no contiguous array to hand over, so each
// flag is copied into a byte of its own.
std::vector<std::uint8_t> ordering_flags(const std::vector<bool>& flags) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(flags.size());
  for (const bool flag : flags) bytes.push_back(flag ? 1 : 0);
  return bytes;
}

// One run of the sweep over one query's table.
class QueryLocalSweep {
 public:
  // Most arguments are kept by reference and must outlive the object. The number of source anchors
  // is fixed here and bounds both the stages and the support sizes.
  QueryLocalSweep(const OnTheFlyProcessSeed& seed, const QueryLocalSweepTables& topology,
                  const QueryLocalSweepQuery& query, DynamicLcColorStateInterner& color_states,
                  std::vector<QueryLocalCurrent>& currents, QueryLocalKeyIndex& keys, QueryLocalSweepCounts* counts)
      : seed_(seed),
        topology_(topology),
        tables_(topology.tables),
        query_(query),
        color_states_(color_states),
        currents_(currents),
        keys_(keys),
        counts_(counts),
        n_(seed.source_anchors.size()),
        index_(seed.source_anchors.size()),
        fermion_ordering_(
            ExternalFermionOrdering::from_flags(ordering_flags(topology.tables.fermion_ordering_flags))) {}

  // Enters the initial table in the index and checks it, then runs the stages in ascending size,
  // since a stage finds its parents only among currents already registered.
  void run() {
    if (query_.closure_anchor >= n_) {
      fail(ErrorKind::InvalidArgument,
           "on-the-fly recurrence: query closure anchor is outside the forward source domain");
    }
    std::size_t anchor_currents = 0;
    for (std::size_t id = 0; id < currents_.size(); ++id) {
      const RecurrenceKey& key = currents_[id].key;
      const std::span<const std::uint32_t> support = key.support_source_slots();
      const bool holds_anchor = support_contains(support, query_.closure_anchor);
      // The anchor's slot may appear only in a source current of its own. A larger support holding
      // it would bring the anchor into the products that the sweep builds.
      if (holds_anchor) {
        if (support.size() != 1 || key.is_composite()) {
          fail(ErrorKind::Integrity,
               "on-the-fly recurrence: initial forward domain contains a non-singleton closure-anchor current");
        }
        ++anchor_currents;
      }
      // The anchor's current is registered too, so that index positions stay equal to table IDs,
      // but as not forward, which keeps it out of the buckets.
      index_.register_current(id, support.size(), !holds_anchor);
    }
    if (anchor_currents != 1) {
      fail(ErrorKind::Integrity,
           "on-the-fly recurrence: initial forward domain must contain exactly one singleton closure-anchor source");
    }
    // With five source anchors the stages are 2, 3 and 4; four slots are all there are besides the
    // anchor's. With two or fewer no stage runs.
    for (std::uint64_t s = 2; s < n_; ++s) stage(s);
  }

 private:
  // Builds the currents of support size s. The table length on entry, c0, divides possible parents
  // (IDs below it) from this stage's results (IDs from it on).
  void stage(std::uint64_t s) {
    const std::size_t c0 = currents_.size();
    if (index_.sizes.size() != c0 || index_.forward.size() != c0) {
      fail(ErrorKind::Integrity,
           "on-the-fly recurrence: query-local support-size schedule differs from its current prefix");
    }
    for (std::size_t u = 0; u < c0; ++u) {
      // Passing over sizes of s and above also keeps the unsigned subtraction on the next line
      // from wrapping.
      if (!index_.forward[u] || index_.sizes[u] >= s) continue;
      // The partner's size is fixed by the sum: for s = 4, a current of size 1 looks in bucket 3
      // and one of size 2 in bucket 2.
      const std::uint64_t r = s - index_.sizes[u];
      if (r >= index_.buckets.size()) {
        fail(ErrorKind::Integrity, "on-the-fly recurrence: query-local right support-size bucket is absent");
      }
      const std::vector<std::uint32_t>& bucket = index_.buckets[r];
      // Bucket IDs ascend: each unordered pair is met once, from its lower ID.
      for (auto v = std::upper_bound(bucket.begin(), bucket.end(), u); v != bucket.end(); ++v) {
        // New currents enter the buckets only at the end of the stage, so this iterator stays
        // valid while pair appends to the table, and no result of this stage can be a parent in
        // it.
        TRINDLE_INVARIANT(*v < c0, "query-local parent bucket");
        pair(u, *v, s);
      }
    }
    // Both passes get the table by reference and may change the new currents, so registration
    // waits until they are done; otherwise the index could describe currents that they altered.
    if (!tables_.contact_orbit_transition_index.empty()) select_stage_contact_orbit_owners(c0, tables_, currents_);
    if (query_.reflection_mode) reconcile_query_local_reflections(c0, n_, color_states_, currents_, keys_);

    // After the passes the index must still cover exactly the first c0 currents, and the table
    // must still hold at least that many, or the IDs registered below would not continue the
    // sequence.
    if (index_.sizes.size() != c0 || index_.forward.size() != c0 || c0 > currents_.size()) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: query-local support-size index differs from the stage prefix");
    }
    for (std::size_t id = c0; id < currents_.size(); ++id) {
      const std::span<const std::uint32_t> support = currents_[id].key.support_source_slots();
      if (support.size() != s) {
        fail(ErrorKind::Integrity,
             "on-the-fly recurrence: query-local sweep produced a current in the wrong support-size stage");
      }
      // The anchor's current is in no bucket, so its slot cannot come from a valid parent.
      if (support_contains(support, query_.closure_anchor)) {
        fail(ErrorKind::Integrity,
             "on-the-fly recurrence: query-local sweep produced a composite containing the closure anchor");
      }
      index_.register_current(id, s, true);
    }
  }

  // Offers one unordered pair to the transitions for its two state templates. That u is the lower
  // ID does not make it the left parent: each transition's input order decides that.
  void pair(std::size_t u, std::size_t v, std::uint64_t s) {
    if (counts_ != nullptr) ++counts_->parent_pairs;
    const RecurrenceKey& ku = currents_[u].key;
    const RecurrenceKey& kv = currents_[v].key;
    if (supports_overlap(ku.support_source_slots(), kv.support_source_slots())) return;
    if (counts_ != nullptr) ++counts_->disjoint_parent_pairs;
    // Copied out because candidate may append to the table and invalidate ku and kv; the loop
    // below uses only these copies and the IDs.
    const std::uint32_t tu = ku.current_state_template();
    const std::uint32_t tv = kv.current_state_template();
    // The table is keyed with the smaller template first: templates 9 and 4 are looked up as {4,
    // 9}. The transitions found there may still take their inputs in either order.
    const auto entry = tables_.transitions_by_input_pair.find({std::min(tu, tv), std::max(tu, tv)});
    if (entry == tables_.transitions_by_input_pair.end()) return;
    const std::uint32_t left_id = on_the_fly_u32(u, "query-local parent ID");
    const std::uint32_t right_id = on_the_fly_u32(v, "query-local parent ID");
    for (const OnTheFlyTransitionTemplate& transition : entry->second) {
      const std::array<std::uint32_t, 2>& inputs = transition.input_pair;
      // For tu = 9 and tv = 4, a transition with inputs {4, 9} takes v as its left parent. When
      // both templates are equal only the first branch can apply, so the pair is offered once and
      // not again with its parents swapped.
      if (inputs[0] == tu && inputs[1] == tv) {
        candidate(left_id, right_id, transition, s);
      } else if (tu != tv && inputs[0] == tv && inputs[1] == tu) {
        candidate(right_id, left_id, transition, s);
      }
    }
  }

  // Applies one transition to a left and a right parent. The filters come first, then the values
  // common to all results, then a loop that adds one contribution for each matching witness and
  // reversal variant that yields a colour state. A candidate that fails a filter returns without
  // touching the table.
  void candidate(std::uint32_t l, std::uint32_t r, const OnTheFlyTransitionTemplate& t, std::uint64_t s) {
    // Parents are read by ID throughout: appending a current may move the table.
    const auto left = [&]() -> const QueryLocalCurrent& { return currents_[l]; };
    const auto right = [&]() -> const QueryLocalCurrent& { return currents_[r]; };
    // These two references hold only until the first push_back in the witness loop. What the loop
    // needs from the parents is therefore copied before it or read again by ID.
    const RecurrenceKey& lk = left().key;
    const RecurrenceKey& rk = right().key;
    if (!helicity_admits(lk, t.input_spins[0]) || !helicity_admits(rk, t.input_spins[1])) return;
    if (t.contact_orbit && !contact_orbit_owner_lookup(*t.contact_orbit, t.input_pair, lk, rk)) return;
    std::optional<std::vector<std::uint32_t>> coupling = sum_coupling_orders_within_limits(
        lk.coupling_orders(), rk.coupling_orders(), t.coupling_orders, query_.coupling_limits);
    if (!coupling) return;
    std::vector<std::uint32_t> support = union_parent_supports(lk.support_source_slots(), rk.support_source_slots());
    // The anchor's slot has to stay free, so a result may cover at most n_ - 1 slots.
    if (support.size() >= n_) return;
    HelicityAncestry helicity =
        merge_helicity_identities(lk.helicity_ancestry(), rk.helicity_ancestry(), t.quantum_flow.result_spin_state);
    std::vector<std::uint32_t>& constant_flow = constant_flow_;
    constant_flow.clear();
    // A negative code wraps modulo 2^32, so -1 becomes 4294967295. The result flavour is converted
    // the same way, which keeps the two comparable within a flow.
    for (const std::int32_t code : t.result_flavour_ancestry) constant_flow.push_back(static_cast<std::uint32_t>(code));
    std::vector<std::uint32_t> flavour_flow =
        quantum_flow_flavour_flow(flavour_flow_operation_kind(t.flavour_operation), constant_flow,
                                  static_cast<std::uint32_t>(t.result_flavour), lk.flavour_flow(), rk.flavour_flow());
    std::vector<RecurrenceMomentumTerm> momentum_terms =
        momentum_terms_from_pairs(lk.momentum_terms(), rk.momentum_terms());
    // Checked before left_color and right_color index the stored states with these IDs.
    if (lk.color_state() >= color_states_.size()) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: left query-local color state disappeared");
    }
    if (rk.color_state() >= color_states_.size()) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: right query-local color state disappeared");
    }
    // Read by ID: interning a result may move the stored states.
    const std::uint32_t left_state = lk.color_state();
    const std::uint32_t right_state = rk.color_state();
    const auto left_color = [&]() -> const LCColorState& { return color_states_.states()[left_state]; };
    const auto right_color = [&]() -> const LCColorState& { return color_states_.states()[right_state]; };
    // l and r follow the transition's input pair, while the canonical order may swap them. The
    // contribution records its parents in the bound order; helicity, flavour flow and colour are
    // worked out from l and r.
    const CanonicalParentOrder order = bind_transition_parents(
        t.canonical_order_is_identity != 0 ? std::array<std::uint32_t, 2>{0, 1} : std::array<std::uint32_t, 2>{1, 0},
        t.input_exchange_factor, l, r);
    const ExactComplexRational fermion_sign = external_fermion_ordering_sign(
        topology_.state_templates, lk.current_state_template(), rk.current_state_template(), lk.support_source_slots(),
        rk.support_source_slots(), fermion_ordering_);
    const std::uint32_t result_state = t.row.result_state_template_id;
    if (result_state >= topology_.state_templates.size()) {
      fail(ErrorKind::Integrity, "on-the-fly recurrence: pairing-lineage result state is absent");
    }
    const TemplateStateView& result = topology_.state_templates[result_state];
    const bool open_result = result.statistics == 1 && result.color_representation != 1;
    const PairingLineageSet lineages =
        combine_pairing_lineages(seed_, left().pairing_lineages, right().pairing_lineages, open_result);
    // Without a lineage the candidate ends here, before any colour state is interned or current
    // appended.
    if (lineages.empty()) return;

    std::optional<CurrentReflectionProof> left_proof;
    std::optional<CurrentReflectionProof> right_proof;
    static constexpr std::array<std::uint8_t, 1> kParentsAsTheyAre{0};
    // Declared outside the block below because variants views its elements in the witness loop.
    std::vector<std::uint8_t> reversal_masks;
    std::span<const std::uint8_t> variants(kParentsAsTheyAre);
    const TransitionReflectionProof* reflection_rule = nullptr;
    if (query_.reflection_mode) {
      // The proofs are copied, since the loop reads their phases after it may have moved the
      // table.
      left_proof = left().reflection_proof;
      right_proof = right().reflection_proof;
      reversal_masks =
          parent_reversal_masks(left_proof.has_value(), right_proof.has_value(), left_color(), right_color());
      variants = reversal_masks;
      const auto rule = tables_.current_word_reversal_proofs.find(t.row.id);
      if (rule != tables_.current_word_reversal_proofs.end()) reflection_rule = &rule->second;
    }
    const ExactComplexRational output_factor =
        resolve_transition_output_factor(t.coupling_matches_binding, t.row.output_factor_source, t.binding_coupling);
    std::optional<std::uint32_t> template_tag;
    // The last stage, s = n_ - 1, gets no tag: with five source anchors, stages 2 and 3 look one
    // up and stage 4 does not. The tag is part of the key, so it also bears on which results share
    // a current.
    if (!topology_.template_tags.empty() && s + 1 < n_) {
      const auto tag = topology_.template_tags.find(result_state);
      if (tag != topology_.template_tags.end()) template_tag = tag->second;
    }
    const std::array<std::uint32_t, 2> parents{order.first, order.second};

    for (const DecodedLcWitness& w : t.lc_witnesses) {
      // A witness applies only to parents whose colour states have the shapes it names, left and
      // right in the transition's input order.
      if (w.row.left_shape_string_id != left_color().shape_kind() ||
          w.row.right_shape_string_id != right_color().shape_kind()) {
        continue;
      }
      for (const std::uint8_t variant : variants) {
        ExactComplexRational color_factor = ExactComplexRational::one();
        std::optional<LCColorState> reversed_left;
        std::optional<LCColorState> reversed_right;
        // Each reversed parent multiplies the factor by its proof's phase, so a mask with both
        // bits set gives the product of the two phases. Reading the phase relies on the mask
        // having this bit only when the parent has a proof.
        if ((variant & kReverseLeftParent) != 0) {
          reversed_left = left_color().reversed();
          color_factor = ExactComplexRational::checked_mul(color_factor, left_proof->phase);
        }
        if ((variant & kReverseRightParent) != 0) {
          reversed_right = right_color().reversed();
          color_factor = ExactComplexRational::checked_mul(color_factor, right_proof->phase);
        }
        std::optional<LCColorState> color = apply_lc_transition_witness(
            w.witness, reversed_left ? *reversed_left : left_color(), reversed_right ? *reversed_right : right_color());
        // A variant without a resulting colour state adds nothing; the remaining variants are
        // still tried.
        if (!color) continue;
        // This reads the colour state, so it must come before the state is moved into the
        // interner.
        std::optional<CurrentReflectionProof> proof =
            build_contribution_reflection_proof(*color, left_proof, right_proof, reflection_rule);
        const std::uint32_t color_id = intern_dynamic_lc_color_state(color_states_, std::move(*color));
        // The key decides which results are one current. Lineages and reflection proofs are not in
        // it and are merged instead. The shared parts are passed without a move because later
        // witnesses and variants use them again.
        RecurrenceKey key = RecurrenceKey::create(seed_.semantic_digest, true, result_state, color_id, support,
                                                  momentum_terms, helicity, flavour_flow,
                                                  t.quantum_flow.result_quantum_number_flow_id, *coupling,
                                                  NoSourceBinding{}, template_tag);
        std::uint32_t id = 0;
        // A result that reaches a known key also hands over a missing proof, so the merge sees
        // each route to that current and not only the proven ones.
        if (const std::optional<std::uint32_t> found = keys_.find(key)) {
          id = *found;
          merge_current_reflection_proof(currents_[id].reflection_proof, proof);
        } else {
          // The new ID is the table length before the append: with 12 currents it is 12. The key
          // index and the table have to grow together, or later lookups would name the wrong
          // current.
          id = on_the_fly_u32(currents_.size(), "query-local current count");
          QueryLocalCurrent current{std::nullopt,
                                    key,
                                    on_the_fly_u32(s - 1, "query-local current stage"),
                                    pairing_lineage_set(lineages),
                                    {},
                                    std::move(proof),
                                    std::nullopt};
          TRINDLE_INVARIANT(keys_.insert(std::move(key), id), "query-local key index");
          currents_.push_back(std::move(current));
        }
        merge_pairing_lineages(currents_[id].pairing_lineages, lineages);

        // Read from the table again, since the append above may have moved it. Taking the parents
        // in bound order keeps templates and momentum terms in line with the recorded IDs.
        const RecurrenceKey& first = currents_[parents[0]].key;
        const RecurrenceKey& second = currents_[parents[1]].key;
        QueryLocalContribution contribution{
            ContributionParentColumns::create(
                t.row.id, {parents[0], parents[1]}, {first.current_state_template(), second.current_state_template()},
                {{first.momentum_terms().begin(), first.momentum_terms().end()},
                 {second.momentum_terms().begin(), second.momentum_terms().end()}},
                result_state, t.row.quantum_flow_template_id, t.row.color_contraction_template_id, w.row.ordinal,
                t.quantum_semantic_digest, t.row.input_exchange_factor_id),
            parents};
        // The fixed order of the six factors.
        const std::array<ExactComplexRational, 6> factors{t.exact_factor, output_factor, order.exchange_factor,
                                                          fermion_sign,   color_factor,  w.witness.exact_factor};
        // The reversal variant is not part of the contribution's key, so variants of one witness
        // that reach the same current are summed. Coefficients 1/2 and -1/2 leave a single entry
        // of zero.
        accumulate_query_local_contribution(currents_[id].contributions, std::move(contribution),
                                            exact_complex_product(factors));
      }
    }
  }

  const OnTheFlyProcessSeed& seed_;
  const QueryLocalSweepTables& topology_;
  const OnTheFlyTemplateTables& tables_;
  const QueryLocalSweepQuery& query_;
  DynamicLcColorStateInterner& color_states_;
  std::vector<QueryLocalCurrent>& currents_;
  QueryLocalKeyIndex& keys_;
  // Null when the caller wants no counts, so it is tested before each use.
  QueryLocalSweepCounts* counts_;
  std::uint64_t n_;
  SupportSizeIndex index_;
  ExternalFermionOrdering fermion_ordering_;
  std::vector<std::uint32_t> constant_flow_;  // a candidate's working list, reused
};

}  // namespace query_local_sweep_detail

// IDs must arrive without gaps: after seven entries only ID 7 is accepted. The checks come before
// the first push_back, so a rejected current leaves the index unchanged.
void SupportSizeIndex::register_current(std::uint64_t id, std::uint64_t size, bool forward_current) {
  if (id != sizes.size() || id != forward.size()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: query-local support-size index lost current-ID order");
  }
  // The size is used as a bucket number below, so it must lie within the buckets; no current has
  // an empty support.
  if (size == 0 || size >= buckets.size()) {
    fail(ErrorKind::Integrity, "on-the-fly recurrence: query-local current has invalid forward support size");
  }
  TRINDLE_INVARIANT(id <= std::numeric_limits<std::uint32_t>::max(), "query-local support-size index current ID");
  sizes.push_back(size);
  forward.push_back(forward_current);
  // Because IDs arrive in ascending order, each bucket stays sorted, which the upper_bound search
  // in stage depends on.
  if (forward_current) buckets[size].push_back(static_cast<std::uint32_t>(id));
}

// The key index must already hold the initial currents under their table IDs, since run registers
// supports but does not rebuild the keys. The working object lives for this one call, so nothing
// but the caller's own tables and counts outlasts it.
void sweep_query_local_currents(const OnTheFlyProcessSeed& seed, const QueryLocalSweepTables& topology,
                                const QueryLocalSweepQuery& query, DynamicLcColorStateInterner& color_states,
                                std::vector<QueryLocalCurrent>& currents, QueryLocalKeyIndex& keys,
                                QueryLocalSweepCounts* counts) {
  query_local_sweep_detail::QueryLocalSweep(seed, topology, query, color_states, currents, keys, counts).run();
}

}  // namespace trindle
