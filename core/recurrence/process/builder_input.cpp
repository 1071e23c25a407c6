/*
 * Builds a borrowed view of an owned builder input by pointing one span at each table. Readers can
 * then work on the rows without copying them, as long as the input stays alive and its tables are
 * not resized.
 */
#include "recurrence/process/builder_input.hpp"

namespace trindle {

RecurrenceBuilderInputView make_builder_input_view(const RecurrenceBuilderInput& input) {
  RecurrenceBuilderInputView view;
  view.abi = input.abi;
  view.bitset_ranges = input.bitset_ranges;
  view.bitset_words = input.bitset_words;
  view.coupling_limits = input.coupling_limits;
  view.digest_catalog = input.digest_catalog;
  view.exact_factors = input.exact_factors;
  view.external_legs = input.external_legs;
  view.header = input.header;
  view.header_digests = input.header_digests;
  view.lc_open_strings = input.lc_open_strings;
  view.normalization = input.normalization;
  view.parameter_projection = input.parameter_projection;
  view.physical_lc_sectors = input.physical_lc_sectors;
  view.public_lc_flows = input.public_lc_flows;
  view.replay_partitions = input.replay_partitions;
  view.replay_targets = input.replay_targets;
  view.selected_public_flow_coverage = input.selected_public_flow_coverage;
  view.selected_source_coverage = input.selected_source_coverage;
  view.semantic_template_references = input.semantic_template_references;
  view.source_states = input.source_states;
  // Each table needs its own assignment here: one left out would still compile and reach the
  // readers as an empty span.
  view.string_bytes = input.string_bytes;
  view.string_ranges = input.string_ranges;
  view.u32_sequence_ranges = input.u32_sequence_ranges;
  view.u32_sequence_values = input.u32_sequence_values;
  // The pointer aims inside the optional held by the input; a null pointer keeps the absent
  // section distinct from a present one with empty tables.
  view.fermion_pairing = input.fermion_pairing ? &*input.fermion_pairing : nullptr;
  view.input_digest = input.input_digest;
  return view;
}

}  // namespace trindle
