/*
 * Checks build_contracted_closure_target_domains through the certificates it returns, the messages
 * it refuses with and the exact bytes behind its digest. A TargetDomainCase holds the arguments of
 * one call, and its defaults form a consistent call, so a test states just what it changes and
 * then reads run, outcome or digest. Cases without replay targets must list each sector in the
 * domain. Replayed cases start from target_domain_replayed, where sector 1 is reached through a
 * slot permutation of sector 0. The golden test assembles the expected bytes separately in
 * TargetDomainBytes and compares hashes.
 */
#include "recurrence/construct/closure_target_domains.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "recurrence/construct/closure_candidates.hpp"
#include "recurrence/construct/contact_orbit_selection.hpp"
#include "recurrence/construct/runtime_helicity_sources.hpp"
#include "arena_plan/recurrence_strategy.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/exact/semantic_digest.hpp"
#include "recurrence/process/builder_input.hpp"
#include "recurrence/process/recurrence_process.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "support/outcome.hpp"
#include "support/recurrence_builder_inputs.hpp"

namespace trindle {
namespace {

using test::outcome_of;

// Three gluon slots, each with state 0 of source template 7 and state 1 of source template 9, so
// that a permutation of slots carries every state to the same state of its new slot.
RecurrenceProcess target_domain_process() {
  // The input is parsed once and shared; callers get a copy, so a case may edit its rows without
  // affecting the next one.
  static const RecurrenceProcess parsed =
      parse_recurrence_builder_input(test::gluon_builder_input(3, RecurrenceStrategy::ContractedColorUnion));
  RecurrenceProcess process = parsed;
  // The parsed rows are dropped first, so the six (slot, state) rows written below are the whole
  // table and template lookups depend on nothing else.
  process.input.source_states.clear();
  for (std::uint32_t slot = 0; slot < 3; ++slot) {
    for (std::uint32_t state = 0; state < 2; ++state) {
      BuilderSourceStateRow row;
      row.source_slot = slot;
      row.state_index = state;
      row.source_template_id = state == 0 ? 7 : 9;
      process.input.source_states.push_back(row);
    }
  }
  return process;
}

// Two resolved helicities, exchanged by swapping slots 1 and 2.
const SourceStateAssignment kTargetDomainH0{{0, 0}, {1, 0}, {2, 1}};
const SourceStateAssignment kTargetDomainH1{{0, 0}, {1, 1}, {2, 0}};

// A real number as an exact complex one: the imaginary part is written as 0/1.
ExactComplexRational target_domain_real(std::int64_t numerator, std::int64_t denominator = 1) {
  return {ExactRational(numerator, denominator), ExactRational(0, 1)};
}

// Small distinct numbers give distinct digests, which is enough to tell candidates apart.
Sha256Digest target_domain_digest(std::uint8_t first) { return Sha256Digest{first}; }

// The inputs of one call. Candidate digests travel in the candidates and are listed in map order
// unless `groups` replaces them.
struct TargetDomainCase {
  RecurrenceStrategy layout = RecurrenceStrategy::ContractedColorUnion;
  RecurrenceProcess process = target_domain_process();
  // The defaults describe two sectors, both built directly and each its own owner.
  std::uint64_t sector_count = 2;
  // Sectors built directly. Without targets this must hold each number below sector_count and no
  // other; with targets it holds the representatives.
  std::set<std::uint32_t> domain{0, 1};
  // Maps a sector to its owner. The keys must equal the domain, an owner may not be above its
  // sector, and an owner must own itself.
  std::map<std::uint32_t, std::uint32_t> owners{{0, 0}, {1, 1}};
  // Empty means no replay. Otherwise there is one target per physical sector, in sector order,
  // representatives included.
  std::vector<RecurrenceReplayTarget> targets;
  // The mapped IDs must be dense from 0; IDs 0 and 2 for two helicities are refused.
  std::map<SourceStateAssignment, std::uint32_t> helicities{{kTargetDomainH0, 0}, {kTargetDomainH1, 1}};
  PendingClosureMap closures;
  // Unset, the groups follow the closures at the time of each run; set, they stay fixed even when
  // closures are added later.
  std::optional<std::vector<std::vector<Sha256Digest>>> groups;

  // A closure at (sector, ancestry) with one candidate per factor, digests first_digest, +1, ...
  void add(std::uint32_t sector, const SourceStateAssignment& ancestry, const std::vector<std::int64_t>& factors,
           std::uint8_t first_digest = 1, std::uint32_t closure_template = 5) {
    PendingClosureKey key;
    key.sector = sector;
    key.source_state_assignment = ancestry;
    key.closure_template_id = closure_template;
    key.parents = {3, 4};
    // An existing key is extended rather than replaced, so two calls with the same sector,
    // ancestry and template add up in one closure.
    PendingClosure& closure = closures[key];
    for (const std::int64_t factor : factors) {
      ClosureCandidate candidate;
      candidate.factor = target_domain_real(factor);
      // The digest number advances per candidate, so factors {1, 2} from 4 get digests 4 and 5. It
      // restarts with each call, hence separate closures may carry equal digests.
      candidate.closure_semantic_digest = target_domain_digest(first_digest++);
      closure.push(candidate);
    }
  }

  // Groups are matched to closures by position, so the list needs one entry per closure in the
  // map's own order.
  std::vector<std::vector<Sha256Digest>> candidate_groups() const {
    if (groups) return *groups;
    std::vector<std::vector<Sha256Digest>> listed;
    for (const auto& [key, closure] : closures) {
      listed.emplace_back();
      for (const ClosureCandidate& candidate : closure.terms) listed.back().push_back(candidate.closure_semantic_digest);
    }
    return listed;
  }

  // Leaves the case unchanged, so a test can run it, edit it and run it again. The result is empty
  // for a layout other than ContractedColorUnion.
  std::optional<ClosureTargetDomainCertificate> run() const {
    const std::vector<std::vector<Sha256Digest>> listed = candidate_groups();
    return build_contracted_closure_target_domains(layout, process, sector_count, domain, owners, targets, helicities,
                                                   closures, listed);
  }
  // Drops the certificate and keeps whether the call succeeded or, if it threw, the kind and
  // message of the error.
  test::Outcome outcome() const {
    return outcome_of([&] { (void)run(); });
  }
  // Needs a call that yields a certificate: the optional is dereferenced without a check, so the
  // layout must stay ContractedColorUnion.
  Sha256Digest digest() const { return run()->semantic_digest.bytes(); }
};

RecurrenceReplayTarget target_domain_replay(std::uint32_t id, std::uint32_t representative,
                                            std::vector<std::uint32_t> permutation,
                                            std::vector<std::int32_t> signs = {1, 1, 1},
                                            ExactComplexRational factor = ExactComplexRational::one()) {
  // The id is written twice, as target ID and as physical sector, since a canonical target has
  // both equal to its place in the list.
  return {id, representative, id, std::move(permutation), std::move(signs), factor};
}

// Sector 0 built directly; sector 1 replays it with slots 1 and 2 swapped.
TargetDomainCase target_domain_replayed() {
  TargetDomainCase c;
  // The count stays at 2 while the domain shrinks to sector 0; sector 1 is covered by its target
  // instead.
  c.domain = {0};
  c.owners = {{0, 0}};
  c.targets = {target_domain_replay(0, 0, {0, 1, 2}), target_domain_replay(1, 0, {0, 2, 1}, {1, -1, 1})};
  // The closure sits at helicity 1 of sector 0. The swap carries its state 1 from slot 1 to slot
  // 2, so sector 1 sees it at helicity 0.
  c.add(0, kTargetDomainH1, {2});
  return c;
}

// The digest's byte layout, written field by field.
struct TargetDomainBytes {
  std::vector<std::uint8_t> bytes;

  // Lowest byte first: le(258, 4) appends 2, 1, 0, 0. The 128-bit parameter lets one writer serve
  // 4, 8 and 16 byte fields.
  void le(unsigned __int128 value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void u32(std::uint32_t value) { le(value, 4); }
  void u64(std::uint64_t value) { le(value, 8); }
  void factor(ExactInteger real_num, ExactInteger real_den, ExactInteger imag_num, ExactInteger imag_den) {
    // The cast wraps a negative numerator modulo 2^128, so -1 is written as sixteen 0xFF bytes.
    for (const ExactInteger field : {real_num, real_den, imag_num, imag_den}) le(static_cast<unsigned __int128>(field), 16);
  }
  void states(const SourceStateAssignment& states) {
    // The pair count comes first, as an assignment has no end mark; three slots take 8 + 3 * 8 =
    // 32 bytes.
    u64(states.size());
    for (const RecurrenceSourceState& pair : states) {
      u32(pair.slot);
      u32(pair.state);
    }
  }
  // One (sector, owner, helicity i, owner helicity h) entry and its closure ordinals.
  void row(std::uint32_t sector, std::uint32_t owner, std::uint32_t i, std::uint32_t h,
           const std::vector<std::uint64_t>& ordinals) {
    for (const std::uint32_t value : {sector, owner, i, h}) u32(value);
    // The count is written even when it is 0, so an entry without closures still takes 24 bytes
    // and the next one starts where expected.
    u64(ordinals.size());
    for (const std::uint64_t ordinal : ordinals) u64(ordinal);
  }
  Sha256Digest digest() const {
    Sha256 hash;
    // The tag must be hashed before the fields. It comes from the shared helper, so the golden
    // test fixes the fields and not the spelling of the tag.
    hash_closure_target_domain_tag(hash);
    hash.update(std::span<const std::uint8_t>(bytes));
    return hash.finish();
  }
};

// The layout is tested before anything else. These inputs have a sector count of 2^32, an owner
// above its sector, no helicities and three groups for no closures, and still the call returns
// empty instead of throwing.
TEST(ClosureTargetDomainCertificate, OtherLayoutsGiveNoneWhateverTheInputs) {
  TargetDomainCase c;
  c.sector_count = std::uint64_t{1} << 32;
  c.owners = {{0, 1}};
  c.helicities.clear();
  c.groups = std::vector<std::vector<Sha256Digest>>(3);
  for (const RecurrenceStrategy layout : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion}) {
    c.layout = layout;
    EXPECT_FALSE(c.run().has_value());
  }
}

TEST(ClosureTargetDomainCertificate, RefusesInconsistentInputsInOrder) {
  // Each edit breaks a call that is otherwise consistent. The messages show which check speaks,
  // and the two-fault entry shows that the owner partition is checked before the helicities.
  const struct {
    std::string name;
    std::function<void(TargetDomainCase&)> edit;
    std::string message;
  } cases[] = {
      {"sector count above u32",
       [](TargetDomainCase& c) { c.sector_count = std::uint64_t{1} << 32; },
       "closure target-domain physical-sector count exceeds u32"},
      {"owner above its sector",
       [](TargetDomainCase& c) { c.owners = {{0, 1}, {1, 1}}; },
       "contracted closure target-domain certificate has an invalid owner partition"},
      {"owner not owning itself",
       [](TargetDomainCase& c) {
         // A chain: 2 is owned by 1, which is owned by 0. No owner is above its sector, so the
         // fault left is that owner 1 does not own itself.
         c.sector_count = 3;
         c.domain = {0, 1, 2};
         c.owners = {{0, 0}, {1, 0}, {2, 1}};
       },
       "contracted closure target-domain certificate has an invalid owner partition"},
      {"owner outside the domain",
       [](TargetDomainCase& c) {
         // Owner 0 is below sector 1 and the keys equal the domain, but 0 itself is not a key.
         c.domain = {1};
         c.owners = {{1, 0}};
       },
       "contracted closure target-domain certificate has an invalid owner partition"},
      {"keys differ from the domain",
       [](TargetDomainCase& c) { c.owners = {{0, 0}}; },
       "contracted closure target-domain certificate has an invalid owner partition"},
      {"owner partition before helicities",
       [](TargetDomainCase& c) {
         // Two faults at once; the expected message is the one about owners.
         c.owners = {{0, 1}, {1, 1}};
         c.helicities.clear();
       },
       "contracted closure target-domain certificate has an invalid owner partition"},
      {"no resolved helicities",
       [](TargetDomainCase& c) { c.helicities.clear(); },
       "contracted closure target-domain certificate has no resolved helicities"},
      {"candidate groups short of the closures",
       [](TargetDomainCase& c) { c.groups = std::vector<std::vector<Sha256Digest>>{}; },
       "closure target-domain candidate groups do not match pending closures"},
      {"helicity IDs with a gap",
       [](TargetDomainCase& c) { c.helicities[kTargetDomainH1] = 2; },
       "closure target-domain resolved-helicity IDs are not dense"},
      {"sector missing from the domain",
       [](TargetDomainCase& c) {
         // Domain and owners agree with each other, yet sector 1 of the two has neither an entry
         // nor a target.
         c.domain = {0};
         c.owners = {{0, 0}};
       },
       "contracted closure target-domain certificate lacks exhaustive physical-sector coverage"},
      {"sector beyond the count in the domain",
       [](TargetDomainCase& c) {
         // The domain has two members, as many as sector_count, so comparing sizes would not
         // notice that 1 is missing and 2 is out of range.
         c.domain = {0, 2};
         c.owners = {{0, 0}, {2, 2}};
       },
       "contracted closure target-domain certificate lacks exhaustive physical-sector coverage"},
      {"empty candidate group",
       [](TargetDomainCase& c) { c.groups = std::vector<std::vector<Sha256Digest>>(2); },
       "closure target-domain candidate identities do not match their proof group"},
      {"more digests than candidates",
       [](TargetDomainCase& c) {
         // Starting from the derived list keeps the number of groups right; the last group then
         // has two digests for one candidate.
         c.groups = c.candidate_groups();
         c.groups->back().push_back(target_domain_digest(9));
       },
       "closure target-domain candidate identities do not match their proof group"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    TargetDomainCase c;
    c.add(0, kTargetDomainH0, {1});
    c.add(1, kTargetDomainH1, {1});
    // The unedited case must pass first, so the refusal below can come from nothing but the edit.
    EXPECT_EQ(c.outcome(), test::ok());
    entry.edit(c);
    EXPECT_EQ(c.outcome(), test::invalid_argument(entry.message));
  }
}

TEST(ClosureTargetDomainCertificate, StructuralZeroSectorsWithoutReplay) {
  // Sector 1 owns itself: zero when it has no closure or only cancelled ones.
  TargetDomainCase own;
  // Sector 1 has no closure at all here.
  own.add(0, kTargetDomainH0, {3});
  EXPECT_EQ(own.run()->structural_zero_sectors, (std::vector<std::uint32_t>{1}));
  // The factors 2 and -2 sum to 0, so having candidates does not make sector 1 nonzero.
  own.add(1, kTargetDomainH1, {2, -2});
  EXPECT_EQ(own.run()->structural_zero_sectors, (std::vector<std::uint32_t>{1}));
  // One closure with a nonzero sum is enough, whatever the cancelled one beside it holds.
  own.add(1, kTargetDomainH0, {1});
  EXPECT_EQ(own.run()->structural_zero_sectors, (std::vector<std::uint32_t>{}));

  // Sector 1 owned by sector 0 reads sector 0's closures.
  TargetDomainCase owned;
  owned.owners = {{0, 0}, {1, 0}};
  owned.add(0, kTargetDomainH1, {1});
  owned.add(1, kTargetDomainH0, {4});  // never read: sector 1 is not its own owner
  EXPECT_EQ(owned.run()->structural_zero_sectors, (std::vector<std::uint32_t>{}));
  // The first key belongs to sector 0. Its closure gone, both sectors read an empty owner, and the
  // closure left at sector 1 saves neither.
  owned.closures.erase(owned.closures.begin());
  EXPECT_EQ(owned.run()->structural_zero_sectors, (std::vector<std::uint32_t>{0, 1}));

  const ClosureTargetDomainCertificate certificate = *owned.run();
  EXPECT_EQ(certificate.sector_count, 2u);
  EXPECT_EQ(certificate.resolved_helicity_count, 2u);
}

TEST(ClosureTargetDomainCertificate, ReplayedSectorsReadTheirRepresentative) {
  TargetDomainCase c = target_domain_replayed();
  // Sector 1 has no closure of its own, but its target names sector 0, whose sum is 2.
  EXPECT_EQ(c.run()->structural_zero_sectors, (std::vector<std::uint32_t>{}));
  c.closures.clear();
  // With 1 - 1 = 0 at the representative, the replayed sector vanishes along with it.
  c.add(0, kTargetDomainH1, {1, -1});
  EXPECT_EQ(c.run()->structural_zero_sectors, (std::vector<std::uint32_t>{0, 1}));
}

TEST(ClosureTargetDomainCertificate, RefusesReplayThatDoesNotTransportEveryHelicity) {
  // The pairs of helicity 0 in another order: a separate key in the helicity map, though it gives
  // each slot the same state.
  const SourceStateAssignment reordered_h0{{1, 0}, {0, 0}, {2, 1}};
  // The helicity edits work through the swap of slots 1 and 2. For the transport outside the
  // retained helicities, {0, 1}, {1, 0}, {2, 0} maps to itself, but helicity 0 maps to
  // kTargetDomainH1, which that edit has removed from the map.
  const struct {
    std::string name;
    std::function<void(TargetDomainCase&)> edit;
    std::string message;
  } cases[] = {
      {"a sector without a target",
       [](TargetDomainCase& c) { c.targets.pop_back(); },
       "contracted closure target-domain replay does not cover every physical sector"},
      {"a target per sector and one more",
       [](TargetDomainCase& c) { c.targets.push_back(target_domain_replay(2, 0, {0, 1, 2})); },
       "contracted closure target-domain replay does not cover every physical sector"},
      {"a representative outside the domain",
       [](TargetDomainCase& c) { c.targets[1].representative_sector = 1; },
       "contracted closure target-domain replay representatives disagree with the exhaustive closure domain"},
      {"a slot state under two templates",
       [](TargetDomainCase& c) {
         // Slot 0, state 0 now names templates 7 and 11, so looking up a state's template has two
         // answers.
         BuilderSourceStateRow row = c.process.input.source_states[0];
         row.source_template_id = 11;
         c.process.input.source_states.push_back(row);
       },
       "contracted closure target-domain replay source states are not bijective"},
      {"a slot template with two states",
       [](TargetDomainCase& c) {
         // The opposite direction fails here: template 7 of slot 0 now belongs to states 0 and 2,
         // so a transported template has no single state.
         BuilderSourceStateRow row = c.process.input.source_states[0];
         row.state_index = 2;
         c.process.input.source_states.push_back(row);
       },
       "contracted closure target-domain replay source states are not bijective"},
      {"target IDs out of place",
       [](TargetDomainCase& c) { std::swap(c.targets[0], c.targets[1]); },
       "contracted closure target-domain replay targets are not canonical"},
      {"public flow out of place",
       [](TargetDomainCase& c) { c.targets[1].physical_sector = 0; },
       "contracted closure target-domain replay targets are not canonical"},
      {"a repeated slot in the permutation",
       [](TargetDomainCase& c) { c.targets[1].source_permutation = {0, 1, 1}; },
       "contracted closure target-domain replay source mapping is not bijective"},
      {"a permutation of too few slots",
       [](TargetDomainCase& c) {
         // The signs are shortened too, so their number agrees with the permutation and the fault
         // is the missing third slot.
         c.targets[1].source_permutation = {1, 0};
         c.targets[1].momentum_signs = {1, 1};
       },
       "contracted closure target-domain replay source mapping is not bijective"},
      {"a sign missing",
       [](TargetDomainCase& c) { c.targets[1].momentum_signs = {1, 1}; },
       "contracted closure target-domain replay source mapping is not bijective"},
      {"a state of no source template",
       [](TargetDomainCase& c) { c.helicities = {{kTargetDomainH0, 0}, {{{0, 0}, {1, 0}, {2, 5}}, 1}}; },
       "closure target-domain replay helicity has no source template"},
      {"a slot beyond the permutation",
       [](TargetDomainCase& c) {
         // Slot 3 receives a template so that the template lookup succeeds; the refusal then comes
         // from the permutation, whose entries end at slot 2.
         BuilderSourceStateRow row;
         row.source_slot = 3;
         row.source_template_id = 7;
         c.process.input.source_states.push_back(row);
         c.helicities = {{kTargetDomainH0, 0}, {{{0, 0}, {1, 1}, {2, 0}, {3, 0}}, 1}};
       },
       "closure target-domain replay source permutation is out of bounds"},
      {"a template the target slot lacks",
       [](TargetDomainCase& c) {
         // State 1 of slot 2 moves from template 9 to 11. Slot 1 offers 7 and 9, so helicity 0
         // cannot be carried over, and slot 2 no longer offers the 9 that helicity 1 brings.
         for (BuilderSourceStateRow& row : c.process.input.source_states) {
           if (row.source_slot == 2 && row.state_index == 1) row.source_template_id = 11;
         }
       },
       "closure target-domain replay cannot transport a source template"},
      {"two states of one slot",
       [](TargetDomainCase& c) { c.helicities = {{kTargetDomainH0, 0}, {{{0, 0}, {0, 1}, {1, 1}, {2, 0}}, 1}}; },
       "closure target-domain replay helicity mapping is not bijective"},
      {"a slot without a state",
       [](TargetDomainCase& c) { c.helicities = {{kTargetDomainH0, 0}, {{{0, 0}, {1, 1}}, 1}}; },
       "closure target-domain replay does not map every source state"},
      {"a transport outside the retained helicities",
       [](TargetDomainCase& c) { c.helicities = {{kTargetDomainH0, 0}, {{{0, 1}, {1, 0}, {2, 0}}, 1}}; },
       "closure target-domain replay maps outside retained helicity coverage"},
      {"two helicities onto one",
       [&](TargetDomainCase& c) {
         // Under the identity both keys put states 0, 0, 1 on slots 0, 1, 2, so both land on
         // helicity 0.
         c.targets[1].source_permutation = {0, 1, 2};
         c.helicities = {{kTargetDomainH0, 0}, {reordered_h0, 1}};
       },
       "closure target-domain replay helicity mapping is not one-to-one"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Starts from a valid replay each time, so no edit leaks into the next entry.
    TargetDomainCase c = target_domain_replayed();
    EXPECT_EQ(c.outcome(), test::ok());
    entry.edit(c);
    EXPECT_EQ(c.outcome(), test::invalid_argument(entry.message));
  }
}

TEST(ClosureTargetDomainCertificate, ClosuresOutsideTheResolvedHelicitiesMustCancel) {
  // State 1 on each slot, an assignment that the helicity map does not list.
  const SourceStateAssignment unresolved{{0, 1}, {1, 1}, {2, 1}};
  TargetDomainCase c;
  c.add(0, kTargetDomainH0, {1});
  // Taken before the cancelled group is added, so a change in the digest can be traced to that
  // group.
  const Sha256Digest without = c.digest();
  c.add(1, unresolved, {3, -3});
  const ClosureTargetDomainCertificate certificate = *c.run();
  EXPECT_NE(certificate.semantic_digest.bytes(), without);  // absorbed, yet assigned to no sector
  EXPECT_EQ(certificate.structural_zero_sectors, (std::vector<std::uint32_t>{1}));

  // Template 6 gives this a key of its own. Its sum is 1, and a nonzero contribution with no
  // helicity to hold it is refused rather than dropped.
  c.add(0, unresolved, {1}, 7, 6);
  EXPECT_EQ(c.outcome(),
            test::invalid_argument("nonzero contracted closure group is outside the resolved-helicity domain"));
}

TEST(ClosureTargetDomainCertificate, DigestFollowsFactorsNotCandidateOrder) {
  TargetDomainCase c;
  c.add(0, kTargetDomainH0, {1, 2, 3});
  c.add(1, kTargetDomainH1, {1});
  const Sha256Digest base = c.digest();

  TargetDomainCase permuted = c;
  permuted.groups = c.candidate_groups();
  // Digests 1 and 3 trade places in the list while the closures stay as they are; the digest must
  // not depend on the order in which candidates are listed.
  std::swap(permuted.groups->front()[0], permuted.groups->front()[2]);
  EXPECT_EQ(permuted.digest(), base);

  TargetDomainCase refactored = c;
  // The stored sum goes from 1 + 2 + 3 = 6 to 7 with the candidates untouched, so the digest must
  // read the sum and not add the terms again.
  refactored.closures.begin()->second.sum = target_domain_real(7);
  EXPECT_NE(refactored.digest(), base);
}

TEST(ClosureTargetDomainCertificate, NoPhysicalSectorsFailsInTheCertificate) {
  TargetDomainCase c;
  // An empty domain and an empty owner map agree with a count of 0, so the partition and coverage
  // checks pass and the certificate itself refuses.
  c.sector_count = 0;
  c.domain.clear();
  c.owners.clear();
  EXPECT_EQ(c.outcome(), test::invalid_argument("closure target-domain certificate requires physical sectors"));
}

TEST(ClosureTargetDomainCertificate, GoldenDigests) {
  // Without replay: sector 1 owned by sector 0, every helicity read as itself.
  TargetDomainCase direct;
  direct.owners = {{0, 0}, {1, 0}};
  direct.add(0, kTargetDomainH1, {1, 2}, 4);  // sum 3, digests 4 and 5
  // Listed with 5 before 4; the expected bytes below have them ascending.
  direct.groups = std::vector<std::vector<Sha256Digest>>{{target_domain_digest(5), target_domain_digest(4)}};

  TargetDomainBytes expected;
  // Sector count, then helicity count. Both are 2 here; the replayed case has 2 and 3, which tells
  // the two fields apart.
  expected.u32(2);
  expected.u32(2);
  // The number of owners, then (sector, owner) pairs: (0, 0) and (1, 0).
  expected.u64(2);
  for (const std::uint32_t value : {0u, 0u, 1u, 0u}) expected.u32(value);
  // No replay targets, but their count is still written.
  expected.u64(0);
  // A helicity is its ID followed by its states. The list has no count of its own, as the header
  // already gives it.
  expected.u32(0);
  expected.states(kTargetDomainH0);
  expected.u32(1);
  expected.states(kTargetDomainH1);
  expected.u64(1);
  // Marks where the closure group starts, after the group count, so that its bytes can be used
  // again below.
  const std::size_t groups_at = expected.bytes.size();
  expected.u32(0);
  expected.states(kTargetDomainH1);
  expected.u32(5);
  expected.u32(0xFFFFFFFFu);
  expected.u64(2);
  expected.u32(3);
  expected.u32(4);
  // The group's sum, 1 + 2 = 3, as 3/1 + 0/1 i.
  expected.factor(3, 1, 0, 1);
  expected.u64(2);
  for (const std::uint8_t first : {std::uint8_t{4}, std::uint8_t{5}}) {
    const Sha256Digest digest = target_domain_digest(first);
    expected.bytes.insert(expected.bytes.end(), digest.begin(), digest.end());
  }
  // Copied before the rows are appended, so the slice ends with the group's last digest.
  const std::vector<std::uint8_t> group_bytes(expected.bytes.begin() + static_cast<std::ptrdiff_t>(groups_at),
                                              expected.bytes.end());
  // Rows run by sector, then by helicity. The one closure has ordinal 0 and sits at helicity 1, so
  // sector 1 repeats sector 0's ordinals.
  expected.row(0, 0, 0, 0, {});
  expected.row(0, 0, 1, 1, {0});
  expected.row(1, 0, 0, 0, {});
  expected.row(1, 0, 1, 1, {0});
  EXPECT_EQ(direct.digest(), expected.digest());

  // Replayed through the cycle 0 -> 1 -> 2 -> 0 with a third helicity: the transport of owner
  // helicity h is this sector's helicity t, and entry t of the map names h.
  const SourceStateAssignment h2{{0, 1}, {1, 0}, {2, 0}};
  TargetDomainCase replayed = target_domain_replayed();
  // The same closures and groups as above, which is what makes group_bytes valid for this case
  // too.
  replayed.closures = direct.closures;
  replayed.groups = direct.groups;
  replayed.helicities[h2] = 2;
  // Slot s moves to permutation[s]. State 1 goes from slot 2 to 0, from 1 to 2 and from 0 to 1, so
  // owner helicities 0, 1, 2 become 2, 0, 1. Unlike a swap, this cycle is not its own inverse, so
  // a map written in the wrong direction would change the digest.
  replayed.targets[1].source_permutation = {1, 2, 0};
  replayed.targets[1].phase_factor = {ExactRational(-1, 2), ExactRational(1, 3)};

  TargetDomainBytes replay;
  replay.u32(2);
  replay.u32(3);
  replay.u64(1);
  replay.u32(0);
  replay.u32(0);
  replay.u64(2);
  // Target ID, representative and physical sector, in the order target_domain_replay fills them.
  for (const std::uint32_t value : {0u, 0u, 0u}) replay.u32(value);
  replay.u64(3);
  // The permutation followed by the signs. One count of 3 stands before both.
  for (const std::uint32_t value : {0u, 1u, 2u, 1u, 1u, 1u}) replay.u32(value);
  replay.factor(1, 1, 0, 1);
  for (const std::uint32_t value : {1u, 0u, 1u}) replay.u32(value);
  replay.u64(3);
  // The sign -1 appears as 0xFFFFFFFF, its 32-bit two's complement.
  for (const std::uint32_t value : {1u, 2u, 0u, 1u, 0xFFFFFFFFu, 1u}) replay.u32(value);
  replay.factor(-1, 2, 1, 3);
  replay.u32(0);
  replay.states(kTargetDomainH0);
  replay.u32(1);
  replay.states(kTargetDomainH1);
  replay.u32(2);
  replay.states(h2);
  replay.u64(1);
  replay.bytes.insert(replay.bytes.end(), group_bytes.begin(), group_bytes.end());
  replay.row(0, 0, 0, 0, {});
  replay.row(0, 0, 1, 1, {0});
  replay.row(0, 0, 2, 2, {});
  replay.row(1, 0, 0, 1, {0});  // helicity 1 moves to helicity 0 ...
  replay.row(1, 0, 1, 2, {});   // 2 to 1 ...
  replay.row(1, 0, 2, 0, {});   // and 0 to 2
  EXPECT_EQ(replayed.digest(), replay.digest());
}

}  // namespace
}  // namespace trindle
