/*
 * Builds and checks small pieces of a recurrence program: helicity identities, replay targets,
 * certificates and current intervals. Inputs are checked before the result is assembled, so a
 * failed check yields no partly filled value. The two certificate functions take a whole program,
 * test it against its strategy and hand it back with one field set, which lets calls be chained.
 * Nothing here keeps state between calls.
 */
#include "recurrence/program/recurrence_program.hpp"

#include <algorithm>
#include <limits>

#include "common/error.hpp"

namespace trindle {
namespace {

// Shared by kinds 0 and 2, which differ only in the tag stored in the identity. Kind 1 bypasses it
// because it has no ancestry to check.
RecurrenceHelicityIdentity checked_ancestry_identity(std::uint32_t kind, std::uint32_t owner,
                                                     std::vector<RecurrenceSourceState> ancestry) {
  constexpr std::string_view label = "local source-state ancestry";
  if (ancestry.size() > std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidArgument, "{} length {} exceeds u32", label, ancestry.size());
  }
  // Starting at row 1 lets empty and single-entry lists pass. Only slots are compared, so slots 0,
  // 2, 5 pass, while 0, 2, 2 fail at row 2 even if the two states differ.
  for (std::size_t row = 1; row < ancestry.size(); ++row) {
    if (ancestry[row].slot <= ancestry[row - 1].slot) {
      fail(ErrorKind::InvalidArgument, "{} are not strictly ordered at row {}", label, row);
    }
  }
  ancestry.shrink_to_fit();
  return RecurrenceHelicityIdentity{kind, owner, std::move(ancestry)};
}

}  // namespace

std::string_view recurrence_strategy_name(RecurrenceStrategy strategy) noexcept {
  switch (strategy) {
    case RecurrenceStrategy::TopologyReplay:
      return "topology-replay";
    case RecurrenceStrategy::AllFlowUnion:
      return "all-flow-union";
    case RecurrenceStrategy::ContractedColorUnion:
      return "contracted-color-union";
  }
  // Reached only by a value outside the enumerators; the function is noexcept, so it answers with
  // a name instead of an error.
  return "unknown";
}

RecurrenceStrategy decode_recurrence_strategy(std::uint32_t discriminant) {
  // The bound must precede the cast, since the switch-based code assumes a named strategy. It has
  // to grow with the enum: today 2 is accepted and 3 fails.
  if (discriminant > 2) fail(ErrorKind::InvalidArgument, "unknown recurrence strategy discriminant {}", discriminant);
  return static_cast<RecurrenceStrategy>(discriminant);
}

RecurrenceReplayTarget replay_target_momentum_maps(std::uint32_t id, std::uint32_t representative_sector,
                                                   std::uint32_t physical_sector,
                                                   std::vector<std::uint32_t> source_permutation,
                                                   std::vector<std::int32_t> momentum_signs,
                                                   const ExactComplexRational& phase_factor) {
  if (source_permutation.empty()) {
    fail(ErrorKind::InvalidArgument, "recurrence replay target requires a source permutation");
  }
  // The sizes are compared first, so a short or long sign list fails whatever it holds. For three
  // sources, 1, -1, 1 passes and 1, 0, 1 fails.
  const bool signed_map = momentum_signs.size() == source_permutation.size() &&
                          std::all_of(momentum_signs.begin(), momentum_signs.end(),
                                      [](std::int32_t sign) { return sign == -1 || sign == 1; });
  if (!signed_map) {
    fail(ErrorKind::InvalidArgument, "recurrence replay target requires one signed momentum map per source");
  }
  if (phase_factor.is_zero()) fail(ErrorKind::InvalidArgument, "recurrence replay target factor must not be zero");
  source_permutation.shrink_to_fit();
  momentum_signs.shrink_to_fit();
  return RecurrenceReplayTarget{id,
                                representative_sector,
                                physical_sector,
                                std::move(source_permutation),
                                std::move(momentum_signs),
                                phase_factor};
}

RecurrenceHelicityIdentity closure_ancestry_domain_tag0(std::uint32_t owner,
                                                        std::vector<RecurrenceSourceState> ancestry) {
  return checked_ancestry_identity(0, owner, std::move(ancestry));
}

RecurrenceHelicityIdentity closure_ancestry_domain_tag2(std::uint32_t owner,
                                                        std::vector<RecurrenceSourceState> ancestry) {
  return checked_ancestry_identity(2, owner, std::move(ancestry));
}

RecurrenceHelicityIdentity all_flow_helicity_identity(std::uint32_t owner) {
  return RecurrenceHelicityIdentity{1, owner, {}};
}

// The program is taken by value, so a caller that moves it in no longer has it if a check fails;
// passing a copy keeps the original.
RecurrenceProgram check_closure_target_domain_certificate(RecurrenceProgram program,
                                                          ClosureTargetDomainCertificate certificate) {
  if (program.strategy != RecurrenceStrategy::ContractedColorUnion) {
    fail(ErrorKind::InvalidArgument, "closure target-domain certificate is restricted to contracted color");
  }
  // Both counts must match exactly, which ties the certificate to the tables it was made for.
  // Changing either count in the program later would break that match.
  if (certificate.sector_count != program.physical_sector_count ||
      certificate.resolved_helicity_count != program.resolved_helicities.size()) {
    fail(ErrorKind::InvalidArgument, "closure target-domain certificate disagrees with its recurrence domain");
  }
  // Binary search needs sorted input. Sorting a copy leaves the certificate's own list in the
  // order it was given.
  std::vector<std::uint32_t> zero_sectors = certificate.structural_zero_sectors;
  std::sort(zero_sectors.begin(), zero_sectors.end());
  for (const RecurrenceAmplitudeDestination& destination : program.amplitude_destinations) {
    // A sector with at least one amplitude destination counts as active. With zero sectors 4, 1
    // sorted to 1, 4, a destination in sector 4 fails and one in sector 3 passes.
    if (std::binary_search(zero_sectors.begin(), zero_sectors.end(), destination.physical_sector)) {
      fail(ErrorKind::InvalidArgument, "closure target-domain certificate marks an active sector as structural zero");
    }
  }
  program.closure_target_domain_certificate = std::move(certificate);
  return program;
}

RecurrenceProgram attach_color_projection_certificate(RecurrenceProgram program, std::vector<std::uint8_t> body) {
  if (body.empty()) fail(ErrorKind::InvalidArgument, "recurrence color-projection certificate is empty");
  if (program.strategy != RecurrenceStrategy::TopologyReplay) {
    fail(ErrorKind::InvalidArgument, "recurrence color projection is restricted to topology replay");
  }
  program.color_projection_certificate = std::move(body);
  return program;
}

std::vector<DirectArenaCurrentInterval> direct_arena_current_intervals(std::span<const RecurrenceCurrent> currents,
                                                                       std::span<const std::uint32_t> component_counts,
                                                                       std::span<const std::uint64_t> first_use,
                                                                       std::span<const std::uint64_t> last_use) {
  std::vector<DirectArenaCurrentInterval> intervals;
  intervals.reserve(currents.size());
  // Runs as the row position, so IDs must be 0, 1, 2 and so on; a gap, duplicate or reordering
  // fails at the first row that differs.
  std::uint64_t expected = 0;
  for (const RecurrenceCurrent& current : currents) {
    if (current.id != expected) {
      fail(ErrorKind::InvalidArgument, "direct-arena lowering requires dense semantic current IDs");
    }
    const std::uint32_t id = current.id;
    // Guards the indexing below. Each span may be longer than the current table, and its surplus
    // rows are ignored.
    if (id >= first_use.size() || id >= last_use.size() || id >= component_counts.size()) {
      fail(ErrorKind::InvalidArgument, "direct-arena current {} has no liveness or component row", id);
    }
    // Equal bounds are allowed: first use 4 with last use 4 is a valid interval, while first use 5
    // with last use 4 fails.
    if (last_use[id] < first_use[id]) {
      fail(ErrorKind::InvalidArgument, "direct-arena current {} starts at {} after its last use {}", id, first_use[id],
           last_use[id]);
    }
    if (component_counts[id] == 0) fail(ErrorKind::InvalidArgument, "direct-arena current {} has no components", id);
    intervals.push_back(DirectArenaCurrentInterval{first_use[id], last_use[id], id, component_counts[id]});
    ++expected;
  }
  return intervals;
}

// Returns the error instead of raising it, leaving the caller to do so where its sum overflows.
TrindleError err_recurrence_direct_arena_component_count_overflows_u64() {
  return TrindleError::artifact("recurrence Direct-Arena component count overflows u64");
}

}  // namespace trindle
