/*
 * Checks the states of a process seed against the template rows they name and collects the
 * prepared contracts of sources and propagators. Each source state passes through bounds,
 * identity, flavour, digest, colour and crossing checks before its contract is made, and the
 * contract is then filed under its pair of template IDs. Propagator executors are gathered the
 * same way from the contracts that apply. Both maps hold one entry per key and refuse a second,
 * different value for it.
 */
#include "recurrence/construct/on_the_fly_template_contracts.hpp"

#include <algorithm>
#include <string_view>

#include "common/error.hpp"
#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/lc_witness_decoding.hpp"
#include "recurrence/construct/on_the_fly_template_lookups.hpp"
#include "recurrence/construct/source_currents.hpp"
#include "recurrence/on_the_fly/persisted.hpp"
#include "recurrence/process/builder_input.hpp"

namespace trindle {
namespace on_the_fly_contracts_detail {

[[noreturn]] void refuse_contract(std::string_view message) {
  fail_on_the_fly_recurrence(ErrorKind::Integrity, message);
}

constexpr std::string_view kStaleContract = "compact source-state contract is stale";
constexpr std::string_view kDifferentEvidence =
    "compact source-state semantic evidence differs from the template catalog";

// Compares lengths as well as codes. The template stores signed codes and the seed unsigned ones,
// so the cast maps by two's complement: a template code of -11 matches the seed code 4294967285.
bool flavour_evidence_matches(std::span<const std::int32_t> template_flow, const SourceState& state) {
  return std::ranges::equal(template_flow, state.flavour_flow, [](std::int32_t code, std::uint32_t seed_code) {
    return static_cast<std::uint32_t>(code) == seed_code;
  });
}

// Builds the contract of one seed state, or fails at the first disagreement. The order matters:
// positions are bounded before rows are read, row fields are compared before the sequences and
// digests behind them are looked up, and the binding is resolved last.
CompactSourceContract source_contract(const RecurrenceTemplateView& view, const TemplateCatalogView& catalogs,
                                      const SourceAnchor& anchor, const SourceState& state) {
  if (state.source_template_id >= view.source_records.size()) refuse_contract("compact source template is absent");
  const TemplateSourceRecord& source = view.source_records[state.source_template_id];
  if (state.current_state_template_id >= view.current_state_records.size()) {
    refuse_contract("compact current-state template is absent");
  }
  const TemplateCurrentStateRecord& current = view.current_state_records[state.current_state_template_id];
  // A row must carry its own position as its ID. The flavour-flow bound is tested here too, so an
  // ID past the ranges is reported as a stale contract and not by the sequence lookup below.
  if (source.id != state.source_template_id || current.id != state.current_state_template_id ||
      source.flavour_flow_id >= view.flavour_flow_ranges.size() ||
      source.quantum_number_flow_id != state.quantum_number_flow_id || current.chirality != state.chirality) {
    refuse_contract(kStaleContract);
  }

  if (!flavour_evidence_matches(on_the_fly_flavour_flow_get(view, "source flavour flow", source.flavour_flow_id),
                                state)) {
    refuse_contract(kDifferentEvidence);
  }
  // Kept in a local because the finished contract stores it as well as comparing it.
  const Sha256Digest source_digest = digest_catalog_get(catalogs.digests, "source semantic", source.semantic_digest_id);
  if (source_digest != state.source_semantic_digest) refuse_contract(kDifferentEvidence);
  if (digest_catalog_get(catalogs.digests, "current-state semantic", current.semantic_digest_id) !=
      state.current_semantic_digest) {
    refuse_contract(kDifferentEvidence);
  }
  // The whole seed is decoded although only its proof digest is compared; the decoded value is
  // moved into the contract at the end, so nothing may use it after that.
  LcColorSourceSeed color_seed = decode_lc_color_source_records(catalogs.digests, source);
  if (color_seed.proof_digest != state.color_seed_proof_digest) refuse_contract(kDifferentEvidence);

  // The crossing check works on a builder row, so the state's fields are copied into one. The slot
  // comes from the anchor and the rest from the state; the anchor also says whether the source is
  // initial.
  BuilderSourceStateRow row;
  row.source_slot = anchor.source_slot;
  row.state_index = state.state_index;
  row.public_helicity = state.public_helicity;
  row.chirality = state.chirality;
  row.spin_state = state.spin_state;
  row.current_state_template_id = state.current_state_template_id;
  row.source_template_id = state.source_template_id;
  row.momentum_sign = state.momentum_sign;
  process_source_matches_current_state(anchor.is_initial, row, source.state_template_id, view.current_state_records);

  const TemplateEvaluatorBindingRecord& binding =
      role_checked_evaluator_binding(view, source.evaluator_binding_id, EvaluatorBindingRole::Source);
  return {current,
          source_digest,
          digest_catalog_get(catalogs.digests, "source evaluator semantic", binding.semantic_digest_id),
          state.source_template_id,
          binding.id,
          std::move(color_seed)};
}

}  // namespace on_the_fly_contracts_detail

std::map<CompactSourceKey, CompactSourceContract> build_compact_source_contracts(const RecurrenceTemplateView& view,
                                                                                const TemplateCatalogView& catalogs,
                                                                                std::span<const SourceAnchor> anchors) {
  std::map<CompactSourceKey, CompactSourceContract> contracts;
  for (const SourceAnchor& anchor : anchors) {
    for (const SourceState& state : anchor.states) {
      // The contract is built before the key is looked up, so a state whose pair is already filed
      // still goes through every check above. Momentum sign or helicity may differ between two
      // such states without changing the key.
      insert_compact_source_contract(contracts, {state.source_template_id, state.current_state_template_id},
                                     on_the_fly_contracts_detail::source_contract(view, catalogs, anchor, state));
    }
  }
  return contracts;
}

void insert_compact_source_contract(std::map<CompactSourceKey, CompactSourceContract>& contracts,
                                    const CompactSourceKey& key, CompactSourceContract contract) {
  const auto [at, inserted] = contracts.try_emplace(key, std::move(contract));
  // try_emplace leaves `contract` untouched when the key is present.
  if (!inserted && !(at->second == contract)) {
    on_the_fly_contracts_detail::refuse_contract("equal compact source identities have different prepared contracts");
  }
}

std::map<std::uint32_t, PropagatorExecutorTemplate> build_propagator_executor_templates(
    const RecurrenceTemplateView& view, std::span<const Sha256Digest> digests,
    const std::map<std::uint32_t, std::pair<bool, std::uint32_t>>& propagator_contracts_by_state) {
  std::map<std::uint32_t, PropagatorExecutorTemplate> executors;
  // Several current states may name the same propagator; the map key is the propagator ID, so they
  // share one executor.
  for (const auto& [state, contract] : propagator_contracts_by_state) {
    const auto [applies, propagator_id] = contract;
    // Skipping comes before the bounds check: the ID beside a false flag is never used as an
    // index.
    if (!applies) continue;
    if (propagator_id >= view.propagator_records.size()) {
      on_the_fly_contracts_detail::refuse_contract("propagator executor template is absent");
    }
    const TemplatePropagatorRecord& propagator = view.propagator_records[propagator_id];
    if (propagator.evaluator_binding_id >= view.evaluator_binding_records.size()) {
      on_the_fly_contracts_detail::refuse_contract("propagator executor binding is absent");
    }
    const TemplateEvaluatorBindingRecord& binding = view.evaluator_binding_records[propagator.evaluator_binding_id];
    PropagatorExecutorTemplate executor{
        digest_catalog_get(digests, "propagator semantic", propagator.semantic_digest_id),
        digest_catalog_get(digests, "propagator evaluator semantic", binding.semantic_digest_id), propagator.id,
        binding.id};
    // The executor is passed as an lvalue and so copied, which leaves the local intact for the
    // comparison below. Two states naming propagator 4 yield one entry, the second insertion
    // merely confirming the first.
    const auto [at, inserted] = executors.try_emplace(propagator_id, executor);
    if (!inserted && !(at->second == executor)) {
      on_the_fly_contracts_detail::refuse_contract("equal propagator identities have different prepared contracts");
    }
  }
  return executors;
}

}  // namespace trindle
