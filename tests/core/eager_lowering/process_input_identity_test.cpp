// The two physics process inputs carry the description of their process through lowering,
// publication and decode: the retained current metadata, parameter PDG codes and normalization
// text their header documents, and a physics record that reads back from its own text.
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "engine/eager/common/retained_lookups.hpp"
#include "metadata/runtime_physics.hpp"
#include "support/eager_decoded_process.hpp"
#include "support/eager_process_inputs.hpp"
#include "support/eager_process_physics.hpp"

namespace trindle::test {
namespace process_input_identity_test {
namespace {

// Decodes the phi3 and ee_mumu plans and compares their retained tables with expectations written
// out by hand. The retained columns are joined row by row into CurrentMetadata records, which are
// matched by position against the lists process_cases builds, so the order in which currents are
// pushed there is part of the check. A second test writes each physics record as text, parses it
// and compares the result with the record.
constexpr std::uint32_t M = kEagerMissingId;
// INT32_MIN, written as a subtraction so that each step fits in an int. Both processes expect it
// in row 0 of the pdg column of their parameters.
constexpr std::int32_t kNoPdg = -2147483647 - 1;

// The retained metadata of one current, with the sequence and bitset it names resolved.
struct CurrentMetadata {
  std::int32_t particle_id = 0;
  // Counts legs from zero; a current that is not a source keeps M.
  std::uint32_t source_leg_label = M;
  std::int32_t source_helicity = 0;
  std::int32_t chirality = 0;
  std::vector<std::int32_t> spin_state;  // empty for a current without a spin-state sequence
  // Needed besides the vector because an empty sequence and no sequence are different: phi3
  // sources have the first, inner currents the second.
  bool has_spin_state = false;
  std::vector<std::uint64_t> helicity_ancestry;  // the bitset's words

  bool operator==(const CurrentMetadata&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CurrentMetadata; a failed comparison then prints the fields.
void PrintTo(const CurrentMetadata& m, std::ostream* os) {
  *os << "{particle " << m.particle_id << ", label " << m.source_leg_label << ", helicity " << m.source_helicity
      << ", chirality " << m.chirality << ", spin state " << (m.has_spin_state ? "" : "none ")
      << testing::PrintToString(m.spin_state) << ", ancestry " << testing::PrintToString(m.helicity_ancestry) << "}";
}

// A source current's metadata as the header documents it.
CurrentMetadata source_metadata(std::int32_t pdg, std::uint32_t leg, std::int32_t helicity, std::int32_t chirality,
                                std::vector<std::int32_t> spin_state) {
  // Leg 3, for example, gets label 2 and the ancestry word 1 << 2 = 4.
  return {pdg, leg - 1, helicity, chirality, std::move(spin_state), true, {std::uint64_t{1} << (leg - 1)}};
}

// The mask has bit leg - 1 set for each leg below the current: 0b101 stands for legs 1 and 3.
CurrentMetadata inner_metadata(std::int32_t pdg, std::uint64_t legs) { return {pdg, M, 0, 0, {}, false, {legs}}; }

// Row c of each column describes plan.currents[c]. The spans are indexed without a bounds check,
// so each column must have a row for every current.
std::vector<CurrentMetadata> retained_current_metadata(const EagerPlanV3& plan) {
  const EagerRetainedTableRef currents = retained_table(plan.retained, "currents");
  const std::span<const std::int32_t> particle = retained_i32_column(currents, "particle_id");
  const std::span<const std::uint32_t> label = retained_u32_column(currents, "source_leg_label");
  const std::span<const std::int32_t> helicity = retained_i32_column(currents, "source_helicity");
  const std::span<const std::int32_t> chirality = retained_i32_column(currents, "chirality");
  const std::span<const std::uint32_t> spin_state = retained_u32_column(currents, "spin_state_sequence_id");
  const std::span<const std::uint32_t> ancestry = retained_u32_column(currents, "helicity_ancestry_bitset_id");
  std::vector<CurrentMetadata> out;
  for (std::size_t c = 0; c < plan.currents.size(); ++c) {
    CurrentMetadata& m = out.emplace_back();
    m.particle_id = particle[c];
    m.source_leg_label = label[c];
    m.source_helicity = helicity[c];
    m.chirality = chirality[c];
    // The sequence ID is compared with M before it is resolved, since M names no row. The ancestry
    // ID below has no such test: every current must name a bitset.
    m.has_spin_state = spin_state[c] != M;
    if (m.has_spin_state) m.spin_state = eager_i32_sequence(plan, spin_state[c]);
    const std::span<const std::uint64_t> words = eager_bitset_words(plan, ancestry[c]);
    // Copies the words, so the records do not depend on the plan's storage.
    m.helicity_ancestry.assign(words.begin(), words.end());
  }
  return out;
}

struct ProcessCase {
  const char* name;
  // A function pointer, so decoding runs inside the test loop, under the trace that names the
  // process.
  DecodedEagerProcess (*decode)();
  std::vector<CurrentMetadata> currents;
  std::vector<std::int32_t> parameter_pdgs;
  std::string normalization;
};

std::vector<ProcessCase> process_cases() {
  using namespace ee_mumu;
  std::vector<CurrentMetadata> phi3_currents;
  // The empty braces give a spin-state sequence with no entries, not a missing one.
  for (std::uint32_t leg = 1; leg <= 4; ++leg) phi3_currents.push_back(source_metadata(phi3::kPhiPdg, leg, 0, 0, {}));
  // Pairs 12, 13 and 23 come first, then the triple 123, giving currents 4 to 7.
  for (const std::uint64_t legs : {0b011, 0b101, 0b110, 0b111}) {
    phi3_currents.push_back(inner_metadata(phi3::kPhiPdg, legs));
  }

  std::vector<CurrentMetadata> ee_currents;
  for (std::uint32_t leg = 1; leg <= 4; ++leg) {
    // Helicity -1 comes before +1, so leg 3 with helicity +1 is current 2 * 2 + 1 = 5.
    for (const std::int32_t h : {-1, 1}) {
      ee_currents.push_back(source_metadata(kLegPdgs[leg - 1], leg, h, chirality(leg, h), {h}));
    }
  }
  // These currents differ in the helicities of legs 1 and 2, which this metadata does not record,
  // so the four expected rows are identical. The same holds for the eight muon rows below.
  for (int k = 0; k < 4; ++k) ee_currents.push_back(inner_metadata(kPhotonPdg, 0b011));
  for (int k = 0; k < 8; ++k) ee_currents.push_back(inner_metadata(-13, 0b111));

  // The normalization is compared as text, so key order and number spelling count: 1 in place of
  // 1.0 would fail.
  return {
      {"phi3",
       decoded_phi3_process,
       phi3_currents,
       {kNoPdg, phi3::kPhiPdg},
       R"({"average_factor":1.0,"color_factor":1.0,"electroweak_coupling_power":0,"global_coupling_factor":1.0,)"
       R"("identical_factor":2.0,"qcd_coupling_power":0})"},
      {"ee_mumu",
       decoded_ee_mumu_process,
       ee_currents,
       {kNoPdg},
       R"({"average_factor":4.0,"color_factor":1.0,"electroweak_coupling_power":2,"global_coupling_factor":1.0,)"
       R"("identical_factor":1.0,"qcd_coupling_power":0})"},
  };
}

TEST(EagerProcessInputIdentity, DecodedPlansCarryTheDocumentedMetadata) {
  for (const ProcessCase& c : process_cases()) {
    SCOPED_TRACE(c.name);
    const DecodedEagerProcess decoded = c.decode();
    const EagerPlanV3& plan = decoded.plan;
    EXPECT_EQ(plan.process_key, decoded.physics.process_id);

    const std::vector<CurrentMetadata> currents = retained_current_metadata(plan);
    // Stops here on a size mismatch, because the loop below indexes both vectors with one counter.
    ASSERT_EQ(currents.size(), c.currents.size());
    for (std::size_t k = 0; k < currents.size(); ++k) EXPECT_EQ(currents[k], c.currents[k]) << "current " << k;

    const EagerRetainedTableRef parameters = retained_table(plan.retained, "model_parameters");
    const std::span<const std::int32_t> pdgs = retained_i32_column(parameters, "pdg");
    EXPECT_EQ(std::vector<std::int32_t>(pdgs.begin(), pdgs.end()), c.parameter_pdgs);

    const std::uint32_t normalization =
        retained_u32_scalar(retained_table(plan.retained, "metadata"), "normalization_ir_id");
    // Must be fatal: the ID is used as an index next, and a missing ID would lie outside the
    // table.
    ASSERT_LT(normalization, plan.exact_ir.size());
    EXPECT_EQ(plan.exact_ir[normalization], c.normalization);
  }
}

TEST(EagerProcessInputIdentity, PhysicsTextsReadBackAsTheirRecords) {
  for (const ProcessPhysics& physics : {phi3_process_physics(), ee_mumu_process_physics()}) {
    SCOPED_TRACE(physics.process_id);
    // Held in a local so that the view passed to the parser refers to living storage.
    const std::string text = process_physics_text(physics);
    EXPECT_EQ(parse_runtime_physics(as_bytes(std::string_view(text)), "physics.json"), physics);
  }
}

}  // namespace
}  // namespace process_input_identity_test
}  // namespace trindle::test
