// The recurrence artifact generator of the Python tests: writes a whole gluon recurrence artifact
// (tests/core/support/recurrence_artifact_generator.hpp) and prints, as one JSON object, what the
// artifact holds: the process key and expression, the plan's identities and header counts and
// every exact table of the plan, each row in the order of the exact-section dictionary.
//
//   recurrence-artifact-generator [--gluons N] [--strategy replay|union|contracted]
//                                 [--color expanded|symmetric-group] [--plan hand-written|lowered]
//                                 [--companion] [--key KEY] DIRECTORY
//
// "--plan lowered" writes the plan the lowering makes of the gluon recurrence program instead of
// the hand-written plan. "--companion" adds the process's helicity-selector companion (contracted
// colour with the symmetric-group payload only), through which one selected helicity evaluates
// on a persisted family; the description's "companion" tells whether it was written.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "artifact/text_rules.hpp"
#include "common/error.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/program/recurrence_program.hpp"
#include "support/recurrence_artifact_generator.hpp"

namespace {

using trindle::DirectRecurrencePlan;

// Rows of numbers (or JSON texts) as nested JSON arrays.
template <typename Row, typename Fields>
std::string rows_json(std::span<const Row> rows, Fields fields) {
  std::string out = "[";
  for (const Row& row : rows) {
    if (out.size() > 1) out.push_back(',');
    out.push_back('[');
    out.append(fields(row));
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

template <typename T>
std::string values_json(std::span<const T> values) {
  return fmt::format("[{}]", fmt::join(values, ","));
}

std::string role(auto value) { return fmt::format("{}", static_cast<unsigned>(value)); }

std::string plan_tables_json(const DirectRecurrencePlan& p) {
  using namespace trindle;
  std::string out;
  const auto add = [&](std::string_view key, const std::string& json) {
    out += fmt::format(",\"{}\":{}", key, json);
  };
  add("currents", rows_json(p.currents(), [](const DirectCurrentRow& r) {
        return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}", r.semantic_id, role(r.node_kind), r.stage,
                           r.state_template, r.component_base, r.component_count, r.momentum_form, r.selector_domain,
                           r.first_use, r.last_use, r.source_row, r.finalization_row);
      }));
  add("sources", rows_json(p.sources(), [](const DirectSourceRow& r) {
        return fmt::format("{},{},{},{},{},{},{}", r.external_slot, r.destination, r.momentum_form, r.template_index,
                           r.spin_state, r.exact_factor, r.selector_domain);
      }));
  add("contributions", rows_json(p.contributions(), [](const DirectContributionRow& r) {
        return fmt::format("{},{},{},{},{},{},{},{}", r.parent0, r.parent1, r.momentum0, r.momentum1, r.destination,
                           r.exact_factor, r.selector_domain, r.flags);
      }));
  add("finalizations", rows_json(p.finalizations(), [](const DirectFinalizationRow& r) {
        return fmt::format("{},{},{},{},{},{}", r.component_base, r.component_count, r.momentum_form, r.exact_factor,
                           r.selector_domain, r.flags);
      }));
  add("closures", rows_json(p.closures(), [](const DirectClosureRow& r) {
        return fmt::format("{},{},{},{},{},{},{},{},{},{}", r.parent0, r.parent1, r.momentum0, r.momentum1,
                           r.destination, r.exact_factor, r.component_factor_start, r.component_count,
                           r.selector_domain, r.flags);
      }));
  add("row_groups", rows_json(p.row_groups(), [](const DirectRowGroup& r) {
        return fmt::format("{},{},{},{},{},{}", r.stage, role(r.role), role(r.operation), r.executor, r.row_start,
                           r.row_count);
      }));
  add("momentum_forms", rows_json(p.momentum_forms(), [](const DirectMomentumForm& r) {
        return fmt::format("{},{}", r.term_start, r.term_count);
      }));
  add("momentum_terms", rows_json(p.momentum_terms(), [](const DirectMomentumTerm& r) {
        return fmt::format("{},{}", r.source, r.coefficient);
      }));
  add("replay_targets", rows_json(p.replay_targets(), [](const DirectReplayTarget& r) {
        return fmt::format("{},{},{},{},{},{},{},{},{}", r.public_flow, r.representative, r.permutation_start,
                           r.permutation_count, r.helicity_map_start, r.helicity_map_count, r.phase_factor,
                           r.multiplicity, r.selector_domain);
      }));
  add("source_permutations", values_json(p.source_permutations()));
  add("replay_momentum_signs", values_json(p.replay_momentum_signs()));
  add("replay_helicity_map", values_json(p.replay_helicity_map()));
  add("source_state_assignments", rows_json(p.source_state_assignments(), [](const DirectSourceStateAssignment& r) {
        return fmt::format("{},{}", r.source_slot, r.state_index);
      }));
  add("source_dispatch_variants", rows_json(p.source_dispatch_variants(), [](const DirectSourceDispatchVariant& r) {
        return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{}", r.embedding_start, r.projection_start,
                           r.source_row, r.domain, r.runtime_variant, r.source_state_index, r.source_template,
                           r.source_state, r.crossed_state, r.crossed_spin_state, r.direct_executor,
                           r.crossing_factor, r.embedding_count, r.projection_count);
      }));
  add("source_embeddings", rows_json(p.source_embeddings(), [](const DirectSourceEmbedding& r) {
        return fmt::format("{},{},{}", r.full_component, r.source_component, r.factor);
      }));
  add("source_projections", rows_json(p.source_projections(), [](const DirectSourceProjection& r) {
        return fmt::format("{},{}", r.source_component, r.full_component);
      }));
  add("resolved_source_selections",
      rows_json(p.resolved_source_selections(),
                [](const DirectResolvedSourceSelection& r) { return fmt::format("{},{}", r.slot, r.variant); }));
  add("amplitude_destinations", rows_json(p.amplitude_destinations(), [](const DirectAmplitudeDestination& r) {
        return fmt::format("{},{},{},{},{},{}", r.closure_start, r.closure_count, r.id, r.sector, r.helicity,
                           r.selector_domain);
      }));
  add("resolved_helicities", rows_json(p.resolved_helicities(), [](const DirectResolvedHelicity& r) {
        return fmt::format("{},{},{},{},{},{},{},{}", r.source_state_start, r.source_state_count,
                           r.source_selection_start, r.source_selection_count, r.public_value_start,
                           r.public_value_count, r.id, r.selector_domain);
      }));
  add("public_helicities", values_json(p.public_helicities()));
  add("exact_factors", rows_json(p.exact_factors(), [](const ExactComplexRational& z) {
        return fmt::format("\"{}\",\"{}\",\"{}\",\"{}\"", exact_integer_decimal_text(z.real.numerator),
                           exact_integer_decimal_text(z.real.denominator), exact_integer_decimal_text(z.imag.numerator),
                           exact_integer_decimal_text(z.imag.denominator));
      }));
  return out;
}

std::string description_json(const trindle::test::GeneratedRecurrenceArtifact& a, bool companion) {
  const DirectRecurrencePlan& p = a.plan;
  return fmt::format(
      "{{\"process_id\":\"{}\",\"expression\":\"{}\",\"gluons\":{},\"strategy\":\"{}\",\"companion\":{},"
      "\"runtime_layout_digest\":\"{}\",\"counts\":[{},{},{},{}]{}}}\n",
      a.process_key, a.expression, a.gluons, trindle::recurrence_strategy_name(p.strategy()), companion,
      trindle::digest_to_text(p.runtime_layout_digest()), p.current_arena_components(), p.amplitude_destination_count(),
      p.parameter_value_count(), p.external_source_count(), plan_tables_json(p));
}

[[noreturn]] void usage(std::string_view problem) {
  std::fprintf(stderr,
               "recurrence-artifact-generator: %.*s\nusage: recurrence-artifact-generator [--gluons N] "
               "[--strategy replay|union|contracted] [--color expanded|symmetric-group] "
               "[--plan hand-written|lowered] [--companion] [--key KEY] DIRECTORY\n",
               static_cast<int>(problem.size()), problem.data());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using trindle::test::GluonColorPayload;
  using trindle::test::GluonPlanSource;
  using trindle::test::GluonRecurrenceStrategy;
  trindle::test::RecurrenceArtifactSpec spec;
  std::optional<std::filesystem::path> directory;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--gluons") {
      spec.gluons = static_cast<std::uint32_t>(std::strtoul(std::string(value()).c_str(), nullptr, 10));
    } else if (arg == "--strategy") {
      const std::string_view s = value();
      if (s == "replay") {
        spec.strategy = GluonRecurrenceStrategy::TopologyReplay;
      } else if (s == "union") {
        spec.strategy = GluonRecurrenceStrategy::AllFlowUnion;
      } else if (s == "contracted") {
        spec.strategy = GluonRecurrenceStrategy::Contracted;
      } else {
        usage(fmt::format("unknown strategy {}", s));
      }
    } else if (arg == "--color") {
      const std::string_view c = value();
      if (c == "expanded") {
        spec.color_payload = GluonColorPayload::Expanded;
      } else if (c == "symmetric-group") {
        spec.color_payload = GluonColorPayload::SymmetricGroup;
      } else {
        usage(fmt::format("unknown colour payload {}", c));
      }
    } else if (arg == "--plan") {
      const std::string_view plan = value();
      if (plan == "hand-written") {
        spec.plan_source = GluonPlanSource::HandWritten;
      } else if (plan == "lowered") {
        spec.plan_source = GluonPlanSource::Lowered;
      } else {
        usage(fmt::format("unknown plan {}", plan));
      }
    } else if (arg == "--companion") {
      spec.helicity_selector_companion = true;
    } else if (arg == "--key") {
      spec.process_key = std::string(value());
    } else if (!arg.starts_with("--") && !directory) {
      directory = std::filesystem::path(arg);
    } else {
      usage(fmt::format("unexpected argument {}", arg));
    }
  }
  if (!directory) usage("no output directory");
  try {
    std::filesystem::create_directories(*directory);
    const trindle::test::GeneratedRecurrenceArtifact artifact =
        trindle::test::write_recurrence_artifact(std::filesystem::canonical(*directory), spec);
    const std::string description = description_json(artifact, spec.helicity_selector_companion);
    std::fwrite(description.data(), 1, description.size(), stdout);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "recurrence-artifact-generator: %s\n", error.what());
    return 1;
  }
}
