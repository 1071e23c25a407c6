// The row decoders of the catalog's transitions, propagators and closures: each JSON row becomes the
// template's row record, every text, digest, factor and list replaced by its catalog ID and every
// named row by its position, in the order of catalog_row_decoding.hpp (pre-pass, then the row's ID,
// then the record's fields in order). Nothing is checked across fields; the first failure ends the
// row and, in a section, the section. Every error is InvalidArgument.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recurrence/template/template_records.hpp"
#include "recurrence/template_json/catalog_orbit_rows.hpp"
#include "recurrence/template_json/catalog_row_decoding.hpp"
#include "recurrence/template_json/catalog_rows.hpp"

namespace trindle {

// A transition ("transition row"). Pre-pass: the momentum-convention texts through the strings, then
// the contact-orbit step digests through the digests, so either list's element fails before an
// oversized position. Then: the template text; the input states (current states, "transition input
// state", list "transition input-state sequence"); the result state ("transition result state") and
// quantum flow ("transition quantum flow"); the evaluator ("transition evaluator"); the canonical
// input order and the momentum convention as u32 sequences ("transition canonical input order",
// "transition momentum convention"); the coupling parameters ("transition coupling parameter", list
// "transition coupling parameters"); the coupling orders ("transition coupling orders"); the colour
// contraction ("transition color contraction"); the binding coupling and exact factor; the
// output-factor source ("transition output-factor source"); the equivalence class; the optional input
// exchange factor; the output projection; the contact-orbit steps ("transition contact-orbit step",
// list "transition contact-orbit steps") and their digests ("transition contact-orbit digests",
// independent of the steps' count); the semantic digest.
TemplateTransitionRecord decode_transition_row(const CatalogRowDecodingContext& context, const TransitionJson& row,
                                               std::uint64_t position);
std::vector<TemplateTransitionRecord> collect_transition_rows(const CatalogRowDecodingContext& context,
                                                              std::span<const TransitionJson> rows);

// A propagator ("propagator row"), without pre-pass: the template text; the state (current states,
// "propagator state"); the applies flag (1 or 0); the optional evaluator ("propagator evaluator"),
// numerator and denominator digests, mass and width parameters ("propagator mass parameter",
// "propagator width parameter"), gauge text and linearity proof (symmetry proofs only, "propagator
// linearity proof"), 4294967295 each when absent; the semantic digest.
TemplatePropagatorRecord decode_propagator_row(const CatalogRowDecodingContext& context, const PropagatorJson& row,
                                               std::uint64_t position);
std::vector<TemplatePropagatorRecord> collect_propagator_rows(const CatalogRowDecodingContext& context,
                                                              std::span<const PropagatorJson> rows);

// A closure ("closure row"). Pre-pass: the component coefficients through the factors (their
// canonical-decimal check included), so a faulty coefficient fails before an oversized position.
// Then: the template text; the input states ("closure input state", list "closure input states");
// the optional result state ("closure result state"); the evaluator ("closure evaluator"); the
// canonical input order ("closure canonical input order"); the coupling parameters ("closure
// coupling parameter", list "closure coupling parameters") and orders ("closure coupling orders");
// the eligible quantum flows ("closure quantum flow", list "closure eligible quantum flows"); the
// colour contraction ("closure color contraction"); the binding coupling and exact factor; the
// output-factor source ("closure output-factor source"); the equivalence class; the optional input
// exchange factor; the projection; the coefficients as a u32 sequence ("closure component
// coefficients"); the chirality relation; the optional metric signature; the semantic digest.
TemplateClosureRecord decode_closure_row(const CatalogRowDecodingContext& context, const ClosureJson& row,
                                         std::uint64_t position);
std::vector<TemplateClosureRecord> collect_closure_rows(const CatalogRowDecodingContext& context,
                                                        std::span<const ClosureJson> rows);

}  // namespace trindle
