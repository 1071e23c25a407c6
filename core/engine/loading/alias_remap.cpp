/*
 * Carries a representative's physics record over to the leg order of a selection. The permutation
 * is proved to be a bijection that fits the roles and PDG codes, and later steps index with it
 * unchecked; permutation[j] is the public slot of representative leg j throughout. Helicities and
 * colour components then take two passes each: the first computes new ids and fills a map from old
 * id to new id, the second rewrites the entries through it. The reduction groups come after both
 * maps are complete, and the particle list is replaced last, once nothing reads the old order.
 */
#include "engine/loading/alias_remap.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/on_the_fly/selection_ids.hpp"

namespace trindle {
namespace {

std::string pdg_list(std::span<const std::int32_t> pdgs) { return fmt::format("[{}]", fmt::join(pdgs, ", ")); }

// A word {3, 2} gives "flow:3,2". The empty word needs its own name, since joining no labels would
// leave a bare "flow:".
std::string flow_id(std::span<const std::uint64_t> word) {
  return word.empty() ? std::string("flow:singlet") : fmt::format("flow:{}", fmt::join(word, ","));
}

// A repeated old id does not fail here: the later new id replaces the earlier one.
void record_renaming(RemappedIds& renaming, const std::string& old_id, std::string new_id) {
  renaming.insert_or_assign(old_id, std::move(new_id));
}

}  // namespace

// The returned reference points into the map, so it holds only as long as that entry does.
const std::string& translate_remapped_id(const RemappedIds& renaming, std::string_view id, std::string_view label) {
  const auto found = renaming.find(id);
  if (found == renaming.end()) fail(ErrorKind::Integrity, "{} {} is absent from alias remapping", label, trindle::quoted(id));
  return found->second;
}

ProcessPhysics remap_process_physics_metadata(ProcessPhysics representative, const ProcessSelection& selection) {
  validate_process_physics(representative);
  const std::string expression = trindle::quoted(selection.expression);
  const std::vector<std::uint64_t>& permutation = selection.external_permutation;
  const std::size_t n = representative.external_particles.size();

  // The sizes are tested first because the loop below reads n permutation entries. A slot out of
  // range or taken twice ends the loop: for n = 3, {2, 0, 2} fails at j = 2 because slot 2 is
  // already seen. With n distinct slots below n, every public slot is filled exactly once later.
  bool complete = permutation.size() == n && selection.external_pdgs.size() == n;
  std::vector<bool> seen(n, false);
  for (std::size_t j = 0; complete && j < n; ++j) {
    complete = permutation[j] < n && !seen[permutation[j]];
    if (complete) seen[permutation[j]] = true;
  }
  if (!complete) {
    fail(ErrorKind::Integrity, "process selection {} does not define a complete particle permutation and PDG order",
         expression);
  }
  const std::vector<ExternalParticle>& particles = representative.external_particles;
  // Both roles are read from the representative's order: leg j may go to slot permutation[j] only
  // if the leg now in that slot has the same role. The public record therefore keeps the same
  // roles position by position.
  for (std::size_t j = 0; j < n; ++j) {
    if (particles[j].role != particles[permutation[j]].role) {
      fail(ErrorKind::Compatibility, "process selection {} moves a particle across the incoming/outgoing boundary",
           expression);
    }
  }
  // Scatters the codes to their public slots: PDG codes {2, -2, 21} with permutation {2, 0, 1}
  // give {-2, 21, 2}. Reading through the permutation instead of writing through it would apply
  // its inverse.
  std::vector<std::int32_t> expected_pdgs(n);
  for (std::size_t j = 0; j < n; ++j) expected_pdgs[permutation[j]] = particles[j].pdg;
  if (expected_pdgs != selection.external_pdgs) {
    fail(ErrorKind::Integrity,
         "process selection {} PDG order {} does not match the representative physics payload and permutation; "
         "expected {}",
         expression, pdg_list(selection.external_pdgs), pdg_list(expected_pdgs));
  }

  std::vector<ExternalParticle> public_particles(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t p = permutation[j];
    // The copy brings the representative's position fields along, so they are overwritten with the
    // new slot: index and momentum slot count from 0, the label from 1.
    public_particles[p] = particles[j];
    public_particles[p].index = p;
    public_particles[p].label = p + 1;
    public_particles[p].momentum_slot = p;
  }

  RemappedIds helicity_ids;
  std::vector<std::vector<std::int32_t>> public_values;
  public_values.reserve(representative.helicities.size());
  // This pass leaves the records untouched, so the ids it reads are still the old ones that other
  // entries refer to. The new values wait in public_values under the same index.
  for (const Helicity& helicity : representative.helicities) {
    std::vector<std::int32_t> values(helicity.values.size());
    for (std::size_t k = 0; k < helicity.values.size(); ++k) {
      TRINDLE_INVARIANT(k < n, "helicity values of a validated physics record");
      values[permutation[k]] = helicity.values[k];
    }
    record_renaming(helicity_ids, helicity.id, format_helicity_id(values));
    public_values.push_back(std::move(values));
  }
  // A helicity may name a representative that stands later in the list, so references are
  // translated only once the map is full. The id is formatted before the values are moved out.
  for (std::size_t h = 0; h < representative.helicities.size(); ++h) {
    Helicity& helicity = representative.helicities[h];
    helicity.representative_id = translate_remapped_id(helicity_ids, helicity.representative_id, "helicity representative");
    helicity.id = format_helicity_id(public_values[h]);
    helicity.values = std::move(public_values[h]);
  }

  RemappedIds color_ids;
  std::vector<std::vector<std::uint64_t>> public_words(representative.color_components.size());
  for (std::size_t c = 0; c < representative.color_components.size(); ++c) {
    const ColorComponent& component = representative.color_components[c];
    if (const auto* contracted = std::get_if<ContractedColor>(&component)) {
      // The identity entry lets reduction groups translate any colour id without asking which sort
      // of component it names.
      record_renaming(color_ids, contracted->id, contracted->id);
      continue;
    }
    const LcColorFlow& flow = std::get<LcColorFlow>(component);
    std::vector<std::uint64_t>& word = public_words[c];
    word.reserve(flow.word.size());
    // Labels count legs from 1, so each is shifted down for the lookup and up again afterwards.
    // With permutation {2, 0, 1} the word {1, 3} becomes {3, 2}. Zero is refused first, as label -
    // 1 would wrap around.
    for (const std::uint64_t label : flow.word) {
      if (label == 0) throw TrindleError::artifact("LC color-flow labels must be one-based");
      if (label > n) throw TrindleError::artifact("LC color-flow label exceeds alias permutation");
      word.push_back(permutation[label - 1] + 1);
    }
    record_renaming(color_ids, flow.id, flow_id(word));
  }
  // A contracted component left an empty word at its index, which keeps public_words aligned with
  // the components and is never read.
  for (std::size_t c = 0; c < representative.color_components.size(); ++c) {
    if (auto* flow = std::get_if<LcColorFlow>(&representative.color_components[c])) {
      flow->representative_id = translate_remapped_id(color_ids, flow->representative_id, "color representative");
      flow->id = flow_id(public_words[c]);
      flow->word = std::move(public_words[c]);
    }
  }

  for (ReductionGroup& group : representative.reduction.groups) {
    group.representative_helicity_id =
        translate_remapped_id(helicity_ids, group.representative_helicity_id, "reduction representative helicity");
    group.representative_color_id =
        translate_remapped_id(color_ids, group.representative_color_id, "reduction representative color");
    for (std::string& id : group.physical_helicity_ids) {
      id = translate_remapped_id(helicity_ids, id, "reduction physical helicity");
    }
    for (std::string& id : group.physical_color_ids) id = translate_remapped_id(color_ids, id, "reduction physical color");
  }

  // The reference particles names this same vector, so the replacement has to come after its last
  // use in the old order.
  representative.external_particles = std::move(public_particles);
  representative.process_id = selection.selected_id;
  representative.process = selection.expression;
  bool agrees = representative.external_particles.size() == n;
  for (std::size_t p = 0; agrees && p < n; ++p) agrees = representative.external_particles[p].pdg == selection.external_pdgs[p];
  if (!agrees) {
    fail(ErrorKind::Integrity, "process selection {} external particle metadata does not match its public PDG order",
         expression);
  }
  validate_process_physics(representative);
  return representative;
}

}  // namespace trindle
