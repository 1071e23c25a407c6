/*
 * Checks that validate_source_mass_parameters accepts a source state only when the prepared mass
 * slot it records is the one the recurrence template and the parameter projections give. Each case
 * takes a MassCheck, which holds its own copies of the fixture's tables, changes a detail of a
 * setup that passes, and calls run(). That lays the changed tables over the fixture's view and
 * turns the validator's result into an Outcome, so the expected text shows which rule the change
 * broke. The fixture must outlive the MassCheck, which keeps a reference to it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "recurrence/on_the_fly/source_mass_parameters.hpp"
#include "support/on_the_fly_seed_templates.hpp"
#include "support/outcome.hpp"

namespace trindle::source_mass_parameters_test {

using test::Outcome;

// Refusals of an unsupported orientation or value type, and of an absent name string, are expected
// without this prefix, so their cases spell out the bare message.
std::string prefixed(std::string_view text) { return std::string("on-the-fly recurrence: ").append(text); }

// The three scalars' template tables and one anchor whose one state, of the scalar's source and
// state, records slot 0, with the projection of the mass parameter (template 0) to prepared
// parameter 0; each part open to a change before the check.
class MassCheck {
 public:
  // Copying the records keeps a case's changes away from the fixture, which serves every case of a
  // test. The strings are copied as views only, so their text stays where the fixture keeps it.
  explicit MassCheck(const test::OnTheFlySeedTemplate& fixture)
      : sources(fixture.view().source_records.begin(), fixture.view().source_records.end()),
        states(fixture.view().current_state_records.begin(), fixture.view().current_state_records.end()),
        parameters(fixture.view().parameter_records.begin(), fixture.view().parameter_records.end()),
        strings(fixture.view().strings.begin(), fixture.view().strings.end()),
        projections{{0, "m", 0, 0, 0}},
        fixture_(fixture) {
    // The IDs come from the first records of the copied tables, so the state agrees with them
    // whatever the fixture numbers them; at(0) throws should a table be empty.
    SourceState state;
    state.source_template_id = sources.at(0).id;
    state.current_state_template_id = states.at(0).id;
    state.prepared_mass_parameter_slot = 0;
    anchors.resize(1);
    anchors[0].states.push_back(state);
  }

  // Adds a string after the fixture's own, so that existing string IDs keep their meaning, and
  // returns its index. The text is stored in a deque because appending there leaves earlier
  // strings in place; in a vector, growth could move short strings and leave the views in
  // `strings` dangling.
  std::uint32_t string(std::string_view text) {
    strings.push_back(owned_.emplace_back(text));
    return static_cast<std::uint32_t>(strings.size() - 1);
  }
  // The parameter renamed `name`.
  void rename(std::size_t parameter, std::string_view name) { parameters.at(parameter).name_string_id = string(name); }
  // A copy of parameter 0 appended with the next ID.
  TemplateParameterRecord& add_parameter() {
    // The copy shares parameter 0's name and prepared slot. A caller changes one of the two
    // through the returned reference, and the field left alone causes the refusal: the same name
    // is ambiguous, the same slot has conflicting owners. The reference holds only until
    // `parameters` grows again.
    TemplateParameterRecord copy = parameters.at(0);
    copy.id = static_cast<std::uint32_t>(parameters.size());
    return parameters.emplace_back(copy);
  }
  TemplateCurrentStateRecord& state() { return states.at(0); }
  SourceState& recorded() { return anchors.at(0).states.at(0); }

  Outcome run() const {
    // The view is fetched anew on each run and only four of its tables are replaced; the others
    // stay the fixture's. The replaced ones refer to this object's vectors, so the view must not
    // outlive the call.
    RecurrenceTemplateView view = fixture_.view();
    view.source_records = sources;
    view.current_state_records = states;
    view.parameter_records = parameters;
    view.strings = strings;
    return test::outcome_of([&] { validate_source_mass_parameters(anchors, view, projections); });
  }

  std::vector<SourceAnchor> anchors;
  std::vector<TemplateSourceRecord> sources;
  std::vector<TemplateCurrentStateRecord> states;
  std::vector<TemplateParameterRecord> parameters;
  std::vector<std::string_view> strings;
  std::vector<RecurrenceParameterProjection> projections;

 private:
  const test::OnTheFlySeedTemplate& fixture_;
  std::deque<std::string> owned_;
};

// A state whose templates name no mass parameter is matched by name, "particle.<label>.mass".
// Orientation 0 takes the particle label and 1 the anti-particle label: with particle 11 and
// anti-particle -11, orientation 1 looks for particle.-11.mass. Orientation 2 needs both labels
// equal, and 3 is refused.
TEST(SourceMassParameters, FillTheCanonicalNameWithTheLabelOfTheStatesOrientation) {
  const test::OnTheFlySeedTemplate fixture = test::three_scalars_seed_template();
  const Outcome disagrees = test::integrity(
      prefixed("on-the-fly source prepared mass slot disagrees with the authenticated recurrence template"));
  struct Case {
    std::uint8_t orientation;
    std::int32_t particle;
    std::int32_t anti_particle;
    std::string name;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {0, 11, -11, "particle.11.mass", test::ok()},
      {0, -11, 11, "particle.-11.mass", test::ok()},
      {1, 11, -11, "particle.-11.mass", test::ok()},
      // The particle label names no parameter: the state has no slot but records one.
      {1, 11, -11, "particle.11.mass", disagrees},
      {2, 22, 22, "particle.22.mass", test::ok()},
      {2, 22, 23, "particle.22.mass",
       test::integrity(prefixed("self-conjugate source mass orientation has distinct particle labels"))},
      {3, 22, 22, "particle.22.mass", test::invalid_argument("unsupported current orientation 3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " for orientation " + std::to_string(c.orientation));
    MassCheck check(fixture);
    check.state().orientation = c.orientation;
    check.state().particle_id = c.particle;
    check.state().anti_particle_id = c.anti_particle;
    // The rename leaves the recorded slot at 0. When the name does not match the label, the
    // template gives no slot, and the recorded 0 becomes the disagreement.
    check.rename(0, c.name);
    EXPECT_EQ(check.run(), c.expected);
  }
}

// Each case starts from the setup that "as built" shows to pass. The refusals cover the parameter
// itself, its prepared slot, its projections and the templates the state refers to. A record's ID
// must equal its position in its table, which is why a first record under ID 3 or 5 is refused as
// not canonical.
TEST(SourceMassParameters, RefuseASlotTheTemplateAndProjectionsDoNotGive) {
  const test::OnTheFlySeedTemplate fixture = test::three_scalars_seed_template();
  struct Case {
    std::string name;
    std::function<void(MassCheck&)> change;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"as built", [](MassCheck&) {}, test::ok()},
      {"no slot recorded", [](MassCheck& c) { c.recorded().prepared_mass_parameter_slot.reset(); },
       test::integrity(
           prefixed("on-the-fly source prepared mass slot disagrees with the authenticated recurrence template"))},
      {"no canonical parameter and no slot",
       [](MassCheck& c) {
         // The state's label is 25, so after this rename no parameter has the name looked for.
         // That is no error in itself: the expected slot is then none, and the recorded one must
         // be none too.
         c.rename(0, "particle.26.mass");
         c.recorded().prepared_mass_parameter_slot.reset();
       },
       test::ok()},
      {"second parameter of the canonical name", [](MassCheck& c) { c.add_parameter().prepared_parameter_id = 1; },
       test::integrity(prefixed("canonical source mass parameter particle.25.mass is ambiguous"))},
      {"parameter name beyond the strings", [](MassCheck& c) { c.parameters[0].name_string_id = 9999; },
       test::invalid_argument("mass parameter name string 9999 is absent")},
      {"parameter under another ID", [](MassCheck& c) { c.parameters[0].id = 3; },
       test::integrity(prefixed("mass parameter catalog is not canonical"))},
      {"complex parameter without prepared slot",
       [](MassCheck& c) {
         // Two rules are broken at once, and the expected message shows that the value type is
         // judged before the missing prepared slot.
         c.parameters[0].value_type = 1;
         c.parameters[0].prepared_parameter_id = kTemplateNone;
       },
       test::integrity(prefixed("source mass parameter is not real"))},
      {"value type 2", [](MassCheck& c) { c.parameters[0].value_type = 2; },
       test::invalid_argument("unsupported parameter value type 2")},
      {"parameter without prepared slot", [](MassCheck& c) { c.parameters[0].prepared_parameter_id = kTemplateNone; },
       test::invalid_argument(prefixed("source mass parameter has no prepared execution slot"))},
      {"prepared slot beyond the parameters", [](MassCheck& c) { c.parameters[0].prepared_parameter_id = 1; },
       test::integrity(prefixed("source mass prepared slot is outside the dense parameter arena"))},
      {"prepared slot of two parameters",
       [](MassCheck& c) { c.add_parameter().name_string_id = c.string("particle.26.mass"); },
       test::integrity(prefixed("source mass prepared slot has conflicting catalog owners"))},
      {"two component-0 projections", [](MassCheck& c) { c.projections.push_back(c.projections[0]); },
       test::integrity(prefixed("source mass parameter has 2 component-0 projections, expected one"))},
      {"no component-0 projection", [](MassCheck& c) { c.projections[0].component = 1; },
       test::integrity(prefixed("source mass parameter has 0 component-0 projections, expected one"))},
      {"projections of other components and parameters",
       [](MassCheck& c) {
         // Neither addition counts towards the single projection required: the first belongs to
         // the mass parameter but has component 1, the second has component 0 but belongs to
         // parameter 5.
         c.projections.push_back({1, "m_imag", 0, std::nullopt, 1});
         c.projections.push_back({2, "other", 5, 0, 0});
       },
       test::ok()},
      {"projection without prepared parameter", [](MassCheck& c) { c.projections[0].prepared_parameter_id.reset(); },
       test::invalid_argument(prefixed("source mass parameter has no prepared real projection"))},
      {"projection to another prepared parameter", [](MassCheck& c) { c.projections[0].prepared_parameter_id = 1; },
       test::integrity(prefixed("source mass projection disagrees with the prepared template catalog"))},
      {"parameter named by both templates",
       [](MassCheck& c) {
         // With the canonical name gone, only the ID set on both templates can lead to the
         // parameter, so passing shows that a named parameter needs no canonical name. The ID has
         // to be set on both sides, as the next case shows.
         c.rename(0, "width");
         c.sources[0].mass_parameter_id = c.state().mass_parameter_id = 0;
       },
       test::ok()},
      {"parameter named by the source only", [](MassCheck& c) { c.sources[0].mass_parameter_id = 0; },
       test::integrity(prefixed("source and current state disagree on their mass parameter"))},
      {"named parameter beyond the catalog",
       [](MassCheck& c) { c.sources[0].mass_parameter_id = c.state().mass_parameter_id = 7; },
       test::integrity(prefixed("source mass parameter is absent"))},
      {"source template beyond the catalog", [](MassCheck& c) { c.recorded().source_template_id = 5; },
       test::integrity(prefixed("source template is absent"))},
      {"source template under another ID", [](MassCheck& c) { c.sources[0].id = 5; },
       test::integrity(prefixed("source-template catalog is not canonical"))},
      {"current-state template beyond the catalog", [](MassCheck& c) { c.recorded().current_state_template_id = 5; },
       test::integrity(prefixed("current-state template is absent"))},
      {"current-state template under another ID", [](MassCheck& c) { c.state().id = 5; },
       test::integrity(prefixed("current-state catalog is not canonical"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MassCheck check(fixture);
    c.change(check);
    EXPECT_EQ(check.run(), c.expected);
  }
}

// The expected message belongs to the middle state of the second anchor, which shows that states
// are checked in order and that a good anchor does not end the check.
TEST(SourceMassParameters, StopAtTheFirstStateThatDisagrees) {
  const test::OnTheFlySeedTemplate fixture = test::three_scalars_seed_template();
  MassCheck check(fixture);
  // A good anchor, then one whose second state is refused before the third is read.
  SourceAnchor second = check.anchors[0];
  // The copies are taken while states[0] is still good, so each later state carries just the one
  // fault given to it below.
  second.states.push_back(second.states[0]);
  second.states[1].prepared_mass_parameter_slot.reset();
  second.states.push_back(second.states[0]);
  // Had this state been reached first, the message would be that the source template is absent.
  second.states[2].source_template_id = 9;
  check.anchors.push_back(second);
  EXPECT_EQ(check.run(),
            test::integrity(prefixed(
                "on-the-fly source prepared mass slot disagrees with the authenticated recurrence template")));
  // Without anchors there is nothing to look up, so even an empty projection list passes.
  EXPECT_EQ(test::outcome_of([&] { validate_source_mass_parameters({}, fixture.view(), {}); }), test::ok());
}

}  // namespace trindle::source_mass_parameters_test
