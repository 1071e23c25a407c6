/*
 * Builds the catalog of sectors that closures are filed in and provides the rotation and lookup
 * that find a trace sector by its cyclic word. Rows are decoded into colour components, kept if a
 * lane names them, and indexed by anchored word when their proof uses the v4 algorithm. Builder
 * and lookup share one anchoring function, so stored and queried words take the same form. A
 * separate check scans the template for the state and closure that this anchoring depends on, and
 * does nothing when no proof names the algorithm.
 */
#include "recurrence/construct/closure_sectors.hpp"

#include <algorithm>

#include "recurrence/construct/catalog_lookups.hpp"
#include "arena_plan/plan_tables.hpp"
#include "recurrence/on_the_fly/template_record_decoders.hpp"

namespace trindle {
namespace {

// The components of one sector row, by kind.
std::vector<LCColorComponent> sector_components(const RecurrenceProcess& process, const BuilderPhysicalSectorRow& row) {
  std::vector<LCColorComponent> components;
  // Kind 0 matches neither branch and yields no components. Kinds of 3 and above are refused by
  // build_physical_lc_sectors before it calls this.
  if (row.kind == 1) {
    const TableRange strings = checked_table_range(row.open_string_start, row.open_string_count,
                                                   process.input.lc_open_strings.size(), "physical LC open strings");
    for (std::uint64_t k = strings.start; k < strings.end; ++k) {
      const BuilderLcOpenStringRow& open = process.input.lc_open_strings[k];
      // The slots run from the fundamental end through the adjoints to the antifundamental end:
      // fundamental 0, adjoints {2, 3} and antifundamental 1 give {0, 2, 3, 1}.
      std::vector<std::uint32_t> slots{open.fundamental_source_slot};
      const auto adjoints = construction_sequence_get(process, "physical LC open-string adjoints", open.adjoint_sequence_id);
      slots.insert(slots.end(), adjoints.begin(), adjoints.end());
      slots.push_back(open.antifundamental_source_slot);
      components.emplace_back(std::move(slots), LCColorComponentKind::OpenString);
    }
  } else if (row.kind == 2) {
    const auto trace = construction_sequence_get(process, "physical LC trace", row.trace_sequence_id);
    components.emplace_back(std::vector<std::uint32_t>(trace.begin(), trace.end()), LCColorComponentKind::Trace);
  }
  return components;
}

// The components sorted by kind, then slots: the open-string set they form.
std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> open_string_set(
    const std::vector<LCColorComponent>& components) {
  std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>> set;
  for (const LCColorComponent& c : components) {
    set.emplace_back(static_cast<std::uint8_t>(c.kind()),
                     std::vector<std::uint32_t>(c.source_slots().begin(), c.source_slots().end()));
  }
  // Sorting lets two sectors that list the same components in a different order compare equal. The
  // slots inside a component keep their order, because that order is part of the colour structure.
  std::sort(set.begin(), set.end());
  return set;
}

}  // namespace

PreparedClosureSectorCatalog build_physical_lc_sectors(RecurrenceStrategy layout, const RecurrenceProcess& process,
                                                       const ProcessCatalogView& catalogs,
                                                       std::span<const ConstructionLane> lanes) {
  const auto slot_count = static_cast<std::uint32_t>(process.input.external_legs.size());
  const bool contracted = layout == RecurrenceStrategy::ContractedColorUnion;
  std::set<std::uint32_t> materialized_sector_ids;
  std::size_t lane_sector_count = 0;
  for (const ConstructionLane& lane : lanes) {
    materialized_sector_ids.insert(lane.begin(), lane.end());
    lane_sector_count += lane.size();
  }
  // An ID held by two lanes raises the sum but not the set: lanes {0, 1} and {1, 2} give 4 against
  // 3. The per-lane marking at the end relies on each sector belonging to a single lane.
  TRINDLE_INVARIANT(lane_sector_count == materialized_sector_ids.size(), "construction lanes share no sector");
  PreparedClosureSectorCatalog catalog;
  for (const BuilderPhysicalSectorRow& row : process.input.physical_lc_sectors) {
    const bool materialized = materialized_sector_ids.contains(row.sector_id);
    if (!contracted && !materialized) continue;
    if (row.kind >= 3) fail(ErrorKind::InvalidArgument, "unsupported recurrence LC sector kind {}", row.kind);
    PreparedClosureSector sector;
    // Components are decoded before the materialized test, so under contracted colour union a row
    // that no lane names still has its ranges and sequences looked up, and its result is then
    // dropped.
    sector.components = sector_components(process, row);
    if (!materialized) continue;
    sector.closure_source_slots = {row.closure_source_slot};
    // With four external legs and closure slot 0 this gives {1, 2, 3}; the ascending order comes
    // from the loop.
    for (std::uint32_t slot = 0; slot < slot_count; ++slot) {
      if (slot != row.closure_source_slot) sector.current_source_slots.push_back(slot);
    }
    sector.row = row;
    // The sector is moved into the map here, so the code below reads from the row and no longer
    // from the sector.
    if (!catalog.sectors.emplace(row.sector_id, std::move(sector)).second) {
      throw invalid_argument_error("prepared closure sector catalog contains a duplicate sector");
    }
    if (row.kind != 2) continue;
    const std::string_view algorithm =
        string_catalog_get(catalogs.strings, "prepared closure-anchor algorithm", row.closure_proof_algorithm_string_id);
    // Traces proved by another algorithm stay in the sector map but get no word entry, so a word
    // lookup cannot find them.
    if (algorithm != kV4ClosureAnchorAlgorithm) continue;
    const auto word = construction_sequence_get(process, "prepared v4 physical LC sector word", row.word_sequence_id);
    // The key is the anchored rotation, so {2, 0, 1} and {1, 2, 0} with closure slot 0 both become
    // {0, 1, 2} and collide. One word must lead to one sector, hence the refusal.
    if (!catalog.v4_sector_words.emplace(anchor_cyclic_trace_word(word, row.closure_source_slot), row.sector_id).second) {
      throw invalid_argument_error("prepared v4 closure sectors contain an ambiguous cyclic trace word");
    }
  }
  // Each stored ID came from the materialized set and is unique, so comparing sizes is enough: a
  // shortfall means a lane names a sector that has no row.
  if (catalog.sectors.size() != materialized_sector_ids.size()) {
    throw invalid_argument_error("prepared closure sector catalog omits a materialized sector");
  }
  // Under contracted colour union the open-lines sectors of a lane with one set of components are
  // built once: by the one of smallest ID.
  if (contracted) {
    for (const ConstructionLane& lane : lanes) {
      // The set starts afresh for each lane, so equal component sets in different lanes each keep
      // their own first sector.
      std::set<std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>>> open_string_sets;
      for (const std::uint32_t id : lane) {
        // The size check above guarantees an entry for every lane ID, so this lookup does not
        // fail.
        PreparedClosureSector& sector = catalog.sectors.at(id);
        if (sector.row.kind == 1) {
          // The insertion succeeds only for the first sector of the lane with this set; later ones
          // get false. Which sector is first follows the lane's iteration order.
          sector.first_of_open_string_set = open_string_sets.insert(open_string_set(sector.components)).second;
        }
      }
    }
  }
  return catalog;
}

std::vector<std::uint32_t> anchor_cyclic_trace_word(std::span<const std::uint32_t> word, std::uint32_t anchor) {
  const auto first = std::find(word.begin(), word.end(), anchor);
  if (first == word.end()) throw invalid_argument_error("v4 cyclic trace word omits its closure anchor");
  // A repeated anchor would allow two rotations starting at it, and the key would no longer be
  // unique for the cyclic word.
  if (std::find(first + 1, word.end(), anchor) != word.end()) {
    throw invalid_argument_error("v4 cyclic trace word repeats its closure anchor");
  }
  // The tail from the anchor comes first and the head follows: word {3, 1, 0, 2} with anchor 0
  // becomes {0, 2, 3, 1}.
  std::vector<std::uint32_t> rotated(first, word.end());
  rotated.insert(rotated.end(), word.begin(), first);
  return rotated;
}

std::optional<std::uint32_t> lookup_anchored_v4_sector_word(
    const std::map<std::vector<std::uint32_t>, std::uint32_t>& v4_sector_words, std::span<const std::uint32_t> word,
    std::uint32_t anchor) {
  // The queried word may start anywhere, but it must hold the anchor exactly once or this throws.
  // An empty result therefore means a well-formed word that no sector is stored under.
  const auto found = v4_sector_words.find(anchor_cyclic_trace_word(word, anchor));
  if (found == v4_sector_words.end()) return std::nullopt;
  return found->second;
}

void check_cyclic_trace_closure_anchors(std::span<const std::uint32_t> closure_proof_algorithm_string_ids,
                                        std::span<const std::string_view> strings, const RecurrenceProcess& process,
                                        const TemplateCatalogView& template_catalogs) {
  bool anchored = false;
  for (const std::uint32_t id : closure_proof_algorithm_string_ids) {
    // One match settles the question, so IDs after it are not resolved in this loop.
    if (string_catalog_get(strings, "closure-anchor proof algorithm", id) == kV4ClosureAnchorAlgorithm) {
      anchored = true;
      break;
    }
  }
  if (!anchored) return;
  TRINDLE_INVARIANT(template_catalogs.template_view != nullptr, "template catalog view without its template");
  const RecurrenceTemplateView& view = *template_catalogs.template_view;
  if (process.input.source_states.empty()) throw invalid_argument_error("cyclic trace closure state contract is absent");
  // Only the first source state is consulted. Its template ID serves as an index into the state
  // records and again as the value both closure inputs must equal.
  const std::uint32_t anchor = process.input.source_states[0].current_state_template_id;
  if (anchor >= view.current_state_records.size()) {
    throw invalid_argument_error("cyclic trace closure current state is absent");
  }
  const TemplateCurrentStateRecord& state = view.current_state_records[anchor];
  const std::string_view shape = string_catalog_get(template_catalogs.strings, "cyclic trace closure current-state color shape",
                                                    state.lc_color_shape_string_id);
  if (state.orientation > 2) fail(ErrorKind::InvalidArgument, "unsupported current orientation {}", state.orientation);
  const std::uint8_t statistics = err_unsupported_particle_statistics(state.statistics);
  // Equal particle and antiparticle IDs are the self-conjugate test, and representation 8 together
  // with the shape name is the adjoint test.
  if (state.orientation != 2 || statistics != 0 || state.particle_id != state.anti_particle_id ||
      state.color_representation != 8 || shape != "adjoint-segment" || state.auxiliary_kind_string_id != kTemplateNone) {
    throw invalid_argument_error(
        "cyclic trace closure anchoring requires one non-auxiliary, bosonic, self-conjugate adjoint state");
  }
  // The first record that passes every test ends the search. A record of another form is skipped,
  // but an index out of range in a record that got that far is an error.
  for (const TemplateClosureRecord& closure : view.closure_records) {
    if (closure.coupling_order_set_id >= view.coupling_order_ranges.size()) {
      throw invalid_argument_error("cyclic trace closure coupling-order set is absent");
    }
    const auto inputs = u32_sequence_catalog_get(view, "cyclic trace closure input states", closure.input_state_sequence_id);
    // Both inputs must be the anchor state itself, and there must be no result state, so the
    // record ends the recursion instead of producing another current.
    if (inputs.size() != 2 || inputs[0] != anchor || inputs[1] != anchor ||
        closure.result_state_template_id != kTemplateNone) {
      continue;
    }
    const auto parameters =
        u32_sequence_catalog_get(view, "cyclic trace closure coupling parameters", closure.coupling_parameter_sequence_id);
    // The closure must carry no coupling at all: neither parameters nor an entry in its order
    // range. The range index was checked at the top of the loop.
    if (!parameters.empty() || view.coupling_order_ranges[closure.coupling_order_set_id].count != 0) continue;
    if (!u32_sequence_catalog_get(view, "cyclic trace closure quantum flows", closure.eligible_quantum_flow_sequence_id)
             .empty()) {
      continue;
    }
    if (err_unsupported_output_factor_source(closure.output_factor_source) != 0) continue;
    if (string_catalog_get(template_catalogs.strings, "cyclic trace closure equivalence class",
                           closure.equivalence_class_string_id) != "direct-contraction") {
      continue;
    }
    if (closure.evaluator_binding_id >= view.evaluator_binding_records.size()) {
      throw invalid_argument_error("cyclic trace closure evaluator is absent");
    }
    const TemplateEvaluatorBindingRecord& binding = view.evaluator_binding_records[closure.evaluator_binding_id];
    const std::uint8_t callable = err_unsupported_evaluator_callable_kind(binding.callable_kind);
    const std::uint8_t contract = err_unsupported_evaluator_contract_kind(binding.contract_kind);
    if (callable != 1 || contract != 3) continue;
    if (closure.color_contraction_template_id >= view.color_contraction_records.size()) {
      throw invalid_argument_error("cyclic trace closure color contract is absent");
    }
    const TemplateColorContractionRecord& colour = view.color_contraction_records[closure.color_contraction_template_id];
    const auto representations =
        sequence_slice_get(view.i32_sequence_ranges, view.i32_sequence_values, "cyclic trace closure input representations",
                           colour.input_representation_sequence_id);
    // Two adjoint inputs and no output representation describe a contraction that leaves no open
    // colour index, as a trace closure needs.
    if (representations.size() == 2 && representations[0] == 8 && representations[1] == 8 &&
        colour.has_output_representation == 0) {
      return;
    }
  }
  // Reached when the template has no closure records or none of them passed.
  throw invalid_argument_error("cyclic trace closure anchoring requires an exact direct binary adjoint closure");
}

}  // namespace trindle
