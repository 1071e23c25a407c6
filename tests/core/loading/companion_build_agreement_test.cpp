// The bootstrap image build and the loads agree on every helicity-selector companion: random edits
// of a contracted process's companion (its plan, its helicity support, its dispatch payload and its
// record in execution.json), each refused by the image build with the load's kind and message, or
// built into an image whose load evaluates as the load through execution.json does.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/image_build_agreement.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "recurrence/direct_lowering/lowered_helicity_support.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/json_edit.hpp"
#include "support/outcome.hpp"
#include "support/sanitized.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace {

using Rng = std::mt19937_64;

std::uint32_t draw(Rng& rng, std::uint64_t n) {
  return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng));
}

// One kind of edit: what it changes, applied to the artifact's description with the trial's random draws.
struct CompanionEdit {
  const char* name;
  std::function<void(RecurrenceArtifactSpec&, Rng&)> apply;
};

// An edit of the companion plan's parts; the draws are made when the generator hands them over.
CompanionEdit plan_edit(const char* name, std::function<void(DirectRecurrencePlanParts&, Rng&)> edit) {
  return {name, [edit](RecurrenceArtifactSpec& spec, Rng& rng) {
            spec.edit_companion_plan = [edit, &rng](DirectRecurrencePlanParts& p) { edit(p, rng); };
          }};
}

CompanionEdit manifest_edit(const char* name, std::string path, std::function<std::string(Rng&)> value) {
  return {name, [path, value](RecurrenceArtifactSpec& spec, Rng& rng) {
            spec.execution_edits.push_back({path, value(rng)});
          }};
}

void flip_byte(Sha256Digest& digest, Rng& rng) { digest[draw(rng, digest.size())] ^= 1 + draw(rng, 255); }

// Every field of the companion a load checks: its prepared layout against the primary plan, its
// amplitude destinations against the primary colour view, its resolved helicities and sources
// against the physics and the SourceIR, its momentum forms and helicity support against its
// dispatch, the dispatch's bytes, and the references execution.json keeps of it.
const std::vector<CompanionEdit>& companion_edits() {
  static const std::vector<CompanionEdit> edits = {
      plan_edit("parameter value count",
                [](DirectRecurrencePlanParts& p, Rng& rng) { p.parameter_value_count += 1 + draw(rng, 3); }),
      plan_edit("prepared-pack digest", [](DirectRecurrencePlanParts& p, Rng& rng) { flip_byte(p.prepared_pack_digest, rng); }),
      plan_edit("direct-template catalog digest",
                [](DirectRecurrencePlanParts& p, Rng& rng) { flip_byte(p.direct_template_catalog_digest, rng); }),
      plan_edit("a destination's helicity",
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  p.amplitude_destinations[draw(rng, p.amplitude_destinations.size())].helicity =
                      draw(rng, p.resolved_helicities.size());
                }),
      plan_edit("a destination's sector",
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  // Another destination's sector, or the first beyond them all.
                  const std::uint32_t count = static_cast<std::uint32_t>(p.amplitude_destinations.size());
                  p.amplitude_destinations[draw(rng, count)].sector = draw(rng, count + 1);
                }),
      plan_edit("two destinations' sectors exchanged",
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  std::vector<DirectAmplitudeDestination>& d = p.amplitude_destinations;
                  std::swap(d[draw(rng, d.size())].sector, d[draw(rng, d.size())].sector);
                }),
      plan_edit("two resolved helicities' public values exchanged",
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  const DirectResolvedHelicity& a = p.resolved_helicities[draw(rng, p.resolved_helicities.size())];
                  const DirectResolvedHelicity& b = p.resolved_helicities[draw(rng, p.resolved_helicities.size())];
                  for (std::uint32_t k = 0; k < a.public_value_count; ++k) {
                    std::swap(p.public_helicities[a.public_value_start + k], p.public_helicities[b.public_value_start + k]);
                  }
                }),
      plan_edit("a public helicity value negated",
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  std::int32_t& value = p.public_helicities[draw(rng, p.public_helicities.size())];
                  value = -value;
                }),
      plan_edit("a source dispatch variant's crossed spin state negated",
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  DirectSourceDispatchVariant& v = p.source_dispatch_variants[draw(rng, p.source_dispatch_variants.size())];
                  v.crossed_spin_state = -v.crossed_spin_state;
                }),
      plan_edit("a momentum form given again in the other order",
                [](DirectRecurrencePlanParts& p, Rng& rng) {
                  std::vector<std::uint32_t> forms;
                  for (std::uint32_t f = 0; f < p.momentum_forms.size(); ++f) {
                    if (p.momentum_forms[f].term_count > 1) forms.push_back(f);
                  }
                  const DirectMomentumForm form = p.momentum_forms[forms[draw(rng, forms.size())]];
                  p.momentum_forms.push_back({p.momentum_terms.size(), form.term_count});
                  for (std::uint64_t t = form.term_start + form.term_count; t-- > form.term_start;) {
                    p.momentum_terms.push_back(p.momentum_terms[t]);
                  }
                }),
      {"a contribution row's support narrowed",
       [](RecurrenceArtifactSpec& spec, Rng& rng) {
         spec.edit_companion_support = [&rng](LoweredHelicitySupport& support) {
           std::vector<std::uint64_t>& mask = support.contribution_masks[draw(rng, support.contribution_masks.size())];
           const std::uint32_t h = draw(rng, support.resolved_helicity_count);
           mask[h / 64] &= ~(std::uint64_t{1} << (h % 64));
         };
       }},
      {"a dispatch payload byte",
       [](RecurrenceArtifactSpec& spec, Rng& rng) {
         spec.edit_dispatch_payload = [&rng](std::vector<std::uint8_t>& bytes) {
           bytes[draw(rng, bytes.size())] ^= static_cast<std::uint8_t>(1 + draw(rng, 255));
         };
       }},
      manifest_edit("the dispatch summary's resolved-helicity count",
                    "helicity_selector_companion.plan.helicity_dispatch.resolved_helicity_count",
                    [](Rng& rng) { return fmt::format("{}", draw(rng, 64)); }),
      manifest_edit("the dispatch summary's layout digest",
                    "helicity_selector_companion.plan.helicity_dispatch.base_runtime_layout_digest",
                    [](Rng& rng) { return json_string(std::string(64, "0123456789abcdef"[draw(rng, 16)])); }),
      manifest_edit("the companion's process digest", "helicity_selector_companion.process_digest",
                    [](Rng& rng) { return json_string(std::string(64, "0123456789abcdef"[draw(rng, 16)])); }),
  };
  return edits;
}

TEST(CompanionBuildAgreement, TheImageBuildRefusesWhatTheLoadRefusesAndBuildsWhatItLoads) {
  const std::uint32_t trials = sanitized() ? 1 : 3;
  const std::vector<CompanionEdit>& edits = companion_edits();
  std::vector<AgreementTally> tally(edits.size());
  for (const std::uint32_t gluons : {4U, 5U}) {
    const GluonArtifactPoints points = gluon_artifact_points(gluons, 2, 170 + gluons);
    RecurrenceArtifactSpec base;
    base.gluons = gluons;
    base.strategy = GluonRecurrenceStrategy::Contracted;
    base.color_payload = GluonColorPayload::SymmetricGroup;
    base.helicity_selector_companion = true;
    for (std::size_t kind = 0; kind < edits.size(); ++kind) {
      for (std::uint32_t t = 0; t < trials; ++t) {
        SCOPED_TRACE(fmt::format("{} gluons, {}, trial {}", gluons, edits[kind].name, t));
        Rng rng(7919 * gluons + 104729 * kind + t);
        RecurrenceArtifactSpec spec = base;
        edits[kind].apply(spec, rng);
        tally[kind].count(check_image_build_agreement(spec, points));
      }
    }
  }
  for (std::size_t kind = 0; kind < edits.size(); ++kind) {
    RecordProperty(edits[kind].name, fmt::format("{} not written, {} refused, {} built", tally[kind].unwritten,
                                                 tally[kind].refused, tally[kind].built));
  }
  // The edits the loads refuse once the primary plan is there reach the build: each kind refused.
  for (const std::size_t kind : {0, 1, 3, 4}) EXPECT_GT(tally[kind].refused, 0U) << edits[kind].name;
}

// The companions of the faults found, each refused by every load and by the image build alike: a
// plan of another prepared layout, a destination that fixes a helicity, one that repeats a sector.
TEST(CompanionBuildAgreement, RefusesTheCompanionsOfAnotherLayoutOrColourViewAsEveryLoadDoes) {
  struct Case {
    const char* what;
    std::function<void(DirectRecurrencePlanParts&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"one parameter value more", [](DirectRecurrencePlanParts& p) { p.parameter_value_count += 1; },
       "persisted selector prepared-parameter layout disagrees with the primary recurrence plan"},
      {"destination 0 at helicity 0", [](DirectRecurrencePlanParts& p) { p.amplitude_destinations[0].helicity = 0; },
       "persisted selector auxiliary destination fixes a numerical helicity"},
      {"destination 0 at sector 1", [](DirectRecurrencePlanParts& p) { p.amplitude_destinations[0].sector = 1; },
       "persisted selector repeats an auxiliary physical sector"},
  };
  for (const std::uint32_t gluons : {4U, 5U}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} gluons, {}", gluons, c.what));
      RecurrenceArtifactSpec spec;
      spec.gluons = gluons;
      spec.strategy = GluonRecurrenceStrategy::Contracted;
      spec.color_payload = GluonColorPayload::SymmetricGroup;
      spec.helicity_selector_companion = true;
      spec.edit_companion_plan = c.edit;
      TempDir dir;
      const GeneratedRecurrenceArtifact written = write_recurrence_artifact(dir.path(), spec);
      make_recurrence_artifact_bootstrap_ready(dir.path());
      const Outcome expected = integrity(c.message);
      EXPECT_EQ(outcome_of([&] { load_runtime_from_artifact(dir.path(), written.process_key); }), expected);
      EXPECT_EQ(outcome_of([&] { build_recurrence_bootstrap_image_of(dir.path(), written.process_key); }), expected);
    }
  }
}

}  // namespace
}  // namespace trindle::test
