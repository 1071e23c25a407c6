/*
 * Turns one record of recurrence tables into a Python dict, section by section. The entry point
 * owns the record and runs a chain of setters joined by &&, so the first failure stops the rest
 * and leaves its exception pending. Struct rows become tuples through small lambdas that fix the
 * column order, while texts and plain integer lists are moved out of the record as they are
 * converted. The three table functions work on the same dict and record, and the order in which
 * they run is the key order of the result.
 */
#include "lib/recurrence_exact_sections_dict.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "lib/result_dict.hpp"

namespace trindle::py {
namespace {

// 2^63 - 1, held unsigned so that the 64-bit offsets can be compared with it before they are cast.
constexpr std::uint64_t kLargestI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Every variant widened before any Python object exists; false with ValueError pending when an
// offset leaves the i64 range (the embedding offset checked first).
bool widen_dispatch_variants(const std::vector<DirectSourceDispatchVariant>& variants,
                             std::vector<std::vector<std::int64_t>>& out) {
  out.reserve(variants.size());
  for (const DirectSourceDispatchVariant& v : variants) {
    // An offset of 9223372036854775807 passes and keeps its value in the cast. One more would come
    // out negative, so it is refused instead.
    if (v.embedding_start > kLargestI64) {
      PyErr_SetString(PyExc_ValueError, "recurrence source embedding offset exceeds i64");
      return false;
    }
    if (v.projection_start > kLargestI64) {
      PyErr_SetString(PyExc_ValueError, "recurrence source projection offset exceeds i64");
      return false;
    }
    // Fourteen columns, which readers find by position. Braces forbid narrowing, so only the two
    // 64-bit unsigned offsets need a cast; the other fields widen by themselves, and a negative
    // crossed_spin_state such as -1 stays -1.
    out.push_back({static_cast<std::int64_t>(v.embedding_start), static_cast<std::int64_t>(v.projection_start),
                   v.source_row, v.domain, v.runtime_variant, v.source_state_index, v.source_template, v.source_state,
                   v.crossed_state, v.crossed_spin_state, v.direct_executor, v.crossing_factor, v.embedding_count,
                   v.projection_count});
  }
  return true;
}

// Sets `key` to the list of `rows`, each the tuple `as_row` makes of it.
template <typename Row, typename AsRow>
bool dict_set_rows(PyObject* dict, const char* key, const std::vector<Row>& rows, AsRow&& as_row) {
  // A failed conversion arrives as nullptr, which dict_set_object turns into false with the
  // conversion's exception still pending.
  return dict_set_object(dict, key, result_rows(rows, std::forward<AsRow>(as_row)));
}

// The record is not const because three integer lists are moved out of it. The struct tables are
// only read and stay in the record until it is destroyed.
bool set_row_tables(PyObject* dict, RecurrenceExactSections& s) {
  // result_value accepts integral types, and an enum is not one, so node kinds, roles and
  // operations go out as their underlying numbers.
  const auto role_number = [](auto value) { return static_cast<std::uint16_t>(value); };
  return dict_set_rows(dict, "currents", s.currents,
                       [&](const DirectCurrentRow& r) {
                         // The tuple order is the layout that Python readers index into, so a new
                         // column in the middle would shift all the later ones. Fields go out as
                         // stored: no marker value is turned into None here.
                         return std::tuple(r.semantic_id, role_number(r.node_kind), r.stage, r.state_template,
                                           r.component_base, r.component_count, r.momentum_form, r.selector_domain,
                                           r.first_use, r.last_use, r.source_row, r.finalization_row);
                       }) &&
         dict_set_rows(dict, "sources", s.sources,
                       [](const DirectSourceRow& r) {
                         return std::tuple(r.external_slot, r.destination, r.momentum_form, r.template_index,
                                           r.spin_state, r.exact_factor, r.selector_domain);
                       }) &&
         dict_set_rows(dict, "contributions", s.contributions,
                       [](const DirectContributionRow& r) {
                         return std::tuple(r.parent0, r.parent1, r.momentum0, r.momentum1, r.destination,
                                           r.exact_factor, r.selector_domain, r.flags);
                       }) &&
         dict_set_rows(dict, "finalizations", s.finalizations,
                       [](const DirectFinalizationRow& r) {
                         return std::tuple(r.component_base, r.component_count, r.momentum_form, r.exact_factor,
                                           r.selector_domain, r.flags);
                       }) &&
         dict_set_rows(dict, "closures", s.closures,
                       [](const DirectClosureRow& r) {
                         // Ten columns, with the component factor start and count between the
                         // exact factor and the selector domain. The contribution rows above share
                         // only the first six, so the two layouts can't be read by one set of
                         // indices.
                         return std::tuple(r.parent0, r.parent1, r.momentum0, r.momentum1, r.destination,
                                           r.exact_factor, r.component_factor_start, r.component_count,
                                           r.selector_domain, r.flags);
                       }) &&
         dict_set_rows(dict, "row_groups", s.row_groups,
                       [&](const DirectRowGroup& r) {
                         // role and operation are enums like node_kind, which is why this lambda
                         // also captures role_number.
                         return std::tuple(r.stage, role_number(r.role), role_number(r.operation), r.executor,
                                           r.row_start, r.row_count);
                       }) &&
         dict_set_rows(dict, "momentum_forms", s.momentum_forms,
                       [](const DirectMomentumForm& r) { return std::tuple(r.term_start, r.term_count); }) &&
         dict_set_rows(dict, "momentum_terms", s.momentum_terms,
                       [](const DirectMomentumTerm& r) { return std::tuple(r.source, r.coefficient); }) &&
         dict_set_rows(dict, "replay_targets", s.replay_targets,
                       [](const DirectReplayTarget& r) {
                         return std::tuple(r.public_flow, r.representative, r.permutation_start, r.permutation_count,
                                           r.helicity_map_start, r.helicity_map_count, r.phase_factor,
                                           r.multiplicity, r.selector_domain);
                       }) &&
         dict_set_u32_list(dict, "source_permutations", std::move(s.source_permutations)) &&
         dict_set_i32_list(dict, "replay_momentum_signs", std::move(s.replay_momentum_signs)) &&
         dict_set_u32_list(dict, "replay_helicity_map", std::move(s.replay_helicity_map)) &&
         dict_set_rows(dict, "source_state_assignments", s.source_state_assignments,
                       [](const DirectSourceStateAssignment& r) { return std::tuple(r.source_slot, r.state_index); });
}

// Adds the four source dispatch tables. The offsets are checked before any of the four is
// inserted, but the keys of earlier sections are already in the dict when this fails, so the
// caller has to discard it.
bool set_dispatch_tables(PyObject* dict, RecurrenceExactSections& s) {
  std::vector<std::vector<std::int64_t>> variants;
  if (!widen_dispatch_variants(s.source_dispatch_variants, variants)) return false;
  // The widened copy is the only one read from here on, so the original rows are dropped before
  // the Python list is built.
  s.source_dispatch_variants = {};
  // Each variant is a vector rather than a std::tuple, so it reaches Python as an inner list,
  // unlike the tuple rows of the other tables.
  return dict_set_object(dict, "source_dispatch_variants", result_value(variants)) &&
         dict_set_rows(dict, "source_embeddings", s.source_embeddings,
                       [](const DirectSourceEmbedding& r) {
                         return std::tuple(r.full_component, r.source_component, r.factor);
                       }) &&
         dict_set_rows(dict, "source_projections", s.source_projections,
                       [](const DirectSourceProjection& r) { return std::tuple(r.source_component, r.full_component); }) &&
         dict_set_rows(dict, "resolved_source_selections", s.resolved_source_selections,
                       [](const DirectResolvedSourceSelection& r) { return std::tuple(r.slot, r.variant); });
}

// Adds the last six keys. public_helicities and public_flow_ids are moved out of the record, and
// the struct tables are only read.
bool set_output_tables(PyObject* dict, RecurrenceExactSections& s) {
  return dict_set_rows(dict, "amplitude_destinations", s.amplitude_destinations,
                       [](const DirectAmplitudeDestination& r) {
                         return std::tuple(r.closure_start, r.closure_count, r.id, r.sector, r.helicity,
                                           r.selector_domain);
                       }) &&
         dict_set_rows(dict, "resolved_helicities", s.resolved_helicities,
                       [](const DirectResolvedHelicity& r) {
                         // Three start and count pairs come first, then the id and the selector
                         // domain, so the id is at index 6 and not at the front.
                         return std::tuple(r.source_state_start, r.source_state_count, r.source_selection_start,
                                           r.source_selection_count, r.public_value_start, r.public_value_count, r.id,
                                           r.selector_domain);
                       }) &&
         dict_set_i32_list(dict, "public_helicities", std::move(s.public_helicities)) &&
         dict_set_rows(dict, "exact_factors", s.exact_factors,
                       [](const ExactComplexRational& z) {
                         // Each part leaves as decimal text, so no rounding or integer width
                         // applies on the way out. The factor -3/4 + 1/2 i becomes ("-3", "4",
                         // "1", "2").
                         return std::tuple(exact_integer_decimal_text(z.real.numerator),
                                           exact_integer_decimal_text(z.real.denominator),
                                           exact_integer_decimal_text(z.imag.numerator),
                                           exact_integer_decimal_text(z.imag.denominator));
                       }) &&
         dict_set_u32_list(dict, "public_flow_ids", std::move(s.public_flow_ids)) &&
         dict_set_rows(dict, "executors", s.executors, [](const RecurrenceExactExecutor& e) {
           // The parent counts become a list inside the tuple, and the last two fields are
           // optional. An executor with no parents and neither option set has [] at index 3 and
           // None at indices 6 and 7.
           return std::tuple(e.direct_executor_id, e.role, e.destination_operation, e.parent_component_counts,
                             e.destination_component_count, e.momentum_operand_count, e.prepared_kernel_id,
                             e.runtime_template);
         });
}

}  // namespace

// The record is taken by value because its members are moved from during the conversion. A caller
// that is done with its record should move it in to avoid copying the tables.
PyObject* recurrence_exact_sections_to_dict(RecurrenceExactSections sections) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  RecurrenceExactSections& s = sections;
  // && evaluates from left to right and a dict keeps insertion order, so this chain fixes the key
  // order: 7 keys here, then 13, 4 and 6 from the table functions, 30 in all. A member that has
  // been moved out is not read again further along.
  const bool filled = dict_set_str(dict.get(), "abi", "velmorra-recurrence-exact-sections-v1") &&
                      dict_set_str(dict.get(), "runtime_layout_abi", "velmorra-recurrence-runtime-layout-v2") &&
                      dict_set_string(dict.get(), "process_id", std::move(s.process_id)) &&
                      dict_set_string(dict.get(), "strategy", std::move(s.strategy)) &&
                      dict_set_string(dict.get(), "semantic_digest", std::move(s.semantic_digest)) &&
                      dict_set_string(dict.get(), "runtime_layout_digest", std::move(s.runtime_layout_digest)) &&
                      dict_set_counts(dict.get(), s.counts) && set_row_tables(dict.get(), s) &&
                      set_dispatch_tables(dict.get(), s) && set_output_tables(dict.get(), s);
  // On failure the Ref destroys the partly filled dict, so a caller sees either the whole
  // dictionary or nullptr.
  return filled ? dict.release() : nullptr;
}

}  // namespace trindle::py
