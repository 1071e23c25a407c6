// The colour-ordered model template with resolved spins, as the on-the-fly tables fixture reads it,
// with its tables open to changes, for the tests of the on-the-fly template tables. Nothing here
// runs the gate: appended sequences and flavour flows are out of canonical order, and the strings,
// digests and factors a test adds live in the decoded catalogs only. IDs and digests are the
// fixture's, so its seeds fit.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recurrence/construct/catalog_views.hpp"
#include "recurrence/construct/on_the_fly_template_contracts.hpp"
#include "recurrence/construct/on_the_fly_template_rows.hpp"
#include "recurrence/construct/on_the_fly_template_tables.hpp"
#include "recurrence/template/template_catalogs.hpp"
#include "recurrence/template/template_projections.hpp"
#include "support/template_builder.hpp"

namespace trindle::on_the_fly_template_test {

// Tests edit `input` directly or through the append helpers below. Each accessor and builder calls
// refresh() first, so an edit made between two calls shows in the second. The references from
// view() and catalogs() point at members that the next refresh() rewrites, so finish with them
// before calling another builder.
class EditableModel {
 public:
  EditableModel() : EditableModel(test::colour_ordered_model_template({.resolved_spins = true})) {}
  // `input` is declared before `resolved_`, so it is already filled when read_template_catalogs
  // reads it. Swapping the two declarations would read an unbuilt input, whatever order this list
  // is written in.
  explicit EditableModel(test::TemplateRecordSet set)
      : input(test::template_input_of(std::move(set))), resolved_(read_template_catalogs(input)) {
    refresh();
  }
  // The decoded catalogs hold views into extra_strings_, so a member-wise copy would keep pointing
  // at the strings of the object it came from.
  EditableModel(const EditableModel&) = delete;
  EditableModel& operator=(const EditableModel&) = delete;

  RecurrenceTemplateInput input;

  // The view and the decoded catalogs of `input` as it stands, the added entries appended.
  const RecurrenceTemplateView& view() {
    refresh();
    return view_;
  }
  const TemplateCatalogView& catalogs() {
    refresh();
    return catalogs_;
  }

  OnTheFlyTransitionMap transitions() {
    refresh();
    // A new map for each call keeps entries built before an edit out of the result.
    OnTheFlyTransitionMap map;
    build_on_the_fly_transition_table(view_, catalogs_, map);
    return map;
  }
  OnTheFlyClosureMap closures() {
    refresh();
    OnTheFlyClosureMap map;
    build_on_the_fly_closure_table(view_, catalogs_, map);
    return map;
  }
  std::map<CompactSourceKey, CompactSourceContract> source_contracts(std::span<const SourceAnchor> anchors) {
    refresh();
    return build_compact_source_contracts(view_, catalogs_, anchors);
  }
  OnTheFlyTemplateTables tables(const OnTheFlyProcessSeed& seed) {
    refresh();
    return build_on_the_fly_template_tables(view_, catalogs_, seed);
  }

  std::uint32_t u32_sequence(const std::vector<std::uint32_t>& values) {
    return test::append_u32_sequence(input, values);
  }
  std::uint32_t i32_sequence(const std::vector<std::int32_t>& values) {
    return test::append_i32_sequence(input, values);
  }
  // Both sizes must be read before the values go in, since the row records where they will start.
  // With 3 ranges and 5 values present, {7, 8} adds the row {3, 5, 2} and returns 3.
  std::uint32_t flavour_flow(const std::vector<std::int32_t>& values) {
    input.flavour_flow_ranges.push_back(
        {static_cast<std::uint32_t>(input.flavour_flow_ranges.size()), input.flavour_flow_values.size(), values.size()});
    input.flavour_flow_values.insert(input.flavour_flow_values.end(), values.begin(), values.end());
    return input.flavour_flow_ranges.back().id;
  }
  // refresh() puts the added strings after the decoded ones, so the ID is a position counted past
  // string_ranges. With 40 ranges the first added string gets 40 + 1 - 1 = 40 and the next 41.
  // Adding rows to string_ranges later would shift these positions.
  std::uint32_t string(std::string text) {
    extra_strings_.push_back(std::move(text));
    return static_cast<std::uint32_t>(input.string_ranges.size() + extra_strings_.size() - 1);
  }
  // The same counting as in string(), past the rows of input.exact_factors.
  std::uint32_t factor(const ExactComplexRational& value) {
    extra_factors_.push_back(value);
    return static_cast<std::uint32_t>(input.exact_factors.size() + extra_factors_.size() - 1);
  }

  std::uint32_t state(std::string_view name) { return named(input.current_states, "state:", name).id; }
  // The reference points into a vector of `input`, so appending a row to that vector can leave it
  // dangling. Look the record up again after an append.
  TemplateTransitionRecord& transition(std::string_view name) { return named(input.transitions, "transition:", name); }
  TemplateClosureRecord& closure(std::string_view name) { return named(input.closures, "closure:", name); }
  TemplateSourceRecord& source(std::string_view name) { return named(input.sources, "source:", name); }
  // The flow ID is used as a position, and at() throws if a test has already set it out of range.
  TemplateQuantumFlowRecord& flow_of(const TemplateTransitionRecord& transition) {
    return input.quantum_flows.at(transition.quantum_flow_template_id);
  }
  TemplateEvaluatorBindingRecord& binding_of(std::uint32_t binding) { return input.evaluator_bindings.at(binding); }

 private:
  // Names are compared through resolved_.strings, which holds no added strings. The first match
  // wins, and an unknown name throws, so a misspelt one cannot pass as an edit that did nothing.
  template <typename Row>
  Row& named(std::vector<Row>& rows, std::string_view kind, std::string_view name) {
    const std::string text = std::string(kind) + std::string(name);
    for (Row& row : rows) {
      if (resolved_.strings.at(row.template_string_id) == text) return row;
    }
    throw std::logic_error("the model template has no record " + text);
  }

  // Each step reads the one before it: projections from `input`, the view over both, the catalogs
  // from the view. Decoding replaces catalogs_, so the added entries go in again each time,
  // without doubling, at the positions string() and factor() handed out.
  void refresh() {
    projections_ = project_template_tables(input);
    view_ = template_view_over(input, projections_, resolved_.strings, resolved_.digests, resolved_.exact_factors);
    catalogs_ = decode_template_catalogs(view_);
    for (const std::string& text : extra_strings_) catalogs_.strings.push_back(text);
    for (const ExactComplexRational& value : extra_factors_) catalogs_.exact_factors.push_back(value);
  }

  // Read once, at construction. Later edits to the string, digest or factor tables of `input` do
  // not reach it.
  TemplateCatalogs resolved_;
  TemplateViewProjections projections_;
  RecurrenceTemplateView view_;
  TemplateCatalogView catalogs_;
  std::deque<std::string> extra_strings_;  // stable addresses for the catalogs' views
  std::vector<ExactComplexRational> extra_factors_;
};

}  // namespace trindle::on_the_fly_template_test
