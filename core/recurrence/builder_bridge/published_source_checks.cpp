#include "recurrence/builder_bridge/published_source_checks.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/error.hpp"
#include "recurrence/manifest/execution_checks.hpp"

namespace trindle {
namespace {

// The spin states one source template's rows take, on the final and on the initial legs.
struct TemplateSpins {
  std::set<std::int32_t> final_legs;
  std::set<std::int32_t> initial_legs;
};

const BuilderExternalLegRow* leg_of_slot(const RecurrenceBuilderInput& input, std::uint32_t slot) {
  for (const BuilderExternalLegRow& leg : input.external_legs) {
    if (leg.source_slot == slot) return &leg;
  }
  return nullptr;
}

// The particle of the model's source template `source_template`: that of its current state (a
// validated template names one of its own for every source).
std::int32_t template_particle(const RecurrenceTemplateView& view, std::uint32_t source_template) {
  return view.current_state_records[view.source_records[source_template].state_template_id].particle_id;
}

// The load's first check of a source against its template, whichever template a producer writes for
// it: the template's particle is the outgoing particle of the source's leg.
void check_source_particle(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view,
                           std::uint32_t source_template, std::uint32_t slot) {
  const BuilderExternalLegRow* leg = leg_of_slot(input, slot);
  if (leg == nullptr || source_template >= view.source_records.size()) return;  // the plan's own checks refuse it
  if (template_particle(view, source_template) != leg->outgoing_pdg) {
    throw TrindleError::integrity("recurrence SourceIR particle disagrees with its external leg");
  }
}

// Whether the spins are those of one crossed source template: one value on the final legs, one on
// the initial legs, the two equal or opposite.
bool one_crossed_template(const TemplateSpins& t) noexcept {
  if (t.final_legs.size() > 1 || t.initial_legs.size() > 1) return false;
  return t.final_legs.empty() || t.initial_legs.empty() ||
         std::abs(std::int64_t{*t.final_legs.begin()}) == std::abs(std::int64_t{*t.initial_legs.begin()});
}

void record_spin(std::map<std::uint32_t, TemplateSpins>& spins, const RecurrenceBuilderInput& input,
                 std::uint32_t source_template, std::uint32_t slot, std::int32_t spin) {
  const BuilderExternalLegRow* leg = leg_of_slot(input, slot);
  if (leg == nullptr) return;  // the plan's own checks refuse a slot outside the process
  TemplateSpins& t = spins[source_template];
  (leg->is_initial != 0 ? t.initial_legs : t.final_legs).insert(spin);
}

// Fixed sources: each row's particle, then its spin state, against its template's.
void check_fixed_sources(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view,
                         const DirectRecurrencePlan& plan) {
  std::map<std::uint32_t, TemplateSpins> spins;
  for (const DirectSourceRow& row : plan.sources()) {
    check_source_particle(input, view, row.template_index, row.external_slot);
    record_spin(spins, input, row.template_index, row.external_slot, row.spin_state);
  }
  for (const auto& [index, t] : spins) {
    if (!one_crossed_template(t)) {
      throw TrindleError::integrity("recurrence direct source spin class disagrees with crossed SourceIR metadata");
    }
  }
}

// Runtime source variants: each variant's particle and crossed spin state against its template's,
// and its dispatch domain the template of its source row.
void check_source_variants(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view,
                           const DirectRecurrencePlan& plan) {
  constexpr const char* kDisagrees =
      "recurrence union source variant disagrees with its dispatch domain or crossed SourceIR state";
  const std::span<const DirectSourceRow> sources = plan.sources();
  std::map<std::uint32_t, TemplateSpins> spins;
  for (const DirectSourceDispatchVariant& variant : plan.source_dispatch_variants()) {
    if (variant.source_row >= sources.size()) continue;  // the plan's own checks refuse it
    const DirectSourceRow& row = sources[variant.source_row];
    check_source_particle(input, view, variant.source_template, row.external_slot);
    if (variant.domain != row.template_index) throw TrindleError::integrity(kDisagrees);
    record_spin(spins, input, variant.source_template, row.external_slot, variant.crossed_spin_state);
  }
  for (const auto& [index, t] : spins) {
    if (!one_crossed_template(t)) throw TrindleError::integrity(kDisagrees);
  }
}

}  // namespace

void check_published_external_legs(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view) {
  std::vector<RecurrenceExternalLeg> legs;
  std::vector<std::int32_t> pdg_order;
  legs.reserve(input.external_legs.size());
  pdg_order.reserve(input.external_legs.size());
  for (const BuilderExternalLegRow& leg : input.external_legs) {
    legs.push_back({leg.source_slot, leg.public_label, leg.physical_pdg, leg.outgoing_pdg, leg.is_initial != 0});
    pdg_order.push_back(leg.physical_pdg);
  }
  std::vector<std::int32_t> particles;
  particles.reserve(view.source_records.size());
  for (std::uint32_t t = 0; t < view.source_records.size(); ++t) particles.push_back(template_particle(view, t));
  std::sort(particles.begin(), particles.end());
  particles.erase(std::unique(particles.begin(), particles.end()), particles.end());
  check_recurrence_external_legs(legs, pdg_order, particles, ExternalLegLabels::builder_input);
}

void check_published_plan_sources(const RecurrenceBuilderInput& input, const RecurrenceTemplateView& view,
                                  const DirectRecurrencePlan& plan, RecurrenceStrategy strategy) {
  if (strategy != RecurrenceStrategy::AllFlowUnion) {
    check_fixed_sources(input, view, plan);
  } else {
    check_source_variants(input, view, plan);
  }
}

}  // namespace trindle
