// The semantic digests of a query-local trace: their encodings where the layout is the point
// (binding bytes, absent IDs, empty lists), their sensitivity to every field they cover, the
// multiset rules, the refusals, the digest catalog lookup, and the order of executor keys.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "recurrence/color/lc_color.hpp"
#include "recurrence/construct/pending_state.hpp"
#include "recurrence/construct/recurrence_key.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/pairing_owners.hpp"
#include "recurrence/on_the_fly/prepared_operation_key.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "recurrence/on_the_fly/query_local_records.hpp"
#include "recurrence/on_the_fly/query_local_trace.hpp"
#include "recurrence/on_the_fly/trace_digests.hpp"
#include "recurrence/template/template_records.hpp"
#include "support/outcome.hpp"

namespace trindle::trace_digests_test {

using Slots = std::vector<std::uint32_t>;
using Terms = std::vector<RecurrenceMomentumTerm>;
// Written in place of an ID that is not there. A real ID with this value would give the same bytes
// as none, which is why the digests refuse it for propagator templates and closure words.
constexpr std::uint32_t kAbsent = 0xFFFFFFFF;

// Two kinds of refusal are told apart: this one reports data that does not agree with itself,
// `refused` below a value that may not be passed in.
test::Outcome inconsistent(std::string_view message) {
  return test::integrity("on-the-fly recurrence: " + std::string(message));
}
test::Outcome refused(std::string_view message) {
  return test::invalid_argument("on-the-fly recurrence: " + std::string(message));
}

// Digests filled with different bytes are different, so a test can give each input its own
// recognisable value.
Sha256Digest filled(std::uint8_t byte) {
  Sha256Digest digest{};
  digest.fill(byte);
  return digest;
}

// Whole numbers over denominator 1, so exact(1, -1) is 1 - i and exact(2) is real.
ExactComplexRational exact(ExactInteger real, ExactInteger imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// Expects every digest produced by `variants` to differ from every other.
void expect_all_distinct(const std::vector<std::function<Sha256Digest()>>& variants) {
  // Inserting into a set compares each digest with all earlier ones, which covers every pair. The
  // check is non-fatal, so one run reports each repeat by its position in the list.
  std::set<Sha256Digest> seen;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    EXPECT_TRUE(seen.insert(variants[i]()).second) << "variant " << i << " repeats an earlier digest";
  }
}

// ---- Current keys ------------------------------------------------------------------------------

LCColorState open_string(std::uint32_t shape_kind, Slots slots, std::uint8_t end,
                         LCColorComponentKind kind = LCColorComponentKind::OpenString) {
  // One port (0, end) and one component. Shape kind, slots, end and component kind are each an
  // argument, because the sensitivity test changes them one at a time.
  return LCColorState(shape_kind, {{0, end}}, {LCColorComponent(std::move(slots), kind)});
}

// Colour state 0 is a source's, 1 a composite's.
std::vector<LCColorState> color_states() { return {open_string(3, {2}, 1), open_string(4, {0, 2}, 0)}; }

// The arguments of a key, defaulting to a composite current over slots 0 and 2.
struct KeyFields {
  Sha256Digest context = filled(0x11);
  bool composite = true;
  std::uint32_t state_template = 7;
  std::uint32_t color_state = 1;
  // Support and ancestry belong together: the pairs below name slots 0 and 2, the same as here. A
  // test that changes one must change the other, or the key no longer covers its support.
  Slots support = {0, 2};
  Terms terms = {{0, 1}, {2, -1}};
  HelicityAncestry ancestry = HelicityAncestry::topology_replay(1, {{0, 0}, {2, 1}});
  Slots flavour_flow = {4, 5};
  std::uint32_t quantum_flow = 6;
  Slots coupling_orders = {2, 1};
  SourceBinding binding = NoSourceBinding{};
  std::optional<std::uint32_t> propagator = 8;

  // Builds a new key from copies on each call, so a test can alter a field and ask for another key
  // without affecting the earlier one.
  RecurrenceKey key() const {
    return RecurrenceKey::create(context, composite, state_template, color_state, support, terms, ancestry,
                                 flavour_flow, quantum_flow, coupling_orders, binding, propagator);
  }
};

// A source over slot 2 alone: one momentum term, one ancestry pair and colour state 0, whose only
// slot is also 2. It has a fixed template and no propagator, which are the optional parts the
// composite has the other way round.
KeyFields source_fields() {
  KeyFields fields;
  fields.composite = false;
  fields.state_template = 5;
  fields.color_state = 0;
  fields.support = {2};
  fields.terms = {{2, 1}};
  fields.ancestry = HelicityAncestry::topology_replay(-1, {{2, 3}});
  fields.flavour_flow = {4};
  fields.coupling_orders = {0, 0};
  fields.binding = FixedSourceTemplate{9};
  fields.propagator = std::nullopt;
  return fields;
}

// Just the key is filled in; the remaining members stay empty, as the key digests are taken from
// the key.
QueryLocalCurrent current_of(RecurrenceKey key) {
  return {std::nullopt, std::move(key), 0, {}, {}, std::nullopt, std::nullopt};
}

Sha256Digest key_digest(const KeyFields& fields) { return current_key_digest(fields.key(), color_states()); }

// The expected stream is written out by hand, field by field. A changed order, width or count in
// the encoding fails here, even where the digests would still be distinct from one another.
TEST(TraceDigests, CurrentKeyEncodesBindingsAbsentTemplatesAndColourStates) {
  // A source: binding byte 1 and its template (5 bytes), no propagator template (0xFFFFFFFF).
  SemanticDigestStream source(schema::kOnTheFlyCurrentKeyDigestTag);
  source.digest(filled(0x11));
  source.u8(0);
  source.u32(5);
  source.u32_list(Slots{2});
  // Momentum terms: a count of 1, then slot 2 with coefficient +1.
  source.u64(1);
  source.u32(2);
  source.i32(1);
  // The spin state -1 comes first, then the number of ancestry pairs and the one pair (2, 3).
  source.i32(-1);
  source.u64(1);
  source.u32(2);
  source.u32(3);
  source.u32_list(Slots{4});
  source.u32(6);
  source.u32_list(Slots{0, 0});
  source.u8(1);
  source.u32(9);
  source.u32(kAbsent);
  source.u32(3);  // colour state 0: shape kind, one open string (2), port (0, 1)
  source.u64(1);
  source.u8(0);
  source.u32_list(Slots{2});
  // The ports follow the components: their number, then each port's two values in different
  // widths, u32 and u8.
  source.u64(1);
  source.u32(0);
  source.u8(1);
  EXPECT_EQ(key_digest(source_fields()), source.finish());

  // A composite without ancestry pairs: binding byte 0 alone, a zero ancestry count, template 8.
  KeyFields fields;
  fields.ancestry = HelicityAncestry::all_flow_union(1);
  SemanticDigestStream composite(schema::kOnTheFlyCurrentKeyDigestTag);
  composite.digest(filled(0x11));
  composite.u8(1);
  composite.u32(7);
  composite.u32_list(Slots{0, 2});
  // Two terms this time, (0, +1) and (2, -1), each written as an unsigned slot and a signed
  // coefficient.
  composite.u64(2);
  composite.u32(0);
  composite.i32(1);
  composite.u32(2);
  composite.i32(-1);
  // The spin state is still written when there are no pairs, followed by the zero count alone.
  composite.i32(1);
  composite.u64(0);
  composite.u32_list(Slots{4, 5});
  composite.u32(6);
  composite.u32_list(Slots{2, 1});
  composite.u8(0);
  composite.u32(8);
  composite.u32(4);  // colour state 1: shape kind, one open string (0, 2), port (0, 0)
  composite.u64(1);
  composite.u8(0);
  composite.u32_list(Slots{0, 2});
  composite.u64(1);
  composite.u32(0);
  composite.u8(0);
  EXPECT_EQ(key_digest(fields), composite.finish());
}

TEST(TraceDigests, AncestriesWithoutPairsAbsorbTheSameZeroCount) {
  // A key with pairs must cover its support, so the pairless keys have none.
  KeyFields fields;
  fields.support = {};
  fields.ancestry = HelicityAncestry::all_flow_union(1);
  // Three kinds of ancestry with the same spin state and no pairs give one digest, so the kind
  // itself is not part of the encoding.
  const Sha256Digest all_flow = key_digest(fields);
  fields.ancestry = HelicityAncestry::topology_replay(1, {});
  EXPECT_EQ(key_digest(fields), all_flow);
  fields.ancestry = HelicityAncestry::contracted_color_union(1, {});
  EXPECT_EQ(key_digest(fields), all_flow);

  // The default key has two pairs over slots 0 and 2. Replacing its ancestry by one without pairs
  // must change the digest, so the pairs do count when present.
  KeyFields paired;
  const Sha256Digest with_pairs = key_digest(paired);
  paired.ancestry = HelicityAncestry::all_flow_union(1);
  EXPECT_NE(key_digest(paired), with_pairs);
}

TEST(TraceDigests, EveryFieldOfACurrentKeyChangesItsDigest) {
  // `fields` is captured by value and the lambda is mutable, because the change is made to that
  // captured copy when the variant runs. The helper above runs each variant once.
  const auto with = [](std::function<void(KeyFields&)> change, KeyFields fields = {}) {
    return [fields, change]() mutable {
      change(fields);
      return key_digest(fields);
    };
  };
  // The key still names colour state 1 and the table entry under that ID is replaced. A different
  // digest therefore shows that the state's content is encoded, not merely its ID.
  const auto with_colour = [](LCColorState state) {
    return [state] {
      std::vector<LCColorState> states = color_states();
      states[1] = state;
      return current_key_digest(KeyFields{}.key(), states);
    };
  };
  // The unchanged key comes first, so each later variant must differ from it as well as from the
  // others. The last two entries begin from the source key instead.
  expect_all_distinct({
      with([](KeyFields&) {}),
      with([](KeyFields& f) { f.context = filled(0x12); }),
      with([](KeyFields& f) { f.state_template = 17; }),
      with([](KeyFields& f) {
        // Slot 2 becomes 3 in the support and in the pair together, so that the pairs still cover
        // the support.
        f.support = {0, 3};
        f.ancestry = HelicityAncestry::topology_replay(1, {{0, 0}, {3, 1}});
      }),
      with([](KeyFields& f) { f.terms = {{0, 1}, {2, 1}}; }),
      with([](KeyFields& f) { f.terms = {{0, 1}}; }),
      with([](KeyFields& f) { f.ancestry = HelicityAncestry::topology_replay(-1, {{0, 0}, {2, 1}}); }),
      with([](KeyFields& f) { f.ancestry = HelicityAncestry::topology_replay(1, {{0, 0}, {2, 2}}); }),
      with([](KeyFields& f) { f.flavour_flow = {4}; }),
      with([](KeyFields& f) { f.quantum_flow = 16; }),
      with([](KeyFields& f) { f.coupling_orders = {1, 2}; }),
      with([](KeyFields& f) { f.propagator = 9; }),
      with([](KeyFields& f) { f.propagator = std::nullopt; }),
      with([](KeyFields& f) { f.color_state = 0; }),
      with_colour(open_string(5, {0, 2}, 0)),
      with_colour(open_string(4, {2, 0}, 0)),
      with_colour(open_string(4, {0, 2}, 1)),
      with_colour(open_string(4, {0, 2}, 0, LCColorComponentKind::AdjointSegment)),
      with([](KeyFields&) {}, source_fields()),
      with([](KeyFields& f) { f.binding = FixedSourceTemplate{10}; }, source_fields()),
  });
}

TEST(TraceDigests, CurrentKeyRefusals) {
  // Accepting this value would make the key hash like one that has no propagator template.
  KeyFields reserved;
  reserved.propagator = kAbsent;
  EXPECT_EQ(test::outcome_of([&] { key_digest(reserved); }),
            refused("propagator template uses the reserved absent id"));

  // A source key bound to a runtime dispatch domain instead of one fixed template. Such a binding
  // has no encoding here and is refused.
  KeyFields runtime = source_fields();
  runtime.ancestry = HelicityAncestry::all_flow_union(-1);
  runtime.binding = RuntimeSourceDispatchDomain{1, {9}, {}};
  EXPECT_EQ(test::outcome_of([&] { key_digest(runtime); }),
            inconsistent("selected on-the-fly current unexpectedly uses runtime source dispatch"));

  // The table holds states 0 and 1, so 2 is the first ID beyond its end.
  KeyFields beyond;
  beyond.color_state = 2;
  EXPECT_EQ(test::outcome_of([&] { key_digest(beyond); }), inconsistent("proof current color state is absent"));
}

// Only the currents named in the live list are digested, so a current that could not be encoded
// does no harm while it is not live.
TEST(TraceDigests, CurrentKeyDigestsFollowTheLiveSet) {
  KeyFields unknown_colour;
  // No such colour state is in the table of two. This current sits at index 1, between two good
  // ones.
  unknown_colour.color_state = 5;
  std::vector<QueryLocalCurrent> currents;
  currents.push_back(current_of(source_fields().key()));
  currents.push_back(current_of(unknown_colour.key()));
  currents.push_back(current_of(KeyFields{}.key()));

  // Indices 0 and 2 skip the bad current. The result pairs each index with its digest in the order
  // of the live list, and the second call shows that adding index 1 makes the whole request fail.
  const auto digests = current_key_digests(Slots{0, 2}, currents, color_states());
  EXPECT_EQ(digests, (std::vector<std::pair<std::uint32_t, Sha256Digest>>{
                         {0, key_digest(source_fields())}, {2, key_digest(KeyFields{})}}));
  EXPECT_EQ(test::outcome_of([&] { current_key_digests(Slots{0, 1, 2}, currents, color_states()); }),
            inconsistent("proof current color state is absent"));
}

// ---- Multisets ---------------------------------------------------------------------------------

TEST(TraceDigests, MultisetsSortTheirItemsAndKeepRepeats) {
  constexpr std::string_view tag = schema::kOnTheFlyCurrentMultisetDigestTag;
  // An empty multiset is still a tagged stream with a count of zero, so it has a well-defined
  // digest.
  SemanticDigestStream empty(tag);
  empty.u64(0);
  EXPECT_EQ(multiset_digest(tag, {}), empty.finish());

  // The two agree in their first 31 bytes. A sort that looked at a prefix only would take them as
  // equal and could leave them in input order.
  const Sha256Digest low = filled(0x01);
  Sha256Digest high = filled(0x01);
  high[31] = 0x80;  // greater only in the last byte
  SemanticDigestStream sorted(tag);
  // The count comes first, then the items in ascending order, although they are passed with `high`
  // in front.
  sorted.u64(2);
  sorted.digest(low);
  sorted.digest(high);
  EXPECT_EQ(multiset_digest(tag, {high, low}), sorted.finish());
  EXPECT_EQ(multiset_digest(tag, {high, low}), multiset_digest(tag, {low, high}));

  // A second `low` changes the digest, as repeats are not merged, but its place in the input does
  // not matter.
  EXPECT_NE(multiset_digest(tag, {low, high, low}), multiset_digest(tag, {low, high}));
  EXPECT_EQ(multiset_digest(tag, {low, high, low}), multiset_digest(tag, {high, low, low}));
  // The tag is part of the stream, so equal items in two different multisets do not share a
  // digest.
  EXPECT_NE(multiset_digest(tag, {low}), multiset_digest(schema::kOnTheFlyClosureMultisetDigestTag, {low}));
}

// ---- Contribution and closure rows -------------------------------------------------------------

struct ContributionFields {
  // Each number is used once among these IDs, and the variants below add 10 to them, so no changed
  // row can match another by coincidence of values.
  std::uint32_t transition = 21;
  Slots parents = {0, 1};
  std::uint32_t result_state = 22;
  std::uint32_t quantum_flow = 23;
  std::uint32_t color_contraction = 24;
  std::uint32_t lc_witness = 25;
  Sha256Digest transition_digest = filled(0x26);
  // Absent unless a test sets it. One variant sets it to 0, which must differ from absent.
  std::uint32_t input_exchange = kAbsent;

  // The two bracketed lists are fixed values that no variant changes; the tests vary the named
  // fields only.
  ContributionParentColumns columns() const {
    return ContributionParentColumns::create(transition, parents, {5, 5}, {{{0, 1}}, {{1, 1}}}, result_state,
                                             quantum_flow, color_contraction, lc_witness, transition_digest,
                                             input_exchange);
  }
};

TEST(TraceDigests, EveryFieldOfAContributionRowChangesItsDigest) {
  // The defaults describe one base row, and a variant overrides just the trailing arguments it
  // needs.
  const auto row = [](ContributionFields fields, Sha256Digest left = filled(0xA1), Sha256Digest right = filled(0xA2),
                      ExactComplexRational coefficient = exact(1, -1)) {
    // Captures by copy, since the parameters are gone by the time the returned function is called.
    return [=] { return contribution_row_digest(filled(0xA0), left, right, fields.columns(), coefficient); };
  };
  // Here the change is made at once, while the list is being built; the variant then holds fields
  // that are already altered.
  const auto changed = [&](std::function<void(ContributionFields&)> change) {
    ContributionFields fields;
    change(fields);
    return row(fields);
  };
  // Swapped parent digests form a variant of their own, so left and right must not be treated as
  // interchangeable. The coefficients differ once in the imaginary part and once in the real part.
  expect_all_distinct({
      row({}),
      [] { return contribution_row_digest(filled(0xB0), filled(0xA1), filled(0xA2), ContributionFields{}.columns(),
                                          exact(1, -1)); },
      row({}, filled(0xA2), filled(0xA1)),
      row({}, filled(0xA1), filled(0xA3)),
      row({}, filled(0xA1), filled(0xA2), exact(1, 1)),
      row({}, filled(0xA1), filled(0xA2), {ExactRational(1, 2), ExactRational(-1, 1)}),
      changed([](ContributionFields& f) { f.transition = 31; }),
      changed([](ContributionFields& f) { f.result_state = 32; }),
      changed([](ContributionFields& f) { f.quantum_flow = 33; }),
      changed([](ContributionFields& f) { f.color_contraction = 34; }),
      changed([](ContributionFields& f) { f.lc_witness = 35; }),
      changed([](ContributionFields& f) { f.transition_digest = filled(0x36); }),
      changed([](ContributionFields& f) { f.input_exchange = 0; }),
  });
  // The parent columns are the parents' key digests' business, not the row's.
  ContributionFields other_parents;
  other_parents.parents = {7, 3};
  EXPECT_EQ(row(other_parents)(), row({})());
}

// Fills the identity in its declared order: first template ID, optional word, the two currents,
// second template ID and witness ID. The currents 3 and 4 do not reach the digest.
QueryLocalClosure closure_with(std::vector<ExactComplexRational> components, std::optional<std::uint32_t> word) {
  QueryLocalClosure closure;
  closure.identity = {41, word, {3, 4}, 42, 43};
  closure.component_coefficients = std::move(components);
  closure.coefficient = exact(2);
  return closure;
}

TEST(TraceDigests, ClosureRowsEncodeAbsentWordsAndEmptyComponentLists) {
  // Both parent key digests come first, then four u32 IDs with the absent code in the word's
  // place, the overall coefficient and a component count of zero. The currents 3 and 4 do not
  // occur.
  SemanticDigestStream expected(schema::kOnTheFlyClosureRowDigestTag);
  expected.digest(filled(0xA1));
  expected.digest(filled(0xA2));
  expected.u32(41);
  expected.u32(kAbsent);
  expected.u32(42);
  expected.u32(43);
  expected.exact(exact(2));
  expected.u64(0);
  EXPECT_EQ(closure_row_digest(filled(0xA1), filled(0xA2), closure_with({}, std::nullopt)), expected.finish());

  // A word equal to the absent code would encode exactly like the row above, which has none, so it
  // is refused.
  EXPECT_EQ(test::outcome_of([] { closure_row_digest(filled(0xA1), filled(0xA2), closure_with({}, kAbsent)); }),
            refused("closure word uses the reserved absent id"));
}

TEST(TraceDigests, EveryFieldOfAClosureRowChangesItsDigest) {
  const auto row = [](std::function<void(QueryLocalClosure&)> change, Sha256Digest left = filled(0xA1),
                      Sha256Digest right = filled(0xA2)) {
    // The closure is built anew in every call, so a change starts from the base row. Its
    // components are 1 and i, which makes both a swap and a removal visible.
    return [=] {
      QueryLocalClosure closure = closure_with({exact(1), exact(0, 1)}, 44);
      change(closure);
      return closure_row_digest(left, right, closure);
    };
  };
  const auto same = [](QueryLocalClosure&) {};
  expect_all_distinct({
      row(same),
      row(same, filled(0xA2), filled(0xA1)),
      row(same, filled(0xA1), filled(0xA3)),
      row([](QueryLocalClosure& c) { c.identity.template_first_id = 51; }),
      row([](QueryLocalClosure& c) { c.identity.binding_tag = 54; }),
      row([](QueryLocalClosure& c) { c.identity.binding_tag = std::nullopt; }),
      row([](QueryLocalClosure& c) { c.identity.template_second_id = 52; }),
      row([](QueryLocalClosure& c) { c.identity.witness_id = 53; }),
      row([](QueryLocalClosure& c) { c.coefficient = exact(3); }),
      row([](QueryLocalClosure& c) { c.component_coefficients = {exact(0, 1), exact(1)}; }),
      row([](QueryLocalClosure& c) { c.component_coefficients.pop_back(); }),
  });
  // The parents' IDs enter only through their key digests.
  EXPECT_EQ(row([](QueryLocalClosure& c) { c.identity.currents = {9, 8}; })(), row(same)());
}

TEST(TraceDigests, PairingOwnerRowsCarryTheOptionalOwnerDigest) {
  // A default owner carries no digest, while the other one gets its own below.
  DiscoveredPairingOwner unpaired;
  DiscoveredPairingOwner paired;
  paired.digest = SemanticDigest::create(filled(0xD1));

  // Absence is marked by a flag byte: 0 ends the row, and 1 is followed by the owner's digest. The
  // row digest of the closure stands in front in both cases.
  SemanticDigestStream absent(schema::kOnTheFlyPairingOwnerRowDigestTag);
  absent.digest(filled(0xC1));
  absent.u8(0);
  EXPECT_EQ(pairing_owner_row_digest(filled(0xC1), unpaired), absent.finish());
  SemanticDigestStream present(schema::kOnTheFlyPairingOwnerRowDigestTag);
  present.digest(filled(0xC1));
  present.u8(1);
  present.digest(filled(0xD1));
  EXPECT_EQ(pairing_owner_row_digest(filled(0xC1), paired), present.finish());

  const std::vector<Sha256Digest> rows = {filled(0xC1), filled(0xC2)};
  // Each closure row is joined with the owner at the same position before the multiset sorts
  // anything. Exchanging the two owners therefore produces two other rows and another digest,
  // although both input lists hold the same members.
  const std::vector<DiscoveredPairingOwner> owners = {paired, unpaired};
  EXPECT_EQ(closure_pairing_owner_multiset_digest(rows, owners),
            multiset_digest(schema::kOnTheFlyClosurePairingOwnerMultisetDigestTag,
                            {pairing_owner_row_digest(rows[0], paired), pairing_owner_row_digest(rows[1], unpaired)}));
  // Owners pair with closures by position.
  EXPECT_NE(closure_pairing_owner_multiset_digest(rows, std::vector<DiscoveredPairingOwner>{unpaired, paired}),
            closure_pairing_owner_multiset_digest(rows, owners));
  // One owner for two rows leaves the second closure without a partner, so the sizes are compared
  // and the call refused.
  EXPECT_EQ(test::outcome_of([&] { closure_pairing_owner_multiset_digest(rows, std::span(owners).first(1)); }),
            inconsistent("closure proof and pairing-owner domains have different sizes"));
}

// ---- Owner, structural proof and structural trace ----------------------------------------------

TEST(TraceDigests, OwnerProofAndTraceDigestsCoverEveryInput) {
  // Just the members set here are varied or given values; the rest of the seed and the query keep
  // their defaults in all variants.
  OnTheFlyProcessSeed seed;
  seed.semantic_digest = filled(0xE1);
  DecodedQuery query;
  query.semantic_digest = filled(0xE2);
  query.structural_selector_digest = filled(0xE3);
  query.closure_anchor = 2;

  const auto owner = [&](std::function<void(OnTheFlyProcessSeed&, DecodedQuery&)> change,
                         Sha256Digest multiset = filled(0xE4)) {
    // Seed and query are copied in each call, so a change stays within its own variant.
    return [=] {
      OnTheFlyProcessSeed s = seed;
      DecodedQuery q = query;
      change(s, q);
      return trace_owner_digest(s, q, multiset);
    };
  };
  const auto same = [](OnTheFlyProcessSeed&, DecodedQuery&) {};
  expect_all_distinct({
      owner(same),
      owner([](OnTheFlyProcessSeed& s, DecodedQuery&) { s.semantic_digest = filled(0xF1); }),
      owner([](OnTheFlyProcessSeed&, DecodedQuery& q) { q.semantic_digest = filled(0xF2); }),
      owner([](OnTheFlyProcessSeed&, DecodedQuery& q) { q.closure_anchor = 0; }),
      owner([](OnTheFlyProcessSeed&, DecodedQuery& q) { q.structural_selector_digest = filled(0xF3); }),
      owner(same, filled(0xF4)),
  });

  // The value 6 used by the variants is none of these five, so each change is a real one. Setting
  // the same 6 in different fields also shows that a count's position matters.
  const StructuralProofCounts counts{5, 4, 1, 9, 12};
  const auto proof = [&](std::function<void(std::vector<Sha256Digest>&, StructuralProofCounts&)> change) {
    return [=] {
      std::vector<Sha256Digest> digests = {filled(0x01), filled(0x02), filled(0x03), filled(0x04)};
      StructuralProofCounts c = counts;
      change(digests, c);
      return structural_proof_digest(digests[0], digests[1], digests[2], digests[3], c);
    };
  };
  using Digests = std::vector<Sha256Digest>;
  // The variant that swaps two digests has the same four inputs in another order, so the proof
  // digest must depend on which is which.
  expect_all_distinct({
      proof([](Digests&, StructuralProofCounts&) {}),
      proof([](Digests& d, StructuralProofCounts&) { d[0] = filled(0x11); }),
      proof([](Digests& d, StructuralProofCounts&) { d[1] = filled(0x11); }),
      proof([](Digests& d, StructuralProofCounts&) { d[2] = filled(0x11); }),
      proof([](Digests& d, StructuralProofCounts&) { d[3] = filled(0x11); }),
      proof([](Digests& d, StructuralProofCounts&) { std::swap(d[0], d[1]); }),
      proof([](Digests&, StructuralProofCounts& c) { c.live_current_count = 6; }),
      proof([](Digests&, StructuralProofCounts& c) { c.live_contribution_count = 6; }),
      proof([](Digests&, StructuralProofCounts& c) { c.live_closure_count = 6; }),
      proof([](Digests&, StructuralProofCounts& c) { c.constructed_current_count = 6; }),
      proof([](Digests&, StructuralProofCounts& c) { c.constructed_contribution_count = 6; }),
  });
  // Pointers to members let one loop test a live and a constructed count.
  for (std::uint64_t StructuralProofCounts::*field :
       {&StructuralProofCounts::live_current_count, &StructuralProofCounts::constructed_contribution_count}) {
    StructuralProofCounts large = counts;
    // The sum is made in 64 bits and gives 4294967296, one beyond u32. Cut down to 32 bits it
    // would be 0 and would hash like an empty count, so it has to be refused.
    large.*field = std::uint64_t{UINT32_MAX} + 1;
    EXPECT_EQ(test::outcome_of([&] {
                structural_proof_digest(filled(0x01), filled(0x02), filled(0x03), filled(0x04), large);
              }),
              refused("structural proof count exceeds u32"));
  }

  // Seven numbers describe the arena, and each has a variant below that alters it alone.
  const TraceArenaShape shape{3, 4, 2, 40, 1, 6, 9};
  // The seed, query and proof digests have distinct defaults, so a variant replaces one of them
  // and leaves the other two as they were.
  const auto trace = [&](std::function<void(TraceArenaShape&)> change, Sha256Digest seed_digest = filled(0x21),
                         Sha256Digest query_digest = filled(0x22), Sha256Digest proof_digest = filled(0x23)) {
    return [=] {
      TraceArenaShape s = shape;
      change(s);
      return structural_trace_digest(seed_digest, query_digest, proof_digest, s);
    };
  };
  const auto plain = [](TraceArenaShape&) {};
  expect_all_distinct({
      trace(plain),
      trace(plain, filled(0x31)),
      trace(plain, filled(0x21), filled(0x32)),
      trace(plain, filled(0x21), filled(0x22), filled(0x33)),
      trace([](TraceArenaShape& s) { s.source_count = 4; }),
      trace([](TraceArenaShape& s) { s.lorentz_component_count = 5; }),
      trace([](TraceArenaShape& s) { s.parameter_count = 3; }),
      trace([](TraceArenaShape& s) { s.current_component_count = 41; }),
      trace([](TraceArenaShape& s) { s.amplitude_count = 2; }),
      trace([](TraceArenaShape& s) { s.momentum_form_count = 7; }),
      trace([](TraceArenaShape& s) { s.exact_factor_count = 10; }),
  });
}

// ---- Digest catalog ----------------------------------------------------------------------------

TEST(TraceDigests, DigestCatalogLookupChecksPositionIdAndDigest) {
  // In a well-formed catalog each record's ID equals its position, so ID 1 is looked up directly
  // as the second record.
  const std::vector<TemplateDigestRecord> catalog = {{0, filled(0x01)}, {1, filled(0x02)}, {2, filled(0x03)}};
  EXPECT_EQ(parse_digest_catalog(catalog, 1, "evaluator semantic"), filled(0x02));

  struct Case {
    std::vector<TemplateDigestRecord> catalog;
    std::uint32_t id;
    test::Outcome expected;
  };
  // The first two IDs lie beyond the end, 3 of three records and 0 of none. In the third, position
  // 1 holds ID 2, so the entry found there is not the one asked for. The last has the right ID but
  // an all-zero digest.
  const std::vector<Case> cases = {
      {catalog, 3, inconsistent("closure semantic digest is absent")},
      {{}, 0, inconsistent("closure semantic digest is absent")},
      {{{0, filled(0x01)}, {2, filled(0x02)}}, 1, inconsistent("closure semantic digest catalog is not canonical")},
      {{{0, filled(0x01)}, {1, Sha256Digest{}}}, 1,
       inconsistent("closure semantic digest is invalid: semantic digest must not be all zero")},
  };
  for (const Case& c : cases) {
    // The name passed in opens each message, so the caller's catalog can be recognised from the
    // error.
    EXPECT_EQ(test::outcome_of([&] { parse_digest_catalog(c.catalog, c.id, "closure semantic"); }), c.expected);
  }
}

// ---- Executor keys -----------------------------------------------------------------------------

TEST(PreparedOperationKey, KeysCompareFieldByFieldInDeclarationOrder) {
  // Values leave room on both sides: every field after the first has something smaller to fall to,
  // which the keys below rely on.
  const PreparedOperationKey base{filled(0x10), DirectExecutorRole::Contribution, 1, 7, filled(0x20), 3, filled(0x30)};
  // Each key is greater than `base` in one field and smaller in every later one.
  std::vector<PreparedOperationKey> greater(7, base);
  // Greater in the last byte of the catalog digest alone, 0x11 against 0x10, so the whole digest
  // must be compared before the role is looked at.
  greater[0].catalog_digest[31] = 0x11;
  greater[0].role = DirectExecutorRole::Source;
  // The roles order as Source, Contribution, Finalization: the base role stands in the middle, so
  // it can be exceeded here and undercut in the key before.
  greater[1].role = DirectExecutorRole::Finalization;
  greater[1].operation = 0;
  greater[2].operation = 2;
  greater[2].template_id = 0;
  greater[3].template_id = 8;
  greater[3].template_digest = filled(0x01);
  // One raised byte, 0x21 against 0x20, is enough, and the smaller binding after it must not
  // count.
  greater[4].template_digest[0] = 0x21;
  greater[4].evaluator_binding = 0;
  greater[5].evaluator_binding = 4;
  greater[5].evaluator_digest = filled(0x01);
  // The last field has none after it to lower, so this key differs from `base` in a single byte.
  greater[6].evaluator_digest[31] = 0x31;
  for (std::size_t i = 0; i < greater.size(); ++i) {
    // Inequality is checked beside the ordering, so that the two comparisons cannot disagree about
    // a field.
    EXPECT_GT(greater[i], base) << "field " << i;
    EXPECT_NE(greater[i], base) << "field " << i;
  }
}

}  // namespace trindle::trace_digests_test
