// The process seed's constructors, each refusing the first rule a record breaks, and the two
// digests they compute: the pairing-class digest and the seed's semantic digest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/schema.hpp"
#include "common/sha256.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/process_seed.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle {
namespace process_seed_test {

using test::PairingClassInputs;
using test::ProcessSeedInputs;
using test::SourceAnchorInputs;
using Family = SourceWavefunctionFamily;
using Orientation = SourceOrientation;

// The largest u32 value, reserved to mean a missing ID, so a state may not use it as a template
// ID.
constexpr std::uint32_t kSentinel = std::numeric_limits<std::uint32_t>::max();

// Refusals with the invalid-argument kind. The next helper uses the same prefix with the integrity
// kind, so picking the wrong one of the two makes a case fail even when its text is right.
test::Outcome refused(std::string_view message) {
  return test::invalid_argument("on-the-fly recurrence: " + std::string(message));
}
test::Outcome inconsistent(std::string_view message) {
  return test::integrity("on-the-fly recurrence: " + std::string(message));
}

// Both parts are whole numbers over the denominator 1, which covers the factors and phases used in
// the cases.
ExactComplexRational complex(ExactInteger real, ExactInteger imag) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// Starting point for the state cases. Just the index varies, so several of these can share one
// anchor without breaking another rule.
SourceState quark_state(std::uint32_t index) {
  return test::sample_source_state(index, 1, Family::DiracFermion, Orientation::Particle);
}

// Edits a fresh, acceptable state and hands it to the constructor. The built state is dropped,
// because the cases ask just whether the constructor accepts it.
void build_state(const std::function<void(SourceState&)>& edit) {
  SourceState state = quark_state(0);
  edit(state);
  new_source_state(std::move(state));
}

// Reads the indices in the order the anchor holds them, so a comparison also checks the sorting.
std::vector<std::uint32_t> state_indices(const SourceAnchor& anchor) {
  std::vector<std::uint32_t> indices;
  for (const SourceState& state : anchor.states) indices.push_back(state.state_index);
  return indices;
}

std::vector<std::uint32_t> endpoint_slots(const std::vector<PairingEndpoint>& endpoints) {
  std::vector<std::uint32_t> slots;
  for (const PairingEndpoint& endpoint : endpoints) slots.push_back(endpoint.source_slot);
  return slots;
}

// The sample seed's inputs after `edit`, assembled.
void assemble_sample(const std::function<void(ProcessSeedInputs&)>& edit) {
  // A new copy for each call, so that one case's edit cannot reach another. Assembling runs the
  // checks, and a case expects its failure from there or from its own edit.
  ProcessSeedInputs inputs = test::sample_process_seed_inputs();
  edit(inputs);
  inputs.assemble();
}

// Two gluons and nothing to pair.
ProcessSeedInputs two_gluon_inputs() {
  // With no quark or antiquark anchor there is nothing a class must cover, so the class list has
  // to be empty too. The permutation must match the two anchors in length. This base passes as it
  // stands, which lets a case break the seed's rules without touching pairing.
  ProcessSeedInputs inputs = test::sample_process_seed_inputs();
  inputs.anchors = {test::gluon_anchor(0), test::gluon_anchor(1)};
  inputs.external_permutation = {1, 0};
  inputs.pairing_classes.clear();
  return inputs;
}

void assemble_two_gluons(const std::function<void(ProcessSeedInputs&)>& edit) {
  ProcessSeedInputs inputs = two_gluon_inputs();
  edit(inputs);
  inputs.assemble();
}

// The contract does not depend on the slot: quark ends share one digest and antiquark ends
// another. An endpoint built here therefore agrees with an anchor of its own kind, and moving it
// to a slot of the other kind breaks the contract as well as the role.
PairingEndpoint quark_end(std::uint32_t slot) { return {slot, test::sample_quark_contract()}; }
PairingEndpoint antiquark_end(std::uint32_t slot) { return {slot, test::sample_antiquark_contract()}; }

// In the order the constructors check their rules; where a case breaks several rules, the first
// one is reported.
TEST(OnTheFlyProcessSeedConstructors, ReportTheFirstBrokenRuleWithItsKindAndMessage) {
  struct Case {
    std::string name;
    // Holds the whole construction, so one loop can run states, anchors, classes and seeds alike.
    std::function<void()> call;
    test::Outcome outcome;
  };
  const std::string sentinel = "source state reserves the missing u32 sentinel";
  const std::string sign = "source momentum sign must be -1 or +1";
  const std::string phase = "source state requires a nonzero crossing phase and flavour ancestry";
  const std::string self_conjugate = "fermion source state cannot have self-conjugate orientation";
  const std::string statistics = "source anchor statistics disagree with its execution states";
  const std::string open_line = "open-line endpoint role requires one fermionic source contract";
  const std::string endpoints = "pairing class endpoints must be nonempty, balanced, and unique";
  const std::string dense = "source anchors must form a dense domain with at least two slots";
  const std::string policy =
      "on-the-fly coupling policy requires one positive hierarchy and optional hard cap per model order";
  const std::string role = "pairing endpoint role or source-contract identity is inconsistent";
  const Sha256Digest contract = test::sample_quark_contract();

  // Cases with "before" in their name break several rules at once and pin the order of the checks.
  // Swapping two checks in a constructor changes which message they get, even if the same inputs
  // are still refused.
  const std::vector<Case> cases = {
      // A source state.
      {"current-state sentinel before everything else wrong",
       [] {
         // The edits break the sentinel, sign, flavour and orientation rules together, and the
         // sentinel must be the one reported.
         build_state([](SourceState& s) {
           s.current_state_template_id = kSentinel;
           s.momentum_sign = 0;
           s.crossing_phase = {};
           s.flavour_flow.clear();
           s.orientation = Orientation::SelfConjugate;
         });
       },
       refused(sentinel)},
      {"source sentinel", [] { build_state([](SourceState& s) { s.source_template_id = kSentinel; }); },
       refused(sentinel)},
      {"momentum sign 0 before a zero phase",
       [] {
         build_state([](SourceState& s) {
           s.momentum_sign = 0;
           s.crossing_phase = {};
         });
       },
       refused(sign)},
      {"momentum sign 2", [] { build_state([](SourceState& s) { s.momentum_sign = 2; }); }, refused(sign)},
      {"momentum sign -1", [] { build_state([](SourceState& s) { s.momentum_sign = -1; }); }, test::ok()},
      {"phase 0 + 0i before a self-conjugate fermion",
       [] {
         // Zero means that both parts are zero. The next case, 0 + 1i, is accepted, so a check of
         // the real part alone would be wrong.
         build_state([](SourceState& s) {
           s.crossing_phase = complex(0, 0);
           s.orientation = Orientation::SelfConjugate;
         });
       },
       refused(phase)},
      {"phase 0 + 1i", [] { build_state([](SourceState& s) { s.crossing_phase = complex(0, 1); }); }, test::ok()},
      {"no flavour ancestry", [] { build_state([](SourceState& s) { s.flavour_flow.clear(); }); }, refused(phase)},
      {"self-conjugate Dirac fermion",
       [] { build_state([](SourceState& s) { s.orientation = Orientation::SelfConjugate; }); },
       refused(self_conjugate)},
      {"self-conjugate Weyl fermion",
       [] {
         // The rule covers both fermion families, Dirac in the case above and Weyl here. The same
         // orientation is accepted for the scalar and the vector that follow.
         build_state([](SourceState& s) {
           s.wavefunction_family = Family::WeylFermion;
           s.orientation = Orientation::SelfConjugate;
         });
       },
       refused(self_conjugate)},
      {"self-conjugate scalar",
       [] {
         build_state([](SourceState& s) {
           s.wavefunction_family = Family::Scalar;
           s.orientation = Orientation::SelfConjugate;
         });
       },
       test::ok()},
      {"self-conjugate vector",
       [] {
         build_state([](SourceState& s) {
           s.wavefunction_family = Family::Vector;
           s.orientation = Orientation::SelfConjugate;
         });
       },
       test::ok()},

      // A source anchor.
      {"no state, and no contract on a fundamental",
       [] {
         // Without states the anchor also lacks the contract a fundamental needs; the missing
         // state is reported first.
         SourceAnchorInputs quark = test::quark_anchor(1);
         quark.states.clear();
         quark.pairing_contract_digest.reset();
         quark.build();
       },
       refused("source anchor has no concrete state")},
      {"states 2, 0, 1 kept as 0, 1, 2",
       [] {
         SourceAnchorInputs quark = test::quark_anchor(1);
         // Given as 2, 0, 1 to show that the constructor sorts by state index. The ok outcome
         // shows just that the anchor was built, so the order is checked inside the call.
         quark.states = {quark_state(2), quark_state(0), quark_state(1)};
         EXPECT_EQ(state_indices(quark.build()), (std::vector<std::uint32_t>{0, 1, 2}));
       },
       test::ok()},
      {"state index 1 twice, one of them a scalar",
       [] {
         SourceAnchorInputs quark = test::quark_anchor(1);
         // The second state repeats index 1 and is also a scalar in a fermionic anchor. The
         // repeated index is reported before the statistics.
         quark.states = {quark_state(1), test::sample_source_state(1, 1, Family::Scalar, Orientation::Particle)};
         quark.build();
       },
       refused("source anchor repeats a state index")},
      {"fermionic anchor with one scalar state",
       [] {
         SourceAnchorInputs quark = test::quark_anchor(1);
         quark.states = {test::sample_source_state(0, 0, Family::Scalar, Orientation::Particle)};
         quark.build();
       },
       refused(statistics)},
      {"boson anchor with a Weyl state",
       [] {
         SourceAnchorInputs gluon = test::gluon_anchor(0);
         // One fermionic state among the gluon's own is enough to break the statistics rule.
         // Repeated indices are checked earlier, so index 5 must differ from those the gluon
         // already has.
         gluon.states.push_back(test::sample_source_state(5, 1, Family::WeylFermion, Orientation::Particle));
         gluon.build();
       },
       refused(statistics)},
      {"adjoint with a contract",
       [contract] {
         SourceAnchorInputs gluon = test::gluon_anchor(0);
         // An adjoint is not the end of an open line, so it may not carry a contract. The singlet
         // in the next case is held to the same rule.
         gluon.pairing_contract_digest = contract;
         gluon.build();
       },
       refused(open_line)},
      {"singlet with a contract",
       [contract] {
         SourceAnchorInputs gluon = test::gluon_anchor(0);
         gluon.color_role = SourceColorRole::Singlet;
         gluon.pairing_contract_digest = contract;
         gluon.build();
       },
       refused(open_line)},
      {"fundamental without a contract",
       [] {
         SourceAnchorInputs quark = test::quark_anchor(1);
         quark.pairing_contract_digest.reset();
         quark.build();
       },
       refused(open_line)},
      {"fundamental not marked fermionic",
       [] {
         SourceAnchorInputs quark = test::quark_anchor(1);
         // The state is swapped for a scalar along with the flag. Otherwise the statistics rule,
         // which is checked earlier, would report a fermion state in an anchor marked as a boson.
         quark.is_fermion = false;
         quark.states = {test::sample_source_state(0, 0, Family::Scalar, Orientation::Particle)};
         quark.build();
       },
       refused(open_line)},

      // A pairing class.
      {"empty species with unbalanced endpoints",
       [] { new_pairing_class("", test::filled_digest(7), {quark_end(1)}, {}); },
       refused("pairing class species identity is empty")},
      {"no endpoints", [] { new_pairing_class("q", test::filled_digest(7), {}, {}); }, refused(endpoints)},
      {"one fundamental, two antifundamental",
       [] { new_pairing_class("q", test::filled_digest(7), {quark_end(1)}, {antiquark_end(2), antiquark_end(3)}); },
       refused(endpoints)},
      {"fundamental slots 4 and 4",
       [] {
         // Two endpoints on each side keep the lists balanced and nonempty, so the repeated slot 4
         // is the one thing left to refuse. The next case does the same for the other list.
         new_pairing_class("q", test::filled_digest(7), {quark_end(4), quark_end(4)},
                           {antiquark_end(5), antiquark_end(6)});
       },
       refused(endpoints)},
      {"antifundamental slots 6 and 6",
       [] {
         new_pairing_class("q", test::filled_digest(7), {quark_end(4), quark_end(5)},
                           {antiquark_end(6), antiquark_end(6)});
       },
       refused(endpoints)},
      {"endpoints given 3, 1 and 4, 2 kept by slot",
       [] {
         // Each list is sorted on its own: 3, 1 becomes 1, 3 and 4, 2 becomes 2, 4. The position
         // in a list does not record which quark was given with which antiquark.
         const PairingClass built = new_pairing_class("q", test::filled_digest(7), {quark_end(3), quark_end(1)},
                                                      {antiquark_end(4), antiquark_end(2)});
         EXPECT_EQ(endpoint_slots(built.fundamental_endpoints), (std::vector<std::uint32_t>{1, 3}));
         EXPECT_EQ(endpoint_slots(built.antifundamental_endpoints), (std::vector<std::uint32_t>{2, 4}));
       },
       test::ok()},

      // A whole seed.
      {"factor 2 before an empty convention",
       [] {
         // The factor is checked before the convention, and it fails with the integrity kind, not
         // as an invalid argument. The case after this shows that a nonzero imaginary part is
         // refused even when the real part is 1.
         assemble_sample([](ProcessSeedInputs& s) {
           s.normalization_factor = complex(2, 0);
           s.normalization_convention.clear();
         });
       },
       inconsistent("raw-amplitude seed normalization factor must be exact one")},
      {"factor 1 + 1i", [] { assemble_sample([](ProcessSeedInputs& s) { s.normalization_factor = complex(1, 1); }); },
       inconsistent("raw-amplitude seed normalization factor must be exact one")},
      {"empty convention before a single anchor",
       [] {
         // An empty convention is reported before the anchors are counted, although one anchor is
         // too few.
         assemble_sample([](ProcessSeedInputs& s) {
           s.normalization_convention.clear();
           s.anchors.resize(1);
         });
       },
       refused("normalization convention is empty")},
      {"a single anchor before an empty policy",
       [] {
         // One anchor is below the minimum of two. The coupling lists are empty and the
         // permutation still has two entries, but both are looked at later.
         assemble_two_gluons([](ProcessSeedInputs& s) {
           s.anchors.resize(1);
           s.coupling_hierarchies.clear();
           s.coupling_limits.clear();
         });
       },
       refused(dense)},
      {"slots 0 and 2", [] { assemble_sample([](ProcessSeedInputs& s) { s.anchors.erase(s.anchors.begin() + 1); }); },
       refused(dense)},
      {"slots given 1, 0 ordered 0, 1",
       [] {
         // The anchors are given in the wrong order. Label 9 is put on the one for slot 1, so
         // finding it at position 1 afterwards shows that whole anchors were moved and not just
         // renumbered.
         ProcessSeedInputs inputs = two_gluon_inputs();
         inputs.anchors = {test::gluon_anchor(1), test::gluon_anchor(0)};
         inputs.anchors[0].public_label = 9;
         const OnTheFlyProcessSeed seed = inputs.assemble();
         EXPECT_EQ(seed.source_anchors.at(0).source_slot, 0U);
         EXPECT_EQ(seed.source_anchors.at(1).public_label, 9U);
       },
       test::ok()},
      {"hierarchies [1, 0] before a short permutation",
       [] {
         // A hierarchy of 0 is not positive. The permutation is too short as well, but the
         // coupling policy is checked first.
         assemble_sample([](ProcessSeedInputs& s) {
           s.coupling_hierarchies = {1, 0};
           s.external_permutation = {0};
         });
       },
       refused(policy)},
      {"no coupling rows",
       [] {
         // The two lists agree in length here, both being empty, and are still refused: at least
         // one model order is needed.
         assemble_sample([](ProcessSeedInputs& s) {
           s.coupling_hierarchies.clear();
           s.coupling_limits.clear();
         });
       },
       refused(policy)},
      {"two hierarchies, one limit",
       [] {
         // Both hierarchies are positive, so what fails is the missing second limit. An order
         // without a cap still needs an entry, which is then empty.
         assemble_sample([](ProcessSeedInputs& s) {
           s.coupling_hierarchies = {1, 2};
           s.coupling_limits = {std::nullopt};
         });
       },
       refused(policy)},
      {"hierarchies [2] with limits [none]",
       [] {
         // An absent limit is a valid entry and a hierarchy may be greater than 1. Together with
         // the cases above, this shows that presence in the list is required but a cap is not.
         assemble_sample([](ProcessSeedInputs& s) {
           s.coupling_hierarchies = {2};
           s.coupling_limits = {std::nullopt};
         });
       },
       test::ok()},
      {"permutation [0, 0] of two anchors",
       [] { assemble_two_gluons([](ProcessSeedInputs& s) { s.external_permutation = {0, 0}; }); },
       refused("external source permutation is not a bijection")},
      {"permutation [0, 1, 2] of two anchors before a repeated species",
       [] {
         // A wrong length has its own message that gives both numbers. The case before it has the
         // right length, 2, but names 0 twice and so is not a bijection. The repeated species
         // comes later in the order of checks.
         assemble_two_gluons([](ProcessSeedInputs& s) {
           s.external_permutation = {0, 1, 2};
           s.pairing_classes = {test::sample_pairing_class(), test::sample_pairing_class()};
         });
       },
       refused("external source permutation has length 3, expected 2")},
      {"species q twice before an endpoint outside the domain",
       [] {
         // Both classes keep the sample's species. The first also points at slot 7, which the
         // sample does not have, yet the repeated name is reported first.
         assemble_sample([](ProcessSeedInputs& s) {
           PairingClassInputs outside = test::sample_pairing_class();
           outside.fundamental_endpoints = {quark_end(7)};
           s.pairing_classes = {outside, test::sample_pairing_class()};
         });
       },
       refused("pairing class repeats a species identity")},
      {"endpoint slot 7 of five anchors",
       [] {
         // Two more gluons make five anchors, slots 0 to 4, and the permutation has to grow with
         // them or its length would be refused first. Slot 7 lies well outside. The next case uses
         // slot 3 of three anchors, the first slot past the end, to catch a comparison that is off
         // by one.
         assemble_sample([](ProcessSeedInputs& s) {
           s.anchors.push_back(test::gluon_anchor(3));
           s.anchors.push_back(test::gluon_anchor(4));
           s.external_permutation = {0, 1, 2, 3, 4};
           s.pairing_classes[0].fundamental_endpoints = {quark_end(7)};
         });
       },
       refused("pairing endpoint is outside the source domain")},
      {"endpoint slot 3 of three anchors",
       [] { assemble_sample([](ProcessSeedInputs& s) { s.pairing_classes[0].antifundamental_endpoints = {antiquark_end(3)}; }); },
       refused("pairing endpoint is outside the source domain")},
      {"a foreign fundamental contract before an antifundamental outside the domain",
       [] {
         // Slot 1 exists but its contract is wrong, while slot 9 does not exist. The first is
         // reported, so the fundamental list is gone through before the antifundamental one.
         assemble_sample([](ProcessSeedInputs& s) {
           s.pairing_classes[0].fundamental_endpoints = {{1, test::filled_digest(0xee)}};
           s.pairing_classes[0].antifundamental_endpoints = {antiquark_end(9)};
         });
       },
       inconsistent(role)},
      {"an antifundamental anchor in the fundamental list",
       [] {
         // Both slots exist and both endpoints carry their own anchor's contract, so what
         // disagrees is the role: slot 2 is an antiquark and slot 1 a quark.
         assemble_sample([](ProcessSeedInputs& s) {
           s.pairing_classes[0].fundamental_endpoints = {antiquark_end(2)};
           s.pairing_classes[0].antifundamental_endpoints = {quark_end(1)};
         });
       },
       inconsistent(role)},
      {"another contract than the anchor's",
       [] {
         // The slot and the role are right here; the contract digest alone differs from the
         // anchor's.
         assemble_sample([](ProcessSeedInputs& s) {
           s.pairing_classes[0].antifundamental_endpoints = {{2, test::filled_digest(0xee)}};
         });
       },
       inconsistent(role)},
      {"one slot in two classes",
       [] {
         assemble_sample([](ProcessSeedInputs& s) {
           // A second class with the same endpoints. It is renamed to "r" because an equal species
           // would be refused earlier. Using a slot twice gets the same message as a wrong role or
           // contract.
           PairingClassInputs again = test::sample_pairing_class();
           again.species = "r";
           s.pairing_classes.push_back(again);
         });
       },
       inconsistent(role)},
      {"a fundamental no class names",
       [] { assemble_sample([](ProcessSeedInputs& s) { s.pairing_classes.clear(); }); },
       inconsistent("pairing classes do not cover every open-line endpoint exactly once")},
      {"the sample", [] { test::sample_process_seed(); }, test::ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A mismatch is recorded and the loop goes on, so one run reports each failing case under its
    // own name.
    EXPECT_EQ(test::outcome_of(c.call), c.outcome);
  }
}

// Gluon, then quarks at odd and antiquarks at even slots up to 6; class "q" pairs slots 1, 3 with
// 2, 4, class "b" slot 5 with 6.
ProcessSeedInputs three_pair_inputs() {
  ProcessSeedInputs inputs = test::sample_process_seed_inputs();
  inputs.anchors = {test::gluon_anchor(0)};
  // Steps by two and adds a pair each time, at slots 1 and 2, 3 and 4, then 5 and 6. With the
  // gluon at 0 that makes the seven dense slots the seed requires.
  for (std::uint32_t slot = 1; slot < 7; slot += 2) {
    inputs.anchors.push_back(test::quark_anchor(slot));
    inputs.anchors.push_back(test::antiquark_anchor(slot + 1));
  }
  // Must name each of the seven slots once, so it has to change together with the loop above.
  inputs.external_permutation = {6, 5, 4, 3, 2, 1, 0};
  PairingClassInputs q = test::sample_pairing_class();
  q.fundamental_endpoints = {quark_end(1), quark_end(3)};
  q.antifundamental_endpoints = {antiquark_end(2), antiquark_end(4)};
  PairingClassInputs b = test::sample_pairing_class();
  // The sample's species is replaced, since two classes with one name would be refused.
  b.species = "b";
  b.fundamental_endpoints = {quark_end(5)};
  b.antifundamental_endpoints = {antiquark_end(6)};
  // Given as "b" then "q", already ascending by species, so the reversed copy in the digest test
  // supplies them in descending order.
  inputs.pairing_classes = {b, q};
  return inputs;
}

TEST(OnTheFlyProcessSeedDigest, DoesNotDependOnTheOrderStatesAnchorsAndClassesAreGivenIn) {
  // Kept as inputs and not yet assembled, so that the copy below can be reordered before the
  // constructors sort anything.
  const ProcessSeedInputs given_in_order = three_pair_inputs();
  ProcessSeedInputs reversed = given_in_order;
  // Anchors, their states, the classes and their endpoint lists are all reversed, one level after
  // another. The external permutation is left alone: it is the same in both seeds, and a change
  // there would be a different input and not just another listing.
  std::ranges::reverse(reversed.anchors);
  for (SourceAnchorInputs& anchor : reversed.anchors) std::ranges::reverse(anchor.states);
  std::ranges::reverse(reversed.pairing_classes);
  for (PairingClassInputs& pairing_class : reversed.pairing_classes) {
    std::ranges::reverse(pairing_class.fundamental_endpoints);
    std::ranges::reverse(pairing_class.antifundamental_endpoints);
  }
  const OnTheFlyProcessSeed expected = given_in_order.assemble();
  const OnTheFlyProcessSeed seed = reversed.assemble();
  EXPECT_EQ(seed.semantic_digest, expected.semantic_digest);
  // Stronger than comparing digests: the seeds must also hold their anchors, states, classes and
  // endpoints in the same order.
  EXPECT_EQ(seed, expected);
}

TEST(OnTheFlyProcessSeedDigest, ChangesWithTheInitialFlagAndWithALimitBecomingPresent) {
  struct Case {
    std::string name;
    std::function<void(ProcessSeedInputs&)> edit;
  };
  // The limit and the mass slot are set to 0, not to some other number, so a digest that wrote an
  // absent value as a plain 0 would miss the change and fail here. The class species reaches the
  // seed's digest as well.
  const std::vector<Case> cases = {
      {"the gluon's initial flag", [](ProcessSeedInputs& s) { s.anchors[0].is_initial = !s.anchors[0].is_initial; }},
      {"the first limit present", [](ProcessSeedInputs& s) { s.coupling_limits[0] = 0; }},
      {"a mass slot present", [](ProcessSeedInputs& s) { s.anchors[0].states[0].prepared_mass_parameter_slot = 0; }},
      {"the class species", [](ProcessSeedInputs& s) { s.pairing_classes[0].species = "r"; }},
  };
  // The unedited sample is the baseline that the four edited seeds must differ from.
  const Sha256Digest sample = test::sample_process_seed().semantic_digest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSeedInputs inputs = test::sample_process_seed_inputs();
    c.edit(inputs);
    OnTheFlyProcessSeed seed = inputs.assemble();
    EXPECT_NE(seed.semantic_digest, sample);
    // Computed from the fields, never from the digest held.
    const Sha256Digest computed = seed.semantic_digest;
    // Plants the sample's digest, which was just shown to differ from the right one. A function
    // that hashed the held digest or simply returned it would not give back the computed value.
    seed.semantic_digest = sample;
    EXPECT_EQ(process_seed_semantic_digest(seed), computed);
  }
}

// The digest of a class given its endpoints out of order, against SHA-256 over bytes written out
// here: the tag and its zero byte, the species with its u64 length, the species digest, then each
// endpoint list by slot with its u64 count, each endpoint its u32 slot and its contract digest.
TEST(OnTheFlyPairingClassDigest, IsSha256OverTheTagSpeciesAndSortedEndpoints) {
  using test::filled_digest;
  // Both lists are given with the higher slot first, and each contract's fill byte ends in its
  // slot number, so an endpoint sorted without its contract would change the hash.
  const PairingClass built =
      new_pairing_class("ud", filled_digest(0x71), {{3, filled_digest(0xa3)}, {1, filled_digest(0xa1)}},
                        {{4, filled_digest(0xb4)}, {2, filled_digest(0xb2)}});
  // The tag goes in as bare bytes, with no length before it; the zero byte appended next marks its
  // end.
  std::vector<std::uint8_t> bytes(schema::kOnTheFlyPairingClassDigestTag.begin(),
                                  schema::kOnTheFlyPairingClassDigestTag.end());
  const auto append = [&bytes](std::initializer_list<std::uint8_t> more) { bytes.insert(bytes.end(), more); };
  // A SHA-256 digest is 32 bytes, written without a length because its size is fixed.
  const auto append_digest = [&bytes](std::uint8_t fill) { bytes.insert(bytes.end(), std::size_t{32}, fill); };
  append({0x00});
  // Integers are little-endian: the u64 length 2 is the byte 2 followed by seven zeros, then come
  // the two letters.
  append({2, 0, 0, 0, 0, 0, 0, 0, 'u', 'd'});
  append_digest(0x71);
  append({2, 0, 0, 0, 0, 0, 0, 0});
  // Slot 1 comes first although it was given second, as four bytes with the lowest first. Slot 3
  // follows with its own contract.
  append({1, 0, 0, 0});
  append_digest(0xa1);
  append({3, 0, 0, 0});
  append_digest(0xa3);
  // The second list has its own count, so an endpoint cannot pass from one list to the other
  // without changing the bytes.
  append({2, 0, 0, 0, 0, 0, 0, 0});
  append({2, 0, 0, 0});
  append_digest(0xb2);
  append({4, 0, 0, 0});
  append_digest(0xb4);
  EXPECT_EQ(built.class_digest, sha256(bytes));
  // Recomputing from the finished class gives the same digest, so the constructor and the
  // standalone function agree on the byte layout.
  EXPECT_EQ(pairing_class_digest(built), built.class_digest);
}

}  // namespace process_seed_test
}  // namespace trindle
