/*
 * Follows contact-orbit steps from template tables to staged contributions. A transition that
 * names one certified step resolves to an owner, which says which legs each side covers, and to
 * one application per colour witness. The owner is then checked for a consistent lineage, and two
 * parents are matched to its sides by state and by source or composite kind. A contribution joins
 * that match with one selected witness and with the supports of parents and destination. The
 * refusal tests start from valid data and change little at a time, and the last test compares the
 * lookup with a plain state rule over many pairs of currents.
 */
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/contact_orbit_owner/contact_orbit_owner.hpp"
#include "recurrence/contact_orbit_owner/staged_contributions.hpp"
#include "recurrence/template/template_catalogs.hpp"
#include "recurrence/template/template_projections.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

using test::outcome_of;

ExactComplexRational orbit_exact(std::int64_t real, std::int64_t imag = 0) {
  return {ExactRational(real, 1), ExactRational(imag, 1)};
}

// The contact-orbit template's tables, open to changes, with a view rebuilt on demand. Sequences
// and factors appended here are not canonical; nothing here runs the gate.
struct OrbitTemplate {
  // The catalogs are read from the input, so the input must be declared, and thereby initialized,
  // before them.
  RecurrenceTemplateInput input = test::template_input_of(test::contact_orbit_template());
  TemplateCatalogs catalogs = read_template_catalogs(input);
  TemplateViewProjections projections;
  RecurrenceTemplateView view_storage;

  // Projects the tables again on every call, since an edit or an appended sequence may have
  // changed them. The projections are renewed first because the view is laid over them. Strings,
  // digests and factors come from the catalogs, which are read once at construction, so later
  // edits of those input tables would not show.
  const RecurrenceTemplateView& view() {
    projections = project_template_tables(input);
    view_storage = template_view_over(input, projections, catalogs.strings, catalogs.digests, catalogs.exact_factors);
    return view_storage;
  }
  std::uint32_t u32_sequence(const std::vector<std::uint32_t>& values) { return test::append_u32_sequence(input, values); }
  std::uint32_t i32_sequence(const std::vector<std::int32_t>& values) { return test::append_i32_sequence(input, values); }
  // Appends to the catalog only and not to the input tables. That is enough, because the view
  // takes its factors from the catalog. The returned index is what a record's factor field must
  // hold.
  std::uint32_t factor(const ExactComplexRational& value) {
    catalogs.exact_factors.push_back(value);
    return static_cast<std::uint32_t>(catalogs.exact_factors.size() - 1);
  }
  // The record named "<prefix>hggg-partial" (stage 0) or "<prefix>hggg-final" (stage 1).
  template <typename Row>
  Row& named(std::vector<Row>& rows, std::string_view prefix, std::uint8_t stage) {
    // Searches by name, so the tests do not depend on the order of records. The returned reference
    // points into the table, and an edit through it changes the input that the next view is built
    // from. A missing name throws, because it means a broken test setup.
    const std::string name = std::string(prefix) + (stage == 0 ? "hggg-partial" : "hggg-final");
    for (Row& row : rows) {
      if (catalogs.strings[row.template_string_id] == name) return row;
    }
    throw std::logic_error("no record " + name);
  }
  // The transition bound to the partial (0) or the final (1) step, and that step.
  TemplateTransitionRecord& transition(std::uint8_t stage) { return named(input.transitions, "transition:", stage); }
  TemplateContactOrbitStepRecord& step(std::uint8_t stage) {
    return named(input.contact_orbit_steps, "contact-orbit-step:", stage);
  }
  // The witnesses of the transition's colour contraction; none when it names no contraction.
  std::vector<TemplateLcColorTransitionWitnessRecord> witnesses_of(const TemplateTransitionRecord& t) const {
    // The check keeps an out-of-range contraction index, as in the case that sets it to 9, from
    // being used to read the table here, so that the refusal comes from the resolver.
    if (t.color_contraction_template_id >= input.color_contractions.size()) return {};
    const TemplateColorContractionRecord& c = input.color_contractions[t.color_contraction_template_id];
    // The witnesses of a contraction are one contiguous run, from its start up to but not
    // including start + count.
    return {input.lc_color_transition_witnesses.begin() + static_cast<std::ptrdiff_t>(c.witness_start),
            input.lc_color_transition_witnesses.begin() + static_cast<std::ptrdiff_t>(c.witness_start + c.witness_count)};
  }

  std::optional<ContactOrbitTransitionBinding> resolve(std::uint8_t stage,
                                                       std::optional<std::vector<TemplateLcColorTransitionWitnessRecord>>
                                                           witnesses = std::nullopt) {
    // No argument means the transition's own witnesses, while an empty list means none at all. The
    // default is computed even when a list is given, so looking it up must not fail. The orders
    // and the rows are locals that the context refers to, and they have to live until the resolver
    // returns.
    const TemplateTransitionRecord row = transition(stage);
    const std::vector<TemplateLcColorTransitionWitnessRecord> rows = witnesses.value_or(witnesses_of(row));
    const std::uint32_t orders[] = {1};
    ContactOrbitTransitionContext context;
    context.quantum_flow_semantic_digest = Sha256Digest{7};
    context.local_coupling_orders = orders;
    // The factors 2, 3 and 1 are distinct, so a test can tell which of them arrives in an
    // application.
    context.binding_coupling_factor = orbit_exact(2);
    context.exact_factor = orbit_exact(3);
    context.color_coefficient = orbit_exact(1);
    context.witnesses = rows;
    return resolve_transition_contact_orbit_steps(view(), row, context);
  }
};

TEST(ContactOrbitResolution, CertifiedTransitionsResolveToTheirOwners) {
  OrbitTemplate t;
  const std::optional<ContactOrbitTransitionBinding> partial = t.resolve(0);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->owner.stage, ContactOrbitStage::Partial);
  // Equal numbers mark equivalent legs: 0, 1 and 3 share a class, and leg 2 stands alone.
  EXPECT_EQ(partial->owner.physical_leg_classes, (std::vector<std::uint32_t>{0, 0, 1, 0}));
  EXPECT_EQ(partial->owner.left_covered_legs, std::vector<std::uint32_t>{0});
  EXPECT_EQ(partial->owner.right_covered_legs, std::vector<std::uint32_t>{1});
  EXPECT_EQ(partial->owner.result_leg, 3u);
  // A value of -1 stands for no source leg. The partial step's result is an intermediate current,
  // while the final step below names leg 3.
  EXPECT_EQ(partial->owner.output_source_particle_leg, -1);
  EXPECT_EQ(partial->owner.evaluator_class, "scalar-heft-colored-contact-tree");
  ASSERT_EQ(partial->applications.size(), 1u);
  const ContactOrbitApplication& application = partial->applications[0];
  EXPECT_EQ(application.binding_coupling_factor, orbit_exact(2));
  EXPECT_EQ(application.local_coupling_orders, std::vector<std::uint32_t>{1});
  EXPECT_EQ(application.output_layout.size(), 6u);  // the partial current's components
  EXPECT_EQ(application.exact_expression_digests.size(), 6u);
  EXPECT_FALSE(application.runtime_template.has_value());
  EXPECT_EQ(application.witness_factor, orbit_exact(1));

  const std::optional<ContactOrbitTransitionBinding> final_step = t.resolve(1);
  ASSERT_TRUE(final_step.has_value());
  EXPECT_EQ(final_step->owner.stage, ContactOrbitStage::Final);
  EXPECT_EQ(final_step->owner.left_covered_legs, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(final_step->owner.output_source_particle_leg, 3);
  // The final step joins two different states, so its parents can be told apart by state alone.
  // The pair test at the end of the file builds on this.
  EXPECT_NE(final_step->input_states[0], final_step->input_states[1]);

  // No witness: a binding without applications.
  ASSERT_TRUE(t.resolve(0, std::vector<TemplateLcColorTransitionWitnessRecord>{}).has_value());
  EXPECT_TRUE(t.resolve(0, std::vector<TemplateLcColorTransitionWitnessRecord>{})->applications.empty());
}

TEST(ContactOrbitResolution, RefusalsInOrder) {
  using Edit = std::function<void(OrbitTemplate&)>;
  // Each edit is applied to a fresh template, and the partial transition is then resolved. Where
  // an edit breaks two things, the expected message shows which check runs first.
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"one step list empty",
       [](auto& t) { t.transition(0).contact_orbit_step_semantic_digest_sequence_id = t.u32_sequence({}); },
       test::integrity("transition contact-orbit step bindings are incomplete")},
      {"two steps",
       [](auto& t) {
         // Both lists get two entries with the digests that belong to them, so neither a length
         // mismatch nor a stale digest can hide the refusal of a second step.
         t.transition(0).contact_orbit_step_sequence_id = t.u32_sequence({0, 1});
         t.transition(0).contact_orbit_step_semantic_digest_sequence_id =
             t.u32_sequence({t.input.contact_orbit_steps[0].semantic_digest_id,
                             t.input.contact_orbit_steps[1].semantic_digest_id});
       },
       test::integrity("certified transition must bind exactly one contact-orbit step")},
      {"an absent step",
       [](auto& t) {
         // The digest list keeps its one entry, so the lengths agree and the lookup of step 2 is
         // what fails.
         t.transition(0).contact_orbit_step_sequence_id = t.u32_sequence({2});
       },
       test::integrity("transition contact-orbit step is absent")},
      {"a stale step digest",
       [](auto& t) {
         // The digest exists but belongs to the other step, so the refusal comes from comparing it
         // with the step that is named.
         t.transition(0).contact_orbit_step_semantic_digest_sequence_id =
             t.u32_sequence({t.step(1).semantic_digest_id});
       },
       test::integrity("transition contact-orbit step digest binding is stale")},
      {"an absent certificate", [](auto& t) { t.step(0).certificate_id = 1; },
       test::integrity("contact-orbit certificate is absent")},
      {"three classes, before the source legs",
       [](auto& t) {
         // Three leg classes and a single source leg are both wrong, and the message about the
         // certificate shows that it is examined before the step's source legs.
         t.input.contact_orbit_certificates[0].physical_leg_equivalence_sequence_id = t.u32_sequence({0, 0, 1});
         t.step(0).source_particle_leg_sequence_id = t.i32_sequence({0});
       },
       test::integrity("contact-orbit certificate does not describe four or five legs")},
      {"six classes",
       [](auto& t) {
         t.input.contact_orbit_certificates[0].physical_leg_equivalence_sequence_id =
             t.u32_sequence({0, 0, 1, 0, 0, 0});
       },
       test::integrity("contact-orbit certificate does not describe four or five legs")},
      {"two source legs", [](auto& t) { t.step(0).source_particle_leg_sequence_id = t.i32_sequence({0, 1}); },
       test::integrity("contact-orbit step does not describe three source legs")},
      {"stage 2", [](auto& t) { t.step(0).stage = 2; },
       test::invalid_argument("unsupported contact-orbit stage 2")},
      {"three covered legs", [](auto& t) { t.step(0).left_covered_leg_sequence_id = t.u32_sequence({0, 1, 2}); },
       test::integrity("contact-orbit covered-leg count must be one or two")},
      {"a leg covered twice on one side",
       [](auto& t) { t.step(0).left_covered_leg_sequence_id = t.u32_sequence({1, 1}); },
       test::integrity("contact-orbit covered legs are not unique")},
      {"certificate factor 2", [](auto& t) { t.input.contact_orbit_certificates[0].reconstruction_factor_id = t.factor(orbit_exact(2)); },
       test::integrity("contact-orbit owner requires exact unit reconstruction")},
      {"step factor -1", [](auto& t) { t.step(0).reconstruction_factor_id = t.factor(orbit_exact(-1)); },
       test::integrity("contact-orbit owner requires exact unit reconstruction")},
      {"step factor i", [](auto& t) { t.step(0).reconstruction_factor_id = t.factor(orbit_exact(0, 1)); },
       test::integrity("contact-orbit owner requires exact unit reconstruction")},
      {"ternary transition",
       [](auto& t) {
         // Repeats the transition's own first input state three times. The states are real ones,
         // so only their number is at fault. The state is read before the append, which adds to
         // the tables it comes from.
         const std::uint32_t state = t.input.u32_sequence_values[t.input.u32_sequence_ranges[t.transition(0).input_state_sequence_id].start];
         t.transition(0).input_state_sequence_id = t.u32_sequence({state, state, state});
       },
       test::integrity("certified contact-orbit transition is not binary")},
      {"an absent colour contraction", [](auto& t) { t.transition(0).color_contraction_template_id = 9; },
       test::integrity("contact-orbit color contraction is absent")},
      {"an absent binding", [](auto& t) { t.transition(0).evaluator_binding_id = 9; },
       test::integrity("contact-orbit evaluator binding is absent")},
      {"contract kind 5", [](auto& t) { t.input.evaluator_bindings[t.transition(0).evaluator_binding_id].contract_kind = 5; },
       test::invalid_argument("unsupported evaluator contract kind 5")},
      {"a propagator binding",
       [](auto& t) { t.input.evaluator_bindings[t.transition(0).evaluator_binding_id].contract_kind = 2; },
       test::integrity("contact-orbit evaluator binding is not a vertex")},
      {"callable kind 2", [](auto& t) { t.input.evaluator_bindings[t.transition(0).evaluator_binding_id].callable_kind = 2; },
       test::invalid_argument("unsupported evaluator callable kind 2")},
      {"an expression outside the digests",
       [](auto& t) {
         t.input.evaluator_bindings[t.transition(0).evaluator_binding_id].exact_expression_digest_sequence_id =
             t.u32_sequence({1000});
       },
       test::invalid_argument("contact-orbit evaluator exact expression digest 1000 is absent")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrbitTemplate t;
    c.edit(t);
    EXPECT_EQ(outcome_of([&] { (void)t.resolve(0); }), c.expected);
  }

  // Both step lists empty: no contact orbit.
  OrbitTemplate t;
  // Both fields point at the same empty sequence. Emptying just one of them is the error in the
  // first case above, while two empty lists mean that the transition has no step at all.
  const std::uint32_t empty = t.u32_sequence({});
  t.transition(0).contact_orbit_step_sequence_id = empty;
  t.transition(0).contact_orbit_step_semantic_digest_sequence_id = empty;
  EXPECT_FALSE(t.resolve(0).has_value());

  // A witness of another contraction fails at that witness.
  OrbitTemplate u;
  std::vector<TemplateLcColorTransitionWitnessRecord> witnesses = u.witnesses_of(u.transition(0));
  witnesses.push_back(witnesses[0]);
  // The first witness stays valid, so the error shows that the second is checked on its own.
  witnesses[1].color_contraction_id += 1;
  EXPECT_EQ(outcome_of([&] { (void)u.resolve(0, witnesses); }),
            test::integrity("contact-orbit witness belongs to another color contraction"));
}

// Owners of arity 4 with result leg 3 (classes 0, 0, 1, 0).
ContactOrbitOwner arity_four_owner(ContactOrbitStage stage, std::vector<std::uint32_t> left,
                                   std::vector<std::uint32_t> right, std::array<std::int32_t, 3> sources) {
  // The sources are given as left, right and output leg, with -1 for none. Both reconstruction
  // factors start at one, and class and result leg are fixed, so a case varies only coverage,
  // sources and stage.
  ContactOrbitOwner owner;
  owner.certificate_reconstruction = orbit_exact(1);
  owner.step_reconstruction = orbit_exact(1);
  owner.physical_leg_classes = {0, 0, 1, 0};
  owner.result_leg = 3;
  owner.left_covered_legs = std::move(left);
  owner.right_covered_legs = std::move(right);
  owner.left_source_particle_leg = sources[0];
  owner.right_source_particle_leg = sources[1];
  owner.output_source_particle_leg = sources[2];
  owner.stage = stage;
  return owner;
}

TEST(ContactOrbitOwnerTable, LineageAndPartition) {
  using S = ContactOrbitStage;
  // The valid partial owner has one covered leg with its source on each side and no output leg.
  // The valid final owner has a pair without a source, a single leg with one, and an output equal
  // to the result leg. Together the final sides and the result leg make up the whole arity: {0,
  // 1}, {2} and 3. The other cases break one of these rules or the bounds of the legs.
  const struct {
    std::string name;
    ContactOrbitOwner owner;
    test::Outcome expected;
  } cases[] = {
      {"partial L{0} R{1}", arity_four_owner(S::Partial, {0}, {1}, {0, 1, -1}), test::ok()},
      {"final L{0, 1} R{2}", arity_four_owner(S::Final, {0, 1}, {2}, {-1, 2, 3}), test::ok()},
      {"final with a source on the pair side", arity_four_owner(S::Final, {0, 1}, {2}, {0, 2, 3}),
       test::integrity("contact-orbit final owner lineage is inconsistent")},
      {"final leaving leg 1 uncovered", arity_four_owner(S::Final, {0}, {2}, {0, 2, 3}),
       test::integrity("contact-orbit final owner lineage is inconsistent")},
      {"partial with an output leg", arity_four_owner(S::Partial, {0}, {1}, {0, 1, 3}),
       test::integrity("contact-orbit partial owner lineage is inconsistent")},
      {"partial over a pair", arity_four_owner(S::Partial, {0, 1}, {2}, {-1, 2, -1}),
       test::integrity("contact-orbit partial owner lineage is inconsistent")},
      {"a leg on both sides", arity_four_owner(S::Final, {0}, {0, 1}, {0, -1, 3}),
       test::integrity("contact-orbit covered-leg partition is invalid")},
      {"the result leg covered", arity_four_owner(S::Partial, {0}, {3}, {0, 3, -1}),
       test::integrity("contact-orbit covered-leg partition is invalid")},
      {"a leg outside the arity", arity_four_owner(S::Partial, {0}, {4}, {0, 4, -1}),
       test::integrity("contact-orbit covered leg is outside arity")},
      {"result leg 4",
       [] {
         ContactOrbitOwner o = arity_four_owner(S::Partial, {0}, {1}, {0, 1, -1});
         o.result_leg = 4;
         return o;
       }(),
       test::integrity("contact-orbit result leg is outside arity")},
      {"three legs",
       [] {
         ContactOrbitOwner o = arity_four_owner(S::Partial, {0}, {1}, {0, 1, -1});
         o.physical_leg_classes = {0, 0, 1};
         // The result leg is lowered to 2 so that it lies inside the shorter arity, which leaves
         // the number of legs as the fault.
         o.result_leg = 2;
         return o;
       }(),
       test::integrity("contact-orbit certificate does not describe four or five legs")},
      {"a step factor of 1/1 + 0/1 i passes, 1 + i fails",
       [] {
         ContactOrbitOwner o = arity_four_owner(S::Partial, {0}, {1}, {0, 1, -1});
         // The real part is one as required, so this case fails only if the imaginary part is
         // compared as well.
         o.step_reconstruction = orbit_exact(1, 1);
         return o;
       }(),
       test::integrity("contact-orbit owner requires exact unit reconstruction")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { contact_orbit_owner_table(c.owner); }), c.expected);
  }
}

TEST(ContactOrbitOwnerTable, SideKeysAndOutputClass) {
  const std::uint32_t classes[] = {0, 0, 1, 0};
  const std::uint32_t pair[] = {2, 0};
  // The legs 2 and 0 have the classes 1 and 0, and the key holds them sorted as {0, 1}. The key
  // therefore does not depend on the order in which legs are listed.
  EXPECT_EQ(contact_orbit_side_key(pair, classes, -1), (ContactOrbitSideKey{2, {0, 1}, std::nullopt}));
  const std::uint32_t single[] = {2};
  // With one leg the second class entry is a filler 0, which looks like class 0. The leading count
  // tells the two apart. The source leg 2 is also stored by its class, 1, and not by its number.
  EXPECT_EQ(contact_orbit_side_key(single, classes, 2), (ContactOrbitSideKey{1, {1, 0}, 1u}));
  EXPECT_EQ(contact_orbit_side_key({}, classes, -1), (ContactOrbitSideKey{0, {0, 0}, std::nullopt}));
  EXPECT_EQ(outcome_of([&] { (void)contact_orbit_side_key(single, classes, -2); }),
            test::integrity("contact-orbit source particle leg uses an unknown sentinel"));
  EXPECT_EQ(outcome_of([&] { (void)contact_orbit_side_key(single, classes, 4); }),
            test::integrity("contact-orbit source particle leg is outside arity"));
  // Both the covered leg 4 and the source value -2 are wrong here, and the message shows that
  // covered legs are checked first.
  const std::uint32_t outside[] = {4};
  EXPECT_EQ(outcome_of([&] { (void)contact_orbit_side_key(outside, classes, -2); }),
            test::integrity("contact-orbit covered leg is outside arity"));

  // The output leg follows the same convention as a side's source: -1 gives no class, any other
  // negative tested is refused, and leg 2 gives its class 1.
  EXPECT_EQ(contact_orbit_output_source_class(-1, classes), std::nullopt);
  EXPECT_EQ(contact_orbit_output_source_class(2, classes), 1u);
  EXPECT_EQ(outcome_of([&] { (void)contact_orbit_output_source_class(-2, classes); }),
            test::integrity("contact-orbit output source particle leg uses an unknown sentinel"));
  EXPECT_EQ(outcome_of([&] { (void)contact_orbit_output_source_class(4, classes); }),
            test::integrity("contact-orbit output source particle leg is outside arity"));
}

TEST(ContactOrbitSideMapping, OrientationsAndAmbiguity) {
  // The parent views built below refer to these arrays and do not own them. Several cases give the
  // same leg to both parents and still map, so this step does not look for overlap; that is
  // checked when a contribution is staged.
  const std::uint32_t one_leg[] = {5};
  const std::uint32_t two_legs[] = {5, 6};
  const auto parent = [](std::span<const std::uint32_t> legs, std::uint32_t state, bool single, bool composite) {
    return ContactOrbitParentView{legs, state, single, composite};
  };
  const ContactOrbitOwner partial = arity_four_owner(ContactOrbitStage::Partial, {0}, {1}, {0, 1, -1});
  const ContactOrbitOwner final_step = arity_four_owner(ContactOrbitStage::Final, {0, 1}, {2}, {-1, 2, 3});

  // States (7, 8) in the transition's order map directly, in the other order swapped.
  const auto direct = contact_orbit_parent_side_mapping(partial, parent(one_leg, 7, true, false),
                                                         parent(one_leg, 8, true, false), {7, 8});
  ASSERT_TRUE(direct.has_value());
  // The two numbers say which parent, 0 for the first argument and 1 for the second, fills the
  // left and the right side.
  EXPECT_EQ(std::make_pair(direct->parent_of_left, direct->parent_of_right), std::make_pair(std::uint8_t{0}, std::uint8_t{1}));
  EXPECT_EQ(direct->left.expected_state, 7u);
  EXPECT_EQ(direct->left.key, (ContactOrbitSideKey{1, {0, 0}, 0u}));
  const auto swapped = contact_orbit_parent_side_mapping(partial, parent(one_leg, 8, true, false),
                                                          parent(one_leg, 7, true, false), {7, 8});
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ(std::make_pair(swapped->parent_of_left, swapped->parent_of_right), std::make_pair(std::uint8_t{1}, std::uint8_t{0}));
  // Swapping the parents changes only who fills a side. The side itself, with its key and expected
  // state, stays the same.
  EXPECT_EQ(swapped->left, direct->left);

  // A parent covering nothing matches no side; a side without a source leg wants a composite.
  EXPECT_FALSE(contact_orbit_parent_side_mapping(partial, parent({}, 7, true, true), parent(one_leg, 8, true, false),
                                                 {7, 8}));
  // The left side covers a pair and has no source leg. The states fit in both calls, so the single
  // or composite flag alone makes this one fail and the next one pass.
  EXPECT_FALSE(contact_orbit_parent_side_mapping(final_step, parent(two_legs, 7, true, false),
                                                 parent(one_leg, 8, true, false), {7, 8}));
  EXPECT_TRUE(contact_orbit_parent_side_mapping(final_step, parent(two_legs, 7, false, true),
                                                parent(one_leg, 8, true, false), {7, 8}));

  // Both orientations fit: equal keys (two single legs of one class) are one assignment, mapped directly.
  const auto same = contact_orbit_parent_side_mapping(partial, parent(one_leg, 7, true, false),
                                                      parent(one_leg, 7, true, false), {7, 7});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->parent_of_left, 0);
  // Different keys with both parents composite: ambiguous.
  EXPECT_EQ(outcome_of([&] {
              (void)contact_orbit_parent_side_mapping(final_step, parent(two_legs, 7, false, true),
                                                      parent(two_legs, 7, false, true), {7, 7});
            }),
            test::integrity("contact-orbit parent-to-side mapping is ambiguous across distinct physical assignments"));
}

// Keys of an all-flow-union construction: a source key (slot, state) bound to a dispatch domain, or
// a composite of the slots.
RecurrenceKey orbit_source_key(std::uint32_t slot, std::uint32_t state) {
  return RecurrenceKey::create(Sha256Digest{}, false, state, 0, {slot}, {}, HelicityAncestry::all_flow_union(0), {},
                               0, {}, RuntimeSourceDispatchDomain{slot, {}, {}}, std::nullopt);
}
RecurrenceKey orbit_composite_key(std::vector<std::uint32_t> slots, std::uint32_t state) {
  return RecurrenceKey::create(Sha256Digest{}, true, state, 0, std::move(slots), {},
                               HelicityAncestry::all_flow_union(0), {}, 0, {}, NoSourceBinding{}, std::nullopt);
}

// The candidate has three forms: an owner number, nothing at all, or an error that was stored
// earlier and is raised only when this witness is used. The three factors multiply to 2 * 1/2 * -1
// = -1, a value that none of the partial products 2 and 1 has, so leaving out the last one would
// be noticed.
CertifiedColorWitness orbit_witness(std::array<std::uint32_t, 2> key,
                                    std::variant<std::monostate, std::uint32_t, TrindleError> candidate =
                                        std::uint32_t{4}) {
  CertifiedColorWitness w;
  w.key = key;
  w.owner_candidate = std::move(candidate);
  w.reconstruction_factors = {orbit_exact(2), {ExactRational(1, 2), ExactRational(0, 1)}, orbit_exact(-1)};
  w.carried_factor = orbit_exact(5);
  w.carried_words = {8, 9};
  return w;
}

TEST(ContactOrbitStagedContributions, CertifiedContribution) {
  // The partial owner over states (7, 7): legs 0 and 1 are source keys of slots 1 and 4.
  const ContactOrbitOwner owner = arity_four_owner(ContactOrbitStage::Partial, {0}, {1}, {0, 1, -1});
  // The parents cover {1, 4} and {2, 3}, which interleave but do not overlap, and their union is
  // exactly the destination's {1, 2, 3, 4}. Both are composites, which a side with a source leg
  // accepts even though it covers only one leg itself.
  const RecurrenceKey left = orbit_composite_key({1, 4}, 7);
  const RecurrenceKey right = orbit_composite_key({2, 3}, 7);
  const RecurrenceKey destination = orbit_composite_key({1, 2, 3, 4}, 9);
  const std::vector<CertifiedColorWitness> witnesses = {orbit_witness({0, 0}), orbit_witness({0, 1})};
  const ContactOrbitStagedContribution staged =
      contact_orbit_owner_contributions(owner, {7, 7}, witnesses, destination, left, right, {0, 1});
  // The witness is picked by its key, not by its position. The result points into the vector and
  // at the key objects passed in, so these must outlive it.
  EXPECT_EQ(staged.witness, &witnesses[1]);
  EXPECT_EQ(staged.owner_candidate, 4u);
  EXPECT_EQ(staged.reconstruction, orbit_exact(-1));  // 2 * 1/2 * -1
  EXPECT_EQ(staged.result_leg_class, 0u);
  EXPECT_EQ(staged.output_source_class, std::nullopt);
  EXPECT_EQ(staged.carried_words, (std::array<std::uint32_t, 2>{8, 9}));
  EXPECT_EQ(staged.parents[0], &left);
  EXPECT_EQ(staged.destination, &destination);
  // The sides in canonical order whichever way the parents were given.
  const ContactOrbitStagedContribution reversed =
      contact_orbit_owner_contributions(owner, {7, 7}, witnesses, destination, right, left, {0, 1});
  EXPECT_EQ(reversed.sides[0].key, staged.sides[0].key);
  EXPECT_EQ(reversed.sides[1].key, staged.sides[1].key);
  // Both sides have the same key, one leg of class 0 with a source of class 0. The strict order
  // between them therefore has to come from something other than the key.
  EXPECT_TRUE(contact_orbit_side_before(staged.sides[0], staged.sides[1]));

  using Edit = std::function<ContactOrbitStagedContribution()>;
  const RecurrenceKey overlapping = orbit_composite_key({2, 3}, 7);
  const RecurrenceKey other_destination = orbit_composite_key({1, 2, 3, 5}, 9);
  // {1, 2} and {2, 3} share slot 2 and also miss slot 4 of the destination. The expected message
  // names the overlap, so that check comes before the comparison with the destination. Counting
  // slots would not find the fault, as 2 + 2 equals the destination's 4.
  const RecurrenceKey shared_left = orbit_composite_key({1, 2}, 7);
  const RecurrenceKey shared_destination = orbit_composite_key({1, 2, 3, 4}, 9);
  const RecurrenceKey other_state = orbit_composite_key({2, 3}, 8);
  // The two witnesses are identical, so either would give the same result, yet a key must select
  // exactly one.
  const std::vector<CertifiedColorWitness> twice = {orbit_witness({0, 1}), orbit_witness({0, 1})};
  const std::vector<CertifiedColorWitness> no_candidate = {orbit_witness({0, 1}, std::monostate{})};
  // The stored error comes out with its own kind and message, not wrapped in an integrity error of
  // the staging step.
  const std::vector<CertifiedColorWitness> stored = {
      orbit_witness({0, 1}, TrindleError::invalid_argument("the witness's own failure"))};
  ContactOrbitOwner stage_two = owner;
  // Only the step factor differs from the valid owner; despite the variable's name the stage is
  // still partial.
  stage_two.step_reconstruction = orbit_exact(2);
  const struct {
    std::string name;
    Edit run;
    test::Outcome expected;
  } cases[] = {
      {"no witness of the key",
       [&] { return contact_orbit_owner_contributions(owner, {7, 7}, witnesses, destination, left, right, {1, 0}); },
       test::integrity("certified contact-orbit color witness is absent")},
      {"the key twice, identical",
       [&] { return contact_orbit_owner_contributions(owner, {7, 7}, twice, destination, left, right, {0, 1}); },
       test::integrity("certified contact-orbit color witness is ambiguous")},
      {"a non-unit step",
       [&] { return contact_orbit_owner_contributions(stage_two, {7, 7}, witnesses, destination, left, right, {0, 1}); },
       test::integrity("contact-orbit owner requires exact unit reconstruction")},
      {"destination {1, 2, 3, 5}",
       [&] {
         return contact_orbit_owner_contributions(owner, {7, 7}, witnesses, other_destination, left, right, {0, 1});
       },
       test::integrity("contact-orbit parent supports do not reproduce the destination")},
      {"supports {1, 2} and {2, 3}",
       [&] {
         return contact_orbit_owner_contributions(owner, {7, 7}, witnesses, shared_destination, shared_left,
                                                  overlapping, {0, 1});
       },
       test::integrity("contact-orbit parent supports are not disjoint")},
      {"a pair the lookup refuses",
       [&] {
         // State 8 fits neither side, as both expect 7. The lookup only answers false to this
         // pair, as checked after the loop, while asking for a contribution makes it an error.
         return contact_orbit_owner_contributions(owner, {7, 7}, witnesses, destination, left, other_state, {0, 1});
       },
       test::integrity("contact-orbit parent-to-side mapping is absent")},
      {"a stored witness error",
       [&] { return contact_orbit_owner_contributions(owner, {7, 7}, stored, destination, left, right, {0, 1}); },
       test::invalid_argument("the witness's own failure")},
      {"no candidate",
       [&] { return contact_orbit_owner_contributions(owner, {7, 7}, no_candidate, destination, left, right, {0, 1}); },
       test::integrity("certified contact-orbit owner candidate disappeared")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of([&] { (void)c.run(); }), c.expected);
  }
  // The refused pair: false from the lookup, no error.
  EXPECT_FALSE(contact_orbit_owner_lookup(owner, {7, 7}, left, other_state));
  EXPECT_TRUE(contact_orbit_owner_lookup(owner, {7, 7}, left, right));
}

TEST(ContactOrbitStagedContributions, StageBytesAndDuplicateTokens) {
  EXPECT_FALSE(err_unsupported_contact_orbit_stage(0));
  EXPECT_TRUE(err_unsupported_contact_orbit_stage(1));
  EXPECT_EQ(outcome_of([] { (void)err_unsupported_contact_orbit_stage(2); }),
            test::invalid_argument("unsupported contact-orbit stage 2"));
  using Token = std::array<std::uint64_t, 2>;
  EXPECT_FALSE(has_adjacent_duplicate_token({}));
  const Token one[] = {{1, 1}};
  EXPECT_FALSE(has_adjacent_duplicate_token(one));
  const Token equal[] = {{1, 1}, {2, 5}, {2, 5}};
  EXPECT_TRUE(has_adjacent_duplicate_token(equal));
  // Two tokens are equal only if both words agree. The first two here share their first word and
  // the last two their second word, and neither pair counts.
  const Token one_word[] = {{1, 1}, {1, 2}, {2, 2}};
  EXPECT_FALSE(has_adjacent_duplicate_token(one_word));
}

// Over every ordered pair of a four-leg process's currents (legs g, g, h, g as source keys of slots
// 0-3, composites of each pair of slots in the partial state A and in g), each owner of the
// template accepts exactly the pairs that fit one of its side assignments.
TEST(ContactOrbitStagedContributions, TemplateOwnersAcceptTheFittingPairs) {
  OrbitTemplate t;
  const ContactOrbitTransitionBinding partial = *t.resolve(0);
  const ContactOrbitTransitionBinding final_step = *t.resolve(1);
  const std::uint32_t g = partial.input_states[0];
  // The final step's inputs are the partial state first and the state of the single leg second, so
  // all states come from the resolved template and none is written down here.
  const std::uint32_t a = final_step.input_states[0];
  const std::uint32_t h = final_step.input_states[1];
  std::vector<RecurrenceKey> keys;
  // The order follows the leg classes 0, 0, 1, 0: leg 2 is the one that differs.
  const std::uint32_t leg_states[] = {g, g, h, g};
  for (std::uint32_t slot = 0; slot < 4; ++slot) keys.push_back(orbit_source_key(slot, leg_states[slot]));
  for (std::uint32_t x = 0; x < 4; ++x) {
    // Starting y above x gives each of the six slot pairs once. With two states per pair and four
    // source keys there are 16 keys.
    for (std::uint32_t y = x + 1; y < 4; ++y) {
      keys.push_back(orbit_composite_key({x, y}, a));
      keys.push_back(orbit_composite_key({x, y}, g));
    }
  }
  std::size_t partial_pairs = 0;
  std::size_t final_pairs = 0;
  for (const RecurrenceKey& x : keys) {
    for (const RecurrenceKey& y : keys) {
      if (&x == &y) continue;
      const std::uint32_t sx = x.current_state_template();
      const std::uint32_t sy = y.current_state_template();
      // States alone are enough for the expected answer. In this set only composites carry state
      // a, so the final step's pair side never meets a source key in that state, and the partial
      // step's sides take sources and composites alike. Overlapping supports, such as slot 0 with
      // {0, 1}, still count as fitting, since the lookup does not compare supports.
      const bool partial_fits = sx == g && sy == g;
      const bool final_fits = (sx == a && sy == h) || (sx == h && sy == a);
      EXPECT_EQ(contact_orbit_owner_lookup(partial.owner, partial.input_states, x, y), partial_fits);
      EXPECT_EQ(contact_orbit_owner_lookup(final_step.owner, final_step.input_states, x, y), final_fits);
      partial_pairs += partial_fits;
      final_pairs += final_fits;
    }
  }
  // The totals guard against a rule that is right only because nothing fits. Nine keys in state g
  // give 72 ordered pairs without a key paired with itself, and six composites with one h leg give
  // 12. Two states that happened to coincide would change these numbers.
  EXPECT_EQ(partial_pairs, 9u * 8u);  // three g legs and six g composites
  EXPECT_EQ(final_pairs, 2u * 6u);    // each A composite with the h leg, both ways
}

}  // namespace
}  // namespace trindle
