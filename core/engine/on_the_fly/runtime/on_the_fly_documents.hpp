// The two introspection documents of an on-the-fly runtime for benchmark drivers and tools: the
// benchmark context (process identity, colour accuracy, axis sizes and the canonical IDs of chosen
// colour flows) and the selector ordinals (the public ordinals of given helicity and colour IDs).
// Both are compact JSON objects with their members in ascending byte order of the keys. They read
// the runtime's selector domain and change nothing; a runtime that is not on-the-fly has neither
// document (its caller answers none before reaching these).
//
// "Contracted" means the lane treats colour as contracted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/physics/selections.hpp"
#include "json/json_value.hpp"
#include "recurrence/on_the_fly/selector_domain.hpp"

namespace trindle {

// What the benchmark context reports of the runtime itself.
struct OnTheFlyDocumentIdentity {
  std::string_view process_id;          // the runtime's process key
  std::string_view process_expression;  // the runtime's process text
  std::string_view color_accuracy;      // of the root execution
};

// `document` as compact JSON text, its members in ascending byte order of the keys. A failure to
// write it is Serialization "could not serialize {what}: {reason}".
std::string write_on_the_fly_document(const JsonObject& document, std::string_view what);

// The public helicity ordinal of one helicity ID: the set {id} resolved by
// `resolve_selected_ordinals` and its first entry taken against the helicity axis (label
// "helicity"). Their errors unchanged.
std::uint64_t resolve_helicity_id_ordinal(const OnTheFlySelectorDomain& domain, std::string_view id);
// The public LC colour ordinal of one LC colour ID likewise, against the LC colour axis (label
// "color").
std::uint64_t resolve_color_id_ordinal(const OnTheFlySelectorDomain& domain, std::string_view id);

// {"color_ordinals", "helicity_ordinals"}: the ordinals of the given IDs in the given order,
// duplicates kept, or null for an axis without IDs. Selector "on-the-fly contracted color does not
// expose color selector ordinals" for colour IDs on a contracted lane; the resolvers' errors
// (helicities first, the first error ending the call); Serialization "could not serialize
// on-the-fly selector ordinals: {}".
std::string on_the_fly_selector_ordinals_json(const OnTheFlySelectorDomain& domain, bool contracted,
                                              RequestedSelection helicity_ids, RequestedSelection color_ids);

// {"color_accuracy", "color_count", "helicity_count", "process_expression", "process_id",
// "selected_color_ids"}: the colour count is 1 on a contracted lane, else the LC colour axis size;
// the selected colour IDs are the canonical IDs of the given colour selectors, in order (none
// given: []). A selector that is a plain decimal ordinal n (digits without sign or leading zeros)
// names public LC colour ordinal n - 1, 1 <= n <= the axis size, else Selector "color-flow
// ordinal {selector} is out of range; choose 1..{size} or a stable color component ID"; any other
// selector must be an LC colour ID (`lc_color_ordinal_from_id`, its error unchanged) and is
// reported as given. Selector "on-the-fly contracted color does not expose benchmark color
// selectors" for selectors on a contracted lane; InvalidArgument "on-the-fly benchmark selector
// allocation failed: {}"; Serialization "could not serialize on-the-fly benchmark context: {}".
std::string on_the_fly_benchmark_context_json(const OnTheFlyDocumentIdentity& identity,
                                              const OnTheFlySelectorDomain& domain, bool contracted,
                                              RequestedSelection color_selectors);

}  // namespace trindle
