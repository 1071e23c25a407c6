/*
 * Calls single rule functions of the manifest check on edited copies of fixture data, for cases
 * where a whole-manifest parse would stop at an earlier rule. Two fixtures, one lc and one nlc,
 * are read on first use, shared by the tests and kept const. A case copies the part it needs,
 * changes it, usually through a small edit callback, and hands the copy to one check. outcome_of
 * turns the result into a value that is compared with ok or with an exact error kind and message.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/manifest/execution_checks.hpp"
#include "recurrence/manifest/manifest_fixtures.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::integrity;
using test::Outcome;
using test::outcome_of;
namespace fixture = test::recurrence;

// Callers get a const reference to one shared object, so a test has to copy what it edits and no
// case can leak a change into another.
const RecurrenceExecutionManifest& lc_manifest() {
  static const auto manifest = read_json_document<RecurrenceExecutionManifest>(fixture::lc_manifest_json());
  return manifest;
}
const RecurrenceExecutionManifest& nlc_manifest() {
  static const auto manifest = read_json_document<RecurrenceExecutionManifest>(fixture::nlc_manifest_json());
  return manifest;
}

// Rules that an earlier rule of the whole manifest shadows, checked on their own.
TEST(RecurrenceExecutionRules, RuntimeMetadataRulesOnTheirOwn) {
  // Copies the metadata and the inspection summary together, so that one edit can change both
  // sides of a rule. The PDG order still comes from the unedited manifest, and the accuracy is a
  // separate argument, so it can contradict the metadata.
  const auto metadata_outcome = [](const RecurrenceExecutionManifest& m, auto edit, std::string_view accuracy) {
    RecurrenceRuntimeMetadata metadata = m.runtime_metadata;
    RecurrenceInspectionSummary inspection = m.plan.inspection_summary;
    edit(metadata, inspection);
    return outcome_of([&] { check_recurrence_runtime_metadata(metadata, m.external_pdg_order, accuracy, inspection); });
  };
  using Metadata = RecurrenceRuntimeMetadata;
  using Inspection = RecurrenceInspectionSummary;
  // Gives flow j the target sector j, so the targets are dense from zero and only the construction
  // sectors vary: {0, 1, 1} becomes flow-0 (0, 0), flow-1 (1, 1) and flow-2 (1, 2).
  const auto flows = [](std::vector<std::uint32_t> sectors) {
    std::vector<RecurrencePublicColorFlow> out;
    for (std::uint32_t j = 0; j < sectors.size(); ++j) out.push_back({"flow-" + std::to_string(j), sectors[j], j});
    return out;
  };
  EXPECT_EQ(metadata_outcome(nlc_manifest(), [](Metadata&, Inspection&) {}, "lc"),
            artifact("contracted recurrence metadata requires NLC/full color and no public color-flow axis"));
  EXPECT_EQ(metadata_outcome(nlc_manifest(), [](Metadata& m, Inspection&) { m.color_contraction.reset(); }, "nlc"),
            artifact("NLC/full recurrence has no contracted-color payload reference"));
  const auto all_flow_union = [&](std::vector<std::uint32_t> sectors) {
    return metadata_outcome(
        lc_manifest(),
        [&](Metadata& m, Inspection& i) {
          i.lc_flow_layout = RecurrenceLcFlowLayout::AllFlowUnion;
          m.public_color_flows = flows(sectors);
        },
        "lc");
  };
  // The construction sectors are 0 and 1. One sector may serve several flows here, so {0, 1, 1}
  // passes; {0, 2} names an absent sector, and {0, 0} leaves sector 1 without a flow.
  EXPECT_EQ(all_flow_union({0, 1, 1}), test::ok());
  EXPECT_EQ(all_flow_union({0, 2}), integrity("recurrence public color flow references an absent construction sector"));
  EXPECT_EQ(all_flow_union({0, 0}),
            integrity("recurrence public color flows do not cover every Direct-Arena construction sector"));
  EXPECT_EQ(metadata_outcome(
                lc_manifest(),
                [](Metadata& m, Inspection& i) {
                  // With no replay targets the count rule compares 0 flows with 0 targets and
                  // passes, which lets the rule about an empty flow list be reached.
                  i.schedule.replay_target_count = 0;
                  m.public_color_flows.clear();
                },
                "lc"),
            artifact("LC recurrence runtime metadata requires public physical color flows"));
  EXPECT_EQ(metadata_outcome(
                lc_manifest(), [](Metadata& m, Inspection&) { m.color_contraction = nlc_manifest().runtime_metadata.color_contraction; },
                "lc"),
            artifact("LC recurrence must not carry a contracted-color payload"));
  // JSON has no literal for infinity, so these finiteness rules are exercised on the structs
  // instead of through edited text.
  const double infinity = std::numeric_limits<double>::infinity();
  // No projection row of the fixture refers to default 3 (they use 0 and 1), so unprojected
  // defaults are covered by the rule too.
  EXPECT_EQ(metadata_outcome(lc_manifest(), [&](Metadata& m, Inspection&) { m.prepared_parameter_defaults[3][1] = infinity; },
                             "lc"),
            artifact("recurrence prepared-parameter defaults must be finite complex-f64 values"));
  // The prepared default of mz stays 91.1876, so the message also shows that finiteness is tested
  // before the two defaults are compared.
  EXPECT_EQ(metadata_outcome(lc_manifest(), [&](Metadata& m, Inspection&) { m.runtime_parameters[2].default_value = infinity; },
                             "lc"),
            artifact("recurrence runtime parameter defaults must be finite"));
  EXPECT_EQ(metadata_outcome(lc_manifest(), [&](Metadata& m, Inspection&) { m.normalization.global_coupling_factor = -infinity; },
                             "lc"),
            artifact("recurrence normalization factors must be finite"));
}

TEST(RecurrenceExecutionRules, SourceFamiliesBoundTheHelicity) {
  RecurrenceSourceTemplate source = lc_manifest().runtime_metadata.source_templates[0];
  RecurrenceGenericSourceIr& ir = source.source_ir;
  ir.statistics = ParticleStatistics::Boson;
  ir.wavefunction_family = WavefunctionFamily::Spin2;
  // The template's dimension must equal that of its SourceIR, so both are set; otherwise their
  // disagreement would be a second fault.
  ir.component_dimension = source.dimension = 16;
  ir.states[1].helicity = -2;
  // The 3 is only the position quoted in messages; the template was taken from index 0.
  EXPECT_EQ(outcome_of([&] { check_recurrence_source_template(source, 3); }), test::ok());
  ir.wavefunction_family = WavefunctionFamily::Vector;
  ir.component_dimension = source.dimension = 4;
  EXPECT_EQ(outcome_of([&] { check_recurrence_source_template(source, 3); }),
            artifact("recurrence source 3 SourceIR state 1 is outside the supported helicity/chirality range"));
}

TEST(RecurrenceExecutionRules, ColourReferenceRulesOnTheirOwn) {
  const RecurrenceInspectionSummary& nlc_inspection = nlc_manifest().plan.inspection_summary;
  // The fixture's reference made an expanded one: no factorization, no provenance.
  RecurrenceColorContractionReference expanded = *nlc_manifest().runtime_metadata.color_contraction;
  expanded.storage = "expanded";
  expanded.factorization.reset();
  expanded.fft_provenance.reset();
  const auto outcome = [&](auto edit) {
    RecurrenceColorContractionReference reference = *nlc_manifest().runtime_metadata.color_contraction;
    RecurrenceInspectionSummary inspection = nlc_inspection;
    edit(reference, inspection);
    return outcome_of([&] { check_recurrence_color_contraction_reference(reference, "nlc", inspection); });
  };
  using Ref = RecurrenceColorContractionReference;
  using Insp = RecurrenceInspectionSummary;
  const Outcome factorization = integrity("recurrence color factorization summary is inconsistent");
  const Outcome schedule = integrity("recurrence color-contraction summary is inconsistent with the Direct-Arena schedule");
  EXPECT_EQ(outcome([](Ref&, Insp&) {}), test::ok());
  // In a whole manifest, rank 11 is caught earlier by the provenance arithmetic, because 11! =
  // 39916800 covered groups exceed the 8 local ones.
  EXPECT_EQ(outcome([](Ref& r, Insp&) { r.factorization->rank = 11; }), factorization);  // before any FFT arithmetic
  EXPECT_EQ(outcome([](Ref& r, Insp&) { r.factorization->coset_count = 0; }), factorization);
  EXPECT_EQ(outcome([&](Ref& r, Insp&) {
              r = expanded;
              r.storage = "repeated";
              r.factorization = {"klein-four-walsh", 3, 1};
            }),
            factorization);
  EXPECT_EQ(outcome([&](Ref& r, Insp&) {
              r = expanded;
              r.factorization = {"elementary-abelian-walsh", 3, 1};
            }),
            factorization);
  EXPECT_EQ(outcome([&](Ref& r, Insp&) { r = expanded; }), test::ok());
  EXPECT_EQ(outcome([&](Ref& r, Insp&) {
              r = expanded;
              r.storage = "repeated";
            }),
            test::ok());
  EXPECT_EQ(outcome([&](Ref& r, Insp&) {
              r = expanded;
              r.storage = "convolution-kernels";
            }),
            integrity("recurrence convolution-kernel storage requires symmetric-group Fourier factorization"));
  // Starts from the fixture's reference, not from the expanded one, so the FFT provenance is still
  // present once rank 2 has satisfied the factorization rule that refused rank 3 above.
  EXPECT_EQ(outcome([&](Ref& r, Insp&) {
              r.storage = "repeated";
              r.factorization = {"klein-four-walsh", 2, 1};
            }),
            integrity("recurrence non-FFT color summary carries FFT provenance"));
  // Both sector counts become 2^63 so that they still agree, and the replay count is made nonzero
  // for the replay product. One more factor of two gives 2^64, which no longer fits in u64.
  EXPECT_EQ(outcome([&](Ref& r, Insp& i) {
              r = expanded;
              i.schedule.replay_target_count = 1;
              i.sector_count = r.sector_count = std::uint64_t{1} << 63;
            }),
            artifact("recurrence replay color-contraction destination count overflows"));
  EXPECT_EQ(outcome([&](Ref& r, Insp&) {
              r = expanded;
              r.component_count = 3;
            }),
            schedule);
  EXPECT_EQ(outcome([&](Ref& r, Insp&) {
              r = expanded;
              r.group_count = 7;
            }),
            schedule);
  EXPECT_EQ(outcome([&](Ref& r, Insp&) {
              r = expanded;
              r.entry_count = 0;
            }),
            schedule);
  // Components and resolved helicities change together so that they still agree. The active group
  // bound is active sectors times components, here 8 x 2^62 = 2^65.
  EXPECT_EQ(outcome([&](Ref& r, Insp& i) {
              r = expanded;
              r.component_count = i.schedule.resolved_helicity_count = std::uint64_t{1} << 62;
            }),
            artifact("recurrence color-contraction active group bound overflows"));
}

TEST(RecurrenceExecutionRules, SymmetricGroupFftProvenanceArithmetic) {
  // Rank 3, two cosets, four components, 64 groups: L 16, G 12, R 136 - 78 = 58, K 18.
  RecurrenceColorContractionReference reference;
  reference.component_count = 4;
  reference.group_count = 64;
  reference.entry_count = 76;
  reference.logical_entry_count = 304;
  // K is the 3 unordered pairs of 2 cosets (a coset may pair with itself) times 3! = 18. The
  // entries are 58 + 18 = 76, the logical entries 76 x 4 = 304, and the kernel bytes 18 x 16 = 288
  // raw and 18 x 8 = 144 transformed. The 4 after the 12 is the residual, 16 - 12.
  const RecurrenceColorFftProvenance provenance{"symmetric-group-fourier", 3,   2,   12, 4, 58, 288, 144,
                                                "trindle.color-contraction.symmetric-group-fft.v1"};
  const auto check = [&](RecurrenceColorContractionReference r, std::uint64_t cosets, std::uint32_t rank,
                         const RecurrenceColorFftProvenance& p) {
    return outcome_of([&] { check_symmetric_group_fft_provenance(r, cosets, rank, p); });
  };
  EXPECT_EQ(check(reference, 2, 3, provenance), test::ok());
  RecurrenceColorFftProvenance other = provenance;
  other.transformed_kernel_bytes = 145;
  EXPECT_EQ(check(reference, 2, 3, other), integrity("recurrence symmetric-group FFT provenance is inconsistent"));
  RecurrenceColorContractionReference wide = reference;
  // Eight local groups, six of them covered, give 15 + 6 = 21 entries. 21 x 2^60 exceeds 2^64 = 16
  // x 2^60, and this is reported before the unchanged counts of the reference are compared.
  wide.component_count = std::uint64_t{1} << 60;
  wide.group_count = std::uint64_t{8} << 60;  // eight local groups
  EXPECT_EQ(check(wide, 1, 3, provenance), artifact("recurrence FFT logical entry count overflows u64"));
  RecurrenceColorContractionReference many = reference;
  // Rank 1 with 2^31 cosets covers all 2^31 groups. The kernel then has 2^31 (2^31 + 1) / 2 = 2^61
  // + 2^30 entries, which fit in u64, but 16 bytes for each do not.
  many.component_count = 1;
  many.group_count = std::uint64_t{1} << 31;
  EXPECT_EQ(check(many, std::uint64_t{1} << 31, 1, provenance), artifact("recurrence FFT kernel storage exceeds u64"));
  many.group_count = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(check(many, 1, 1, provenance), artifact("recurrence local color pair count overflows u64"));
}

TEST(RecurrenceExecutionRules, CompanionColourViewOnItsOwn) {
  RecurrenceExecutionManifest manifest = nlc_manifest();
  // In a whole manifest the metadata rule about a missing payload reference would fire first; the
  // direct call reaches the companion's own rule.
  manifest.runtime_metadata.color_contraction.reset();
  EXPECT_EQ(outcome_of([&] { check_helicity_selector_companion(*manifest.helicity_selector_companion, manifest, true); }),
            integrity("persisted recurrence helicity selection requires a primary color reducer"));

  const RecurrenceHelicitySelectorColorView view{"primary", "primary-local-color-view-v1"};
  // The last argument is the expected number of local colour groups; the fixture provides 16 / 2 =
  // 8.
  const auto local_view = [&](auto edit, std::uint64_t groups) {
    RecurrenceColorContractionReference reference = *nlc_manifest().runtime_metadata.color_contraction;
    edit(reference);
    return outcome_of([&] { check_primary_local_color_view(view, reference, "nlc", groups); });
  };
  using Ref = RecurrenceColorContractionReference;
  const Outcome owner = integrity("recurrence helicity-selector primary color view has the wrong owner");
  const Outcome shape = integrity("recurrence helicity-selector primary local-color group shape or reducer mode is incompatible");
  EXPECT_EQ(local_view([](Ref&) {}, 8), test::ok());
  EXPECT_EQ(local_view([](Ref& r) { r.color_accuracy = "full"; }, 8), owner);
  EXPECT_EQ(local_view([](Ref& r) { r.abi = "velmorra-recurrence-color-contraction-v2"; }, 8), owner);
  // The returned edit captures both counts by value because it runs after this call has ended.
  const auto expanded = [](std::uint64_t components, std::uint64_t groups) {
    return [=](Ref& r) {
      r.storage = "expanded";
      r.factorization.reset();
      r.component_count = components;
      r.group_count = groups;
    };
  };
  // 12 groups over two components are 6 per component, the number asked for, and still an expanded
  // reference is refused; with one component and 6 groups it passes.
  EXPECT_EQ(local_view(expanded(2, 12), 6), shape);
  EXPECT_EQ(local_view(expanded(1, 6), 6), test::ok());
  // The fixture's symmetric-group factorization is still set here, and repeated storage is refused
  // with it; the next case changes only the kind as well and passes.
  EXPECT_EQ(local_view([](Ref& r) { r.storage = "repeated"; }, 8), shape);
  EXPECT_EQ(local_view(
                [](Ref& r) {
                  r.storage = "repeated";
                  r.factorization->kind = "klein-four-walsh";
                },
                8),
            test::ok());
}

}  // namespace
}  // namespace trindle
