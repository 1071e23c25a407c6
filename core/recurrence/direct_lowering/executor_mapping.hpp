// The prepared direct-template mapping against the validated template it lowers: the check the
// direct lowering applies before it lowers a row, which the on-the-fly builds and load of a process
// seed apply alike, and the mapping a lowering builds of a catalog the runtime reads.
#pragma once

#include <cstdint>

#include "arena_plan/abi.hpp"
#include "arena_plan/prepared_template_mapping.hpp"
#include "recurrence/template/template_view.hpp"

namespace trindle {

struct RecurrenceDirectTemplateCatalogManifest;

// Every entry of the mapping that names an evaluator binding, in the mapping's key order (the
// identity finalizer's is no such entry): the binding is the template's ("prepared direct-template
// mapping references absent evaluator binding {}"), its contract kind below 5 ("unsupported
// evaluator contract kind {}") and not 4 ("model-parameter evaluator binding {} cannot be a direct
// row executor"), and its role the entry's ("prepared direct-template mapping for evaluator binding
// {} has role {}, expected {}", roles by name). InvalidArgument "recurrence direct lowering: {}".
void check_prepared_mapping_entries(const RecurrenceTemplateView& view, const PreparedDirectTemplateMapping& mapping);

// The lowering's check: `check_prepared_mapping_entries`, then every evaluator binding of the
// template of contract kind 0 to 3, in catalog order, looked up for its role
// (`prepared_template_mapping_for_binding`, its messages).
void check_executor_mapping(const RecurrenceTemplateView& view, const PreparedDirectTemplateMapping& mapping);

// The mapping the builder bridge builds of the catalog's entries (`read_bridge_direct_template_catalog`)
// for a catalog as the runtime reads it: each template routes its role and evaluator binding to its
// executor with its parent permutation, but the identity finalizer, which is the generic identity
// finalizer whatever binding it names. The mapping's own errors.
PreparedDirectTemplateMapping catalog_lowering_mapping(const RecurrenceDirectTemplateCatalogManifest& catalog);

}  // namespace trindle
