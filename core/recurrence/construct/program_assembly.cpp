/*
 * Turns the pending state of recurrence construction into a finished program by a fixed chain of
 * steps. The flip replay comes first, and the helicity table, the live or projected current
 * tables, the three-line numbers, the digests and the emitted terms are then derived from the
 * replayed closure map. Digests are kept in one group per closure, in map order, because the
 * target domains, the candidate domain and the projection body read them in different
 * arrangements. The input vectors are moved into the program late, after the steps that view them.
 */
#include "recurrence/construct/program_assembly.hpp"

#include <optional>
#include <utility>

#include "recurrence/construct/catalog_lookups.hpp"
#include "recurrence/construct/closure_emission.hpp"
#include "recurrence/construct/closure_proof_rows.hpp"
#include "recurrence/construct/closure_target_domains.hpp"
#include "recurrence/construct/color_projection.hpp"
#include "recurrence/construct/color_projection_certificate.hpp"
#include "recurrence/construct/current_tables.hpp"
#include "recurrence/construct/helicity_flip_replay.hpp"
#include "recurrence/construct/three_line_closures.hpp"
#include "recurrence/program/closure_proof_digests.hpp"

namespace trindle {

namespace {

// Every candidate's three-line traversal, distinct, numbered in ascending order.
std::map<ThreeLineTraversal, std::uint32_t> number_three_line_certificates(const PendingClosureMap& closures) {
  // The first pass fills the map with placeholder zeros, which drops duplicates and sorts; the
  // second numbers in key order. Traversals met as B, A, B therefore get A = 0 and B = 1, whatever
  // order the closures hold them in.
  std::map<ThreeLineTraversal, std::uint32_t> numbers;
  for (const auto& [key, closure] : closures) {
    for (const ClosureCandidate& candidate : closure.terms) {
      if (candidate.three_line) numbers.emplace(*candidate.three_line, 0);
    }
  }
  std::uint64_t next = 0;
  for (auto& [traversal, number] : numbers) {
    // The counter is 64 bits wide so that it can pass the limit and be caught here, before the
    // cast would wrap it.
    if (next > kConstructionU32Limit) throw invalid_argument_error("three-line certificate count exceeds u32");
    number = static_cast<std::uint32_t>(next++);
  }
  return numbers;
}

}  // namespace

RecurrenceProgram construct_reflection_certificates(ProgramAssemblyInputs in) {
  const RecurrenceProcess& process = *in.process;
  const std::span<const PendingCurrent> currents = in.currents;
  const std::span<const LCColorState> colors = in.color_states;

  check_pending_reflection_certificates(in.reflection_certificates);
  // This has to precede the steps below: helicities, liveness and digests are all taken from the
  // closures it returns.
  PendingClosureMap closures = build_global_helicity_flip_replay(in.layout, process, in.replay_targets,
                                                                 std::move(in.closures), in.helicity_support,
                                                                 in.global_flip);
  std::uint64_t physical_sector_count = process.input.physical_lc_sectors.size();
  // Under topology replay the count is the larger of the two: 2 physical rows with 6 replay
  // targets give 6, while another layout keeps 2.
  if (in.layout == RecurrenceStrategy::TopologyReplay && in.replay_targets.size() > physical_sector_count) {
    physical_sector_count = in.replay_targets.size();
  }
  ResolvedHelicityTable helicities = build_resolved_helicities(process, closures);
  const std::set<std::uint32_t> live = select_live_currents(currents, closures);
  std::optional<ColorProjection> projection;
  if (in.layout == RecurrenceStrategy::TopologyReplay) projection = project_pending_color_classes(currents, closures);
  CurrentTables tables = projection ? build_projected_current_tables(currents, *projection, *in.template_view)
                                    : build_live_current_tables(currents, live, *in.template_view);
  const std::vector<ClosureDestinationKey> keys = closure_destination_keys(closures);
  const std::map<ThreeLineTraversal, std::uint32_t> three_lines = number_three_line_certificates(closures);

  // Each closure gets a group, even an empty one, so position n here is the nth closure of the
  // map. The lockstep walk further down relies on that.
  std::vector<std::vector<Sha256Digest>> candidate_groups;
  candidate_groups.reserve(closures.size());
  for (const auto& [key, closure] : closures) {
    const std::optional<std::uint32_t> helicity = resolved_helicity_of(helicities.index, key.source_state_assignment);
    std::vector<Sha256Digest>& group = candidate_groups.emplace_back();
    for (const ClosureCandidate& candidate : closure.terms) {
      group.push_back(closure_term_candidate_digest(key, candidate, helicity, currents, colors,
                                                    in.reflection_certificates));
    }
  }
  std::optional<ClosureTargetDomainCertificate> target_domain = build_contracted_closure_target_domains(
      in.layout, process, physical_sector_count, in.visited_sectors, in.sector_owners, in.replay_targets,
      helicities.index, closures, candidate_groups);

  std::vector<Sha256Digest> candidates;
  if (!projection) {
    for (const std::vector<Sha256Digest>& group : candidate_groups) candidates.insert(candidates.end(), group.begin(), group.end());
  } else {
    // The key is an input of the digest, so terms gathered in a projected group are hashed again
    // under the group's first key, not under the key each came from.
    for (const auto& [key, group] : projection->closure_groups) {
      const std::optional<std::uint32_t> helicity =
          resolved_helicity_of(helicities.index, group.first_key.source_state_assignment);
      for (const ClosureCandidate& candidate : group.terms) {
        candidates.push_back(closure_term_candidate_digest(group.first_key, candidate, helicity, currents, colors,
                                                           in.reflection_certificates));
      }
    }
    // Closures whose sum is zero add the digests made under their own key. The iterator must
    // advance for the other closures too, or later groups would be paired with the wrong closure.
    auto group = candidate_groups.begin();
    for (const auto& [key, closure] : closures) {
      if (closure.sum.is_zero()) candidates.insert(candidates.end(), group->begin(), group->end());
      ++group;
    }
  }
  const ClosureCandidateDomainCertificate certificate = closure_candidate_domain_digest(std::move(candidates));

  // The context points into the color states, the current map and the numbering, so the emission
  // runs before the color states are moved into the program.
  const ClosureProofContext context{currents, colors, &tables.current_map, &three_lines};
  ClosureEmission emission =
      emit_ordered_closures(keys, helicities.index, closures, projection ? &*projection : nullptr, context);
  // Inverts the numbering. Numbers are distinct, so the inversion loses no traversal.
  std::map<std::uint32_t, ThreeLineTraversal> by_number;
  for (const auto& [traversal, number] : three_lines) by_number.emplace(number, traversal);
  // The emitted proof rows are checked against the digest and count taken from the pending
  // candidates above.
  ClosureProofBundle bundle = verify_closure_candidate_domain_certificate(
      std::move(emission.proofs.contributions), std::move(emission.proofs.groups),
      reflection_certificates_of(in.reflection_certificates), three_line_traversal_certificates(by_number),
      certificate.digest, certificate.count);
  if (physical_sector_count > kConstructionU32Limit) throw invalid_argument_error("physical sector count exceeds u32");

  RecurrenceProgram program = RecurrenceProgram::create(
      in.layout, static_cast<std::uint32_t>(physical_sector_count), in.retained_public_helicity_count,
      std::move(in.color_states), std::move(tables.currents), std::move(tables.contributions),
      std::move(tables.finalizations), std::move(in.replay_targets), std::move(helicities.records),
      std::move(emission.destinations), std::move(emission.terms), std::move(bundle));
  if (target_domain) program = check_closure_target_domain_certificate(std::move(program), std::move(*target_domain));
  if (!projection) return program;
  // This is the per-closure arrangement of the digests, not the projected one used for the
  // candidate domain. Color states are read from the program because the input's were moved into
  // it.
  std::vector<Sha256Digest> flattened;
  for (const std::vector<Sha256Digest>& group : candidate_groups) flattened.insert(flattened.end(), group.begin(), group.end());
  std::vector<std::uint8_t> body =
      encode_color_projection_body(currents, program.dynamic_color_states, *projection, flattened);
  return attach_color_projection_certificate(std::move(program), std::move(body));
}

}  // namespace trindle
