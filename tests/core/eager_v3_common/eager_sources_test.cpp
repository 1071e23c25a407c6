// The source records of an eager plan rebuilt from its sources table, canonical IR texts, exact
// factors, catalogs and retained current columns: every twin checked, the parameter ranges laid
// out, the mass bindings collected.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "engine/eager/common/eager_sources.hpp"
#include "records/helicity_proofs.hpp"
#include "records/process_physics.hpp"
#include "json/record.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;

// Builds small eager plans in memory, decodes their source rows and compares the rebuilt records
// or the exact error. A SourcesLeg describes one source; SourcesFixture::add spreads it over the
// plan tables, the process description and the retained columns so that the copies agree. A test
// then breaks or varies a copy and calls collect() or outcome(), which hand everything to
// collect_eager_sources. The mass maps and the parameter cursor live in the fixture and carry over
// from one decode to the next. The last tests call the mass binding, bitset and spin-state helpers
// directly.
constexpr std::uint64_t kSourcesMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kSourcesElectron =
    R"({"canonical_id":"e-","species_id":"e","anti_canonical_id":"e+","display_name":"e-","anti_display_name":"e+",)"
    R"("pdg_label":11,"anti_pdg_label":-11,"orientation":"particle","self_conjugate":false})";
constexpr const char* kSourcesTop =
    R"({"canonical_id":"t","species_id":"t","anti_canonical_id":"t~","display_name":"t","anti_display_name":"t~",)"
    R"("pdg_label":6,"anti_pdg_label":-6,"orientation":"particle","self_conjugate":false})";
// Both codes are 25 here, while the electron and the top have codes of opposite sign. A mass
// binding of the top therefore fills two map keys, 6 and -6, and one of the Higgs fills a single
// key.
constexpr const char* kSourcesHiggs =
    R"({"canonical_id":"h","species_id":"h","anti_canonical_id":"h","display_name":"h","anti_display_name":"h",)"
    R"("pdg_label":25,"anti_pdg_label":25,"orientation":"self-conjugate","self_conjugate":true})";
// The crossing a final-state source has to carry. A phase of -1 in its place is refused by the
// generic validator even when the exact factor repeats it.
constexpr const char* kSourcesIdentityCrossing =
    R"({"momentum_transform":"identity","helicity_factor":1,"chirality_factor":1,"spin_state_factor":1,)"
    R"("phase":[1.0,0.0]})";

// Doubled braces print as single ones in a fmt format. The phase is fixed at (1, 0), so crossings
// made here differ in the momentum transform and the three factors; a test of another phase writes
// out its own JSON.
std::string sources_crossing(const char* transform, int helicity, int chirality, int spin_state) {
  return fmt::format(R"({{"momentum_transform":"{}","helicity_factor":{},"chirality_factor":{},)"
                     R"("spin_state_factor":{},"phase":[1.0,0.0]}})",
                     transform, helicity, chirality, spin_state);
}

// One source with everything that repeats it in agreement: by default a final-state electron of
// four components in its declared state (helicity 1, chirality -1, spin state 1).
struct SourcesLeg {
  std::string identity = kSourcesElectron;
  std::string statistics = "fermion";
  std::string family = "fermion";
  std::uint32_t dimension = 4;
  // The states before crossing. add() points the row at entry 0, so a test that wants another
  // entry must also set declared_state_index.
  std::string states = R"([{"helicity":1,"chirality":-1,"spin_state":1}])";
  // Written twice by add(): inside the source IR text and as a text of its own. That is why a
  // decoded record can be expected to have applied_crossing equal to source_ir.crossing.
  std::string crossing = kSourcesIdentityCrossing;  // declared and applied
  // Raw JSON put into the text without quotes, so it is either the word null or a name that brings
  // its own quotes.
  std::string mass = "null";
  ParticleRole role = ParticleRole::Final;
  // The code as the process lists it, copied to the external particle and to the current. A
  // final-state source repeats the code of its identity; an initial-state one needs the opposite
  // code, -11 for an identity of 11.
  std::int32_t physical_pdg = 11;
  // The crossed declared state, as the retained columns repeat it.
  std::int32_t helicity = 1;
  // Must follow by hand when states or crossing change: a declared -1 under a chirality factor of
  // -1 needs 1 here.
  std::int32_t chirality = -1;
  // A list even for a single spin state, because the plan stores a range of i32 values. A single
  // state matches only a list of exactly one entry.
  std::vector<std::int32_t> spin_state = {1};
  std::vector<std::uint64_t> ancestry = {1};  // bitset words
};

std::string sources_ir_text(const SourcesLeg& leg) {
  return fmt::format(R"({{"identity":{},"statistics":"{}","wavefunction_family":"{}","component_dimension":{},)"
                     R"("states":{},"crossing":{},"basis":"helicity","mass_parameter":{},"width_parameter":null}})",
                     leg.identity, leg.statistics, leg.family, leg.dimension, leg.states, leg.crossing, leg.mass);
}

// A plan of sources only: source k owns current k, value slot k, external particle k, exact IR
// texts 2k (source) and 2k + 1 (crossing), exact factor k, i32 sequence k and bitset k.
class SourcesFixture {
 public:
  // The order of the legs matters, since a leg's place gives it its ids and its first component.
  // The accuracy set here is what the records repeat as "nlc" in their colour state.
  explicit SourcesFixture(std::vector<SourcesLeg> legs = {}) {
    physics.color_accuracy = ColorAccuracy::Nlc;
    for (const SourcesLeg& leg : legs) add(leg);
  }

  void add(const SourcesLeg& leg) {
    // The number of sources so far is the next free id in each table, as long as the tables grow
    // through add() alone. The exact IR grows by two texts per leg, so k = 1 owns texts 2 and 3.
    const auto k = static_cast<std::uint32_t>(plan.sources.size());
    plan.currents.push_back({k, component_total, leg.dimension, k, kEagerCurrentFlagSource});
    const auto source_kind = static_cast<std::uint8_t>(EagerValueSlotKind::Source);
    plan.values.push_back({k, k, component_total, leg.dimension, source_kind});
    // Moved on only after the current and the value slot have both taken it as their start. Legs
    // of 4 and 1 components start at 0 and 4 and leave a total of 5.
    component_total += leg.dimension;
    plan.exact_ir.push_back(sources_ir_text(leg));
    plan.exact_ir.push_back(leg.crossing);
    // The factor is copied from the parsed text, so its two doubles have the same bits as the
    // phase the decoder reads. Typing them again could miss a sign of zero, which the decoder does
    // tell apart.
    const GenericCrossingIrManifest crossing = read_json_document<GenericCrossingIrManifest>(leg.crossing);
    plan.exact_factors.push_back({k, crossing.phase[0], crossing.phase[1], 0, 0, kEagerMissingId, kEagerMissingId});
    // Recorded before the values are appended, so the old length is the start of the range. Legs
    // with {1} and {0} give (0, 1) and (1, 1); an empty list gives a range of length 0.
    plan.i32_sequences.ranges.push_back({plan.i32_sequences.values.size(), leg.spin_state.size()});
    plan.i32_sequences.values.insert(plan.i32_sequences.values.end(), leg.spin_state.begin(), leg.spin_state.end());
    plan.bitsets.ranges.push_back({plan.bitsets.words.size(), leg.ancestry.size()});
    // Left at 0 whatever the words hold. Decodes with non-empty ancestry still succeed, so these
    // tests need no true bit count.
    plan.bitsets.populations.push_back(0);
    plan.bitsets.words.insert(plan.bitsets.words.end(), leg.ancestry.begin(), leg.ancestry.end());
    // The last four entries are the source text, the crossing text, the factor and the declared
    // state, where 0 takes the first state.
    plan.sources.push_back({k, k, k, k, k, 2 * k, 2 * k + 1, k, 0});

    ExternalParticle particle;
    particle.index = k;
    // Counts from one, unlike the retained leg label, which is k. The record carries the retained
    // one, so the first source expects leg_label 0.
    particle.label = k + 1;
    particle.pdg = leg.physical_pdg;
    particle.role = leg.role;
    particle.momentum_slot = k;
    physics.external_particles.push_back(particle);

    // The retained columns are indexed by current, and current k belongs to leg k. The last two
    // hold ids of catalog entries, not the spin state or the ancestry itself.
    particle_id.push_back(leg.physical_pdg);
    source_leg_label.push_back(k);
    source_helicity.push_back(leg.helicity);
    chirality.push_back(leg.chirality);
    spin_state_sequence_id.push_back(k);
    helicity_ancestry_bitset_id.push_back(k);
  }

  std::vector<GenericSourceRecordManifest> collect() {
    // The mass maps passed here are the fixture's own and are filled by the decode, so a test can
    // bind a mass beforehand and read the bindings afterwards.
    EagerSourceDecodeContext context{.plan = plan,
                                     .physics = physics,
                                     .particle_id = particle_id,
                                     .source_leg_label = source_leg_label,
                                     .source_helicity = source_helicity,
                                     .chirality = chirality,
                                     .spin_state_sequence_id = spin_state_sequence_id,
                                     .helicity_ancestry_bitset_id = helicity_ancestry_bitset_id,
                                     .logical_parameter_slots = logical_parameter_slots,
                                     .parameter_defaults = parameter_defaults,
                                     .particle_mass_values = particle_mass_values,
                                     .particle_mass_names = particle_mass_names,
                                     .source_parameter_cursor = cursor};
    std::vector<GenericSourceRecordManifest> records = collect_eager_sources(context);
    // Brings the end position back to the fixture, so a second collect() lays out its parameters
    // after those of the first. A decode that throws does not get here.
    cursor = context.source_parameter_cursor;
    return records;
  }

  // Runs the whole decode and drops the records, but the side effects of collect() remain: the
  // mass maps and the cursor can be checked after it.
  Outcome outcome() {
    return test::outcome_of([&] { collect(); });
  }

  EagerPlanV3 plan;
  ProcessPhysics physics;
  std::vector<std::int32_t> particle_id;
  std::vector<std::uint32_t> source_leg_label;
  std::vector<std::int32_t> source_helicity;
  std::vector<std::int32_t> chirality;
  std::vector<std::uint32_t> spin_state_sequence_id;
  std::vector<std::uint32_t> helicity_ancestry_bitset_id;
  EagerLogicalParameterSlots logical_parameter_slots;
  std::vector<double> parameter_defaults;
  EagerParticleMassValues particle_mass_values;
  EagerParticleMassNames particle_mass_names;
  std::uint64_t cursor = 0;  // the cursor a decode starts from, then where it ended
  std::uint64_t component_total = 0;
};

SourcesLeg sources_higgs() {
  SourcesLeg leg;
  leg.identity = kSourcesHiggs;
  leg.statistics = "boson";
  leg.family = "scalar";
  // One component against the electron's four, so that starts and stops taken from the wrong leg
  // show up in the layout.
  leg.dimension = 1;
  leg.states = R"([{"helicity":0,"chirality":0,"spin_state":0}])";
  leg.physical_pdg = 25;
  leg.helicity = 0;
  leg.chirality = 0;
  leg.spin_state = {0};
  // A word other than the electron's, so the ancestry texts "1" and "2" tell the two rows apart.
  leg.ancestry = {2};
  return leg;
}

// An incoming electron: crossed to the outgoing positron it stands for.
SourcesLeg sources_incoming_electron() {
  SourcesLeg leg;
  // The factors multiply the declared state: helicity 1 * -1 = -1, chirality -1 * -1 = 1 and spin
  // state 1 * 1 = 1. The first two are set again below; the default spin_state still fits.
  leg.crossing = sources_crossing("negate-four-momentum", -1, -1, 1);
  leg.role = ParticleRole::Initial;
  leg.physical_pdg = -11;
  leg.helicity = -1;
  leg.chirality = 1;
  return leg;
}

SourcesLeg sources_top(std::string mass_parameter) {
  SourcesLeg leg;
  leg.identity = kSourcesTop;
  // The quotes are added here because sources_ir_text inserts the value as it stands. The name is
  // not escaped, so it must not contain quotes or backslashes.
  leg.mass = "\"" + mass_parameter + "\"";
  leg.physical_pdg = 6;
  return leg;
}

JsonValue sources_json_integers(std::initializer_list<std::int64_t> values) {
  JsonArray array;
  for (const std::int64_t value : values) {
    // Negative values are stored signed and the others unsigned, the same split that
    // spin_state_json_value is expected to make: 0 becomes unsigned and -2 signed.
    array.push_back(value < 0 ? JsonValue(value) : JsonValue(static_cast<std::uint64_t>(value)));
  }
  return JsonValue(std::move(array));
}

TEST(EagerSources, NoSourcesGiveNoRecords) {
  // A plan without sources is valid input, and decoding it must not move the cursor.
  SourcesFixture fixture;
  EXPECT_TRUE(fixture.collect().empty());
  EXPECT_EQ(fixture.cursor, 0u);
}

TEST(EagerSources, RebuildsTheRecordOfEachRow) {
  SourcesFixture fixture({SourcesLeg{}, sources_higgs()});
  const std::vector<GenericSourceRecordManifest> records = fixture.collect();
  ASSERT_EQ(records.size(), 2u);

  // The first record is compared as a whole, so a field left unset here is expected to keep its
  // default in the decoded record too.
  GenericSourceRecordManifest electron;
  electron.source_id = 0;
  electron.current_id = 0;
  electron.current_component_start = 0;
  electron.current_component_stop = 4;
  // Slot 0 of current 0, with components [0, 4) and a width of 4.
  electron.value_slot = {0, 0, "source", 0, 4, 4};
  electron.source_parameter_start = 0;
  electron.source_parameter_stop = 4;
  electron.leg_label = 0;
  electron.input_momentum_slot = 0;
  electron.side = "final";
  electron.crossing = "identity";
  electron.physical_pdg = 11;
  electron.outgoing_pdg = 11;
  electron.particle_id = 11;
  electron.anti_particle_id = -11;
  electron.source_kind = "external-wavefunction";
  electron.wavefunction_kind = "fermion";
  electron.source_orientation = ParticleOrientation::Particle;
  electron.source_basis = "helicity";
  // Parsed from the plan's own text, so the record must hold the complete source IR and not only
  // the fields that the decoder checks.
  electron.source_ir = read_json_document<GenericSourceIrManifest>(fixture.plan.exact_ir[0]);
  electron.applied_crossing = read_json_document<GenericCrossingIrManifest>(kSourcesIdentityCrossing);
  electron.source_helicity = 1;
  electron.chirality = -1;
  electron.spin_state = JsonValue(std::uint64_t{1});
  electron.dimension = 4;
  // Text and not a number, because an ancestry of several words can exceed 64 bits.
  electron.helicity_ancestry = JsonValue(std::string("1"));
  electron.color_state = key_ordered_object({{"accuracy", JsonValue(std::string("nlc"))}});
  EXPECT_EQ(records[0], electron);

  // The second source's components and parameters follow the first's: [0, 4) then [4, 5).
  const GenericSourceRecordManifest& higgs = records[1];
  EXPECT_EQ(higgs.source_id, 1u);
  EXPECT_EQ(higgs.current_component_start, 4u);
  EXPECT_EQ(higgs.current_component_stop, 5u);
  EXPECT_EQ(higgs.value_slot, (GenericValueSlotRefManifest{1, 1, "source", 4, 5, 1}));
  EXPECT_EQ(higgs.source_parameter_start, 4u);
  EXPECT_EQ(higgs.source_parameter_stop, 5u);
  EXPECT_EQ(higgs.wavefunction_kind, "scalar");
  EXPECT_EQ(higgs.source_orientation, ParticleOrientation::SelfConjugate);
  EXPECT_EQ(higgs.spin_state, JsonValue(std::uint64_t{0}));
  EXPECT_EQ(higgs.helicity_ancestry, JsonValue(std::string("2")));
  // The sum of the widths, 4 + 1, which is also where the last record's parameters stop.
  EXPECT_EQ(fixture.cursor, 5u);
}

TEST(EagerSources, CrossesAnInitialStateSource) {
  SourcesFixture fixture({sources_incoming_electron()});
  const GenericSourceRecordManifest record = fixture.collect().at(0);
  EXPECT_EQ(record.side, "initial");
  // The record has its own word for this crossing: the IR's "negate-four-momentum" comes out as
  // "negate-incoming-momentum".
  EXPECT_EQ(record.crossing, "negate-incoming-momentum");
  EXPECT_EQ(record.physical_pdg, -11);
  // The opposite of the physical code, -11 turned to 11, which brings it back to the code of the
  // identity.
  EXPECT_EQ(record.outgoing_pdg, 11);
  EXPECT_EQ(record.particle_id, 11);
  EXPECT_EQ(record.anti_particle_id, -11);
  EXPECT_EQ(record.source_helicity, -1);
  EXPECT_EQ(record.chirality, 1);
  EXPECT_EQ(record.applied_crossing, record.source_ir.crossing);

  // The physical code is the antiparticle's, in the external particle and in the current.
  SourcesFixture particle_pdg({sources_incoming_electron()});
  // Both copies change together and so still agree with each other. What refuses the row is the
  // side: an initial-state source with identity 11 has to be listed as -11.
  particle_pdg.physics.external_particles[0].pdg = 11;
  particle_pdg.particle_id[0] = 11;
  EXPECT_EQ(particle_pdg.outcome(), test::integrity("eager source metadata is internally inconsistent"));
}

TEST(EagerSources, CrossesTheSpinStateAndMatchesItsSequence) {
  struct Case {
    const char* name;
    const char* spin_state;
    std::string crossing;
    std::vector<std::int32_t> sequence;
    JsonValue record_spin_state;  // null: the decode fails
    Outcome outcome;
  };
  const Outcome disagrees = test::integrity("eager source spin state disagrees with retained metadata");
  // A single value is multiplied, 2 * -1 = -2, and the sequence must hold the product. A
  // structured list passes only under factor 1; the refused case retains a matching list, so the
  // refusal comes from the crossing and not from the comparison. Length counts too: {1} is a mere
  // prefix of [1,-1], and {1, 1} is too long for a single 1. An empty list matches an empty
  // sequence.
  const Case cases[] = {
      {"structured kept", "[1,-1]", sources_crossing("negate-four-momentum", -1, -1, 1), {1, -1},
       sources_json_integers({1, -1}), test::ok()},
      {"structured refused by factor -1", "[1,-1]", sources_crossing("negate-four-momentum", -1, -1, -1), {1, -1}, {},
       test::integrity("invalid eager source state: crossing cannot multiply a structured source spin state")},
      {"single multiplied", "2", sources_crossing("negate-four-momentum", -1, -1, -1), {-2},
       JsonValue(std::int64_t{-2}), test::ok()},
      {"single against the uncrossed value", "2", sources_crossing("negate-four-momentum", -1, -1, -1), {2}, {},
       disagrees},
      {"structured against a prefix", "[1,-1]", sources_crossing("negate-four-momentum", -1, -1, 1), {1}, {},
       disagrees},
      {"single against a longer list", "1", sources_crossing("negate-four-momentum", -1, -1, 1), {1, 1}, {},
       disagrees},
      {"empty structured", "[]", sources_crossing("negate-four-momentum", -1, -1, 1), {}, sources_json_integers({}),
       test::ok()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The helicity and chirality factors are -1 in each case, so this leg's retained -1 and 1
    // still fit and just the spin state can disagree.
    SourcesLeg leg = sources_incoming_electron();
    leg.states = fmt::format(R"([{{"helicity":1,"chirality":-1,"spin_state":{}}}])", c.spin_state);
    leg.crossing = c.crossing;
    leg.spin_state = c.sequence;
    SourcesFixture fixture({leg});
    EXPECT_EQ(fixture.outcome(), c.outcome);
    if (c.outcome == test::ok()) {
      // outcome() has already decoded this fixture once, so the record's parameters now start at
      // 4; the spin state does not depend on that.
      EXPECT_EQ(fixture.collect().at(0).spin_state, c.record_spin_state);
    }
  }
}

TEST(EagerSources, RefusesRowsThatDisagreeWithTheirTwins) {
  using Edit = void (*)(SourcesFixture&);
  struct Case {
    const char* name;
    Edit edit;
    Outcome outcome;
  };
  // Shared by the copies that are present but differ. Absent rows, a differing factor and a
  // differing spin state have messages of their own.
  const Outcome inconsistent = test::integrity("eager source metadata is internally inconsistent");
  // Columns in the electron's source IR text: past its end, and of its mass parameter's value.
  const std::string electron_ir = sources_ir_text(SourcesLeg{});
  // Columns count from 1. The case appends a space and then braces: the space is at size + 1 and
  // the reported brace at size + 2. The crossing case appends its brackets without a space and
  // expects size + 1.
  const std::string trailing_column = std::to_string(electron_ir.size() + 2);
  // find() gives a zero-based offset p. The key with its quotes and colon takes 17 characters, so
  // the value begins at offset p + 17, which is column p + 18.
  const std::string mass_column = std::to_string(electron_ir.find(R"("mass_parameter":null)") + 18);
  // One source means two exact texts and one entry in the other catalogs, so the first absent id
  // is 2 for a text and 1 elsewhere. The factor cases move the real part by one step above 1.0 and
  // flip only the sign of a zero imaginary part: there is no tolerance. With four parameters, a
  // cursor of max - 3 would end past 64 bits, while max - 4 ends exactly at max and passes.
  const Case cases[] = {
      {"current", [](SourcesFixture& f) { f.plan.sources[0].current_id = 1; },
       test::integrity("eager source current is absent")},
      {"value slot", [](SourcesFixture& f) { f.plan.sources[0].value_slot_id = 1; },
       test::integrity("eager source value slot is absent")},
      {"external particle", [](SourcesFixture& f) { f.plan.sources[0].input_momentum_slot = 1; },
       test::integrity("eager source external particle is absent")},
      {"source IR", [](SourcesFixture& f) { f.plan.sources[0].source_ir_id = 2; },
       test::integrity("source IR references absent canonical IR 2")},
      {"source IR and a second value", [](SourcesFixture& f) { f.plan.exact_ir[0] += " {}"; },
       test::failure(ErrorKind::Serialization, "could not parse eager source IR canonical IR 0: trailing characters at "
                                               "line 1 column " + trailing_column)},
      {"source IR and a character", [](SourcesFixture& f) { f.plan.exact_ir[0] += "\n\v"; },
       test::failure(ErrorKind::Serialization, "could not parse eager source IR canonical IR 0: trailing characters at "
                                               "line 2 column 1")},
      {"source IR and whitespace", [](SourcesFixture& f) { f.plan.exact_ir[0] += " \t\r\n"; }, test::ok()},
      {"source IR in array form",
       [](SourcesFixture& f) {
         const JsonValue object = parse_json_document(f.plan.exact_ir[0]);
         JsonArray fields;
         // An array is read by position, so this list must keep the order in which the record
         // expects its fields.
         for (const char* key : {"identity", "statistics", "wavefunction_family", "component_dimension", "states",
                                 "crossing", "basis", "mass_parameter", "width_parameter"}) {
           fields.push_back(*object.find(key));
         }
         f.plan.exact_ir[0] = to_json_text(JsonValue(std::move(fields)));
       },
       test::ok()},
      {"mass parameter of another type",
       [](SourcesFixture& f) {
         const std::size_t at = f.plan.exact_ir[0].find(R"("mass_parameter":null)");
         // The 21 characters are the key's 17 and the 4 of null. The new value starts where null
         // did, so mass_column, found in the unedited text, still points at it.
         f.plan.exact_ir[0].replace(at, 21, R"("mass_parameter":5)");
       },
       test::failure(ErrorKind::Serialization,
                     "could not parse eager source IR canonical IR 0: expected a string or null at line 1 column " +
                         mass_column)},
      {"crossing IR", [](SourcesFixture& f) { f.plan.sources[0].crossing_ir_id = 7; },
       test::integrity("source crossing IR references absent canonical IR 7")},
      {"crossing IR and a second value", [](SourcesFixture& f) { f.plan.exact_ir[1] += "[]"; },
       test::failure(ErrorKind::Serialization, fmt::format("could not parse eager source crossing IR canonical IR 1: "
                                                           "trailing characters at line 1 column {}",
                                                           std::string(kSourcesIdentityCrossing).size() + 1))},
      {"declared state", [](SourcesFixture& f) { f.plan.sources[0].declared_state_index = 1; },
       test::integrity("eager source declared state is absent")},
      {"crossing factor", [](SourcesFixture& f) { f.plan.sources[0].crossing_factor_id = 1; },
       test::integrity("eager source crossing factor is absent")},
      {"crossing factor real part", [](SourcesFixture& f) { f.plan.exact_factors[0].real = 1.0000000000000002; },
       test::integrity("eager source crossing factor disagrees with its IR")},
      {"crossing factor imaginary part", [](SourcesFixture& f) { f.plan.exact_factors[0].imag = -0.0; },
       test::integrity("eager source crossing factor disagrees with its IR")},
      {"particle index", [](SourcesFixture& f) { f.physics.external_particles[0].index = 1; }, inconsistent},
      {"particle momentum slot", [](SourcesFixture& f) { f.physics.external_particles[0].momentum_slot = 1; },
       inconsistent},
      {"particle code", [](SourcesFixture& f) { f.physics.external_particles[0].pdg = -11; }, inconsistent},
      {"current particle", [](SourcesFixture& f) { f.particle_id[0] = -11; }, inconsistent},
      {"current leg label", [](SourcesFixture& f) { f.source_leg_label[0] = 1; }, inconsistent},
      {"current helicity", [](SourcesFixture& f) { f.source_helicity[0] = -1; }, inconsistent},
      {"current chirality", [](SourcesFixture& f) { f.chirality[0] = 1; }, inconsistent},
      {"dimension",
       [](SourcesFixture& f) {
         // Current and value slot shrink together and agree with each other; the source IR still
         // declares 4 components, and that is the mismatch. The next case narrows the slot alone.
         f.plan.currents[0].component_count = 2;
         f.plan.values[0].component_count = 2;
       },
       inconsistent},
      {"value slot width", [](SourcesFixture& f) { f.plan.values[0].component_count = 2; }, inconsistent},
      {"value slot owner", [](SourcesFixture& f) { f.plan.values[0].current_id = 1; }, inconsistent},
      {"spin state sequence", [](SourcesFixture& f) { f.spin_state_sequence_id[0] = 1; },
       test::integrity("retained current references absent i32 sequence")},
      {"ancestry bitset", [](SourcesFixture& f) { f.helicity_ancestry_bitset_id[0] = 1; },
       test::integrity("eager metadata references absent bitset")},
      {"parameter layout", [](SourcesFixture& f) { f.cursor = kSourcesMaxU64 - 3; },
       test::artifact("source parameter layout overflows")},
      {"parameter layout at its end", [](SourcesFixture& f) { f.cursor = kSourcesMaxU64 - 4; }, test::ok()},
      // The generic validators' own errors pass through.
      {"final-state crossing",
       [](SourcesFixture& f) {
         // Text and factor both get the phase -1, so they agree and the refusal is left to the
         // generic validator, which wants the identity crossing in the final state.
         f.plan.exact_ir[1] = R"({"momentum_transform":"identity","helicity_factor":1,"chirality_factor":1,)"
                              R"("spin_state_factor":1,"phase":[-1.0,0.0]})";
         f.plan.exact_factors[0].real = -1.0;
       },
       test::artifact("generic source 0 final-state applied crossing is not identity")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, since an edit stays in the plan and a decode moves the cursor.
    SourcesFixture fixture({SourcesLeg{}});
    c.edit(fixture);
    EXPECT_EQ(fixture.outcome(), c.outcome);
  }
}

TEST(EagerSources, RefusesAPhaseOfZeroAgainstNegativeZero) {
  SourcesLeg leg;
  leg.crossing = R"({"momentum_transform":"identity","helicity_factor":1,"chirality_factor":1,"spin_state_factor":1,)"
                 R"("phase":[0.0,0.0]})";
  SourcesFixture fixture({leg});
  // 0.0 and -0.0 are equal as doubles, so the refusal shows that the phase is not compared by
  // value alone. The table above does the same for the imaginary part.
  fixture.plan.exact_factors[0].real = -0.0;
  EXPECT_EQ(fixture.outcome(), test::integrity("eager source crossing factor disagrees with its IR"));
}

TEST(EagerSources, StopsAtTheFirstFailingRow) {
  SourcesFixture fixture({SourcesLeg{}, sources_higgs(), sources_higgs()});
  // Rows 1 and 2 are both broken, in different columns. The error of row 1 must win, which rules
  // out checking one column over all rows before the next column.
  fixture.plan.sources[1].value_slot_id = 9;
  fixture.plan.sources[2].current_id = 9;
  EXPECT_EQ(fixture.outcome(), test::integrity("eager source value slot is absent"));
}

TEST(EagerSources, ChecksIdentityAcrossSources) {
  // Two outgoing electrons described alike pass, the maps pointing at records decoded earlier.
  SourcesFixture alike({SourcesLeg{}, sources_higgs(), SourcesLeg{}, SourcesLeg{}});
  // The Higgs in between shows that a source is held against earlier ones of the same oriented
  // particle and not against its neighbour.
  EXPECT_EQ(alike.outcome(), test::ok());

  SourcesLeg other_states;
  other_states.states =
      R"([{"helicity":-1,"chirality":-1,"spin_state":1},{"helicity":1,"chirality":-1,"spin_state":1}])";
  SourcesFixture different({SourcesLeg{}, sources_higgs(), other_states});
  // Entry 1 of the longer list is the default state, so helicity, chirality and spin state still
  // match the retained columns. Only the list itself differs from that of source 0.
  different.plan.sources[2].declared_state_index = 1;
  EXPECT_EQ(different.outcome(),
            test::artifact("generic source 2 disagrees with canonical SourceIR metadata for oriented particle \"e-\""));
}

TEST(EagerSources, BindsTheMassOfMassiveSources) {
  SourcesFixture fixture({sources_top("MT"), sources_higgs()});
  fixture.logical_parameter_slots.emplace("MT", EagerLogicalParameterSlot{1, std::nullopt});
  // The name is bound to slot 1, so reading slot 0 by mistake would give 0.5.
  fixture.parameter_defaults = {0.5, 173.0};
  // Bound beforehand for a particle whose source has no mass parameter; the decode must leave this
  // entry as it is.
  fixture.particle_mass_values.emplace(25, 125.0);
  fixture.particle_mass_names.emplace(25, "MH");
  EXPECT_EQ(fixture.outcome(), test::ok());
  EXPECT_EQ(fixture.particle_mass_values, (EagerParticleMassValues{{-6, 173.0}, {6, 173.0}, {25, 125.0}}));
  EXPECT_EQ(fixture.particle_mass_names, (EagerParticleMassNames{{-6, "MT"}, {6, "MT"}, {25, "MH"}}));

  // A second binding of the top under another name fails even with the same value.
  SourcesFixture twice({sources_top("MT"), sources_top("MT2")});
  twice.logical_parameter_slots.emplace("MT", EagerLogicalParameterSlot{0, std::nullopt});
  twice.logical_parameter_slots.emplace("MT2", EagerLogicalParameterSlot{1, std::nullopt});
  // Both names have a slot and the same value, so neither the lookup nor the mass can be at fault;
  // only MT2 against the stored MT is.
  twice.parameter_defaults = {173.0, 173.0};
  EXPECT_EQ(twice.outcome(), test::integrity("eager source has conflicting mass bindings"));
}

TEST(EagerSourceMassBinding, ChecksTheParameterAndItsBindings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Outcome invalid = test::integrity("eager source mass parameter is invalid");
  const Outcome conflicting = test::integrity("eager source has conflicting mass bindings");
  struct Case {
    const char* name;
    std::string mass_parameter;  // empty: none
    std::optional<std::uint64_t> imaginary_slot;
    std::vector<double> defaults;  // the real slot is 0
    std::optional<double> bound_value;  // bound to the antiparticle -6 beforehand
    std::optional<std::string> bound_name;
    Outcome outcome;
  };
  // Zero passes with either sign, but -1e-300 and an imaginary part of 1e-300 do not: the limits
  // have no tolerance. With NaN in both slots the imaginary message appears, so that check comes
  // before the one on the mass value. An imaginary slot past the defaults counts as no imaginary
  // part, whereas an absent real slot is an error. Names are case-sensitive, as "mt" shows.
  const Case cases[] = {
      {"no mass parameter", "", std::nullopt, {}, std::nullopt, std::nullopt, test::ok()},
      {"positive", "MT", std::nullopt, {173.0}, std::nullopt, std::nullopt, test::ok()},
      {"zero", "MT", std::nullopt, {0.0}, std::nullopt, std::nullopt, test::ok()},
      {"negative zero", "MT", std::nullopt, {-0.0}, std::nullopt, std::nullopt, test::ok()},
      {"negative", "MT", std::nullopt, {-1e-300}, std::nullopt, std::nullopt, invalid},
      {"NaN", "MT", std::nullopt, {nan}, std::nullopt, std::nullopt, invalid},
      {"infinite", "MT", std::nullopt, {inf}, std::nullopt, std::nullopt, invalid},
      {"unbound", "mt", std::nullopt, {173.0}, std::nullopt, std::nullopt,
       test::integrity("massive eager source references unbound mass parameter mt")},
      {"real slot absent", "MT", std::nullopt, {}, std::nullopt, std::nullopt,
       test::integrity("eager source mass parameter slot is absent")},
      {"imaginary zero", "MT", 1, {173.0, -0.0}, std::nullopt, std::nullopt, test::ok()},
      {"imaginary nonzero", "MT", 1, {173.0, 1e-300}, std::nullopt, std::nullopt,
       test::integrity("eager source mass parameter has a nonzero imaginary component")},
      {"imaginary NaN before the real slot", "MT", 1, {nan, nan}, std::nullopt, std::nullopt,
       test::integrity("eager source mass parameter has a nonzero imaginary component")},
      {"imaginary slot past the defaults", "MT", 5, {173.0}, std::nullopt, std::nullopt, test::ok()},
      {"bound alike", "MT", std::nullopt, {173.0}, 173.0, "MT", test::ok()},
      {"bound to another value", "MT", std::nullopt, {173.0}, 172.5, "MT", conflicting},
      {"bound to the other zero", "MT", std::nullopt, {-0.0}, 0.0, "MT", conflicting},
      {"bound to another name", "MT", std::nullopt, {173.0}, 173.0, "MT2", conflicting},
  };
  GenericSourceIrManifest top;
  top.identity = read_json_document<GenericParticleIdentityIrManifest>(kSourcesTop);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    top.mass_parameter = c.mass_parameter.empty() ? std::nullopt : std::optional<std::string>(c.mass_parameter);
    const EagerLogicalParameterSlots slots{{"MT", {0, c.imaginary_slot}}};
    EagerParticleMassValues values;
    EagerParticleMassNames names;
    // Just the antiparticle is bound, so a conflict must be found under -6 although 6 is still
    // free.
    if (c.bound_value) values.emplace(-6, *c.bound_value);
    if (c.bound_name) names.emplace(-6, *c.bound_name);
    EXPECT_EQ(test::outcome_of([&] { check_source_mass_binding(top, slots, c.defaults, values, names); }), c.outcome);
    if (c.outcome == test::ok() && !c.mass_parameter.empty()) {
      ASSERT_EQ(values.size(), 2u);
      // Compared by bits because == would take 0.0 for -0.0: the mass is stored with the sign of
      // zero it had in the defaults.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(values.at(6)), std::bit_cast<std::uint64_t>(c.defaults[0]));
      EXPECT_EQ(names, (EagerParticleMassNames{{-6, "MT"}, {6, "MT"}}));
    }
  }

  // A self-conjugate particle meets its own first binding.
  GenericSourceIrManifest higgs;
  higgs.identity = read_json_document<GenericParticleIdentityIrManifest>(kSourcesHiggs);
  higgs.mass_parameter = "MH";
  EagerParticleMassValues values;
  EagerParticleMassNames names;
  const std::vector<double> defaults = {125.0};
  // Particle and antiparticle share the code 25, so the second binding finds the entry made by the
  // first. Equal name and value count as agreement, and one entry remains.
  check_source_mass_binding(higgs, {{"MH", {0, std::nullopt}}}, defaults, values, names);
  EXPECT_EQ(values, (EagerParticleMassValues{{25, 125.0}}));
  EXPECT_EQ(names, (EagerParticleMassNames{{25, "MH"}}));
}

TEST(EagerSourceBitsets, RenderInDecimal) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Words run from the lowest to the highest: {0, 1} is 2^64, and {1, 1, 0} is 2^64 + 1 with a
  // high zero word that adds no digits. Ten to the nineteenth checks that zeros inside the number
  // are kept, and {max, max} and {0, 0, 1} lie on either side of 2^128. No words at all still
  // print "0".
  const struct {
    std::vector<std::uint64_t> words;
    const char* text;
  } cases[] = {
      {{}, "0"},
      {{0, 0}, "0"},
      {{5}, "5"},
      {{max}, "18446744073709551615"},
      {{10'000'000'000'000'000'000u}, "10000000000000000000"},
      {{0, 1}, "18446744073709551616"},
      {{1, 1, 0}, "18446744073709551617"},
      {{max, max}, "340282366920938463463374607431768211455"},
      {{0, 0, 1}, "340282366920938463463374607431768211456"},
  };
  EagerPlanV3 plan;
  for (const auto& c : cases) {
    // All cases share one plan, so the later ranges start in the middle of the word table and a
    // reader that ignores the start would fail.
    plan.bitsets.ranges.push_back({plan.bitsets.words.size(), c.words.size()});
    plan.bitsets.words.insert(plan.bitsets.words.end(), c.words.begin(), c.words.end());
  }
  for (std::uint32_t id = 0; id < std::size(cases); ++id) EXPECT_EQ(bitset_decimal_text(plan, id), cases[id].text);
  // The number of cases is the first id without a range.
  EXPECT_EQ(test::outcome_of([&] { bitset_decimal_text(plan, std::size(cases)); }),
            test::integrity("eager metadata references absent bitset"));
}

TEST(EagerSourceSpinStates, BecomeJsonIntegers) {
  const auto single = [](std::int32_t value) { return GenericSourceSpinStateManifest{value}; };
  EXPECT_EQ(spin_state_json_value(single(0)), JsonValue(std::uint64_t{0}));
  EXPECT_EQ(spin_state_json_value(single(-2)), JsonValue(std::int64_t{-2}));
  EXPECT_EQ(to_json_text(spin_state_json_value(GenericSourceSpinStateManifest{std::vector<std::int32_t>{1, -1}})),
            "[1,-1]");
  // An empty list stays an array; it does not turn into null or 0.
  EXPECT_EQ(spin_state_json_value(GenericSourceSpinStateManifest{std::vector<std::int32_t>{}}), JsonValue(JsonArray{}));
}

}  // namespace
}  // namespace trindle
